"""The main window as a user meets it under Wine: what it paints, its clear button, a drag or a held system menu
during a call, and the exit code of a normal close."""
import subprocess
import time
import unittest

from controls import kIdClearName, kIdManual, kIdNameBox, kIdSettings, kIdStop, kIdThresholdUp10
from recorder_files import DATE_NAME_0, Wav, settings, wait_for_recordings
from test_recorder import LOUD, RecorderTest, row_values, tone

RED, GREEN, WHITE = (255, 0, 0), (0, 255, 0), (255, 255, 255)


class Screen:
    """One screenshot of the harness's display, read as RGB pixels (through ImageMagick's PPM output)."""

    def __init__(self, png):
        ppm = subprocess.run(["convert", str(png), "-depth", "8", "ppm:-"], capture_output=True, timeout=30,
                             check=True).stdout
        fields, at = [], 0
        while len(fields) < 4:  # P6, width, height, maximum; each followed by one whitespace byte
            while ppm[at:at + 1].isspace():
                at += 1
            end = at
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[at:end])
            at = end
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[at + 1:]

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def count(self, x0, y0, x1, y1, test):
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(self.at(x, y)))


def is_yellow(p):
    return p[0] > 200 and p[1] > 200 and p[2] < 80


def is_black(p):
    return max(p) < 70


def is_red(p):
    return p[0] > 200 and p[1] < 60 and p[2] < 60


class MainWindowTest(RecorderTest):
    def window_geometry(self):
        x, y = map(int, self.h.driver("client-origin").split())
        width, height = map(int, self.h.driver("client").split())
        self.origin, self.rows = (x, y), row_values(height)

    def screen(self, name):
        return Screen(self.h.screenshot(self.h.tmp / "logs" / f"{name}.png"))

    def pixel(self, screen, x, y):
        """A pixel of the main window's client area."""
        return screen.at(self.origin[0] + x, self.origin[1] + y)

    def status(self, screen):
        """Yellow, black and red pixels of the status line: 12 cells of 10 x 24 pixels at (18, row 0)."""
        x0, y0 = self.origin[0] + 18, self.origin[1] + self.rows[0]
        return {name: screen.count(x0, y0, x0 + 120, y0 + 24, test)
                for name, test in (("yellow", is_yellow), ("black", is_black), ("red", is_red))}

    def meter_filled(self, screen):
        """Pixels of the level meter's inside (460 x 16 at (16, row 2), less its frame) that are not background."""
        x0, y0 = self.origin[0] + 16, self.origin[1] + self.rows[2]
        background = screen.at(x0 + 456, y0 + 8)
        return screen.count(x0 + 3, y0 + 3, x0 + 457, y0 + 13, lambda p: max(abs(a - b) for a, b in zip(p, background)) > 40)


class Painting(MainWindowTest):
    def bar_colours(self, screen, xs):
        # The bar's inside: its black one-pixel frame leaves rows row 1 + 1 and row 1 + 2.
        return [self.pixel(screen, x, self.rows[1] + 1) for x in xs]

    def test_threshold_bar_and_status_line(self):
        work = self.start("painting", settings(threshold=0, silence_choice=0, auto=True))
        self.window_geometry()
        self.settle()
        quiet = self.screen("threshold-0")
        # Threshold 0: no red part, green from 18 to 475; white around it.
        xs = [17, 19, 100, 300, 473, 476]
        self.assertEqual(self.bar_colours(quiet, xs), [WHITE, GREEN, GREEN, GREEN, GREEN, WHITE])
        waiting = self.status(quiet)
        self.assertEqual(waiting["yellow"], 0, f"'  自動録音  ' is black while no call is recorded: {waiting}")
        self.assertGreater(waiting["black"], 40, waiting)
        self.assertGreater(waiting["red"], 1000, waiting)

        fed = self.h.feed_async(tone(3.0, LOUD))
        time.sleep(1.6)  # the third loud block is the first recorded one
        # The status line blinks once a second during a recording: yellow on second halves, black on first.
        during, meter = [], []
        for i in range(8):
            screen = self.screen(f"recording-{i}")
            during.append(self.status(screen))
            meter.append(self.meter_filled(screen))
            time.sleep(0.2)
        self.assertTrue(any(s["yellow"] > 40 and s["black"] < 10 for s in during), during)
        self.assertTrue(any(s["yellow"] == 0 and s["black"] > 40 for s in during), during)
        # The children paint themselves when they change, though the window's repaints leave them out: the meter
        # shows the call's level (62 of 128: some 220 of its 454 pixels), then nothing once the line is quiet.
        self.assertLess(self.meter_filled(quiet), 10 * 20)
        self.assertGreater(max(meter), 10 * 150, meter)
        fed.wait()
        time.sleep(1.5)
        self.assertLess(self.meter_filled(self.screen("meter-quiet")), 10 * 20)

        for _ in range(13):
            self.click(kIdThresholdUp10)  # +10, to 127
        self.click(kIdStop)
        box = self.h.answer_msgbox("yes")
        self.assertEqual(box.text, "録音中です、ファイルに保存しますか？")
        wait_for_recordings(work, 1, timeout=10)
        time.sleep(1.0)
        stopped = self.screen("threshold-127")
        # Threshold 127: red from 18 to 471 (frame at 18 and 470), green from 471 to 475 (frame at 471 and 474).
        xs = [19, 250, 469, 472, 473, 476]
        self.assertEqual(self.bar_colours(stopped, xs), [RED, RED, RED, GREEN, GREEN, WHITE])
        after = self.status(stopped)
        self.assertEqual(after["yellow"], 0, f"' 録音停止中 ' is black once the call is saved: {after}")
        self.assertGreater(after["black"], 40, after)
        self.assertEqual(self.close().exit_code, 0)


def seconds_of_tone(wav):
    """How much of a recording carries the fed tone, counted in 10 ms pieces."""
    return sum(1 for t in range(int(wav.seconds() * 100)) if wav.peak(t / 100, (t + 1) / 100) > LOUD * 0.5) / 100


class DuringACall(MainWindowTest):
    def test_clear_button_during_a_call_gives_the_date_name_and_a_normal_close_exits_0(self):
        work = self.start("clear", settings(threshold=20))
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        self.h.driver("set-text", kIdNameBox, "消される名前")
        self.h.feed(tone(1.0, LOUD))
        self.click(kIdClearName)
        time.sleep(0.3)
        self.assertEqual(self.h.get_text(kIdNameBox), "")
        self.click(kIdStop)
        self.h.answer_msgbox("yes")
        names = wait_for_recordings(work, 1, timeout=10)
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0][:-4], DATE_NAME_0)
        self.assertEqual(self.h.get_text(kIdNameBox), names[0][:-4])
        stopped = self.close()
        self.assertEqual((stopped.how, stopped.exit_code), ("closed", 0))

    def test_a_held_system_menu_and_a_drag_do_not_cost_the_call_any_sound(self):
        work = self.start("modal-loops", settings(threshold=20))
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        fed = self.h.feed_async(tone(10.0, LOUD))
        time.sleep(1.0)
        held = int(self.h.driver("hold-sysmenu", 3000, timeout=60).strip())
        self.assertGreaterEqual(held, 3000)
        time.sleep(0.5)
        # A drag by the title bar: the move loop runs until the button is released.
        self.h.driver("mouse-down", 200, -10)
        time.sleep(3.0)
        self.h.driver("mouse-up", 300, -10)
        fed.wait()
        time.sleep(1.0)
        wav = self.stop_and_save(work)
        # Each 10 ms of the file that carries the tone; a ring overrun in either loop would take 2 s or more.
        self.assertAlmostEqual(seconds_of_tone(wav), fed.seconds, delta=0.3)
        self.close()

    def test_an_automatic_call_keeps_its_sound_while_the_settings_refusal_is_open(self):
        work = self.start("refusal-during-call", settings(threshold=20, auto=True))
        self.settle()
        fed = self.h.feed_async(tone(8.0, LOUD))
        time.sleep(2.5)  # recording by now
        self.click(kIdSettings)
        box = self.h.wait_msgbox()
        self.assertEqual((box.caption, box.text), ("エラーメッセージ", "録音中は設定できません、\n録音中止ボタンを先に押してください。"))
        time.sleep(3.0)  # the user reads it: longer than the capture ring holds
        self.h.answer_msgbox("ok")
        fed.wait()
        names = wait_for_recordings(work, 1, timeout=25)
        wav = Wav(work / "通話記録" / names[0])
        self.assertEqual(wav.header_problems(8000), [])
        # From its first block on (kept from before the recording began), the tone is in the file without a gap.
        self.assertAlmostEqual(seconds_of_tone(wav), fed.seconds, delta=0.3)
        self.close()


if __name__ == "__main__":
    unittest.main()
