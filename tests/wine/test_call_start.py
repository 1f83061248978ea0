"""Under Wine: an automatic recording begins with the blocks that started the call; a lone click starts none."""
import array
import time
import unittest

from harness import silence
from recorder_files import Mp3, Wav, recordings, settings, wait_for_recordings
from test_mp3 import Mp3Test
from test_recorder import LOUD, tone

TONE_SECONDS = 3.0


def tone_extent(samples, rate):
    """(first, last) time in seconds of the samples above half the tone's amplitude, or None."""
    loud = [i for i, v in enumerate(samples) if abs(v) > LOUD * 0.5]
    return (loud[0] / rate, (loud[-1] + 1) / rate) if loud else None


class CallStart(Mp3Test):
    def check_whole_tone(self, recording):
        first, last = tone_extent(recording.samples, recording.rate)
        # The file begins before the tone (up to 1.5 s, plus the MP3 decoder's delay), and holds the tone
        # from its first samples: a tone cut at its start by more than 10 ms is shorter by as much.
        self.assertGreater(recording.peak(0, first), 0)
        self.assertLess(recording.peak(0, max(first - 0.01, 0)), 500)
        self.assertLessEqual(first, 1.5 + 0.25)
        self.assertGreaterEqual(last - first, TONE_SECONDS - 0.010, f"tone from {first:.4f} s to {last:.4f} s")
        self.assertLessEqual(last - first, TONE_SECONDS + 0.005)

    def fed_call(self, name, extra=None):
        work = self.start(name, settings(threshold=20, auto=True), extra=extra)
        self.settle()
        self.h.feed(silence(1.0) + tone(TONE_SECONDS, LOUD))
        names = wait_for_recordings(work, 1, timeout=25)
        self.assertEqual(len(names), 1, names)
        self.close()
        return work / "通話記録" / names[0]

    def test_a_wav_call_is_recorded_from_the_start_of_its_tone(self):
        path = self.fed_call("start-wav")
        self.assertTrue(path.name.endswith(".wav"), path.name)
        wav = Wav(path)
        self.assertEqual(wav.header_problems(8000), [])
        self.check_whole_tone(wav)

    def test_an_mp3_call_is_recorded_from_the_start_of_its_tone(self):
        path = self.fed_call("start-mp3", extra={"lame_enc.dll": self.bridge()})
        self.assertTrue(path.name.endswith(".mp3"), path.name)
        self.check_whole_tone(Mp3(path))

    def test_a_call_in_a_folder_of_40000_recordings_is_recorded_from_the_start_of_its_tone(self):
        # About a year of 100 calls a day. Under Wine a look-up of a name that is not there reads the whole
        # folder, so every such look-up before the first block is written costs the call its start.
        crowd = {f"通話記録/{2025 + i // 36000}-{i // 3000 % 12 + 1:2d}-{i // 100 % 30 + 1:2d}-{i % 100:2d}.wav": b""
                 for i in range(40000)}
        work = self.start("crowded", settings(threshold=20, auto=True), extra=crowd)
        self.settle()
        self.h.feed(silence(1.0) + tone(TONE_SECONDS, LOUD))
        names = wait_for_recordings(work, len(crowd) + 1, timeout=40)
        new = sorted(set(names) - {name.split("/", 1)[1] for name in crowd})
        self.assertEqual(len(new), 1, new)
        self.close()
        self.check_whole_tone(Wav(work / "通話記録" / new[0]))

    def test_a_one_block_click_before_a_quiet_line_records_nothing(self):
        work = self.start("click", settings(threshold=20, silence_choice=0, auto=True))
        self.settle()
        # One loud sample: it is in one block only, however the blocks fall (every sample counts for the level).
        click = array.array("h", [LOUD]).tobytes()
        self.h.feed(silence(0.3) + click + silence(2.0))
        time.sleep(1.0)  # a recording armed by the click would hold the temporary file by now
        self.assertEqual(recordings(work), [])
        # The line is heard: a call after it is recorded, and the click is not in it.
        self.h.feed(tone(1.0, LOUD))
        names = wait_for_recordings(work, 1, timeout=25)
        wav = Wav(work / "通話記録" / names[0])
        first, last = tone_extent(wav.samples, wav.rate)
        self.assertLess(wav.peak(0, max(first - 0.01, 0)), 500, "the click went into the recording")
        self.assertGreaterEqual(last - first, 1.0 - 0.010)
        self.close()

if __name__ == "__main__":
    unittest.main()
