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
    """Thread name -> voluntary context switches (each one a wake-up after a wait)."""
    out = {}
    for t in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (t / "comm").read_text().strip()
            status = (t / "status").read_text()
        except OSError:
            continue
        n = int(status.split("voluntary_ctxt_switches:")[1].split()[0])
        out[f"{name}[{t.name}]"] = n
    return out


def speech_like(seconds):
    parts, left = [], seconds
    while left > 0:
        parts.append(harness.tone(0.8, 9000, 180.0))
        parts.append(harness.silence(0.4))
        left -= 1.2
    return b"".join(parts)


def one(h, name, ini, seconds, feed, progress):
    work = h.make_workdir(name, {"solmeto.exe": h.exe("solmeto.exe"), "setting.ini": ini})
    app = h.start(work / "solmeto.exe", work, audio=True)
    h.driver("wait-window", harness.MAIN_CLASS, "--timeout", 20000, timeout=40)
    env = {**os.environ, **h.env()}
    fed = h.feed_async(speech_like(seconds + 8)) if feed else None
    time.sleep(3)
    sox = subprocess.Popen(["sox", "-q", "-t", "pulseaudio", "default", "-t", "raw", "-r", "8000", "-b", "16", "-c", "1", "-e", "signed", "/dev/null"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    parec = subprocess.Popen(["parec", "--raw", "--format=s16le", "--rate=8000", "--channels=1"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(2)
    recorder = pids_named("solmeto.exe", h.prefix)
    servers = pids_named("wineserver", h.prefix) + [h._pulse.pid]
    watched = {"recorder": recorder, "sox": [sox.pid], "parec": [parec.pid], "wineserver+pulseaudio": servers}
    before = {k: sum(cpu_ticks(p) for p in v) for k, v in watched.items()}
    switches_before = thread_switches(recorder[0]) if recorder else {}
    progress(f"{name}: measuring {seconds:.0f} s (recorder pid {recorder})")
    time.sleep(seconds)
    after = {k: sum(cpu_ticks(p) for p in v) for k, v in watched.items()}
    switches_after = thread_switches(recorder[0]) if recorder else {}
    peaks = {k: max((peak_mb(p) for p in v), default=0) for k, v in watched.items()}
    for p in (sox, parec):
        if p.poll() is not None:
            raise RuntimeError(f"{p.args[0]} stopped listening early (exit {p.returncode})")
        p.terminate()
        p.wait(5)
    h.stop(app)
    if fed:
        fed.popen.kill()
    result = {k: (100.0 * (after[k] - before[k]) / TICK / seconds, peaks[k]) for k in watched}
    wakeups = {t: (switches_after.get(t, n) - n) / seconds for t, n in switches_before.items()}
    busy = sorted(wakeups.items(), key=lambda kv: -kv[1])[:6]
    progress(f"{name}: wake-ups per second by thread: " + ", ".join(f"{t} {w:.1f}" for t, w in busy))
    return result


def measure(build, rounds, seconds, progress):
    rows = {}
    with harness.Harness(build_dir=build) as h:
        for r in range(rounds):
            for label, auto in (("Stopped, quiet line", False), ("Auto, fed call", True)):
                progress(f"round {r + 1}/{rounds}: recorder under Wine, {label}")
                got = one(h, f"listen-{r}-{int(auto)}", settings(threshold=20, auto=auto), seconds, auto, progress)
                for k, v in got.items():
                    rows.setdefault(f"{label}: {k}", []).append(v)
    return rows
