"""Stop applications under Wine: every instance of the listed program ends while the line carries sound, and no
program of the same name from elsewhere; Auto starts them again; a missing one is told of once."""
import time
import unittest

from controls import kIdManual
from harness import MAIN_CLASS, wine_path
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

    def starts(self, apps_dir, name="idle_app"):
        log = apps_dir / f"{name}.log"
        return log.read_text().split() if log.exists() else []

    def wait_for_starts(self, apps_dir, count, timeout, name="idle_app"):
        deadline = time.monotonic() + timeout
        while len(self.starts(apps_dir, name)) < count:
            if time.monotonic() > deadline:
                self.fail(f"{apps_dir / name}.exe started {len(self.starts(apps_dir, name))} times, not {count}, "
                          f"within {timeout} s")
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

    def test_of_two_programs_of_one_name_only_the_listed_one_ends_and_it_starts_again_while_the_other_runs(self):
        idle = self.h.exe("idle_app.exe")
        apps = self.h.make_workdir("stop-one-name-apps", {"listed/same.exe": idle, "other/same.exe": idle})
        # Listed in other letter case than the folder's: Windows' names do not tell case apart.
        listed = wine_path(apps / "listed" / "same.exe").replace("\\listed\\", "\\LISTED\\")
        other = self.h.start(apps / "other" / "same.exe", apps / "other")
        mine = self.h.start(apps / "listed" / "same.exe", apps / "listed")
        self.wait_for_starts(apps / "other", 1, 20, "same")
        self.wait_for_starts(apps / "listed", 1, 20, "same")
        self.start("stop-one-name", settings(threshold=20, silence_choice=0, auto=True, stop_apps=(listed,)))
        self.settle(3.0)
        self.assertEqual(len(self.starts(apps / "listed", "same")), 1, "started although it was running")
        fed = self.h.feed_async(tone(3.0, LOUD))
        self.wait_until_ended([mine], 5)
        self.assertTrue(other.running(), "the unlisted same.exe was terminated")
        quiet_from = fed.wait().ended_at
        # The other same.exe runs on and does not count: the listed one is started after the silence time.
        self.wait_for_starts(apps / "listed", 2, 20, "same")
        self.assertGreater(time.time() - quiet_from, 9.0)
        self.assertTrue(other.running(), "the unlisted same.exe was terminated")
        self.assertEqual(len(self.starts(apps / "other", "same")), 1)
        time.sleep(8.0)  # the restarted one counts as running: not started again
        self.assertEqual(len(self.starts(apps / "listed", "same")), 2)
        wait_for_recordings(self.work, 1, timeout=10)
        self.close()

    def test_a_listed_program_that_is_missing_is_told_of_once(self):
        missing = "C:\\listed\\missing.exe"
        self.start("stop-missing", settings(threshold=20, silence_choice=0, auto=True, stop_apps=(missing,)))
        # Auto on a quiet line starts it within the first second; again 7 s later, without a box.
        box = self.h.answer_msgbox("ok", timeout_ms=15000)
        self.assertEqual(box.caption, "ソルメト")
        self.assertEqual(box.text, f"次の停止アプリケーションを起動できません。\n{missing}\n"
                         "プログラムの場所を確認して、設定画面の一覧を直してください。\n"
                         "一覧を変えるまで、このメッセージはもう出ません。")
        self.assertEqual(box.owner, (MAIN_CLASS, "ソルメト"))
        self.h.driver("no-msgbox", "--for", 10000, timeout=40)
        self.close()


if __name__ == "__main__":
    unittest.main()
