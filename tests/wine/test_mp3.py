"""MP3 recordings under Wine through the lame_enc.dll bridge, and the fallback to WAV with its notices."""
import sys
import time
import unittest
from pathlib import Path

from controls import kIdManual, kIdNameBox, kIdSettings, kIdStop
import harness
import speech_quality
import time_coded
from harness import speech
from recorder_files import DATE_NAME_0, Mp3, TEMPORARY_NAME, Wav, recordings, settings, wait_for_recordings
from test_recorder import LOUD, RecorderTest, tone

MISSING_LIBRARY = " lame_enc.dll が見付からないため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）"
MISSING_ENTRY = "DLLインタフェースを検索できないため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）"
FAILED_INIT = "初期化不能のため、\n録音ファイルは圧縮保存されません。\n\n今後このメッセージを表示しない（Yes）"


class Mp3Test(RecorderTest):
    def bridge(self, variant=""):
        for base in (self.h.build_dir, self.h.build_dir.parent):
            p = base / "lame" / variant / "lame_enc.dll"
            if p.is_file():
                return p
        self.fail(f"no lame_enc.dll bridge {variant!r} built under {self.h.build_dir}")

    def manual_recording(self, seconds=1.5):
        """One manual call: Manual, sound on the line, Stop, and Yes to the save prompt."""
        self.click(kIdManual)
        time.sleep(1.5)
        self.h.feed(tone(seconds, LOUD))
        self.click(kIdStop)
        box = self.h.answer_msgbox("yes")
        self.assertEqual(box.text, "録音中です、ファイルに保存しますか？")

    def settings_round_trip(self, ini):
        """A new setting.ini, then 設定 in Stopped mode and its window closed untouched: the capture loop reads the
        file again."""
        (self.work / "setting.ini").write_bytes(ini)
        self.click(kIdSettings)
        self.h.driver("wait-window", "CDialog", "--title", "各種設定", timeout=40)
        self.h.driver("close", "--class", "CDialog")
        self.h.driver("wait-gone", "CDialog")
        time.sleep(2.5)


class Mp3Recordings(Mp3Test):
    def test_automatic_call_is_an_mp3_that_decodes_to_the_recorded_length(self):
        work = self.start("mp3-auto", settings(threshold=20, auto=True, quality=0),
                          extra={"lame_enc.dll": self.bridge()})
        self.settle()
        self.h.feed(tone(3.0, LOUD))
        names = wait_for_recordings(work, 1, timeout=25)
        self.assertTrue(names[0].endswith(".mp3"), names)
        mp3 = Mp3(work / "通話記録" / names[0])
        self.assertEqual(mp3.bitrates, {32})
        self.assertEqual(mp3.rates, {8000})
        self.assertEqual(mp3.modes, {"mono"}, "the line is one channel")
        # As the WAV of the same call, from the kept blocks to the finishing block (11.0 to 14.0 s); the decoder
        # adds up to 0.21 s of encoder delay.
        self.assertGreaterEqual(mp3.seconds(), 11.0)
        self.assertLessEqual(mp3.seconds(), 14.3)
        # The tone begins within the first second of the line kept before it, behind the decoder's delay.
        self.assertGreater(mp3.peak(0, 1.5), LOUD * 0.7)
        self.assertLess(mp3.peak(mp3.seconds() - 7.0, mp3.seconds()), 500)
        self.close()

    def test_bitrate_follows_the_quality_and_the_stream_serves_many_recordings(self):
        work = self.start("mp3-bitrates", settings(threshold=20, quality=1), extra={"lame_enc.dll": self.bridge()})
        self.settle()
        self.manual_recording()
        self.h.driver("set-text", kIdNameBox, "")
        time.sleep(1.0)
        self.manual_recording()
        first = wait_for_recordings(work, 2, timeout=10, extension=".mp3")
        for name in first:
            mp3 = Mp3(work / "通話記録" / name)
            self.assertEqual(mp3.bitrates, {16}, name)
            self.assertGreater(mp3.peak(0, mp3.seconds()), LOUD * 0.7, name)
        # Quality 3 (4 kbps) is only in a hand-edited setting.ini: the library gives its lowest, 8 kbps.
        for quality, kbps in ((2, 8), (3, 8), (0, 32)):
            before = set(recordings(work))
            self.settings_round_trip(settings(threshold=20, quality=quality))
            self.manual_recording()
            names = wait_for_recordings(work, len(before) + 1, timeout=10, extension=".mp3")
            new = sorted(set(names) - before)
            self.assertEqual(len(new), 1, names)
            self.assertEqual(Mp3(work / "通話記録" / new[0]).bitrates, {kbps}, f"quality {quality}")
        self.close()

    # Three 15 s calls recorded whole against the clock: with eleven workers starting at once 0.46 dB was seen, the
    # mark of a call whose rest lies a block out of line with what was fed (a half lost to a starved thread).
    @harness.real_time
    def test_a_spoken_call_is_kept_as_well_as_lame_keeps_it_at_every_bitrate(self):
        fed = speech(speech_quality.CALL_TEXT)
        self.assertGreater(len(fed) / 16000, 10)
        work = self.start("mp3-speech", settings(threshold=20, quality=0), extra={"lame_enc.dll": self.bridge()})
        self.settle()
        rows = []
        for quality, kbps in ((0, 32), (1, 16), (2, 8)):
            if quality:
                self.settings_round_trip(settings(threshold=20, quality=quality))
            before = set(recordings(work))
            self.click(kIdManual)
            time.sleep(1.5)
            self.h.feed(fed)
            time.sleep(1.0)  # the last spoken block in before the one that ends the recording
            self.click(kIdStop)
            self.h.answer_msgbox("yes")
            new = sorted(set(wait_for_recordings(work, len(before) + 1, timeout=10, extension=".mp3")) - before)
            self.assertEqual(len(new), 1, new)
            path = work / "通話記録" / new[0]
            self.assertEqual((Mp3(path).bitrates, Mp3(path).modes), ({kbps}, {"mono"}))
            program, lag = speech_quality.measure(fed, path)
            reference = {"lame": speech_quality.lame_reference(fed, kbps, lag)[1]}
            out = work / f"old-{kbps}.mp3"
            out.write_bytes(speech_quality.lame_encode(fed, kbps, old_configuration=True))
            reference["old"] = speech_quality.measure(fed, out)[0]
            rows.append((kbps, program, reference["lame"], reference["old"], lag))
            self.assertGreaterEqual(program, reference["lame"] - 0.5, f"{kbps} kbps")
        print("\nspeech SNR dB (kbps, program, lame 8000 Hz mono, lame as configured before, lag):", rows,
              file=sys.stderr)
        self.close()

    # It closes while the call goes on, 0.4 s after the feed ends: the line's own latency (tens of milliseconds) must
    # not decide whether the tone's end lies in the half that the close waits for (closing the moment paplay
    # returned lost up to 0.12 s of the tone in a few runs). The tone is whole only if capture has kept pace.
    @harness.real_time
    def test_closing_during_a_call_flushes_closes_and_names_the_mp3(self):
        work = self.start("mp3-close", settings(threshold=20), extra={"lame_enc.dll": self.bridge()})
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        self.h.feed(tone(2.0, LOUD))
        time.sleep(0.4)
        stopped = self.close()
        self.assertEqual(stopped.exit_code, 0)
        names = recordings(work)
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], DATE_NAME_0.pattern[:-1] + r"\.mp3$")
        mp3 = Mp3(work / "通話記録" / names[0])
        self.assertEqual(mp3.bitrates, {32})
        # From the first recorded block to the close: the 2 s of tone and up to about two seconds around it.
        self.assertGreaterEqual(mp3.seconds(), 2.0)
        self.assertLessEqual(mp3.seconds(), 4.9)
        loud = [t / 100 for t in range(int(mp3.seconds() * 100)) if mp3.peak(t / 100, (t + 1) / 100) > LOUD * 0.5]
        self.assertAlmostEqual(loud[-1] - loud[0] + 0.01, 2.0, delta=0.1)
        # Whole half-second blocks went in. Flushed, they all come out behind the encoder's delay (under
        # 0.21 s); a stream closed unflushed would hold back its last frames and come out short of a block.
        self.assertLess(mp3.seconds() % 0.5, 0.25, mp3.seconds())

    def test_a_discarded_recording_does_not_leak_into_the_next_one(self):
        work = self.start("mp3-discard", settings(threshold=20), extra={"lame_enc.dll": self.bridge()})
        self.settle()
        loud = self.h.feed_async(tone(4.0, LOUD))
        self.click(kIdManual)
        time.sleep(2.5)
        self.click(kIdStop)  # while the line is still loud: the encoder holds loud samples
        self.h.answer_msgbox("no")
        loud.wait()
        time.sleep(1.0)
        self.assertEqual(recordings(work), [])
        self.click(kIdManual)  # a call of silence
        time.sleep(2.5)
        self.click(kIdStop)
        self.h.answer_msgbox("yes")
        names = wait_for_recordings(work, 1, timeout=10)
        mp3 = Mp3(work / "通話記録" / names[0])
        self.assertGreater(mp3.seconds(), 1.0)
        self.assertLess(mp3.peak(0, mp3.seconds()), 500, "sound of the discarded call came out in the next file")
        self.close()

    def check_fatal_encode(self, name, variant):
        """A bridge whose encoding fails in a Manual call: the one box, the program ends, nothing stored."""
        ini = settings(threshold=20)
        work = self.start(name, ini, extra={"lame_enc.dll": self.bridge(variant)})
        self.settle()
        self.click(kIdManual)
        box = self.h.answer_msgbox("ok", timeout_ms=10000)
        self.assertEqual((box.caption, box.text, box.buttons), ("", "異常エンコード", [1]))
        self.app.wait(15)
        self.assertEqual((work / "setting.ini").read_bytes(), ini)
        self.assertEqual(recordings(work), [TEMPORARY_NAME])
        return work

    def test_encoder_failure_during_a_recording_ends_the_program(self):
        self.check_fatal_encode("mp3-fail", "failencode")

    def test_encoder_reporting_more_output_than_its_buffer_ends_the_program(self):
        work = self.check_fatal_encode("mp3-overreport", "overreport")
        self.assertEqual((work / "通話記録" / TEMPORARY_NAME).stat().st_size, 0, "nothing past the buffer")


class Mp3BackToBack(Mp3Test):
    real_time = True  # a time-coded call and the prompts timed: cores of its own (tests/wine/run_tests.py)

    def prompt_seen(self, fed):
        """Waits for the save prompt and answers Yes; the feed time at which it was seen."""
        box = self.h.wait_msgbox()
        seen = time.time() - fed.started_at
        self.assertEqual(box.text, "録音中です、ファイルに保存しますか？")
        self.h.answer_msgbox("yes")
        return seen

    def test_two_recordings_back_to_back_hold_the_whole_line_and_the_last_half_second_before_the_stop(self):
        work = self.start("mp3-back-to-back", settings(threshold=20, auto=True), extra={"lame_enc.dll": self.bridge()})
        self.settle()
        feed_s = 14.0
        fed = self.h.feed_async(time_coded.feed(feed_s))
        # An automatic recording; Manual during it ends it with Yes, and the manual one starts with the next block;
        # Stop ends that one. Both prompts come with the block that each recording ends with.
        time.sleep(5.0)
        self.click(kIdManual)
        first_prompt = self.prompt_seen(fed)
        time.sleep(max(0.0, 10.0 - (time.time() - fed.started_at)))
        self.click(kIdStop)
        stop_prompt = self.prompt_seen(fed)
        names = sorted(wait_for_recordings(work, 2, timeout=10, extension=".mp3"))
        self.assertEqual(len(names), 2, names)
        placed = []
        for name in names:
            stretches = time_coded.place(Mp3(work / "通話記録" / name).samples, 8000)
            print(f"\n{name}: {stretches}", file=sys.stderr)
            self.assertEqual(time_coded.problems(stretches), [], (name, stretches))
            placed.append(stretches[0])
        first, second = sorted(placed, key=lambda s: s.feed_start)
        self.assertLess(abs(first.feed_start), time_coded.TOLERANCE_S, first)
        # Where one ends the other begins: no part of the line in neither file, nor in both.
        boundary = second.feed_start - first.feed_end
        # The second recording begins where the first prompt's block ended, whatever the encoder does; its end
        # lies as far before the Stop's prompt as that, give or take the wake-ups of Wine's capture.
        first_delay = first_prompt - second.feed_start
        stop_delay = stop_prompt - second.feed_end
        print(f"boundary {boundary:+.3f} s, prompt delays {first_delay:.3f} s and {stop_delay:.3f} s", file=sys.stderr)
        self.assertLess(abs(boundary), time_coded.TOLERANCE_S, (first, second))
        self.assertLess(stop_delay - first_delay, 0.25, (first_prompt, stop_prompt, second))
        fed.wait()
        self.close()


class WavFallback(Mp3Test):
    def check_notice(self, name, text, extra):
        ini = settings(threshold=20, notice=1)
        work = self.start(name, ini, extra=extra)
        box = self.h.answer_msgbox("yes", timeout_ms=20000)
        self.assertEqual((box.caption, box.text, box.buttons), ("ソルメト", text, [6, 7]))
        self.assertIsNone(box.owner, "the encoder's notices have no owner window")
        self.h.driver("no-msgbox", "--for", 2000, timeout=30)  # shown once only
        self.settle()
        self.manual_recording()
        names = wait_for_recordings(work, 1, timeout=10)
        self.assertTrue(names[0].endswith(".wav"), names)
        self.assertEqual(Wav(work / "通話記録" / names[0]).header_problems(8000), [])
        self.close()
        stored = (work / "setting.ini").read_bytes()
        self.assertEqual(stored[9], 0, "Yes switches the notice off for good")
        self.assertEqual(stored[10:], ini[10:])

    def test_missing_library(self):
        self.check_notice("no-library", MISSING_LIBRARY, {})

    def test_library_without_beversion(self):
        self.check_notice("no-version", MISSING_ENTRY, {"lame_enc.dll": self.bridge("noversion")})

    def test_library_that_cannot_open_a_stream(self):
        self.check_notice("no-init", FAILED_INIT, {"lame_enc.dll": self.bridge("failinit")})

    def test_library_whose_chunk_size_cannot_be_walked(self):
        self.check_notice("huge-chunk", FAILED_INIT, {"lame_enc.dll": self.bridge("hugechunk")})

    def test_no_notice_once_switched_off(self):
        work = self.start("no-notice", settings(threshold=20, notice=0))
        self.h.driver("no-msgbox", "--for", 3000, timeout=30)
        self.close()
        self.assertEqual((work / "setting.ini").read_bytes()[9], 0)


if __name__ == "__main__":
    unittest.main()
