"""The line's audio server killed and started again, and the line's only source taken away for over a minute, under
Wine with a time-coded feed: the call so far saved and whole, the status saying the line is not heard, one box after a
minute, and the first call after the return recorded whole from its first block. A harness of its own per test."""
import time
import unittest

import harness
import time_coded
from recorder_files import Wav, recordings, settings, wait_for_recordings
from test_main_window import MainWindowTest, is_yellow
from test_recorder import LOUD

LOST_TEXT = ("録音機器からの音声が１分以上途絶えています。\n機器やケーブルの接続と、既定の録音デバイスを確認してください。\n"
             "音声が戻れば、自動的に元どおり動作します。")


class TimeCodedLineTest(MainWindowTest):
    """Time-coded calls placed back in the feed, and the status field read from the screen, on a harness of its own."""

    def setUp(self):
        self.app = None
        self.shots = 0

    def own_harness(self, **options):
        self.h = harness.Harness(**options).open()
        self.addCleanup(self.h.close)

    def look(self):
        """The status field now: its counts of colours, and where it is yellow."""
        self.shots += 1
        screen = self.screen(f"status-{self.shots}")
        x0, y0 = self.origin[0] + 18, self.origin[1] + self.rows[0]
        yellow = frozenset((x, y) for y in range(y0, y0 + 24) for x in range(x0, x0 + 120) if is_yellow(screen.at(x, y)))
        return self.status(screen), yellow

    def look_at_the_recording(self):
        """Where " 自動録音中 " is yellow, while the call is recorded (it blinks once a second)."""
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            counts, yellow = self.look()
            if counts["yellow"] > 40:
                self.recording_yellow = yellow
                return
        self.fail("the status never showed the recording in yellow")

    def status_is(self, lost):
        """Three looks at the status field over a second: yellow throughout, in other shapes than the recording's
        (a status frozen by a deaf device would stay as it was), is the line not heard; black throughout is the waiting
        "  自動録音  "."""
        looks = []
        for _ in range(3):
            looks.append(self.look())
            time.sleep(0.35)
        if lost:
            return all(c["yellow"] > 40 and len(y ^ self.recording_yellow) > 100 for c, y in looks)
        return all(c["yellow"] == 0 and c["black"] > 40 for c, _ in looks)

    def wait_status(self, lost, timeout):
        deadline = time.monotonic() + timeout
        while not self.status_is(lost):
            if time.monotonic() > deadline:
                self.fail(f"the status did not show the line {'lost' if lost else 'heard'} within {timeout} s")

    def new_recording(self, work, before, timeout=25):
        """The one recording made since `before` (the names then), read back with a right header."""
        names = wait_for_recordings(work, len(before) + 1, timeout=timeout)
        made = sorted(set(names) - set(before))
        self.assertEqual(len(made), 1, names)
        wav = Wav(work / "通話記録" / made[0])
        self.assertEqual(wav.header_problems(8000), [])
        return wav

    def assert_feed(self, wav, start, end):
        """The recording holds the feed once, in order, from `start` to `end` (seconds of the feed)."""
        stretches = time_coded.place(wav.samples, 8000)
        self.assertEqual(time_coded.problems(stretches), [], stretches)
        tolerance = time_coded.TOLERANCE_S
        self.assertLess(abs(stretches[0].feed_start - start), tolerance, stretches)
        if isinstance(end, tuple):
            self.assertTrue(end[0] - tolerance < stretches[-1].feed_end < end[1] + tolerance, stretches)
        else:
            self.assertLess(abs(stretches[-1].feed_end - end), tolerance, stretches)

    def call_after_return(self, work, seconds=5.0):
        """A time-coded call in Auto mode, ended by the silence time: recorded whole, from its first half second."""
        before = recordings(work)
        self.h.feed(time_coded.feed(seconds, LOUD))
        self.assert_feed(self.new_recording(work, before), 0.0, seconds)


class LostDeviceTimeCoded(TimeCodedLineTest):
    real_time = True  # calls heard whole at real-time pace: run on cores of their own (tests/wine/run_tests.py)

    def test_the_audio_server_killed_mid_call_and_while_idle(self):
        self.own_harness()
        work = self.start("server-killed", settings(threshold=20, auto=True))
        self.window_geometry()
        self.settle()
        fed = time.monotonic()
        self.h.feed_async(time_coded.feed(8.0, LOUD))
        time.sleep(2.2)
        self.look_at_the_recording()
        time.sleep(max(0.0, fed + 4.0 - time.monotonic()))
        self.h.take_audio_server_away()  # the feed ends with it
        self.wait_status(lost=True, timeout=10)
        # The call so far: saved, from its first half second to the last block before the server went.
        self.assert_feed(self.new_recording(work, [], timeout=5), 0.0, (2.5, 4.2))
        self.h.bring_audio_server_back()
        self.wait_status(lost=False, timeout=15)
        self.call_after_return(work)
        # While idle: nothing saved, the loss shown, and again the next call whole.
        before = recordings(work)
        self.h.take_audio_server_away()
        self.wait_status(lost=True, timeout=10)
        self.assertEqual(recordings(work), before)
        self.h.bring_audio_server_back()
        self.wait_status(lost=False, timeout=15)
        self.call_after_return(work)
        self.assertEqual(self.close().exit_code, 0)

    def test_the_line_taken_away_for_over_a_minute_is_told_once(self):
        self.own_harness(speaker=False)
        work = self.start("line-removed", settings(threshold=20, auto=True))
        self.window_geometry()
        self.settle()
        fed = time.monotonic()
        self.h.feed_async(time_coded.feed(6.0, LOUD))
        time.sleep(1.6)
        self.look_at_the_recording()
        time.sleep(max(0.0, fed + 3.5 - time.monotonic()))
        self.h.remove_line()
        removed = time.monotonic()
        self.wait_status(lost=True, timeout=10)
        self.assert_feed(self.new_recording(work, [], timeout=5), 0.0, (2.0, 3.7))
        box = self.h.wait_msgbox(timeout_ms=80000)
        after = time.monotonic() - removed
        self.assertEqual((box.caption, box.text, box.buttons, box.owner), ("ソルメト", LOST_TEXT, [1], None))
        self.assertTrue(60.0 < after < 66.0, after)
        # The box left open (over the status field) holds nothing up: the line back, the device is opened again and
        # the next call is recorded whole meanwhile.
        self.h.restore_line()
        harness._wait_until("the recorder's capture stream", 15, self.h.capture_streams, 0.2)
        time.sleep(1.0)
        self.call_after_return(work)
        self.assertEqual(self.h.answer_msgbox("ok").text, LOST_TEXT)
        self.h.driver("no-msgbox", "--for", 2000, timeout=30)
        self.wait_status(lost=False, timeout=5)
        self.assertEqual(self.close().exit_code, 0)


if __name__ == "__main__":
    unittest.main()
