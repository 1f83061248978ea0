"""Clicks sent from another process (SendMessage, as automation tools and screen readers click) are served while the
window waits with nothing to do, not when the next input comes."""
import sys
import time
import unittest

from controls import (
    kIdDeleteButton, kIdFolderDelete, kIdFolderList, kIdRecordings, kIdRenameBox, kIdRenameButton, kIdSettings)
from harness import MAIN_CLASS
from recorder_files import recordings, settings, wav_bytes
from test_recorder import RecorderTest, tone

DIALOG = "CDialog"
# The main window's requests are served after the next block (half a second), and the window then takes its time
# to show; a secondary window's requests at once. Each check of a window costs a driver run (about 0.2 s).
AFTER_A_BLOCK = 1.5
AT_ONCE = 0.5


class SentClicks(RecorderTest):
    def seen_within(self, what, check, bound):
        """Seconds from the sent click's return until check() holds; fails when that is more than `bound`."""
        sent = time.monotonic()
        while not check():
            elapsed = time.monotonic() - sent
            self.assertLess(elapsed, 5 * bound, f"{what}: not done {elapsed:.2f} s after the sent click")
            time.sleep(0.02)
        elapsed = time.monotonic() - sent
        self.seen.append(f"{what} {elapsed:.2f} s")
        self.assertLessEqual(elapsed, bound, f"{what}: done only {elapsed:.2f} s after the sent click")

    def send(self, control, cls, settle=0.5):
        # Time for the window's loop to run out of work and wait; nothing else is then posted to it.
        time.sleep(settle)
        self.h.driver("send-click", control, "--class", cls)

    def window_open(self, title):
        return self.h.driver("exists", "--class", DIALOG, "--title", title) == "1\n"

    def test_a_sent_click_is_served_while_each_window_waits_idle(self):
        self.seen = []
        sound = wav_bytes(tone(0.5, 8000))
        extra = {f"通話記録/{n}.wav": sound for n in ("a", "b")}
        work = self.start("sent-clicks", settings(save_folders=("通話記録", "Z:\\tmp\\別")), extra=extra)
        folder = work / "通話記録"
        self.settle(1.5)

        def remaining(*names):
            return lambda: sorted(p.name for p in folder.iterdir()) == sorted(names)

        # (window whose control gets the click, control, what must follow, within how long)
        steps = [
            ("main window: 記録操作", MAIN_CLASS, kIdRecordings, lambda: self.window_open("記録操作"), AFTER_A_BLOCK),
            ("recordings window: rename", DIALOG, kIdRenameButton, remaining("a.wav", "改名.wav"), AT_ONCE),
            ("recordings window: delete", DIALOG, kIdDeleteButton, remaining("a.wav"), AT_ONCE),
            ("main window: 設定", MAIN_CLASS, kIdSettings, lambda: self.window_open("各種設定"), AFTER_A_BLOCK),
            ("settings window: delete a folder", DIALOG, kIdFolderDelete,
             lambda: self.h.combo(kIdFolderList, DIALOG) == (0, ["通話記録"]), AT_ONCE),
        ]
        for what, cls, control, done, bound in steps:
            with self.subTest(what):
                if control == kIdRenameButton:
                    self.h.driver("set-text", kIdRenameBox, "改名", "--class", DIALOG)
                if control == kIdSettings:
                    self.h.driver("close", "--class", DIALOG)
                    self.h.driver("wait-gone", DIALOG)
                if control == kIdFolderDelete:
                    self.h.driver("select", kIdFolderList, 1, "--class", DIALOG)
                    self.assertEqual(self.h.combo(kIdFolderList, DIALOG), (1, ["通話記録", "Z:\\tmp\\別"]))
                self.send(control, cls)
                self.seen_within(what, done, bound)
        print("sent clicks served: " + ", ".join(self.seen), file=sys.stderr)
        self.h.driver("close", "--class", DIALOG)
        self.h.driver("wait-gone", DIALOG)
        self.close()
        self.assertEqual(recordings(work), ["a.wav"])


if __name__ == "__main__":
    unittest.main()
