"""Under Wine, on an idle line (no stream keeping its null sink awake): every fresh start hears the first call."""
import os
import subprocess
import time
import unittest

import harness
from harness import MAIN_CLASS, silence, tone
from recorder_files import TEMPORARY_NAME, Wav, recordings, settings

STARTS = int(os.environ.get("CALLREC_IDLE_STARTS", "20"))
CALL_AFTER_WINDOW_S = 3.0
TONE_SECONDS = 3.0
HALF_SCALE = 16384


class IdleLineStart(unittest.TestCase):
    """A harness of its own whose line has nothing playing into it between the calls, as an idle null sink's
    monitor then delivers late and in bursts; the shared harness keeps its line awake."""

    @classmethod
    def setUpClass(cls):
        cls.h = harness.Harness(keep_line_awake=False).open()

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=10, check=True,
                              env=self.h._pulse_env(self.h.pulse_socket)).stdout

    def assert_line_idle(self):
        """Nothing plays into the line and nothing records its monitor: the state a fresh start meets."""
        sinks = {f[1]: (f[0], f[-1]) for f in (l.split("\t") for l in self.pactl("list", "short", "sinks").splitlines())}
        sources = {f[1]: f[0] for f in (l.split("\t") for l in self.pactl("list", "short", "sources").splitlines())}
        line, state = sinks["line"]
        self.assertEqual(state, "IDLE")
        inputs = [l.split("\t") for l in self.pactl("list", "short", "sink-inputs").splitlines()]
        outputs = [l.split("\t") for l in self.pactl("list", "short", "source-outputs").splitlines()]
        self.assertEqual([i for i in inputs if i[1] == line], [], "a stream plays into the line")
        self.assertEqual([o for o in outputs if o[1] == sources["line.monitor"]], [], "the line's monitor is recorded")

    def test_every_fresh_start_records_a_call_from_its_first_block(self):
        outcomes = []
        for start in range(STARTS):
            # The tone's phase against the capture's blocks is the platform's to choose; a few samples more of quiet
            # in front, one more each start, walk it through all of its eight (a 1000 Hz period), so a level that
            # misses some phase is caught whatever the platform chose.
            call = silence(0.5) + bytes(2 * (start % 8)) + tone(TONE_SECONDS, HALF_SCALE, 1000) + silence(0.5)
            self.assert_line_idle()
            work = self.h.make_workdir(f"idle-start-{start}", {"solmeto.exe": self.h.exe("solmeto.exe"),
                                                               "setting.ini": settings(threshold=20, auto=True)})
            app = self.h.start(work / "solmeto.exe", work)
            self.h.driver("wait-window", MAIN_CLASS, "--timeout", 20000, timeout=40)
            time.sleep(CALL_AFTER_WINDOW_S)
            self.h.feed(call)
            time.sleep(1.5)  # the block holding the call's end reaches the file
            stopped = self.h.stop(app, timeout=20)
            self.assertEqual(stopped.how, "closed")
            names = [n for n in recordings(work) if n != TEMPORARY_NAME]
            if len(names) != 1:
                outcomes.append(f"start {start}: no recording ({recordings(work)})")
                continue
            wav = Wav(work / "通話記録" / names[0])
            loud = [i for i, v in enumerate(wav.samples) if abs(v) > HALF_SCALE * 0.5]
            if not loud:
                outcomes.append(f"start {start}: a recording without the tone")
                continue
            first, last = loud[0] / wav.rate, (loud[-1] + 1) / wav.rate
            # From its first samples (nothing loud just before them) to its end.
            whole = wav.peak(0, max(first - 0.01, 0)) < 500 and last - first >= TONE_SECONDS - 0.010
            outcomes.append(f"start {start}: tone {first:.3f}-{last:.3f} s of {wav.seconds():.2f} s"
                            + ("" if whole else " CUT"))
        print("\n".join(outcomes))
        missed = [o for o in outcomes if "tone" not in o or o.endswith("CUT")]
        self.assertEqual(missed, [], f"{len(missed)} of {STARTS} fresh starts missed or cut the call")


if __name__ == "__main__":
    unittest.main()
