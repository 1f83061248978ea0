"""The recordings window "記録操作" under Wine: the list, rename, delete, playback heard at the output sink, the volume."""
import array
import math
import os
import struct
import sys
import threading
import time
import unittest
from pathlib import Path

from controls import (
    kIdDeleteButton, kIdManual, kIdNameBox, kIdPlayPauseButton, kIdRecordings, kIdRecordingsList, kIdRenameBox,
    kIdRenameButton, kIdStop, kIdStopButton)
import speech_quality
import time_coded
from harness import MAIN_CLASS
from recorder_files import TEMPORARY_NAME, Mp3, Wav, recordings, settings, wait_for_recordings, wav_bytes
from test_recorder import LOUD, RecorderTest, tone

DIALOG = "CDialog"
CAPTION = "記録操作"
NAME_TAKEN = "指定されたファイル名は既に存在します、\n別の名前に変更してください。"
NAME_UNUSABLE = "指定されたファイル名は使用できません、\n別の名前に変更してください。"
PLAYBACK_ERROR = ("再生エラー", "音声ファイルが選択されていません。")


def staircase(freqs, seconds_each, amplitude=LOUD):
    return b"".join(tone(seconds_each, amplitude, f) for f in freqs)


def chunks(samples, seconds=0.1, rate=8000):
    """(peak, frequency) of each chunk of the signal. The frequency comes from the median spacing of the zero
    crossings, placed between samples: counting the crossings instead would read a tone that stutters (a starved
    output, 30 ms of 1000 Hz in every 100 ms) as 300 Hz."""
    a = array.array("h", samples[: len(samples) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    n = int(seconds * rate)
    out = []
    for i in range(0, len(a) - n + 1, n):
        c = a[i:i + n]
        at = [j - 1 + c[j - 1] / (c[j - 1] - c[j]) for j in range(1, n) if (c[j - 1] < 0) != (c[j] < 0)]
        spacing = sorted(b - x for x, b in zip(at, at[1:]))
        out.append((max(abs(v) for v in c), rate / 2 / spacing[len(spacing) // 2] if spacing else 0.0))
    return out


def loud_freqs(samples, floor=1000):
    """The frequencies of the loud chunks, in order."""
    return [f for p, f in chunks(samples) if p > floor]


def nearest(freq, steps):
    return min(steps, key=lambda s: abs(s - freq))


def loudest(samples):
    """The highest chunk peak of a signal."""
    return max((p for p, f in chunks(samples)), default=0)


STEPS = [300, 400, 500, 600, 700, 800, 900, 1000]


def runs(freqs, steps, least=3):
    """The steps heard for at least `least` chunks in a row, in order (chunks across a change are dropped)."""
    out, previous, count = [], None, 0
    for f in freqs:
        s = nearest(f, steps)
        count = count + 1 if s == previous else 1
        previous = s
        if count == least and (not out or out[-1] != s):
            out.append(s)
    return out


def level_db(samples):
    """RMS level of a signal in dB relative to full scale."""
    a = array.array("h", samples[: len(samples) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    mean = sum(v * v for v in a) / max(1, len(a))
    return 10 * math.log10(max(mean, 1e-3) / 32768 ** 2)


class RecordingsWindowTest(RecorderTest):
    def open_window(self):
        self.click(kIdRecordings)
        self.h.driver("wait-window", DIALOG, "--title", CAPTION, "--timeout", 10000, timeout=30)

    def close_window(self):
        self.h.driver("close", "--class", DIALOG)
        self.h.driver("wait-gone", DIALOG, timeout=30)
        self.assertEqual(self.h.driver("is-enabled"), "1\n", "the main window stays disabled")
        # Enabled before the window went, as a modal dialog's owner is, the main window gets the focus back.
        self.assertEqual(self.h.driver("foreground").split("\t")[1:], [MAIN_CLASS, "ソルメト\n"])

    def combo(self):
        return self.h.combo(kIdRecordingsList, DIALOG)

    def box_text(self):
        return self.h.get_text(kIdRenameBox, DIALOG)

    def press(self, control):
        self.h.driver("click", control, "--class", DIALOG)

    def files(self):
        return recordings(self.work)

    def wait_files(self, expected, timeout=5):
        deadline = time.monotonic() + timeout
        while self.files() != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.files(), expected)

    def select(self, index):
        self.h.driver("select", kIdRecordingsList, index, "--class", DIALOG)
        item = self.combo()[1][index]
        deadline = time.monotonic() + 5
        while self.box_text() != item and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.box_text(), item)

    def rename(self, name):
        self.h.driver("set-text", kIdRenameBox, name, "--class", DIALOG)
        self.press(kIdRenameButton)

    def expect_box(self, caption, text):
        box = self.h.answer_msgbox("ok")
        self.assertEqual((box.caption, box.text, box.buttons, box.owner), (caption, text, [1], None))

    def unchanged_after_refusal(self, files, combo, typed):
        time.sleep(0.5)
        self.assertEqual(self.files(), files)
        self.assertEqual(self.combo(), combo)
        self.assertEqual(self.box_text(), typed)


class ListRenameDelete(RecordingsWindowTest):
    def test_list_rename_and_delete_work_on_the_files_of_the_save_folder(self):
        ini = settings(volume=-1400)
        sound = wav_bytes(tone(0.5, 8000))
        self.start("rec-list", ini, extra={f"通話記録/{n}.wav": sound for n in ("b", "a", "c")})
        self.settle(1.0)
        self.open_window()
        self.assertEqual(self.h.driver("is-enabled"), "0\n", "the main window is not disabled")
        self.assertEqual(self.combo(), (2, ["a", "b", "c"]))
        self.assertEqual(self.box_text(), "c")

        width, height = map(int, self.h.driver("client", "--class", DIALOG).split())
        name_row, list_row, seek_row = int(height * 0.2), int(height * 0.38), int(height * 0.78)
        expected = {kIdRenameBox: (16, name_row, 500, 25), kIdRenameButton: (522, name_row, 70, 24),
                    kIdDeleteButton: (600, name_row, 40, 24), kIdPlayPauseButton: (522, seek_row, 70, 24),
                    kIdStopButton: (600, seek_row, 40, 24)}
        for control, rect in expected.items():
            self.assertEqual(tuple(map(int, self.h.driver("rect", control, "--class", DIALOG).split())), rect)
        self.assertEqual(tuple(map(int, self.h.driver("rect", kIdRecordingsList, "--class", DIALOG).split()))[:3],
                         (16, list_row, 500))
        texts = {kIdRenameButton: "入力確定", kIdDeleteButton: "削除", kIdPlayPauseButton: "再生停止", kIdStopButton: "終了",
                 0: CAPTION}
        for control, text in texts.items():
            self.assertEqual(self.h.get_text(control, DIALOG), text)
        self.h.screenshot(self.h.tmp / "logs" / "recordings-idle.png")
        self.h.driver("dropdown", kIdRecordingsList, "--class", DIALOG)
        time.sleep(0.5)
        self.h.screenshot(self.h.tmp / "logs" / "recordings-list-open.png")

        # A free name: moved, and the new name is selected.
        self.rename("会議")
        self.wait_files(["a.wav", "b.wav", "会議.wav"])
        self.assertEqual(self.combo(), (2, ["a", "b", "会議"]))
        self.assertEqual(self.box_text(), "会議")

        # A name that is there in exactly this letter case: the message, and nothing changes.
        self.rename("a")
        self.expect_box("エラー", NAME_TAKEN)
        self.unchanged_after_refusal(["a.wav", "b.wav", "会議.wav"], (2, ["a", "b", "会議"]), "a")

        # Its own name in another letter case passes the test and is moved. Windows then shows "B"; Wine finds the
        # new name to be the file itself and leaves the name as it was, so either is what the folder really holds.
        self.select(1)
        self.rename("B")
        self.h.driver("no-msgbox", "--for", 1500)
        b = "B" if "B.wav" in self.files() else "b"
        self.assertEqual(sorted(self.files(), key=str.lower), ["a.wav", f"{b}.wav", "会議.wav"])
        self.assertEqual(self.combo(), (1, ["a", b, "会議"]))
        self.assertEqual(self.box_text(), b)

        # Paths are not names, and nor are device names (folder\AUX.wav would open the device).
        for typed in ("x\\y", "x:y", "..\\外", "AUX", "nul.txt"):
            self.rename(typed)
            self.expect_box("エラー", NAME_UNUSABLE)
            self.unchanged_after_refusal(sorted([f"{b}.wav", "a.wav", "会議.wav"]), (1, ["a", b, "会議"]), typed)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), ["setting.ini", "solmeto.exe", "通話記録"])

        # Delete at once: the middle item, then the last one.
        self.press(kIdDeleteButton)
        self.wait_files(["a.wav", "会議.wav"])
        self.assertEqual(self.combo(), (1, ["a", "会議"]))
        self.assertEqual(self.box_text(), "会議")
        self.press(kIdDeleteButton)
        self.wait_files(["a.wav"])
        self.assertEqual(self.combo(), (0, ["a"]))
        self.assertEqual(self.box_text(), "a")
        self.press(kIdDeleteButton)
        self.wait_files([])
        self.assertEqual(self.combo(), (-1, []))
        self.assertEqual(self.box_text(), "a")  # an empty folder leaves the box as it was

        # Nothing selected: a file of that old name that turns up again is neither renamed, deleted nor played.
        (self.work / "通話記録" / "a.wav").write_bytes(sound)
        self.rename("y")
        self.press(kIdDeleteButton)
        self.press(kIdPlayPauseButton)
        self.expect_box(*PLAYBACK_ERROR)
        time.sleep(0.5)
        self.assertEqual(self.files(), ["a.wav"])

        # A recording deleted outside the program, then the last item here: the refill finds two fewer, and the new
        # last item is selected.
        for n in ("b", "c"):
            (self.work / "通話記録" / f"{n}.wav").write_bytes(sound)
        self.close_window()
        self.open_window()
        self.assertEqual(self.combo(), (2, ["a", "b", "c"]))
        (self.work / "通話記録" / "a.wav").unlink()
        self.press(kIdDeleteButton)
        self.wait_files(["b.wav"])
        self.assertEqual(self.combo(), (0, ["b"]))
        self.assertEqual(self.box_text(), "b")

        self.close_window()
        self.assertEqual((self.work / "setting.ini").read_bytes(), ini)
        self.close()



class CutNames(RecordingsWindowTest):
    def test_a_name_the_file_system_cuts_short_is_refused_and_the_recording_stays_listed(self):
        # Under Wine on Linux a name over 255 UTF-8 bytes is cut short without an error: 86 「ア」 (258 bytes) would
        # leave 85 of them and no extension, gone from the list. 80 (240 bytes and ".wav") fit.
        sound = wav_bytes(tone(0.5, 8000))
        self.start("rec-cut", settings(), extra={"通話記録/a.wav": sound})
        self.settle(1.0)
        self.open_window()
        self.assertEqual(self.combo(), (0, ["a"]))
        self.rename("ア" * 86)
        self.expect_box("エラー", NAME_UNUSABLE)
        self.unchanged_after_refusal(["a.wav"], (0, ["a"]), "ア" * 86)
        self.rename("ア" * 80)
        self.wait_files(["ア" * 80 + ".wav"])
        self.assertEqual(self.combo(), (0, ["ア" * 80]))
        self.h.driver("no-msgbox", "--for", 500)
        self.close_window()
        self.close()


class BothKinds(RecordingsWindowTest):
    def test_without_the_encoder_mp3_recordings_are_listed_played_renamed_and_deleted_beside_the_wav_ones(self):
        """No lame_enc.dll: the recorder writes WAV, and the MP3 recordings made before are still there. A name held
        by both kinds shows its extension on both items, and only there."""
        mp3 = lambda freqs: speech_quality.lame_encode(staircase(freqs, 1.0), 32)
        files = {"通話記録/朝.mp3": mp3([400, 500]), "通話記録/会議.mp3": mp3([800, 900]),
                 "通話記録/会議.wav": wav_bytes(staircase([300, 600], 1.0)), "通話記録/昼.wav": wav_bytes(tone(1.0, LOUD))}
        work = self.start("rec-both", settings(threshold=20, auto=True), extra=files)
        self.assertFalse((work / "lame_enc.dll").exists())
        self.settle()
        self.open_window()
        items = self.combo()[1]
        self.assertEqual(sorted(items), sorted(["朝", "会議.mp3", "会議.wav", "昼"]))

        def play(item, expected):
            self.select_item(item)
            self.assertEqual(self.box_text(), item.split(".")[0])
            self.press(kIdPlayPauseButton)
            heard = runs(loud_freqs(self.h.record(3.0)), STEPS)
            self.press(kIdStopButton)
            self.assertEqual(heard, expected, item)

        play("朝", [400, 500])
        play("会議.mp3", [800, 900])
        play("会議.wav", [300, 600])

        # A WAV call that ends while the window is open under a name the MP3s hold: both items say which they are.
        self.h.feed_async(tone(1.0, LOUD))
        deadline = time.monotonic() + 5
        while TEMPORARY_NAME not in self.files() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.h.driver("set-text", kIdNameBox, "朝")
        self.select_item("昼")
        self.wait_files(sorted(["朝.mp3", "朝.wav", "会議.mp3", "会議.wav", "昼.wav"]), timeout=25)
        deadline = time.monotonic() + 3
        while len(self.combo()[1]) < 5 and time.monotonic() < deadline:
            time.sleep(0.1)
        index, items = self.combo()
        self.assertEqual(sorted(items), sorted(["朝.mp3", "朝.wav", "会議.mp3", "会議.wav", "昼"]))
        self.assertEqual(items[index], "昼")
        play("朝.mp3", [400, 500])

        # A rename keeps the file's kind, and the name left alone loses its extension in the list.
        self.select_item("会議.mp3")
        self.rename("議事")
        self.wait_files(sorted(["朝.mp3", "朝.wav", "会議.wav", "昼.wav", "議事.mp3"]))
        index, items = self.combo()
        self.assertEqual(sorted(items), sorted(["朝.mp3", "朝.wav", "会議", "昼", "議事"]))
        self.assertEqual((items[index], self.box_text()), ("議事", "議事"))
        # Only the file of the item is deleted.
        self.select_item("朝.wav")
        self.press(kIdDeleteButton)
        self.wait_files(sorted(["朝.mp3", "会議.wav", "昼.wav", "議事.mp3"]))
        self.assertEqual(sorted(self.combo()[1]), sorted(["朝", "会議", "昼", "議事"]))
        play("議事", [800, 900])
        self.close_window()
        self.close()

    def select_item(self, item):
        index = self.combo()[1].index(item)
        self.h.driver("select", kIdRecordingsList, index, "--class", DIALOG)
        deadline = time.monotonic() + 5
        while self.box_text() != item.split(".")[0] and time.monotonic() < deadline:
            time.sleep(0.1)


class WhileOpen(RecordingsWindowTest):
    def test_an_automatic_call_that_ends_while_the_window_is_open_is_added_to_its_list(self):
        sound = wav_bytes(tone(0.5, 8000))
        work = self.start("rec-while-open", settings(threshold=20, auto=True), extra={"通話記録/前.wav": sound})
        self.settle()
        self.open_window()
        self.assertEqual(self.combo(), (0, ["前"]))
        self.h.driver("set-text", kIdRenameBox, "入力中", "--class", DIALOG)
        self.h.feed(tone(1.0, LOUD))
        names = wait_for_recordings(work, 2, timeout=25)
        self.assertEqual(len(names), 2, names)
        new = [n[:-4] for n in names if n != "前.wav"]
        deadline = time.monotonic() + 3
        while self.combo()[1] != sorted(new + ["前"]) and time.monotonic() < deadline:
            time.sleep(0.1)
        items = self.combo()[1]
        self.assertEqual(sorted(items), sorted(new + ["前"]))
        # What the user chose and typed stays.
        self.assertEqual(items[self.combo()[0]], "前")
        self.assertEqual(self.box_text(), "入力中")
        self.close_window()
        self.close()


class Playback(RecordingsWindowTest):
    def holds_open(self, path):
        """Whether the recorder (or the wineserver on its behalf) has the file open."""
        target = str(Path(path).resolve())
        for pid in (self.app.pid, self.h._wineserver.pid):
            for fd in Path(f"/proc/{pid}/fd").iterdir():
                try:
                    if os.readlink(fd) == target:
                        return True
                except OSError:
                    pass
        return False

    def seek_row(self):
        return int(int(self.h.driver("client", "--class", DIALOG).split()[1]) * 0.78)

    def choose(self, name):
        self.select(self.combo()[1].index(name))

    def test_a_manual_call_goes_on_after_the_window_and_plays_back_pauses_seeks_and_stops(self):
        work = self.start("rec-play", settings(threshold=20, volume=0))
        folder = work / "通話記録"
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)  # the first recorded block empties the name box
        self.h.driver("set-text", kIdNameBox, "通話")
        self.h.feed(staircase(STEPS[:3], 1.0))
        self.open_window()
        self.assertEqual(self.files(), [TEMPORARY_NAME])
        size = (folder / TEMPORARY_NAME).stat().st_size
        self.h.feed(tone(2.0, LOUD, 2000))
        # The file grows by whole half-second blocks a quarter second behind the line: the last may be on its way.
        deadline = time.monotonic() + 1.5
        while (folder / TEMPORARY_NAME).stat().st_size < size + 2 * 16000 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual((folder / TEMPORARY_NAME).stat().st_size, size + 2 * 16000,
                                "not recorded while the window was open")
        self.close_window()
        fed = self.h.feed_async(staircase(STEPS[3:7], 1.0) + tone(4.0, LOUD, 1000))
        time.sleep(6.5)  # 2.5 s into the last tone
        self.click(kIdStop)
        self.h.answer_msgbox("yes")
        fed.wait()
        self.assertEqual(wait_for_recordings(work, 1, timeout=10), ["通話.wav"])
        wav = Wav(folder / "通話.wav")
        self.assertEqual(wav.header_problems(8000), [])
        freqs = loud_freqs(wav.samples.tobytes())
        recorded = runs(freqs, STEPS + [2000])
        self.assertEqual(recorded, STEPS[:3] + [2000] + STEPS[3:], "one file: the call before, during and after the window")
        self.assertGreater(sum(1 for f in freqs if nearest(f, STEPS + [2000]) == 2000), 18, "the window's 2 s")
        length = wav.seconds()

        # Playback from the start: the sound of the recording comes out of the output sink.
        self.open_window()
        self.choose("通話")
        self.press(kIdPlayPauseButton)
        first = self.h.record(3.0)
        self.assertTrue(self.holds_open(folder / "通話.wav"))
        heard = runs(loud_freqs(first), recorded)
        self.assertTrue(heard and heard[0] == 300, heard)
        # Pause: quiet; resume: on from the same place. Without the pause it would be 4.5 s and more further on,
        # three steps of the recording or more.
        self.press(kIdPlayPauseButton)
        paused = self.h.record(4.0)
        self.assertLess(loudest(paused[8000:]), 300)
        self.press(kIdPlayPauseButton)
        resumed = self.h.record(1.5)
        # The tenth of a second of 2000 Hz that may follow the window is read as itself, not as the nearest step.
        after = [s for s in runs(loud_freqs(resumed), recorded + [2000], least=2) if s != 2000]
        print(f"playback: before the pause {heard}, after it {after}", file=sys.stderr)
        self.assertTrue(after and recorded.index(after[0]) - recorded.index(heard[-1]) <= 1, (heard, after))
        # A click at the start of the bar, behind the playing position: the seek is absolute, from the beginning
        # again (the quiet before the first step, then the first step).
        self.h.driver("mouse-click", 31, self.seek_row() + 12, "--class", DIALOG)
        back = runs(loud_freqs(self.h.record(3.0)), recorded, least=2)
        self.assertTrue(back and back[0] == 300, (after, back))

        # A click near the end of the seek bar: the end of the recording at once, then it stops by itself.
        x = 30 + int(476 * (length - 2.0) / length)
        self.h.driver("mouse-click", x, self.seek_row() + 12, "--class", DIALOG)
        end = self.h.record(3.5)
        tail = chunks(end)
        # Within half a second; what the sound server still held from before the click may come first.
        self.assertIn(1000, runs(loud_freqs(end[:8000]), STEPS, least=2), chunks(end[:8000]))
        self.assertLess(max(p for p, f in tail[-10:]), 300, "still sounding after the end of the file")
        self.assertFalse(self.holds_open(folder / "通話.wav"), "the graph was not released at the end")
        self.h.screenshot(self.h.tmp / "logs" / "recordings-ended.png")

        # Stop while playing: quiet at once, the graph released.
        self.press(kIdPlayPauseButton)
        self.assertTrue(runs(loud_freqs(self.h.record(2.5)), STEPS))
        self.h.screenshot(self.h.tmp / "logs" / "recordings-playing.png")
        self.press(kIdStopButton)
        stopped = self.h.record(1.5)
        self.assertLess(loudest(stopped[4000:]), 300)
        self.assertFalse(self.holds_open(folder / "通話.wav"), "the graph was not released at the stop")
        self.close_window()
        self.close()

    def test_volume_drag_is_heard_stored_and_used_at_the_next_opening_and_a_missing_file_is_reported(self):
        call = wav_bytes(tone(1.0, 0) + tone(20.0, LOUD, 500))
        ini = settings(volume=0)
        work = self.start("rec-volume", ini, extra={"通話記録/長い通話.wav": call})
        self.settle(1.0)
        self.open_window()
        self.press(kIdPlayPauseButton)
        time.sleep(1.5)
        loud = level_db(self.h.record(1.0))
        self.h.driver("mouse-down", 612, 85, "--class", DIALOG)
        self.h.driver("mouse-move", 600, 85, "--class", DIALOG)
        self.h.driver("mouse-move", 590, 85, "--class", DIALOG)
        self.h.driver("mouse-up", 590, 85, "--class", DIALOG)
        time.sleep(0.5)
        quiet = level_db(self.h.record(1.0))
        self.h.screenshot(self.h.tmp / "logs" / "recordings-quiet.png")
        print(f"\nvolume: at 0 {loud:.1f} dBFS, at the drag to x 590 {quiet:.1f} dBFS", file=sys.stderr)
        self.assertGreater(loud, -20)
        self.assertLess(quiet, loud - 40)
        self.press(kIdStopButton)
        self.close_window()
        stored = (work / "setting.ini").read_bytes()
        self.assertEqual(struct.unpack_from("<i", stored, 4)[0], -6300)
        self.assertEqual(stored[:4] + stored[8:], ini[:4] + ini[8:])

        self.open_window()
        self.press(kIdPlayPauseButton)
        time.sleep(1.5)
        again = level_db(self.h.record(1.0))
        print(f"volume: at the next opening {again:.1f} dBFS", file=sys.stderr)
        self.assertLess(again, loud - 40)
        self.press(kIdStopButton)
        time.sleep(0.5)
        (work / "通話記録" / "長い通話.wav").unlink()
        self.press(kIdPlayPauseButton)
        self.expect_box(*PLAYBACK_ERROR)
        self.h.driver("no-msgbox", "--for", 1000)
        self.close_window()
        self.close()

    def test_an_mp3_call_plays_through_to_its_end(self):
        bridge = next((p for p in (self.h.build_dir / "lame" / "lame_enc.dll",
                                   self.h.build_dir.parent / "lame" / "lame_enc.dll") if p.is_file()), None)
        self.assertIsNotNone(bridge, "no lame_enc.dll bridge built")
        old = wav_bytes(tone(1.0, LOUD, 2000))
        # A recording of earlier versions: the line's samples in pairs as 4000 Hz two-channel frames.
        earlier = speech_quality.lame_encode(staircase([800, 900], 1.0), 32, old_configuration=True)
        work = self.start("rec-mp3", settings(threshold=20), extra={"lame_enc.dll": bridge, "通話記録/古い.wav": old,
                                                                    "通話記録/以前.mp3": earlier})
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        self.h.driver("set-text", kIdNameBox, "電話")
        # 3000 Hz, in the upper band of the line: heard as itself, not folded to 1000 Hz.
        fed = self.h.feed_async(staircase(STEPS[:4], 1.0) + tone(1.0, LOUD, 3000) + tone(3.0, LOUD, 700))
        time.sleep(6.5)
        self.click(kIdStop)
        self.h.answer_msgbox("yes")
        fed.wait()
        self.assertEqual(wait_for_recordings(work, 2, timeout=10, extension=".mp3"), ["以前.mp3", "電話.mp3"])

        length = Mp3(work / "通話記録" / "電話.mp3").seconds()
        self.open_window()
        self.assertEqual(sorted(self.combo()[1]), ["以前", "古い", "電話"], "both kinds are listed")
        self.choose("電話")
        self.press(kIdPlayPauseButton)
        played = self.h.record(length + 2.5)
        heard = runs(loud_freqs(played), STEPS + [3000])
        print(f"\nmp3 playback: {heard}", file=sys.stderr)
        self.assertEqual(heard, STEPS[:4] + [3000, 700])
        self.assertLess(max(p for p, f in chunks(played)[-10:]), 300, "still sounding after the end of the file")
        self.assertFalse(self.holds_open(work / "通話記録" / "電話.mp3"))
        # The earlier recording still lists and plays.
        self.choose("以前")
        self.press(kIdPlayPauseButton)
        played = self.h.record(Mp3(work / "通話記録" / "以前.mp3").seconds() + 2.0)
        heard = runs(loud_freqs(played), STEPS)
        print(f"earlier mp3 playback: {heard}", file=sys.stderr)
        self.assertEqual(heard, [800, 900])
        self.close_window()
        self.close()

    def test_the_playing_recording_is_renamed_and_deleted_at_once(self):
        # Under Wine a file that the graph holds stays listed and on disk until playback lets go of it.
        sound = wav_bytes(tone(0.5, 0) + tone(20.0, LOUD, 500))
        work = self.start("rec-playing-gone", settings(), extra={"通話記録/a.wav": sound, "通話記録/b.wav": sound})
        folder = work / "通話記録"
        self.settle(1.0)
        self.open_window()
        self.choose("a")
        self.press(kIdPlayPauseButton)
        self.assertTrue(runs(loud_freqs(self.h.record(1.5)), [500]))
        self.rename("改名")
        self.wait_files(["b.wav", "改名.wav"], timeout=2)
        self.assertEqual(self.combo(), (1, ["b", "改名"]))
        self.assertLess(loudest(self.h.record(1.5)[4000:]), 300, "still playing the renamed file")
        self.press(kIdPlayPauseButton)
        self.assertTrue(runs(loud_freqs(self.h.record(1.5)), [500]))
        self.assertTrue(self.holds_open(folder / "改名.wav"))
        self.press(kIdDeleteButton)
        self.wait_files(["b.wav"], timeout=2)
        self.assertEqual(self.combo(), (0, ["b"]))
        self.assertFalse(self.holds_open(folder / "改名.wav"))
        self.assertLess(loudest(self.h.record(1.5)[4000:]), 300, "still playing the deleted file")
        # Playing one recording and deleting another leaves the playback alone.
        (folder / "c.wav").write_bytes(sound)
        self.close_window()
        self.open_window()
        self.choose("b")
        self.press(kIdPlayPauseButton)
        time.sleep(1.0)
        self.choose("c")
        self.press(kIdDeleteButton)
        self.wait_files(["b.wav"], timeout=2)
        self.assertTrue(runs(loud_freqs(self.h.record(1.5)), [500]), "the other recording stopped")
        self.press(kIdStopButton)
        self.close_window()
        self.close()

    def test_long_paths_and_an_undecodable_file_give_their_messages_and_change_nothing(self):
        folder = "a" * 120 + "/" + "b" * 120  # 241 bytes: a name of more than 13 bytes no longer fits
        good = wav_bytes(tone(0.5, 0) + tone(4.0, LOUD, 500))
        files = {f"{folder}/{n}.wav": good for n in ("ok", "c" * 75)}
        # A wave file whose codec nothing decodes: it is opened and parsed, and then cannot be rendered.
        files[f"{folder}/broken.wav"] = good[:20] + struct.pack("<H", 0x1234) + good[22:]
        ini = settings(folder_choice=1, save_folders=("通話記録", folder.replace("/", "\\")))
        work = self.start("rec-guards", ini, extra=files)
        where = work / folder
        names = lambda: sorted(p.name for p in where.iterdir())
        self.settle(1.0)
        self.open_window()
        self.assertEqual(self.combo(), (2, ["broken", "c" * 75, "ok"]))

        self.select(1)  # its path is 321 bytes
        self.press(kIdPlayPauseButton)
        self.expect_box(*PLAYBACK_ERROR)
        self.select(0)
        self.press(kIdPlayPauseButton)
        self.expect_box(*PLAYBACK_ERROR)

        self.select(2)
        self.rename("d" * 14)
        self.expect_box("エラー", NAME_UNUSABLE)
        time.sleep(0.5)
        self.assertEqual(names(), ["broken.wav", "c" * 75 + ".wav", "ok.wav"])
        self.assertEqual(self.combo(), (2, ["broken", "c" * 75, "ok"]))
        # 75 × 8.52 is 639 in double; the x87's 80 bits kept 638.99..., which truncates to 638.
        self.assertEqual(self.h.driver("dropped-width", kIdRecordingsList, "--class", DIALOG), "639\n")
        self.press(kIdPlayPauseButton)
        self.assertTrue(runs(loud_freqs(self.h.record(2.0)), [500]), "a path that fits plays")
        self.press(kIdStopButton)
        self.close_window()
        self.close()

    def test_the_program_closed_while_the_window_is_open_ends_and_keeps_the_call(self):
        work = self.start("rec-close", settings(threshold=20))
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        self.h.driver("set-text", kIdNameBox, "閉じる前")
        self.h.feed(tone(1.0, LOUD, 500))
        self.open_window()
        # Closing the program from outside reaches the disabled main window too; its quit must not be lost
        # to the window's own loop.
        stopped = self.h.stop(self.app, timeout=20)
        self.assertEqual((stopped.how, stopped.exit_code), ("closed", 0))
        self.assertEqual(recordings(work), ["閉じる前.wav"])
        wav = Wav(work / "通話記録" / "閉じる前.wav")
        self.assertEqual(wav.header_problems(8000), [])
        self.assertGreater(wav.peak(0, wav.seconds()), LOUD * 0.8)


class ManyListed(RecordingsWindowTest):
    real_time = True  # the program's answers timed and a time-coded call: cores of its own (tests/wine/run_tests.py)

    def test_a_call_ending_with_ten_thousand_listed_is_added_at_once_and_the_next_call_is_whole(self):
        """Once a search of the list per file of the folder: 31 s without an answer, and the next call lost."""
        listed = [f"{n:05d}.wav" for n in range(10000)]
        work = self.start("rec-many", settings(threshold=20, auto=True),
                          extra={f"通話記録/{n}": b"" for n in listed})
        folder = work / "通話記録"
        self.settle()
        opened = time.monotonic()
        self.open_window()
        print(f"\nwindow open with 10000 listed in {time.monotonic() - opened:.1f} s", file=sys.stderr)
        self.h.driver("set-text", kIdRenameBox, "入力中", "--class", DIALOG)
        self.h.feed(tone(1.0, LOUD))
        deadline = time.monotonic() + 5
        while not (folder / TEMPORARY_NAME).exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue((folder / TEMPORARY_NAME).exists(), "no call began")

        # The call ends 10 s of silence after it began; the program is asked all the while whether it answers.
        answers = {}
        watch = threading.Thread(target=lambda: answers.update(
            out=self.h.driver("answers", "--class", DIALOG, "--for", 13000, timeout=60)))
        watch.start()
        names = wait_for_recordings(work, 10001, timeout=25)
        # The next call at once, while the window adds the last one.
        next_s = 8.0
        fed = self.h.feed_async(time_coded.feed(next_s, LOUD))
        watch.join()
        longest, answered = answers["out"].split()
        print(f"a call ended with 10000 listed: longest wait for an answer {longest} ms ({answered} answers)",
              file=sys.stderr)
        self.assertLess(float(longest), 100.0)
        [first] = sorted(set(names) - set(listed))
        deadline = time.monotonic() + 3
        while len(self.combo()[1]) < 10001 and time.monotonic() < deadline:
            time.sleep(0.5)
        index, items = self.combo()
        self.assertEqual(sorted(items), sorted(n[:-4] for n in listed + [first]))
        self.assertEqual((items[index], self.box_text()), ("09999", "入力中"))

        fed.wait()
        names = wait_for_recordings(work, 10002, timeout=25)
        [second] = sorted(set(names) - set(listed) - {first})
        wav = Wav(folder / second)
        self.assertEqual(wav.header_problems(8000), [])
        stretches = time_coded.place(wav.samples, wav.rate)
        print(f"the next call: {stretches}", file=sys.stderr)
        self.assertEqual(time_coded.problems(stretches), [], stretches)
        self.assertLess(abs(stretches[0].feed_start), time_coded.TOLERANCE_S, stretches)
        self.assertLess(abs(stretches[-1].feed_end - next_s), time_coded.TOLERANCE_S, stretches)
        deadline = time.monotonic() + 3
        while len(self.combo()[1]) < 10002 and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertIn(second[:-4], self.combo()[1])
        self.close_window()
        self.close()


class AcrossTheWindow(RecordingsWindowTest):
    real_time = True  # a time-coded call and the window's gaps timed: cores of its own (tests/wine/run_tests.py)

    def call_across_the_window(self, name, playing):
        """A manual 4000 Hz call, the window open 8 s from 6 s into it (a recording playing there, or not): the
        feed is in the file once, in order, whole."""
        played = wav_bytes(tone(10.0, LOUD // 2, 1000))
        work = self.start(name, settings(threshold=20, quality=1), extra={"通話記録/前の通話.wav": played})
        self.settle()
        self.click(kIdManual)
        time.sleep(1.5)
        feed_s = 18.0
        fed = self.h.feed_async(time_coded.feed(feed_s))
        time.sleep(max(0.0, 6.0 - (time.time() - fed.started_at)))
        self.open_window()
        opened = time.time()
        if playing:
            self.press(kIdPlayPauseButton)
            # Heard at the output while the call is captured: both at once.
            self.assertIn(1000, runs(loud_freqs(self.h.record(2.0)), STEPS + [1000], least=3))
        time.sleep(max(0.0, 8.0 - (time.time() - opened)))
        self.close_window()
        fed.wait()
        time.sleep(1.0)
        self.click(kIdStop)
        self.h.answer_msgbox("yes")
        names = sorted(set(wait_for_recordings(work, 2, timeout=10)) - {"前の通話.wav"})
        self.assertEqual(len(names), 1, names)
        wav = Wav(work / "通話記録" / names[0])
        self.assertEqual(wav.header_problems(4000), [])
        stretches = time_coded.place(wav.samples, wav.rate)
        print(f"\n{name}: {stretches}", file=sys.stderr)
        # Nothing twice, out of order or missing: the capture thread keeps the line while the window opens, starts
        # a recording playing (a render of a few tenths of a second on the main thread) and closes.
        self.assertEqual(time_coded.problems(stretches), [], stretches)
        self.assertLess(abs(stretches[0].feed_start), time_coded.TOLERANCE_S, stretches)
        self.assertLess(abs(stretches[-1].feed_end - feed_s), time_coded.TOLERANCE_S, stretches)
        self.close()

    def test_a_manual_call_is_recorded_whole_while_the_window_is_open(self):
        self.call_across_the_window("rec-across", playing=False)

    def test_a_manual_call_is_recorded_whole_while_a_recording_plays_in_the_window(self):
        self.call_across_the_window("rec-across-playing", playing=True)


if __name__ == "__main__":
    unittest.main()
