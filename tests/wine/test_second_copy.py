"""Two copies of the recorder under Wine: in one folder only the first runs, however the folder is spelled; in two
folders both do."""
import time
import unittest

from controls import kIdThresholdUp10
from harness import MAIN_CLASS, wine_path
from recorder_files import settings, threshold_of, wait_for_recordings
from test_recorder import LOUD, RecorderTest, tone

ALREADY_RUNNING = "ソルメトはこのフォルダーで既に起動しています。"


class SecondCopy(RecorderTest):
    def main_windows(self):
        """(harness tag, visible) of every main window of the recorder."""
        rows = [line.split("\t") for line in self.h.driver("list-windows").splitlines()[1:]]
        return sorted((r[2], r[3]) for r in rows if len(r) >= 5 and r[4] == MAIN_CLASS and r[3] == "1")

    def foreground(self):
        return tuple(self.h.driver("foreground").rstrip("\n").split("\t")[:2])

    def test_a_second_copy_in_the_same_folder_brings_the_first_forward_and_ends_without_touching_its_settings(self):
        ini = settings(threshold=20, silence_choice=0, auto=True)
        work = self.start("two-in-one", ini)
        self.click(kIdThresholdUp10)  # threshold 30, stored by this copy when it ends
        # The first copy minimised and another window in front (a copy in another folder), so that "brought to
        # the front" shows.
        self.h.driver("minimize", "--tag", self.app.tag)
        other_work = self.h.make_workdir("in-front", {"solmeto.exe": self.h.exe("solmeto.exe"),
                                                       "setting.ini": settings()})
        other = self.h.start(other_work / "solmeto.exe", other_work)
        try:
            self.h.driver("activate", "--tag", other.tag, "--timeout", 20000, timeout=40)
            self.assertEqual(self.foreground(), (other.tag, MAIN_CLASS))
            self.assertEqual(self.h.driver("is-iconic", "--tag", self.app.tag), "1\n")

            second = self.h.start(work / "solmeto.exe", work)
            box = self.h.answer_msgbox("ok", timeout_ms=20000)
            self.assertEqual((box.caption, box.text, box.buttons, box.owner), ("ソルメト", ALREADY_RUNNING, [1], None))
            self.assertEqual(second.wait(20), 0)
            self.assertEqual(self.h.driver("is-iconic", "--tag", self.app.tag), "0\n")
            self.assertEqual(self.foreground(), (self.app.tag, MAIN_CLASS))
            self.assertEqual(self.main_windows(), sorted([(self.app.tag, "1"), (other.tag, "1")]))
            self.assertEqual((work / "setting.ini").read_bytes(), ini)
        finally:
            self.h.stop(other)

        # The copy that runs records the call alone, without a false message.
        self.settle()
        self.h.feed(tone(3.0, LOUD))
        names = wait_for_recordings(work, 1, timeout=25)
        self.assertEqual(len(names), 1, names)
        self.h.driver("no-msgbox", "--for", 1000)
        self.close()
        self.assertEqual(threshold_of((work / "setting.ini").read_bytes()), 30)

    def test_two_copies_started_at_once_in_one_folder_give_one_window_and_one_recording_per_call(self):
        ini = settings(threshold=20, silence_choice=0, auto=True)
        files = {"solmeto.exe": self.h.exe("solmeto.exe"), "setting.ini": ini}
        work = self.h.make_workdir("double-double-click", files)
        copies = [self.h.start(work / "solmeto.exe", work) for _ in range(2)]
        box = self.h.answer_msgbox("ok", timeout_ms=30000)
        self.assertEqual((box.caption, box.text), ("ソルメト", ALREADY_RUNNING))
        deadline = time.monotonic() + 20
        while all(c.running() for c in copies) and time.monotonic() < deadline:
            time.sleep(0.2)
        running = [c for c in copies if c.running()]
        self.assertEqual(len(running), 1, "one copy ends")
        self.app = running[0]
        self.assertEqual([c.returncode for c in copies if c is not self.app], [0])
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        self.assertEqual(self.main_windows(), [(self.app.tag, "1")])
        self.assertEqual((work / "setting.ini").read_bytes(), ini)
        self.click(kIdThresholdUp10)
        self.settle()
        for call in range(2):
            self.h.feed(tone(3.0, LOUD))
            self.assertEqual(len(wait_for_recordings(work, call + 1, timeout=25)), call + 1)
        self.h.driver("no-msgbox", "--for", 1000)
        self.close()
        self.assertEqual(threshold_of((work / "setting.ini").read_bytes()), 30)

    def test_copies_in_two_folders_run_side_by_side(self):
        first_work = self.start("side-a", settings(threshold=20))
        first = self.app
        files = {"solmeto.exe": self.h.exe("solmeto.exe"), "setting.ini": settings(threshold=40)}
        second_work = self.h.make_workdir("side-b", files)
        second = self.h.start(second_work / "solmeto.exe", second_work)
        try:
            deadline = time.monotonic() + 20
            while len(self.main_windows()) < 2 and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(self.main_windows(), sorted([(first.tag, "1"), (second.tag, "1")]))
            self.h.driver("no-msgbox", "--for", 1000)
        finally:
            self.assertEqual(self.h.stop(second, timeout=20).how, "closed")
        self.close()
        self.assertEqual(threshold_of((first_work / "setting.ini").read_bytes()), 20)
        self.assertEqual(threshold_of((second_work / "setting.ini").read_bytes()), 40)


    def start_in(self, work, folder):
        """The exe of `work` started with the Windows path `folder` as its working folder, as a shortcut's working
        folder or another program's CreateProcess gives it; start /wait ends with the copy's exit code."""
        start = self.h.prefix / "drive_c" / "windows" / "system32" / "start.exe"
        return self.h.start(start, work, args=("/d", folder, "/wait", wine_path(work / "solmeto.exe")))

    def test_a_drive_letter_mapped_to_the_folder_and_a_link_to_it_do_not_run_a_second_copy(self):
        ini = settings(threshold=20)
        work = self.h.make_workdir("by-identity", {"solmeto.exe": self.h.exe("solmeto.exe"), "setting.ini": ini})
        link = work.parent / "by-identity-link"
        link.symlink_to(work)
        devices = self.h.prefix / "dosdevices"
        letter = next(c for c in "stuvwxy" if not (devices / f"{c}:").exists())
        drive = devices / f"{letter}:"
        drive.symlink_to(work)
        try:
            # Made before the first copy starts: Wine names a folder by the drive that maps it at the time.
            time.sleep(1.5)
            self.app = self.h.start(work / "solmeto.exe", work)  # its working folder: the drive's root
            self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
            for folder in (wine_path(work), "Z:" + str(link).replace("/", "\\")):
                with self.subTest(folder):
                    second = self.start_in(work, folder)
                    self.addCleanup(self.h.stop, second)
                    box = self.h.answer_msgbox("ok", timeout_ms=20000)
                    self.assertEqual((box.caption, box.text), ("ソルメト", ALREADY_RUNNING))
                    self.assertEqual(second.wait(20), 0)
                    self.assertEqual(self.main_windows(), [(self.app.tag, "1")])
        finally:
            drive.unlink()
        self.close()
        self.assertEqual((work / "setting.ini").read_bytes(), ini)

    def test_folders_whose_names_differ_only_outside_shift_jis_each_run_a_copy(self):
        files = {"solmeto.exe": self.h.exe("solmeto.exe"), "setting.ini": settings()}
        folders = [self.h.make_workdir(f"outside-shift-jis/{name}", files) for name in ("한국", "조선")]
        copies = [self.h.start(folder / "solmeto.exe", folder) for folder in folders]
        try:
            deadline = time.monotonic() + 20
            while len(self.main_windows()) < 2 and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(self.main_windows(), sorted((c.tag, "1") for c in copies))
            self.h.driver("no-msgbox", "--for", 1000)
        finally:
            stopped = [self.h.stop(c, timeout=20).how for c in copies]
        self.assertEqual(stopped, ["closed", "closed"])


if __name__ == "__main__":
    unittest.main()
