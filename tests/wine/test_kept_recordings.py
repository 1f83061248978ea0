"""Recordings whose final move is refused under Wine: a save folder that allows no rename, for a while or for good."""
import shutil
import subprocess
import time
import unittest

from controls import kIdManual, kIdStop
from harness import MAIN_CLASS
from recorder_files import DATE_NAME_0, TEMPORARY_NAME, Wav, recordings, settings, wait_for_recordings
from test_recorder import LOUD, RecorderTest, tone

CANNOT_NAME = "録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。"
CANNOT_CREATE = "録音ファイルを作成できません。\n保存場所を確認してください。"


def set_immutable(folder, on):
    """An immutable folder refuses every rename in it, even to root; the open file can still be written."""
    return subprocess.run(["chattr", "+i" if on else "-i", str(folder)], capture_output=True).returncode == 0


class RefusedMove(RecorderTest):
    folder = None

    def tearDown(self):
        if self.folder is not None:
            set_immutable(self.folder, False)
        super().tearDown()

    def call_in_progress(self):
        """Manual, one second of tone on the line; the temporary file exists afterwards."""
        self.click(kIdManual)
        time.sleep(1.5)
        self.h.feed(tone(1.0, LOUD))
        self.assertIn(TEMPORARY_NAME, recordings(self.work))

    def stop_and_save(self):
        self.click(kIdStop)
        self.h.answer_msgbox("yes")

    def loud_wav(self, name):
        wav = Wav(self.folder / name)
        self.assertEqual(wav.header_problems(8000), [], name)
        self.assertGreater(wav.peak(0, wav.seconds()), LOUD * 0.8, name)
        return wav

    def test_a_short_hold_delays_the_name_and_a_lasting_one_keeps_the_call_until_the_next(self):
        work = self.start("refused-move", settings(threshold=20))
        self.folder = work / "通話記録"
        self.settle()

        # Held for under a second after Yes: the retries get through, and nothing is said.
        self.call_in_progress()
        if not set_immutable(self.folder, True):
            self.folder = None
            self.skipTest("chattr +i is not permitted on this file system")
        self.stop_and_save()
        time.sleep(0.8)
        set_immutable(self.folder, False)
        first = wait_for_recordings(work, 1, timeout=10)
        self.assertRegex(first[0][:-4], DATE_NAME_0)
        self.h.driver("no-msgbox", "--for", 2000, timeout=30)
        self.loud_wav(first[0])

        # Held for good: after the retries the call stays as the temporary file, and the user is told.
        self.call_in_progress()
        set_immutable(self.folder, True)
        started = time.monotonic()
        self.stop_and_save()
        self.h.wait_msgbox(timeout_ms=10000)
        self.assertGreaterEqual(time.monotonic() - started, 1.5, "the move was not retried")
        self.h.screenshot(self.h.tmp / "logs" / "cannot-name.png")
        box = self.h.answer_msgbox("ok")
        self.assertEqual((box.caption, box.text, box.buttons), ("エラー", CANNOT_NAME, [1]))
        self.assertEqual(box.owner, (MAIN_CLASS, "ソルメト"))
        self.assertEqual(sorted(recordings(work)), sorted(first + [TEMPORARY_NAME]))
        kept_seconds = self.loud_wav(TEMPORARY_NAME).seconds()
        set_immutable(self.folder, False)

        # The next call first gives the kept one its name, then is saved under its own.
        self.call_in_progress()
        self.stop_and_save()
        names = wait_for_recordings(work, 3, timeout=10)
        self.assertNotIn(TEMPORARY_NAME, names)
        second = [n for n in names if n not in first]
        self.assertEqual(len(second), 2, names)
        self.assertIn(kept_seconds, [self.loud_wav(n).seconds() for n in second])
        self.close()

    def test_a_save_folder_deleted_during_the_call_is_not_reported_as_a_kept_file(self):
        work = self.start("deleted-folder", settings(threshold=20))
        self.settle()
        self.call_in_progress()
        # Wine lets the folder go with the open file in it (Windows refuses): no folder, no file.
        shutil.rmtree(work / "通話記録")
        self.stop_and_save()
        box = self.h.answer_msgbox("ok", timeout_ms=10000)
        self.assertEqual((box.caption, box.text), ("エラー", CANNOT_CREATE))
        self.assertFalse((work / "通話記録").exists())

        # The next call makes the folder again and is saved.
        self.call_in_progress()
        self.stop_and_save()
        names = wait_for_recordings(work, 1, timeout=10)
        self.assertRegex(names[0][:-4], DATE_NAME_0)
        self.close()


if __name__ == "__main__":
    unittest.main()
