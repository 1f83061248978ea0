"""Libraries placed beside the program: lame_enc.dll is taken from there, a dsound.dll or comctl32.dll never; a
system library that cannot be loaded fails as its call does."""
import unittest

from recorder_files import Mp3, settings, wait_for_recordings
from test_mp3 import Mp3Test
from test_recorder import LOUD, MAIN_CLASS

# As Windows' own search order would: a library in the program's folder before the system's.
PREFER_PROGRAM_FOLDER = "dsound,comctl32=n,b"
PLANTED = ("dsound.dll", "comctl32.dll")


class PlantedLibraries(Mp3Test):
    def planted(self):
        folder = self.h.exe("driver.exe").parent / "planted"
        return {name: folder / name for name in PLANTED}

    def announced(self, work):
        return sorted(p.name for p in work.glob("*.loaded"))

    def test_a_program_importing_dsound_takes_the_planted_one(self):
        # The fixture and the override at work: a plain importer of dsound loads the library beside it.
        work = self.h.make_workdir("planted-importer", {"capture_probe.exe": self.h.exe("capture_probe.exe"),
                                                        **self.planted()})
        probe = self.h.start(work / "capture_probe.exe", work, args=("capture.raw", 1),
                             dll_overrides=PREFER_PROGRAM_FOLDER)
        probe.wait(30)
        self.assertEqual(self.announced(work), ["dsound.dll.loaded"])

    def test_the_recorder_records_an_mp3_and_loads_neither_planted_library(self):
        files = {"solmeto.exe": self.h.exe("solmeto.exe"), "setting.ini": settings(threshold=20),
                 "lame_enc.dll": self.bridge(), **self.planted()}
        self.work = work = self.h.make_workdir("planted-recorder", files)
        self.app = self.h.start(work / "solmeto.exe", work, dll_overrides=PREFER_PROGRAM_FOLDER)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        self.settle()
        self.manual_recording()
        names = wait_for_recordings(work, 1, timeout=10, extension=".mp3")
        mp3 = Mp3(work / "通話記録" / names[0])
        self.assertGreater(mp3.peak(0, mp3.seconds()), LOUD * 0.7)
        # The level meter is comctl32's: it is there, so the system's library registered it.
        self.assertIn("msctls_progress32", self.h.driver("children"))
        self.close()
        self.assertEqual(self.announced(work), [])

    def test_a_capture_library_that_cannot_be_loaded_is_reported_as_no_capture_device(self):
        ini = settings(threshold=37)
        self.work = work = self.h.make_workdir("no-dsound", {"solmeto.exe": self.h.exe("solmeto.exe"),
                                                            "setting.ini": ini})
        self.app = self.h.start(work / "solmeto.exe", work, dll_overrides="dsound=d")
        box = self.h.answer_msgbox("ok", timeout_ms=20000)
        self.assertEqual(box.caption, "ソルメト：エラー報告")
        self.assertEqual(box.text, "ケーブルを接続していません\n\nエラーコード = 0005")
        self.app.wait(20)
        self.assertEqual((work / "setting.ini").read_bytes(), ini)


if __name__ == "__main__":
    unittest.main()
