"""The three windows at 96, 120, 144 and 192 DPI under Wine: at 96 every control where it always was, at the others the
same layout scaled, and no control whose text (measured in the program with the control's own font) is wider or
taller than the room the control gives it."""
import struct
import time
import unittest

from controls import (
    kIdAuto, kIdClearName, kIdDeleteButton, kIdFolderBrowse, kIdFolderDelete, kIdFolderList, kIdManual, kIdNameBox,
    kIdNameFormatList, kIdPlayPauseButton, kIdProgramBrowse, kIdProgramDelete, kIdProgramList, kIdQualityList,
    kIdRecordings, kIdRecordingsList, kIdRenameBox, kIdRenameButton, kIdSettings, kIdSilenceList, kIdStartupList,
    kIdStop, kIdStopButton, kIdThresholdDown1, kIdThresholdDown10, kIdThresholdUp1, kIdThresholdUp10)
from harness import MAIN_CLASS, Harness, tone
from recorder_files import TEMPORARY_NAME, settings, wait_for_recordings, wav_bytes
from test_recorder import row_values
from test_recordings_window import STEPS, loud_freqs, runs, staircase

DIALOG = "CDialog"


def scaled(value, dpi):
    """MulDiv(value, dpi, 96), half away from zero, for the positive values of a layout."""
    return (value * dpi + 48) // 96


def settings_rows(h):
    factors = [(0.04, 1.1), (0.22, 1.1), (0.38, 1.1), (0.45, 1.13), (0.65, 1.1), (0.72, 1.12)]
    return [int((h * a) * b) for a, b in factors]


def recordings_rows(h):
    return [int(h * f) for f in (0.06, 0.2, 0.38, 0.63, 0.78)]


# (id, x, row, width, height) at 96 DPI; a height of None is a combo box's, which its font decides.
MAIN = [(kIdManual, 176, 0, 120, 24), (kIdAuto, 306, 0, 80, 24), (kIdStop, 396, 0, 80, 24),
        (kIdThresholdDown10, 16, 3, 90, 24), (kIdThresholdDown1, 116, 3, 90, 24), (kIdThresholdUp1, 286, 3, 90, 24),
        (kIdThresholdUp10, 386, 3, 90, 24), (kIdClearName, 426, 5, 50, 24), (kIdRecordings, 336, 6, 80, 24),
        (kIdSettings, 426, 6, 50, 24), (kIdNameBox, 16, 5, 400, 25), (0, 16, 2, 460, 16)]
SETTINGS = [(kIdSilenceList, 102, 0, 56, None), (kIdStartupList, 542, 0, 100, None),
            (kIdQualityList, 206, 0, 282, None), (kIdNameFormatList, 398, 1, 244, None),
            (kIdFolderList, 16, 3, 510, None), (kIdProgramList, 16, 5, 510, None), (kIdFolderBrowse, 530, 3, 50, 24),
            (kIdFolderDelete, 590, 3, 50, 24), (kIdProgramBrowse, 530, 5, 50, 24), (kIdProgramDelete, 590, 5, 50, 24)]
RECORDINGS = [(kIdRenameBox, 16, 1, 500, 25), (kIdRecordingsList, 16, 2, 500, None), (kIdRenameButton, 522, 1, 70, 24),
              (kIdDeleteButton, 600, 1, 40, 24), (kIdPlayPauseButton, 522, 4, 70, 24), (kIdStopButton, 600, 4, 40, 24)]
WINDOWS = {"main": (MAIN, row_values), "settings": (SETTINGS, settings_rows),
           "recordings": (RECORDINGS, recordings_rows)}


class Dpi(unittest.TestCase):
    """One harness of its own: the DPI it sets stays in its prefix, and its screen holds the windows at 200 %."""

    @classmethod
    def setUpClass(cls):
        cls.h = Harness(screen="2048x1536").open()

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def windows_at(self, dpi):
        """Each window's client size, children ("id: (x, y, w, h)") and fit lines, the recorder started at `dpi`."""
        return self.each_window(dpi, self.look)

    def each_window(self, dpi, see):
        """What see(window class) gives for each of the three windows, the recorder started at `dpi`."""
        h = self.h
        h.set_dpi(dpi)
        files = {"solmeto.exe": h.exe("solmeto.exe"), "setting.ini": settings(threshold=40, auto=True)}
        work = h.make_workdir(f"dpi-{dpi}-{see.__name__}", files)
        (work / "通話記録").mkdir()
        (work / "通話記録" / "2026年12月25日10時00分00秒.wav").write_bytes(b"")
        app = h.start(work / "solmeto.exe", work)
        seen = {}
        try:
            h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
            time.sleep(1)
            seen["main"] = see(MAIN_CLASS)
            h.driver("click", kIdStop)
            time.sleep(1.2)
            for name, button, title in (("settings", kIdSettings, "各種設定"), ("recordings", kIdRecordings, "記録操作")):
                h.driver("click", button)
                h.driver("wait-window", DIALOG, "--title", title, "--timeout", 15000, timeout=30)
                time.sleep(0.5)
                seen[name] = see(DIALOG)
                h.driver("close", "--class", DIALOG)
                h.driver("wait-gone", DIALOG, timeout=30)
                time.sleep(0.5)
        finally:
            h.stop(app, timeout=20)
        return seen

    def look(self, cls):
        client = tuple(map(int, self.h.driver("client", "--class", cls).split()))
        children = {}
        for line in self.h.driver("children", "--class", cls).splitlines()[1:]:
            fields = line.split("\t")
            children[int(fields[0])] = tuple(map(int, fields[4].split()))
        fit = [line.split("\t") for line in self.h.driver("fit", "--class", cls).splitlines()]
        return client, children, fit

    def check_layout(self, seen, dpi):
        for name in seen:
            table, rows_of = WINDOWS[name]
            (width, height), children, _ = seen[name]
            rows = rows_of(round(height * 96 / dpi))
            for cid, x, row, w, h in table:
                want = (scaled(x, dpi), scaled(rows[row], dpi), scaled(w, dpi))
                got = children[cid]
                self.assertEqual(got[:3], want, f"{name} {cid} at {dpi} DPI: {got}")
                if h is not None:
                    self.assertEqual(got[3], scaled(h, dpi), f"{name} {cid} at {dpi} DPI: {got}")

    def check_fit(self, seen, dpi):
        for name in seen:
            for cid, cls, text, room, font in seen[name][2]:
                if cls == "msctls_progress32":  # the meter shows no text
                    continue
                (tw, th), (rw, rh) = map(int, text.split()), map(int, room.split())
                if cls.lower() != "edit":  # an edit box scrolls its text sideways
                    self.assertLessEqual(tw, rw, f"{name} {cid} {cls} at {dpi} DPI: text {text}, room {room}")
                self.assertLessEqual(th, rh, f"{name} {cid} {cls} at {dpi} DPI: text {text}, room {room} ({font})")

    def test_each_dpi(self):
        for dpi in (96, 120, 144, 192):
            with self.subTest(dpi=dpi):
                seen = self.windows_at(dpi)
                # The client area's height in 96-DPI units is that of 96 DPI, within the frame's rounding.
                at96 = seen["main"][0][1] if dpi == 96 else self.main_height_96
                if dpi == 96:
                    self.main_height_96 = at96
                self.check_fit(seen, dpi)
                self.assertLessEqual(abs(round(seen["main"][0][1] * 96 / dpi) - at96), 2, seen["main"][0])
                self.check_layout(seen, dpi)

    def test_a_move_to_another_dpi_lays_each_window_out_again(self):
        """Wine 8 has one DPI for all monitors: the driver hands each window WM_DPICHANGED as a move would."""
        def moved(cls):
            before = self.look(cls)
            self.h.driver("dpi-change", 192, 96, "--class", cls)
            at192 = self.look(cls)
            self.h.driver("dpi-change", 96, 192, "--class", cls)
            return before, at192, self.look(cls)

        for name, (before, at192, back) in self.each_window(96, moved).items():
            with self.subTest(window=name):
                self.check_fit({name: at192}, 192)
                self.check_layout({name: at192}, 192)
                self.assertEqual(back[1], before[1], f"{name} back at 96 DPI")
                self.assertEqual([line[1:] for line in back[2]], [line[1:] for line in before[2]], name)

    def test_a_recording_added_while_the_list_is_open_widens_it_at_the_dpi(self):
        """The drop-down fits the longest name at the window's DPI, also once a call that ended while the window was
        open is added to it, and again after a move to another DPI."""
        h = self.h
        h.set_dpi(144)
        files = {"solmeto.exe": h.exe("solmeto.exe"), "setting.ini": settings(threshold=20, auto=True),
                 "通話記録/前.wav": b""}
        work = h.make_workdir("dpi-added-while-open", files)
        app = h.start(work / "solmeto.exe", work)
        dropped = lambda: int(h.driver("dropped-width", kIdRecordingsList, "--class", DIALOG))
        name = "x" * 70  # 596 pixels at 96 DPI: wider than the list's own 500
        try:
            h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
            time.sleep(1)
            h.driver("click", kIdRecordings)
            h.driver("wait-window", DIALOG, "--title", "記録操作", "--timeout", 15000, timeout=30)
            self.assertEqual(dropped(), scaled(500, 144), "no wider than the list for the one short name")
            feeding = h.feed_async(tone(3.0, 16000))
            # The call's first block empties the name box for a name to be typed.
            deadline = time.monotonic() + 5
            while not (work / "通話記録" / TEMPORARY_NAME).exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
            h.driver("set-text", kIdNameBox, name, "--class", MAIN_CLASS)
            feeding.wait()
            names = wait_for_recordings(work, 2, timeout=25)
            self.assertIn(name + ".wav", names)
            deadline = time.monotonic() + 3
            while dropped() == scaled(500, 144) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(dropped(), scaled(int(70 * 8.52), 144))
            h.driver("dpi-change", 192, 144, "--class", DIALOG)
            self.assertEqual(dropped(), scaled(int(70 * 8.52), 192))
            h.driver("close", "--class", DIALOG)
            h.driver("wait-gone", DIALOG, timeout=30)
        finally:
            h.stop(app, timeout=20)

    def test_at_192_dpi_a_seek_click_and_a_volume_drag_act_where_the_pointer_is(self):
        """The pointer is read in the window's pixels and turned back into 96-DPI units: a click at the pixel of 5.5 s
        of 8 s on the bar plays on from there, a drag to the pixel of x 630 stores the volume of x 630."""
        h = self.h
        h.set_dpi(192)
        ini = settings(threshold=20, volume=0)
        files = {"solmeto.exe": h.exe("solmeto.exe"), "setting.ini": ini,
                 "通話記録/階段.wav": wav_bytes(staircase(STEPS, 1.0))}
        work = h.make_workdir("dpi-192-seek-volume", files)
        app = h.start(work / "solmeto.exe", work)
        try:
            h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
            time.sleep(1)
            h.driver("click", kIdRecordings)
            h.driver("wait-window", DIALOG, "--title", "記録操作", "--timeout", 15000, timeout=30)
            height = int(h.driver("client", "--class", DIALOG).split()[1])
            seek_row = recordings_rows(round(height * 96 / 192))[4]
            h.driver("click", kIdPlayPauseButton, "--class", DIALOG)
            time.sleep(1.0)
            # The volume is dragged while it plays; unconverted, pixels 1224 and 1260 lie beside the slider.
            h.driver("mouse-down", scaled(612, 192), scaled(85, 192), "--class", DIALOG)
            h.driver("mouse-move", scaled(630, 192), scaled(85, 192), "--class", DIALOG)
            h.driver("mouse-up", scaled(630, 192), scaled(85, 192), "--class", DIALOG)
            time.sleep(0.3)
            # 5.5 s of 8 s is x 357 of the bar (30 + 476 × 5.5 / 8); unconverted, pixel 714 lies beside it.
            h.driver("mouse-click", scaled(357, 192), scaled(seek_row + 12, 192), "--class", DIALOG)
            heard = runs(loud_freqs(h.record(2.5)), STEPS)
            self.assertIn(900, heard, f"not on from 5.5 s: {heard}")
            h.driver("click", kIdStopButton, "--class", DIALOG)
            h.driver("close", "--class", DIALOG)
            h.driver("wait-gone", DIALOG, timeout=30)
            stored = (work / "setting.ini").read_bytes()
            self.assertEqual(struct.unpack_from("<i", stored, 4)[0], (630 - 590) * 140 - 6300)
        finally:
            h.stop(app, timeout=20)


class SmallScreen(unittest.TestCase):
    """At 200 % on a 1280 × 720 screen the settings and recordings windows are wider than the screen: each opens with
    its left edge, its icon and its system menu on the screen, and as far inside as its height lets it."""

    @classmethod
    def setUpClass(cls):
        cls.h = Harness(screen="1280x720").open()

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    each_window = Dpi.each_window

    def rect(self, cls):
        return tuple(map(int, self.h.driver("rect", 0, "--class", cls).split()))

    def test_windows_wider_than_the_screen_open_with_their_left_edge_on_it(self):
        for name, (x, y, width, height) in self.each_window(192, self.rect).items():
            with self.subTest(window=name):
                if name != "main":
                    self.assertGreater(width, 1280, "the window at 200 % is wider than this screen")
                    self.assertEqual(x, 0, f"{name} at {x}, {y}, {width} × {height}")
                self.assertGreaterEqual(x, 0, name)
                self.assertGreaterEqual(y, 0, name)
                self.assertLessEqual(y + height, 720, name)


if __name__ == "__main__":
    unittest.main()
