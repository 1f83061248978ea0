// Capture loop: start-up, the outer-loop entry, the turns, and the shutdown that stores the threshold.
#include "engine/capture_loop.h"

#include <cstdio>
#include <cstring>

#include "appcontrol/stop_apps.h"
#include "engine/block_queue.h"
#include "engine/capture_errors.h"
#include "engine/encoder.h"
#include "engine/engine_hooks.h"
#include "engine/file_ops.h"
#include "engine/held_boxes.h"
#include "engine/paths.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "engine/recovery.h"
#include "engine/writer.h"

SettingsRecord sharedSettings;
LoopMessage lastMessage;

const char kSettingsRefused[] = "録音中は設定できません、\n録音中止ボタンを先に押してください。";
const char kSettingsUnopenable[] =
    "setting.ini を開けません。設定は保存されません。\n録音は次のフォルダーに保存されます。\n%s\n"
    "ZIP ファイルをすべて展開し、展開したフォルダーの solmeto.exe を起動してください。";
const char kSettingsUnopenableInTemp[] =
    "一時フォルダーから起動されています。setting.ini を開けないため、設定は保存されません。\n"
    "録音は次のフォルダーに保存されますが、このフォルダーは Windows によって後で削除されます。\n%s\n"
    "ZIP ファイルを開いたまま起動せず、すべて展開してから、展開したフォルダーの solmeto.exe を起動してください。";
const char kSettingsUnopenableElsewhere[] =
    "作業フォルダーの setting.ini を開けません。設定は保存されません。\n"
    "作業フォルダー：%s\nsolmeto.exe のフォルダー：%s\n録音は次のフォルダーに保存されます。\n%s\n"
    "ショートカットから起動したときは、ショートカットのプロパティの『作業フォルダー』を solmeto.exe のフォルダーにしてください。";
const char kSettingsUnopenableWav[] = "lame_enc.dll が使えないため、録音は WAV ファイルになります。";
const char kSettingsUnopenableThreshold[] =
    "しきい値は 0 です。自動録音では、わずかな雑音でも録音が始まり、録音が終わらないことがあります。";
const char kSettingsUnopenableCaption[] = "ソルメト";
const char kDeviceLostText[] =
    "録音機器からの音声が１分以上途絶えています。\n機器やケーブルの接続と、既定の録音デバイスを確認してください。\n"
    "音声が戻れば、自動的に元どおり動作します。";
const char kDeviceLostCaption[] = "ソルメト";
const char kAudioDroppedText[] =
    "録音の処理が長く止まっていたため、録音機器からの音声のうち約 %d 秒分を録音できませんでした。\n"
    "保存場所のディスクやネットワークの状態を確認してください。";

namespace {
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

// Everything the capture loop keeps between turns; a fresh run is CaptureLoopState{}.
struct CaptureLoopState {
  const CapturePlatform* device;
  const LoopPlatform* platform;
  bool firstEntry;
  // True while the turns' own dispatch of a message (or the loop's own refusal box) runs; a modal loop
  // inside it may then serve blocks.
  bool dispatchingMessage;
  bool servingBlocks;
  // True while the recordings window's own loop runs: capture goes on, its turns and modal loops serve the blocks.
  bool windowLoopServes;
  bool settingsOpened = true;
};
CaptureLoopState loop;

// The held boxes in order, each by the platform's own box; the blocks served under one box may hold more, which
// follow. After a fatal error nothing is served and the boxes are only shown.
void showHeldBoxes() {
  HeldBox box;
  while (takeHeldBox(&box)) {
    bool wasDispatching = loop.dispatchingMessage;
    loop.dispatchingMessage = true;
    engineHooks.messageBox(box.owned, box.text, box.caption, box.flags);
    loop.dispatchingMessage = wasDispatching;
  }
}

// One block's processing, its tick, and the retries of held moves, with every box they raise held.
void processBlockHoldingBoxes(int waitResult) {
  bool wasHolding = holdBoxes();
  processBlock(waitResult);
  if (!engineFatalError && blocks.blockHalf == 2) secondTick();
  if (!engineFatalError) retryHeldMoves();
  releaseBoxes(wasHolding);
}

// The device is gone (the capture thread said so): the call so far becomes a recording named as any other, and the
// status says that the line is not heard until a block comes again.
void deviceLost() {
  bool wasHolding = holdBoxes();
  finishHeldRecording();
  releaseBoxes(wasHolding);
  if (engineFatalError) return;
  showDeviceLost();
}

// A box the capture loop raises of its own, held as the writer's are: shown once the entry in hand is done.
void holdOwnBox(const char* text) {
  bool wasHolding = holdBoxes();
  raiseBox(false, text, kDeviceLostCaption, kMbIconWarning);
  releaseBoxes(wasHolding);
}

// Audio the full queue could not take: how much, told once the main thread is back to hear it.
void tellDroppedAudio(uint32_t droppedBlocks) {
  char text[512];
  uint32_t seconds = (droppedBlocks + 1) / 2;
  snprintf(text, sizeof text, kAudioDroppedText, static_cast<int>(seconds == 0 ? 1 : seconds));
  holdOwnBox(text);
}

// One entry of the queue, in order: a block processed as the device gave it, or the device's news.
void serveEntry(const QueueEntry& entry) {
  switch (entry.kind) {
    case QueueEntryKind::Block:
    case QueueEntryKind::Unreadable: {
      refreshLevelMeter();
      processBlockHoldingBoxes(entry.half);  // reads the entry through lockEntryInHand
      popEntry();
      return;
    }
    case QueueEntryKind::Gap: {
      uint32_t dropped = entry.droppedBlocks;
      popEntry();
      refreshLevelMeter();
      processBlockHoldingBoxes(-1);  // a failed wait: the kept blocks lead nowhere
      if (dropped != 0 && !engineFatalError) tellDroppedAudio(dropped);
      return;
    }
    case QueueEntryKind::Lost:
      popEntry();
      deviceLost();
      return;
    case QueueEntryKind::LongLoss:
      popEntry();
      holdOwnBox(kDeviceLostText);
      return;
    case QueueEntryKind::Back:
      popEntry();
      showDeviceBack();
      return;
  }
  popEntry();
}

// Serves up to `most` entries of the queue; never inside itself (a box or window raised by an entry may run a loop
// that asks for blocks: the queue keeps them until this one returns). The number served.
int serveQueuedEntries(int most) {
  if (loop.servingBlocks || engineFatalError) return 0;
  loop.servingBlocks = true;
  int served = 0;
  for (; served < most && !engineFatalError; ++served) {
    const QueueEntry* entry = peekEntry();
    if (!entry) break;
    serveEntry(*entry);
  }
  loop.servingBlocks = false;
  return served;
}

// setting.ini could not be opened: where the recordings go, that nothing is kept, and what the user can do: a
// working folder that is not the program's, whose folder has a setting.ini, is a shortcut's to be set right; a
// working folder under the temporary folder is a program started alone from inside a zip. Without the file the
// threshold is 0, and without lame_enc.dll beside it (always so when started alone) the recordings are WAV.
void holdSettingsNotice() {
  char folder[sizeof recordFolder];
  copyText(folder, sizeof folder, recordFolder);
  size_t length = strlen(folder);
  if (length > 0) folder[length - 1] = '\0';  // the '\' the loop appended
  char full[1024];
  if (!loop.platform->fullPathOf(folder, full, sizeof full)) copyText(full, sizeof full, folder);
  char working[1024], temporary[1024], program[1024], programFolder[1024], programSettings[1100];
  bool workingKnown = loop.platform->fullPathOf(".", working, sizeof working);
  uint64_t size;
  LocalTime written;
  bool elsewhere = workingKnown && loop.platform->programFile(program, sizeof program) &&
                   folderOfPath(program, programFolder, sizeof programFolder) &&
                   !(pathIsUnder(working, programFolder) && pathIsUnder(programFolder, working)) &&
                   snprintf(programSettings, sizeof programSettings, "%s\\%s", programFolder, kSettingsFileName) <
                       static_cast<int>(sizeof programSettings) &&
                   fileSizeAndTime(programSettings, &size, &written);
  bool inTemporary = workingKnown && loop.platform->temporaryFolder(temporary, sizeof temporary) &&
                     temporary[0] != '\0' && pathIsUnder(working, temporary);
  char text[4096];
  if (elsewhere)
    snprintf(text, sizeof text, kSettingsUnopenableElsewhere, working, programFolder, full);
  else
    snprintf(text, sizeof text, inTemporary ? kSettingsUnopenableInTemp : kSettingsUnopenable, full);
  if (!outputIsMp3()) {
    appendText(text, sizeof text, "\n");
    appendText(text, sizeof text, kSettingsUnopenableWav);
  }
  appendText(text, sizeof text, "\n");
  appendText(text, sizeof text, kSettingsUnopenableThreshold);
  // No owner, as the encoder's notices: the main window stays usable while the warning is up.
  raiseBox(false, text, kSettingsUnopenableCaption, kMbIconWarning | kMbOk);
}

void enterOuterLoop() {
  readSettings(sharedSettings, kSettingsBytes);
  sharedSettings.bytes[kOffSilenceChoice] = static_cast<uint8_t>(settings::silenceChoice(sharedSettings));
  silenceSeconds = settings::silenceSeconds(sharedSettings);
  if (loop.firstEntry)
    startFromSettings(settings::threshold(sharedSettings), settings::startsInAuto(sharedSettings) ? Auto : Stopped);
  qualityChoice = settings::qualityChoice(sharedSettings);
  char folder[kSlotTextMax + 1];
  saveFolderPath(sharedSettings, folder);
  copyText(recordFolder, sizeof recordFolder, folder);
  appendText(recordFolder, sizeof recordFolder, "\\");
  buildStopList(sharedSettings);
  fileNameFormat = static_cast<int8_t>(settings::nameFormat(sharedSettings));
  if (loop.firstEntry) {
    bool wasHolding = holdBoxes();
    recoverInEverySaveFolder();
    releaseBoxes(wasHolding);
  }
  if (outputIsMp3() && encoder.previousBitrateKbps != activeQuality().kbps) initEncoder();
  // After the stream is opened: a stream the library refuses makes the recordings WAV too.
  if (loop.firstEntry && !loop.settingsOpened) {
    bool wasHolding = holdBoxes();
    holdSettingsNotice();
    releaseBoxes(wasHolding);
  }
  if (loop.firstEntry) beginRun();
  bool wasFirstEntry = loop.firstEntry;
  loop.firstEntry = false;
  // Every half filled from here on is taken (the capture side has run since start-up, and while the settings window
  // was open it dropped what it took).
  setCapturePaused(false);
  forgetKeptBlocks();
  clearSettingsRequest();
  lastMessage = LoopMessage{0, 0};
  if (wasFirstEntry) showHeldBoxes();
}

enum class TurnsEnd { Quit, Fatal, Settings };

// Entries served in one turn before a message is looked at: a main thread that comes back to minutes of queued
// line catches up without leaving the window unanswered for long.
constexpr int kEntriesPerTurn = 8;
// The longest wait of a turn for a message or an entry.
constexpr uint32_t kTurnWaitMs = 1000;

// The settings window may open: Stopped and no mode change waiting for a block to take it (a Stop clicked just
// before 設定 opens it once the Stop is taken), nothing queued.
bool settingsMayOpenNow() { return recorder.requestedMode == recorder.activeMode && queuedEntries() == 0; }

enum class Requests { None, Served, Fatal, Settings };

// The windows' requests, after the entries served or the message taken: the recordings window at once; the settings
// window refused outside Stopped, or opened once no mode change waits for a block.
Requests serveRequests(int showCommand) {
  if (recorder.browserRequested) {
    clearRecordingsRequest();
    // Capture goes on: every Windows since Vista captures and plays at once, and a call that runs or begins
    // while the user browses is recorded as under a box.
    loop.windowLoopServes = true;
    loop.platform->openRecordingsWindow(showCommand);
    loop.windowLoopServes = false;
    showHeldBoxes();
    return engineFatalError ? Requests::Fatal : Requests::Served;
  }
  if (recorder.settingsRequested && recorder.activeMode != Stopped && recorder.requestedMode == recorder.activeMode) {
    clearSettingsRequest();
    // A call may be recording meanwhile: the box's modal loop serves the queue as a dispatch's would.
    loop.dispatchingMessage = true;
    raiseBox(true, kSettingsRefused, "エラーメッセージ", kMbIconWarning);
    loop.dispatchingMessage = false;
    return engineFatalError ? Requests::Fatal : Requests::Served;
  }
  if (recorder.settingsRequested && settingsMayOpenNow()) {
    // A recording still going in Stopped mode (the stop came before its first block) is finished now: a new
    // quality or folder must not apply to the rest of it.
    bool wasHolding = holdBoxes();
    finishHeldRecording();
    releaseBoxes(wasHolding);
    if (heldBoxCount() != 0) {
      // Its boxes come first, capture served under them; the request is looked at again after them (the user
      // may have chosen a mode meanwhile).
      showHeldBoxes();
      return engineFatalError ? Requests::Fatal : Requests::Served;
    }
    if (engineFatalError) return Requests::Fatal;
    // The capture side goes on watching the device; what it takes meanwhile is dropped, and its news (a loss, a
    // long absence) is served by the window's loop as the recordings window's serves the blocks.
    setCapturePaused(true);
    encoder.previousBitrateKbps = activeQuality().kbps;
    loop.windowLoopServes = true;
    loop.platform->openSettingsWindow(showCommand);
    loop.windowLoopServes = false;
    return Requests::Settings;
  }
  return Requests::None;
}

// Turns until the quit message, a fatal error, or the settings window, after which the outer loop is entered
// again. A turn serves what the queue holds and the requests, then one message, or waits for either.
TurnsEnd runTurns(int showCommand) {
  for (;;) {
    if (lastMessage.message == kQuitMessage) return TurnsEnd::Quit;
    serveQueuedEntries(kEntriesPerTurn);
    showHeldBoxes();
    if (engineFatalError) return TurnsEnd::Fatal;
    Requests served = serveRequests(showCommand);
    if (served == Requests::Fatal) return TurnsEnd::Fatal;
    if (served == Requests::Settings) return TurnsEnd::Settings;
    if (served == Requests::Served) continue;
    loop.dispatchingMessage = true;
    bool tookMessage = loop.platform->takeMessage(&lastMessage);
    loop.dispatchingMessage = false;
    showHeldBoxes();  // of the blocks served during the dispatch
    if (engineFatalError) return TurnsEnd::Fatal;
    if (lastMessage.message == kQuitMessage) return TurnsEnd::Quit;
    if (!tookMessage && queuedEntries() == 0 && !recorder.browserRequested &&
        !(recorder.settingsRequested && settingsMayOpenNow())) {
      refreshLevelMeter();
      loop.platform->waitForWork(kTurnWaitMs);
    }
  }
}

// The capture thread ends once it has taken the half being filled, and what it queued is served: nothing captured
// before the close is lost.
void endCaptureAndDrain() {
  requestCaptureEndAfterHalf();
  loop.platform->endCaptureThread();
  requestCaptureEnd();
  setCapturePaused(false);
  while (!engineFatalError && serveQueuedEntries(kEntriesPerTurn) != 0) showHeldBoxes();
  showHeldBoxes();
}

void shutdown(bool outerLoopEntered) {
  if (outerLoopEntered) endCaptureAndDrain();
  // Nothing recorded is lost: an open recording is finished as a Yes to the save prompt would.
  if (outerLoopEntered) finishHeldRecording();
  // The encoder's fatal errors end the program at once, also here.
  if (engineFatalError) return;
  // Capture has ended: a move still refused by a held file may be waited for now.
  waitForHeldMoves();
  if (outputIsMp3()) shutdownEncoder();
  loop.device->releaseCapture();
  SettingsRecord stored;
  memcpy(stored.bytes, sharedSettings.bytes, sizeof stored.bytes);
  readSettings(stored, 10);
  if (outerLoopEntered) {
    putI32(stored, kOffThreshold, recorder.threshold);
    // A damaged silence choice goes back as the one that was used.
    stored.bytes[kOffSilenceChoice] = static_cast<uint8_t>(settings::silenceChoice(stored));
  }
  stored.bytes[kOffShowEncoderNotice] = encoder.showEncoderNotice;
  writeSettings(stored, 0, 10);
}
}  // namespace


void serveBlocksDuringDispatch() {
  if (loop.dispatchingMessage || loop.windowLoopServes) serveQueuedEntries(kEntriesPerTurn);
}

void serveBlocksBetweenMessages() {
  if (!loop.windowLoopServes) return;
  serveQueuedEntries(kEntriesPerTurn);
  showHeldBoxes();  // the writer's, over the recordings window, their loops serving the blocks in turn
}

namespace {
void runLoop(int showCommand) {
  loop.firstEntry = true;
  resetHeldBoxes();
  loop.settingsOpened = readSettings(sharedSettings, 10);
  encoder.showEncoderNotice = sharedSettings.bytes[kOffShowEncoderNotice];

  uint32_t deviceResult = loop.device->openCaptureDevice();
  if (deviceResult != 0) {
    raiseBox(true, captureDeviceErrorText(deviceResult), kCaptureErrorCaption, kMbIconWarning);
    shutdown(false);
    return;
  }
  int32_t setupStep = loop.device->setUpCaptureBuffer(captureFormat());
  if (setupStep != 0) {
    char text[256];
    captureBufferErrorText(setupStep, text, sizeof text);
    raiseBox(true, text, kCaptureErrorCaption, kMbIconWarning);
    shutdown(false);
    return;
  }
  // Capture runs from here on, before the encoder's question at start-up: a call that comes while it is up waits
  // in the queue for the settings that say how to record it.
  startCaptureSide(*loop.device);
  loop.platform->startCaptureThread();
  loadEncoder();

  for (;;) {
    enterOuterLoop();
    TurnsEnd end = runTurns(showCommand);
    if (end == TurnsEnd::Fatal) {
      requestCaptureEnd();
      loop.platform->endCaptureThread();
      return;
    }
    if (end == TurnsEnd::Quit) break;
  }
  shutdown(true);
}
}  // namespace

void runCaptureLoop(const CapturePlatform& device, const LoopPlatform& platform, int showCommand) {
  loop.device = &device;
  loop.platform = &platform;
  runLoop(showCommand);
}

void resetCaptureLoop() {
  loop = CaptureLoopState{};
  resetHeldBoxes();
  resetCaptureSide();
  lastMessage = LoopMessage{};
}
