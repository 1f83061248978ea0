// The capture loop against a scripted platform: start-up failures, turn order, requests, shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/main_layout.h"
#include "engine/block_queue.h"
#include "engine/capture_errors.h"
#include "engine/capture_loop.h"
#include "engine/capture_thread.h"
#include "engine/encoder.h"
#include "engine/engine_hooks.h"
#include "engine/file_ops.h"
#include "engine/writer.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

namespace {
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
} platform;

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
Step modalLoop(std::vector<int> levels, int timers, std::function<void()> alsoDuring = nullptr) {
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
}  // namespace

class CaptureLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = FakeUi();
    installFakes(ui);
    platform = ScriptedPlatform();
    capturePlatform = {
        .openCaptureDevice = openDevice,
        .setUpCaptureBuffer = setUpBuffer,
        .startCapture = start,
        .releaseCapture = release,
        .waitForHalf = waitBlock,
        .readPosition = readPos,
        .clockMs = nullptr,
        .captureLost = nullptr,
        .lock = engineHooks.lock,
        .unlock = engineHooks.unlock,
        .pause = [](uint32_t) {},
    };
    // The block processing reads what the queue hands over, as in the product.
    engineHooks.lock = lockEntryInHand;
    engineHooks.unlock = unlockEntryInHand;
    loopPlatform = {
        .takeMessage = takeMessage,
        .waitForWork = captureWhileWaiting,
        .startCaptureThread = nullptr,
        .endCaptureThread = nullptr,
        .openRecordingsWindow = openRecordings,
        .openSettingsWindow = openSettings,
        .fullPathOf = nullptr,
        .temporaryFolder = nullptr,
        .programFile = nullptr,
    };
    lastMessage = {0, 0};
    memset(sharedSettings.bytes, 0, sizeof sharedSettings.bytes);
  }
  TempFolder temp;
  FakeUi ui;
};

TEST_F(CaptureLoop, CaptureDeviceFailuresAreReportedAndTheStoredThresholdStays) {
  struct Case {
    uint32_t deviceResult;
    int32_t setupStep;
    const char* text;
  } cases[] = {
      {0x80070057u, 0, "無効なパラメータが関数に渡された。\n\nエラーコード = 0002"},
      {0x8878000Au, 0, "全二重をサポートしないサウンドカードであるか、又は優先レベルなどのリソースがほかの呼び出しによって既に使用中であるため、要求は失敗した。\n\nエラーコード = 0001"},
      {0x80004005u, 0, "ケーブルを接続していません\n\nエラーコード = 0005"},
      {1u, 0, "ケーブルを接続していません\n\nエラーコード = 0005"},
      {0, 13, "録音バッファーが作成出来ませんでした。\n\nエラーコード = 0013"},
      {0, 9, "録音バッファーが作成出来ませんでした。\n\nエラーコード = 0009"},
      {0, 100, "無効なパラメータが関数に渡された。\n\nエラーコード = 0100"},
      {0, 101, "DirectSound サブシステムは、呼び出し元の要求を完了するための十分なメモリを割り当てられなかった。\n\nエラーコード = 0101"},
  };
  for (const Case& c : cases) {
    SetUp();
    SettingsRecord r = storedRecord(77, 0);
    r.bytes[kOffShowEncoderNotice] = 1;
    store(r);
    platform.deviceResult = c.deviceResult;
    platform.setupStep = c.setupStep;
    recorder.threshold = 5;
    runCaptureLoop(1);
    ASSERT_EQ(ui.messages.size(), 1u) << c.text;
    EXPECT_EQ(ui.messages[0].text, c.text);
    EXPECT_EQ(ui.messages[0].caption, "ソルメト：エラー報告");
    EXPECT_EQ(ui.messages[0].flags, 0x30u);
    EXPECT_TRUE(ui.messages[0].ownedByMainWindow);
    EXPECT_EQ(count(platform.log, "start"), 0u);
    EXPECT_EQ(count(platform.log, "release"), 1u);
    SettingsRecord after = stored();
    EXPECT_EQ(0, memcmp(after.bytes, r.bytes, kSettingsBytes));
  }
}

TEST_F(CaptureLoop, RunsTurnsAndStoresThresholdAndNoticeFlagAtShutdown) {
  SettingsRecord r = storedRecord(33, 0x01);
  store(r);
  platform.script = {block(0), click(kIdThresholdUp10), click(kIdThresholdUp1), block(0), block(0)};
  runCaptureLoop(1);
  EXPECT_EQ(recorder.activeMode, Auto);
  // Both pending messages are dispatched before the next wait.
  // Every half filled after Start is processed: no wait skips the first second.
  std::vector<std::string> expected = {"start", "wait", "message", "message", "wait", "wait", "wait", "quit",
                                       "release"};
  EXPECT_EQ(platform.log, expected);
  SettingsRecord after = stored();
  EXPECT_EQ(getI32(after, kOffThreshold), 44);
  EXPECT_EQ(0, memcmp(after.bytes + 4, r.bytes + 4, kSettingsBytes - 4));
  EXPECT_EQ(lastMessage.message, kQuitMessage);
}

TEST_F(CaptureLoop, ShutdownKeepsAVolumeStoredDuringTheRunAndTheRestOfTheFile) {
  SettingsRecord r = storedRecord(20, 0);
  store(r);
  platform.script = {block(0), {true, [] {
                                  SettingsRecord now = stored();
                                  putI32(now, kOffPlaybackVolume, -3000);
                                  store(now);
                                }, 0},
                     block(0)};
  runCaptureLoop(1);
  SettingsRecord after = stored();
  EXPECT_EQ(getI32(after, kOffPlaybackVolume), -3000);
  EXPECT_EQ(getI32(after, kOffThreshold), 20);
  EXPECT_EQ(0, memcmp(after.bytes + 10, r.bytes + 10, kSettingsBytes - 10));
}

TEST_F(CaptureLoop, DamagedSettingsAreClampedWhereLoadedAndStoredClamped) {
  struct Case {
    int32_t threshold;
    uint8_t silenceChoice;
    int32_t usedThreshold;
    int32_t seconds;
  } cases[] = {{300, 255, 127, 60}, {-40, 6, 0, 60}, {INT32_MAX, 2, 127, 30}, {INT32_MIN, 0, 0, 10}};
  for (const Case& c : cases) {
    SetUp();
    SettingsRecord r = storedRecord(c.threshold, 0);
    r.bytes[kOffSilenceChoice] = c.silenceChoice;
    addEntry(r, PathList::SaveFolders, "録音\x83");  // a damaged slot: a lone lead byte at its end
    r.bytes[kOffFolderChoice] = 1;
    store(r);
    platform.script = {block(0), block(0)};
    runCaptureLoop(1);
    EXPECT_EQ(recorder.threshold, c.usedThreshold) << c.threshold;
    EXPECT_EQ(silenceSeconds, c.seconds) << int(c.silenceChoice);
    EXPECT_STREQ(recordFolder, "録音\\");
    SettingsRecord after = stored();
    EXPECT_EQ(getI32(after, kOffThreshold), c.usedThreshold);
    EXPECT_EQ(after.bytes[kOffSilenceChoice], c.seconds / 10 - 1);
    EXPECT_EQ(getI32(after, kOffPlaybackVolume), -1200);
  }
}

TEST_F(CaptureLoop, SettingsAreRefusedOutsideStoppedAndReReadAfterTheWindow) {
  SettingsRecord r = storedRecord(20, 0x01);  // starts in Auto
  store(r);
  platform.script = {block(0), click(kIdSettings), block(0), click(kIdStop), block(0), click(kIdThresholdDown1),
                     click(kIdSettings), block(0), block(0)};
  platform.duringSettings = [] {
    SettingsRecord edited = stored();
    edited.bytes[kOffSilenceChoice] = 5;
    edited.bytes[kOffNameFormat] = 3;
    putI32(edited, kOffThreshold, 99);  // the threshold in memory is not reset after settings
    store(edited);
  };
  runCaptureLoop(1);
  ASSERT_GE(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kSettingsRefused);
  EXPECT_EQ(ui.messages[0].text, "録音中は設定できません、\n録音中止ボタンを先に押してください。");
  EXPECT_EQ(ui.messages[0].caption, "エラーメッセージ");
  EXPECT_EQ(ui.messages[0].flags, 0x30u);
  EXPECT_TRUE(ui.messages[0].ownedByMainWindow);
  EXPECT_EQ(count(platform.log, "settings"), 1u);
  EXPECT_EQ(silenceSeconds, 60);
  EXPECT_EQ(fileNameFormat, 3);
  EXPECT_EQ(recorder.threshold, 19);
  EXPECT_EQ(recorder.requestedMode, Stopped);
  // The window opens at the click's own turn, and after it the turns' waits go straight on: capture was neither
  // stopped nor started again around it.
  auto at = std::find(platform.log.begin(), platform.log.end(), "settings");
  ASSERT_NE(at, platform.log.end());
  EXPECT_EQ(*(at - 1), "message");
  EXPECT_EQ(*(at + 1), "wait");
  EXPECT_EQ(count(platform.log, "start"), 1u);
  EXPECT_EQ(getI32(stored(), kOffThreshold), 19);
}

TEST_F(CaptureLoop, RecordingStillOpenIsFinishedInItsOwnFormatAndFolderBeforeTheSettingsWindow) {
  store(storedRecord(20, 0));
  // The stop comes after the block that armed the recording: no prompt, the recording goes on.
  platform.script = {block(0), click(kIdManual), block(0), click(kIdStop), block(0), click(kIdSettings),
                     block(0), block(0), block(0)};
  std::set<std::string> whileOpen;
  platform.duringSettings = [&whileOpen] {
    whileOpen = listFolder("通話記録");
    SettingsRecord edited = stored();
    edited.bytes[kOffModeQualityFlags] = 0x04;  // 4000 samples per second
    addEntry(edited, PathList::SaveFolders, "別の場所");
    edited.bytes[kOffFolderChoice] = 1;
    store(edited);
  };
  runCaptureLoop(1);
  EXPECT_TRUE(ui.messages.empty());
  ASSERT_EQ(whileOpen.size(), 1u);
  EXPECT_NE(*whileOpen.begin(), kTemporaryFileName);
  std::vector<uint8_t> file = readWholeFile("通話記録/" + *whileOpen.begin());
  // The one block taken after the Stop; the window opened at the click, before the next.
  ASSERT_EQ(file.size(), 44u + 8000);
  EXPECT_EQ(file[24] | file[25] << 8, 8000);
  EXPECT_EQ(listFolder("通話記録"), whileOpen);
  EXPECT_TRUE(listFolder("別の場所").empty());
  EXPECT_STREQ(recordFolder, "別の場所\\");
  EXPECT_EQ(qualityChoice, 2);
  EXPECT_EQ(activeQuality().rate, 4000u);
}

// Under Wine, Start after the recordings window signals both events at once while the ring still holds
// the blocks processed before the stop: each block must reach the file once, in order, whatever the device
// signals or where Start puts the ring.
TEST_F(CaptureLoop, NoBlockIsProcessedTwiceAfterCaptureIsStartedAgain) {
  struct Case {
    const char* what;
    bool startRewinds;
    std::deque<int> staleSignals;
  } cases[] = {
      {"both events at once", false, {0, 1}},
      {"the event of the half processed last", false, {1}},
      {"the other event", false, {0}},
      {"both events, ring begun again at 0", true, {0, 1}},
      {"both events, reversed", false, {1, 0}},
      {"no stale signal", false, {}},
  };
  for (const Case& c : cases) {
    TempFolder own;
    SetUp();
    store(storedRecord(20, 0));
    platform.startRewinds = c.startRewinds;
    platform.duringRecordings = [&c] { platform.staleSignals = c.staleSignals; };
    platform.script = {block(0), click(kIdManual), block(0), block(0), block(0), click(kIdRecordings), block(0),
                       block(0), block(0), block(0)};
    runCaptureLoop(1);
    std::set<std::string> files = listFolder("通話記録");
    ASSERT_EQ(files.size(), 1u) << c.what;
    std::vector<uint8_t> file = readWholeFile("通話記録/" + *files.begin());
    ASSERT_GE(file.size(), 44u) << c.what;
    // Manual takes effect at the block after the click and records from the next: from then on every
    // completed block, once.
    std::vector<uint8_t> expected;
    for (size_t b = 2; b < platform.completed.size(); ++b) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(platform.completed[b].data());
      expected.insert(expected.end(), bytes, bytes + kBlockBytes);
    }
    EXPECT_EQ(file.size() - 44, expected.size()) << c.what;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44,
                           file.begin() + 44 + std::min(expected.size(), file.size() - 44)))
        << c.what;
    EXPECT_TRUE(platform.staleSignals.empty()) << c.what;
  }
}

TEST_F(CaptureLoop, FatalWriterErrorEndsTheLoopAtOnceWithoutStoring) {
  SettingsRecord r = storedRecord(20, 0);
  store(r);
  platform.script = {block(0), click(kIdManual), click(kIdThresholdUp10), block(0), block(0), block(0)};
  fakeLibrary.present = true;
  fakeLibrary.encodeResult = 1;  // the encoder refuses the first chunk
  runCaptureLoop(1);
  EXPECT_TRUE(engineFatalError);
  EXPECT_EQ(ui.messages.back().text, "異常エンコード");
  EXPECT_EQ(count(platform.log, "release"), 0u);
  EXPECT_EQ(getI32(stored(), kOffThreshold), 20);
  EXPECT_EQ(fakeLibrary.closes, 1);
  EXPECT_EQ(fakeLibrary.releases, 0);
}

TEST_F(CaptureLoop, EncoderStreamIsReopenedAfterSettingsOnlyWhenTheBitrateChanged) {
  store(storedRecord(20, 0));
  fakeLibrary.present = true;
  platform.script = {block(0), click(kIdSettings), block(0), block(0), click(kIdSettings), block(0), block(0)};
  int windows = 0;
  platform.duringSettings = [&windows] {
    if (++windows == 2) store(storedRecord(20, 0x04));  // quality 2: 8 kbps
  };
  runCaptureLoop(1);
  EXPECT_EQ(windows, 2);
  ASSERT_EQ(fakeLibrary.inits, 2);  // the first entry, then only after the change
  EXPECT_EQ(fakeLibrary.configs[1][24], 8);
  EXPECT_EQ(fakeLibrary.releases, 1);  // shut down once, at the end
}

TEST_F(CaptureLoop, FatalErrorWhileFinishingAtShutdownEndsAtOnce) {
  SettingsRecord r = storedRecord(20, 0);
  store(r);
  fakeLibrary.present = true;
  fakeLibrary.deinitResult = 3;
  platform.script = {block(0), click(kIdManual), click(kIdThresholdUp10), block(0), block(0), block(0)};
  runCaptureLoop(1);  // the script ends: the window is closed while the recording holds samples
  EXPECT_TRUE(engineFatalError);
  EXPECT_EQ(ui.messages.back().text, "エンコード異常終了");
  EXPECT_EQ(count(platform.log, "release"), 0u);
  EXPECT_EQ(fakeLibrary.releases, 0);
  EXPECT_EQ(getI32(stored(), kOffThreshold), 20);
}

namespace {
constexpr int kLoud = 60;
size_t recordedBlocks() {
  std::set<std::string> files = listFolder("通話記録");
  if (files.size() != 1 || *files.begin() == kTemporaryFileName) return 0;
  return (readWholeFile("通話記録/" + *files.begin()).size() - 44) / kBlockBytes;
}
}  // namespace

namespace {
// Every block the device completed from the recording's first on, in order.
std::vector<uint8_t> completedFrom(size_t first) {
  std::vector<uint8_t> out;
  for (size_t b = first; b < platform.completed.size(); ++b) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(platform.completed[b].data());
    out.insert(out.end(), bytes, bytes + kBlockBytes);
  }
  return out;
}
}  // namespace

TEST_F(CaptureLoop, TheRecordingsWindowCostsTheCallNoBlock) {
  store(storedRecord(20, 0));
  // While the window is open five halves complete: its turns serve them, and so does the timer of a modal loop
  // inside one of its dispatches (the window dragged, a box of its own).
  platform.duringRecordings = [] {
    platform.signalled = {0, kLoud};
    windowTurn();
    platform.signalled = {kLoud, 0};
    dispatchTimer();
    platform.signalled = {kLoud};
    windowTurn();
    windowTurn();  // nothing new: nothing served twice
  };
  platform.script = {block(0), click(kIdManual), block(0), block(0), click(kIdRecordings), block(0), block(0),
                     block(0)};
  runCaptureLoop(1);
  // Capture was never stopped or started again around the window.
  auto at = std::find(platform.log.begin(), platform.log.end(), "recordings");
  ASSERT_NE(at, platform.log.end());
  EXPECT_EQ(count(platform.log, "start"), 1u);
  EXPECT_EQ(std::count(at, platform.log.end(), "take"), 5);
  // Manual takes effect at the block after the click and records from the next: from then on every completed
  // block once, in order, the five of the window among them; closing the program finished the recording.
  std::set<std::string> files = listFolder("通話記録");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(*files.begin(), kTemporaryFileName);
  std::vector<uint8_t> file = readWholeFile("通話記録/" + *files.begin());
  std::vector<uint8_t> expected = completedFrom(2);
  EXPECT_EQ(expected.size(), 9u * kBlockBytes);
  ASSERT_EQ(file.size(), 44 + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
}

TEST_F(CaptureLoop, AFatalErrorInABlockServedWhileTheRecordingsWindowIsOpenEndsTheLoopWhenItCloses) {
  store(storedRecord(20, 0));
  fakeLibrary.present = true;
  fakeLibrary.encodeResult = 1;  // the first encoded chunk fails
  // The window opens at the click's turn: its first block takes Manual, its second is the first encoded.
  platform.duringRecordings = [] {
    platform.signalled = {kLoud, kLoud, kLoud};
    windowTurn();
    windowTurn();
  };
  platform.script = {block(0), click(kIdManual), click(kIdRecordings), block(0), block(0), block(0)};
  runCaptureLoop(1);
  EXPECT_TRUE(engineFatalError);
  EXPECT_EQ(ui.messages.back().text, "異常エンコード");
  // One block was served and failed, nothing after it (the other stays queued); no turn followed the window.
  EXPECT_EQ(count(platform.log, "take"), 3u);
  EXPECT_EQ(queuedEntries(), 1u);
  auto at = std::find(platform.log.begin(), platform.log.end(), "recordings");
  ASSERT_NE(at, platform.log.end());
  EXPECT_EQ(std::count(at, platform.log.end(), "wait"), 0);
  EXPECT_EQ(count(platform.log, "release"), 0u);
}

TEST_F(CaptureLoop, ACallThatBeginsAndEndsWhileTheRecordingsWindowIsOpenIsSavedWhole) {
  store(storedRecord(20, 0x01));  // Auto, 10 s of silence
  static uint32_t endedBefore, endedAfter;
  static std::set<std::string> whileOpen;
  platform.duringRecordings = [] {
    endedBefore = recordingsEndedMeanwhile;
    // Quiet, then the call's three loud halves, then quiet until the countdown runs out.
    platform.signalled = {0, 0, kLoud, kLoud, kLoud};
    for (int quiet = 0; quiet < 22; ++quiet) platform.signalled.push_back(0);
    for (int turn = 0; turn < 40 && (!platform.signalled.empty() || queuedEntries() != 0); ++turn) windowTurn();
    endedAfter = recordingsEndedMeanwhile;
    whileOpen = listFolder("通話記録");
  };
  platform.script = {block(0), block(0), block(0), click(kIdRecordings), block(0), block(0)};
  runCaptureLoop(1);
  EXPECT_EQ(endedAfter, endedBefore + 1);
  ASSERT_EQ(whileOpen.size(), 1u);
  EXPECT_NE(*whileOpen.begin(), kTemporaryFileName);
  EXPECT_EQ(listFolder("通話記録"), whileOpen);
  std::vector<uint8_t> file = readWholeFile("通話記録/" + *whileOpen.begin());
  // The quiet block kept before the onset, the three loud ones, then quiet to the finishing block, which comes
  // with the ninth tick after the last loud block: 8.5 s of quiet at this alignment of the halves.
  std::vector<uint8_t> expected = completedFrom(4);
  expected.resize((4 + 17) * kBlockBytes);
  ASSERT_EQ(file.size(), 44 + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
}


TEST_F(CaptureLoop, BlocksGoOnBeingRecordedWhileAModalLoopHoldsTheDispatch) {
  store(storedRecord(20, 0));
  // Manual from the second block; the first recorded block is the one after it. Then a drag that lasts
  // five halves, the timer firing more often than blocks complete.
  platform.script = {block(0), click(kIdManual), block(0), block(kLoud),
                     modalLoop({kLoud, kLoud, kLoud, kLoud, kLoud}, 4, [] { applyMainCommand(kIdRecordings); }),
                     block(kLoud)};
  runCaptureLoop(1);
  // Nothing is lost: the two blocks around the drag and the five during it.
  EXPECT_EQ(recordedBlocks(), 7u);
  auto modal = std::find(platform.log.begin(), platform.log.end(), "modal");
  auto modalEnd = std::find(platform.log.begin(), platform.log.end(), "modal end");
  ASSERT_NE(modalEnd, platform.log.end());
  // The capture side took the five halves as they came; the timers served them.
  EXPECT_EQ(std::count(modal, modalEnd, "take"), 5);
  // The window asked for during the drag opens only after it, from a turn of the loop.
  auto recordings = std::find(platform.log.begin(), platform.log.end(), "recordings");
  EXPECT_GT(recordings, modalEnd);
  EXPECT_EQ(std::count(modal, modalEnd, "wait"), 0);
  // Ticks follow second halves, as in turns: halves alternate through the drag, so one tick a second.
  EXPECT_EQ(ui.ticks, 4);
}

// A timer that fires outside a dispatch (in the loop's own wait) leaves the queue to the turns, which serve every
// entry in order.
TEST_F(CaptureLoop, OutsideADispatchTheTimerLeavesTheQueueToTheTurns) {
  store(storedRecord(20, 0));
  platform.script = {block(0), click(kIdManual), click(kIdThresholdUp1), block(0), block(kLoud), block(kLoud)};
  static size_t servedOutside, queuedMeanwhile;
  servedOutside = queuedMeanwhile = 0;
  platform.duringWait = [] {
    if (recorder.activeMode != Manual) return;
    // A half the capture thread queued just now, and the timer firing before the loop looks.
    platform.signalled = {kLoud};
    captureSignalled();
    size_t queued = queuedEntries();
    queuedMeanwhile += queued;
    serveBlocksDuringDispatch();
    servedOutside += queued - queuedEntries();
  };
  runCaptureLoop(1);
  EXPECT_EQ(servedOutside, 0u);
  EXPECT_EQ(queuedMeanwhile, 3u);
  // The three halves queued in the waits are in the file, each before the block that its wait then took.
  EXPECT_EQ(recordedBlocks(), 5u);
}

TEST_F(CaptureLoop, ATimerInsideTheSavePromptDoesNotReenterTheBlockProcessing) {
  store(storedRecord(20, 0));
  // Stop pressed during a drag: a block served from the drag's timer brings the save prompt, whose own
  // modal loop dispatches the timer again.
  static int promptPolls;
  promptPolls = -1;
  engineHooks.messageBox = [](bool owned, const char* text, const char* caption, unsigned flags) {
    size_t before = count(platform.log, "poll");
    dispatchTimer();
    promptPolls = static_cast<int>(count(platform.log, "poll") - before);
    fakeUi->messages.push_back({owned, text, caption, flags});
    return kIdYes;
  };
  platform.script = {block(0), click(kIdManual), block(0), block(kLoud),
                     modalLoop({kLoud, kLoud}, 1, [] { applyMainCommand(kIdStop); }), block(0)};
  runCaptureLoop(1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "録音中です、ファイルに保存しますか？");
  EXPECT_EQ(promptPolls, 0);
  // Yes finished the recording with the block before the prompt; the second served block came after it.
  EXPECT_EQ(recordedBlocks(), 2u);
  EXPECT_EQ(recorder.activeMode, Stopped);
}

TEST_F(CaptureLoop, AnAutomaticCallGoesOnBeingRecordedWhileTheSettingsRefusalIsOpen) {
  store(storedRecord(20, 0x01));  // Auto
  // The box's own modal loop dispatches the timer while three halves complete.
  engineHooks.messageBox = [](bool owned, const char* text, const char* caption, unsigned flags) {
    fakeUi->messages.push_back({owned, text, caption, flags});
    platform.signalled = {kLoud, kLoud, kLoud};
    dispatchTimer();
    dispatchTimer();
    return 1;
  };
  platform.script = {block(0), block(kLoud), block(kLoud), block(kLoud), click(kIdSettings), block(kLoud),
                     block(kLoud)};
  runCaptureLoop(1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kSettingsRefused);
  EXPECT_EQ(count(platform.log, "settings"), 0u);
  // The quiet, debounced and arming blocks and the third loud block start the file; then the refusal's
  // turn, the three served during the box, one more.
  EXPECT_EQ(recordedBlocks(), 9u);
}

// The queue keeps the run of capture unbroken under a box or the recordings window: the blocks kept before it still
// open the call. Only the settings window (Stopped, the outer loop entered again) drops them.
TEST_F(CaptureLoop, TheKeptBlocksSurviveABoxOrTheRecordingsWindowButNotTheSettingsWindow) {
  struct Case {
    const char* what;
    std::deque<Step> script;
    size_t recorded;
    std::vector<int> duringBox;  // the blocks the refusal box's modal loop serves
  };
  // Auto: a quiet block, a debounced one, the arming one; a request served at the click's turn.
  const Case cases[] = {
      {"nothing between", {block(0), block(kLoud), block(kLoud), block(kLoud)}, 4, {}},
      {"settings refused", {block(0), block(kLoud), click(kIdSettings), block(kLoud), block(kLoud)}, 4, {}},
      {"settings refused, the call starting while it is open",
       {block(0), block(kLoud), click(kIdSettings), block(kLoud)}, 4, {kLoud}},
      {"settings refused, the call's onset while it is open",
       {block(0), click(kIdSettings), block(kLoud), block(kLoud)}, 4, {0, kLoud}},
      // Capture goes on while it is open: the blocks kept before it stay the call's.
      {"recordings window", {block(0), block(kLoud), click(kIdRecordings), block(kLoud), block(kLoud)}, 4, {}},
      // The settings window opens in Stopped mode only; back in Auto the call starts from its own blocks.
      {"settings window",
       {block(0), block(kLoud), click(kIdStop), click(kIdSettings), block(kLoud), click(kIdAuto), block(kLoud),
        block(kLoud)},
       2,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const std::string& name : listFolder("通話記録")) fileDelete(("通話記録\\" + name).c_str());
    store(storedRecord(20, 0x01));
    platform.script = c.script;
    static std::vector<int> boxBlocks;
    boxBlocks = c.duringBox;
    engineHooks.messageBox = [](bool owned, const char* text, const char* caption, unsigned flags) {
      fakeUi->messages.push_back({owned, text, caption, flags});
      platform.signalled.assign(boxBlocks.begin(), boxBlocks.end());
      dispatchTimer();
      return 1;
    };
    runCaptureLoop(1);
    EXPECT_EQ(recordedBlocks(), c.recorded);
  }
}

TEST_F(CaptureLoop, ADeviceThatStopsSignallingLeavesTheWindowClosableAndKeepsTheRecording) {
  store(storedRecord(20, 0));
  platform.script = {block(0), click(kIdManual), block(0), block(kLoud), block(kLoud), deadWait(), deadWait(),
                     click(kIdThresholdUp10), deadWait(), click(kIdThresholdUp1), deadWait(), deadWait()};
  runCaptureLoop(1);
  // Messages were still dispatched between the waits that ran out, the close ended the loop, and the
  // recording of the call so far was finished under its date name.
  EXPECT_EQ(lastMessage.message, kQuitMessage);
  EXPECT_EQ(getI32(stored(), kOffThreshold), 31);
  EXPECT_EQ(recordedBlocks(), 2u);
  EXPECT_EQ(count(platform.log, "release"), 1u);
  EXPECT_EQ(count(platform.log, "wait"), 10u);
}

TEST_F(CaptureLoop, AFatalErrorInABlockServedDuringADragEndsTheLoopWhenTheDispatchReturns) {
  store(storedRecord(20, 0));
  fakeLibrary.present = true;
  fakeLibrary.encodeResult = 1;  // the first encoded chunk fails
  platform.script = {block(0), click(kIdManual), block(0), modalLoop({kLoud, kLoud}, 3), block(0), block(0)};
  runCaptureLoop(1);
  EXPECT_TRUE(engineFatalError);
  EXPECT_EQ(ui.messages.back().text, "異常エンコード");
  // One block was served and failed; the later timers of the same drag served nothing, and no turn followed.
  auto modalEnd = std::find(platform.log.begin(), platform.log.end(), "modal end");
  ASSERT_NE(modalEnd, platform.log.end());
  EXPECT_EQ(queuedEntries(), 1u);
  EXPECT_EQ(modalEnd + 1, platform.log.end());
  EXPECT_EQ(count(platform.log, "release"), 0u);
}

TEST_F(CaptureLoop, LeftoversOfEverySaveFolderAreRecoveredAtStartUpAndToldOnceCaptureRuns) {
  SettingsRecord r = storedRecord(20, 0);
  addEntry(r, PathList::SaveFolders, "calls2");
  addEntry(r, PathList::SaveFolders, "D\\nested");
  r.bytes[kOffNameFormat] = 4;
  r.bytes[kOffFolderChoice] = 2;  // the one in use is a chosen folder; the others are looked at too
  store(r);
  std::string wav(44, '\0');
  uint8_t header[44];
  buildWavHeader(header, 44, 8000);
  wav.replace(0, 44, reinterpret_cast<char*>(header), 44);
  wav += std::string(8000, '\x03');
  for (const char* folder : {"通話記録", "calls2", "D/nested"}) {
    makeFolders(folder);
    std::string path = std::string(folder) + "/" + kTemporaryFileName;
    writeBytes(path, wav);
    setLastWriteTime(path, 2024, 3, 7, 21, 9, 4);
  }
  engineHooks.messageBox = [](bool owned, const char* text, const char* caption, unsigned flags) {
    platform.log.push_back("box");
    fakeUi->messages.push_back({owned, text, caption, flags});
    return 1;
  };
  platform.script = {block(0)};
  runCaptureLoop(1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "一時ファイルに残っていた録音を保存しました。\n通話記録\\2024- 3- 7-21- 9- 4.wav\n"
            "calls2\\2024- 3- 7-21- 9- 4.wav\nD\\nested\\2024- 3- 7-21- 9- 4.wav\n");
  EXPECT_EQ(ui.messages[0].caption, "ソルメト");
  std::vector<std::string> expected = {"start", "box", "wait", "wait", "quit", "release"};
  EXPECT_EQ(platform.log, expected);
  for (const char* folder : {"通話記録", "calls2", "D/nested"})
    EXPECT_EQ(listFolder(folder), std::set<std::string>{"2024- 3- 7-21- 9- 4.wav"}) << folder;
}

namespace {
// Start-up boxes as the product shows them: each box's modal loop serves the blocks (its timer), while a call comes
// and the user presses a mode button; answered at the end.
std::vector<int> boxServes;
std::function<void()> duringBox;
int servingBox(bool owned, const char* text, const char* caption, unsigned flags) {
  platform.log.push_back("box");
  fakeUi->messages.push_back({owned, text, caption, flags});
  if (duringBox) duringBox();
  platform.signalled.assign(boxServes.begin(), boxServes.end());
  for (size_t i = 0; i < boxServes.size(); ++i) dispatchTimer();
  return 1;
}

// The blocks of a recording as indices into platform.completed (SIZE_MAX for a block the device never filled).
std::vector<size_t> blockIndicesOf(const std::string& name) {
  std::vector<size_t> found;
  std::vector<uint8_t> file = readWholeFile("通話記録/" + name);
  for (size_t at = 44; at + kBlockBytes <= file.size(); at += kBlockBytes) {
    size_t index = SIZE_MAX;
    for (size_t b = 0; b < platform.completed.size(); ++b)
      if (memcmp(file.data() + at, platform.completed[b].data(), kBlockBytes) == 0) index = b;
    found.push_back(index);
  }
  return found;
}

// The blocks of the one recording made in the run (named by the fakes' clock), as indices into platform.completed
// (the blocks the device filled), or empty.
std::vector<size_t> recordedBlockIndices() {
  std::vector<std::string> names;
  for (const std::string& name : listFolder("通話記録"))
    if (name.rfind("2011年", 0) == 0) names.push_back(name);
  if (names.size() != 1) return {};
  return blockIndicesOf(names[0]);
}
}  // namespace

// A recovery box that nobody answers (the PC came back unattended after a power cut) holds up no call: capture
// starts first and the box's loop serves the blocks, so the call is recorded from its start.
TEST_F(CaptureLoop, AnUnansweredRecoveryBoxCostsNoAudio) {
  store(storedRecord(20, 0x01));  // Auto
  makeFolders("通話記録");
  std::string wav(44, '\0');
  uint8_t header[44];
  buildWavHeader(header, 44 + 8000, 8000);
  wav.replace(0, 44, reinterpret_cast<char*>(header), 44);
  writeBytes(std::string("通話記録/") + kTemporaryFileName, wav + std::string(8000, '\x05'));
  engineHooks.messageBox = servingBox;
  boxServes = {0, kLoud, kLoud, kLoud, kLoud, kLoud, kLoud};
  duringBox = nullptr;
  platform.script = {block(0), block(0)};
  runCaptureLoop(1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text.rfind("一時ファイルに残っていた録音を保存しました。", 0), 0u) << ui.messages[0].text;
  EXPECT_EQ(platform.log[0], "start");
  EXPECT_EQ(platform.log[1], "box");
  // The recovered leftover, and the call: every block the device filled, from the quiet one before the call.
  std::set<std::string> files = listFolder("通話記録");
  ASSERT_EQ(files.size(), 2u);
  std::vector<size_t> blocks = recordedBlockIndices();
  std::vector<size_t> everyBlock;
  for (size_t b = 0; b < platform.completed.size(); ++b) everyBlock.push_back(b);
  EXPECT_EQ(blocks, everyBlock);
}

// A box the writer raises at a call's finish comes after that block's processing, and its modal loop serves the
// blocks: a call that comes while it is up, unanswered, is recorded from its first block. A held file that refuses
// the move is tried again between blocks, the box only after five seconds of tries.
TEST_F(CaptureLoop, ACallWhileAWritersBoxIsUpIsRecordedFromItsFirstBlock) {
  const std::string longName = [] {
    std::string name;
    for (int n = 0; n < 86; ++n) name += "あ";
    return name;
  }();
  struct Case {
    const char* what;
    const char* box;
    std::string typed;
    std::function<void()> before, whileUp;
  } cases[] = {
      {"the typed name is taken", "指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。", "会議",
       [] { writeBytes("通話記録/会議.wav", "x"); }, nullptr},
      {"the file system cuts the typed name short", "指定されたファイル名は使用できません、\n今回は既定のファイル名形式で保存します。",
       longName, [] { testNamesCutShort = true; }, nullptr},
      {"a held file refuses the move", "録音ファイルの名前を変更できませんでした。\n録音は一時ファイル（.dat）に残っています。", "",
       [] { testBusyMoves = -1; }, [] { testBusyMoves = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    SetUp();
    store(storedRecord(20, 0x01));  // Auto, 10 s of silence
    makeFolders("通話記録");
    c.before();
    static size_t firstServed;
    static std::function<void()> whileUp;
    whileUp = c.whileUp;
    firstServed = SIZE_MAX;
    engineHooks.messageBox = servingBox;
    duringBox = [] {
      firstServed = platform.completed.size();
      if (whileUp) whileUp();
    };
    boxServes = {0, kLoud, kLoud, kLoud, kLoud, kLoud, 0};
    std::string typed = c.typed;
    platform.script = {block(0), block(kLoud), block(kLoud), block(kLoud),
                       {true, [typed] { fakeUi->nameBox = typed; }, 0}};
    for (int n = 0; n < 40; ++n) platform.script.push_back(block(0));
    runCaptureLoop(1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.box);
    ASSERT_NE(firstServed, SIZE_MAX);
    // The next call: from the quiet block served first under the box, every block the device filled after it.
    std::vector<size_t> expected;
    for (size_t b = firstServed; b < platform.completed.size() && expected.size() < 7; ++b) expected.push_back(b);
    size_t callsFound = 0;
    for (const std::string& name : listFolder("通話記録")) {
      std::vector<size_t> blocks = blockIndicesOf(name);
      if (blocks.size() >= expected.size() && std::equal(expected.begin(), expected.end(), blocks.begin())) ++callsFound;
    }
    EXPECT_EQ(callsFound, 1u);
  }
}

// setting.ini cannot be opened (the exe started alone from inside a zip, or in another working folder): one
// warning naming the folder the recordings go to, more pointed when that is the user's temporary folder, and naming
// both folders when the program's own folder holds a setting.ini (a shortcut's working folder); it says that the
// threshold is 0, and that the recordings are WAV when they are. Capture runs meanwhile, a mode pressed while it
// shows records, and no setting.ini is made.
TEST_F(CaptureLoop, AnUnopenableSettingsFileIsToldOnceWhileCaptureRuns) {
  enum Kind { Plain, InTemporary, Elsewhere };
  // The program's folder: "" the working folder itself; otherwise a real folder below this test's, with or without
  // a setting.ini.
  struct Case {
    const char* what;
    const char* working;
    const char* temporary;
    const char* programFolder;
    bool programHasSettings;
    bool mp3;
    Kind kind;
  } cases[] = {
      {"zip opened by Explorer", "C:\\Users\\太郎\\AppData\\Local\\Temp\\Temp1_solmeto-1.0.0-win32.zip\\solmeto-1.0.0",
       "C:\\Users\\太郎\\AppData\\Local\\Temp\\", "", false, false, InTemporary},
      {"letters differ in case", "c:\\users\\taro\\appdata\\local\\temp\\x", "C:\\Users\\Taro\\AppData\\Local\\Temp",
       "", false, false, InTemporary},
      {"the temporary folder itself", "C:\\Temp", "C:\\Temp\\", "", false, false, InTemporary},
      {"a trail byte 0x5C", "C:\\表\\作業", "C:\\表\\", "", false, false, InTemporary},
      {"a sibling with the same start", "C:\\Users\\taro\\AppData\\Local\\Temp1\\x",
       "C:\\Users\\taro\\AppData\\Local\\Temp", "", false, false, Plain},
      // ア and ヂ differ only in a trail byte that reads as 'A' and 'a': no letter case there.
      {"a trail byte like a letter", "C:\\ヂ\\x", "C:\\ア\\", "", false, false, Plain},
      {"the program's folder without setting.ini", "D:\\録音", "C:\\Users\\taro\\AppData\\Local\\Temp\\", "ソルメト",
       false, false, Plain},
      {"a shortcut's working folder", "D:\\録音", "C:\\Users\\taro\\AppData\\Local\\Temp\\", "ソルメト", true, false,
       Elsewhere},
      {"a shortcut's working folder, MP3", "D:\\録音", "", "表", true, true, Elsewhere},
      {"a shortcut's working folder in the temporary folder", "C:\\Temp\\x", "C:\\Temp", "ソルメト", true, false,
       Elsewhere},
      {"temporary folder unknown", "D:\\録音", "", "", false, true, Plain},
  };
  static const Case* current;
  static std::string programFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    SetUp();
    current = &c;
    std::string programFolder = c.working;
    if (c.programFolder[0] != '\0') {
      programFolder = own.path + "\\" + c.programFolder;
      std::string host = own.path + "/" + c.programFolder;
      makeFolders(host);
      if (c.programHasSettings) writeBytes(host + "/setting.ini", std::string(kSettingsBytes, '\0'));
    }
    programFile = programFolder + "\\solmeto.exe";
    loopPlatform.fullPathOf = [](const char* path, char* out, uint32_t capacity) {
      std::string full = strcmp(path, ".") == 0 ? current->working : std::string(current->working) + "\\" + path;
      if (full.size() >= capacity) return false;
      strcpy(out, full.c_str());
      return true;
    };
    loopPlatform.temporaryFolder = [](char* out, uint32_t capacity) {
      if (strlen(current->temporary) >= capacity) return false;
      strcpy(out, current->temporary);
      return true;
    };
    loopPlatform.programFile = [](char* out, uint32_t capacity) {
      if (programFile.size() >= capacity) return false;
      strcpy(out, programFile.c_str());
      return true;
    };
    fakeLibrary.present = c.mp3;
    engineHooks.messageBox = servingBox;
    // No setting.ini: the recorder starts Stopped; Manual is pressed while the box is open.
    boxServes = {0, 0, kLoud, kLoud};
    duringBox = [] { applyMainCommand(kIdManual); };
    platform.script = {block(0)};
    runCaptureLoop(1);
    ASSERT_EQ(ui.messages.size(), 1u);
    std::string folder = std::string(c.working) + "\\通話記録";
    char text[4096];
    if (c.kind == Elsewhere)
      snprintf(text, sizeof text, kSettingsUnopenableElsewhere, c.working, programFolder.c_str(), folder.c_str());
    else
      snprintf(text, sizeof text, c.kind == InTemporary ? kSettingsUnopenableInTemp : kSettingsUnopenable,
               folder.c_str());
    std::string expected = text;
    if (!c.mp3) expected += std::string("\n") + kSettingsUnopenableWav;
    expected += std::string("\n") + kSettingsUnopenableThreshold;
    EXPECT_EQ(ui.messages[0].text, expected);
    EXPECT_EQ(ui.messages[0].caption, "ソルメト");
    EXPECT_EQ(ui.messages[0].flags, 0x30u);
    EXPECT_FALSE(ui.messages[0].ownedByMainWindow);
    EXPECT_EQ(platform.log[0], "start");
    EXPECT_EQ(platform.log[1], "box");
    // Manual took effect at the first served block, recorded from the second on: the three blocks after it (read
    // back from the WAV file).
    if (!c.mp3) {
      EXPECT_EQ(recordedBlockIndices(), (std::vector<size_t>{1, 2, 3, 4}));
    }
    uint64_t size;
    LocalTime when;
    EXPECT_FALSE(fileSizeAndTime(kSettingsFileName, &size, &when));
    fakeLibrary.present = false;
  }
  // The texts as shipped.
  EXPECT_STREQ(kSettingsUnopenable,
               "setting.ini を開けません。設定は保存されません。\n録音は次のフォルダーに保存されます。\n%s\n"
               "ZIP ファイルをすべて展開し、展開したフォルダーの solmeto.exe を起動してください。");
  EXPECT_STREQ(kSettingsUnopenableInTemp,
               "一時フォルダーから起動されています。setting.ini を開けないため、設定は保存されません。\n"
               "録音は次のフォルダーに保存されますが、このフォルダーは Windows によって後で削除されます。\n%s\n"
               "ZIP ファイルを開いたまま起動せず、すべて展開してから、展開したフォルダーの solmeto.exe を起動してください。");
  EXPECT_STREQ(kSettingsUnopenableElsewhere,
               "作業フォルダーの setting.ini を開けません。設定は保存されません。\n"
               "作業フォルダー：%s\nsolmeto.exe のフォルダー：%s\n録音は次のフォルダーに保存されます。\n%s\n"
               "ショートカットから起動したときは、ショートカットのプロパティの『作業フォルダー』を solmeto.exe のフォルダーにしてください。");
  EXPECT_STREQ(kSettingsUnopenableWav, "lame_enc.dll が使えないため、録音は WAV ファイルになります。");
  EXPECT_STREQ(kSettingsUnopenableThreshold,
               "しきい値は 0 です。自動録音では、わずかな雑音でも録音が始まり、録音が終わらないことがあります。");
}

// The folder part of the program's path: the last '\' that is not the trail byte of ソ or 表.
TEST(FolderOfPath, CutsAtTheLastSeparator) {
  struct Case {
    const char* path;
    bool found;
    const char* folder;
  } cases[] = {
      {"C:\\solmeto\\solmeto.exe", true, "C:\\solmeto"},
      {"C:\\ソ\\表", true, "C:\\ソ"},
      {"C:\\ソ表", true, "C:"},
      {"\\\\server\\share\\x.exe", true, "\\\\server\\share"},
      {"solmeto.exe", false, ""},
      {"表", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[64] = "unchanged";
    EXPECT_EQ(folderOfPath(c.path, out, sizeof out), c.found);
    if (c.found) {
      EXPECT_STREQ(out, c.folder);
    }
  }
  char small[4];
  EXPECT_FALSE(folderOfPath("C:\\abcd\\x.exe", small, sizeof small));
}

TEST_F(CaptureLoop, ASettingsFileThatOpensShowsNoWarning) {
  store(storedRecord(20, 0));
  loopPlatform.fullPathOf = [](const char*, char* out, uint32_t) {
    strcpy(out, "C:\\Users\\taro\\AppData\\Local\\Temp\\x");
    return true;
  };
  loopPlatform.temporaryFolder = [](char* out, uint32_t) {
    strcpy(out, "C:\\Users\\taro\\AppData\\Local\\Temp");
    return true;
  };
  platform.script = {block(0), block(0)};
  runCaptureLoop(1);
  EXPECT_TRUE(ui.messages.empty());
}

namespace {
// A capture device on a clock, for the start of capture and for stalls: it hands over the line's samples in
// packets, writes them round the ring and signals each half it fills, as DirectSound under Wine does. The loop's
// clock is the device's; a wait moves time on to the next packet (at most a second, then it fails).
struct TimedDevice {
  uint32_t periodMs = 10;
  uint32_t firstMs = 10;     // when the first packet comes
  bool backlog = true;       // the first packet holds everything since Start; else what came before it is lost
  bool bothAtStart = false;  // Start signals both events with nothing filled
  bool doubled = false;      // each signal comes again with the next packet
  uint32_t earlyMs = 0;      // each half is signalled so long before it is full
  uint32_t endMs = 0;        // then the user closes the window
  std::vector<std::pair<uint32_t, std::function<void()>>> messages;  // taken by the first turn at or after the time
  // The line: its sample n is played n / 8 ms after Start.
  std::function<int16_t(int64_t)> line;
  int64_t startOffset = 0;   // samples the ring's write position is into it at the first Start
  uint32_t clockBehindMs = 0;  // how far the loop's clock is behind the device's
  // From goneFromMs to backAtMs the device is away (0: never): the buffer that was open gives nothing ever again,
  // and a new one cannot be made; `reportsLoss`: a capture call says so meanwhile.
  uint32_t goneFromMs = 0, backAtMs = 0;
  std::vector<std::pair<uint32_t, uint32_t>> awayAlso;  // more spans away, as goneFromMs..backAtMs
  uint32_t muteFromMs = 0;   // from then on the device opens as ever but never fills a half (0: never)
  bool reportsLoss = false;
  uint32_t boxUpMs = 0;      // how long a box stays up unanswered, its loop serving blocks every 100 ms
  uint32_t horizon = 0;      // the capture side runs up to this time before the main thread acts again

  uint32_t now = 0;
  uint32_t nextPacketMs = 0;
  int64_t lineStart = 0;   // the line sample that the ring's first captured sample holds
  int64_t captured = 0;    // samples written into the ring
  bool events[2] = {false, false};
  bool again[2] = {false, false};
  size_t nextMessage = 0;
  bool quitPosted = false;
  std::vector<int64_t> halvesFilled;  // line sample at the start of each half the device filled, in order
  bool started = false, released = false, dead = false;
  std::vector<uint32_t> opens;                           // when the loop opened the device again
  std::vector<std::pair<uint32_t, int32_t>> statusSeen;  // the status field at each wait
  std::vector<uint32_t> messageDelays;                   // how late each message was taken
  std::vector<uint32_t> boxesAt;

  bool gone(uint32_t t) const {
    for (auto [from, to] : awayAlso)
      if (t >= from && t < to) return true;
    return goneFromMs != 0 && t >= goneFromMs && t < backAtMs;
  }
  bool mute(uint32_t t) const { return muteFromMs != 0 && t >= muteFromMs; }

  void deliverUntil(uint32_t t) {
    while (nextPacketMs <= t) {
      if (gone(nextPacketMs)) dead = true;
      if (dead || released || mute(nextPacketMs)) {
        nextPacketMs += periodMs;
        continue;
      }
      for (int e = 0; e < 2; ++e)
        if (again[e]) events[e] = true, again[e] = false;
      int64_t upTo = static_cast<int64_t>(nextPacketMs) * 8;
      if (captured == 0 && !backlog) lineStart = upTo - static_cast<int64_t>(periodMs) * 8;
      for (; lineStart + captured < upTo; ++captured) {
        uint16_t v = static_cast<uint16_t>(line(lineStart + captured));
        uint32_t offset = static_cast<uint32_t>(2 * captured % kBufferBytes);
        fakeUi->ring[offset] = static_cast<uint8_t>(v);
        fakeUi->ring[offset + 1] = static_cast<uint8_t>(v >> 8);
        int64_t signalAt = captured + 1 + static_cast<int64_t>(earlyMs) * 8;
        if (signalAt % (kBlockBytes / 2) == 0) {
          int event = (2 * signalAt) % kBufferBytes == kBlockBytes ? 1 : 0;
          events[event] = true;
          if (doubled) again[event] = true;
        }
        if ((captured + 1) % (kBlockBytes / 2) == 0) halvesFilled.push_back(lineStart + captured + 1 - kBlockBytes / 2);
      }
      nextPacketMs += periodMs;
    }
  }
} device;

void timedStart() {
  if (device.released) {
    // A new buffer: its first packet holds what came since this Start.
    device.released = device.dead = false;
    device.captured = 0;
    device.lineStart = static_cast<int64_t>(device.now) * 8;
    device.nextPacketMs = device.now + device.firstMs;
  } else if (!device.started) {
    device.captured = device.startOffset;
    device.lineStart = -device.startOffset;
  }
  device.started = true;
  device.nextPacketMs = std::max(device.nextPacketMs, device.now + device.firstMs);
  if (device.bothAtStart) device.events[0] = device.events[1] = true;
}
uint32_t timedOpen() {
  if (device.started) device.opens.push_back(device.now);
  return 0;
}
int32_t timedSetUp(const CaptureFormat&) { return device.gone(device.now) ? 7 : 0; }
void timedRelease() {
  platform.log.push_back("release");
  device.released = true;
  device.events[0] = device.events[1] = device.again[0] = device.again[1] = false;
}
bool timedLost() { return device.reportsLoss && device.dead && !device.released; }
// The capture thread runs on the device's clock while the main thread waits, is held, or shows a box: its turns, up
// to `until`.
void captureUntil(uint32_t until) {
  device.horizon = until;
  for (int turns = 0; device.now < until && turns < 100000 && !captureEndRequested(); ++turns) captureTurn();
}
void timedWaitForWork(uint32_t milliseconds) {
  device.statusSeen.push_back({device.now, recorder.statusSlot});
  uint32_t until = device.now + milliseconds;
  if (device.nextMessage < device.messages.size())
    until = std::min(until, std::max(device.now, device.messages[device.nextMessage].first));
  if (until >= device.endMs) until = std::max(device.now, device.endMs);
  device.horizon = until;
  for (int turns = 0; device.now < until && queuedEntries() == 0 && turns < 100000; ++turns) captureTurn();
  if (device.now >= device.endMs) device.quitPosted = true;
}
// A box nobody answers for a while; its loop dispatches the serving timer.
int timedBox(bool owned, const char* text, const char* caption, unsigned flags) {
  fakeUi->messages.push_back({owned, text, caption, flags});
  device.boxesAt.push_back(device.now);
  for (uint32_t up = 0; up < device.boxUpMs; up += 100) {
    captureUntil(device.now + 100);
    device.statusSeen.push_back({device.now, recorder.statusSlot});
    serveBlocksDuringDispatch();
  }
  return 1;
}
int takeSignal() {
  int e = device.events[0] ? 0 : device.events[1] ? 1 : -1;  // the lowest index first, as WaitForMultipleObjects
  if (e >= 0) device.events[e] = false;
  return e;
}
// The capture thread's wait: to the next signal, at most `milliseconds`, cut short where the main thread acts next.
int timedWait(uint32_t milliseconds) {
  uint32_t giveUp = device.now + milliseconds;
  for (;;) {
    int e = takeSignal();
    if (e >= 0) return e;
    uint32_t next = std::min(device.nextPacketMs, giveUp);
    if (next > device.horizon) {
      device.now = std::max(device.now, device.horizon);
      device.deliverUntil(device.now);
      return kWaitCutShort;
    }
    if (device.nextPacketMs > giveUp) {
      device.now = giveUp;
      return -1;
    }
    device.now = device.nextPacketMs;
    device.deliverUntil(device.now);
  }
}
void timedPause(uint32_t milliseconds) {
  device.now = std::max(device.now, std::min(device.now + milliseconds, device.horizon));
  device.deliverUntil(device.now);
}
int32_t timedPosition() { return static_cast<int32_t>(2 * device.captured % kBufferBytes); }
uint32_t timedClock() { return device.now - device.clockBehindMs; }
bool timedMessage(LoopMessage* message) {
  if (device.quitPosted) {
    device.quitPosted = false;
    *message = {kQuitMessage, 0};
    return true;
  }
  if (device.nextMessage == device.messages.size() || device.messages[device.nextMessage].first > device.now)
    return false;
  device.messageDelays.push_back(device.now - device.messages[device.nextMessage].first);
  device.messages[device.nextMessage++].second();
  *message = {0x111, 0};
  return true;
}
// The capture thread itself not run for a while (a machine too busy to schedule it) while the device goes on; its
// clock may fall behind the device's meanwhile (a clock of coarser ticks, read a little early).
std::function<void()> captureStall(uint32_t milliseconds, uint32_t clockFallsBehindMs = 0) {
  return [milliseconds, clockFallsBehindMs] {
    device.now += milliseconds;
    device.clockBehindMs += clockFallsBehindMs;
    device.deliverUntil(device.now);
  };
}
// The main thread held in a dispatch (a box or slow work that serves no blocks) while the capture thread goes on.
std::function<void()> mainStall(uint32_t milliseconds) {
  return [milliseconds] { captureUntil(device.now + milliseconds); };
}

constexpr int kToneLevel = 60;
// Every half tells where it comes from: the low bytes are a hash of the sample's number, the level is the high byte.
int16_t lineSample(int64_t n, bool loud) {
  uint32_t x = static_cast<uint32_t>(n) * 2654435761u;
  x ^= x >> 15;
  return static_cast<int16_t>((loud ? kToneLevel << 8 : 0) | (x & 0xFF));
}

// The one recording's samples (or those of the recording named), as line sample numbers: each block is matched to
// the half the device filled.
std::vector<int64_t> recordedHalves(const std::string& name = "") {
  std::vector<int64_t> found;
  std::set<std::string> files = listFolder("通話記録");
  if (name.empty() && files.size() != 1) return {-1};
  std::vector<uint8_t> file = readWholeFile("通話記録/" + (name.empty() ? *files.begin() : name));
  for (size_t at = 44; at + kBlockBytes <= file.size(); at += kBlockBytes) {
    int64_t start = -1;
    for (int64_t half : device.halvesFilled) {
      bool same = true;
      for (int64_t i = 0; same && i < kBlockBytes / 2; ++i) {
        uint16_t v = static_cast<uint16_t>(file[at + 2 * i] | file[at + 2 * i + 1] << 8);
        same = v == static_cast<uint16_t>(device.line(half + i));
      }
      if (same) start = half;
    }
    found.push_back(start);
  }
  return found;
}
}  // namespace

class CaptureOnAClock : public CaptureLoop {
 protected:
  void SetUp() override {
    CaptureLoop::SetUp();
    device = TimedDevice();
    capturePlatform.startCapture = timedStart;
    capturePlatform.openCaptureDevice = timedOpen;
    capturePlatform.setUpCaptureBuffer = timedSetUp;
    capturePlatform.releaseCapture = timedRelease;
    capturePlatform.captureLost = timedLost;
    capturePlatform.waitForHalf = timedWait;
    capturePlatform.readPosition = timedPosition;
    capturePlatform.clockMs = timedClock;
    capturePlatform.pause = timedPause;
    loopPlatform.waitForWork = timedWaitForWork;
    loopPlatform.takeMessage = timedMessage;
  }
};

// Auto mode, a 3 s call from the first second after Start: recorded whole, from the block before its first sound,
// every block once and in order, whatever the device's first signals look like.
TEST_F(CaptureOnAClock, ACallFromTheFirstSecondIsRecordedWholeWhateverTheFirstSignals) {
  struct Case {
    const char* what;
    uint32_t periodMs, firstMs;
    bool backlog, bothAtStart, doubled;
    bool overruns;  // the first packet is longer than the ring: only its last half is whole
    uint32_t earlyMs = 0;
  } cases[] = {
      {"a prompt device", 10, 10, true, false, false, false},
      {"quarter-second packets", 240, 240, true, false, false, false},
      {"late, its backlog in one burst that overruns the ring", 240, 1200, true, false, false, true},
      {"late, what came before the first packet lost", 240, 700, false, false, false, false},
      {"both events at Start with nothing filled", 240, 240, true, true, false, false},
      {"every signal twice", 240, 240, true, false, true, false},
      {"both at Start, late and doubled", 240, 900, true, true, true, false},
      {"every half signalled 50 ms before it is full", 10, 10, true, false, false, false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    SetUp();
    store(storedRecord(20, 0x01));  // Auto, 10 s of silence
    device.periodMs = c.periodMs;
    device.firstMs = c.firstMs;
    device.backlog = c.backlog;
    device.bothAtStart = c.bothAtStart;
    device.doubled = c.doubled;
    device.earlyMs = c.earlyMs;
    device.endMs = 20000;
    const int64_t toneFrom = 1000 * 8, toneTo = 4000 * 8;
    device.line = [=](int64_t n) { return lineSample(n, n >= toneFrom && n < toneTo); };
    runCaptureLoop(1);
    std::vector<int64_t> halves = recordedHalves();
    ASSERT_GE(halves.size(), 8u);
    for (size_t i = 0; i < halves.size(); ++i) {
      ASSERT_GE(halves[i], 0) << "block " << i << " is no half the device filled";
      if (i > 0) {
        EXPECT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << "block " << i;
      }
    }
    // The block that holds the call's first sound at least (a burst that overran the ring left nothing before it).
    EXPECT_LE(halves.front(), toneFrom - (c.overruns ? 0 : kBlockBytes / 2)) << "the call's start is missing";
    EXPECT_GE(halves.back(), toneTo) << "the call's end is missing";
  }
}

// The thread held for a while (a box that serves nothing, slow work) while the device goes on: the half that is
// still whole afterwards is taken, only the ones written over are missing, and a recording that begins after the
// gap holds nothing from before it.
TEST_F(CaptureOnAClock, AfterAStallTheWholeHalfIsTakenAndTheKeptBlocksOfBeforeAreDropped) {
  struct Case {
    uint32_t stallMs;
    size_t missing;  // halves the device wrote over during the stall
    uint32_t clockFallsBehindMs = 0;
  } cases[] = {{300, 0}, {700, 0}, {1200, 1}, {1400, 1}, {1700, 2}, {2600, 4},
               // A lap and a packet, the clock 10 ms short of it: the lap is still counted.
               {1010, 1, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stallMs << " ms, clock " << c.clockFallsBehindMs << " ms behind");
    {
      // A manual recording through the stall.
      TempFolder own;
      SetUp();
      store(storedRecord(20, 0));
      device.endMs = 9000;
      device.line = [](int64_t n) { return lineSample(n, true); };
      device.messages = {{0, [] { applyMainCommand(kIdManual); }}, {3000, captureStall(c.stallMs, c.clockFallsBehindMs)}};
      runCaptureLoop(1);
      std::vector<int64_t> halves = recordedHalves();
      ASSERT_FALSE(halves.empty());
      size_t gaps = 0, missing = 0;
      for (size_t i = 0; i < halves.size(); ++i) {
        ASSERT_GE(halves[i], 0) << "block " << i << " is no half the device filled";
        if (i == 0) continue;
        ASSERT_GT(halves[i], halves[i - 1]) << "block " << i << " again or out of order";
        int64_t skipped = (halves[i] - halves[i - 1]) / (kBlockBytes / 2) - 1;
        if (skipped > 0) ++gaps, missing += static_cast<size_t>(skipped);
      }
      EXPECT_EQ(missing, c.missing);
      EXPECT_LE(gaps, 1u);
      // From the block after the one that switched to Manual to the close: every half the device filled but those.
      EXPECT_EQ(halves.size() + c.missing, device.halvesFilled.size() - 1);
    }
    {
      // Auto: a quiet line, the stall (from the turn after the half filled at 3 s), and a call whose first sound
      // is in the newest half filled during it: the kept blocks from before the stall must not open the file.
      TempFolder own;
      SetUp();
      store(storedRecord(20, 0x01));
      device.endMs = 20000;
      const int64_t toneFrom = (static_cast<int64_t>(3000 + c.stallMs) / 500 * 500 - 500) * 8;
      device.line = [=](int64_t n) { return lineSample(n, n >= toneFrom && n < toneFrom + 3 * 8000); };
      device.messages = {{3000, captureStall(c.stallMs, c.clockFallsBehindMs)}};
      runCaptureLoop(1);
      std::vector<int64_t> halves = recordedHalves();
      ASSERT_FALSE(halves.empty());
      for (size_t i = 1; i < halves.size(); ++i)
        EXPECT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << "block " << i << " does not follow on";
      EXPECT_LE(halves.front(), toneFrom);
    }
  }
}

// Start after Stop keeps the ring's position under Wine: the half that capture begins part-way into is the first
// block, and the one that starts a call from the first second holds its first sound.
TEST_F(CaptureOnAClock, TheHalfThatCaptureStartsPartWayIntoIsTaken) {
  for (int64_t offset : {1500, 3999}) {
    SCOPED_TRACE(offset);
    TempFolder own;
    SetUp();
    store(storedRecord(20, 0x01));
    device.startOffset = offset;
    device.endMs = 16000;
    // What the ring held before Start is quiet: a call on the line from the first sample after it.
    device.line = [](int64_t n) { return n < 0 ? int16_t{0} : lineSample(n, n < 3 * 8000); };
    runCaptureLoop(1);
    std::vector<int64_t> halves = recordedHalves();
    ASSERT_FALSE(halves.empty());
    EXPECT_EQ(halves.front(), -offset);
    for (size_t i = 1; i < halves.size(); ++i) EXPECT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << i;
  }
}

// The capture device goes away (a USB adapter pulled out, the audio server restarted) and comes back: the call so far
// is saved under its name, the device is opened again every two seconds without the window being held, the status
// says the line is not heard, a loss of a minute is told once in a box that holds nothing up, and the first call
// after the return is recorded whole.
TEST_F(CaptureOnAClock, ALostDeviceIsOpenedAgainAndTheFirstCallAfterItsReturnIsWhole) {
  struct Case {
    const char* what;
    uint32_t callFrom, callTo;  // a call before the loss (0, 0: none)
    uint32_t goneFrom, backAt;
    bool reportsLoss;
    const char* typed;          // typed during that call
    uint32_t nextCall;          // a 3 s call after the return
    uint32_t boxUpMs;           // the long loss's box is left up so long
    bool manual = false;        // Manual from the start, the call being whatever the line carries
  } cases[] = {
      {"mid-call, the halves just stop", 1000, 8000, 4000, 12000, false, "途切れた通話", 16000, 0},
      {"manual, mid-call", 1000, 8000, 4000, 12000, false, "手動の通話", 16000, 0, true},
      {"mid-call, a capture call says the device is gone", 1000, 8000, 4000, 12000, true, "", 16000, 0},
      {"while idle", 0, 0, 3000, 9000, false, "", 13000, 0},
      {"the device back at once", 0, 0, 3000, 3100, false, "", 9000, 0},
      {"away for over a minute, back while the box is up", 1000, 3000, 4000, 75000, false, "", 80000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    SetUp();
    store(storedRecord(20, c.manual ? 0 : 0x01));  // Auto, 10 s of silence
    engineHooks.messageBox = timedBox;
    device.goneFromMs = c.goneFrom;
    device.backAtMs = c.backAt;
    device.reportsLoss = c.reportsLoss;
    device.boxUpMs = c.boxUpMs;
    device.endMs = c.nextCall + 3000 + 12000;
    device.line = [c](int64_t n) {
      int64_t ms = n / 8;
      return lineSample(n, (ms >= c.callFrom && ms < c.callTo) || (ms >= c.nextCall && ms < c.nextCall + 3000));
    };
    static std::string typed;
    typed = c.typed;
    device.messages = {{c.goneFrom + 5000, [] { applyMainCommand(kIdThresholdUp1); }}};
    if (c.callFrom != 0) device.messages.insert(device.messages.begin(), {c.callFrom + 2500, [] {
      fakeUi->nameBox = typed;
    }});
    if (c.manual) device.messages.insert(device.messages.begin(), {0, [] { applyMainCommand(kIdManual); }});
    runCaptureLoop(1);

    // The loss is seen when the halves have not come for a while, or at once when a capture call says so.
    const uint32_t lastHalfEnd = (c.goneFrom - 1) / 500 * 500;
    const uint32_t seenAt = lastHalfEnd + (c.reportsLoss ? 1000 : kDeviceSilentMs);
    std::set<std::string> files = listFolder("通話記録");
    ASSERT_EQ(files.size(), c.callFrom != 0 ? 2u : 1u);
    std::string before, after;
    for (const std::string& name : files) {
      ASSERT_NE(name, kTemporaryFileName);
      std::vector<int64_t> halves = recordedHalves(name);
      ASSERT_FALSE(halves.empty());
      (halves.front() < static_cast<int64_t>(c.goneFrom) * 8 ? before : after) = name;
    }
    if (c.callFrom != 0) {
      // The call so far, to the last half before the loss, under the typed name or the date and time.
      EXPECT_EQ(before, *c.typed ? std::string(c.typed) + ".wav" : "2011年 9月29日 8時 5分 3秒.wav");
      std::vector<int64_t> halves = recordedHalves(before);
      for (size_t i = 1; i < halves.size(); ++i) ASSERT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << i;
      EXPECT_LE(halves.front(), static_cast<int64_t>(c.callFrom) * 8);
      EXPECT_EQ(halves.back(), static_cast<int64_t>(lastHalfEnd - 500) * 8);
    }
    // The first call after the return: whole, from the block before its first sound.
    ASSERT_FALSE(after.empty());
    std::vector<int64_t> halves = recordedHalves(after);
    for (size_t i = 0; i < halves.size(); ++i) {
      ASSERT_GE(halves[i], 0) << i;
      if (i > 0) {
        ASSERT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << i;
      }
    }
    EXPECT_LE(halves.front(), static_cast<int64_t>(c.nextCall) * 8 - kBlockBytes / 2);
    // A manual recording goes on from the first half after the device was opened again.
    if (c.manual) {
      EXPECT_EQ(halves.front(), static_cast<int64_t>(device.opens.back()) * 8);
    }
    EXPECT_GE(halves.back(), static_cast<int64_t>(c.nextCall + 3000) * 8 - kBlockBytes / 2);

    // Attempts every two seconds from the loss (also under the box), none before it, the last the one that worked.
    ASSERT_FALSE(device.opens.empty());
    EXPECT_EQ(device.opens.front(), seenAt + kReopenIntervalMs);
    for (size_t i = 1; i < device.opens.size(); ++i) {
      EXPECT_GE(device.opens[i] - device.opens[i - 1], kReopenIntervalMs) << i;
      EXPECT_LE(device.opens[i] - device.opens[i - 1], kReopenIntervalMs + 100) << i;
    }
    EXPECT_GE(device.opens.back(), c.backAt);
    EXPECT_LT(device.opens.back(), std::max(c.backAt, device.opens.front()) + kReopenIntervalMs + 100);
    // The status says the line is not heard from the loss until a block comes again, and not otherwise.
    const uint32_t heardAgain = device.opens.back() + 600;
    size_t lostSeen = 0;
    for (auto [at, slot] : device.statusSeen) {
      if (at < seenAt || at > heardAgain) {
        EXPECT_NE(slot, kStatusSlotDeviceLost) << at;
      }
      if (at >= seenAt && at < device.opens.back()) {
        EXPECT_EQ(slot, kStatusSlotDeviceLost) << at;
        ++lostSeen;
      }
    }
    EXPECT_GT(lostSeen, 0u);
    EXPECT_EQ(memcmp(kStatusText + kStatusSlotDeviceLost, " 入力途絶中 ", 12), 0);
    // The window is served while the device is away: a click then waits for no block or attempt.
    EXPECT_EQ(device.messageDelays.back(), 0u);
    EXPECT_EQ(recorder.threshold, 21);
    // A minute away: one box, no owner, a minute after the loss was seen.
    if (c.boxUpMs != 0) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, kDeviceLostText);
      EXPECT_EQ(ui.messages[0].caption, "ソルメト");
      EXPECT_EQ(ui.messages[0].flags, 0x30u);
      EXPECT_FALSE(ui.messages[0].ownedByMainWindow);
      EXPECT_EQ(device.boxesAt[0], seenAt + kDeviceLostBoxMs);
    } else {
      EXPECT_TRUE(ui.messages.empty());
    }
  }
}

namespace {
// The recordings of the run, oldest first by their first half.
std::vector<std::vector<int64_t>> recordingsInOrder() {
  std::vector<std::vector<int64_t>> found;
  for (const std::string& name : listFolder("通話記録")) found.push_back(recordedHalves(name));
  std::sort(found.begin(), found.end());
  return found;
}
// Every half from `first` to `last` (line sample numbers), once and in order.
::testing::AssertionResult holdsEveryHalf(const std::vector<int64_t>& halves, int64_t first, int64_t last) {
  if (halves.empty()) return ::testing::AssertionFailure() << "no halves";
  for (size_t i = 0; i < halves.size(); ++i) {
    if (halves[i] < 0) return ::testing::AssertionFailure() << "block " << i << " is no half the device filled";
    if (i > 0 && halves[i] != halves[i - 1] + kBlockBytes / 2)
      return ::testing::AssertionFailure() << "block " << i << " at " << halves[i] << " after " << halves[i - 1];
  }
  if (halves.front() > first || halves.back() < last)
    return ::testing::AssertionFailure() << "holds " << halves.front() << ".." << halves.back() << ", not " << first
                                         << ".." << last;
  return ::testing::AssertionSuccess();
}
}  // namespace

// The main thread held for seconds or minutes (a box nobody answers, a save folder whose writes stall): the capture
// thread goes on, the queue keeps the line, and every half is in the file once, in order, also the ones still queued
// when the window is closed.
TEST_F(CaptureOnAClock, AMainThreadHeldForMinutesCostsTheCallNothing) {
  store(storedRecord(20, 0));
  device.line = [](int64_t n) { return lineSample(n, true); };
  device.endMs = 200000;
  device.messages = {{0, [] { applyMainCommand(kIdManual); }},
                     {3000, mainStall(4000)},
                     {20000, mainStall(30000)},
                     {60000, mainStall(125000)},
                     // Held again, and closed at once when it comes back: what the queue holds is served first.
                     {190000, [] {
                        captureUntil(device.now + 5000);
                        device.quitPosted = true;
                      }}};
  runCaptureLoop(1);
  std::vector<int64_t> halves = recordedHalves();
  EXPECT_TRUE(holdsEveryHalf(halves, 500 * 8, 194500 * 8));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(blockQueue.droppedTotal.load(), 0u);
}

// Held longer than the queue holds: the newest halves give way, the file goes on after the gap, and the user is told
// once, when the main thread is back, how much was lost.
TEST_F(CaptureOnAClock, AQueueThatOverflowsDropsTheNewestAndTellsOnce) {
  store(storedRecord(20, 0));
  device.line = [](int64_t n) { return lineSample(n, true); };
  device.endMs = 60000;
  device.messages = {{0,
                      [] {
                        resetBlockQueue(44);  // 20 s of the line beside the device's news
                        applyMainCommand(kIdManual);
                      }},
                     {5000, mainStall(30000)}};
  runCaptureLoop(1);
  std::vector<int64_t> halves = recordedHalves();
  ASSERT_FALSE(halves.empty());
  size_t gaps = 0;
  int64_t missing = 0;
  for (size_t i = 1; i < halves.size(); ++i) {
    ASSERT_GT(halves[i], halves[i - 1]);
    int64_t skipped = (halves[i] - halves[i - 1]) / (kBlockBytes / 2) - 1;
    if (skipped > 0) ++gaps, missing += skipped;
  }
  EXPECT_EQ(gaps, 1u);
  EXPECT_EQ(static_cast<uint32_t>(missing), blockQueue.droppedTotal.load());
  EXPECT_GE(missing, 18);  // 30 s held, 20 s kept
  EXPECT_LE(missing, 22);
  ASSERT_EQ(ui.messages.size(), 1u);
  char text[512];
  snprintf(text, sizeof text, kAudioDroppedText, static_cast<int>((missing + 1) / 2));
  EXPECT_EQ(ui.messages[0].text, text);
  EXPECT_FALSE(ui.messages[0].ownedByMainWindow);
  EXPECT_EQ(ui.messages[0].caption, "ソルメト");
  EXPECT_GE(halves.back(), (60000 - 1000) * 8);
}

// The box of a long loss: a minute after the first loss of an episode that no half ended, once an episode, whatever
// the box's answer, the device's reopenings or the losses in between.
TEST_F(CaptureOnAClock, ALongLossIsToldOnceAMinuteAfterItsFirstLoss) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> away;
    uint32_t muteFrom;
    std::vector<uint32_t> boxesAfter;  // when the boxes come, from the first loss of their episode's first span
  } cases[] = {
      {"away for good, the box answered at once", {{3000, 400000}}, 0, {3000}},
      {"opens again but stays mute", {}, 3000, {3000}},
      {"two short losses more than a minute apart", {{3000, 8000}, {80000, 85000}}, 0, {}},
      {"a long loss after a told one", {{3000, 70000}, {90000, 160000}}, 0, {3000, 90000}},
      {"back for two halves in the middle", {{3000, 40000}, {43000, 120000}}, 0, {43000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    SetUp();
    store(storedRecord(20, 0x01));
    engineHooks.messageBox = timedBox;
    device.awayAlso = c.away;
    device.muteFromMs = c.muteFrom;
    device.endMs = 300000;
    device.line = [](int64_t n) { return lineSample(n, false); };
    runCaptureLoop(1);
    ASSERT_EQ(device.boxesAt.size(), c.boxesAfter.size());
    for (size_t i = 0; i < c.boxesAfter.size(); ++i) {
      // Seen 3 s after the last half, at a half's end; told a minute after that.
      uint32_t seen = (c.boxesAfter[i] - 1) / 500 * 500 + kDeviceSilentMs;
      EXPECT_GE(device.boxesAt[i], seen + kDeviceLostBoxMs) << i;
      EXPECT_LE(device.boxesAt[i], seen + kDeviceLostBoxMs + 600) << i;
      EXPECT_EQ(ui.messages[i].text, kDeviceLostText);
    }
  }
}

// A loss in Auto on a quiet line: the return starts no recording, and a lone loud half on each side of the loss is
// no sound (two loud halves in a row start a call, and a loss breaks the row). The next call is recorded whole.
TEST_F(CaptureOnAClock, AReturnOnAQuietLineStartsNoRecording) {
  store(storedRecord(20, 0x01));
  device.goneFromMs = 5000;
  device.backAtMs = 9000;
  device.endMs = 50000;
  // The last half before the loss and the first after the return (the device is opened again at 9.5 s) are loud.
  device.line = [](int64_t n) {
    int64_t ms = n / 8;
    return lineSample(n, (ms >= 4000 && ms < 4500) || (ms >= 9500 && ms < 10000) || (ms >= 30000 && ms < 33000));
  };
  runCaptureLoop(1);
  ASSERT_EQ(device.opens.size(), 1u);
  EXPECT_EQ(device.opens[0], 9500u);
  std::vector<std::vector<int64_t>> recordings = recordingsInOrder();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_TRUE(holdsEveryHalf(recordings[0], 29500 * 8, 33000 * 8 - kBlockBytes / 2));
  EXPECT_GE(recordings[0].front(), (30000 - 1500) * 8);
}

// A device lost and back while a box nobody answers is up: the box's loop serves the queue, so the call so far is
// saved at the loss, the status says so under the box, and a call that comes after the return is whole.
TEST_F(CaptureOnAClock, ALossUnderAHeldBoxIsSeenAndTheNextCallIsWhole) {
  store(storedRecord(20, 0x01));
  engineHooks.messageBox = timedBox;
  device.boxUpMs = 40000;
  device.endMs = 60000;
  // The name typed is taken: the writer's box, held, comes up once the first call is saved, and stays 40 s.
  makeFolders("通話記録");
  writeBytes("通話記録/会議.wav", "x");
  device.messages = {{5000, [] { fakeUi->nameBox = "会議"; }}};
  // A call that ends with the line, before the loss: saved at 17.5 s (10 s of silence).
  device.line = [](int64_t n) {
    int64_t ms = n / 8;
    return lineSample(n, (ms >= 2000 && ms < 7000) || (ms >= 30000 && ms < 33000));
  };
  device.goneFromMs = 20000;
  device.backAtMs = 24000;
  runCaptureLoop(1);
  ASSERT_GE(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。");
  bool lostShown = false;
  for (auto [at, slot] : device.statusSeen)
    if (at > 23000 && at < 26000 && slot == kStatusSlotDeviceLost) lostShown = true;
  EXPECT_TRUE(lostShown);
  std::vector<std::vector<int64_t>> recordings;
  for (const std::string& name : listFolder("通話記録"))
    if (name != "会議.wav") recordings.push_back(recordedHalves(name));
  std::sort(recordings.begin(), recordings.end());
  ASSERT_EQ(recordings.size(), 2u);
  EXPECT_TRUE(holdsEveryHalf(recordings[1], 29500 * 8, 33000 * 8 - kBlockBytes / 2));
  EXPECT_LT(device.boxesAt[0] + device.boxUpMs, 60000u);
}

namespace {
// A writer that raises boxes as it appends: two of one caption, then the first again.
void appendRaisingBoxes(const uint8_t*, uint32_t) {
  engineHooks.messageBox(true, "一つ目のお知らせ", "ソルメト", kMbIconWarning);
  engineHooks.messageBox(true, "二つ目のお知らせ", "ソルメト", kMbIconWarning);
  engineHooks.messageBox(true, "一つ目のお知らせ", "ソルメト", kMbIconWarning);
}
}  // namespace

// Boxes raised while a block is processed are held and shown after it: each different text once, in the order
// raised, the same caption no matter; over the recordings window they come up while it is open.
TEST_F(CaptureLoop, HeldBoxesComeUpOnceEachInTheOrderRaised) {
  for (bool underTheWindow : {false, true}) {
    SCOPED_TRACE(underTheWindow ? "under the recordings window" : "in the turns");
    SetUp();
    store(storedRecord(20, 0));
    static size_t shownWhileOpen;
    shownWhileOpen = 0;
    platform.duringRecordings = [] {
      engineWiring.appendBlock = appendRaisingBoxes;
      platform.signalled = {kLoud};
      windowTurn();
      shownWhileOpen = fakeUi->messages.size();
      engineWiring.appendBlock = appendBlock;
    };
    if (underTheWindow) {
      platform.script = {block(0), click(kIdManual), block(0), click(kIdRecordings), block(0)};
    } else {
      platform.script = {block(0), click(kIdManual), block(0),
                         {true, [] { engineWiring.appendBlock = appendRaisingBoxes; }, 0}, block(kLoud),
                         {true, [] { engineWiring.appendBlock = appendBlock; }, 0}, block(0)};
    }
    runCaptureLoop(1);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "一つ目のお知らせ");
    EXPECT_EQ(ui.messages[1].text, "二つ目のお知らせ");
    if (underTheWindow) {
      EXPECT_EQ(shownWhileOpen, 2u);
    }
  }
}

// A Manual call on hardware that signals each half 50 ms before it is full: every half is taken whole, up to the last
// one before the Stop.
TEST_F(CaptureOnAClock, EarlySignalsStillGiveEveryHalfWholeToTheStop) {
  store(storedRecord(20, 0));
  engineHooks.messageBox = [](bool owned, const char* text, const char* caption, unsigned flags) {
    fakeUi->messages.push_back({owned, text, caption, flags});
    return kIdYes;
  };
  device.earlyMs = 50;
  device.endMs = 12000;
  device.line = [](int64_t n) { return lineSample(n, true); };
  device.messages = {{0, [] { applyMainCommand(kIdManual); }}, {8200, [] { applyMainCommand(kIdStop); }}};
  runCaptureLoop(1);
  ASSERT_EQ(ui.messages.size(), 1u);  // the save prompt, answered Yes
  // From the half after Manual was taken to the half the Stop was taken with (filled 8000..8500 ms), which Yes
  // finishes the file with.
  EXPECT_TRUE(holdsEveryHalf(recordedHalves(), 500 * 8, 8000 * 8));
  EXPECT_EQ(recordedHalves().back(), 8000 * 8);
}
