"""Nothing the program waits on costs the line: time-coded calls under Wine while the save folder's writes stall, under
the save prompt and the encoder question, with the device lost and back under boxes and windows or flapping, across
playback and the recordings window's close; and a click handled at once."""
import random
import statistics
import sys
import time
import unittest

from controls import (kIdAuto, kIdClearName, kIdManual, kIdNameBox, kIdPlayPauseButton, kIdRecordings, kIdSettings,
                      kIdStop, kIdStopButton)
import harness
import stalling_fs
import time_coded
from harness import MAIN_CLASS, HarnessError, tone
from recorder_files import TEMPORARY_NAME, Wav, recordings, settings, wait_for_recordings, wav_bytes
from test_mp3 import MISSING_LIBRARY
from test_recorder import LOUD
from test_time_coded_lost_device import TimeCodedLineTest

DIALOG = "CDialog"
SAVE_PROMPT = "録音中です、ファイルに保存しますか？"
SETTINGS_REFUSED = "録音中は設定できません、\n録音中止ボタンを先に押してください。"
CALL_S = 12.0


class LineTest(TimeCodedLineTest):
    """A recorder on the run's shared harness unless a test asks for one of its own."""

    def use_shared_harness(self):
        self.h = harness.shared()

    def place(self, wav):
        """The recording's stretches in a feed shorter than the codes' cycle: its first tone is the segment of that
        code, wherever in the feed the recording starts."""
        stretches = time_coded.place(wav.samples, wav.rate)
        if not stretches:
            return stretches
        return time_coded.place(wav.samples, wav.rate, first_segment=stretches[0].runs[0][0] % len(time_coded.CODES))

    def assert_whole(self, wav, start, end, what="the recording"):
        """The recording holds the feed once, in order, from `start` to `end` (a number or a (low, high) range):
        every half second of it, from the first."""
        stretches = self.place(wav)
        print(f"\n{self.id().rsplit('.', 1)[-1]}: {what}: {stretches}", file=sys.stderr)
        self.assertEqual(time_coded.problems(stretches), [], f"{what}: {stretches}")
        tolerance = time_coded.TOLERANCE_S
        low, high = (start, start) if not isinstance(start, tuple) else start
        self.assertTrue(low - tolerance < stretches[0].feed_start < high + tolerance, f"{what}: {stretches}")
        low, high = (end, end) if not isinstance(end, tuple) else end
        self.assertTrue(low - tolerance < stretches[-1].feed_end < high + tolerance, f"{what}: {stretches}")
        return stretches

    def recording_named(self, work, name):
        wav = Wav(work / "通話記録" / name)
        self.assertEqual(wav.header_problems(wav.rate), [], name)
        return wav

    def new_recordings(self, work, before, count, timeout):
        """The `count` recordings made since `before` (the names then), in the order of their names."""
        names = wait_for_recordings(work, len(before) + count, timeout=timeout)
        made = sorted(set(names) - set(before))
        self.assertEqual(len(made), count, names)
        return [self.recording_named(work, n) for n in made]

    def wait_feed_time(self, fed, seconds):
        """Sleeps until the feed has played `seconds` (by the wall clock its start was taken on)."""
        time.sleep(max(0.0, fed.started_at + seconds - time.time()))

    def move_clear_of_status(self, cls, title=None):
        """Moves a window (a box, the recordings or settings window) below the main window's status field."""
        x, y = self.origin[0], self.origin[1] + self.rows[0] + 40
        self.h.driver("move", x, y, "--class", cls, *(("--title", title) if title else ()), timeout=30)


class StalledSaveFolder(LineTest):
    real_time = True  # a call heard whole at real-time pace: cores of its own (tests/wine/run_tests.py)
    folder = None

    def tearDown(self):
        if self.folder is not None:
            self.folder.let_go()  # a program held in a write could not be closed
        super().tearDown()

    def stalled_call(self, name, stall_s, next_call):
        """An automatic 12 s call with every change to the save folder (writes, creates, renames) held for
        `stall_s` from 4 s into it: the call on disk whole (then, if asked, the next call whole too)."""
        self.use_shared_harness()
        why = stalling_fs.why_unavailable()
        if why:
            self.skipTest(f"no FUSE file system can be mounted here: {why}")
        self.work = work = self.h.make_workdir(name, {"solmeto.exe": self.h.exe("solmeto.exe"),
                                                      "setting.ini": settings(threshold=20, auto=True)})
        folder = stalling_fs.StallingFolder(work / "通話記録", self.h.tmp / f"backing-{name}", self.h.tmp / "logs")
        try:
            folder.__enter__()
        except stalling_fs.Unavailable as e:
            self.skipTest(f"no FUSE file system can be mounted here: {e}")
        self.addCleanup(folder.__exit__)
        self.folder = folder
        self.app = self.h.start(work / "solmeto.exe", work)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        self.settle()
        fed = self.h.feed_async(time_coded.feed(CALL_S, LOUD))
        self.wait_feed_time(fed, 4.0)
        folder.hold()
        time.sleep(stall_s)
        folder.let_go()
        fed.wait()
        # The stall reached the recorder: one of its writes waited for nearly as long (the first write after the hold
        # comes with the next block; the wait is logged once it goes on).
        deadline = time.monotonic() + 5
        while folder.held_seconds() <= stall_s - 1.0 and time.monotonic() < deadline:
            time.sleep(0.1)
        held = folder.held()
        self.assertGreater(folder.held_seconds(), stall_s - 1.0, held)
        print(f"\n{name}: operations held: {held}", file=sys.stderr)
        wav, = self.new_recordings(work, [], 1, timeout=40)
        self.assert_whole(wav, 0.0, CALL_S, f"the call with writes held {stall_s:.0f} s")
        if next_call:
            self.call_after_return(work)
        self.assertEqual(self.close().exit_code, 0)

    def test_a_call_whose_writes_stall_4_s_is_on_disk_whole(self):
        self.stalled_call("writes-held-4s", 4.0, next_call=False)

    def test_a_call_whose_writes_stall_30_s_is_on_disk_whole_and_so_is_the_next(self):
        self.stalled_call("writes-held-30s", 30.0, next_call=True)


class SavePromptLeftOpen(LineTest):
    real_time = True
    PROMPT_S = 20.0

    def test_auto_to_manual_keeps_the_line_from_the_click_under_a_prompt_left_20_s(self):
        self.use_shared_harness()
        work = self.start("prompt-auto-to-manual", settings(threshold=20, auto=True))
        self.settle()
        # The click 2.5 s into the call, the answer 20 s later, the call's end 1.5 s after that: within one cycle of
        # the codes, so that each recording is placed in the feed by its first tone alone.
        feed_s = 24.5
        self.assertLessEqual(feed_s, time_coded.CYCLE_S)
        fed = self.h.feed_async(time_coded.feed(feed_s, LOUD))
        self.wait_feed_time(fed, 2.5)
        clicked = time.time() - fed.started_at
        self.click(kIdManual)
        box = self.h.wait_msgbox(timeout_ms=5000)
        shown = time.monotonic()
        self.assertEqual((box.caption, box.text, box.buttons), ("ソルメト", SAVE_PROMPT, [6, 7]))
        time.sleep(max(0.0, shown + self.PROMPT_S - time.monotonic()))
        self.h.answer_msgbox("yes")
        fed.wait()
        time.sleep(1.0)
        self.click(kIdStop)
        self.assertEqual(self.h.answer_msgbox("yes").text, SAVE_PROMPT)
        recorded = self.new_recordings(work, [], 2, timeout=15)
        # The automatic recording up to the block that took the click (one that ended just before it, or the next),
        # then the manual one from there on: together the feed once, nothing of it lost to the prompt.
        auto, manual = sorted(recorded, key=lambda w: [s.feed_start for s in self.place(w)] or [1e9])
        before = self.assert_whole(auto, 0.0, (clicked - 0.5, clicked + 1.5), "the automatic recording")
        self.assert_whole(manual, before[-1].feed_end, feed_s, "the manual recording from the click")
        self.assertEqual(self.close().exit_code, 0)

    def test_manual_to_auto_records_a_6_s_call_that_comes_under_the_prompt(self):
        self.use_shared_harness()
        work = self.start("prompt-manual-to-auto", settings(threshold=20))
        self.settle()
        self.click(kIdManual)
        time.sleep(2.0)  # a recording of the quiet line
        self.click(kIdAuto)
        box = self.h.wait_msgbox(timeout_ms=5000)
        shown = time.monotonic()
        self.assertEqual(box.text, SAVE_PROMPT)
        time.sleep(3.0)
        self.h.feed(time_coded.feed(6.0, LOUD))
        time.sleep(max(0.0, shown + self.PROMPT_S - time.monotonic()))
        self.h.answer_msgbox("yes")
        # The manual recording of the quiet line, and the call, recorded in Auto as it came.
        names = wait_for_recordings(work, 2, timeout=30)
        calls = [w for w in (self.recording_named(work, n) for n in names) if self.place(w)]
        self.assertEqual(len(calls), 1, names)
        self.assert_whole(calls[0], 0.0, 6.0, "the call under the prompt")
        self.assertEqual(self.close().exit_code, 0)


class EncoderQuestion(LineTest):
    real_time = True

    def test_a_call_while_the_start_up_encoder_question_is_up_is_recorded_whole(self):
        self.use_shared_harness()
        work = self.start("encoder-question", settings(threshold=20, auto=True, notice=1))
        box = self.h.wait_msgbox(timeout_ms=20000)
        self.assertEqual((box.caption, box.text, box.buttons), ("ソルメト", MISSING_LIBRARY, [6, 7]))
        time.sleep(2.0)
        self.h.feed(time_coded.feed(6.0, LOUD))
        time.sleep(1.0)
        self.assertEqual(self.h.wait_msgbox(timeout_ms=1000).text, MISSING_LIBRARY, "the question went by itself")
        self.h.answer_msgbox("yes")
        wav, = self.new_recordings(work, [], 1, timeout=30)
        self.assert_whole(wav, 0.0, 6.0, "the call under the question")
        self.assertEqual(self.close().exit_code, 0)


class DeviceLostUnderAWindow(LineTest):
    """The audio server killed and started again while a box or a window is up, on a harness of its own: the loss is
    seen (the call so far saved and named, the status), the device opened again, and the next call whole."""
    real_time = True

    def lost_and_back_under(self, under):
        self.own_harness()
        played = {"通話記録/前の通話.wav": wav_bytes(tone(30.0, LOUD // 2, 1000))} if under == "playing" else {}
        stopped = under == "settings"  # the settings window opens only in Stopped
        work = self.start(f"lost-under-{under}", settings(threshold=20, auto=not stopped), extra=played)
        self.window_geometry()
        self.settle()
        before = recordings(work)
        if stopped:
            self.recording_yellow = frozenset()
            self.click(kIdSettings)
            self.h.driver("wait-window", DIALOG, "--title", "各種設定", "--timeout", 10000, timeout=30)
            self.move_clear_of_status(DIALOG, "各種設定")
        else:
            fed = self.h.feed_async(time_coded.feed(8.0, LOUD))
            self.wait_feed_time(fed, 2.2)
            self.look_at_the_recording()
            if under == "box":
                # A box nobody answers: the refusal of the settings during a call.
                self.click(kIdSettings)
                self.assertEqual(self.h.wait_msgbox().text, SETTINGS_REFUSED)
                self.move_clear_of_status("#32770")
            else:
                self.click(kIdRecordings)
                self.h.driver("wait-window", DIALOG, "--title", "記録操作", "--timeout", 10000, timeout=30)
                self.move_clear_of_status(DIALOG, "記録操作")
                if under == "playing":
                    self.h.driver("click", kIdPlayPauseButton, "--class", DIALOG)
            self.wait_feed_time(fed, 4.0)
        time.sleep(1.0 if stopped else 0.0)
        self.h.take_audio_server_away()
        self.wait_status(lost=True, timeout=10)
        if not stopped:
            # The call so far: saved and named, from its first half second to the last block before the server went.
            wav, = self.new_recordings(work, before, 1, timeout=5)
            self.assert_whole(wav, 0.0, (2.5, 4.2), "the call so far")
            self.assertNotIn(TEMPORARY_NAME, recordings(work))
        self.h.bring_audio_server_back()
        self.wait_status(lost=False, timeout=15)
        if stopped:
            self.h.driver("close", "--class", DIALOG)
            self.h.driver("wait-gone", DIALOG, timeout=30)
            self.click(kIdAuto)
            time.sleep(1.0)
        self.call_after_return(work)
        if under == "box":
            self.assertEqual(self.h.answer_msgbox("ok").text, SETTINGS_REFUSED)
        elif not stopped:
            self.h.driver("close", "--class", DIALOG)
            self.h.driver("wait-gone", DIALOG, timeout=30)
        self.h.driver("no-msgbox", "--for", 1000, timeout=30)
        self.assertEqual(self.close().exit_code, 0)

    def test_under_a_box_nobody_answers(self):
        self.lost_and_back_under("box")

    def test_under_the_recordings_window(self):
        self.lost_and_back_under("recordings")

    def test_under_the_recordings_window_while_it_plays(self):
        self.lost_and_back_under("playing")

    def test_under_the_settings_window(self):
        self.lost_and_back_under("settings")


class FlappingLine(LineTest):
    real_time = True
    FLAPPING_S = 120.0

    def flap(self, action, restarts):
        # PulseAudio itself sometimes dies under a sink unloaded and loaded every second or two with a capture
        # stream on it (not the program's doing: a client cannot end the server). It is started again, with the
        # line, as the audio service would be: one more loss and return the recorder must take.
        if not self.h.audio_server_gone():
            try:
                action()
            except HarnessError:
                if not self.h.audio_server_gone():
                    raise
        gone = self.h.audio_server_gone()
        if gone:
            restarts.append(gone)
            self.h.take_audio_server_away()
            self.h.bring_audio_server_back()

    def test_a_line_gone_and_back_every_1_to_3_s_for_two_minutes_keeps_the_recorder_listening(self):
        # The line the server's only source, as a USB adapter's: taken away, nothing else takes its stream.
        self.own_harness(speaker=False)
        work = self.start("flapping", settings(threshold=20, auto=True))
        self.settle()
        rng = random.Random(36)
        flaps, end = 0, time.monotonic() + self.FLAPPING_S
        restarts = []
        while time.monotonic() < end:
            self.flap(self.h.remove_line, restarts)
            time.sleep(rng.uniform(1.0, 3.0))
            self.flap(lambda: self.h.line_loaded() or self.h.restore_line(), restarts)
            time.sleep(rng.uniform(1.0, 3.0))
            flaps += 1
        self.flap(lambda: None, restarts)
        if restarts:
            print(f"\nflapping: the audio server itself died {len(restarts)} time(s) and was started again: "
                  f"{restarts[0]}", file=sys.stderr)
        print(f"\nflapping: {flaps} losses in {self.FLAPPING_S:.0f} s", file=sys.stderr)
        time.sleep(15.0)
        # Never a minute without the line: no box says so.
        self.h.driver("no-msgbox", "--for", 500, timeout=30)
        self.call_after_return(work)
        self.h.driver("no-msgbox", "--for", 500, timeout=30)
        self.assertEqual(self.close().exit_code, 0)


class AcrossTheRecordingsWindow(LineTest):
    real_time = True

    def open_window(self):
        self.click(kIdRecordings)
        self.h.driver("wait-window", DIALOG, "--title", "記録操作", "--timeout", 10000, timeout=30)

    def close_window(self):
        self.h.driver("close", "--class", DIALOG)  # WM_CLOSE, as its close box gives
        self.h.driver("wait-gone", DIALOG, timeout=30)

    def press(self, control):
        self.h.driver("click", control, "--class", DIALOG)

    def manual_call(self, name, feed_s, quality, extra, during):
        """A manual call of the time-coded feed, `during(fed)` run while it plays; the recording, whole and uncut."""
        work = self.start(name, settings(threshold=20, quality=quality), extra=extra)
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        before = recordings(work)
        fed = self.h.feed_async(time_coded.feed(feed_s))
        during(fed)
        fed.wait()
        time.sleep(1.0)
        self.click(kIdStop)
        self.h.answer_msgbox("yes")
        wav, = self.new_recordings(work, [n for n in before if n != TEMPORARY_NAME], 1, timeout=10)
        self.assertEqual(wav.rate, 4000 if quality == 1 else 8000)
        self.assert_whole(wav, 0.0, feed_s, "the call")
        self.assertEqual(self.close().exit_code, 0)

    def test_playback_started_during_a_call_costs_it_nothing(self):
        def play_three_times(fed):
            self.wait_feed_time(fed, 3.0)
            self.open_window()
            for _ in range(3):
                self.press(kIdPlayPauseButton)
                time.sleep(2.0)
                self.press(kIdStopButton)
                time.sleep(1.0)
            self.close_window()
        self.use_shared_harness()
        played = {"通話記録/前の通話.wav": wav_bytes(tone(10.0, LOUD // 2, 1000))}
        self.manual_call("playback-during-call", 16.0, 0, played, play_three_times)

    def test_the_window_closed_during_a_4000_hz_call_with_an_empty_folder_costs_it_nothing(self):
        def open_6_s_close_8_s_later(fed):
            self.wait_feed_time(fed, 6.0)
            self.open_window()
            opened = time.monotonic()
            time.sleep(max(0.0, opened + 8.0 - time.monotonic()))
            self.close_window()
        # The window's thread held at the close, as Wine holds it 2 s at the hide of a managed window when no window
        # manager answers (a slow desktop's close): a harness of its own.
        self.own_harness()
        self.h.set_managed_windows(True)
        self.manual_call("close-empty-folder", 18.0, 1, {}, open_6_s_close_8_s_later)


class ClickLatency(LineTest):
    real_time = True
    CLICKS = 20

    def test_a_click_on_the_main_window_is_handled_at_once(self):
        self.use_shared_harness()
        self.start("click-latency", settings(threshold=20))
        self.settle()
        out = self.h.driver("time-click", kIdClearName, kIdNameBox, self.CLICKS, timeout=120)
        ms = [float(v) for v in out.split()]
        self.assertEqual(len(ms), self.CLICKS, out)
        median, worst = statistics.median(ms), max(ms)
        print(f"\nclick to its handling over {len(ms)} clicks: median {median:.0f} ms, worst {worst:.0f} ms ({ms})",
              file=sys.stderr)
        self.assertLess(median, 100, ms)
        self.assertLess(worst, 250, ms)
        self.assertEqual(self.close().exit_code, 0)


if __name__ == "__main__":
    unittest.main()
