// Capture loop: start-up, the outer-loop entry, the turns, and the shutdown that stores the threshold.
#include "engine/capture_loop.h"

#include <cstring>

#include "appcontrol/stop_apps.h"
#include "engine/capture_errors.h"
#include "engine/encoder.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "engine/writer.h"

LoopPlatform loopPlatform;
SettingsRecord sharedSettings;
LoopMessage lastMessage;

const char kSettingsRefused[] = "録音中は設定できません、\n録音中止ボタンを先に押してください。";

namespace {
bool firstEntry;
// True while the turns' own dispatch of a message (or the loop's own refusal box) runs; a modal loop
// inside it may then serve blocks.
bool dispatchingMessage = false;
bool servingBlocks = false;

// The save folders of the settings' list and the one in use, each once, with the trailing '\'.
void recoverInEverySaveFolder() {
  char folders[kSlotCount + 1][kSlotTextMax + 2];
  const char* list[kSlotCount + 1];
  int count = 0;
  auto add = [&](const char* folder) {
    char withSeparator[kSlotTextMax + 2];
    copyText(withSeparator, sizeof withSeparator, folder);
    if (!appendText(withSeparator, sizeof withSeparator, "\\")) return;
    for (int i = 0; i < count; ++i)
      if (strcmp(list[i], withSeparator) == 0) return;
    copyText(folders[count], sizeof folders[count], withSeparator);
    list[count] = folders[count];
    ++count;
  };
  add(kDefaultFolder);  // entry 0 is the default folder, whatever its slot shows
  for (int n = 1; n < entryCount(sharedSettings, PathList::SaveFolders); ++n) {
    char text[kSlotTextMax + 1];
    slotText(sharedSettings, PathList::SaveFolders, entrySlot(sharedSettings, PathList::SaveFolders, n), text);
    if (text[0] != '\0') add(text);
  }
  char current[kSlotTextMax + 1];
  saveFolderPath(sharedSettings, current);
  add(current);
  recoverLeftoverRecordings(list, count);
}

// The half of the ring that fills next (1 first, 2 second). A signal only stands for a block when the read
// position has left that half: under Wine, Start after Stop signals both events at once, for halves that
// hold the blocks already processed before the stop.
int nextHalf = 1;

// Right after Start, or the wait that skips the first second: the half being filled is the next one.
void expectHalfBeingFilled() {
  int32_t position = loopPlatform.readPosition ? loopPlatform.readPosition() : -1;
  if (position >= 0) nextHalf = position < kBlockBytes ? 1 : 2;
}

// The wait result for processBlock: the half that is full and not yet processed (1 first half, 0 second),
// the failed wait as it came, or kNoBlockDue when the signal was for no such half.
constexpr int kNoBlockDue = -2;
int blockDue(int waitResult) {
  if (waitResult != 0 && waitResult != 1) return waitResult;
  int32_t position = loopPlatform.readPosition ? loopPlatform.readPosition() : -1;
  if (position < 0) return waitResult;
  int full = position < kBlockBytes ? 2 : 1;
  if (full != nextHalf) return kNoBlockDue;
  nextHalf = 3 - nextHalf;
  return full == 1 ? 1 : 0;
}

void enterOuterLoop() {
  readSettings(sharedSettings, kSettingsBytes);
  if (firstEntry) recorder.threshold = settings::threshold(sharedSettings);
  sharedSettings.bytes[kOffSilenceChoice] = static_cast<uint8_t>(settings::silenceChoice(sharedSettings));
  silenceSeconds = settings::silenceSeconds(sharedSettings);
  if (firstEntry) recorder.requestedMode = settings::startsInAuto(sharedSettings) ? Auto : Stopped;
  bitrateKbps = settings::bitrateKbps(sharedSettings);
  char folder[kSlotTextMax + 1];
  saveFolderPath(sharedSettings, folder);
  copyText(recordFolder, sizeof recordFolder, folder);
  appendText(recordFolder, sizeof recordFolder, "\\");
  folderLength = static_cast<int32_t>(strlen(recordFolder));
  buildStopList(sharedSettings);
  fileNameFormat = static_cast<int8_t>(settings::nameFormat(sharedSettings));
  // Before capture starts, so the message box that may follow costs no audio.
  if (firstEntry) recoverInEverySaveFolder();
  if (previousBitrateKbps != bitrateKbps && activeExtension[1] != 'w') initEncoder();
  if (firstEntry) {
    recorder.silenceCountdown = 0;
    recorder.fileBytes = kEmptyFileBytes;
    blocks.shownThreshold = -1;
    blocks.shownLevel = -1;
  }
  firstEntry = false;
  loopPlatform.startCapture();
  // The blocks of the first second after Start are not processed.
  loopPlatform.waitForBothBlocks();
  forgetKeptBlocks();
  expectHalfBeingFilled();
  recorder.settingsRequested = 0;
  lastMessage = LoopMessage{0, 0};
}

enum class TurnsEnd { Quit, Fatal, Settings };

// Turns until the quit message, a fatal error, or the settings window, after which the outer loop is
// entered again.
TurnsEnd runTurns(int showCommand) {
  for (;;) {
    if (lastMessage.message == kQuitMessage) return TurnsEnd::Quit;
    dispatchingMessage = true;
    bool tookMessage = loopPlatform.takeMessage(&lastMessage);
    dispatchingMessage = false;
    if (engineFatalError) return TurnsEnd::Fatal;
    if (tookMessage) continue;
    refreshLevelMeter();
    int waitResult = blockDue(loopPlatform.waitForBlock());
    if (waitResult == kNoBlockDue) continue;
    processBlock(waitResult);
    if (engineFatalError) return TurnsEnd::Fatal;
    if (blocks.blockHalf == 2) secondTick();
    if (recorder.browserRequested) {
      recorder.browserRequested = 0;
      loopPlatform.stopCapture();
      loopPlatform.openRecordingsWindow(showCommand);
      loopPlatform.startCapture();
      forgetKeptBlocks();
      expectHalfBeingFilled();
    }
    if (recorder.settingsRequested) {
      if (recorder.activeMode != Stopped) {
        recorder.settingsRequested = 0;
        // A call may be recording meanwhile: the box's modal loop serves the blocks as a dispatch's would.
        // No audio from before the box opens or closes starts a recording: the box may outlast the ring.
        forgetKeptBlocks();
        dispatchingMessage = true;
        engineHooks.messageBox(true, kSettingsRefused, "エラーメッセージ", kMbIconWarning);
        dispatchingMessage = false;
        forgetKeptBlocks();
        if (engineFatalError) return TurnsEnd::Fatal;
        continue;
      }
      // A recording still going in Stopped mode (the stop came before its first block) is finished
      // now: a new quality or folder must not apply to the rest of it.
      finishHeldRecording();
      if (engineFatalError) return TurnsEnd::Fatal;
      loopPlatform.stopCapture();
      previousBitrateKbps = bitrateKbps;
      loopPlatform.openSettingsWindow(showCommand);
      return TurnsEnd::Settings;
    }
  }
}

void shutdown(bool outerLoopEntered) {
  // Nothing recorded is lost: an open recording is finished as a Yes to the save prompt would.
  if (outerLoopEntered) finishHeldRecording();
  // The encoder's fatal errors end the program at once, also here.
  if (engineFatalError) return;
  if (activeExtension[1] == 'm') shutdownEncoder();
  loopPlatform.releaseCapture();
  SettingsRecord stored;
  memcpy(stored.bytes, sharedSettings.bytes, sizeof stored.bytes);
  readSettings(stored, 10);
  if (outerLoopEntered) {
    putI32(stored, kOffThreshold, recorder.threshold);
    // A damaged silence choice goes back as the one that was used.
    stored.bytes[kOffSilenceChoice] = static_cast<uint8_t>(settings::silenceChoice(stored));
  }
  stored.bytes[kOffShowEncoderNotice] = showEncoderNotice;
  writeSettings(stored, 0, 10);
}
}  // namespace

void serveBlocksDuringDispatch() {
  if (!dispatchingMessage || servingBlocks || engineFatalError) return;
  servingBlocks = true;
  // Each event holds one signal, so at most both halves are waiting.
  for (int polled = 0, served = 0; polled < 4 && served < 2; ++polled) {
    int waitResult = blockDue(loopPlatform.pollBlock());
    if (waitResult == kNoBlockDue) continue;
    if (waitResult != 0 && waitResult != 1) break;
    ++served;
    refreshLevelMeter();
    processBlock(waitResult);
    if (engineFatalError) break;
    if (blocks.blockHalf == 2) secondTick();
  }
  servingBlocks = false;
}

void runCaptureLoop(int showCommand) {
  firstEntry = true;
  nextHalf = 1;
  readSettings(sharedSettings, 10);
  showEncoderNotice = sharedSettings.bytes[kOffShowEncoderNotice];

  uint32_t deviceResult = loopPlatform.openCaptureDevice();
  if (deviceResult != 0) {
    engineHooks.messageBox(true, captureDeviceErrorText(deviceResult), kCaptureErrorCaption, kMbIconWarning);
    shutdown(false);
    return;
  }
  int32_t setupStep = loopPlatform.setUpCaptureBuffer();
  if (setupStep != 0) {
    char text[256];
    captureBufferErrorText(setupStep, text, sizeof text);
    engineHooks.messageBox(true, text, kCaptureErrorCaption, kMbIconWarning);
    shutdown(false);
    return;
  }
  loadEncoder();

  for (;;) {
    enterOuterLoop();
    TurnsEnd end = runTurns(showCommand);
    if (end == TurnsEnd::Fatal) return;
    if (end == TurnsEnd::Quit) break;
  }
  shutdown(true);
}
