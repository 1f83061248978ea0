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
#include "engine/held_boxes.h"
#include "engine/writer.h"
#include "tests/unit/capture_loop_fixture.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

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
    runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
    runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
    runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);  // the script ends: the window is closed while the recording holds samples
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
    endedBefore = recordingsPlaced();
    // Quiet, then the call's three loud halves, then quiet until the countdown runs out.
    platform.signalled = {0, 0, kLoud, kLoud, kLoud};
    for (int quiet = 0; quiet < 22; ++quiet) platform.signalled.push_back(0);
    for (int turn = 0; turn < 40 && (!platform.signalled.empty() || queuedEntries() != 0); ++turn) windowTurn();
    endedAfter = recordingsPlaced();
    whileOpen = listFolder("通話記録");
  };
  platform.script = {block(0), block(0), block(0), click(kIdRecordings), block(0), block(0)};
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
    runCaptureLoop(deviceTable, loopTable, 1);
    EXPECT_EQ(recordedBlocks(), c.recorded);
  }
}

TEST_F(CaptureLoop, ADeviceThatStopsSignallingLeavesTheWindowClosableAndKeepsTheRecording) {
  store(storedRecord(20, 0));
  platform.script = {block(0), click(kIdManual), block(0), block(kLoud), block(kLoud), deadWait(), deadWait(),
                     click(kIdThresholdUp10), deadWait(), click(kIdThresholdUp1), deadWait(), deadWait()};
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
  runCaptureLoop(deviceTable, loopTable, 1);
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
    runCaptureLoop(deviceTable, loopTable, 1);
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
    loopTable.fullPathOf = [](const char* path, char* out, uint32_t capacity) {
      std::string full = strcmp(path, ".") == 0 ? current->working : std::string(current->working) + "\\" + path;
      if (full.size() >= capacity) return false;
      strcpy(out, full.c_str());
      return true;
    };
    loopTable.temporaryFolder = [](char* out, uint32_t capacity) {
      if (strlen(current->temporary) >= capacity) return false;
      strcpy(out, current->temporary);
      return true;
    };
    loopTable.programFile = [](char* out, uint32_t capacity) {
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
    runCaptureLoop(deviceTable, loopTable, 1);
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

TEST_F(CaptureLoop, ASettingsFileThatOpensShowsNoWarning) {
  store(storedRecord(20, 0));
  loopTable.fullPathOf = [](const char*, char* out, uint32_t) {
    strcpy(out, "C:\\Users\\taro\\AppData\\Local\\Temp\\x");
    return true;
  };
  loopTable.temporaryFolder = [](char* out, uint32_t) {
    strcpy(out, "C:\\Users\\taro\\AppData\\Local\\Temp");
    return true;
  };
  platform.script = {block(0), block(0)};
  runCaptureLoop(deviceTable, loopTable, 1);
  EXPECT_TRUE(ui.messages.empty());
}

namespace {
// A writer that raises boxes as it appends: two of one caption, then the first again.
void appendRaisingBoxes(const uint8_t*, uint32_t) {
  raiseBox(true, "一つ目のお知らせ", "ソルメト", kMbIconWarning);
  raiseBox(true, "二つ目のお知らせ", "ソルメト", kMbIconWarning);
  raiseBox(true, "一つ目のお知らせ", "ソルメト", kMbIconWarning);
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
    runCaptureLoop(deviceTable, loopTable, 1);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "一つ目のお知らせ");
    EXPECT_EQ(ui.messages[1].text, "二つ目のお知らせ");
    if (underTheWindow) {
      EXPECT_EQ(shownWhileOpen, 2u);
    }
  }
}

