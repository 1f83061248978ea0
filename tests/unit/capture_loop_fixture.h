// The capture loop's scripted platform and its fixture, shared by the loop's tests and those of capture on a clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/capture_loop.h"
#include "engine/capture_thread.h"
#include "settings/settings_file.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

namespace loop_fixture {
struct Step {
  bool isMessage;
  std::function<void()> action;  // a message's effect when dispatched
  int level;                     // a block's loudness; kDeadWait: the bounded wait runs out
};
constexpr int kDeadWait = -1;

struct ScriptedPlatform {
  uint32_t deviceResult = 0;
  int32_t setupStep = 0;
  std::deque<Step> script;
  std::vector<std::string> log;
  bool quitPosted = false;
  int half = 1;
  std::function<void()> duringSettings;
  std::function<void()> duringWait;
  std::function<void()> duringRecordings;
  std::deque<int> signalled;  // levels of the blocks that a poll finds completed
  int32_t position = 0;       // the read position: the end of the last completed half
  bool startRewinds = false;  // Start begins the ring again at offset 0
  std::deque<int> staleSignals;  // events that the next waits find signalled with no half newly filled
  std::vector<std::vector<int16_t>> completed;  // every block the device put into the ring, in order
};
extern ScriptedPlatform platform;

// The tables the loop runs on: the scripted device and loop, entries replaced by a test before its run.
extern CapturePlatform deviceTable;
extern LoopPlatform loopTable;
uint32_t openDevice();
int32_t setUpBuffer(const CaptureFormat&);
void start();
void release();
// The next half of the ring completes with a block of this loudness; gives the event that signals it.
int completeHalf(int level);
int waitBlock(uint32_t);
// The capture thread meanwhile: every half that completed while the main thread was held goes to the queue.
void captureSignalled();
// A modal loop's timer, and a turn of the recordings window's loop, once the capture side has run.
void dispatchTimer();
void windowTurn();
// Where no capture thread runs, the loop's wait is the capture side's turn.
void captureWhileWaiting(uint32_t);
int32_t readPos();
bool takeMessage(LoopMessage* message);
void openRecordings(int);
void openSettings(int);
Step click(int id);
Step block(int level);
Step deadWait();
// A message whose dispatch runs a modal loop (a drag, the system menu) while these blocks complete; that
// loop dispatches the timer `timers` times.
Step modalLoop(std::vector<int> levels, int timers, std::function<void()> alsoDuring = nullptr);
SettingsRecord storedRecord(int32_t threshold, uint8_t flags);
void store(const SettingsRecord& r);
SettingsRecord stored();
size_t count(const std::vector<std::string>& log, const std::string& what);
}  // namespace loop_fixture
using namespace loop_fixture;

class CaptureLoop : public ::testing::Test {
 protected:
  void SetUp() override;
  TempFolder temp;
  FakeUi ui;
};
