"""A call fed under the run script's audio latency is recorded whole, on the harness's 8000 Hz mono line and on a
48000 Hz stereo source like a desktop's (a harness of its own), and played back whole there: a time-coded feed."""
import array
import time
import unittest

from controls import kIdManual, kIdPlayPauseButton, kIdRecordings
import harness
import pulse_latency
import time_coded
from recorder_files import settings
from test_recorder import LOUD, RecorderTest

CALL_S = 8.0


class TimeCodedCall(RecorderTest):
    real_time = True  # a call heard whole at real-time pace: run on cores of its own (tests/wine/run_tests.py)
    line = (8000, 1)

    def record_call(self, name):
        """A manual recording of the time-coded call; its samples."""
        work = self.start(name, settings(threshold=20))
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)  # recording: the first block was appended
        self.h.feed(time_coded.feed(CALL_S, LOUD))
        time.sleep(1.2)
        return self.stop_and_save(work).samples

    def assert_whole(self, samples):
        """The call is in the samples once, in order, from its first half second to its last."""
        stretches = time_coded.place(samples, 8000)
        self.assertEqual(time_coded.problems(stretches), [], stretches)
        self.assertLess(abs(stretches[0].feed_start), time_coded.TOLERANCE_S, stretches)
        self.assertLess(abs(stretches[-1].feed_end - CALL_S), time_coded.TOLERANCE_S, stretches)

    def test_the_call_is_recorded_whole_with_the_run_scripts_latency(self):
        # The same rule as the run script's, on the line's own format.
        self.assertEqual((self.h.line_rate, self.h.line_channels), self.line)
        self.assertEqual(self.h.pulse_latency, pulse_latency.latency_ms(*self.line))
        self.assertAlmostEqual(self.h.capture_period(), 0.24, delta=0.01)
        self.assert_whole(self.record_call("time-coded"))
        self.close()


class TimeCodedCallOnAStereoSource(TimeCodedCall):
    line = (48000, 2)

    @classmethod
    def setUpClass(cls):
        cls.own = harness.Harness(line_rate=48000, line_channels=2).open()

    @classmethod
    def tearDownClass(cls):
        cls.own.close()

    def setUp(self):
        super().setUp()
        self.h = self.own

    def test_the_recording_plays_back_whole_with_the_run_scripts_latency(self):
        samples = self.record_call("time-coded-playback")
        self.assert_whole(samples)
        self.click(kIdRecordings)
        self.h.driver("wait-window", "CDialog", "--timeout", 10000, timeout=30)
        self.h.driver("click", kIdPlayPauseButton, "--class", "CDialog")
        heard = array.array("h", self.h.record(len(samples) / 8000 + 1.0))
        self.assert_whole(heard)
        self.h.driver("close", "--class", "CDialog")
        self.h.driver("wait-gone", "CDialog", timeout=30)
        self.close()


if __name__ == "__main__":
    unittest.main()
