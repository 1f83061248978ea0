"""No box of the writer costs a call, a held file costs the next call nothing, and a name is what reaches the disk:
time-coded calls fed while the writer's boxes are up, behind a held move, and after names Wine cuts short."""
import subprocess
import time
import unittest

from controls import kIdNameBox
import time_coded
from harness import MAIN_CLASS, tone
from recorder_files import DATE_NAME_0, TEMPORARY_NAME, Wav, recordings, settings
from test_recorder import LOUD, RecorderTest

CALL_S = 8.0
NAME_TAKEN = "指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。"
NAME_UNUSABLE = "指定されたファイル名は使用できません、\n今回は既定のファイル名形式で保存します。"
CANNOT_NAME = "録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。"


def append_only(folder, on):
    """An append-only folder takes new files and writes to its files, but refuses every rename and delete in it: the
    finished recording cannot be moved, as when a scanner holds it, while the next call's file can be made."""
    return subprocess.run(["chattr", "+a" if on else "-a", str(folder)], capture_output=True).returncode == 0


class WriterBoxes(RecorderTest):
    real_time = True  # calls heard whole at real-time pace: run on cores of its own (tests/wine/run_tests.py)
    held = None

    def tearDown(self):
        if self.held is not None:
            append_only(self.held, False)
        super().tearDown()

    def start_auto(self, name, extra=None):
        work = self.start(name, settings(threshold=20, silence_choice=0, auto=True), extra=extra)
        self.folder = work / "通話記録"
        self.folder.mkdir(exist_ok=True)
        self.settle()
        return work

    def first_call(self, typed=None):
        """A 1 s automatic call, with a name typed during it; it ends about 9 s after its tone (1500 Hz: none of the
        time codes)."""
        self.h.feed(tone(1.0, LOUD, freq=1500.0))
        if typed is not None:
            time.sleep(1.0)  # the recording's first block has emptied the name box
            self.h.driver("set-text", kIdNameBox, typed)

    def hold_moves(self):
        if not append_only(self.folder, True):
            self.skipTest("chattr +a is not permitted on this file system")
        self.held = self.folder

    def let_go(self):
        append_only(self.folder, False)
        self.held = None

    def time_coded_call(self):
        """The time-coded call on the line, now; its end."""
        self.h.feed(time_coded.feed(CALL_S, LOUD))
        return time.monotonic()

    def wait_for(self, what, check, timeout):
        deadline = time.monotonic() + timeout
        while not check():
            self.assertLess(time.monotonic(), deadline, f"waited {timeout} s for {what}: {recordings(self.work)}")
            time.sleep(0.1)

    def finished(self, count):
        """Waits until `count` recordings have their final names (besides the files given at the start)."""
        def done():
            names = [n for n in recordings(self.work) if n != TEMPORARY_NAME and n.endswith(".wav")]
            return len(names) >= count
        self.wait_for(f"{count} recordings", done, 30)
        return recordings(self.work)

    def whole_calls(self, names):
        """How many of these recordings hold the time-coded call whole, from its first half second to its last; and
        what was found in each."""
        whole, found = 0, []
        for name in names:
            wav = Wav(self.folder / name)
            self.assertEqual(wav.header_problems(8000), [], name)
            stretches = time_coded.place(wav.samples, 8000)
            found.append((name, stretches))
            whole += bool(stretches) and time_coded.problems(stretches) == [] and \
                abs(stretches[0].feed_start) < time_coded.TOLERANCE_S and \
                abs(stretches[-1].feed_end - CALL_S) < time_coded.TOLERANCE_S
        return whole, found

    def assert_whole_calls(self, names, count=1):
        whole, found = self.whole_calls(names)
        self.assertEqual(whole, count, found)

    def test_a_call_while_the_name_taken_box_is_up_is_recorded_whole(self):
        self.start_auto("box-name-taken", extra={"通話記録/会議.wav": b"an earlier call"})
        self.first_call("会議")
        box = self.h.wait_msgbox(timeout_ms=15000)
        self.assertEqual((box.caption, box.text, box.owner), ("エラー", NAME_TAKEN, (MAIN_CLASS, "ソルメト")))
        self.time_coded_call()
        time.sleep(1.0)
        self.h.answer_msgbox("ok")
        names = self.finished(3)
        dated = [n for n in names if DATE_NAME_0.match(n[:-4])]
        self.assertEqual(sorted(names), sorted(["会議.wav"] + dated), names)
        self.assertEqual(len(dated), 2, names)
        self.assert_whole_calls(dated)
        self.close()

    def test_a_call_while_the_rename_refused_box_is_up_is_recorded_whole(self):
        self.start_auto("box-rename-refused")
        self.first_call()
        self.hold_moves()
        box = self.h.wait_msgbox(timeout_ms=20000)
        self.assertEqual((box.caption, box.text), ("エラー", CANNOT_NAME))
        self.assertIn(TEMPORARY_NAME, recordings(self.work))
        self.time_coded_call()
        self.let_go()
        time.sleep(1.0)
        self.h.answer_msgbox("ok")
        # The call goes into another temporary file and is named at its finish; the first gets its name at the
        # close at the latest.
        self.finished(1)
        self.close()
        names = recordings(self.work)
        self.assertEqual(len([n for n in names if DATE_NAME_0.match(n[:-4])]), 2, names)
        self.assert_whole_calls(names)

    def test_a_held_finished_file_costs_the_next_call_nothing(self):
        self.start_auto("held-move")
        self.first_call()
        self.hold_moves()
        temporary = self.folder / TEMPORARY_NAME

        def first_finished():
            # The header written at the finish gives the file's size; the one at its start gave none.
            try:
                wav = Wav(temporary)
            except (AssertionError, OSError):
                return False
            return wav.size > 44 and wav.header_problems(8000) == []
        self.wait_for("the first call's finish", first_finished, 15)
        held_from = time.monotonic()
        time.sleep(0.4)
        fed = self.h.feed_async(time_coded.feed(CALL_S, LOUD))
        time.sleep(max(0.0, held_from + 1.5 - time.monotonic()))
        self.let_go()
        fed.wait()
        names = self.finished(2)
        self.h.driver("no-msgbox", "--for", 1000, timeout=30)
        self.assertEqual(len([n for n in names if DATE_NAME_0.match(n[:-4])]), 2, names)
        self.assert_whole_calls(names)
        self.close()

    def test_names_wine_cuts_short_give_the_date_name_and_the_box_and_cost_no_call(self):
        # 85 「あ」 are 255 UTF-8 bytes: what Wine makes of a longer name.
        cut = "あ" * 85
        self.start_auto("cut-names")
        # The second name is cut onto a file an older version left, on every " (n)" too.
        for typed, text, calls in (("あ" * 86, NAME_UNUSABLE, 2), ("あ" * 100, NAME_TAKEN, 3)):
            with self.subTest(typed=len(typed)):
                if calls == 2:
                    self.first_call(typed)
                box = self.h.wait_msgbox(timeout_ms=15000)
                self.assertEqual((box.caption, box.text), ("エラー", text))
                self.time_coded_call()
                if calls == 2:
                    self.assertEqual([n for n in recordings(self.work) if n.startswith("あ")], [])
                    (self.folder / cut).write_bytes(b"an older recording")
                    self.h.driver("set-text", kIdNameBox, "あ" * 100)  # for the call now on the line
                time.sleep(1.0)
                self.h.answer_msgbox("ok")
        names = self.finished(3)
        dated = [n for n in names if DATE_NAME_0.match(n[:-4])]
        # Nothing cut short: the dated recordings and the older file only.
        self.assertEqual(sorted(names), sorted(dated + [cut]), names)
        self.assertEqual(len(dated), 3, names)
        self.assert_whole_calls(dated, 2)
        self.close()


if __name__ == "__main__":
    unittest.main()
