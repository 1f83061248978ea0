"""Calls cut short by a killed recorder under Wine: at the next start they are recordings, and the user is told."""
import math
import os
import random
import struct
import subprocess
import time
import unittest
from datetime import datetime

from controls import kIdManual
from harness import MAIN_CLASS
from recorder_files import Mp3, TEMPORARY_NAME, Wav, recordings, settings, wait_for_recordings
from test_mp3 import Mp3Test
from test_recorder import LOUD, RecorderTest, tone

RECOVERED = "一時ファイルに残っていた録音を保存しました。\n"
NOT_RECOVERED = ("次の一時ファイルは録音として保存できなかったため、そのまま残してあります。\n"
                 "録音が入っている場合があるので、削除する前に確認してください。\n")
MPEG25_KBPS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0]


def whole_frames(data):
    """The bytes that MPEG-2.5 layer III frames of one stream fill from the first byte that is not zero, as a player
    walks them; equal to len(data) when the last frame ends where the file ends."""
    i = len(data) - len(data.lstrip(b"\0"))
    first = None
    while i + 4 <= len(data):
        h = int.from_bytes(data[i:i + 4], "big")
        kbps, rate = MPEG25_KBPS[(h >> 12) & 15], [11025, 12000, 8000, 0][(h >> 10) & 3]
        if h >> 21 != 0x7FF or (h >> 19) & 3 != 0 or (h >> 17) & 3 != 1 or kbps == 0 or rate == 0:
            break
        if first is None:
            first = (h >> 10) & 3
        if (h >> 10) & 3 != first or i + 72000 * kbps // rate + ((h >> 9) & 1) > len(data):
            break
        i += 72000 * kbps // rate + ((h >> 9) & 1)
    return i


def temporary_name(copy):
    return TEMPORARY_NAME if copy == 1 else TEMPORARY_NAME.replace(".dat", f" ({copy}).dat")


def our_header(rate, data_bytes=0):
    return (b"RIFF" + struct.pack("<I", data_bytes + 36) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", data_bytes))


def line_tone(seconds, rate=8000):
    return b"".join(struct.pack("<h", int(3000 * math.sin(i * 2 * math.pi * 440 / rate)))
                    for i in range(int(seconds * rate)))


def stored_zip(name, content):
    """A zip archive that stores `content` uncompressed under `name`, as the zip tool's -0 makes it."""
    name = name.encode()
    local = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 10, 0, 0, 0, 0, 0, len(content), len(content), len(name), 0)
    central = b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 10, 0, 0, 0, 0, 0, len(content), len(content),
                                          len(name), 0, 0, 0, 0, 0, 0) + name
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local) + len(name) + len(content), 0)
    return local + name + content + central + end


def date_name_0(timestamp):
    t = datetime.fromtimestamp(timestamp)
    return f"{t.year:4d}年{t.month:2d}月{t.day:2d}日{t.hour:2d}時{t.minute:2d}分{t.second:2d}秒"


def levels(recording, step=0.25):
    """The recording as runs of levels, a quarter second at a time: 2 loud, 1 the softer part, 0 quiet; each run
    as [level, seconds]."""
    runs = []
    t = 0.0
    while t + step <= recording.seconds():
        p = recording.peak(t, t + step)
        level = 2 if p > LOUD * 0.65 else 1 if p > LOUD * 0.2 else 0
        if runs and runs[-1][0] == level:
            runs[-1][1] += step
        else:
            runs.append([level, step])
        t += step
    return runs


class KilledMidCall(Mp3Test):
    def feed_time_coded_call(self):
        """2 s of tone, then 2 s of a softer one (still above the threshold): the order and the lengths show what
        reached the file."""
        self.h.feed(tone(2.0, LOUD) + tone(2.0, LOUD * 0.4))

    def kill_and_start_again(self, ini=None):
        """kill -9 of the recorder's process (the Windows process itself), then a new start in the same folder;
        returns the name the kept call must get, from the temporary file's last write time."""
        time.sleep(1.5)  # the block holding the end of the feed reaches the file
        self.assertIn(TEMPORARY_NAME, recordings(self.work))
        self.app.popen.kill()
        self.app.wait(10)
        kept = self.work / "通話記録" / TEMPORARY_NAME
        expected = date_name_0(kept.stat().st_mtime)
        self.leftover = kept.read_bytes()
        if ini is not None:
            (self.work / "setting.ini").write_bytes(ini)
        self.app = self.h.start(self.work / "solmeto.exe", self.work)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        return expected

    def assert_told(self, file_name):
        box = self.h.answer_msgbox("ok", timeout_ms=20000)
        self.assertEqual((box.caption, box.text, box.buttons), ("ソルメト", f"{RECOVERED}通話記録\\{file_name}\n", [1]))
        self.assertEqual(box.owner, (MAIN_CLASS, "ソルメト"))
        self.h.driver("no-msgbox", "--for", 2000, timeout=30)

    def assert_time_coded(self, recording, name):
        runs = levels(recording)
        heard = [level for level, _ in runs]
        # Both parts, in order, then the quiet before the kill; nothing after it.
        self.assertEqual([lv for lv in heard if lv != 0][:1], [2], (name, runs))
        loud = [i for i, lv in enumerate(heard) if lv == 2]
        half = [i for i, lv in enumerate(heard) if lv == 1]
        self.assertTrue(loud and half and max(loud) < min(half), (name, runs))
        half_seconds = sum(s for lv, s in runs if lv == 1)
        self.assertGreaterEqual(half_seconds, 1.5, (name, runs))
        self.assertLessEqual(half_seconds, 2.5, (name, runs))
        self.assertEqual(runs[-1][0], 0, (name, runs))

    def test_an_automatic_wav_call_at_4000_hz_is_recovered_with_its_own_rate(self):
        work = self.start("killed-wav", settings(threshold=20, auto=True, quality=1))
        self.settle()
        self.feed_time_coded_call()
        # Started again at the other quality: the file says its own rate.
        expected = self.kill_and_start_again(settings(threshold=20, auto=True, quality=0))
        self.assert_told(expected + ".wav")
        self.assertEqual(recordings(work), [expected + ".wav"])
        wav = Wav(work / "通話記録" / (expected + ".wav"))
        self.assertEqual(wav.header_problems(4000), [])
        self.assert_time_coded(wav, expected)
        # Auto starts at the third loud block: about 1 s of the loud part, the half part, 1.5 s of quiet.
        self.assertGreaterEqual(wav.seconds(), 4.0)
        self.assertLessEqual(wav.seconds(), 6.0)

        self.settle()
        self.h.feed(tone(2.0, LOUD))
        names = wait_for_recordings(work, 2, timeout=25)
        second = [n for n in names if n != expected + ".wav"]
        self.assertEqual(len(second), 1, names)
        later = Wav(work / "通話記録" / second[0])
        self.assertEqual(later.header_problems(8000), [])
        self.assertGreater(later.peak(0, 1.0), LOUD * 0.8)
        self.close()

    def test_a_manual_mp3_call_is_recovered_as_the_stream_it_is(self):
        work = self.start("killed-mp3", settings(threshold=20), extra={"lame_enc.dll": self.bridge()})
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        self.feed_time_coded_call()
        expected = self.kill_and_start_again()
        self.assert_told(expected + ".mp3")
        self.assertEqual(recordings(work), [expected + ".mp3"])
        mp3 = Mp3(work / "通話記録" / (expected + ".mp3"))
        self.assertEqual(mp3.bitrates, {32})
        self.assert_time_coded(mp3, expected)
        # The stream as the killed program left it, cut after its last whole frame: nothing a player would
        # stumble on at the end.
        kept = mp3.path.read_bytes()
        self.assertEqual(whole_frames(kept), len(kept))
        self.assertEqual(kept, self.leftover[:len(kept)])
        self.assertLess(len(self.leftover) - len(kept), 1441)
        self.assertGreaterEqual(mp3.seconds(), 5.0)
        self.assertLessEqual(mp3.seconds(), 7.5)

        self.settle()
        self.manual_recording()
        names = wait_for_recordings(work, 2, timeout=10, extension=".mp3")
        self.assertEqual(len(names), 2, names)
        second = [n for n in names if n != expected + ".mp3"][0]
        self.assertGreater(Mp3(work / "通話記録" / second).peak(0, 2.0), LOUD * 0.7)
        self.close()


class LeftoversAtStart(RecorderTest):
    def test_recordings_of_ours_are_saved_and_anything_else_stays_byte_for_byte(self):
        """Files left under the temporary names, each judged at the start: what a crash or a power cut leaves of
        a call is saved, a file of another program is kept as it is and named in the same box."""
        raw = self.h.tmp / "leftover-tone.raw"
        raw.write_bytes(line_tone(30))
        mp3 = subprocess.run(["lame", "--quiet", "-r", "-s", "8", "--bitwidth", "16", "--signed", "--little-endian",
                              "-m", "m", "-b", "32", "--cbr", "-t", str(raw), "-"], capture_output=True,
                             check=True).stdout
        self.assertGreater(len(mp3), 65536)
        cut_mp3 = mp3[:len(mp3) - 100]  # a crash in the middle of its last frame
        ten_seconds = line_tone(10)
        damaged = bytearray(our_header(8000) + line_tone(1))
        damaged[0] = ord("X")
        utf16 = ("\ufeff" + "議事録 3月7日: nothing of a recording here.\r\n" * 200).encode("utf-16-le")
        stereo = (b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16)
                  + b"data" + struct.pack("<I", 0) + line_tone(1, 44100) * 2)
        noise = random.Random(7).randbytes(20000)
        frames = mp3[:72 * 4 * 30]
        # copy: (content, what it must become: bytes of the saved recording and its extension, or None to stay)
        table = {
            1: (bytes(utf16), None),
            2: (stored_zip("call.mp3", mp3), None),
            3: (stereo, None),
            4: (noise, None),
            5: (bytes(33000) + frames, (bytes(33000) + frames, ".mp3")),
            6: (bytes(60000) + frames, (bytes(60000) + frames, ".mp3")),
            7: (bytes(damaged), (our_header(8000, 8000 * 2) + bytes(damaged[44:]), ".wav")),
            8: (our_header(8000) + ten_seconds, (our_header(8000, len(ten_seconds)) + ten_seconds, ".wav")),
            9: (cut_mp3, (mp3[:whole_frames(cut_mp3)], ".mp3")),
        }
        self.assertLess(whole_frames(cut_mp3), len(cut_mp3))
        folder = {f"通話記録/{temporary_name(copy)}": content for copy, (content, _) in table.items()}
        work = self.h.make_workdir("leftovers", {"solmeto.exe": self.h.exe("solmeto.exe"), "setting.ini": settings(),
                                                 **folder})
        # Each leftover its own call time, a minute apart, so each recording has a name of its own.
        when = {copy: time.time() - 86400 + 60 * copy for copy in table}
        for copy in table:
            os.utime(work / "通話記録" / temporary_name(copy), (when[copy], when[copy]))
        self.app = self.h.start(work / "solmeto.exe", work)
        self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
        box = self.h.answer_msgbox("ok", timeout_ms=20000)

        saved = {copy: date_name_0(when[copy]) + want[1] for copy, (_, want) in table.items() if want}
        kept = [copy for copy, (_, want) in table.items() if not want]
        self.assertEqual(box.caption, "ソルメト")
        self.assertEqual(box.text, RECOVERED + "".join(f"通話記録\\{saved[c]}\n" for c in sorted(saved)) + "\n" +
                         NOT_RECOVERED + "".join(f"通話記録\\{temporary_name(c)}\n" for c in kept))
        self.assertEqual(sorted(recordings(work)), sorted(list(saved.values()) + [temporary_name(c) for c in kept]))
        for copy, name in saved.items():
            self.assertTrue((work / "通話記録" / name).read_bytes() == table[copy][1][0], name)
            if name.endswith(".mp3"):
                data = (work / "通話記録" / name).read_bytes()
                self.assertEqual(whole_frames(data), len(data), name)
        for copy in kept:
            path = work / "通話記録" / temporary_name(copy)
            self.assertTrue(path.read_bytes() == table[copy][0], temporary_name(copy))
            self.assertEqual(int(path.stat().st_mtime), int(when[copy]), temporary_name(copy))
        self.close()


if __name__ == "__main__":
    unittest.main()
