#!/usr/bin/python3
"""Holds VERSION to the released versions recorded in releases.txt: a version, once released, names one set of
shipped bytes; what ships changes, VERSION is raised.

usage: release_record.py [ROOT]            check the archives in ROOT/dist against the record (exit 1 if broken)
       release_record.py --record [ROOT]   add VERSION with the digest of the archives in ROOT/dist (a release)
The digest is over what a user gets, not over the archives' bytes: every file of both archives, named inside its
folder, with its mode, in the stored order. So the date of the commit and the folders' names (which carry the
version) do not enter it, and a rebuild of the same sources gives the same digest.
"""
import hashlib
import re
import sys
import zipfile
from pathlib import Path

RECORD = "releases.txt"
ARCHIVES = ("win32", "lame-source")


def version_key(version):
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        raise ValueError(f"not MAJOR.MINOR.PATCH: {version!r}")
    return tuple(map(int, version.split(".")))


def archives(dist, version):
    return [Path(dist) / f"solmeto-{version}-{kind}.zip" for kind in ARCHIVES]


def shipped_digest(paths):
    """SHA256 of every file entry of the archives: its name without the top folder, its mode, its bytes."""
    digest = hashlib.sha256()
    for path in paths:
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if info.is_dir():
                    continue
                data = z.read(info)
                # Names are stored in Shift-JIS unless flagged UTF-8; Python reads the former as code page 437.
                name = info.filename if info.flag_bits & 0x800 else info.filename.encode("cp437").decode("cp932")
                name = name.split("/", 1)[1]
                digest.update(f"{name}\0{info.external_attr >> 16:o}\0{len(data)}\0".encode("utf-8") + data)
    return digest.hexdigest()


def parse(text):
    """[(version, digest)] of the record, oldest first; '#' starts a comment."""
    entries = []
    for number, line in enumerate(text.splitlines(), 1):
        fields = line.split("#", 1)[0].split()
        if not fields:
            continue
        if len(fields) != 2 or not re.fullmatch(r"[0-9a-f]{64}", fields[1]):
            raise ValueError(f"{RECORD} line {number}: not 'VERSION SHA256': {line!r}")
        version_key(fields[0])
        entries.append((fields[0], fields[1]))
    return entries


def problem(version, digest, recorded):
    """What is wrong with building `version` as `digest`, given the released versions, or None."""
    keys = [version_key(v) for v, _ in recorded]
    if keys != sorted(set(keys)):
        return f"{RECORD}: the versions do not rise line by line"
    released = dict(recorded)
    if version in released:
        if released[version] != digest:
            return (f"what ships differs from release {version} as recorded in {RECORD}: raise VERSION "
                    f"(shipped {digest}, released {released[version]})")
        return None
    if recorded and version_key(version) < keys[-1]:
        return f"VERSION {version} is below the last release, {recorded[-1][0]}"
    return None


def main():
    args = sys.argv[1:]
    record = args[:1] == ["--record"]
    args = args[1:] if record else args
    root = Path(args[0] if args else Path(__file__).resolve().parent.parent).resolve()
    version = (root / "VERSION").read_text(encoding="ascii").strip()
    recorded = parse((root / RECORD).read_text(encoding="utf-8"))
    digest = shipped_digest(archives(root / "dist", version))
    found = problem(version, digest, recorded)
    if found:
        raise SystemExit(f"release_record: {found}")
    released = dict(recorded)
    if not record:
        state = "released" if version in released else f"not released yet (the last release is " \
                f"{recorded[-1][0] if recorded else 'none'})"
        print(f"release_record: {version} {digest}: {state}")
    elif version in released:
        print(f"release_record: {version} is recorded already, with these bytes")
    else:
        with open(root / RECORD, "a", encoding="utf-8") as out:
            out.write(f"{version} {digest}\n")
        print(f"release_record: {version} {digest} added to {RECORD}: commit it with the release")


if __name__ == "__main__":
    main()
