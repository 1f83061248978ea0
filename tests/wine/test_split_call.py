"""Under Wine: a call split by a pause near the silence time has each sound whole in one file, the next file
beginning before its sound; the pause swept, WAV and MP3, on a time-coded feed."""
import math
import unittest

from harness import silence
import time_coded
from recorder_files import Mp3, TEMPORARY_NAME, Wav, recordings, settings
from test_mp3 import Mp3Test

FIRST_S, SECOND_S = 1.0, 3.0
# With a 10 s silence time a recording ends 8.5 to 9 s after its last block with sound, depending on where the
# blocks fall. A finish on a block with sound would put a word that began in that half second at the end of one
# file and start the next file inside it: a window 0.5 s wide that these pauses (0.375 s apart) cannot all miss.
GAPS = (8.4, 8.775, 9.15, 9.525)
# A file ends with the countdown's last block, quiet: its last END_S hold no tone (also after the MP3 decoder's
# delay).
END_S = 0.3
AFTER_S = 11.0  # longer than the silence time: the second recording ends before the next call
# The feed of one call is segments 0 to 29: unwrapped around segment 12, a file heard from either sound places.
MIDDLE_SEGMENT = 12


def second_sound_at(gap):
    """Where in the feed the second sound's codes begin: a segment's start, so that its first half second is
    heard whole and placed."""
    return math.ceil((FIRST_S + gap) / time_coded.SEGMENT_S) * time_coded.SEGMENT_S


def call_feed(gap):
    """FIRST_S of the time-coded feed, `gap` of silence, then SECOND_S of the feed from second_sound_at(gap)."""
    rate, at = time_coded.RATE, second_sound_at(gap)
    coded = time_coded.feed(at + SECOND_S)
    return coded[:2 * round(FIRST_S * rate)] + silence(gap) + coded[2 * round(at * rate):]


class SplitCall(Mp3Test):
    real_time = True  # every call at real-time pace: run on cores of its own (tests/wine/run_tests.py)

    def sweep(self, name, extension, read, extra=None):
        work = self.start(name, settings(threshold=20, silence_choice=0, auto=True), extra=extra)
        self.settle()
        seen = set()
        for gap in GAPS:
            self.h.feed(call_feed(gap) + silence(AFTER_S))
            names = [n for n in recordings(work) if n not in seen]
            self.assertNotIn(TEMPORARY_NAME, names, f"gap {gap} s: the call's recording still open")
            seen.update(names)
            self.assertIn(len(names), (1, 2), f"gap {gap} s: {names}")
            self.assertTrue(all(n.endswith(extension) for n in names), names)
            files = sorted(names, key=lambda n: (work / "通話記録" / n).stat().st_mtime)
            self.check_call(gap, [read(work / "通話記録" / n) for n in files])
        self.close()

    def check_call(self, gap, recordings_of_call):
        """Each sound within one file's stretches, from its first half second to its last; no feed in two files;
        no file ends on sound (a finish on a block with sound leaves the next word's start there, and the next
        file begins inside it by as little as a few hundredths of a second, within the time code's tolerance)."""
        tol = time_coded.TOLERANCE_S
        files = [time_coded.place(r.samples, r.rate, MIDDLE_SEGMENT) for r in recordings_of_call]
        where = f"gap {gap} s: {files!r}"
        for f, r in enumerate(recordings_of_call):
            self.assertLess(r.peak(r.seconds() - END_S, r.seconds()), 500, f"file {f} ends on sound; {where}")
        second = second_sound_at(gap)
        for start, end in ((0.0, FIRST_S), (second, second + SECOND_S)):
            holders = [f for f, stretches in enumerate(files)
                       if any(s.feed_start < end - tol and s.feed_end > start + tol for s in stretches)]
            self.assertEqual(len(holders), 1, f"sound at feed {start:.2f} s is in files {holders}; {where}")
            heard = [s for s in files[holders[0]] if s.feed_start < end - tol and s.feed_end > start + tol]
            self.assertLess(heard[0].feed_start, start + tol, f"sound at feed {start:.2f} s begins cut; {where}")
            self.assertGreater(heard[-1].feed_end, end - tol, f"sound ending at feed {end:.2f} s ends cut; {where}")
        stretches = [s for f in files for s in f]
        for prev, s in zip(stretches, stretches[1:]):
            self.assertGreaterEqual(s.feed_start, prev.feed_end - tol, f"repeat or reorder; {where}")

    def test_wav_sweep_of_the_pause(self):
        self.sweep("split-wav", ".wav", Wav)

    def test_mp3_sweep_of_the_pause(self):
        self.sweep("split-mp3", ".mp3", Mp3, extra={"lame_enc.dll": self.bridge()})


if __name__ == "__main__":
    unittest.main()
