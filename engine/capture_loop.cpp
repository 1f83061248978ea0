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

void enterOuterLoop() {
  readSettings(sharedSettings, kSettingsBytes);
  if (firstEntry) recorder.threshold = getI32(sharedSettings, kOffThreshold);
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
  recorder.settingsRequested = 0;
  lastMessage = LoopMessage{0, 0};
}

enum class TurnsEnd { Quit, Fatal, Settings };

// Turns until the quit message, a fatal error, or the settings window, after which the outer loop is
// entered again.
TurnsEnd runTurns(int showCommand) {
  for (;;) {
    if (lastMessage.message == kQuitMessage) return TurnsEnd::Quit;
    if (loopPlatform.takeMessage(&lastMessage)) continue;
    refreshLevelMeter();
    int waitResult = loopPlatform.waitForBlock();
    processBlock(waitResult);
    if (engineFatalError) return TurnsEnd::Fatal;
    if (blocks.blockHalf == 2) secondTick();
    if (recorder.browserRequested) {
      recorder.browserRequested = 0;
      loopPlatform.stopCapture();
      loopPlatform.openRecordingsWindow(showCommand);
      loopPlatform.startCapture();
    }
    if (recorder.settingsRequested) {
      // A recording armed just before Stop runs on in Stopped mode; new settings would change its
      // rate, bitrate or folder halfway through the file.
      if (recorder.activeMode != Stopped || recorder.fileBytes > kEmptyFileBytes) {
        recorder.settingsRequested = 0;
        engineHooks.messageBox(true, kSettingsRefused, "エラーメッセージ", kMbIconWarning);
        continue;
      }
      loopPlatform.stopCapture();
      previousBitrateKbps = bitrateKbps;
      loopPlatform.openSettingsWindow(showCommand);
      return TurnsEnd::Settings;
    }
  }
}

void shutdown(bool outerLoopEntered) {
  // Nothing recorded is lost: an open recording is finished as a Yes to the save prompt would.
  if (outerLoopEntered) finishRecordingAtShutdown();
  // The encoder's fatal errors end the program at once, also here.
  if (engineFatalError) return;
  if (activeExtension[1] == 'm') shutdownEncoder();
  loopPlatform.releaseCapture();
  SettingsRecord stored;
  memcpy(stored.bytes, sharedSettings.bytes, sizeof stored.bytes);
  readSettings(stored, 10);
  if (outerLoopEntered) putI32(stored, kOffThreshold, recorder.threshold);
  stored.bytes[kOffShowEncoderNotice] = showEncoderNotice;
  writeSettings(stored, 0, 10);
}
}  // namespace

void runCaptureLoop(int showCommand) {
  firstEntry = true;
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
