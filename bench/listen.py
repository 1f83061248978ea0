"""The running recorder under Wine listening to a line, beside sox and parec listening to the same source:
CPU of each process from /proc, peak memory, and the wake-ups of each of the recorder's threads."""
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "wine"))

import harness  # noqa: E402
from recorder_files import settings  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def pids_named(comm, prefix):
    """Processes of that name in this harness's own Wine prefix (other Wine runs share the machine)."""
    out = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                if (d / "comm").read_text().strip() == comm and \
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
        out[f"{name}[{t.name}]"] = (n, int(stat[11]) + int(stat[12]))
    return out


def speech_like(seconds):
    parts, left = [], seconds
    while left > 0:
        parts.append(harness.tone(0.8, 9000, 180.0))
        parts.append(harness.silence(0.4))
        left -= 1.2
    return b"".join(parts)


SOX = ["sox", "-q", "-t", "pulseaudio", "default", "-t", "raw", "-r", "8000", "-b", "16", "-c", "1", "-e", "signed",
       "/dev/null"]
PAREC = ["parec", "--raw", "--format=s16le", "--rate=8000", "--channels=1"]


def window(h, pids, seconds, threads_of=None):
    """CPU % of `pids` and of the audio stack (wineserver, pulseaudio) over `seconds`; peak MB; threads."""
    servers = pids_named("wineserver", h.prefix) + [h._pulse.pid]
    before, stack_before = sum(map(cpu_ticks, pids)), sum(map(cpu_ticks, servers))
    threads_before = thread_switches(threads_of) if threads_of else {}
    time.sleep(seconds)
    own = 100.0 * (sum(map(cpu_ticks, pids)) - before) / TICK / seconds
    stack = 100.0 * (sum(map(cpu_ticks, servers)) - stack_before) / TICK / seconds
    peak = max((peak_mb(p) for p in pids), default=0.0)
    threads = {}
    if threads_of:
        after = thread_switches(threads_of)
        threads = {t: ((after.get(t, v)[0] - v[0]) / seconds, 100.0 * (after.get(t, v)[1] - v[1]) / TICK / seconds)
                   for t, v in threads_before.items()}
    return own, stack, peak, threads


def peer(h, cmd, seconds):
    p = subprocess.Popen(cmd, env={**os.environ, **h.env()}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    time.sleep(2)
    try:
        got = window(h, [p.pid], seconds)
    finally:
        if p.poll() is not None:
            raise RuntimeError(f"{cmd[0]} stopped listening early (exit {p.returncode})")
        p.terminate()
        p.wait(5)
    return got


def recorder(h, name, ini, seconds, progress):
    work = h.make_workdir(name, {"solmeto.exe": h.exe("solmeto.exe"), "setting.ini": ini})
    app = h.start(work / "solmeto.exe", work, audio=True)
    h.driver("wait-window", harness.MAIN_CLASS, "--timeout", 20000, timeout=40)
    time.sleep(3)
    pids = pids_named("solmeto.exe", h.prefix)
    try:
        got = window(h, pids, seconds, threads_of=pids[0])
    finally:
        h.stop(app)
    busy = sorted(got[3].items(), key=lambda kv: -kv[1][1])[:5]
    progress(f"{name}: recorder threads (wake-ups/s, CPU %): " +
             ", ".join(f"{t} {w:.1f}/s {c:.2f}%" for t, (w, c) in busy))
    return got


def measure(build, rounds, seconds, progress):
    """Each contender alone in turn on the same line; rows of (CPU %, peak MB)."""
    rows = {}

    def add(label, own, stack, peak, idle):
        rows.setdefault(f"{label}: own process", []).append((own, peak))
        rows.setdefault(f"{label}: with the audio stack, minus it idle", []).append((own + stack - idle, peak))

    with harness.Harness(build_dir=build) as h:
        # A bare Xvfb has no resource database: libX11 then looks for ~/.Xdefaults again at every font
        # the paints select (hundreds of failed opens a second during a call). A desktop session has one.
        (h.tmp / "home" / ".Xdefaults").touch()
        for r in range(rounds):
            progress(f"round {r + 1}/{rounds}: the audio stack idle")
            idle = window(h, [], seconds)[1]
            rows.setdefault("audio stack idle (wineserver, pulseaudio)", []).append((idle, 0.0))
            for label, auto in (("Stopped, quiet line", False), ("Auto, fed call", True)):
                fed = h.feed_async(speech_like(2 * seconds + 40)) if auto else None
                progress(f"round {r + 1}/{rounds}: recorder under Wine, {label}")
                own, stack, peak, _ = recorder(h, f"listen-{r}-{int(auto)}", settings(threshold=20, auto=auto),
                                               seconds, progress)
                add(f"{label}, recorder", own, stack, peak, idle)
                progress(f"round {r + 1}/{rounds}: sox listening, {label}")
                add(f"{label}, sox", *peer(h, SOX, seconds)[:3], idle)
                if not auto:
                    progress(f"round {r + 1}/{rounds}: parec listening, {label}")
                    add(f"{label}, parec", *peer(h, PAREC, seconds)[:3], idle)
                if fed:
                    fed.popen.kill()
    return rows
