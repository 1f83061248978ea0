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

TEST(StopAppMatch, TailMatchNeedsTheWholeFileNameAfterASeparator) {
  struct Case {
    const char* listed;
    const char* exe;
    bool match;
  } cases[] = {
      {"C:\\Tools\\notepad.exe", "notepad.exe", true},
      {"C:/Tools/notepad.exe", "notepad.exe", true},
      {"C:\\Tools\\notepad.exe", "Notepad.exe", false},  // letter case counts
      {"notepad.exe", "notepad.exe", false},             // a bare name never matches
      {"C:\\x\\MyPad.exe", "Pad.exe", false},            // extra letters in front, no separator
      {"C:\\x\\My\\Pad.exe", "Pad.exe", true},
      {"C:\\ソ\\Pad.exe", "Pad.exe", true},
      {"C:\\xソPad.exe", "Pad.exe", false},              // ソ's second byte is 0x5C, not a separator
      {"C:\\Tools\\notepad.exe", "", false},
  };
  // Both rows with ソ have the byte 0x5C right before Pad.exe; only reading the path in whole
  // characters tells them apart.
  for (const Case& c : cases) EXPECT_EQ(stopAppMatches(c.listed, c.exe), c.match) << c.listed << " / " << c.exe;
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
