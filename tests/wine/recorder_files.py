"""The recorder's files as the Wine tests make and read them: setting.ini records, WAV recordings, the save folder."""
import array
import re
import struct
import subprocess
import sys
import time
from pathlib import Path

SETTINGS_BYTES = 2635
SLOT_BYTES = 262
DEFAULT_FOLDER = "通話記録"
TEMPORARY_NAME = "このファイルは削除ＯＫ、一時ファイルの消し忘れです.dat"
DATE_NAME_0 = re.compile(r"^\d{4}年[ \d]\d月[ \d]\d日[ \d]\d時[ \d]\d分[ \d]\d秒$")


def settings(threshold=20, volume=0, silence_choice=0, notice=0, auto=False, quality=0, name_format=0,
             folder_choice=0, save_folders=("通話記録",), stop_apps=(), trailing=0x5A):
    """A setting.ini image; paths are given as str and stored in Shift-JIS."""
    rec = bytearray(SETTINGS_BYTES)
    struct.pack_into("<ii", rec, 0, threshold, volume)
    rec[8] = silence_choice
    rec[9] = notice
    rec[10] = (1 if auto else 0) | (quality << 1)
    rec[11] = name_format
    rec[12] = folder_choice
    for base, paths in ((14, save_folders), (1324, stop_apps)):
        for slot, path in enumerate(paths):
            if path:
                data = path.encode("cp932")
                rec[base + SLOT_BYTES * slot: base + SLOT_BYTES * slot + len(data) + 1] = data + b"\0"
    rec[2634] = trailing
    return bytes(rec)


def wav_bytes(samples, rate=8000):
    """A 16-bit mono PCM WAV file holding these samples."""
    return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(samples), b"WAVE", b"fmt ", 16, 1, 1, rate,
                       rate * 2, 2, 16, b"data", len(samples)) + samples


def threshold_of(record):
    return struct.unpack_from("<i", record, 0)[0]


class Wav:
    """A recording read back: every header field and the samples."""

    def __init__(self, path):
        data = Path(path).read_bytes()
        if len(data) < 44:
            raise AssertionError(f"{path}: only {len(data)} bytes, no WAV header")
        (self.riff, self.riff_size, self.wave, self.fmt, self.fmt_size, self.format, self.channels, self.rate,
         self.byte_rate, self.block_align, self.bits, self.data_id, self.data_size) = struct.unpack_from(
            "<4sI4s4sIHHIIHH4sI", data, 0)
        self.size = len(data)
        self.samples = array.array("h", data[44:44 + (len(data) - 44) // 2 * 2])
        if sys.byteorder != "little":
            self.samples.byteswap()

    def header_problems(self, rate):
        """What is wrong with the header for a PCM file of this size at this rate (empty when right)."""
        want = [("RIFF", self.riff, b"RIFF"), ("RIFF size", self.riff_size, self.size - 8), ("WAVE", self.wave, b"WAVE"),
                ("fmt", self.fmt, b"fmt "), ("fmt size", self.fmt_size, 16), ("PCM", self.format, 1),
                ("channels", self.channels, 1), ("rate", self.rate, rate), ("byte rate", self.byte_rate, rate * 2),
                ("block align", self.block_align, 2), ("bits", self.bits, 16), ("data", self.data_id, b"data"),
                ("data size", self.data_size, self.size - 44)]
        return [f"{name}: {got!r} != {expected!r}" for name, got, expected in want if got != expected]

    def seconds(self):
        return len(self.samples) / self.rate

    def peak(self, start_s, end_s):
        a, b = int(start_s * self.rate), int(end_s * self.rate)
        return max((abs(v) for v in self.samples[a:b]), default=0)


def recordings(workdir, folder=DEFAULT_FOLDER):
    d = Path(workdir) / folder
    return sorted(p.name for p in d.iterdir()) if d.is_dir() else []


def wait_for_recordings(workdir, count, timeout, folder=DEFAULT_FOLDER, extension=None):
    """Waits until the save folder holds `count` finished recordings (no temporary file); returns their names."""
    deadline = time.monotonic() + timeout
    while True:
        names = recordings(workdir, folder)
        done = [n for n in names if n != TEMPORARY_NAME and (extension is None or n.endswith(extension))]
        if len(done) >= count and TEMPORARY_NAME not in names:
            return done
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s for {count} recording(s) in {folder}; found {names}")
        time.sleep(0.2)


# MPEG-2 and 2.5 layer III bitrates (kbps) by header index; the recorder's 8000 Hz input gives 2.5.
MPEG2_L3_KBPS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
MPEG25_RATES = [11025, 12000, 8000]


class Mp3:
    """An MP3 recording read back: its frames' bitrates, rate and channel modes, and the sound a real decoder
    makes of it, as the line's 8000 Hz mono samples."""

    def __init__(self, path):
        self.path = Path(path)
        data = self.path.read_bytes()
        self.size = len(data)
        self.frames, self.bitrates, self.rates, self.modes = 0, set(), set(), set()
        i = 0
        while i + 4 <= len(data):
            h = int.from_bytes(data[i:i + 4], "big")
            if h >> 21 != 0x7FF:
                raise AssertionError(f"{path}: byte {i} is not a frame header ({data[i:i + 4].hex()})")
            version, layer = (h >> 19) & 3, (h >> 17) & 3
            kbps = MPEG2_L3_KBPS[(h >> 12) & 15]
            if version != 0 or layer != 1 or kbps == 0:
                raise AssertionError(f"{path}: frame at {i} is not MPEG-2.5 layer III ({data[i:i + 4].hex()})")
            rate = MPEG25_RATES[(h >> 10) & 3]
            padding = (h >> 9) & 1
            self.frames += 1
            self.bitrates.add(kbps)
            self.rates.add(rate)
            self.modes.add("mono" if (h >> 6) & 3 == 3 else "stereo")
            i += 72000 * kbps // rate + padding
        decoded = subprocess.run(["mpg123", "-q", "-s", str(self.path)], capture_output=True, timeout=60)
        if decoded.returncode != 0:
            raise AssertionError(f"mpg123 could not decode {path}: {decoded.stderr.decode(errors='replace')}")
        self.samples = array.array("h", decoded.stdout[: len(decoded.stdout) // 2 * 2])
        if sys.byteorder != "little":
            self.samples.byteswap()
        # Mono at 8000 Hz: the line itself. A recording of earlier versions has two channels, the line's even
        # and odd samples as 4000 Hz, decoded at 8000 Hz each: read as one channel at 16000 Hz, the time
        # axis is the line's again.
        self.rate = 8000 if self.modes == {"mono"} else 16000

    def seconds(self):
        return len(self.samples) / self.rate

    def peak(self, start_s, end_s):
        a, b = int(start_s * self.rate), int(end_s * self.rate)
        return max((abs(v) for v in self.samples[a:b]), default=0)
