"""The release zip as a Windows user gets it: unpacked into a fresh folder, recording under Wine, its files read back."""
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

from controls import kIdAuto, kIdManual, kIdRecordings, kIdSettings, kIdStop
from harness import MAIN_CLASS, DriverError, silence, tone, wine_path
from program_boxes import ProgramBoxes
from recorder_files import Mp3, Wav, settings, wait_for_recordings
import test_executable
from test_mp3 import FAILED_INIT, MISSING_ENTRY, MISSING_LIBRARY
from test_recorder import RecorderTest

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import release_record  # noqa: E402
GUIDE = "はじめにお読みください.txt"
ENGLISH_GUIDE = "README-English.txt"
RELEASE_FILES = {"solmeto.exe", "setting.ini", "lame_enc.dll", "LAME-COPYING.txt", GUIDE, ENGLISH_GUIDE}
LOUD = 16000
CALL_HZ = 440
# The shipped setting.ini: Auto from the start, threshold 10, a recording closes after 20 s of silence.
SHIPPED_SILENCE_S = 20
MESSAGES_CHAPTER = "メッセージの意味と対処"
# In a box of the guide, ＜...＞ stands for what the program fills in: a %s or %d of its text, or a number.
PLACEHOLDER = re.compile(r"＜[^＞\n]*＞")
MANIFEST_NS = {"v3": "urn:schemas-microsoft-com:asm.v3", "compat": "urn:schemas-microsoft-com:compatibility.v1",
               "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings"}
# The supportedOS ids Windows defines, as the guide names the versions (one id stands for 10 and 11).
WINDOWS_VERSIONS = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
                    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
                    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10／11"}
ENGLISH_VERSIONS = {"Vista": "Vista", "7": "7", "8": "8", "8.1": "8.1", "10／11": "10 and 11"}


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


def embedded_manifest(exe):
    """The application manifest a program carries, as Windows reads it at process creation."""
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "solmeto.exe"
        path.write_bytes(exe)
        return ElementTree.fromstring(test_executable.resources(path)[(test_executable.RT_MANIFEST, 1)])


PROGRAM_TABLES = ROOT / "build" / "native" / "program_tables"


def program_tables():
    """The program's own tables as its native build prints them (tests/wine/program_tables.cpp): the name formats
    as (first field, printf form, list text) and the settings window's fixed lists by name."""
    if not PROGRAM_TABLES.exists():
        raise AssertionError(f"{PROGRAM_TABLES} is not built (bash scripts/build.sh)")
    out = subprocess.run([str(PROGRAM_TABLES)], capture_output=True, check=True).stdout.decode("cp932")
    formats, lists = [], {}
    for line in out.splitlines():
        kind, *fields = line.split("\t")
        if kind == "format":
            index, first, form, text = fields
            assert int(index) == len(formats), line
            formats.append((int(first), form, text))
        else:
            name, index, text = fields
            assert int(index) == len(lists.setdefault(name, [])), line
            lists[name].append(text)
    return formats, lists


def lines_match(guide_lines, program_lines):
    return len(guide_lines) == len(program_lines) and all(
        re.fullmatch(r"(?:%[sd]|\d+)".join(map(re.escape, PLACEHOLDER.split(g))), p)
        for g, p in zip(guide_lines, program_lines))


def box_pieces(lines, texts):
    """The program's texts a box of the guide is made of, in order, or None. A line that is only a placeholder
    may stand for what the program puts between two of them (a list of names)."""
    if not lines:
        return []
    for text in sorted(texts):
        own = text.rstrip("\n").split("\n")
        rest = box_pieces(lines[len(own):], texts) if lines_match(lines[:len(own)], own) else None
        if rest is not None:
            return [text] + rest
    if PLACEHOLDER.fullmatch(lines[0]):
        return box_pieces(lines[1:], texts)
    return None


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
        self.assertEqual(sums, "".join(f"{hashlib.sha256(z.read_bytes()).hexdigest()}  {z.name}\n"
                                       for z in (release_zip(), lame_source_zip())))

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

    def test_the_program_asks_for_the_japanese_code_page_whatever_the_system_locale(self):
        manifest = embedded_manifest(self.entries[f"solmeto-{release_version()}/solmeto.exe"])
        found = manifest.findall("v3:application/v3:windowsSettings/ws2019:activeCodePage", MANIFEST_NS)
        self.assertEqual([e.text for e in found], ["ja-JP"])


class GuideText(unittest.TestCase):
    """Reading a guide of the zip: its ■ chapters and its framed message boxes."""

    def read(self, name, encoding):
        entries = release_entries()
        folder = f"solmeto-{release_version()}/"
        self.raw = entries[folder + name]
        self.exe = entries[folder + "solmeto.exe"]
        self.ini = entries[folder + "setting.ini"]
        self.text = self.raw.decode(encoding)

    def assert_crlf(self):
        self.assertEqual(self.raw.count(b"\n"), self.raw.count(b"\r\n"))
        self.assertEqual(self.raw.count(b"\r"), self.raw.count(b"\r\n"))
        self.assertTrue(self.raw.endswith(b"\r\n"))
        self.assertGreater(self.raw.count(b"\r\n"), 100)
        self.assertNotIn("@", self.text.replace("\r\n", ""), "a placeholder was left unreplaced")

    def assert_quoted_texts_are_the_programs(self, least):
        quoted = re.findall(r"「([^」\r\n]+)」", self.text)
        self.assertGreater(len(quoted), least)
        for text in quoted:
            self.assertTrue(text.encode("cp932") in self.exe, f"「{text}」 is not a text of solmeto.exe")

    def assert_name_example_is_the_programs(self, chapter):
        formats, _ = program_tables()
        self.assertLess(self.ini[11], len(formats))
        first, form, _ = formats[self.ini[11]]
        m = re.search(r"(\d{4})年 ?(\d+)月 ?(\d+)日 ?(\d+)時 ?(\d+)分 ?(\d+)秒\.mp3", chapter)
        self.assertIsNotNone(m, "no example name")
        numbers = tuple(map(int, m.groups()))
        self.assertTrue(any(n < 10 for n in numbers), "an example without a one-digit number shows no padding")
        self.assertEqual(m.group(0), form % numbers[first:] + ".mp3")

    def assert_upgrade_steps(self, chapter, copy):
        """The zip's folder is named by the version, and the one step that copies names the program and the
        library only: setting.ini stays the user's."""
        self.assertIn(f"solmeto-{release_version()}", chapter)
        steps = re.findall(r"^\d\. (.*?)(?=^\d\. |\n\n)", chapter, re.M | re.S)
        self.assertGreaterEqual(len(steps), 3, chapter)
        copying = [s for s in steps if copy in s]
        self.assertEqual(len(copying), 1, steps)
        self.assertEqual(set(re.findall(r"[\w.-]+\.(?:exe|dll|ini|txt)", copying[0])), {"solmeto.exe", "lame_enc.dll"})

    def declared_windows_versions(self):
        manifest = embedded_manifest(self.exe)
        ids = [e.get("Id").lower() for e in
               manifest.iterfind("compat:compatibility/compat:application/compat:supportedOS", MANIFEST_NS)]
        self.assertGreaterEqual(len(ids), 1)
        return [WINDOWS_VERSIONS[i] for i in ids]

    def chapters(self):
        """Chapter number -> (title, text) of the guide's ■ headings, with LF line ends."""
        found = {}
        for part in re.split(r"\n(?=■ )", self.text.replace("\r\n", "\n"))[1:]:
            m = re.match(r"■ (\d+)\. ([^\n]+)", part)
            self.assertIsNotNone(m, part[:40])
            found[int(m.group(1))] = (m.group(2), part)
        return found

    def chapter(self, title):
        found = [text for t, text in self.chapters().values() if t == title]
        self.assertEqual(len(found), 1, f"one chapter {title}")
        return found[0]

    def boxes(self, text=None):
        """The message boxes the guide shows: lines between ┌ and └, each after its │."""
        found, current = [], None
        for line in (self.text if text is None else text).replace("\r\n", "\n").split("\n"):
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


class Guide(GuideText):
    """The guide is Shift-JIS with CRLF, and every text it quotes as the program's is the program's own."""

    def setUp(self):
        self.read(GUIDE, "cp932")

    def test_shift_jis_with_crlf_line_ends(self):
        self.assert_crlf()

    def test_every_message_it_explains_is_the_programs_own(self):
        boxes = self.boxes()
        for text in boxes:
            if PLACEHOLDER.search(text):
                continue  # what the program fills in; the list of messages is held to the program below
            self.assertTrue(b"\0" + text.encode("cp932") + b"\0" in self.exe, f"not a text of solmeto.exe: {text!r}")
        # The messages the guide must explain: the device errors, the encoder notices, a kept temporary file,
        # a full disk.
        for text in ("ケーブルを接続していません\n\nエラーコード = 0005", MISSING_LIBRARY, MISSING_ENTRY, FAILED_INIT,
                     "録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。",
                     "ファイル書き込みエラー", "録音ファイルを作成できません。\n保存場所を確認してください。"):
            self.assertIn(text, boxes)
        self.assertGreaterEqual(len(boxes), 20)

    def test_its_list_of_messages_is_the_programs_boxes(self):
        program = ProgramBoxes(ROOT).texts()
        self.assertGreaterEqual(len(program), 25)
        used = []
        for box in self.boxes(self.chapter(MESSAGES_CHAPTER)):
            pieces = box_pieces(box.split("\n"), program)
            self.assertTrue(pieces, f"not a message box of the program: {box!r}")
            used += pieces
        self.assertEqual(sorted(program - set(used)), [], "message boxes of the program that the guide does not list")
        for text in set(used) & program:
            self.assertTrue(b"\0" + text.encode("cp932") + b"\0" in self.exe, f"not a text of solmeto.exe: {text!r}")

    def test_every_chapter_reference_names_the_chapter_it_points_to(self):
        chapters = self.chapters()
        self.assertEqual(sorted(chapters), list(range(1, len(chapters) + 1)))
        flat = re.sub(r"\n[　 ]*", "", self.text.replace("\r\n", "\n"))
        references = list(re.finditer(r"(\d+) 章", flat))
        self.assertGreaterEqual(len(references), 10)
        for m in references:
            number = int(m.group(1))
            self.assertIn(number, chapters, f"{m.group(0)}: no such chapter")
            self.assertTrue(flat.startswith(f"（{chapters[number][0]}）", m.end()),
                            f"{flat[m.start():m.end() + 30]!r} is not chapter {number}, {chapters[number][0]}")

    def test_its_name_example_is_the_name_the_program_gives(self):
        self.assert_name_example_is_the_programs(self.chapter("録音の保存場所と名前"))

    def test_the_first_settings_it_lists_are_the_shipped_setting_ini(self):
        listed = dict(re.findall(r"^　・(.+?)：(.+)$", self.chapter("設定画面").split("□ 最初の設定")[1], re.M))
        _, lists = program_tables()
        mp3, wav = lists["quality.mp3"], lists["quality.wav"]
        quality = (self.ini[10] >> 1) & 3

        def entries(offset):
            slots = (self.ini[offset + 262 * n:offset + 262 * (n + 1)].split(b"\0")[0] for n in range(5))
            return [f"「{slot.decode('cp932')}」" for slot in slots if slot]

        volume = int.from_bytes(self.ini[4:8], "little", signed=True)
        self.assertEqual(listed, {
            "しきい値": str(int.from_bytes(self.ini[0:4], "little", signed=True)),
            "「無音の秒数」": f"{(self.ini[8] + 1) * 10} 秒",
            "「起動」": f"「{lists['startup'][self.ini[10] & 1]}」",
            "「音質」": f"「{mp3[quality]}」（MP3 が使えないときは「{wav[min(quality, len(wav) - 1)]}」）",
            "「通話記録のファイル名形式(名前入力窓が空白で有効)」":
                f"「{lists['format'][self.ini[11]]}」",
            "「通話記録の保存場所」": entries(14)[self.ini[12]],
            "「停止アプリケーション(リスト全てが対象)」": "、".join(entries(1324)) or "なし",
            "MP3 のお知らせ": "出す" if self.ini[9] else "出さない",
            "再生の音量": "最大" if volume == 0 else str(volume),
        })

    def test_it_names_the_windows_versions_the_program_declares(self):
        versions = "／".join(self.declared_windows_versions())
        self.assertIn(f"\n　Windows：Windows {versions}（", self.chapter("動作環境"))

    def test_every_quoted_window_text_is_the_programs_own(self):
        self.assert_quoted_texts_are_the_programs(40)

    def test_names_the_version_and_where_lame_comes_from(self):
        version = release_version()
        self.assertIn(f"バージョン {version}", self.text)
        self.assertIn(f"solmeto-{version}-win32.zip", self.text)
        self.assertIn(f"solmeto-{version}-lame-source.zip", self.chapter("使用許諾・免責"))
        lame = (ROOT / "build" / "lame-pe" / "lame-source.txt").read_text().strip()
        self.assertIn(f"https://sources.debian.org/src/lame/{lame}/", self.text)
        self.assertIn("LAME-COPYING.txt", self.text)

    def test_upgrading_copies_the_program_and_the_library_and_keeps_setting_ini(self):
        chapter = self.chapter("バージョンアップ")
        self.assert_upgrade_steps(chapter, "コピー")
        self.assertIn("setting.ini だけはコピーしないでください", chapter)

    def test_it_says_the_windows_are_worked_with_the_mouse(self):
        chapter = self.chapter("メイン画面")
        self.assertIn("マウスで操作します", chapter)
        self.assertIn("Alt＋F4", chapter)


class EnglishGuide(GuideText):
    """The English guide: UTF-8 with a BOM and CRLF, which Notepad reads on any Windows; what it quotes of the
    program (its Japanese texts in 「 」, its boxes), the files it lists and the settings it gives are the release's."""

    def setUp(self):
        self.read(ENGLISH_GUIDE, "utf-8-sig")

    def flat(self):
        return re.sub(r"\n[　 ]*", " ", self.text.replace("\r\n", "\n"))

    def test_utf8_with_a_bom_and_crlf_line_ends(self):
        self.assertTrue(self.raw.startswith(b"\xef\xbb\xbf"), "no UTF-8 byte order mark")
        self.assert_crlf()
        self.assertIn(f"Solmeto version {release_version()} (solmeto-{release_version()}-win32.zip)", self.flat())

    def test_upgrading_copies_the_program_and_the_library_and_keeps_setting_ini(self):
        chapter = self.chapter("Upgrading")
        self.assert_upgrade_steps(chapter, "Copy")
        self.assertIn("Do not copy setting.ini.", chapter)

    def test_it_says_the_windows_are_worked_with_the_mouse(self):
        chapter = self.chapter("The main window")
        self.assertIn("Solmeto is used with the mouse.", chapter)
        self.assertIn("Alt+F4", chapter)

    def test_every_quoted_text_and_box_is_the_programs_own(self):
        self.assert_quoted_texts_are_the_programs(40)
        program = ProgramBoxes(ROOT).texts()
        boxes = self.boxes()
        self.assertGreaterEqual(len(boxes), 4)
        for box in boxes:
            pieces = box_pieces(box.split("\n"), program)
            self.assertTrue(pieces, f"not a message box of the program: {box!r}")
            for text in pieces:
                self.assertTrue(b"\0" + text.encode("cp932") + b"\0" in self.exe, f"not a text of solmeto.exe: {text!r}")

    def test_the_files_it_lists_are_the_zips(self):
        listed = re.findall(r"^  - (\S+): ", self.chapter("What is in the folder"), re.M)
        self.assertEqual(sorted(listed), sorted(RELEASE_FILES))

    def test_every_chapter_reference_names_the_chapter_it_points_to(self):
        chapters = self.chapters()
        self.assertEqual(sorted(chapters), list(range(1, len(chapters) + 1)))
        references = list(re.finditer(r"[Cc]hapter (\d+) \(([^)]+)\)", self.flat()))
        self.assertGreaterEqual(len(references), 5)
        for m in references:
            number = int(m.group(1))
            self.assertIn(number, chapters, f"{m.group(0)}: no such chapter")
            self.assertEqual(m.group(2), chapters[number][0], m.group(0))

    def test_the_windows_versions_name_example_and_first_settings_are_the_programs(self):
        *older, last = [ENGLISH_VERSIONS[v] for v in self.declared_windows_versions()]
        self.assertIn(f"\nWindows: Windows {', '.join(older + [last])} (", self.text.replace("\r\n", "\n"))
        self.assert_name_example_is_the_programs(self.chapter("Where recordings go, and their names"))
        first = re.sub(r"\s+", " ", self.chapter("The settings window").split("The first settings")[1])
        m = re.search(r": (automatic recording|stopped) from the start, threshold (\d+), (\d+) seconds of silence, "
                      r"(high|medium|low) quality, the 「(.+?)」 folder, no programs to stop\.", first)
        self.assertIsNotNone(m, first)
        self.assertEqual(m.groups(), ("automatic recording" if self.ini[10] & 1 else "stopped",
                                      str(int.from_bytes(self.ini[0:4], "little", signed=True)),
                                      str((self.ini[8] + 1) * 10), ("high", "medium", "low")[(self.ini[10] >> 1) & 3],
                                      "通話記録"))
        self.assertEqual(self.ini[12], 0, "the first settings name the default folder")
        self.assertEqual(self.ini[1324:2634].strip(b"\0"), b"", "the first settings list no programs to stop")
        lame = (ROOT / "build" / "lame-pe" / "lame-source.txt").read_text().strip()
        self.assertIn(f"https://sources.debian.org/src/lame/{lame}/", self.text)
        self.assertIn(f"solmeto-{release_version()}-lame-source.zip", self.chapter("Licences and warranty"))


class UnpackedRelease(RecorderTest):
    """The zip unpacked into a fresh folder of the run's fresh prefix, started there as a user would."""

    def unpack(self, name, leave_out=()):
        entries = {n: data for n, data in release_entries().items() if n.rsplit("/", 1)[-1] not in leave_out}
        work = self.h.make_workdir(name, entries)
        folders = [p for p in work.iterdir() if p.is_dir()]
        self.assertEqual([p.name for p in folders], [f"solmeto-{release_version()}"])
        return folders[0]

    def probe(self, *args, locale=None):
        work = self.h.make_workdir(f"release-probe-{time.monotonic_ns()}",
                                   {"release_probe.exe": self.h.exe("release_probe.exe")})
        proc = self.h.start(work / "release_probe.exe", work, args=args, locale=locale)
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

    def test_an_older_release_folder_upgraded_as_the_guides_say_keeps_its_settings_and_recordings(self):
        recorded = release_record.parse((ROOT / release_record.RECORD).read_text(encoding="utf-8"))
        older = [v for v, _ in recorded if release_record.version_key(v) < release_record.version_key(release_version())]
        self.assertTrue(older, "no release below VERSION in releases.txt")
        # The user's own settings: Auto, threshold 25, 10 s of silence, medium quality, names by time of day, the
        # second of two save folders.
        mine = settings(threshold=25, silence_choice=0, auto=True, quality=1, name_format=3, folder_choice=1,
                        save_folders=("通話記録", "保管"))
        old_files = {name: f"{older[-1]}'s {name}".encode("ascii") for name in RELEASE_FILES - {GUIDE}}
        old_files.update({GUIDE: "前の版の説明".encode("cp932"), "setting.ini": mine,
                          "通話記録/2025年 1月 6日 9時 0分 0秒.mp3": b"an older call",
                          "保管/10時 0分 0秒.mp3": b"a kept call"})
        older_folder = f"solmeto-{older[-1]}"
        parent = self.h.make_workdir("release-upgrade", {f"{older_folder}/{n}": d for n, d in old_files.items()})
        folder = parent / older_folder

        def files_of_the_older_folder():
            return {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*")
                    if p.is_file() and not p.relative_to(folder).as_posix().startswith("solmeto-")}

        # The obvious ways: the new zip extracted where the older one was, or into the older folder itself, every
        # "replace" answered yes.
        for where in (parent, folder):
            for name, data in release_entries().items():
                (where / name).parent.mkdir(parents=True, exist_ok=True)
                (where / name).write_bytes(data)
            now = files_of_the_older_folder()
            self.assertEqual(sorted(n for n in set(now) | set(old_files) if now.get(n) != old_files.get(n)), [],
                             f"files of the older folder replaced by the zip extracted into {where.name}")
        new_folder = parent / f"solmeto-{release_version()}"
        self.assertNotEqual(new_folder.name, older_folder)
        self.assertEqual({p.name for p in new_folder.iterdir()}, RELEASE_FILES)

        # The guides' way: the program and the library copied over the older ones.
        for name in ("solmeto.exe", "lame_enc.dll"):
            (folder / name).write_bytes((new_folder / name).read_bytes())
        self.app = self.h.start(folder / "solmeto.exe", folder)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        self.h.driver("no-msgbox", "--for", 2000, timeout=30)
        time.sleep(1.0)
        self.h.feed(silence(0.5) + tone(4.0, LOUD, CALL_HZ))
        names = wait_for_recordings(folder, 2, timeout=10 + 15, folder="保管")
        new = [n for n in names if n != "10時 0分 0秒.mp3"]
        self.assertEqual(len(new), 1, names)
        self.assertRegex(new[0], r"^[ \d]\d時[ \d]\d分[ \d]\d秒\.mp3$")
        self.assertEqual(Mp3(folder / "保管" / new[0]).bitrates, {16})
        self.close()
        self.assertEqual((folder / "setting.ini").read_bytes(), mine)
        self.assertEqual((folder / "通話記録" / "2025年 1月 6日 9時 0分 0秒.mp3").read_bytes(), b"an older call")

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

    def test_on_an_english_system_locale_it_is_japanese_all_the_same(self):
        english = "en_US.UTF-8"
        if "en_US.utf8" not in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split():
            self.skipTest(f"no {english} locale on this machine (scripts/setup.sh generates it)")
        folder = self.unpack("release-english")
        # A program without the manifest's code page gets 1252 here, and the recorder's texts would be mojibake.
        self.assertEqual(dict(self.probe("code-page", locale=english))["code-page"], "1252")
        self.app = self.h.start(folder / "solmeto.exe", folder, locale=english)
        try:
            self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        except DriverError as e:
            self.fail(f"no window of class {MAIN_CLASS} on {english}: its Shift-JIS texts were not read as code "
                      f"page 932 ({e})")
        self.h.driver("no-msgbox", "--for", 3000, timeout=30)
        self.assertEqual([self.h.get_text(i) for i in (0, kIdManual, kIdAuto, kIdStop, kIdSettings, kIdRecordings)],
                         ["ソルメト", "手動録音開始", "自動録音", "録音中止", "設定", "記録操作"])
        mp3_path = self.auto_call(folder)
        self.assertRegex(mp3_path.name, r"^\d{4}年[ \d]\d月[ \d]\d日[ \d]\d時[ \d]\d分[ \d]\d秒\.mp3$")
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(RELEASE_FILES | {"通話記録"}))
        self.close()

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


def lame_source_zip():
    return ROOT / "dist" / f"solmeto-{release_version()}-lame-source.zip"


def source_date_epoch():
    """The one date of the release, as scripts/package.sh takes it."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], capture_output=True, text=True,
                              check=True).stdout)


class PeImage:
    """Just enough of a 32-bit PE file to read its time stamps and its icon resources."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0"
        sections, self.link_time, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
        optional = pe + 24
        assert struct.unpack_from("<H", data, optional)[0] == 0x10B
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(16)]
        self.sections = [struct.unpack_from("<IIII", data, optional + optional_size + 40 * i + 8)
                         for i in range(sections)]

    def offset(self, rva):
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def export_time(self):
        rva, size = self.directories[0]
        return struct.unpack_from("<I", self.data, self.offset(rva) + 4)[0] if size else None

    def resource_tree(self):
        """({type: {name: data}} of the first language of each resource, every directory's time stamp)."""
        base = self.offset(self.directories[2][0])
        times = []

        def directory(at):
            times.append(struct.unpack_from("<I", self.data, base + at + 4)[0])
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            return [struct.unpack_from("<II", self.data, base + at + 16 + 8 * i) for i in range(named + ids)]

        def first_leaf(at):
            while True:
                _, child = directory(at)[0]
                if not child & 0x80000000:
                    rva, size = struct.unpack_from("<II", self.data, base + child)
                    return self.data[self.offset(rva):self.offset(rva) + size]
                at = child & 0x7FFFFFFF

        tree = {kind: {name: first_leaf(child & 0x7FFFFFFF) for name, child in directory(types & 0x7FFFFFFF)}
                for kind, types in directory(0)}
        return tree, times

    def icons(self):
        """(width, height, bits, image bytes) of the first icon group."""
        tree, _ = self.resource_tree()
        group = next(iter(tree[14].values()))  # RT_GROUP_ICON
        count = struct.unpack_from("<H", group, 4)[0]
        found = []
        for i in range(count):
            width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            found.append((width or 256, height or 256, bits, tree[3][icon_id]))  # RT_ICON
        return found


class ReproducibleRelease(unittest.TestCase):
    """Both archives carry one date, fixed modes, Windows line ends where a Windows user reads; the binaries carry
    no link time; the same commit built again from clean clones gives the same bytes."""

    def setUp(self):
        self.assertTrue(lame_source_zip().is_file(), f"no {lame_source_zip()} (bash scripts/package.sh)")
        self.folder = f"solmeto-{release_version()}/"
        self.entries = release_entries()

    def test_entries_carry_the_commit_date_in_japanese_time_and_unix_modes(self):
        # Zip times are local times to the 2 seconds: the users' Japan Standard Time, UTC+9.
        expected = time.gmtime(source_date_epoch() + 9 * 3600)[:6]
        expected = expected[:5] + (expected[5] // 2 * 2,)
        for path in (release_zip(), lame_source_zip()):
            with zipfile.ZipFile(path) as z:
                infos = z.infolist()
            self.assertTrue(infos[0].is_dir(), path.name)
            for info in infos:
                self.assertEqual(info.date_time, expected, (path.name, info.filename))
                self.assertEqual(info.create_system, 3, (path.name, info.filename))
                mode = info.external_attr >> 16
                want = 0o40755 if info.is_dir() else 0o100755 if info.filename.endswith(".sh") else 0o100644
                self.assertEqual(mode, want, f"{path.name}: {info.filename} has mode {mode:o}")
        # A Linux user's unzip keeps the stored modes: the folder must open, the files must not be executable.
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["unzip", "-q", str(release_zip()), "-d", tmp], check=True)
            folder = Path(tmp) / self.folder
            self.assertEqual(folder.stat().st_mode & 0o777, 0o755)
            self.assertEqual({p.name: p.stat().st_mode & 0o777 for p in folder.iterdir()},
                             {name: 0o644 for name in RELEASE_FILES})

    def test_lame_licence_has_crlf_line_ends_in_both_archives(self):
        original = (ROOT / "build" / "lame-pe" / "LAME-COPYING.txt").read_bytes()
        self.assertNotIn(b"\r", original)
        with zipfile.ZipFile(lame_source_zip()) as z:
            beside_source = z.read(f"solmeto-{release_version()}-lame-source/LAME-COPYING.txt")
        for licence in (self.entries[self.folder + "LAME-COPYING.txt"], beside_source):
            self.assertEqual(licence, original.replace(b"\n", b"\r\n"))
            self.assertGreater(licence.count(b"\r\n"), 400)

    def test_binaries_carry_no_link_time(self):
        allowed = {0, source_date_epoch()}
        for name in ("solmeto.exe", "lame_enc.dll"):
            image = PeImage(self.entries[self.folder + name])
            self.assertIn(image.link_time, allowed, name)
            _, times = image.resource_tree()
            self.assertEqual(set(times) - allowed, set(), name)
            if name == "lame_enc.dll":
                self.assertIn(image.export_time(), allowed, name)

    def test_icon_has_16_32_48_and_256_pixel_images(self):
        icons = PeImage(self.entries[self.folder + "solmeto.exe"]).icons()
        self.assertEqual(sorted(w for w, _, _, _ in icons), [16, 32, 48, 256])
        for width, height, bits, blob in icons:
            self.assertEqual(width, height)
            if width == 256:
                # Windows reads a 256-pixel icon image as a PNG.
                self.assertEqual(blob[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(blob[12:16], b"IHDR")
                self.assertEqual(struct.unpack_from(">IIBB", blob, 16), (256, 256, 8, 6))  # RGBA
            else:
                size, w, h, _, bitcount = struct.unpack_from("<IiiHH", blob, 0)
                self.assertEqual((size, w, h, bitcount), (40, width, 2 * width, bits))  # colour rows, then mask

    def test_the_same_commit_builds_the_same_archives_from_two_clean_clones(self):
        run = subprocess.run(["bash", str(ROOT / "scripts" / "package.sh"), "--check"], capture_output=True,
                             text=True, timeout=900)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:] + run.stderr[-3000:])
        digests = dict(re.findall(r"package --check: (\S+) identical from both clones, sha256 ([0-9a-f]{64})",
                                  run.stdout))
        self.assertEqual(set(digests), {release_zip().name, lame_source_zip().name})
        # From a clean tree the archives this run built must be those of the clean clones: nothing kept in
        # build/ from earlier builds changes the bytes.
        dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout
        if not dirty:
            for path in (release_zip(), lame_source_zip()):
                self.assertEqual(hashlib.sha256(path.read_bytes()).hexdigest(), digests[path.name],
                                 f"{path.name} differs from a clean clone's (built before the last commit? "
                                 "bash scripts/package.sh)")


class ReleaseVersion(unittest.TestCase):
    """A released version names one set of shipped bytes (releases.txt); what ships changes, VERSION is raised."""

    def test_the_version_built_is_a_release_in_the_making_or_the_bytes_it_was_released_with(self):
        recorded = release_record.parse((ROOT / release_record.RECORD).read_text(encoding="utf-8"))
        self.assertTrue(recorded, "releases.txt records no release")
        digest = release_record.shipped_digest([release_zip(), lame_source_zip()])
        self.assertIsNone(release_record.problem(release_version(), digest, recorded))

    def test_the_rule(self):
        a, b = "a" * 64, "b" * 64
        history = [("1.0.0", a), ("1.1.0", b)]
        cases = [("1.1.0", b, history, None),
                 ("1.1.0", a, history, "what ships differs from release 1.1.0"),
                 ("1.0.0", b, history, "what ships differs from release 1.0.0"),
                 ("1.2.0", a, history, None),
                 ("1.0.1", a, history, "below the last release, 1.1.0"),
                 ("2.0.0", a, [("1.1.0", b), ("1.0.0", a)], "do not rise"),
                 ("1.0.0", a, [], None)]
        for version, digest, recorded, wanted in cases:
            with self.subTest(version=version, digest=digest[0], recorded=recorded):
                found = release_record.problem(version, digest, recorded)
                if wanted is None:
                    self.assertIsNone(found)
                else:
                    self.assertIn(wanted, found or "")

    def test_the_digest_is_of_the_files_not_of_the_date_or_the_folders_name(self):
        with zipfile.ZipFile(release_zip()) as z:
            entries = [(i, z.read(i)) for i in z.infolist()]

        def rewritten(path, folder="solmeto-9.9.9", date=(2001, 2, 3, 4, 5, 6), change=None):
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
                for info, data in entries:
                    name = entry_name(info)  # stored back in UTF-8, flagged so
                    copy = zipfile.ZipInfo(folder + name[name.index("/"):], date)
                    copy.external_attr = info.external_attr
                    z.writestr(copy, change(copy, data) if change and not copy.is_dir() else data)
            return release_record.shipped_digest([path, lame_source_zip()])

        def one_byte(info, data):
            return data[:-1] + bytes([data[-1] ^ 1]) if info.filename.endswith(ENGLISH_GUIDE) else data

        def executable(info, data):
            if info.filename.endswith("solmeto.exe"):
                info.external_attr = 0o100755 << 16
            return data

        shipped = release_record.shipped_digest([release_zip(), lame_source_zip()])
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(rewritten(Path(tmp) / "same.zip"), shipped)
            self.assertNotEqual(rewritten(Path(tmp) / "byte.zip", change=one_byte), shipped)
            self.assertNotEqual(rewritten(Path(tmp) / "mode.zip", change=executable), shipped)


class LameSource(unittest.TestCase):
    """The second archive is what the LGPL asks for beside lame_enc.dll: it alone rebuilds the shipped DLL."""

    def setUp(self):
        self.assertTrue(lame_source_zip().is_file(), f"no {lame_source_zip()} (bash scripts/package.sh)")
        self.folder = f"solmeto-{release_version()}-lame-source/"
        with zipfile.ZipFile(lame_source_zip()) as z:
            self.entries = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        self.dll = release_entries()[f"solmeto-{release_version()}/lame_enc.dll"]

    def test_holds_debian_source_package_whole_and_the_bridge_as_in_the_repository(self):
        lame = (ROOT / "build" / "lame-pe" / "lame-source.txt").read_text().strip()
        dsc = self.entries[f"{self.folder}lame/lame_{lame}.dsc"].decode("utf-8")
        listed = re.findall(r"^ ([0-9a-f]{64}) (\d+) (\S+)$", dsc.split("Checksums-Sha256:")[1].split("\nFiles:")[0],
                            re.M)
        self.assertEqual({n for _, _, n in listed}, {f"lame_{lame.split('-')[0]}.orig.tar.gz",
                                                     f"lame_{lame}.debian.tar.xz"})
        for digest, size, name in listed:
            data = self.entries[f"{self.folder}lame/{name}"]
            self.assertEqual((hashlib.sha256(data).hexdigest(), len(data)), (digest, int(size)), name)
        for name in ("lame_enc.c", "lame_enc.def"):
            self.assertEqual(self.entries[f"{self.folder}bridge/{name}"],
                             (ROOT / "lame_enc" / name).read_bytes(), name)
        readme = self.entries[self.folder + "README.txt"].decode("utf-8")
        self.assertIn("bash build_lame_enc.sh", readme)
        self.assertEqual(readme.count("\n"), readme.count("\r\n"))

    def test_rebuilds_the_shipped_lame_enc_dll_byte_for_byte_from_the_archive_alone(self):
        with tempfile.TemporaryDirectory(prefix="lame-rebuild-") as tmp:
            subprocess.run(["unzip", "-q", str(lame_source_zip()), "-d", tmp], check=True)
            folder = Path(tmp) / self.folder
            # Only the archive, a plain environment and another working folder: nothing from this repository. A
            # developer's shell often names its own compiler and flags; they must not reach LAME's configure.
            env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": tmp, "LANG": "C", "CC": "gcc", "CFLAGS": "-O0"}
            run = subprocess.run([str(folder / "build_lame_enc.sh")], cwd=tmp, env=env, capture_output=True,
                                 text=True, timeout=600)
            self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-2000:])
            rebuilt = (folder / "work" / "lame_enc.dll").read_bytes()
        self.assertEqual(run.stdout.strip().splitlines()[-1], str(folder / "work" / "lame_enc.dll"))
        self.assertEqual(len(rebuilt), len(self.dll))
        self.assertTrue(rebuilt == self.dll, "the rebuilt lame_enc.dll differs from the shipped one")


if __name__ == "__main__":
    unittest.main()
