#!/usr/bin/env python3
"""Start to the main window under Wine against the plain window program's floor, with a few or many recordings in
the save folder: the contenders take turns in each round (the order rotating), medians and ratios of the same run.
usage: start.py BUILD_DIR [--rounds N] [--recordings 10,10000,10000:program] [--exe NAME=PATH ...] [--pause S]
--recordings: how many recordings lie in the save folder "通話記録", or with ":program" in the program's own folder
(the current folder, where each library looked up by name used to be searched first); --exe adds another build of
solmeto.exe (say the one before a change) beside BUILD_DIR's."""
import argparse
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "wine"))

import floor_runs  # noqa: E402
import harness  # noqa: E402
from recorder_files import settings, wav_bytes  # noqa: E402

FLOOR = "plain window (floor w)"


def recording_name(n):
    """The default date-and-time name of the n-th recording, one a minute."""
    day, minute = divmod(n, 24 * 60)
    return f"2026年{1 + day // 28:2d}月{1 + day % 28:2d}日{minute // 60:2d}時{minute % 60:2d}分 0秒.wav"


def lower_quartile(values):
    return statistics.quantiles(values, n=4)[0] if len(values) > 1 else values[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--recordings", default="10,10000,10000:program")
    ap.add_argument("--exe", action="append", default=[], help="NAME=PATH of another solmeto.exe")
    ap.add_argument("--pause", type=float, default=0.0, help="seconds to wait after each program has ended")
    args = ap.parse_args()
    build = Path(args.build).resolve()
    floor_exe = build / "bench" / "floor" / "floorwin.exe"
    if not floor_exe.is_file():
        sys.exit(f"no {floor_exe}: build the floor programs (scripts/bench.sh does)")
    exes = {"recorder": None, **dict(e.split("=", 1) for e in args.exe)}
    cases = args.recordings.split(",")
    recording = wav_bytes(b"\0\0" * 8000)
    results = {}
    with harness.Harness(build_dir=build) as h:
        (h.tmp / "home" / ".Xdefaults").touch()
        screen = floor_runs.Screen(h.display)
        exes["recorder"] = h.exe("solmeto.exe")
        for case in cases:
            count, _, place = case.partition(":")
            count = int(count)
            # One folder per contender, used in every round: each finds the same warm folder.
            folders = {}
            for who in [FLOOR, *exes]:
                program = floor_exe if who == FLOOR else Path(exes[who])
                name = program.name
                work = h.make_workdir(f"start-{case.replace(':', '-')}-{len(folders)}",
                                      {name: program, "setting.ini": settings()})
                recordings = work if place == "program" else work / "通話記録"
                recordings.mkdir(exist_ok=True)
                for n in range(count):
                    (recordings / recording_name(n)).write_bytes(recording)
                folders[who] = (work / name, work)
            order = list(folders)
            for r in range(args.rounds):
                for who in order[r % len(order):] + order[:r % len(order)]:
                    exe, work = folders[who]
                    started = time.monotonic()
                    app = h.start(exe, work)
                    try:
                        seconds = screen.wait_shown(exe.name, started)
                    finally:
                        h.stop(app)
                    time.sleep(args.pause)
                    results.setdefault(case, {}).setdefault(who, []).append(seconds)
                print(f"[start] {case} recordings, round {r + 1}/{args.rounds}: " +
                      ", ".join(f"{who} {results[case][who][-1]:.3f} s" for who in order), flush=True)
        screen.close()
    # A shared machine only ever slows a start: the lower quartile beside the median shows how far it did.
    print(f"\nStart to the mapped window, medians (lower quartiles) of {args.rounds} alternating rounds:")
    for case, rows in results.items():
        base = statistics.median(rows[FLOOR])
        base_low = lower_quartile(rows[FLOOR])
        for who, values in rows.items():
            m, low = statistics.median(values), lower_quartile(values)
            print(f"  {case:>16s} recordings  {who:24s} {m:.3f} s  {m / base:.2f}x the floor  "
                  f"({low:.3f} s, {low / base_low:.2f}x; min {min(values):.3f}, max {max(values):.3f})")


if __name__ == "__main__":
    main()
