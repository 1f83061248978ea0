// The capture loop against a scripted platform: start-up failures, turn order, requests, shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/main_layout.h"
#include "engine/capture_errors.h"
#include "engine/capture_loop.h"
#include "engine/encoder.h"
#include "engine/le_bytes.h"
#include "engine/writer.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

namespace {
struct Step {
  bool isMessage;
  std::function<void()> action;  // a message's effect when dispatched
  int level;                     // a block's loudness
};

struct ScriptedPlatform {
  uint32_t deviceResult = 0;
  int32_t setupStep = 0;
  std::deque<Step> script;
  std::vector<std::string> log;
  bool quitPosted = false;
  int half = 1;
  std::function<void()> duringSettings;
} platform;

uint32_t openDevice() { return platform.deviceResult; }
int32_t setUpBuffer() { return platform.setupStep; }
void start() { platform.log.push_back("start"); }
void stop() { platform.log.push_back("stop"); }
void release() { platform.log.push_back("release"); }
void waitBoth() { platform.log.push_back("waitBoth"); }
int waitBlock() {
  platform.log.push_back("wait");
  if (platform.script.empty() || platform.script.front().isMessage) {
    platform.quitPosted = true;  // the script ran out: the user closes the window
    return -1;
  }
  Step step = platform.script.front();
  platform.script.pop_front();
  std::vector<int16_t> block = makeBlock(step.level, static_cast<int>(platform.log.size()));
  uint32_t offset = platform.half == 1 ? 0 : kBlockBytes;
  memcpy(fakeUi->ring + offset, block.data(), kBlockBytes);
  int result = platform.half;
  platform.half = platform.half == 1 ? 0 : 1;
  return result;
}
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
void openRecordings(int) { platform.log.push_back("recordings"); }
void openSettings(int) {
  platform.log.push_back("settings");
  if (platform.duringSettings) platform.duringSettings();
}

Step click(int id) {
  return {true, [id] { applyMainCommand(id); }, 0};
}
Step block(int level) { return {false, nullptr, level}; }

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
    loopPlatform = {
        .openCaptureDevice = openDevice,
        .setUpCaptureBuffer = setUpBuffer,
        .startCapture = start,
        .stopCapture = stop,
        .releaseCapture = release,
        .waitForBothBlocks = waitBoth,
        .waitForBlock = waitBlock,
        .takeMessage = takeMessage,
        .openRecordingsWindow = openRecordings,
        .openSettingsWindow = openSettings,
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
  std::vector<std::string> expected = {"start", "waitBoth", "wait", "message", "message", "wait", "wait", "wait",
                                       "quit",  "release"};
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
  // Stop, the window, then the outer loop again: Start and the wait for both halves.
  auto at = std::find(platform.log.begin(), platform.log.end(), "settings");
  ASSERT_NE(at, platform.log.end());
  EXPECT_EQ(*(at - 1), "stop");
  EXPECT_EQ(*(at + 1), "start");
  EXPECT_EQ(*(at + 2), "waitBoth");
  EXPECT_EQ(getI32(stored(), kOffThreshold), 19);
}

TEST_F(CaptureLoop, SettingsAreRefusedInStoppedModeWhileARecordingStillHoldsSamples) {
  store(storedRecord(20, 0));
  // Manual arms a recording; Stop before its first block lets it start and run on in Stopped mode.
  platform.script = {block(0), click(kIdManual), block(0), click(kIdStop), block(0), click(kIdSettings)};
  for (int i = 0; i < 24; ++i) platform.script.push_back(block(0));
  platform.duringSettings = [] {
    SettingsRecord edited = stored();
    edited.bytes[kOffModeQualityFlags] = 1 << 1;  // 4000 Hz from here on: the open file's rate would change
    store(edited);
  };
  runCaptureLoop(1);
  EXPECT_EQ(count(platform.log, "settings"), 0u);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kSettingsRefused);
  std::set<std::string> files = listFolder("通話記録");
  ASSERT_EQ(files.size(), 1u);
  std::vector<uint8_t> wav = readWholeFile("通話記録/" + *files.begin());
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(getU32(wav.data() + 24), 8000u);
  EXPECT_EQ((wav.size() - 44) % 8000, 0u);
  EXPECT_EQ(getU32(wav.data() + 40), wav.size() - 44);
}

TEST_F(CaptureLoop, RecordingsWindowKeepsTheRecordingGoing) {
  store(storedRecord(20, 0));
  platform.script = {block(0), click(kIdManual), block(0), block(0), click(kIdRecordings), block(0), block(0),
                     block(0)};
  runCaptureLoop(1);
  auto at = std::find(platform.log.begin(), platform.log.end(), "recordings");
  ASSERT_NE(at, platform.log.end());
  EXPECT_EQ(*(at - 1), "stop");
  EXPECT_EQ(*(at + 1), "start");
  EXPECT_NE(*(at + 2), "waitBoth");
  EXPECT_EQ(count(platform.log, "waitBoth"), 1u);
  // Closing the window while recording finishes the recording: nothing is lost.
  std::set<std::string> files = listFolder("通話記録");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(*files.begin(), kTemporaryFileName);
  EXPECT_EQ(readWholeFile("通話記録/" + *files.begin()).size(), 44u + 4 * 8000);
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
