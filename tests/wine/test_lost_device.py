"""The capture device vanishing mid-call, under Wine: a harness of its own whose audio server is killed."""
import time
import unittest

from controls import kIdManual, kIdNameBox
import harness
from harness import MAIN_CLASS, tone
from recorder_files import TEMPORARY_NAME, Wav, recordings, settings, wait_for_recordings
from test_recorder import LOUD


class LostDevice(unittest.TestCase):
    def setUp(self):
        self.h = harness.Harness().open()
        self.addCleanup(self.h.close)

    def test_window_stays_closable_and_closing_keeps_the_recording(self):
        work = self.h.make_workdir("lost", {"solmeto.exe": self.h.exe("solmeto.exe"),
                                            "setting.ini": settings(threshold=20)})
        app = self.h.start(work / "solmeto.exe", work)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        time.sleep(2.0)
        self.h.driver("click", kIdManual)
        time.sleep(1.5)
        self.h.feed(tone(1.5, LOUD))
        self.assertEqual(recordings(work), [TEMPORARY_NAME])
        self.h.driver("set-text", kIdNameBox, "途切れた通話")
        # Wine's capture stops signalling once its server is gone: the waits run out instead of blocking, and the
        # call so far is saved under the name typed.
        self.h.take_audio_server_away()
        time.sleep(3.0)
        self.assertEqual(self.h.get_text(kIdNameBox), "途切れた通話")
        stopped = self.h.stop(app, timeout=20)
        self.assertEqual((stopped.how, stopped.exit_code), ("closed", 0))
        names = wait_for_recordings(work, 1, timeout=5)
        self.assertEqual(names, ["途切れた通話.wav"])
        wav = Wav(work / "通話記録" / names[0])
        self.assertEqual(wav.header_problems(8000), [])
        self.assertGreater(wav.peak(0, wav.seconds()), LOUD * 0.8)


if __name__ == "__main__":
    unittest.main()
