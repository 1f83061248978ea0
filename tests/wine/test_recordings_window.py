"""The recordings window "記録操作" under Wine: the list, rename, delete, playback heard at the output sink, the volume."""
import array
import shutil
import struct
import sys
import time
import unittest
from pathlib import Path

from harness import HarnessError
from recorder_files import TEMPORARY_NAME, Wav, recordings, settings, wait_for_recordings
from test_recorder import LOUD, RecorderTest, tone

DIALOG = "CDialog"
CAPTION = "記録操作"
NAME_TAKEN = "指定されたファイル名は既に存在します、\n別の名前に変更してください。"
NAME_UNUSABLE = "指定されたファイル名は使用できません、\n別の名前に変更してください。"
PLAYBACK_ERROR = ("再生エラー", "音声ファイルが選択されていません。")


def wav_bytes(samples, rate=8000):
    """A 16-bit mono PCM WAV file holding these samples."""
    return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(samples), b"WAVE", b"fmt ", 16, 1, 1, rate,
                       rate * 2, 2, 16, b"data", len(samples)) + samples


def staircase(freqs, seconds_each, amplitude=LOUD):
    return b"".join(tone(seconds_each, amplitude, f) for f in freqs)


def chunks(samples, seconds=0.1, rate=8000):
    """(peak, frequency from zero crossings) of each chunk of the signal."""
    a = array.array("h", samples[: len(samples) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    n = int(seconds * rate)
    out = []
    for i in range(0, len(a) - n + 1, n):
        c = a[i:i + n]
        crossings = sum(1 for j in range(1, n) if (c[j - 1] < 0) != (c[j] < 0))
        out.append((max(abs(v) for v in c), crossings / 2 / seconds))
    return out


def loud_freqs(samples, floor=1000):
    """The frequencies of the loud chunks, in order."""
    return [f for p, f in chunks(samples) if p > floor]


def nearest(freq, steps):
    return min(steps, key=lambda s: abs(s - freq))


class RecordingsWindowTest(RecorderTest):
    def open_window(self):
        self.click(3009)
        self.h.driver("wait-window", DIALOG, "--title", CAPTION, "--timeout", 10000, timeout=30)

    def close_window(self):
        self.h.driver("close", "--class", DIALOG)
        self.h.driver("wait-gone", DIALOG, timeout=30)
        self.assertEqual(self.h.driver("is-enabled"), "1\n", "the main window stays disabled")

    def combo(self):
        return self.h.combo(1001, DIALOG)

    def box_text(self):
        return self.h.get_text(1007, DIALOG)

    def press(self, control):
        self.h.driver("click", control, "--class", DIALOG)

    def files(self):
        return recordings(self.work)

    def wait_files(self, expected, timeout=5):
        deadline = time.monotonic() + timeout
        while self.files() != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.files(), expected)

    def select(self, index):
        self.h.driver("select", 1001, index, "--class", DIALOG)
        item = self.combo()[1][index]
        deadline = time.monotonic() + 5
        while self.box_text() != item and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.box_text(), item)

    def rename(self, name):
        self.h.driver("set-text", 1007, name, "--class", DIALOG)
        self.press(1002)

    def expect_box(self, caption, text):
        box = self.h.answer_msgbox("ok")
        self.assertEqual((box.caption, box.text, box.buttons, box.owner), (caption, text, [1], None))

    def unchanged_after_refusal(self, files, combo, typed):
        time.sleep(0.5)
        self.assertEqual(self.files(), files)
        self.assertEqual(self.combo(), combo)
        self.assertEqual(self.box_text(), typed)


class ListRenameDelete(RecordingsWindowTest):
    def test_list_rename_and_delete_work_on_the_files_of_the_save_folder(self):
        ini = settings(volume=-1400)
        sound = wav_bytes(tone(0.5, 8000))
        self.start("rec-list", ini, extra={f"通話記録/{n}.wav": sound for n in ("b", "a", "c")})
        self.settle(1.0)
        self.open_window()
        self.assertEqual(self.h.driver("is-enabled"), "0\n", "the main window is not disabled")
        self.assertEqual(self.combo(), (2, ["a", "b", "c"]))
        self.assertEqual(self.box_text(), "c")

        width, height = map(int, self.h.driver("client", "--class", DIALOG).split())
        name_row, list_row, seek_row = int(height * 0.2), int(height * 0.38), int(height * 0.78)
        expected = {1007: (16, name_row, 500, 25), 1002: (522, name_row, 70, 24), 1006: (600, name_row, 40, 24),
                    1004: (522, seek_row, 70, 24), 1005: (600, seek_row, 40, 24)}
        for control, rect in expected.items():
            self.assertEqual(tuple(map(int, self.h.driver("rect", control, "--class", DIALOG).split())), rect)
        self.assertEqual(tuple(map(int, self.h.driver("rect", 1001, "--class", DIALOG).split()))[:3],
                         (16, list_row, 500))
        texts = {1002: "入力確定", 1006: "削除", 1004: "再生停止", 1005: "終了", 0: CAPTION}
        for control, text in texts.items():
            self.assertEqual(self.h.get_text(control, DIALOG), text)
        self.h.screenshot(self.h.tmp / "logs" / "recordings-idle.png")
        self.h.driver("dropdown", 1001, "--class", DIALOG)
        time.sleep(0.5)
        self.h.screenshot(self.h.tmp / "logs" / "recordings-list-open.png")
        self.h.driver("dropdown", 1001, "--class", DIALOG)  # a second press would not close it; Escape does
        self.h.driver("select", 1001, 2, "--class", DIALOG)

        # A free name: moved, and the new name is selected.
        self.rename("会議")
        self.wait_files(["a.wav", "b.wav", "会議.wav"])
        self.assertEqual(self.combo(), (2, ["a", "b", "会議"]))
        self.assertEqual(self.box_text(), "会議")

        # A name that is there in exactly this letter case: the message, and nothing changes.
        self.rename("a")
        self.expect_box("エラー", NAME_TAKEN)
        self.unchanged_after_refusal(["a.wav", "b.wav", "会議.wav"], (2, ["a", "b", "会議"]), "a")

        # Its own name in another letter case passes the test and is moved. Windows then shows "B"; Wine finds the
        # new name to be the file itself and leaves the name as it was, so either is what the folder really holds.
        self.select(1)
        self.rename("B")
        self.h.driver("no-msgbox", "--for", 1500)
        b = "B" if "B.wav" in self.files() else "b"
        self.assertEqual(sorted(self.files(), key=str.lower), ["a.wav", f"{b}.wav", "会議.wav"])
        self.assertEqual(self.combo(), (1, ["a", b, "会議"]))
        self.assertEqual(self.box_text(), b)

        # Paths are not names.
        for typed in ("x\\y", "x:y", "..\\外"):
            self.rename(typed)
            self.expect_box("エラー", NAME_UNUSABLE)
            self.unchanged_after_refusal(sorted([f"{b}.wav", "a.wav", "会議.wav"]), (1, ["a", b, "会議"]), typed)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["setting.ini", "solmeto.exe", "通話記録"])

        # Delete at once: the middle item, then the last one.
        self.press(1006)
        self.wait_files(["a.wav", "会議.wav"])
        self.assertEqual(self.combo(), (1, ["a", "会議"]))
        self.assertEqual(self.box_text(), "会議")
        self.press(1006)
        self.wait_files(["a.wav"])
        self.assertEqual(self.combo(), (0, ["a"]))
        self.assertEqual(self.box_text(), "a")
        self.press(1006)
        self.wait_files([])
        self.assertEqual(self.combo(), (-1, []))
        self.assertEqual(self.box_text(), "a")  # an empty folder leaves the box as it was

        # Nothing selected: a file of that old name that turns up again is neither renamed, deleted nor played.
        (self.work / "通話記録" / "a.wav").write_bytes(sound)
        self.rename("y")
        self.press(1006)
        self.press(1004)
        self.expect_box(*PLAYBACK_ERROR)
        time.sleep(0.5)
        self.assertEqual(self.files(), ["a.wav"])

        self.close_window()
        self.assertEqual((self.work / "setting.ini").read_bytes(), ini)
        self.close()


if __name__ == "__main__":
    unittest.main()
