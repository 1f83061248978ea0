"""The time-coded feed's checker on recordings made by hand: it places the stretches and sees every fault."""
import array
import unittest

import time_coded

RATE = time_coded.RATE
FEED = array.array("h", time_coded.feed(30.0))
QUIET = array.array("h", bytes(2 * RATE))


def part(start_s, end_s):
    return FEED[int(start_s * RATE):int(end_s * RATE)]


class Checker(unittest.TestCase):
    def test_stretches_are_placed_where_they_came_from_in_the_feed(self):
        for rate in (8000, 4000):
            recording = QUIET + part(0, 12.5) + part(15.25, 30) + QUIET
            recording = recording if rate == 8000 else recording[::2]
            stretches = time_coded.place(recording, rate)
            self.assertEqual(time_coded.problems(stretches, gaps=1), [], stretches)
            (a, b), tol = stretches, time_coded.TOLERANCE_S
            for got, want in ((a.rec_start, 1.0), (a.feed_start, 0.0), (a.feed_end, 12.5), (b.rec_start, 13.5),
                              (b.feed_start, 15.25), (b.feed_end, 30.0), (b.rec_end, 28.25)):
                self.assertLess(abs(got - want), tol, (rate, stretches))

    def test_each_fault_is_reported(self):
        cases = {
            "whole": (QUIET + part(0, 30), 0, 0),
            "the Wine fault: 0.375 s again after the cut": (part(0, 12.5) + part(12.0, 12.375) + part(15.375, 30), 1, 1),
            "a block twice in a row": (part(0, 12.5) + part(12.0, 12.5) + part(12.5, 30), 0, 1),
            "a later stretch first": (part(0, 10) + part(14, 18) + part(10, 14) + part(18, 30), 0, 1),
            "silence inside": (part(0, 12.5) + QUIET[:RATE // 2] + part(12.5, 30), 0, 1),
            "an unexpected cut": (part(0, 12.5) + part(14.0, 30), 0, 1),
        }
        for what, (recording, gaps, faults) in cases.items():
            for rate in (8000, 4000):
                samples = recording if rate == 8000 else recording[::2]
                stretches = time_coded.place(samples, rate)
                found = time_coded.problems(stretches, gaps=gaps)
                self.assertEqual(bool(found), bool(faults), (what, rate, stretches, found))


if __name__ == "__main__":
    unittest.main()
