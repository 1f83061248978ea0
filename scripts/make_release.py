#!/usr/bin/python3
"""Assembles dist/solmeto-VERSION-win32.zip (one folder: the program, setting.ini, lame_enc.dll, its licence, the
guide in Shift-JIS and the English guide in UTF-8 with a BOM, both with CRLF), dist/solmeto-VERSION-lame-source.zip
(what rebuilds lame_enc.dll) and dist/SHA256SUMS from what the builds left in build/.

usage: make_release.py [ROOT]
The same inputs give the same bytes: every entry carries the one date SOURCE_DATE_EPOCH (default: the last
commit's time) as Japanese local time, fixed Unix modes, a fixed order.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

GUIDE_NAME = "はじめにお読みください.txt"
ENGLISH_GUIDE_NAME = "README-English.txt"
UNICODE_PATH_EXTRA = 0x7075  # Info-ZIP's Unicode Path field
JST = 9 * 3600  # the users' clock: zip times are local times without a zone
FOLDER_MODE = 0o040755
FILE_MODE = 0o100644
SCRIPT_MODE = 0o100755
MSDOS_DIRECTORY = 0x10
UNIX = 3


class JapaneseName(zipfile.ZipInfo):
    """An entry whose name is stored in Shift-JIS, as Explorer on Japanese Windows reads names without the
    UTF-8 flag, with the UTF-8 name in the Unicode Path field for the tools that read it (7-Zip, unzip)."""

    def __init__(self, name, date_time, mode=FILE_MODE):
        super().__init__(name, date_time)
        # With no Unix mode stored, a Linux user's unzip makes the folder 0600: one they cannot open.
        self.create_system = UNIX
        self.external_attr = (mode << 16) | (MSDOS_DIRECTORY if name.endswith("/") else 0)
        raw = name.encode("cp932")
        if raw != name.encode("utf-8"):
            utf8 = name.encode("utf-8")
            field = b"\x01" + zipfile.crc32(raw).to_bytes(4, "little") + utf8
            self.extra = UNICODE_PATH_EXTRA.to_bytes(2, "little") + len(field).to_bytes(2, "little") + field

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp932"), self.flag_bits


def guide(root, source, version, lame_version):
    """A guide's text with CRLF line ends: the Japanese one in Shift-JIS, as Notepad on Japanese Windows reads a
    file without a BOM; the English one in UTF-8 with a BOM, which Notepad on any Windows reads as UTF-8."""
    text = (root / "docs" / source).read_text(encoding="utf-8")
    text = text.replace("@VERSION@", version).replace("@LAME_VERSION@", lame_version)
    if "@" in text.replace("\n", ""):
        leftover = [line for line in text.splitlines() if "@" in line]
        raise SystemExit(f"make_release: unreplaced placeholder in {source}: {leftover[:3]}")
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    return text.encode("cp932") if source == "guide_ja.txt" else b"\xef\xbb\xbf" + text.encode("utf-8")


def stripped(exe, epoch):
    """The program without its symbol table (half the download; nothing the program uses)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / exe.name
        # strip writes the PE header anew, with SOURCE_DATE_EPOCH as its time stamp, else the current time.
        subprocess.run(["i686-w64-mingw32-strip", "-o", str(out), str(exe)], check=True,
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
        return out.read_bytes()


def source_date_epoch(root):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    out = subprocess.run(["git", "-C", str(root), "log", "-1", "--format=%ct"], capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        raise SystemExit("make_release: no SOURCE_DATE_EPOCH and no git history to take the date from")
    return int(out.stdout)


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def write_zip(path, folder, files, stamp):
    """files: (name inside folder, bytes, mode) in the order they are stored; sub-folders get their own entries."""
    partial = path.with_suffix(".zip.partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(JapaneseName(folder + "/", stamp, FOLDER_MODE), b"")
        made = set()
        for name, data, mode in files:
            parts = name.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                sub = "/".join(parts[:i])
                if sub not in made:
                    made.add(sub)
                    z.writestr(JapaneseName(f"{folder}/{sub}/", stamp, FOLDER_MODE), b"")
            info = JapaneseName(f"{folder}/{name}", stamp, mode)
            # Tarballs are compressed already.
            info.compress_type = zipfile.ZIP_STORED if name.endswith((".gz", ".xz", ".bz2")) else zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    partial.replace(path)


def lame_source_files(staged):
    """The folder build_release_dll.sh staged, sorted, the script executable."""
    found = sorted(p for p in staged.rglob("*") if p.is_file())
    if not any(p.name == "build_lame_enc.sh" for p in found) or not any(p.suffix == ".dsc" for p in found):
        raise SystemExit(f"make_release: {staged} lacks the build script or the source package")
    return [(p.relative_to(staged).as_posix(), p.read_bytes(), SCRIPT_MODE if p.suffix == ".sh" else FILE_MODE)
            for p in found]


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent).resolve()
    version = (root / "VERSION").read_text(encoding="ascii").strip()
    lame = root / "build" / "lame-pe"
    lame_version = (lame / "lame-source.txt").read_text(encoding="ascii").strip()
    folder = f"solmeto-{version}"
    epoch = source_date_epoch(root)
    licence = crlf((lame / "LAME-COPYING.txt").read_bytes())  # Notepad before Windows 10 1809 needs CRLF
    files = [("solmeto.exe", stripped(root / "build" / "win32" / "solmeto.exe", epoch), FILE_MODE),
             ("setting.ini", (root / "build" / "setting.ini").read_bytes(), FILE_MODE),
             ("lame_enc.dll", (lame / "lame_enc.dll").read_bytes(), FILE_MODE),
             ("LAME-COPYING.txt", licence, FILE_MODE),
             (GUIDE_NAME, guide(root, "guide_ja.txt", version, lame_version), FILE_MODE),
             (ENGLISH_GUIDE_NAME, guide(root, "guide_en.txt", version, lame_version), FILE_MODE)]
    source_files = sorted(lame_source_files(lame / "lame-source") + [("LAME-COPYING.txt", licence, FILE_MODE)])

    stamp = time.gmtime(epoch + JST)[:6]
    if stamp[0] < 1980:
        raise SystemExit(f"make_release: SOURCE_DATE_EPOCH {epoch} is before the zip format's 1980")
    dist = root / "dist"
    dist.mkdir(exist_ok=True)
    archives = [dist / f"{folder}-win32.zip", dist / f"{folder}-lame-source.zip"]
    write_zip(archives[0], folder, files, stamp)
    write_zip(archives[1], f"{folder}-lame-source", source_files, stamp)

    sums = ""
    for path in archives:
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        sums += f"{digest}  {path.name}\n"
        print(f"release: {path} ({path.stat().st_size} bytes), sha256 {digest}")
    (dist / "SHA256SUMS").write_text(sums, encoding="ascii")


if __name__ == "__main__":
    main()
