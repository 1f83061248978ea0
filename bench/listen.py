"""The running recorder under Wine listening to a line, during a call and playing a recording, with and without the
audio client latency of the run script, beside the floor programs (bench/floor_runs.py) and sox, parec and paplay on the
same source and sink: CPU of each process from /proc, peak memory, the time from start to the main window, and the
wake-ups of each of the recorder's threads."""
import array
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from controls import kIdPlayPauseButton, kIdRecordings  # noqa: E402
import floor_runs  # noqa: E402
import harness  # noqa: E402
import speech_quality  # noqa: E402
from recorder_files import settings, wav_bytes  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
DIALOG = "CDialog"


def pids_named(comm, prefix):
    """Processes of that name (or, for a name ending in '*', that prefix of a name) in this harness's own Wine
    prefix; other Wine runs share the machine."""
    out = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                name = (d / "comm").read_text().strip()
                if (name.startswith(comm[:-1]) if comm.endswith("*") else name == comm) and \
                        f"WINEPREFIX={prefix}\0".encode() in (d / "environ").read_bytes():
                    out.append(int(d.name))
            except OSError:
                pass
    return out


def cpu_ticks(pid):
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        raise RuntimeError(f"process {pid} ended during the measurement") from None
    return int(fields[11]) + int(fields[12])


def peak_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return 0.0


def thread_switches(pid):
    """Thread name -> (voluntary context switches: each one a wake-up after a wait, CPU ticks)."""
    out = {}
    for t in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (t / "comm").read_text().strip()
            status = (t / "status").read_text()
            stat = (t / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        n = int(status.split("voluntary_ctxt_switches:")[1].split()[0])
        # The program's own thread is the process's first; Wine's unnamed threads (DirectShow's) share its name.
        if t.name == str(pid):
            name = "program's thread"
        out[f"{name}[{t.name}]"] = (n, int(stat[11]) + int(stat[12]))
    return out


def speech_like(seconds):
    parts, left = [], seconds
    while left > 0:
        parts.append(harness.tone(0.8, 9000, 180.0))
        parts.append(harness.silence(0.4))
        left -= 1.2
    return b"".join(parts)


RECORDED_VOICE = Path("/usr/share/sounds/alsa")  # Debian's alsa-utils: a woman's voice naming the speakers


def _looped(raw, seconds):
    want = 2 * int(seconds * harness.RATE)
    return (raw * (want // max(len(raw), 1) + 1))[:want]


def generated_speech(seconds):
    """espeak-ng saying the quality test's call text, over and over: its level changes as speech does."""
    return _looped(harness.speech(speech_quality.CALL_TEXT), seconds)


def recorded_voice(seconds):
    """The recorded voice of alsa-utils' speaker-test files at 8000 Hz, a quarter second between words; None
    when the package is not installed."""
    files = sorted(p for p in RECORDED_VOICE.glob("*.wav") if p.name != "Noise.wav") if RECORDED_VOICE.is_dir() else []
    if not files:
        return None
    raw = b""
    for f in files:
        raw += subprocess.run(["sox", str(f), "-t", "raw", "-r", str(harness.RATE), "-c", "1", "-e", "signed", "-b",
                               "16", "-L", "-"], capture_output=True, check=True).stdout + harness.silence(0.25)
    return _looped(raw, seconds)


def level_changes(samples):
    """The share of 0.5 s blocks whose level (the largest |high byte|, as while recording) differs from the block
    before: how often the recorder moves its meter."""
    block = 2 * harness.RATE // 2
    levels = []
    for at in range(0, len(samples) - block + 1, block):
        a = array.array("h", samples[at:at + block])
        levels.append(max(abs(v >> 8) for v in a))
    return sum(1 for a, b in zip(levels, levels[1:]) if a != b) / max(len(levels) - 1, 1)


def wav_file(path, seconds):
    samples = speech_like(seconds)[: 2 * int(seconds * harness.RATE)]
    path.write_bytes(wav_bytes(samples, harness.RATE))
    return path


SOX = ["sox", "-q", "-t", "pulseaudio", "default", "-t", "raw", "-r", "8000", "-b", "16", "-c", "1", "-e", "signed",
       "/dev/null"]
PAREC = ["parec", "--raw", "--format=s16le", "--rate=8000", "--channels=1"]


class Window:
    """CPU % of some processes and of the audio stack over a number of seconds; peak MB; the threads of one."""

    def __init__(self, h, pids, seconds, threads_of=None):
        # Debian's server runs as wineserver32 or wineserver64 behind the wineserver script.
        servers = pids_named("wineserver*", h.prefix) + [h._pulse.pid]
        before, stack_before = sum(map(cpu_ticks, pids)), sum(map(cpu_ticks, servers))
        threads_before = thread_switches(threads_of) if threads_of else {}
        time.sleep(seconds)
        self.own = 100.0 * (sum(map(cpu_ticks, pids)) - before) / TICK / seconds
        self.stack = 100.0 * (sum(map(cpu_ticks, servers)) - stack_before) / TICK / seconds
        self.servers = len(servers)
        self.peak = max((peak_mb(p) for p in pids), default=0.0)
        self.threads = {}
        if threads_of:
            after = thread_switches(threads_of)
            self.threads = {t: ((after.get(t, v)[0] - v[0]) / seconds,
                                100.0 * (after.get(t, v)[1] - v[1]) / TICK / seconds)
                            for t, v in threads_before.items()}


def peer(h, cmd, seconds):
    """A peer as a user would run it: the audio client's own latency, not the recorder's."""
    env = {**os.environ, **h.env()}
    env.pop("PULSE_LATENCY_MSEC", None)
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(2)
    try:
        got = Window(h, [p.pid], seconds)
    finally:
        if p.poll() is not None:
            raise RuntimeError(f"{cmd[0]} stopped early (exit {p.returncode})")
        p.terminate()
        p.wait(5)
    return got


class Recorder:
    """The recorder started in a folder of its own; `lever` False runs it without PULSE_LATENCY_MSEC."""

    def __init__(self, h, name, ini, lever, extra=None, screen=None, exe=None):
        self.h = h
        files = {"solmeto.exe": exe or h.exe("solmeto.exe"), "setting.ini": ini, **(extra or {})}
        self.work = h.make_workdir(name, files)
        kept, h.pulse_latency = h.pulse_latency, h.pulse_latency if lever else None
        try:
            started = time.monotonic()
            self.app = h.start(self.work / "solmeto.exe", self.work)
        finally:
            h.pulse_latency = kept
        # Seconds from start to the main window on the screen, when a screen is given.
        self.start_s = screen.wait_shown("solmeto.exe", started) if screen else None
        h.driver("wait-window", harness.MAIN_CLASS, "--timeout", 20000, timeout=40)
        time.sleep(3)
        self.pids = pids_named("solmeto.exe", h.prefix)

    def window(self, seconds):
        return Window(self.h, self.pids, seconds, threads_of=self.pids[0])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.h.stop(self.app)


def thread_line(label, w):
    busy = sorted(w.threads.items(), key=lambda kv: -kv[1][1])[:5]
    return f"{label}: recorder threads (wake-ups/s, CPU %): " + \
        ", ".join(f"{t} {n:.1f}/s {c:.2f}%" for t, (n, c) in busy)


def call_audios():
    """The call rows' audio: {row: (what it is, samples for a number of seconds)}."""
    out = {CALL_GENERATED: ("espeak-ng speech (generated)", generated_speech)}
    if recorded_voice(1) is not None:
        out[CALL_RECORDED] = ("alsa-utils' recorded voice", recorded_voice)
    return out


CALL_GENERATED = "Auto, call of generated speech"
CALL_RECORDED = "Auto, call of a recorded voice"
BEFORE = "recorder before"


def measure(build, rounds, seconds, progress, line_rate=8000, line_channels=1, playback_only=False, before=None,
            calls_only=False):
    """Each contender alone in turn on the same line and sink; {situation: {contender: [Window per round]}}, and
    {contender: [seconds from start to its window]}. The output sink is not kept awake here: a player alone on it
    sets its pace, as on a desktop. `before`: another solmeto.exe measured beside this one in the call rows and on
    the quiet line; `calls_only`: only the call rows, only with the lever, and only the window floors."""
    rows, starts, audio_notes = {}, {}, {}

    def add(situation, who, w):
        rows.setdefault(situation, {}).setdefault(who, []).append(w)

    def started(who, app):
        starts.setdefault(who, []).append(app.start_s)

    source = f"{line_rate} Hz {'mono' if line_channels == 1 else f'{line_channels} channels'}"
    with harness.Harness(build_dir=build, line_rate=line_rate, line_channels=line_channels,
                         keep_speaker_awake=False) as h:
        # A bare Xvfb has no resource database: libX11 then looks for ~/.Xdefaults again at every font
        # the paints select (hundreds of failed opens a second during a call). A desktop session has one.
        (h.tmp / "home" / ".Xdefaults").touch()
        lever = h.pulse_latency
        progress(f"{source} source: the run script's lever is PULSE_LATENCY_MSEC={lever}")
        recording = wav_file(h.tmp / "recording.wav", seconds + 15)
        screen = floor_runs.Screen(h.display)
        calls = call_audios()
        for row, (what, make) in calls.items():
            share = level_changes(make(seconds + 20))
            audio_notes[row] = f"{what}, level changes in {100 * share:.0f} % of blocks"
            progress(f"{row}: {audio_notes[row]}")

        def floor_row(situation, key):
            add(situation, floor_runs.name(key),
                floor_runs.run(h, screen, key, lambda pids: Window(h, pids, seconds), pids_named, recording))

        def fed_call(row, measure_it):
            fed = h.feed_async(calls[row][1](seconds + 25))
            try:
                return measure_it()
            finally:
                fed.popen.kill()

        for r in range(rounds):
            tag = f"{source}, round {r + 1}/{rounds}"
            progress(f"{tag}: the audio stack idle")
            add("idle", "stack", Window(h, [], seconds))
            recorders = [(f"recorder, PULSE_LATENCY_MSEC={lever}", True, None)]
            if not calls_only:
                recorders.insert(0, ("recorder, no PULSE_LATENCY_MSEC", False, None))
            if before:
                recorders.append((f"{BEFORE}, PULSE_LATENCY_MSEC={lever}", True, before))
            for k, (who, with_lever, exe) in enumerate(recorders):
                n = f"{r}-{k}"
                if not playback_only:
                    if not calls_only:
                        progress(f"{tag}: {who}, Stopped on a quiet line")
                        with Recorder(h, f"stopped-{n}", settings(threshold=20), with_lever, screen=screen,
                                      exe=exe) as app:
                            started(who, app)
                            w = app.window(seconds)
                        add("Stopped, quiet line", who, w)
                        progress(thread_line(f"{tag}: {who}, Stopped", w))
                    for i, row in enumerate(calls):
                        progress(f"{tag}: {who}, {row}")

                        def one():
                            with Recorder(h, f"call-{n}-{i}", settings(threshold=20, auto=True), with_lever,
                                          screen=screen, exe=exe) as app:
                                started(who, app)
                                return app.window(seconds)
                        w = fed_call(row, one)
                        add(row, who, w)
                        progress(thread_line(f"{tag}: {who}, {row}", w))
                if calls_only or exe:
                    continue
                progress(f"{tag}: {who}, the recordings window open, then playing a recording, then paused")
                with Recorder(h, f"play-{n}", settings(threshold=20), with_lever,
                              {"通話記録/bench.wav": recording}, screen=screen) as app:
                    started(who, app)
                    h.driver("click", kIdRecordings)
                    h.driver("wait-window", DIALOG, "--timeout", 10000, timeout=30)
                    time.sleep(1)
                    w = app.window(min(seconds, 15))
                    add("recordings window open", who, w)
                    progress(thread_line(f"{tag}: {who}, window open", w))
                    h.driver("click", kIdPlayPauseButton, "--class", DIALOG)
                    time.sleep(1)
                    w = app.window(seconds)
                    add("playing a recording", who, w)
                    progress(thread_line(f"{tag}: {who}, playing", w))
                    h.driver("click", kIdPlayPauseButton, "--class", DIALOG)
                    time.sleep(1)
                    w = app.window(min(seconds, 15))
                    add("playback paused", who, w)
                    progress(thread_line(f"{tag}: {who}, paused", w))
                    h.driver("close", "--class", DIALOG)
                    h.driver("wait-gone", DIALOG, timeout=30)
            if not playback_only:
                if not calls_only:
                    progress(f"{tag}: sox and parec listening, quiet line")
                    add("Stopped, quiet line", "sox", peer(h, SOX, seconds))
                    add("Stopped, quiet line", "parec", peer(h, PAREC, seconds))
                    for row in calls:
                        progress(f"{tag}: sox and parec listening, {row}")
                        add(row, "sox", fed_call(row, lambda: peer(h, SOX, seconds)))
                        add(row, "parec", fed_call(row, lambda: peer(h, PAREC, seconds)))
                    progress(f"{tag}: the floor programs (a) and (b) listening, quiet line")
                    floor_row("Stopped, quiet line", "a")
                    floor_row("Stopped, quiet line", "b")
                for row in calls:
                    keys = ("b", "m") if calls_only else ("a", "b", "m")
                    progress(f"{tag}: the floor programs {', '.join(f'({k})' for k in keys)} listening, {row}")
                    for key in keys:
                        fed_call(row, lambda: floor_row(row, key))
            if calls_only:
                continue
            progress(f"{tag}: sox and paplay playing the recording")
            add("playing a recording", "sox", peer(h, ["sox", "-q", str(recording), "-t", "pulseaudio", "default"],
                                                   seconds))
            add("playing a recording", "paplay", peer(h, ["paplay", str(recording)], seconds))
            progress(f"{tag}: the floor players (c) and (c') playing the recording")
            floor_row("playing a recording", "c")
            floor_row("playing a recording", "c'")
            progress(f"{tag}: the plain window program started three times")
            for _ in range(3):
                starts.setdefault(floor_runs.name("w"), []).append(floor_runs.start_time(h, screen))
        screen.close()
    return {"source": source, "lever": lever, "rows": rows, "starts": starts, "audio": audio_notes}


def median(values):
    return statistics.median(values) if values else float("nan")


def report(result):
    """The tables of one source: the recorder against its floors, CPU medians of everyone with the ratio to sox, the
    stack rows, and the recorder's threads."""
    rows, lever = result["rows"], result["lever"]
    idle = median([w.stack for w in rows.get("idle", {}).get("stack", [])])
    out = [f"\nUnder Wine, {result['source']} source",
           floor_runs.report(rows, result["starts"], lever, result.get("audio", {}))]
    out.append(f"\nEveryone on the {result['source']} source (lever PULSE_LATENCY_MSEC={lever}); CPU % of one core, "
               f"medians of {len(rows['idle']['stack'])} rounds (each round's figures in brackets); ratio to sox")
    out.append("| situation | who | own process % | ratio to sox | with wineserver and pulseaudio, minus idle % "
               "| peak RSS MB |")
    out.append("|---|---|---|---|---|---|")
    for situation, contenders in rows.items():
        if situation == "idle":
            continue
        sox = median([w.own for w in contenders.get("sox", [])])
        for who, ws in contenders.items():
            own = median([w.own for w in ws])
            stack = median([w.own + w.stack - idle for w in ws])
            ratio = f"{own / sox:.2f}x" if sox and sox == sox else "-"
            out.append(f"| {situation} | {who} | {own:.2f} ({' '.join('%.2f' % w.own for w in ws)}) | {ratio} | "
                       f"{stack:.2f} | {max(w.peak for w in ws):.0f} |")
    out.append(f"| idle | wineserver and pulseaudio | {idle:.2f} | | | |")
    out.append("\nThe recorder's threads: median wake-ups/s and CPU %, by thread name (threads of one name summed)")
    for situation, contenders in rows.items():
        for who, ws in contenders.items():
            if not who.startswith("recorder"):
                continue
            names = {}
            for w in ws:
                summed = {}
                for t, (n, c) in w.threads.items():
                    was = summed.get(t.split("[")[0], (0.0, 0.0))
                    summed[t.split("[")[0]] = (was[0] + n, was[1] + c)
                for t, v in summed.items():
                    names.setdefault(t, []).append(v)
            busy = sorted(names.items(), key=lambda kv: -median([c for _, c in kv[1]]))[:5]
            out.append(f"- {situation}, {who}: " + ", ".join(
                f"{t} {median([n for n, _ in v]):.1f}/s {median([c for _, c in v]):.2f}%" for t, v in busy))
    return "\n".join(out)
