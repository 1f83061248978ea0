"""Stop applications under Wine: every instance ends while the line carries sound; Auto starts them again."""
import time
import unittest

from controls import kIdManual
from harness import wine_path
from recorder_files import settings, wait_for_recordings
from test_recorder import LOUD, RecorderTest, tone


class StopApps(RecorderTest):
    def start_with_idle_apps(self, name, auto, instances=2):
        idle = self.h.exe("idle_app.exe")
        files = {"idle_app.exe": idle}
        work = self.h.make_workdir(name + "-apps", files)
        listed = wine_path(work / "idle_app.exe")
        apps = [self.h.start(work / "idle_app.exe", work) for _ in range(instances)]
        self.wait_for_starts(work, instances, 20)
        self.start(name, settings(threshold=20, silence_choice=0, auto=auto, stop_apps=(listed,)))
        return work, apps

    def starts(self, apps_dir):
        log = apps_dir / "idle_app.log"
        return log.read_text().split() if log.exists() else []

    def wait_for_starts(self, apps_dir, count, timeout):
        deadline = time.monotonic() + timeout
        while len(self.starts(apps_dir)) < count:
            if time.monotonic() > deadline:
                self.fail(f"idle_app.exe started {len(self.starts(apps_dir))} times, not {count}, within {timeout} s")
            time.sleep(0.2)

    def wait_until_ended(self, apps, timeout):
        deadline = time.monotonic() + timeout
        while any(a.running() for a in apps):
            if time.monotonic() > deadline:
                self.fail(f"still running after {timeout} s of sound: {[a for a in apps if a.running()]}")
            time.sleep(0.2)

    def test_auto_terminates_every_instance_on_sound_and_starts_it_after_the_silence_time(self):
        apps_dir, apps = self.start_with_idle_apps("stop-auto", auto=True)
        self.settle(3.0)
        self.assertTrue(all(a.running() for a in apps), "terminated on a quiet line")
        self.assertEqual(len(self.starts(apps_dir)), 2, "started although it was running")
        fed = self.h.feed_async(tone(3.0, LOUD))
        self.wait_until_ended(apps, 5)
        quiet_from = fed.wait().ended_at
        # Silence time 10 s: started again in the first tick that finds the countdown at 0.
        self.wait_for_starts(apps_dir, 3, 20)
        restarted_after = time.time() - quiet_from
        self.assertGreater(restarted_after, 9.0)
        self.assertLess(restarted_after, 14.0)
        time.sleep(8.0)  # running now: not started again
        self.assertEqual(len(self.starts(apps_dir)), 3)
        wait_for_recordings(self.work, 1, timeout=10)
        self.close()

    def test_manual_terminates_on_sound_but_never_starts_again(self):
        apps_dir, apps = self.start_with_idle_apps("stop-manual", auto=False, instances=1)
        self.settle()
        self.click(kIdManual)
        self.h.feed(tone(2.0, LOUD))
        self.wait_until_ended(apps, 5)
        time.sleep(14.0)
        self.assertEqual(len(self.starts(apps_dir)), 1, "Manual mode started the program again")
        self.close()


if __name__ == "__main__":
    unittest.main()
