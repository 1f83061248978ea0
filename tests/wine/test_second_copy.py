"""Two copies of the recorder under Wine: in one folder only the first runs; in two folders both do."""
import time
import unittest

from harness import MAIN_CLASS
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
        self.click(3004)  # threshold 30, stored by this copy when it ends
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
        self.click(3004)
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


if __name__ == "__main__":
    unittest.main()
