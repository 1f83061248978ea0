#!/usr/bin/env python3
"""How well the recordings keep a spoken call: the .exe under Wine (with the Wine build of lame_enc.dll, fed on
the line) at each MP3 bitrate, beside Debian's lame on the same samples as 8000 Hz mono (the reference) and as
the recorder was configured before (4000 Hz two-channel pairs); signal-to-noise against what was fed, and how
much of the upper band (2-3.4 kHz) is left. usage: quality.py BUILD_DIR"""
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from controls import kIdManual, kIdSettings, kIdStop  # noqa: E402
import harness  # noqa: E402
import speech_quality  # noqa: E402
from recorder_files import TEMPORARY_NAME, recordings, settings  # noqa: E402

QUALITIES = ((0, 32), (1, 16), (2, 8))


def progress(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for_new(work, before, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        names = recordings(work)
        new = [n for n in names if n.endswith(".mp3") and n not in before]
        if new and TEMPORARY_NAME not in names:
            return work / "通話記録" / new[0]
        time.sleep(0.2)
    raise RuntimeError(f"no new MP3 recording in {work} after {timeout} s")


def program_recordings(build, fed):
    """One manual call per bitrate through the running recorder; {kbps: path of its recording}."""
    out = {}
    with harness.Harness(build_dir=build) as h:
        dll = next((p for p in (h.build_dir / "lame" / "lame_enc.dll", h.build_dir.parent / "lame" / "lame_enc.dll")
                    if p.is_file()), None)
        if dll is None:
            raise RuntimeError(f"no lame_enc.dll bridge under {h.build_dir}")
        work = h.make_workdir("quality", {"solmeto.exe": h.exe("solmeto.exe"), "setting.ini": settings(quality=0),
                                           "lame_enc.dll": dll})
        app = h.start(work / "solmeto.exe", work)
        try:
            h.driver("wait-window", harness.MAIN_CLASS, "--timeout", 20000, timeout=40)
            time.sleep(2)
            for quality, kbps in QUALITIES:
                if quality:
                    # A new setting.ini, then the settings window opened and closed: the recorder reads it again.
                    (work / "setting.ini").write_bytes(settings(quality=quality))
                    h.driver("click", kIdSettings)
                    h.driver("wait-window", "CDialog", "--title", "各種設定", timeout=40)
                    h.driver("close", "--class", "CDialog")
                    h.driver("wait-gone", "CDialog")
                    time.sleep(2.5)
                progress(f"quality: the recorder under Wine, a spoken call at {kbps} kbps")
                before = set(recordings(work))
                h.driver("click", kIdManual)
                time.sleep(1.5)
                h.feed(fed)
                time.sleep(1.0)
                h.driver("click", kIdStop)
                h.answer_msgbox("yes")
                path = wait_for_new(work, before)
                kept = Path(tempfile.gettempdir()) / f"quality-program-{kbps}.mp3"
                kept.write_bytes(path.read_bytes())
                out[kbps] = kept
        finally:
            h.stop(app)
    return out


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    fed = harness.speech(speech_quality.CALL_TEXT)
    progress(f"quality: {len(fed) / 2 / speech_quality.RATE:.1f} s of espeak-ng speech at 8000 Hz")
    programs = program_recordings(build, fed)
    rows = []
    fed_upper = speech_quality.band_db(speech_quality.samples_of(fed), 2000, 3400)
    with tempfile.TemporaryDirectory(prefix="quality-") as tmp:
        for _, kbps in QUALITIES:
            progress(f"quality: lame at {kbps} kbps, as 8000 Hz mono and as configured before; measuring")
            lame = Path(tmp) / f"lame-{kbps}.mp3"
            lame.write_bytes(speech_quality.lame_reference(fed, kbps, speech_quality.measure(fed, programs[kbps])[1])[0])
            old = Path(tmp) / f"old-{kbps}.mp3"
            old.write_bytes(speech_quality.lame_encode(fed, kbps, old_configuration=True))
            row = [kbps]
            for path in (programs[kbps], lame, old):
                snr, lag = speech_quality.measure(fed, path)
                got = speech_quality.decode_as_heard(path)
                upper = speech_quality.band_db(got[lag:lag + len(fed) // 2], 2000, 3400)
                row += [snr, upper]
            rows.append(row)
            programs[kbps].unlink()
    print("\nA spoken call (espeak-ng, 8000 Hz), recorded, decoded, time-aligned: signal-to-noise against what was "
          "fed, dB; in brackets the energy at 2-3.4 kHz against 0.3-2 kHz, dB "
          f"({fed_upper:.1f} in what was fed)")
    print("| bitrate | this program (.exe under Wine) | lame, 8000 Hz mono (reference) | "
          "lame as configured before (4000 Hz stereo pairs) |")
    print("|---|---|---|---|")
    for kbps, p, pu, l, lu, o, ou in rows:
        print(f"| {kbps} kbps | {p:.1f} ({pu:.1f}) | {l:.1f} ({lu:.1f}) | {o:.1f} ({ou:.1f}) |")


if __name__ == "__main__":
    main()
