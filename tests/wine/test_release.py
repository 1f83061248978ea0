"""The release zip as a Windows user gets it: unpacked into a fresh folder, recording under Wine, its files read back."""
import hashlib
import re
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

from harness import MAIN_CLASS, silence, tone, wine_path
from recorder_files import Mp3, Wav, wait_for_recordings
from test_mp3 import FAILED_INIT, MISSING_ENTRY, MISSING_LIBRARY
from test_recorder import RecorderTest

ROOT = Path(__file__).resolve().parent.parent.parent
GUIDE = "はじめにお読みください.txt"
RELEASE_FILES = {"solmeto.exe", "setting.ini", "lame_enc.dll", "LAME-COPYING.txt", GUIDE}
LOUD = 16000
CALL_HZ = 440
# The shipped setting.ini: Auto from the start, threshold 10, a recording closes after 20 s of silence.
SHIPPED_SILENCE_S = 20


def release_version():
    return (ROOT / "VERSION").read_text(encoding="ascii").strip()


def release_zip():
    return ROOT / "dist" / f"solmeto-{release_version()}-win32.zip"


def entry_name(info):
    """An entry's name as Explorer on Japanese Windows reads it: Shift-JIS unless the UTF-8 flag is set."""
    if info.flag_bits & 0x800:
        return info.filename
    return info.filename.encode("cp437").decode("cp932")


def release_entries():
    with zipfile.ZipFile(release_zip()) as z:
        return {entry_name(i): z.read(i) for i in z.infolist() if not i.is_dir()}


def pitch(samples, rate):
    """Frequency of a tone from its zero crossings."""
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / rate)


def loud_span(samples, rate, level):
    """(first, last) second of the samples louder than level, by 10 ms windows."""
    step = rate // 100
    loud = [i for i in range(0, len(samples), step) if max(map(abs, samples[i:i + step])) > level]
    return (loud[0] / rate, (loud[-1] + step) / rate) if loud else None


class ReleaseZip(unittest.TestCase):
    def setUp(self):
        self.assertTrue(release_zip().is_file(), f"no {release_zip()} (bash scripts/package.sh)")
        self.entries = release_entries()

    def test_one_folder_with_the_release_files_and_its_checksum(self):
        folder = f"solmeto-{release_version()}/"
        self.assertEqual({n[len(folder):] for n in self.entries if n.startswith(folder)}, RELEASE_FILES)
        self.assertEqual(len(self.entries), len(RELEASE_FILES), sorted(self.entries))
        sums = (ROOT / "dist" / "SHA256SUMS").read_text(encoding="ascii")
        self.assertEqual(sums, f"{hashlib.sha256(release_zip().read_bytes()).hexdigest()}  {release_zip().name}\n")

    def test_lame_enc_dll_is_a_32_bit_windows_dll_that_needs_only_system_dlls(self):
        dll = self.entries[f"solmeto-{release_version()}/lame_enc.dll"]
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "lame_enc.dll"
            path.write_bytes(dll)
            dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(path)], capture_output=True, text=True,
                                  check=True).stdout
        self.assertIn("file format pei-i386", dump)
        self.assertRegex(dump, r"Characteristics 0x[0-9a-f]+\n(?:\s+.*\n)*?\s+DLL\n")
        imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertEqual(imports, {"kernel32.dll", "msvcrt.dll"})
        exports = set(re.findall(r"^\s+\[\s*\d+\] (be\w+)$", dump, re.M))
        self.assertEqual(exports, {"beInitStream", "beEncodeChunk", "beDeinitStream", "beCloseStream", "beVersion"})
        licence = self.entries[f"solmeto-{release_version()}/LAME-COPYING.txt"].decode("ascii")
        self.assertIn("GNU LIBRARY GENERAL PUBLIC LICENSE", licence)


class Guide(unittest.TestCase):
    """The guide is Shift-JIS with CRLF, and every text it quotes as the program's is the program's own."""

    def setUp(self):
        entries = release_entries()
        folder = f"solmeto-{release_version()}/"
        self.raw = entries[folder + GUIDE]
        self.exe = entries[folder + "solmeto.exe"]
        self.text = self.raw.decode("cp932")

    def boxes(self):
        """The message boxes the guide shows: lines between ┌ and └, each after its │."""
        found, current = [], None
        for line in self.text.split("\r\n"):
            body = line.lstrip("　 ")
            if body.startswith("┌"):
                current = []
            elif body.startswith("└") and current is not None:
                found.append("\n".join(current))
                current = None
            elif current is not None:
                self.assertTrue(body.startswith("│"), f"a line inside a box without its │: {line!r}")
                current.append(body[1:])
        self.assertIsNone(current, "a box is not closed")
        return found

    def test_shift_jis_with_crlf_line_ends(self):
        self.assertEqual(self.raw.count(b"\n"), self.raw.count(b"\r\n"))
        self.assertEqual(self.raw.count(b"\r"), self.raw.count(b"\r\n"))
        self.assertTrue(self.raw.endswith(b"\r\n"))
        self.assertGreater(self.raw.count(b"\r\n"), 100)
        self.assertNotIn("@", self.text.replace("\r\n", ""), "a placeholder was left unreplaced")

    def test_every_message_it_explains_is_the_programs_own(self):
        boxes = self.boxes()
        for text in boxes:
            self.assertTrue(b"\0" + text.encode("cp932") + b"\0" in self.exe, f"not a text of solmeto.exe: {text!r}")
        # The messages the guide must explain: the device errors, the encoder notices, a kept temporary file,
        # a full disk.
        for text in ("ケーブルを接続していません\n\nエラーコード = 0005", MISSING_LIBRARY, MISSING_ENTRY, FAILED_INIT,
                     "録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。",
                     "ファイル書き込みエラー", "録音ファイルを作成できません。\n保存場所を確認してください。"):
            self.assertIn(text, boxes)
        self.assertGreaterEqual(len(boxes), 20)

    def test_every_quoted_window_text_is_the_programs_own(self):
        quoted = re.findall(r"「([^」\r\n]+)」", self.text)
        self.assertGreater(len(quoted), 40)
        for text in quoted:
            self.assertTrue(text.encode("cp932") in self.exe, f"「{text}」 is not a text of solmeto.exe")

    def test_names_the_version_and_where_lame_comes_from(self):
        version = release_version()
        self.assertIn(f"バージョン {version}", self.text)
        self.assertIn(f"solmeto-{version}-win32.zip", self.text)
        lame = (ROOT / "build" / "lame-pe" / "lame-source.txt").read_text().strip()
        self.assertIn(f"https://sources.debian.org/src/lame/{lame}/", self.text)
        self.assertIn("LAME-COPYING.txt", self.text)


class UnpackedRelease(RecorderTest):
    """The zip unpacked into a fresh folder of the run's fresh prefix, started there as a user would."""

    def unpack(self, name, leave_out=()):
        entries = {n: data for n, data in release_entries().items() if n.rsplit("/", 1)[-1] not in leave_out}
        work = self.h.make_workdir(name, entries)
        folders = [p for p in work.iterdir() if p.is_dir()]
        self.assertEqual([p.name for p in folders], [f"solmeto-{release_version()}"])
        return folders[0]

    def probe(self, *args):
        work = self.h.make_workdir(f"release-probe-{time.monotonic_ns()}",
                                   {"release_probe.exe": self.h.exe("release_probe.exe")})
        proc = self.h.start(work / "release_probe.exe", work, args=args)
        self.assertEqual(proc.wait(60), 0, proc.output())
        pairs = [line.split("\t", 1) for line in proc.output().splitlines() if "\t" in line]
        return pairs

    def no_other_lame_enc_dll_in_the_prefix(self):
        found = [p for p in Path(self.h.prefix).rglob("*") if p.name.lower() == "lame_enc.dll"]
        self.assertEqual(found, [], "the prefix must hold no lame_enc.dll of its own")

    def auto_call(self, folder):
        """The shipped settings start in Auto mode: a call on the line, then the silence that closes it."""
        time.sleep(2.0)
        self.h.feed(silence(0.5) + tone(4.0, LOUD, CALL_HZ))
        names = wait_for_recordings(folder, 1, timeout=SHIPPED_SILENCE_S + 15)
        self.assertEqual(len(names), 1, names)
        return folder / "通話記録" / names[0]

    def check_call(self, samples, rate, seconds):
        span = loud_span(samples, rate, LOUD * 0.5)
        self.assertIsNotNone(span, "the recording holds nothing of the call")
        start, end = span
        # From the first recorded block of the call to its end; the silence that closed it follows.
        self.assertGreaterEqual(end - start, 2.5)
        self.assertLessEqual(end - start, 4.3)
        self.assertGreater(max(map(abs, samples)), LOUD * 0.7)
        self.assertAlmostEqual(pitch(samples[int(start * rate) + 400:int(end * rate) - 400], rate), CALL_HZ,
                               delta=10)
        self.assertGreaterEqual(seconds - end, SHIPPED_SILENCE_S - 3)
        self.assertLess(max(map(abs, samples[int((end + 0.3) * rate):])), 500)

    def test_records_an_automatic_call_as_mp3_through_its_own_lame_enc_dll(self):
        self.no_other_lame_enc_dll_in_the_prefix()
        folder = self.unpack("release-mp3")
        self.app = self.h.start(folder / "solmeto.exe", folder)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        self.h.driver("no-msgbox", "--for", 3000, timeout=30)  # the shipped settings show the encoder's notices
        self.assertEqual(self.h.get_text(0), "ソルメト")
        modules = [v for k, v in self.probe("modules", MAIN_CLASS) if k == "module"]
        lame = [m for m in modules if m.lower().endswith("\\lame_enc.dll")]
        self.assertEqual(lame, [wine_path(folder / "lame_enc.dll")])
        mp3_path = self.auto_call(folder)
        self.h.driver("no-msgbox", "--for", 500, timeout=30)
        self.assertTrue(mp3_path.name.endswith(".mp3"), mp3_path.name)
        mp3 = Mp3(mp3_path)
        self.assertEqual((mp3.bitrates, mp3.rates, mp3.modes), ({32}, {8000}, {"mono"}))
        # Decoded: the line itself, 8000 Hz mono, at the call's own pace.
        self.check_call(mp3.samples, 8000, mp3.seconds())
        self.close()
        version = dict(self.probe("be-version", wine_path(folder / "lame_enc.dll")))
        lame_version = (ROOT / "build" / "lame-pe" / "lame-source.txt").read_text().strip()
        self.assertEqual(version["dll"], "1.32")
        self.assertEqual(version["engine"], lame_version.split("-")[0])
        self.assertEqual(version["loaded-from"], wine_path(folder / "lame_enc.dll"))

    def test_without_lame_enc_dll_it_records_wav_after_the_notice(self):
        self.no_other_lame_enc_dll_in_the_prefix()
        folder = self.unpack("release-wav", leave_out={"lame_enc.dll"})
        self.app = self.h.start(folder / "solmeto.exe", folder)
        box = self.h.answer_msgbox("no", timeout_ms=20000)
        self.assertEqual((box.caption, box.text, box.buttons), ("ソルメト", MISSING_LIBRARY, [6, 7]))
        wav_path = self.auto_call(folder)
        self.assertTrue(wav_path.name.endswith(".wav"), wav_path.name)
        wav = Wav(wav_path)
        self.assertEqual(wav.header_problems(8000), [])
        self.check_call(wav.samples, 8000, wav.seconds())
        self.close()
        self.assertEqual((folder / "setting.ini").read_bytes()[9], 1, "No keeps the notice for the next start")

    def test_version_resources_read_back_equal_the_release_version(self):
        folder = self.unpack("release-version")
        version = release_version()
        for name, file_type, description in (("solmeto.exe", "1", "通話録音"), ("lame_enc.dll", "2", "MP3")):
            lines = self.probe("version", wine_path(folder / name))
            info = dict(lines)
            self.assertEqual(info["fixed-file"], version + ".0", name)
            self.assertEqual(info["fixed-product"], version + ".0", name)
            self.assertEqual(info["file-type"], file_type, name)
            self.assertEqual([v for k, v in lines if k == "translation"], ["041103a4"], name)
            strings = {k.split(" ", 2)[2]: v for k, v in lines if k.startswith("string 041103a4 ")}
            self.assertEqual(strings["FileVersion"], version, name)
            self.assertEqual(strings["ProductVersion"], version, name)
            self.assertEqual(strings["ProductName"], "ソルメト", name)
            self.assertEqual(strings["OriginalFilename"], name)
            self.assertIn(description, strings["FileDescription"], name)
            self.assertTrue(strings["CompanyName"] and strings["LegalCopyright"], name)


if __name__ == "__main__":
    unittest.main()
