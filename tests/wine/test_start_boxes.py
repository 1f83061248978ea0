"""Under Wine: the boxes of the start (recordings recovered, setting.ini that cannot be opened) cost no audio."""
import re
import time
import unittest
from pathlib import Path

from controls import kIdAuto
from harness import MAIN_CLASS, silence, wine_path
from recorder_files import TEMPORARY_NAME, Wav, recordings, settings, wait_for_recordings, wav_bytes
from test_mp3 import Mp3Test
from test_recorder import LOUD, RecorderTest, tone

RECOVERED = "一時ファイルに残っていた録音を保存しました。\n"
UNOPENABLE = ("setting.ini を開けません。設定は保存されません。\n録音は次のフォルダーに保存されます。\n{}\n"
              "ZIP ファイルをすべて展開し、展開したフォルダーの solmeto.exe を起動してください。")
UNOPENABLE_IN_TEMP = ("一時フォルダーから起動されています。setting.ini を開けないため、設定は保存されません。\n"
                      "録音は次のフォルダーに保存されますが、このフォルダーは Windows によって後で削除されます。\n{}\n"
                      "ZIP ファイルを開いたまま起動せず、すべて展開してから、展開したフォルダーの solmeto.exe を起動してください。")
UNOPENABLE_ELSEWHERE = ("作業フォルダーの setting.ini を開けません。設定は保存されません。\n"
                        "作業フォルダー：{}\nsolmeto.exe のフォルダー：{}\n録音は次のフォルダーに保存されます。\n{}\n"
                        "ショートカットから起動したときは、ショートカットのプロパティの『作業フォルダー』を solmeto.exe の"
                        "フォルダーにしてください。")
# Lines after any of the three: the recordings are WAV (only when they are), the threshold is 0.
WAV_LINE = "\nlame_enc.dll が使えないため、録音は WAV ファイルになります。"
THRESHOLD_LINE = "\nしきい値は 0 です。自動録音では、わずかな雑音でも録音が始まり、録音が終わらないことがあります。"
TONE_SECONDS = 3.0


def tone_extent(wav):
    loud = [i for i, v in enumerate(wav.samples) if abs(v) > LOUD * 0.5]
    return (loud[0] / wav.rate, (loud[-1] + 1) / wav.rate) if loud else None


class StartBoxes(RecorderTest):
    def call_while_the_box_waits(self, work, press=None):
        """A box is open and nobody answers it: (a mode pressed meanwhile, then) a call on the line; the box is
        answered only afterwards. Gives the box and the call's recording."""
        box = self.h.wait_msgbox(timeout_ms=20000)
        self.before = recordings(work)
        if press is not None:
            self.click(press)
        time.sleep(1.0)
        self.h.feed(silence(0.5) + tone(TONE_SECONDS, LOUD) + silence(0.5))
        time.sleep(1.0)
        self.assertEqual(self.h.wait_msgbox(timeout_ms=1000).text, box.text, "the box went away by itself")
        self.h.answer_msgbox("ok")
        self.close()  # the call's recording is finished at the close
        names = [n for n in recordings(work) if n not in self.before and n != TEMPORARY_NAME]
        self.assertEqual(len(names), 1, recordings(work))
        wav = Wav(work / "通話記録" / names[0])
        self.assertEqual(wav.header_problems(8000), [])
        first, last = tone_extent(wav)
        # The whole tone, from its first samples: nothing of it was lost to the box.
        self.assertLess(wav.peak(0, max(first - 0.01, 0)), 500)
        self.assertGreaterEqual(last - first, TONE_SECONDS - 0.010, f"tone from {first:.3f} s to {last:.3f} s")
        return box, wav

    def test_an_unanswered_recovery_box_costs_the_call_nothing(self):
        leftover = wav_bytes(tone(2.0, LOUD * 0.3))
        work = self.h.make_workdir("recovery-box", {"solmeto.exe": self.h.exe("solmeto.exe"),
                                                     "setting.ini": settings(threshold=20, auto=True),
                                                     f"通話記録/{TEMPORARY_NAME}": leftover})
        self.work = work
        self.before = []
        self.app = self.h.start(work / "solmeto.exe", work)
        box, _ = self.call_while_the_box_waits(work)
        self.assertEqual(box.caption, "ソルメト")
        self.assertTrue(box.text.startswith(RECOVERED), box.text)
        self.assertEqual(box.owner, (MAIN_CLASS, "ソルメト"))
        self.assertEqual(len(recordings(work)), 2)

    def unopenable_start(self, work, expected_text):
        self.work = work
        self.before = []
        self.app = self.h.start(work / "solmeto.exe", work)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        # No setting.ini: the recorder starts Stopped; Auto is pressed while the warning is open.
        box, _ = self.call_while_the_box_waits(work, press=kIdAuto)
        self.assertEqual((box.caption, box.text, box.buttons), ("ソルメト", expected_text, [1]))
        # No owner: the main window stays usable while the warning is up.
        self.assertIsNone(box.owner)
        self.assertFalse((work / "setting.ini").exists(), "setting.ini was created")

    def test_the_exe_alone_in_a_folder_without_setting_ini_says_where_recordings_go(self):
        work = self.h.make_workdir("no-settings", {"solmeto.exe": self.h.exe("solmeto.exe")})
        self.unopenable_start(work, UNOPENABLE.format(wine_path(work) + "\\通話記録") + WAV_LINE + THRESHOLD_LINE)

    def test_the_exe_alone_in_the_temporary_folder_says_it_will_be_deleted(self):
        # Explorer runs an exe double-clicked inside a zip from a copy of it alone in %TEMP%\Temp1_<zip>\; the
        # prefix user's %TEMP% as Wine's registry gives it (C:\users\<user>\Temp under Wine 8).
        found = re.search(r'^"TEMP"="C:\\\\(.*)"$', (self.h.prefix / "user.reg").read_text(errors="replace"), re.M)
        self.assertIsNotNone(found, "no TEMP in the prefix's user.reg")
        temp = found.group(1).replace("\\\\", "\\")
        zip_folder = "Temp1_solmeto-1.0.0-win32.zip\\solmeto-1.0.0"
        work = self.h.prefix / "drive_c" / Path(*f"{temp}\\{zip_folder}".split("\\"))
        work.mkdir(parents=True)
        (work / "solmeto.exe").write_bytes(self.h.exe("solmeto.exe").read_bytes())
        self.unopenable_start(work, UNOPENABLE_IN_TEMP.format(f"C:\\{temp}\\{zip_folder}\\通話記録") + WAV_LINE +
                              THRESHOLD_LINE)

    def test_a_shortcuts_other_working_folder_names_both_folders(self):
        # The unpacked release started through a shortcut whose working folder is another folder: the program's
        # folder holds setting.ini and lame_enc.dll, the working folder nothing.
        ini = settings(threshold=20, auto=True)
        program = self.h.make_workdir("shortcut-program", {"solmeto.exe": self.h.exe("solmeto.exe"),
                                                            "setting.ini": ini,
                                                            "lame_enc.dll": Mp3Test.bridge(self)})
        work = self.h.make_workdir("shortcut-working")
        self.app = self.h.start(program / "solmeto.exe", work)
        box = self.h.wait_msgbox(timeout_ms=20000)
        expected = UNOPENABLE_ELSEWHERE.format(wine_path(work), wine_path(program), wine_path(work) + "\\通話記録")
        # lame_enc.dll beside the program is found from another working folder too: MP3, no WAV line.
        self.assertEqual((box.caption, box.text, box.buttons, box.owner), ("ソルメト", expected + THRESHOLD_LINE, [1],
                                                                          None))
        self.h.answer_msgbox("ok")
        self.close()
        self.assertEqual(sorted(p.name for p in work.iterdir()), [], "the working folder got files")
        self.assertEqual((program / "setting.ini").read_bytes(), ini, "the program's setting.ini was written")

    def test_a_normal_start_shows_no_box(self):
        self.start("normal-start", settings(threshold=20, auto=True))
        self.h.driver("no-msgbox", "--for", 4000, timeout=30)
        self.close()


if __name__ == "__main__":
    unittest.main()
