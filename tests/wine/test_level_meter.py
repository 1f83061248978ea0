"""The level meter's faster redraw under Wine's default theme: at every level, rising, falling and in jumps, and
after a repaint, the same pixels as the control draws itself."""
import sys
import unittest

import harness

H = None


def setUpModule():
    global H
    H = harness.shared()


class LevelMeterRedraw(unittest.TestCase):
    def test_composed_meter_shows_the_controls_own_pixels_at_every_level(self):
        work = H.make_workdir("meter-check", {"meter_check.exe": H.exe("meter_check.exe")})
        app = H.start(work / "meter_check.exe", work, audio=False, args=("meter.txt",))
        self.assertEqual(app.wait(60), 0, app.output())
        lines = (work / "meter.txt").read_text().splitlines()
        # The theme draws the bar, so the redraw is taken over, and each of its paints is composed.
        self.assertEqual(lines[0], "redraw composed", lines)
        self.assertIn("levels 267 differing 0 composed yes", lines, lines)
        print(f"\n    [measured] {lines[-1]}", file=sys.stderr, end="")


if __name__ == "__main__":
    unittest.main()
