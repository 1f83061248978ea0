"""Calls cut short by a killed recorder under Wine: at the next start they are recordings, and the user is told."""
import time
import unittest
from datetime import datetime

from harness import MAIN_CLASS
from recorder_files import Mp3, TEMPORARY_NAME, Wav, recordings, settings, wait_for_recordings
from test_mp3 import Mp3Test
from test_recorder import LOUD, tone

RECOVERED = "一時ファイルに残っていた録音を保存しました。\n"


def date_name_0(timestamp):
    t = datetime.fromtimestamp(timestamp)
    return f"{t.year:4d}年{t.month:2d}月{t.day:2d}日{t.hour:2d}時{t.minute:2d}分{t.second:2d}秒"


def levels(recording, step=0.25):
    """The recording as runs of levels, a quarter second at a time: 2 loud, 1 the softer part, 0 quiet; each run
    as [level, seconds]."""
    runs = []
    t = 0.0
    while t + step <= recording.seconds():
        p = recording.peak(t, t + step)
        level = 2 if p > LOUD * 0.65 else 1 if p > LOUD * 0.2 else 0
        if runs and runs[-1][0] == level:
            runs[-1][1] += step
        else:
            runs.append([level, step])
        t += step
    return runs


class KilledMidCall(Mp3Test):
    def feed_time_coded_call(self):
        """2 s of tone, then 2 s of a softer one (still above the threshold): the order and the lengths show what
        reached the file."""
        self.h.feed(tone(2.0, LOUD) + tone(2.0, LOUD * 0.4))

    def kill_and_start_again(self, ini=None):
        """kill -9 of the recorder's process (the Windows process itself), then a new start in the same folder;
        returns the name the kept call must get, from the temporary file's last write time."""
        time.sleep(1.5)  # the block holding the end of the feed reaches the file
        self.assertIn(TEMPORARY_NAME, recordings(self.work))
        self.app.popen.kill()
        self.app.wait(10)
        kept = self.work / "通話記録" / TEMPORARY_NAME
        expected = date_name_0(kept.stat().st_mtime)
        if ini is not None:
            (self.work / "setting.ini").write_bytes(ini)
        self.app = self.h.start(self.work / "solmeto.exe", self.work)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        return expected

    def assert_told(self, file_name):
        box = self.h.answer_msgbox("ok", timeout_ms=20000)
        self.assertEqual((box.caption, box.text, box.buttons), ("ソルメト", f"{RECOVERED}通話記録\\{file_name}\n", [1]))
        self.assertEqual(box.owner, (MAIN_CLASS, "ソルメト"))
        self.h.driver("no-msgbox", "--for", 2000, timeout=30)

    def assert_time_coded(self, recording, name):
        runs = levels(recording)
        heard = [level for level, _ in runs]
        # Both parts, in order, then the quiet before the kill; nothing after it.
        self.assertEqual([lv for lv in heard if lv != 0][:1], [2], (name, runs))
        loud = [i for i, lv in enumerate(heard) if lv == 2]
        half = [i for i, lv in enumerate(heard) if lv == 1]
        self.assertTrue(loud and half and max(loud) < min(half), (name, runs))
        half_seconds = sum(s for lv, s in runs if lv == 1)
        self.assertGreaterEqual(half_seconds, 1.5, (name, runs))
        self.assertLessEqual(half_seconds, 2.5, (name, runs))
        self.assertEqual(runs[-1][0], 0, (name, runs))

    def test_an_automatic_wav_call_at_4000_hz_is_recovered_with_its_own_rate(self):
        work = self.start("killed-wav", settings(threshold=20, auto=True, quality=1))
        self.settle()
        self.feed_time_coded_call()
        # Started again at the other quality: the file says its own rate.
        expected = self.kill_and_start_again(settings(threshold=20, auto=True, quality=0))
        self.assert_told(expected + ".wav")
        self.assertEqual(recordings(work), [expected + ".wav"])
        wav = Wav(work / "通話記録" / (expected + ".wav"))
        self.assertEqual(wav.header_problems(4000), [])
        self.assert_time_coded(wav, expected)
        # Auto starts at the third loud block: about 1 s of the loud part, the half part, 1.5 s of quiet.
        self.assertGreaterEqual(wav.seconds(), 4.0)
        self.assertLessEqual(wav.seconds(), 6.0)

        self.settle()
        self.h.feed(tone(2.0, LOUD))
        names = wait_for_recordings(work, 2, timeout=25)
        second = [n for n in names if n != expected + ".wav"]
        self.assertEqual(len(second), 1, names)
        later = Wav(work / "通話記録" / second[0])
        self.assertEqual(later.header_problems(8000), [])
        self.assertGreater(later.peak(0, 1.0), LOUD * 0.8)
        self.close()

    def test_a_manual_mp3_call_is_recovered_as_the_stream_it_is(self):
        work = self.start("killed-mp3", settings(threshold=20), extra={"lame_enc.dll": self.bridge()})
        self.settle()
        self.click(3001)
        time.sleep(1.5)
        self.feed_time_coded_call()
        expected = self.kill_and_start_again()
        self.assert_told(expected + ".mp3")
        self.assertEqual(recordings(work), [expected + ".mp3"])
        mp3 = Mp3(work / "通話記録" / (expected + ".mp3"))
        self.assertEqual(mp3.bitrates, {32})
        self.assert_time_coded(mp3, expected)
        self.assertGreaterEqual(mp3.seconds(), 5.0)
        self.assertLessEqual(mp3.seconds(), 7.5)

        self.settle()
        self.manual_recording()
        names = wait_for_recordings(work, 2, timeout=10, extension=".mp3")
        self.assertEqual(len(names), 2, names)
        second = [n for n in names if n != expected + ".mp3"][0]
        self.assertGreater(Mp3(work / "通話記録" / second).peak(0, 2.0), LOUD * 0.7)
        self.close()


if __name__ == "__main__":
    unittest.main()
