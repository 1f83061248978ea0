#!/usr/bin/python3
"""Demonstration without a display: the recorder in Auto mode under Xvfb hears a generated call on a
virtual line, and what it recorded is shown afterwards."""
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from harness import Harness, MAIN_CLASS, silence, speech  # noqa: E402
from recorder_files import settings, wait_for_recordings  # noqa: E402

CALL = ("Hello, this is a test call for the recorder. The line carries speech now, "
        "and after I stop talking the recorder waits ten seconds of silence and closes the file.")


def duration(path):
    out = subprocess.run(["soxi", "-D", str(path)], capture_output=True, text=True)
    return out.stdout.strip() or "?"


def main():
    out_dir = ROOT / "run" / "demo"
    shutil.rmtree(out_dir, ignore_errors=True)
    out_dir.mkdir(parents=True)
    print("demo: starting Xvfb, a PulseAudio line and a fresh Wine prefix ...", flush=True)
    with Harness(ROOT / "build") as h:
        files = {"solmeto.exe": h.exe("solmeto.exe"),
                 "setting.ini": settings(threshold=10, silence_choice=0, notice=0, auto=True)}
        bridge = ROOT / "build" / "lame" / "lame_enc.dll"
        if bridge.is_file():
            files["lame_enc.dll"] = bridge
        work = h.make_workdir("demo", files)
        app = h.start(work / "solmeto.exe", work)
        h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        time.sleep(2)
        print("demo: the line carries a call (espeak-ng speech), then silence ...", flush=True)
        call = h.feed_async(speech(CALL) + silence(0.5))
        time.sleep(3)
        shot = h.screenshot(out_dir / "main-window-during-call.png")
        call.wait()
        names = wait_for_recordings(work, 1, timeout=40)
        h.screenshot(out_dir / "main-window-after-call.png")
        h.stop(app, timeout=20)
        print("demo: recordings made in the save folder 通話記録:")
        for name in names:
            src = work / "通話記録" / name
            shutil.copyfile(src, out_dir / name)
            print(f"  {name}  {src.stat().st_size} bytes, {duration(src)} s  -> {out_dir / name}")
        print(f"demo: screenshot of the main window during the call: {shot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
