"""Shows that the Wine harness, the driver and the capture path work, on the tests' own fixture programs."""

import struct
import sys
import time
import unittest

import harness
from harness import MAIN_CLASS, DriverError, peak, silence, speech, tone

H = None

ASK = 3001
SAVE_TEXT = 3002
ERROR_BOX = 3003
EDIT = 2020


def setUpModule():
    global H
    H = harness.shared()


def note(text):
    print(f"\n    [measured] {text}", file=sys.stderr, end="")


def read_when(path, differs_from, timeout=5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        data = path.read_bytes() if path.exists() else None
        if data is not None and data != differs_from:
            return data
        time.sleep(0.02)
    raise AssertionError(f"{path.name} did not change within {timeout} s")


class DriverOnFixtureWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = H.make_workdir("fixture-window", {"fixture_window.exe": H.exe("fixture_window.exe")})
        cls.app = H.start(cls.work / "fixture_window.exe", cls.work)
        H.driver("wait-window", MAIN_CLASS)

    @classmethod
    def tearDownClass(cls):
        H.stop(cls.app)

    def test_window_is_found_by_its_japanese_class_and_caption(self):
        self.assertRegex(H.driver("wait-window", "--title", "ソルメト").strip(), r"^0x[0-9A-F]{8}$")
        self.assertEqual(H.get_text(0), "ソルメト")
        self.assertEqual(H.driver("exists").strip(), "1")
        self.assertEqual(H.driver("exists", "--class", "CDialog").strip(), "0")
        with self.assertRaises(DriverError) as e:
            H.driver("wait-window", "CDialog", "--timeout", "300")
        self.assertEqual(e.exception.code, 2)
        self.assertIn("CDialog", e.exception.stderr)
        t = time.monotonic()
        H.driver("exists")
        note(f"one driver command takes {time.monotonic() - t:.2f} s")

    def test_message_box_is_read_exactly_and_answered(self):
        answers = self.work / "answer.txt"
        cases = [
            (ASK, "ソルメト", "録音中です、ファイルに保存しますか？", [6, 7], "yes", b"yes\n"),
            (ASK, "ソルメト", "録音中です、ファイルに保存しますか？", [6, 7], "no", b"no\n"),
            (ERROR_BOX, "エラー", "無効なパラメータが関数に渡された。\n\nエラーコード = 0002", [1], "ok", None),
        ]
        for button, caption, text, buttons, answer, written in cases:
            with self.subTest(button=button, answer=answer):
                before = answers.read_bytes() if answers.exists() else b""
                H.driver("click", button)
                box = H.wait_msgbox()
                self.assertEqual((box.caption, box.text, box.buttons), (caption, text, buttons))
                # The box is modal: the window is disabled, and a user could not click it now.
                self.assertEqual(H.driver("is-enabled").strip(), "0")
                with self.assertRaises(DriverError):
                    H.driver("click", SAVE_TEXT)
                with self.assertRaises(DriverError):
                    H.driver("no-msgbox", "--for", "200")
                self.assertEqual(H.answer_msgbox(answer).text, text)
                if written:
                    self.assertEqual(read_when(answers, before), before + written)
                H.driver("no-msgbox", "--for", "300")
                self.assertEqual(H.driver("is-enabled").strip(), "1")

    def test_answer_with_a_button_the_box_lacks_fails(self):
        H.driver("click", ERROR_BOX)
        with self.assertRaises(DriverError) as e:
            H.driver("answer-msgbox", "yes")
        self.assertIn("no yes button", e.exception.stderr)
        H.answer_msgbox("ok")

    def test_japanese_text_round_trips_through_the_ansi_window(self):
        edited = self.work / "edit.txt"
        for text in ("通話記録", "ソルメト ｿﾙﾒﾄ 2024年", "録音中です、ファイルに保存しますか？"):
            with self.subTest(text=text):
                before = edited.read_bytes() if edited.exists() else None
                H.driver("set-text", EDIT, text)
                self.assertEqual(H.get_text(EDIT), text)
                H.driver("click", SAVE_TEXT)
                # What the program itself reads with GetWindowTextA: the Shift-JIS bytes.
                self.assertEqual(read_when(edited, before), text.encode("cp932"))

    def test_rect_and_client_size(self):
        self.assertEqual(H.driver("rect", EDIT).split(), ["12", "52", "240", "24"])
        self.assertEqual(H.driver("rect", ASK).split(), ["10", "10", "120", "28"])
        client = self.work / "client.txt"
        client.unlink(missing_ok=True)
        H.driver("click", SAVE_TEXT)
        self.assertEqual(H.driver("client").split(), read_when(client, None).decode().split())


class Processes(unittest.TestCase):
    def test_stop_closes_politely_or_kills_and_gives_the_exit_code(self):
        work = H.make_workdir("stop", {"fixture_window.exe": H.exe("fixture_window.exe")})
        window = H.start(work / "fixture_window.exe", work)
        H.driver("wait-window", MAIN_CLASS)
        stopped = H.stop(window)
        self.assertEqual((stopped.how, stopped.exit_code), ("closed", 17))
        H.driver("wait-gone", MAIN_CLASS)
        # A console program with no window cannot be asked to close; it is killed.
        probe = H.start_probe(60)
        probe.wait_started()
        stopped = H.stop(probe.proc, timeout=1)
        self.assertEqual(stopped.how, "killed")
        self.assertFalse(probe.proc.running())

    def test_idle_app_instances_run_side_by_side_and_log_their_starts(self):
        work = H.make_workdir("idle", {"idle_app.exe": H.exe("idle_app.exe")})
        first = H.start(work / "idle_app.exe", work)
        second = H.start(work / "idle_app.exe", work)
        log = work / "idle_app.log"
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and (not log.exists() or len(log.read_text().split()) < 2):
            time.sleep(0.05)
        pids = log.read_text().split()
        self.assertEqual(len(pids), 2)
        self.assertNotEqual(pids[0], pids[1])
        # Stopping one by its tag leaves the other instance of the same exe alone.
        self.assertEqual(H.stop(first).how, "closed")
        time.sleep(0.5)
        self.assertTrue(second.running())
        self.assertEqual((H.stop(second).how, second.returncode), ("closed", 0))


class Capture(unittest.TestCase):
    real_time = True  # the pace check: run on cores of its own (tests/wine/run_tests.py)

    def assertRealTimePace(self, run, started):
        """Wine hands captured sound to DirectSound one device period P at a time (about 10 ms, or the run script's
        quarter second), and a notification comes with the packet that carries the position past its offset. So:
        the first one (offset 0, the zeros of the second half) one or two periods after Start(); block k, the k-th
        half filled since Start(), never before k half seconds have passed, and at most as late as the first may
        be (winepulse's capture timer keeps the phase of its first packet and moves it by half a period a wake at
        most: 0.46, 0.44, 0.42 s late was seen with the quarter-second period); the gaps within a period of half a
        second; the half read always behind the position."""
        blocks, period = run.blocks, H.capture_period()
        self.assertEqual([b["event"] for b in blocks[:4]], [0, 8000, 0, 8000])
        self.assertLess(blocks[0]["time"] - started, 2 * period + 0.1, blocks[0])
        late = [(k, round(b["time"] - started - 0.5 * k, 3)) for k, b in enumerate(blocks) if k]
        self.assertTrue(all(-0.005 <= d < 2 * period + 0.1 for _, d in late), f"block k at k x 0.5 s + {late}")
        gaps = [round(b["time"] - a["time"], 3) for a, b in zip(blocks[1:], blocks[2:])]
        self.assertTrue(all(abs(g - 0.5) < period + 0.1 for g in gaps), f"notification gaps {gaps}")
        unfilled = [b for b in blocks[1:] if b["half"] <= b["read"] < b["half"] + 8000]
        self.assertEqual(unfilled, [], "a half was handed over while the read position was still inside it")
        return max(d for _, d in late)

    def test_probe_hears_silence_when_nothing_is_fed(self):
        run = H.start_probe(2)
        started = run.wait_started()
        run.finish()
        self.assertEqual(run.proc.returncode, 0, run.proc.output())
        self.assertEqual(len(run.blocks), 4)
        self.assertRealTimePace(run, started)
        self.assertEqual(len(run.samples), 4 * 8000)
        self.assertEqual(peak(run.samples), 0)

    def test_fed_tone_reaches_directsound_capture_at_real_time_pace(self):
        amplitude = 12000
        run = H.start_probe(4)
        started = run.wait_started()
        time.sleep(0.3)
        feed = H.feed_async(tone(2, amplitude, 440))
        feed.wait()
        run.finish()
        self.assertEqual(run.proc.returncode, 0, run.proc.output())
        latest = self.assertRealTimePace(run, started)
        self.assertAlmostEqual(feed.ended_at - feed.started_at, 2.0, delta=0.25)
        heard = [b for b in run.blocks if b["peak"]]
        self.assertTrue(heard, run.proc.output())
        self.assertLessEqual(abs(max(b["peak"] for b in heard) - amplitude), amplitude * 0.02)
        nonzero = sum(1 for i in range(0, len(run.samples), 2) if run.samples[i:i + 2] != b"\0\0")
        self.assertAlmostEqual(nonzero / 8000, 2.0, delta=0.1)
        # The half holding the tone's first sample ends at most 0.5 s after it was played, plus the lag and a period.
        first_delay = heard[0]["time"] - feed.started_at
        self.assertLess(first_delay, 0.5 + 0.25 + H.capture_period())
        note(f"PULSE_LATENCY_MSEC={H.pulse_latency}, device period {H.capture_period():.3f} s; "
             f"first notification {run.blocks[0]['time'] - started:.3f} s after Start() (zeros); "
             f"blocks at most {latest:.3f} s after their half second; "
             f"first block with tone delivered {first_delay:.3f} s after the feed began; "
             f"peak {max(b['peak'] for b in heard)} for amplitude {amplitude}; "
             f"{nonzero / 8000:.3f} s of tone captured; feed of 2 s took {feed.ended_at - feed.started_at:.3f} s")

    def test_without_an_audio_server_capture_creation_fails(self):
        run = H.start_probe(1, audio=False).finish()
        self.assertEqual(run.proc.returncode, 2, run.proc.output())
        note(f"DirectSoundCaptureCreate8 with no audio server: hr=0x{run.hresult:08X}")
        self.assertEqual(run.hresult, 0x80070057)


class Helpers(unittest.TestCase):
    def test_record_gets_what_is_fed_into_the_line(self):
        feed = H.feed_async(silence(0.2) + tone(0.6, 5000, 1000))
        recorded = H.record(1.2, source="line.monitor")
        feed.wait()
        self.assertEqual(peak(recorded), 5000)

    def test_speech_is_8000_hz_samples_of_the_asked_length(self):
        said = speech("ソルメトの録音テストです", 3)
        self.assertEqual(len(said), 3 * 8000 * 2)
        self.assertGreater(peak(said), 1000)

    def test_screenshot_is_a_png_of_the_whole_screen(self):
        path = H.screenshot(H.tmp / "screen.png")
        head = path.read_bytes()[:24]
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", head[16:24]), (1024, 768))


if __name__ == "__main__":
    unittest.main()
