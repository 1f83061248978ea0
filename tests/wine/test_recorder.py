"""The recorder under Wine: start-up failure, automatic and manual calls, threshold, requests, closing, layout."""
import time
import unittest
from pathlib import Path

from controls import (
    kIdAuto, kIdClearName, kIdManual, kIdNameBox, kIdRecordings, kIdSettings, kIdStop, kIdThresholdDown1,
    kIdThresholdDown10, kIdThresholdUp1, kIdThresholdUp10)
import harness
from harness import MAIN_CLASS, silence, tone
from recorder_files import (DATE_NAME_0, TEMPORARY_NAME, Wav, recordings, settings, threshold_of,
                            wait_for_recordings)

LOUD = 16000  # high byte 62: far above the thresholds used here


def row_values(client_height):
    factors = [0, 0.23, 0.26, 0.36, 0.58, 0.68, 0.85]
    return [8] + [int(client_height * f) for f in factors[1:]]


class RecorderTest(unittest.TestCase):
    """Each test runs its own recorder in a fresh working folder."""

    def setUp(self):
        self.h = harness.shared()
        self.app = None

    def tearDown(self):
        if self.app is not None and self.app.running():
            self.h.stop(self.app)

    def start(self, name, ini, audio=True, extra=None):
        files = {"solmeto.exe": self.h.exe("solmeto.exe")}
        if ini is not None:
            files["setting.ini"] = ini
        files.update(extra or {})
        self.work = self.h.make_workdir(name, files)
        self.app = self.h.start(self.work / "solmeto.exe", self.work, audio=audio)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        return self.work

    def click(self, control_id):
        self.h.driver("click", control_id)

    def close(self):
        stopped = self.h.stop(self.app, timeout=20)
        self.assertEqual(stopped.how, "closed", "the recorder did not end when its window was closed")
        return stopped

    def settle(self, seconds=2.0):
        """Capture starts and its first blocks arrive; then one every half second."""
        time.sleep(seconds)

    def stop_and_save(self, work, rate=8000):
        """Stop during a recording and Yes to the save prompt: the one WAV it leaves, with a right header."""
        self.click(kIdStop)
        self.h.answer_msgbox("yes")
        names = wait_for_recordings(work, 1, timeout=10)
        self.assertEqual(len(names), 1, names)
        wav = Wav(work / "通話記録" / names[0])
        self.assertEqual(wav.header_problems(rate), [])
        return wav


class StartUp(RecorderTest):
    def test_no_audio_server_reports_the_capture_device_and_keeps_the_settings(self):
        ini = settings(threshold=37, notice=0)
        work = self.start("no-audio", ini, audio=False)
        box = self.h.answer_msgbox("ok", timeout_ms=20000)
        self.assertEqual(box.caption, "ソルメト：エラー報告")
        self.assertEqual(box.text, "無効なパラメータが関数に渡された。\n\nエラーコード = 0002")
        self.assertEqual(box.buttons, [1])
        self.app.wait(20)
        self.assertEqual((work / "setting.ini").read_bytes(), ini)
        self.assertEqual(recordings(work), [])

    def test_controls_sit_where_the_layout_puts_them(self):
        self.start("layout", settings())
        width, height = map(int, self.h.driver("client").split())
        rows = row_values(height)
        expected = {kIdManual: (176, rows[0], 120, 24), kIdAuto: (306, rows[0], 80, 24),
                    kIdStop: (396, rows[0], 80, 24), kIdThresholdDown10: (16, rows[3], 90, 24),
                    kIdThresholdDown1: (116, rows[3], 90, 24), kIdThresholdUp1: (286, rows[3], 90, 24),
                    kIdThresholdUp10: (386, rows[3], 90, 24), kIdClearName: (426, rows[5], 50, 24),
                    kIdRecordings: (336, rows[6], 80, 24), kIdSettings: (426, rows[6], 50, 24),
                    kIdNameBox: (16, rows[5], 400, 25)}
        for control, rect in expected.items():
            got = tuple(map(int, self.h.driver("rect", control).split()))
            self.assertEqual(got, rect, f"control {control}")
        texts = {kIdManual: "手動録音開始", kIdAuto: "自動録音", kIdStop: "録音中止", kIdThresholdUp10: "レベル増加",
                 kIdThresholdDown10: "レベル減少", kIdThresholdUp1: "増加微調整", kIdThresholdDown1: "減少微調整", kIdClearName: "消去",
                 kIdSettings: "設定", kIdRecordings: "記録操作"}
        for control, text in texts.items():
            self.assertEqual(self.h.get_text(control), text)
        self.assertEqual(self.h.get_text(0), "ソルメト")
        self.h.screenshot(self.h.tmp / "logs" / "main-window.png")


class Calls(RecorderTest):
    def test_automatic_call_gives_one_dated_wav_loud_where_fed_loud(self):
        work = self.start("auto", settings(threshold=20, silence_choice=0, auto=True))
        self.settle()
        fed = self.h.feed_async(tone(3.0, LOUD))
        time.sleep(1.5)
        self.h.screenshot(self.h.tmp / "logs" / "auto-recording.png")
        fed.wait()
        names = wait_for_recordings(work, 1, timeout=25)
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0][:-4], DATE_NAME_0)
        self.assertTrue(names[0].endswith(".wav"))
        wav = Wav(work / "通話記録" / names[0])
        self.assertEqual(wav.header_problems(8000), [])
        # From the three blocks kept before the first appended one (1.5 s, the tone's start among them) to the
        # block after the countdown: the 3 s of tone, then 8.5 to 9 s of quiet and the finishing block.
        self.assertGreaterEqual(wav.seconds(), 11.0)
        self.assertLessEqual(wav.seconds(), 14.0)
        self.assertGreater(wav.peak(0, 1.0), LOUD * 0.8)
        self.assertLess(wav.peak(wav.seconds() - 7.5, wav.seconds()), 500)
        self.assertEqual(self.h.get_text(kIdNameBox), names[0][:-4])
        self.close()

    def test_manual_recording_with_a_typed_name_saved_and_discarded(self):
        work = self.start("manual", settings(threshold=20))
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)  # the first recorded block empties the name box
        self.h.driver("set-text", kIdNameBox, "会議")
        self.h.feed(tone(1.5, LOUD))
        self.click(kIdStop)
        box = self.h.answer_msgbox("yes")
        self.assertEqual((box.caption, box.text, box.buttons), ("ソルメト", "録音中です、ファイルに保存しますか？", [6, 7]))
        self.assertEqual(box.owner, (MAIN_CLASS, "ソルメト"))
        names = wait_for_recordings(work, 1, timeout=10)
        self.assertEqual(names, ["会議.wav"])
        wav = Wav(work / "通話記録" / "会議.wav")
        self.assertEqual(wav.header_problems(8000), [])
        self.assertGreater(wav.peak(0, wav.seconds()), LOUD * 0.8)
        self.assertEqual(self.h.get_text(kIdNameBox), "会議")

        self.click(kIdManual)
        time.sleep(1.5)
        self.h.feed(tone(1.0, LOUD))
        self.assertIn(TEMPORARY_NAME, recordings(work))
        self.click(kIdStop)
        self.h.answer_msgbox("no")
        time.sleep(1.0)
        self.assertEqual(recordings(work), ["会議.wav"])
        self.close()

    def test_closing_the_window_during_a_call_keeps_the_recording(self):
        work = self.start("close", settings(threshold=20))
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        self.h.driver("set-text", kIdNameBox, "夜の通話")
        self.h.feed(tone(1.0, LOUD))
        self.close()
        self.assertEqual(recordings(work), ["夜の通話.wav"])
        wav = Wav(work / "通話記録" / "夜の通話.wav")
        self.assertEqual(wav.header_problems(8000), [])
        self.assertGreater(wav.peak(0, wav.seconds()), LOUD * 0.8)


class Requests(RecorderTest):
    def test_threshold_buttons_are_stored_at_exit(self):
        ini = settings(threshold=30, volume=-1500, notice=0)
        work = self.start("threshold", ini)
        for control in (kIdThresholdUp10, kIdThresholdUp10, kIdThresholdDown1, kIdThresholdDown10, kIdThresholdUp1,
                        kIdThresholdUp1):
            self.click(control)
        self.settle(1.0)
        self.close()
        stored = (work / "setting.ini").read_bytes()
        self.assertEqual(threshold_of(stored), 30 + 10 + 10 - 1 - 10 + 1 + 1)
        self.assertEqual(stored[4:], ini[4:])

    def test_settings_are_refused_in_auto_mode(self):
        self.start("refused", settings(auto=True))
        self.settle()
        self.click(kIdSettings)
        box = self.h.answer_msgbox("ok")
        self.assertEqual(box.caption, "エラーメッセージ")
        self.assertEqual(box.text, "録音中は設定できません、\n録音中止ボタンを先に押してください。")
        self.close()


if __name__ == "__main__":
    unittest.main()
