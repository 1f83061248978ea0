"""The built solmeto.exe as Windows loads it: its resources (the application manifest, the icon), read from the file."""
import os
import re
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import harness

RT_ICON_GROUP, RT_MANIFEST = 14, 24
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# Known DLLs of every Windows the manifest names, which the loader takes from the system folder only, and which the
# first window needs; every other library is loaded later from the system folder by the program itself.
FIRST_WINDOW_IMPORTS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "msvcrt.dll"}


def resources(path):
    """{(type, id): bytes} of a PE file's resource section, walked from its data directory."""
    data = Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise AssertionError(f"{path} is not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_size == 0:
        return {}
    table = optional + optional_size

    def offset_of(rva):
        for i in range(sections):
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return raw + rva - vaddr
        raise AssertionError(f"RVA {rva:#x} lies in no section")

    base = offset_of(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for type_id, type_dir in entries(0):
        for res_id, lang_dir in entries(type_dir & 0x7FFFFFFF):
            for _, leaf in entries(lang_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = offset_of(rva)
                found[(type_id, res_id)] = data[start:start + size]
    return found


class Executable(unittest.TestCase):
    def setUp(self):
        build = os.environ.get(harness.BUILD_ENV)
        exe = sorted(p for p in Path(build).rglob("solmeto.exe") if "CMakeFiles" not in p.parts)
        self.assertTrue(exe, f"no solmeto.exe under {build}")
        self.exe = exe[0]
        self.resources = resources(self.exe)

    def test_manifest_asks_for_the_invoker_level_and_names_the_supported_windows(self):
        self.assertIn((RT_MANIFEST, 1), self.resources, f"resources: {sorted(self.resources)}")
        manifest = ET.fromstring(self.resources[(RT_MANIFEST, 1)])
        levels = [e.get("level") for e in manifest.iter(ASM_V3 + "requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        supported = {e.get("Id").lower() for e in manifest.iter(COMPAT + "supportedOS")}
        self.assertIn(WINDOWS_10, supported)
        self.assertEqual(len(supported), 5, supported)

    def test_manifest_declares_per_monitor_dpi_awareness_with_the_older_fallback(self):
        manifest = ET.fromstring(self.resources[(RT_MANIFEST, 1)])
        settings = {e.tag: (e.text or "").strip() for e in manifest.iter() if e.tag.endswith(("}dpiAware", "}dpiAwareness"))}
        self.assertEqual(settings, {"{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware": "true/pm",
                                    "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness":
                                        "PerMonitorV2, PerMonitor"})

    def test_imports_only_known_dlls_that_the_first_window_needs(self):
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(self.exe)], capture_output=True, text=True,
                              check=True).stdout
        imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertIn("user32.dll", imports)
        self.assertLessEqual(imports, FIRST_WINDOW_IMPORTS)

    def test_icon_101_is_a_resource(self):
        self.assertIn((RT_ICON_GROUP, 101), self.resources, f"resources: {sorted(self.resources)}")


if __name__ == "__main__":
    unittest.main()
