#!/usr/bin/python3
"""Assembles dist/solmeto-VERSION-win32.zip (one folder: the program, setting.ini, lame_enc.dll, its licence, the
guide in Shift-JIS with CRLF) and dist/SHA256SUMS from what the builds left in build/.

usage: make_release.py [ROOT]
"""
import hashlib
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

GUIDE_NAME = "はじめにお読みください.txt"
UNICODE_PATH_EXTRA = 0x7075  # Info-ZIP's Unicode Path field


class JapaneseName(zipfile.ZipInfo):
    """An entry whose name is stored in Shift-JIS, as Explorer on Japanese Windows reads names without the
    UTF-8 flag, with the UTF-8 name in the Unicode Path field for the tools that read it (7-Zip, unzip)."""

    def __init__(self, name, date_time):
        super().__init__(name, date_time)
        raw = name.encode("cp932")
        if raw != name.encode("utf-8"):
            utf8 = name.encode("utf-8")
            field = b"\x01" + zipfile.crc32(raw).to_bytes(4, "little") + utf8
            self.extra = UNICODE_PATH_EXTRA.to_bytes(2, "little") + len(field).to_bytes(2, "little") + field

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp932"), self.flag_bits


def guide(root, version, lame_version):
    text = (root / "docs" / "guide_ja.txt").read_text(encoding="utf-8")
    text = text.replace("@VERSION@", version).replace("@LAME_VERSION@", lame_version)
    if "@" in text.replace("\n", ""):
        leftover = [line for line in text.splitlines() if "@" in line]
        raise SystemExit(f"make_release: unreplaced placeholder in the guide: {leftover[:3]}")
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("cp932")


def stripped(exe):
    """The program without its symbol table (half the download; nothing the program uses)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / exe.name
        subprocess.run(["i686-w64-mingw32-strip", "-o", str(out), str(exe)], check=True)
        return out.read_bytes()


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent).resolve()
    version = (root / "VERSION").read_text(encoding="ascii").strip()
    lame = root / "build" / "lame-pe"
    lame_version = (lame / "lame-source.txt").read_text(encoding="ascii").strip()
    folder = f"solmeto-{version}"
    files = [("solmeto.exe", stripped(root / "build" / "win32" / "solmeto.exe")),
             ("setting.ini", (root / "build" / "setting.ini").read_bytes()),
             ("lame_enc.dll", (lame / "lame_enc.dll").read_bytes()),
             ("LAME-COPYING.txt", (lame / "LAME-COPYING.txt").read_bytes()),
             (GUIDE_NAME, guide(root, version, lame_version))]

    dist = root / "dist"
    dist.mkdir(exist_ok=True)
    zip_path = dist / f"{folder}-win32.zip"
    partial = zip_path.with_suffix(".zip.partial")
    stamp = time.localtime()[:6]
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(JapaneseName(folder + "/", stamp), b"")
        for name, data in files:
            info = JapaneseName(f"{folder}/{name}", stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    partial.replace(zip_path)

    digest = hashlib.sha256(zip_path.read_bytes()).hexdigest()
    (dist / "SHA256SUMS").write_text(f"{digest}  {zip_path.name}\n", encoding="ascii")
    print(f"release: {zip_path} ({zip_path.stat().st_size} bytes), sha256 {digest}")


if __name__ == "__main__":
    main()
