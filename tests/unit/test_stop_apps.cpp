// Application control: the tail match, the list order, and the tick's terminate and restart arithmetic.
#include <gtest/gtest.h>

#include <cstring>

#include "appcontrol/stop_apps.h"
#include "engine/engine.h"
#include "engine/recorder.h"
#include "tests/unit/test_support.h"

namespace {
// Runs the stop list and its tick against recorded fakes. A test writes paths into the slots of a
// zeroed settings record, buildStopList turns them into stopAppList and stopAppCount, and
// secondTick reaches stopAppsTick through engineWiring. The recorder's mode, sound level and
// silence countdown decide what the tick does, and fakeProcesses records it. A changed record
// needs another buildStopList before the next tick. The path match is checked by itself, without
// the fixture.
void putStopApp(SettingsRecord& r, int slot, const char* path) {
  memcpy(r.bytes + kOffStopApps + kSlotBytes * slot, path, strlen(path) + 1);
}

class StopApps : public ::testing::Test {
 protected:
  void SetUp() override {
    installFakes(ui);
    // Has to follow installFakes, which points this hook at the counting fakeTick; in the other
    // order secondTick would not reach the code under test.
    engineWiring.stopAppsTick = stopAppsTick;
    memset(record.bytes, 0, sizeof record.bytes);
  }
  // Fills slots from 0 upwards, so the built list holds the paths in reverse: list({A, B}) puts B
  // first. Slots past the given paths keep what they held.
  void list(std::initializer_list<const char*> paths) {
    int slot = 0;
    for (const char* p : paths) putStopApp(record, slot++, p);
    buildStopList(record);
  }
  FakeUi ui;
  SettingsRecord record;
};
}  // namespace

TEST(StopAppMatch, WholeImagePathWhereItCanBeReadElseTheFileNameAfterASeparator) {
  struct Case {
    const char* listed;
    const char* exe;
    const char* image;  // nullptr: the process's path cannot be read
    bool match;
  } cases[] = {
      {"C:\\listed\\same.exe", "same.exe", "C:\\listed\\same.exe", true},
      {"C:\\listed\\same.exe", "same.exe", "C:\\other\\same.exe", false},  // the same name elsewhere
      {"C:\\Listed\\SAME.exe", "same.EXE", "c:\\listed\\same.EXE", true},   // names compare without case
      {"C:/listed/same.exe", "same.exe", "C:\\listed\\same.exe", true},
      {"C:\\listed\\same.exe", "same.exe", "C:\\listed\\same.exe.bak", false},
      {"C:\\listed\\same.exe", "same.exe", "C:\\listed\\same.ex", false},
      {"C:\\ａｂｃ\\αя.exe", "ΑЯ.exe", "C:\\ＡＢＣ\\ΑЯ.exe", true},  // full-width, Greek, Cyrillic fold too
      {"C:\\ぁ\\a.exe", "a.exe", "C:\\あ\\a.exe", false},                // kana have no case
      {"C:\\xソ.exe", "ソ.exe", "C:\\x\x83/.exe", false},                    // ソ's second byte is no separator
      {"C:\\Tools\\notepad.exe", "notepad.exe", nullptr, true},
      {"C:/Tools/notepad.exe", "notepad.exe", nullptr, true},
      {"C:\\Tools\\notepad.exe", "Notepad.exe", nullptr, false},  // letter case counts
      {"notepad.exe", "notepad.exe", nullptr, false},                 // a bare name never matches
      {"C:\\x\\MyPad.exe", "Pad.exe", nullptr, false},            // extra letters in front, no separator
      {"C:\\x\\My\\Pad.exe", "Pad.exe", nullptr, true},
      {"C:\\ソ\\Pad.exe", "Pad.exe", nullptr, true},
      {"C:\\xソPad.exe", "Pad.exe", nullptr, false},  // ソ's second byte is 0x5C, not a separator
      {"C:\\Tools\\notepad.exe", "", nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stopAppMatches(c.listed, c.exe, c.image), c.match)
        << c.listed << " / " << c.exe << " / " << (c.image ? c.image : "(unreadable)");
}

TEST(StopAppMatch, OnlyAProcessOfTheListedNameOrAShortNameIsWorthOpening) {
  struct Case {
    const char* listed;
    const char* exe;
    bool worth;
  } cases[] = {
      {"C:\\x\\Same.exe", "SAME.EXE", true},
      {"C:\\x\\same.exe", "other.exe", false},
      {"C:\\x\\same.exe", "xsame.exe", false},
      {"C:\\x\\longname.exe", "LONGNA~1.EXE", true},  // started by its 8.3 path
      {"C:\\x\\a.exe", "×.exe", false},               // × is 0x81 0x7E: no tilde
  };
  for (const Case& c : cases) EXPECT_EQ(mayBeListedProgram(c.listed, c.exe), c.worth) << c.listed << " / " << c.exe;
}

TEST_F(StopApps, ListRunsFromTheHighestSlotDown) {
  putStopApp(record, 0, "C:\\a\\zero.exe");
  putStopApp(record, 2, "C:\\a\\two.exe");
  putStopApp(record, 4, "C:\\a\\four.exe");
  buildStopList(record);
  ASSERT_EQ(stopAppCount, 3);
  EXPECT_STREQ(stopAppList[0], "C:\\a\\four.exe");
  EXPECT_STREQ(stopAppList[1], "C:\\a\\two.exe");
  EXPECT_STREQ(stopAppList[2], "C:\\a\\zero.exe");
  // A zero first byte is enough to empty a slot, though the rest of the path is still there.
  record.bytes[kOffStopApps + 2 * kSlotBytes] = 0;
  buildStopList(record);
  EXPECT_EQ(stopAppCount, 2);
}

TEST_F(StopApps, SoundTerminatesEveryInstanceAndQuietRestartsEverySevenTicks) {
  list({"C:\\apps\\player.exe", "D:\\other\\idle.exe"});
  fakeProcesses.running = {{10, "player.exe"}, {11, "explorer.exe"}, {12, "player.exe"}, {13, "idle.exe"}};
  recorder.activeMode = Auto;
  recorder.soundLevel = 40;
  recorder.silenceCountdown = 10;
  secondTick();
  // The ids come in the order of the snapshot, not of the list: idle.exe heads the list, yet 13 is
  // last.
  EXPECT_EQ(fakeProcesses.terminated, (std::vector<uint32_t>{10, 12, 13}));
  EXPECT_TRUE(fakeProcesses.started.empty());
  EXPECT_EQ(recorder.silenceCountdown, 9);

  // Quiet: nothing starts until the countdown has run out, then both start; the tick leaves 6.
  recorder.soundLevel = 0;
  recorder.silenceCountdown = 1;
  // The terminations above took 10, 12 and 13 out of the running processes, so both listed
  // programs now count as absent.
  secondTick();
  EXPECT_TRUE(fakeProcesses.started.empty());
  EXPECT_EQ(recorder.silenceCountdown, 0);
  secondTick();
  EXPECT_EQ(fakeProcesses.started, (std::vector<std::string>{"D:\\other\\idle.exe", "C:\\apps\\player.exe"}));
  EXPECT_EQ(recorder.silenceCountdown, 6);
  // Still not running: started again 7 ticks later, not before.
  for (int i = 0; i < 6; ++i) secondTick();
  // Six ticks take the countdown from 6 to 0 without a start; the seventh finds it at 0 and starts
  // both again.
  EXPECT_EQ(fakeProcesses.started.size(), 2u);
  secondTick();
  EXPECT_EQ(fakeProcesses.started.size(), 4u);
  // Running now: nothing more is started.
  fakeProcesses.running = {{20, "player.exe"}, {21, "idle.exe"}};
  for (int i = 0; i < 14; ++i) secondTick();
  EXPECT_EQ(fakeProcesses.started.size(), 4u);
}

TEST_F(StopApps, ManualTerminatesButNeverStartsAndStoppedOrEmptyDoesNothing) {
  list({"C:\\apps\\player.exe"});
  fakeProcesses.running = {{10, "player.exe"}};
  recorder.activeMode = Manual;
  recorder.soundLevel = 30;
  recorder.silenceCountdown = 10;
  secondTick();
  EXPECT_EQ(fakeProcesses.terminated, (std::vector<uint32_t>{10}));
  // In Manual every block reloads the countdown, so it never reaches 0 there.
  recorder.soundLevel = 0;
  for (int i = 0; i < 20; ++i) {
    recorder.silenceCountdown = silenceSeconds;
    secondTick();
  }
  EXPECT_TRUE(fakeProcesses.started.empty());

  // Comparing the snapshot count shows that the tick did not even look at the processes, which
  // empty lists of starts and terminations could not prove.
  int snapshots = fakeProcesses.snapshots;
  recorder.activeMode = Stopped;
  recorder.silenceCountdown = 0;
  secondTick();
  EXPECT_EQ(fakeProcesses.snapshots, snapshots);
  recorder.activeMode = Auto;
  memset(record.bytes, 0, sizeof record.bytes);
  buildStopList(record);
  EXPECT_EQ(stopAppCount, 0);
  secondTick();
  EXPECT_EQ(fakeProcesses.snapshots, snapshots);
  EXPECT_TRUE(fakeProcesses.started.empty());
}

TEST_F(StopApps, FailedSnapshotCountsEveryProgramAsNotRunning) {
  list({"C:\\apps\\player.exe"});
  fakeProcesses.snapshotFails = true;
  recorder.activeMode = Auto;
  recorder.soundLevel = 0;
  recorder.silenceCountdown = 0;
  // The countdown is already 0, so this first tick is due to start programs. The failed snapshot
  // visits no process, which leaves player.exe absent and gives no id to terminate.
  secondTick();
  EXPECT_EQ(fakeProcesses.started.size(), 1u);
  EXPECT_TRUE(fakeProcesses.terminated.empty());
}

TEST_F(StopApps, OnlyTheListedOneOfTwoProgramsOfOneNameEndsAndIsStartedAgainWhileTheOtherRuns) {
  list({"C:\\LISTED~1\\same.exe"});
  fakeProcesses.longForms = {{"C:\\LISTED~1\\same.exe", "C:\\listed folder\\same.exe"},
                             {"C:\\LISTED~1\\SAME~1.EXE", "C:\\Listed Folder\\same.exe"}};
  fakeProcesses.running = {{10, "same.exe", "C:\\other\\same.exe"},
                           {11, "SAME~1.EXE", "C:\\LISTED~1\\SAME~1.EXE"},  // the listed one, started by 8.3 path
                           {12, "explorer.exe", "C:\\Windows\\explorer.exe"},
                           {13, "same.exe", ""}};  // its path cannot be read: the file name decides
  recorder.activeMode = Auto;
  recorder.soundLevel = 40;
  recorder.silenceCountdown = 10;
  secondTick();
  EXPECT_EQ(fakeProcesses.terminated, (std::vector<uint32_t>{11, 13}));
  EXPECT_EQ(fakeProcesses.imageReads, 3);  // not explorer.exe's

  // The other same.exe runs on, and counts for nothing: the listed one is started.
  recorder.soundLevel = 0;
  recorder.silenceCountdown = 0;
  secondTick();
  EXPECT_EQ(fakeProcesses.started, (std::vector<std::string>{"C:\\LISTED~1\\same.exe"}));
  fakeProcesses.running.push_back({20, "same.exe", "C:\\listed folder\\same.exe"});
  for (int i = 0; i < 14; ++i) secondTick();
  EXPECT_EQ(fakeProcesses.started.size(), 1u);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(StopApps, AProgramThatCannotBeStartedIsToldOnceUntilTheListChanges) {
  list({"C:\\gone\\missing.exe", "C:\\apps\\player.exe"});
  fakeProcesses.missing = {"C:\\gone\\missing.exe"};
  recorder.activeMode = Auto;
  recorder.soundLevel = 0;
  recorder.silenceCountdown = 0;
  secondTick();
  EXPECT_EQ(fakeProcesses.started, (std::vector<std::string>{"C:\\apps\\player.exe", "C:\\gone\\missing.exe"}));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "次の停止アプリケーションを起動できません。\nC:\\gone\\missing.exe\n"
            "プログラムの場所を確認して、設定画面の一覧を直してください。\n"
            "一覧を変えるまで、このメッセージはもう出ません。");
  EXPECT_EQ(ui.messages[0].caption, "ソルメト");
  EXPECT_TRUE(ui.messages[0].ownedByMainWindow);
  EXPECT_EQ(ui.messages[0].flags, kMbIconWarning);

  // Tried again every 7 ticks, and through a settings window that left the list as it was, without a word.
  fakeProcesses.running = {{30, "player.exe", "C:\\apps\\player.exe"}};
  for (int i = 0; i < 7; ++i) secondTick();
  buildStopList(record);
  for (int i = 0; i < 7; ++i) secondTick();
  EXPECT_EQ(fakeProcesses.started.size(), 4u);
  EXPECT_EQ(ui.messages.size(), 1u);

  // A changed list tells again.
  putStopApp(record, 2, "C:\\apps\\other.exe");
  fakeProcesses.running.push_back({31, "other.exe", "C:\\apps\\other.exe"});
  buildStopList(record);
  for (int i = 0; i < 7; ++i) secondTick();
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text, ui.messages[0].text);
}
