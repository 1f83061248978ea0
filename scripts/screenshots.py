#!/usr/bin/python3
"""Makes the README's pictures from the running program under Xvfb: the main window during a call, the settings
window, the recordings window playing. Writes docs/main-window.png, docs/settings-window.png and
docs/recordings-window.png (after `bash scripts/package.sh`, whose lame_enc.dll it records MP3 with).
With `--dpi N` (144 for 150 %, 192 for 200 %) the display has that DPI and the names end in -N.png.
"""
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from controls import (  # noqa: E402
    kIdNameBox, kIdPlayPauseButton, kIdRecordings, kIdRecordingsList, kIdSettings, kIdStop)
from harness import Harness, MAIN_CLASS, silence, speech  # noqa: E402
from recorder_files import settings, wait_for_recordings  # noqa: E402

DIALOG = "CDialog"
CALL = "もしもし、お世話になっております。先日お送りした見積もりの件でお電話しました。"
TYPED_NAME = "見積もりの件"
MARLETT = Path("/usr/share/wine/fonts/marlett.ttf")  # from fonts-wine


def window_rect(h, cls, title=None):
    """The window's outer rectangle on the screen (x, y, w, h): its own parent-relative rect of a top-level window."""
    args = ["rect", 0, "--class", cls] + (["--title", title] if title else [])
    return tuple(map(int, h.driver(*args).split()))


def shoot(h, name, rect, suffix=""):
    """The screen, cropped to the window, as a small palette PNG under docs/."""
    full = h.screenshot(h.tmp / "logs" / f"{name}-full.png")
    x, y, w, hh = rect
    out = ROOT / "docs" / f"{name}{suffix}.png"
    subprocess.run(["convert", str(full), "-crop", f"{w}x{hh}+{x}+{y}", "+repage", "-strip", "-colors", "64",
                    f"PNG8:{out}"], check=True)
    print(f"screenshots: {out} ({out.stat().st_size} bytes)", flush=True)


def main():
    dpi = int(sys.argv[sys.argv.index("--dpi") + 1]) if "--dpi" in sys.argv else 96
    suffix = "" if dpi == 96 else f"-{dpi}"
    (ROOT / "docs").mkdir(exist_ok=True)
    dll = next((p for p in (ROOT / "build" / "lame-pe" / "lame_enc.dll", ROOT / "build" / "lame" / "lame_enc.dll")
                if p.is_file()), None)
    # A screen that holds the windows at 200 %.
    with Harness(ROOT / "build", screen="1024x768" if dpi == 96 else "2048x1536") as h:
        if dpi != 96:
            h.set_dpi(dpi)
        # The harness puts Marlett into its prefix when fonts-wine is installed.
        if not MARLETT.is_file():
            print("screenshots: no Marlett font (fonts-wine): the title bars show 0 1 r", file=sys.stderr)
        files = {"solmeto.exe": h.exe("solmeto.exe"), "setting.ini": settings(threshold=12, auto=True)}
        if dll:
            files["lame_enc.dll"] = dll
        work = h.make_workdir("screenshots", files)
        app = h.start(work / "solmeto.exe", work)
        h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        time.sleep(2)

        # 1. A call on the line: the recording has begun, the user types a name for it.
        call = h.feed_async(speech(CALL) + speech(CALL) + silence(0.5))
        time.sleep(3.5)
        h.driver("set-text", kIdNameBox, TYPED_NAME)
        time.sleep(1.2)
        shoot(h, "main-window", window_rect(h, MAIN_CLASS), suffix)
        call.wait()

        # 2. Stop (the recording is saved), then the settings window.
        h.driver("click", kIdStop)
        h.answer_msgbox("yes", timeout_ms=15000)
        wait_for_recordings(work, 1, timeout=15)
        time.sleep(1)
        h.driver("click", kIdSettings)
        h.driver("wait-window", DIALOG, "--title", "各種設定", "--timeout", 15000, timeout=30)
        time.sleep(1)
        shoot(h, "settings-window", window_rect(h, DIALOG, "各種設定"), suffix)
        h.driver("close", "--class", DIALOG)
        h.driver("wait-gone", DIALOG, timeout=30)
        time.sleep(2)

        # 3. The recordings window playing the saved call.
        h.driver("click", kIdRecordings)
        h.driver("wait-window", DIALOG, "--title", "記録操作", "--timeout", 15000, timeout=30)
        h.driver("select", kIdRecordingsList, 0, "--class", DIALOG)
        time.sleep(1)
        h.driver("click", kIdPlayPauseButton, "--class", DIALOG)
        time.sleep(2.5)
        shoot(h, "recordings-window", window_rect(h, DIALOG, "記録操作"), suffix)
        h.driver("close", "--class", DIALOG)
        h.driver("wait-gone", DIALOG, timeout=30)
        h.stop(app, timeout=20)
    return 0


if __name__ == "__main__":
    sys.exit(main())
