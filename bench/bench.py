#!/usr/bin/env python3
"""The benchmark: an hour of generated call audio through the recorder's core and the encoder bridge,
and the running .exe listening under Wine, each side by side with a peer in the same run; medians.
usage: bench.py BUILD_DIR [--rounds N] [--listen SECONDS] [--skip-wine] [--skip-native] [--sources RATExCHANNELS,...]
                [--playback-only] [--calls-only] [--before OLD_SOLMETO_EXE]"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
THRESHOLD_LEVEL = 8          # the recorder's threshold: a high byte above 8
SILENCE = 10                 # seconds
SOX_LEVEL = "%.2f%%" % ((THRESHOLD_LEVEL + 1) * 256 / 32768 * 100)


def progress(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", flush=True)


def child_cpu(cmd, **kw):
    """Runs a command; returns (user+system CPU seconds of it, completed process)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(cmd, capture_output=True, text=True, **kw)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), done


def calls(path):
    return [tuple(map(float, line.split())) for line in path.read_text().split("\n") if line.strip()]


def wav_lengths(folder):
    out = []
    for p in sorted(folder.iterdir()):
        with wave.open(str(p)) as w:
            out.append(w.getnframes() / w.getframerate())
    return out


def lengths_fit(lengths, wanted):
    lengths, wanted = sorted(lengths), sorted(e - s for s, e in wanted)
    return len(lengths) == len(wanted) and all(w - 1 <= l <= w + SILENCE + 1.5 for l, w in zip(lengths, wanted))


def native(build, work, rounds):
    engine = build / "bench" / "bench_engine"
    raw, call_list = work / "line.raw", work / "calls.txt"
    subprocess.run([str(engine), "generate", str(raw), str(call_list)], check=True)
    wav = work / "line.wav"
    subprocess.run(["sox", "-q", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", str(raw),
                    str(wav)], check=True)
    wanted = calls(call_list)
    results = {}
    for r in range(rounds):
        for mode in ("wav8", "wav4", "mp3"):
            progress(f"round {r + 1}/{rounds}: recorder core, Auto, {mode}")
            folder = work / f"{mode}-{r}"
            folder.mkdir()
            done = subprocess.run([str(engine), "record", mode, str(raw), str(call_list), str(folder)],
                                  capture_output=True, text=True)
            words = done.stdout.split()
            ok = done.returncode == 0 and "ok" in words
            results.setdefault(f"core {mode}", []).append((float(words[2]), f"{words[4]} files" + ("" if ok else ", WRONG count or lengths")))
        progress(f"round {r + 1}/{rounds}: sox silence ... : newfile : restart")
        folder = work / f"sox-{r}"
        folder.mkdir()
        cpu, done = child_cpu(["sox", "-q", str(wav), str(folder / "call.wav"), "silence", "1", "0.1", SOX_LEVEL,
                               "1", "%.1f" % SILENCE, SOX_LEVEL, ":", "newfile", ":", "restart"])
        lengths = wav_lengths(folder)
        empty = sum(1 for l in lengths if l == 0)
        full = [l for l in lengths if l > 0]
        note = f"{len(lengths)} files ({empty} empty)" + ("" if lengths_fit(full, wanted) else ", lengths not the calls'")
        results.setdefault("sox split", []).append((cpu, note))

        progress(f"round {r + 1}/{rounds}: encoder bridge and lame, 32 kbps")
        done = subprocess.run([str(engine), "encode", str(raw), str(work / f"bridge-{r}.mp3")],
                              capture_output=True, text=True)
        results.setdefault("bridge 32 kbps", []).append((float(done.stdout.split()[2]), "1 file"))
        # The bridge's settings: 8000 Hz mono, CBR 32, no tag.
        cpu, done = child_cpu(["lame", "--quiet", "-r", "-s", "8", "--bitwidth", "16", "--signed",
                               "--little-endian", "-m", "m", "-b", "32", "--cbr", "-t", "--noreplaygain",
                               str(raw), str(work / f"lame-{r}.mp3")])
        results.setdefault("lame 32 kbps", []).append((cpu, "1 file" if done.returncode == 0 else "FAILED"))
    return results


def table(title, rows, unit):
    print(f"\n{title}")
    print(f"| what | median {unit} | rounds | files |")
    print("|---|---|---|---|")
    for name, values in rows.items():
        figures = [v for v, _ in values]
        print(f"| {name} | {statistics.median(figures):.3f} | {' '.join('%.3f' % v for v in figures)} | "
              f"{values[-1][1]} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--listen", type=float, default=60)
    ap.add_argument("--skip-wine", action="store_true")
    ap.add_argument("--skip-native", action="store_true")
    # The harness's line is 8000 Hz mono; a desktop's input is often 48000 Hz stereo.
    ap.add_argument("--sources", default="8000x1,48000x2")
    ap.add_argument("--playback-only", action="store_true", help="under Wine, only the recordings window and playback")
    ap.add_argument("--calls-only", action="store_true",
                    help="under Wine, only the call rows: the recorder with the lever against floors (m) and (b)")
    ap.add_argument("--before", type=Path, help="another solmeto.exe (an older build) measured beside this one")
    args = ap.parse_args()
    build = Path(args.build).resolve()
    with tempfile.TemporaryDirectory(prefix="bench-") as tmp:
        work = Path(tmp)
        native_rows = {} if args.skip_native else native(build / "bench", work, args.rounds)
        wine_results = []
        if not args.skip_wine:
            sys.path.insert(0, str(ROOT / "bench"))
            import listen
            for source in args.sources.split(","):
                rate, channels = map(int, source.split("x"))
                load = os.getloadavg()
                progress(f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores")
                wine_results.append(listen.measure(build, args.rounds, args.listen, progress, rate, channels,
                                                   args.playback_only, args.before and args.before.resolve(),
                                                   args.calls_only))
    if native_rows:
        table("One hour of call audio (8 calls), natively, CPU seconds", native_rows, "s")
    for result in wine_results:
        print(listen.report(result))
    if wine_results:
        load = os.getloadavg()
        print(f"\n{args.listen:.0f} s a measurement; load average at the end {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} "
              f"on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
