// The capture loop's scripted platform: a ring the script fills, messages it dispatches, the fixture's tables.
#include "tests/unit/capture_loop_fixture.h"

#include <algorithm>
#include <cstring>

#include "app/main_layout.h"
#include "engine/block_queue.h"
#include "engine/engine_hooks.h"
#include "engine/null_platform.h"

namespace loop_fixture {
ScriptedPlatform platform;
// The tables the loop runs on: the scripted device and loop, entries replaced by a test before its run.
CapturePlatform deviceTable;
LoopPlatform loopTable;

uint32_t openDevice() { return platform.deviceResult; }
int32_t setUpBuffer(const CaptureFormat&) { return platform.setupStep; }
void start() {
  platform.log.push_back("start");
  if (platform.startRewinds) {
    platform.position = 0;
    platform.half = 1;
  }
}
void release() { platform.log.push_back("release"); }
// The next half of the ring completes with a block of this loudness; gives the event that signals it.
int completeHalf(int level) {
  std::vector<int16_t> block = makeBlock(level, static_cast<int>(platform.log.size()));
  uint32_t offset = platform.half == 1 ? 0 : kBlockBytes;
  memcpy(fakeUi->ring + offset, block.data(), kBlockBytes);
  platform.completed.push_back(block);
  platform.position = platform.half == 1 ? kBlockBytes : 0;
  int result = platform.half;
  platform.half = platform.half == 1 ? 0 : 1;
  return result;
}
int waitBlock(uint32_t) {
  // Halves that completed while the main thread was held (a modal loop, a box, a window): the capture side took
  // them as they came.
  if (!platform.signalled.empty()) {
    platform.log.push_back("take");
    int level = platform.signalled.front();
    platform.signalled.pop_front();
    return completeHalf(level);
  }
  platform.log.push_back("wait");
  if (platform.duringWait) platform.duringWait();
  if (!platform.staleSignals.empty()) {
    int event = platform.staleSignals.front();
    platform.staleSignals.pop_front();
    return event;
  }
  if (platform.script.empty() || platform.script.front().isMessage) {
    platform.quitPosted = true;  // the script ran out: the user closes the window
    return -1;
  }
  Step step = platform.script.front();
  platform.script.pop_front();
  if (step.level == kDeadWait) return -1;
  return completeHalf(step.level);
}
// The capture thread meanwhile: every half that completed while the main thread was held goes to the queue.
void captureSignalled() {
  while (!platform.signalled.empty()) captureTurn();
}
// A modal loop's timer, and a turn of the recordings window's loop, once the capture side has run.
void dispatchTimer() {
  captureSignalled();
  serveBlocksDuringDispatch();
}
void windowTurn() {
  captureSignalled();
  serveBlocksBetweenMessages();
}
// Where no capture thread runs, the loop's wait is the capture side's turn.
void captureWhileWaiting(uint32_t) { captureTurn(); }
int32_t readPos() { return platform.position; }
bool takeMessage(LoopMessage* message) {
  if (platform.quitPosted) {
    platform.quitPosted = false;
    platform.log.push_back("quit");
    *message = {kQuitMessage, 0};
    return true;
  }
  if (platform.script.empty() || !platform.script.front().isMessage) return false;
  Step step = platform.script.front();
  platform.script.pop_front();
  platform.log.push_back("message");
  step.action();
  *message = {0x111, 0};
  return true;
}
void openRecordings(int) {
  platform.log.push_back("recordings");
  if (platform.duringRecordings) platform.duringRecordings();
}
void openSettings(int) {
  platform.log.push_back("settings");
  if (platform.duringSettings) platform.duringSettings();
}

Step click(int id) {
  return {true, [id] { applyMainCommand(id); }, 0};
}
Step block(int level) { return {false, nullptr, level}; }
Step deadWait() { return {false, nullptr, kDeadWait}; }
// A message whose dispatch runs a modal loop (a drag, the system menu) while these blocks complete; that
// loop dispatches the timer `timers` times.
Step modalLoop(std::vector<int> levels, int timers, std::function<void()> alsoDuring) {
  return {true, [levels, timers, alsoDuring] {
            platform.log.push_back("modal");
            platform.signalled.assign(levels.begin(), levels.end());
            if (alsoDuring) alsoDuring();
            for (int i = 0; i < timers; ++i) dispatchTimer();
            platform.log.push_back("modal end");
          },
          0};
}

SettingsRecord storedRecord(int32_t threshold, uint8_t flags) {
  SettingsRecord r;
  makeDefaultSettings(r);
  putI32(r, kOffThreshold, threshold);
  putI32(r, kOffPlaybackVolume, -1200);
  r.bytes[kOffShowEncoderNotice] = 0;
  r.bytes[kOffModeQualityFlags] = flags;
  r.bytes[kOffSilenceChoice] = 0;
  r.bytes[kOffTrailingByte] = 0x5A;
  return r;
}

void store(const SettingsRecord& r) {
  writeBytes(kSettingsFileName, std::string(reinterpret_cast<const char*>(r.bytes), kSettingsBytes));
}

SettingsRecord stored() {
  std::vector<uint8_t> file = readWholeFile(kSettingsFileName);
  SettingsRecord r;
  memcpy(r.bytes, file.data(), kSettingsBytes);
  return r;
}

size_t count(const std::vector<std::string>& log, const std::string& what) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), what));
}
}  // namespace loop_fixture

void CaptureLoop::SetUp() {
  ui = FakeUi();
  installFakes(ui);
  platform = ScriptedPlatform();
  deviceTable = {
      .openCaptureDevice = openDevice,
      .setUpCaptureBuffer = setUpBuffer,
      .startCapture = start,
      .releaseCapture = release,
      .waitForHalf = waitBlock,
      .readPosition = readPos,
      .readClock = noClock,
      .captureLost = neverLost,
      .lock = engineHooks.lock,
      .unlock = engineHooks.unlock,
      .pause = [](uint32_t) {},
  };
  // The block processing reads what the queue hands over, as in the product.
  engineHooks.lock = lockEntryInHand;
  engineHooks.unlock = unlockEntryInHand;
  loopTable = {
      .takeMessage = takeMessage,
      .waitForWork = captureWhileWaiting,
      .startCaptureThread = noCaptureThread,
      .endCaptureThread = noCaptureThread,
      .openRecordingsWindow = openRecordings,
      .openSettingsWindow = openSettings,
      .fullPathOf = noFullPath,
      .temporaryFolder = noFolder,
      .programFile = noFolder,
  };
  lastMessage = {0, 0};
  memset(sharedSettings.bytes, 0, sizeof sharedSettings.bytes);
}
