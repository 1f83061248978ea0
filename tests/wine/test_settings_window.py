"""The settings window under Wine: the stored record shown and stored back, each list's effect on the next call,
programs added through the real file-open dialog, folders through the real folder browser, deleting, a full list,
and a missing setting.ini."""
import re
import time
import unittest
from pathlib import Path

from controls import (
    kIdAuto, kIdFolderBrowse, kIdFolderDelete, kIdFolderList, kIdNameFormatList, kIdProgramBrowse, kIdProgramDelete,
    kIdProgramList, kIdQualityList, kIdSettings, kIdSilenceList, kIdStartupList)
from harness import MAIN_CLASS, wine_path
from recorder_files import SLOT_BYTES, Mp3, Wav, recordings, settings, wait_for_recordings
from test_mp3 import Mp3Test
from test_recorder import LOUD, tone

DIALOG = "CDialog"
OPEN_TITLE = "プログラムの選択"
LIST_FULL = "これ以上のアイテムは追加できません。"
SETTINGS_OWNER = (DIALOG, "各種設定")
WAV_QUALITIES = ["高音質 WAV(FileSize =55.0Mb/h)", "低音質 WAV(FileSize =27.5Mb/h)"]
MP3_QUALITIES = ["高音質 MP3(FileSize =13.6Mb/h)", "中音質 MP3(FileSize = 6.8Mb/h)", "低音質 MP3(FileSize = 3.4Mb/h)"]
NAME_FORMATS = ["xxxx年xx月xx日xx時xx分xx秒", "xx月xx日xx時xx分xx秒", "xx日xx時xx分xx秒", "xx時xx分xx秒",
                "xxxx-xx-xx-xx-xx-xx", "xx-xx-xx-xx-xx", "xx-xx-xx-xx", "xx-xx-xx"]
ITEM_HEIGHT = 16  # a drop-down item in uiFont under Wine
DASHED_NAME = re.compile(r"^\d{4}-[ \d]\d-[ \d]\d-[ \d]\d-[ \d]\d-[ \d]\d$")
LISTS = (kIdSilenceList, kIdQualityList, kIdStartupList, kIdFolderList, kIdProgramList, kIdNameFormatList)


def rows(h):
    factors = [(0.04, 1.1), (0.22, 1.1), (0.38, 1.1), (0.45, 1.13), (0.65, 1.1), (0.72, 1.12)]
    return [int((h * a) * b) for a, b in factors]


def slot(record, base, n):
    data = record[base + SLOT_BYTES * n: base + SLOT_BYTES * (n + 1)]
    return data[:data.index(0)].decode("cp932") if 0 in data else data.decode("cp932")


def folders(record):
    return [slot(record, 14, n) for n in range(5)]


def programs(record):
    return [slot(record, 1324, n) for n in range(5)]


class SettingsWindowTest(Mp3Test):
    def open_settings(self):
        self.click(kIdSettings)
        self.h.driver("wait-window", DIALOG, "--title", "各種設定", timeout=40)

    def close_settings(self):
        self.h.driver("close", "--class", DIALOG)
        self.h.driver("wait-gone", DIALOG)
        deadline = time.monotonic() + 10
        while self.h.driver("is-enabled", "--class", MAIN_CLASS).strip() != "1":
            self.assertLess(time.monotonic(), deadline, "the main window stayed disabled after the settings window")
            time.sleep(0.1)
        # Enabled before the window went, as a modal dialog's owner is, the main window gets the focus back.
        self.assertEqual(self.h.driver("foreground").split("\t")[1:], [MAIN_CLASS, "ソルメト\n"])

    def lists(self):
        return {i: self.h.combo(i, DIALOG) for i in LISTS}

    def choose(self, list_id, index):
        self.h.driver("select", list_id, index, "--class", DIALOG)

    def dropped_width(self, list_id):
        return int(self.h.driver("dropped-width", list_id, "--class", DIALOG))

    @staticmethod
    def shown_width(longest_bytes):
        """A combo box reports its own width (510 for the path lists) when the width set is less."""
        return max(510, 8 * max(62, longest_bytes))

    def press(self, button):
        self.h.driver("click", button, "--class", DIALOG)

    def add_program(self, path):
        """Browse, type the path into the real file-open dialog, press its Open button."""
        self.press(kIdProgramBrowse)
        self.h.driver("wait-window", "#32770", "--title", OPEN_TITLE)
        self.assertEqual(self.h.driver("owner", "--class", "#32770", "--title", OPEN_TITLE).strip(),
                         f"{DIALOG}\t各種設定")
        self.h.driver("set-text", 1148, path, "--class", "#32770", "--title", OPEN_TITLE, "--control-class", "Edit")
        self.h.driver("click", 1, "--class", "#32770", "--title", OPEN_TITLE, "--control-class", "Button")
        self.h.driver("wait-gone", "#32770", "--title", OPEN_TITLE)

    def browse_folder(self, answer=1):
        """Browse and confirm (1) or cancel (2) Wine's real folder browser; it opens on the desktop folder."""
        self.press(kIdFolderBrowse)
        self.h.driver("wait-window", "#32770", "--title", "フォルダーの参照")
        texts = self.h.driver("children", "--class", "#32770", "--title", "フォルダーの参照")
        self.assertIn("\tフォルダの選択", texts, "the browser shows its title text")
        self.assertEqual(self.h.driver("owner", "--class", "#32770", "--title", "フォルダーの参照").strip(),
                         f"{DIALOG}\t各種設定")
        self.h.driver("click", answer, "--class", "#32770", "--title", "フォルダーの参照", "--control-class", "Button")
        self.h.driver("wait-gone", "#32770", "--title", "フォルダーの参照")

    def workdir_of(self, name):
        """The folder that start(name, ...) is going to make, for paths inside it stored in setting.ini."""
        return self.h.tmp / "work" / name

    def linux(self, windows_path):
        """The Linux folder behind a C: or Z: path of the test prefix."""
        drive, rest = windows_path[0].upper(), windows_path[3:].replace("\\", "/")
        return (self.h.prefix / "drive_c" / rest) if drive == "C" else Path("/" + rest)


class ShownAndStored(SettingsWindowTest):
    def test_controls_hold_the_stored_record_and_an_untouched_window_writes_it_back(self):
        ini = bytearray(settings(threshold=20, silence_choice=3, quality=2, name_format=5, folder_choice=2,
                                 save_folders=("通話記録", "C:\\録音\\一", "D:\\二"),
                                 stop_apps=("C:\\a\\b.exe", "", "C:\\c\\メモ.exe")))
        ini[13] = 1
        ini = bytes(ini)
        work = self.start("settings-shown", ini)
        self.settle()
        self.open_settings()
        self.assertEqual(self.h.driver("is-enabled", "--class", MAIN_CLASS).strip(), "0")
        self.assertEqual(self.h.driver("rect", 0, "--class", DIALOG).split(), ["182", "264", "660", "240"])
        width, height = map(int, self.h.driver("client", "--class", DIALOG).split())
        r = rows(height)
        expected = {kIdSilenceList: (102, r[0], 56), kIdStartupList: (542, r[0], 100), kIdQualityList: (206, r[0], 282),
                    kIdNameFormatList: (398, r[1], 244), kIdFolderList: (16, r[3], 510),
                    kIdProgramList: (16, r[5], 510), kIdFolderBrowse: (530, r[3], 50), kIdFolderDelete: (590, r[3], 50),
                    kIdProgramBrowse: (530, r[5], 50), kIdProgramDelete: (590, r[5], 50)}
        children = self.h.driver("children", "--class", DIALOG).splitlines()[1:]
        self.assertEqual([int(line.split("\t")[0]) for line in children], list(expected), "creation order")
        for control, (x, y, w) in expected.items():
            got = list(map(int, self.h.driver("rect", control, "--class", DIALOG).split()))
            self.assertEqual(got[:3], [x, y, w], f"control {control}")
            if control >= kIdFolderBrowse:
                self.assertEqual(got[3], 24, f"button {control}")
        for control, caption in {kIdFolderBrowse: "参照", kIdFolderDelete: "削除", kIdProgramBrowse: "参照",
                                 kIdProgramDelete: "削除"}.items():
            self.assertEqual(self.h.get_text(control, DIALOG), caption)
        self.assertEqual(self.lists(), {
            kIdSilenceList: (3, ["10", "20", "30", "40", "50", "60"]),
            kIdQualityList: (1, WAV_QUALITIES),  # stored quality 2 with WAV output
            kIdStartupList: (0, ["停止状態", "自動録音"]),
            kIdFolderList: (2, ["通話記録", "C:\\録音\\一", "D:\\二"]),
            kIdProgramList: (1, ["C:\\a\\b.exe", "C:\\c\\メモ.exe"]),
            kIdNameFormatList: (5, NAME_FORMATS)})
        self.h.screenshot(self.h.tmp / "logs" / "settings-window.png")
        self.h.driver("dropdown", kIdNameFormatList, "--class", DIALOG)
        time.sleep(0.5)
        self.h.screenshot(self.h.tmp / "logs" / "settings-name-formats.png")
        self.h.driver("dropdown", kIdNameFormatList, "--class", DIALOG)
        self.close_settings()
        self.assertEqual((work / "setting.ini").read_bytes(), ini)

        # The start-up list alone, with quality entry 1 shown: both lists are read, 1 << 1 | 1.
        self.open_settings()
        self.choose(kIdStartupList, 1)
        self.close_settings()
        stored = (work / "setting.ini").read_bytes()
        self.assertEqual(stored[10], 3)
        self.assertEqual(stored[:10] + stored[11:], ini[:10] + ini[11:])

        # A 10-byte file: the window reads those bytes over the record in memory and stores all 2635.
        short = settings(threshold=33, silence_choice=2)[:10]
        (work / "setting.ini").write_bytes(short)
        self.open_settings()
        self.assertEqual(self.h.combo(kIdSilenceList, DIALOG)[0], 2)
        self.close_settings()
        self.assertEqual((work / "setting.ini").read_bytes(), short + stored[10:])

        # Closed from outside while it is open (both windows get WM_CLOSE): the program still ends.
        self.open_settings()
        self.close()


class ChosenValuesTakeEffect(SettingsWindowTest):
    def test_each_list_changes_its_field_and_the_next_automatic_call_uses_them(self):
        dest = "録音先"
        ini = settings(threshold=20, silence_choice=5, quality=0, name_format=0,
                       save_folders=("通話記録", wine_path(self.workdir_of("settings-effect") / dest)))
        work = self.start("settings-effect", ini)
        self.settle()
        self.open_settings()
        for list_id, index in ((kIdSilenceList, 0), (kIdQualityList, 1), (kIdStartupList, 1), (kIdNameFormatList, 4),
                               (kIdFolderList, 1)):
            self.choose(list_id, index)
        self.close_settings()
        stored = (work / "setting.ini").read_bytes()
        self.assertEqual((stored[8], stored[10], stored[11], stored[12]), (0, 3, 4, 1))
        self.assertEqual(stored[13:], ini[13:])

        self.click(kIdAuto)  # the start-up choice applies at the next start; Auto now by its button
        self.settle()
        self.h.feed(tone(3.0, LOUD))
        # 10 s of silence now, not the 60 s stored before.
        names = wait_for_recordings(work, 1, timeout=25, folder=dest)
        self.assertRegex(names[0][:-4], DASHED_NAME)
        wav = Wav(work / dest / names[0])
        self.assertEqual(wav.header_problems(4000), [])
        # The blocks kept before the first appended one, the 3 s of tone, 8.5 to 9 s of quiet, the finishing block.
        self.assertGreaterEqual(wav.seconds(), 11.0)
        self.assertLessEqual(wav.seconds(), 14.0)
        self.assertGreater(wav.peak(0, 1.0), LOUD * 0.8)
        self.assertEqual(recordings(work), [])
        self.close()

    def test_mp3_quality_sets_the_bitrate_and_a_stored_quality_3_stays_3(self):
        work = self.start("settings-mp3", settings(threshold=20, quality=0), extra={"lame_enc.dll": self.bridge()})
        self.settle()
        self.open_settings()
        self.assertEqual(self.h.combo(kIdQualityList, DIALOG), (0, MP3_QUALITIES))
        self.choose(kIdQualityList, 2)
        self.close_settings()
        self.assertEqual((work / "setting.ini").read_bytes()[10], 4)
        self.manual_recording()
        names = wait_for_recordings(work, 1, timeout=10, extension=".mp3")
        self.assertEqual(Mp3(work / "通話記録" / names[0]).bitrates, {8})

        (work / "setting.ini").write_bytes(settings(threshold=20, quality=3))
        self.open_settings()
        self.assertEqual(self.h.combo(kIdQualityList, DIALOG), (-1, MP3_QUALITIES))
        self.choose(kIdStartupList, 1)
        self.close_settings()
        self.assertEqual((work / "setting.ini").read_bytes()[10], 255)
        self.close()


class Entries(SettingsWindowTest):
    def test_adding_deleting_full_lists_and_the_folder_the_next_call_lands_in(self):
        # A program path long enough to widen its list's drop-down beyond 8 × 62 pixels.
        apps = self.h.make_workdir("settings-apps-in-a-folder-whose-name-widens-the-drop-down",
                                   {"idle_app.exe": self.h.exe("idle_app.exe")})
        program = wine_path(apps / "idle_app.exe")
        one, two = (wine_path(self.workdir_of("settings-entries") / f) for f in ("一", "二"))
        ini = settings(threshold=20, save_folders=("通話記録", one, two),
                       stop_apps=("C:\\p0.exe", "C:\\p1.exe", "", "C:\\p3.exe", "C:\\p4.exe"))
        work = self.start("settings-entries", ini)
        self.settle()
        self.open_settings()
        self.assertEqual(self.dropped_width(kIdFolderList), self.shown_width(len(two.encode("cp932"))))
        self.assertEqual(self.dropped_width(kIdProgramList), self.shown_width(9))

        # A program into the hole of slot 2, through the file-open dialog; then the list is full.
        self.add_program(program)
        self.assertEqual(self.h.combo(kIdProgramList, DIALOG),
                         (2, ["C:\\p0.exe", "C:\\p1.exe", program, "C:\\p3.exe", "C:\\p4.exe"]))
        self.assertEqual(self.dropped_width(kIdProgramList), self.shown_width(len(program.encode("cp932"))))
        self.assertGreater(self.dropped_width(kIdProgramList), 510)
        self.add_program(program)
        box = self.h.answer_msgbox("ok")
        self.assertEqual((box.caption, box.text, box.buttons, box.owner), ("エラー", LIST_FULL, [1], None))
        # Program entry 0 can go; so can the long one, and the drop-down narrows again.
        self.choose(kIdProgramList, 0)
        self.press(kIdProgramDelete)
        time.sleep(0.5)
        self.assertEqual(self.h.combo(kIdProgramList, DIALOG), (0, ["C:\\p1.exe", program, "C:\\p3.exe", "C:\\p4.exe"]))
        self.choose(kIdProgramList, 1)
        self.press(kIdProgramDelete)
        time.sleep(0.5)
        self.assertEqual(self.h.combo(kIdProgramList, DIALOG), (0, ["C:\\p1.exe", "C:\\p3.exe", "C:\\p4.exe"]))
        self.assertEqual(self.dropped_width(kIdProgramList), self.shown_width(9))

        # Folder entry 0 stays; deleting entry 1 leaves a hole at slot 1, and entry 1 is now slot 2.
        self.choose(kIdFolderList, 0)
        self.press(kIdFolderDelete)
        self.choose(kIdFolderList, 1)
        self.press(kIdFolderDelete)
        time.sleep(0.5)
        self.assertEqual(self.h.combo(kIdFolderList, DIALOG), (0, ["通話記録", two]))
        self.choose(kIdFolderList, 1)
        self.close_settings()
        stored = (work / "setting.ini").read_bytes()
        self.assertEqual(folders(stored), ["通話記録", "", two, "", ""])
        self.assertEqual(stored[14 + SLOT_BYTES: 14 + SLOT_BYTES + len(one.encode("cp932")) + 1],
                         b"\0" + one.encode("cp932")[1:] + b"\0", "folder slot 1 emptied by its first byte only")
        self.assertEqual(programs(stored), ["", "C:\\p1.exe", "", "C:\\p3.exe", "C:\\p4.exe"])
        self.assertEqual(stored[1324:1334], b"\0:\\p0.exe\0", "program slot 0 emptied by its first byte only")
        self.assertEqual((stored[12], stored[13]), (1, 0))
        self.manual_recording()
        names = wait_for_recordings(work, 1, timeout=10, folder="二")
        self.assertEqual(Wav(work / "二" / names[0]).header_problems(8000), [])
        self.assertEqual(recordings(work), [])

        # Cancelling the browser changes nothing; confirming it adds its folder into the hole, as entry 1.
        self.open_settings()
        self.assertEqual(self.h.combo(kIdFolderList, DIALOG), (1, ["通話記録", two]))
        self.browse_folder(answer=2)
        self.assertEqual(self.h.combo(kIdFolderList, DIALOG), (1, ["通話記録", two]))
        self.browse_folder()
        selected, shown = self.h.combo(kIdFolderList, DIALOG)
        self.assertEqual((selected, len(shown), shown[2]), (1, 3, two))
        desktop = shown[1]
        self.assertTrue(self.linux(desktop).is_dir(), desktop)
        self.browse_folder()
        self.browse_folder()
        self.assertEqual(self.h.combo(kIdFolderList, DIALOG), (4, ["通話記録", desktop, two, desktop, desktop]))
        self.press(kIdFolderBrowse)
        self.h.driver("wait-window", "#32770", "--title", "フォルダーの参照")
        self.h.driver("click", 1, "--class", "#32770", "--title", "フォルダーの参照", "--control-class", "Button")
        self.h.driver("wait-gone", "#32770", "--title", "フォルダーの参照")
        box = self.h.answer_msgbox("ok")
        self.assertEqual((box.caption, box.text, box.buttons, box.owner), ("エラー", LIST_FULL, [1], SETTINGS_OWNER))
        self.assertEqual(self.h.combo(kIdFolderList, DIALOG)[0], 4, "a full list changes nothing")
        self.h.driver("dropdown", kIdFolderList, "--class", DIALOG)
        time.sleep(0.5)
        self.h.screenshot(self.h.tmp / "logs" / "settings-folders.png")
        self.h.driver("dropdown", kIdFolderList, "--class", DIALOG)

        # The browsed folder, shown selected, takes the next call.
        self.choose(kIdFolderList, 1)
        self.close_settings()
        stored = (work / "setting.ini").read_bytes()
        self.assertEqual(folders(stored), ["通話記録", desktop, two, desktop, desktop])
        self.assertEqual(stored[12], 1)
        self.manual_recording()
        # Wine's desktop folder is the home folder here: only the recording is a .wav in it.
        names = wait_for_recordings(work, 1, timeout=10, folder=self.linux(desktop), extension=".wav")
        self.assertEqual(Wav(self.linux(desktop) / names[0]).header_problems(8000), [])
        self.assertEqual(len(recordings(work, "二")), 1)
        self.close()


class MissingSettingsFile(SettingsWindowTest):
    def test_the_window_shows_the_record_in_memory_and_closing_stores_nothing(self):
        work = self.start("settings-missing", None)
        # The start without setting.ini says so once (test_start_boxes); answered, the rest goes on as before.
        box = self.h.answer_msgbox("ok", timeout_ms=20000)
        self.assertTrue(box.text.startswith("setting.ini を開けません。"), box.text)
        self.settle()
        self.open_settings()
        self.assertEqual(self.lists(), {
            kIdSilenceList: (0, ["10", "20", "30", "40", "50", "60"]), kIdQualityList: (0, WAV_QUALITIES),
            kIdStartupList: (0, ["停止状態", "自動録音"]),
            kIdFolderList: (-1, []), kIdProgramList: (-1, []), kIdNameFormatList: (0, NAME_FORMATS)})
        # The silence list by the real pointer, as a user picks: open the list, click its fourth item.
        x, y, w, h = map(int, self.h.driver("rect", kIdSilenceList, "--class", DIALOG).split())
        self.h.driver("mouse-click", x + w // 2, y + h // 2, "--class", DIALOG)
        time.sleep(0.5)
        self.h.screenshot(self.h.tmp / "logs" / "settings-silence-open.png")
        self.h.driver("mouse-click", x + w // 4, y + h + 3 * ITEM_HEIGHT + ITEM_HEIGHT // 2, "--class", DIALOG)
        self.choose(kIdNameFormatList, 4)
        self.close_settings()
        self.assertFalse((work / "setting.ini").exists())
        self.open_settings()
        self.assertEqual((self.h.combo(kIdSilenceList, DIALOG)[0], self.h.combo(kIdNameFormatList, DIALOG)[0]), (3, 4))
        self.close_settings()
        self.manual_recording()
        names = wait_for_recordings(work, 1, timeout=10)
        self.assertRegex(names[0][:-4], DASHED_NAME, "the edited name format holds in memory")
        self.close()
        self.assertFalse((work / "setting.ini").exists())


if __name__ == "__main__":
    unittest.main()
