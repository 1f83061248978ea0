// Capture loop: start-up, the outer-loop entry, the turns, and the shutdown that stores the threshold.
#include "engine/capture_loop.h"

#include <cstdio>
#include <cstring>

#include "appcontrol/stop_apps.h"
#include "engine/capture_errors.h"
#include "engine/encoder.h"
#include "engine/engine_hooks.h"
#include "engine/file_ops.h"
#include "engine/recorder.h"
#include "engine/sjis.h"
#include "engine/recovery.h"
#include "engine/writer.h"

LoopPlatform loopPlatform;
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

namespace {
char asciiLower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }
}  // namespace

bool pathIsUnder(const char* path, const char* folder) {
  size_t n = strlen(folder);
  if (n > 0 && folder[n - 1] == '\\' && !isSjisTrailByteAt(folder, n - 1)) --n;
  if (n == 0) return false;
  size_t i = 0;
  while (i < n) {
    unsigned char f = static_cast<unsigned char>(folder[i]);
    if (path[i] == '\0') return false;
    if (isSjisLeadByte(f) && i + 1 < n) {
      if (path[i] != folder[i] || path[i + 1] != folder[i + 1]) return false;
      i += 2;
      continue;
    }
    if (asciiLower(static_cast<unsigned char>(path[i])) != asciiLower(f)) return false;
    ++i;
  }
  return path[i] == '\0' || path[i] == '\\';
}

bool folderOfPath(const char* path, char* out, uint32_t capacity) {
  size_t last = 0;
  bool found = false;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (isSjisLeadByte(static_cast<unsigned char>(path[i])) && path[i + 1] != '\0') {
      ++i;
      continue;
    }
    if (path[i] == '\\') {
      last = i;
      found = true;
    }
  }
  if (!found || last + 1 > capacity) return false;
  memcpy(out, path, last);
  out[last] = '\0';
  return true;
}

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

// The ring followed as a count of bytes the device has filled since Start, which never wraps: the read position
// alone tells where the device is only modulo one second. A signal only stands for a block when a half has been
// filled since the last one taken: under Wine, Start after Stop signals both events at once for halves that hold
// the blocks already processed before the stop, and a device may signal a half twice.
struct RingFollower {
  bool known;          // the platform tells the read position
  int32_t position;    // the read position last seen
  uint32_t seenAtMs;
  int64_t filled;      // where the device stands on the count
  int64_t takenUpTo;   // the end of the last half taken (after Start: the start of the half being filled)
};

// The capture device watched. No notification says that it went away (a USB adapter pulled out, the audio
// service or, under Wine, the audio server restarted): its halves just stop coming, and a buffer that Wine still
// reports as capturing gives none. Only the time spent waiting counts, not the thread's time elsewhere.
struct DeviceWatch {
  bool lost;               // released, and being opened again
  bool episode;            // lost since lostSinceMs, and no block taken since
  bool told;               // the box of a long loss was shown in this episode
  uint32_t lostSinceMs;
  uint32_t nextAttemptMs;
  uint32_t silentMs;       // waited since the last block taken
};

// Boxes raised while a block is processed (the writer's, at a call's finish or start), while a held move is tried
// again, or in a start-up step (recordings recovered, setting.ini not opened) are held, and shown once that is done
// as the turns' own are, so that their modal loops serve the blocks: a box nobody answers costs no audio. A
// question (the save prompt) is asked at once: what becomes of the block being processed waits for its answer.
struct HeldBox {
  char text[4096];
  char caption[64];
  unsigned flags;
  bool owned;
};
constexpr int kHeldBoxes = 8;

// Everything the capture loop keeps between turns; a fresh run is CaptureLoopState{}.
struct CaptureLoopState {
  bool firstEntry;
  // True while the turns' own dispatch of a message (or the loop's own refusal box) runs; a modal loop
  // inside it may then serve blocks.
  bool dispatchingMessage;
  bool servingBlocks;
  // True while the recordings window's own loop runs: capture goes on, its turns and modal loops serve the blocks.
  bool windowLoopServes;
  RingFollower ring;
  DeviceWatch watch;
  HeldBox heldBoxes[kHeldBoxes];
  int heldBoxCount;
  bool holdingBoxes;
  // The platform's box, while the loop holds the writer's boxes in its place.
  int (*showBoxNow)(bool, const char*, const char*, unsigned);
  bool settingsOpened = true;
};
CaptureLoopState loop;

uint32_t nowMs() { return loopPlatform.clockMs ? loopPlatform.clockMs() : 0; }

// Right after Start: the half being filled is the next one; what the ring held before is never taken.
void followRingFromStart() {
  loop.watch.silentMs = 0;
  int32_t position = loopPlatform.readPosition ? loopPlatform.readPosition() : -1;
  loop.ring.known = position >= 0;
  if (!loop.ring.known) return;
  loop.ring.position = position;
  loop.ring.seenAtMs = loopPlatform.clockMs ? loopPlatform.clockMs() : 0;
  loop.ring.filled = position;
  loop.ring.takenUpTo = position / kBlockBytes * kBlockBytes;
}

// Brings the count up to the read position now. While the thread was held elsewhere (a dispatch, a box, slow work)
// the device may have gone round the ring unseen: the time that passed tells how often. Time spent in the wait
// tells nothing of the kind (a device late to deliver looks the same), and a device that did not move filled
// nothing.
void followRing(int32_t position, bool threadWasAway) {
  int64_t moved = (position - loop.ring.position + kBufferBytes) % kBufferBytes;
  if (loopPlatform.clockMs) {
    uint32_t now = loopPlatform.clockMs();
    if (threadWasAway && moved != 0) {
      int64_t expected = static_cast<int64_t>(now - loop.ring.seenAtMs) * (kBufferBytes / 1000);
      int64_t laps = (expected - moved + kBufferBytes / 2) / kBufferBytes;
      if (laps > 0) moved += laps * kBufferBytes;
    }
    loop.ring.seenAtMs = now;
  }
  loop.ring.filled += moved;
  loop.ring.position = position;
}

void lookAtRing(bool threadWasAway) {
  if (!loop.ring.known) return;
  int32_t position = loopPlatform.readPosition();
  if (position >= 0) followRing(position, threadWasAway);
}

// The wait result for processBlock: the newest whole half not yet taken (1 first half, 0 second), the failed wait
// as it came, or kNoBlockDue when no half was filled since the last one taken.
constexpr int kNoBlockDue = -2;
int blockDue(int waitResult, bool threadWasAway) {
  if (waitResult != 0 && waitResult != 1) {
    lookAtRing(false);
    return waitResult;
  }
  if (!loop.ring.known) return waitResult;
  int32_t position = loopPlatform.readPosition();
  if (position < 0) return waitResult;
  followRing(position, threadWasAway);
  int64_t halves = (loop.ring.filled - loop.ring.takenUpTo) / kBlockBytes;
  if (halves < 1) return kNoBlockDue;
  // The device is writing over the older of two filled halves: only the newest is whole, and the run of capture
  // that the kept blocks lead up to is broken.
  if (halves > 1) forgetKeptBlocks();
  loop.ring.takenUpTo = loop.ring.filled / kBlockBytes * kBlockBytes;
  return loop.ring.takenUpTo % kBufferBytes == kBlockBytes ? 1 : 0;
}


int holdBox(bool ownedByMainWindow, const char* text, const char* caption, unsigned flags) {
  if (!loop.holdingBoxes || (flags & kMbYesNo) || loop.heldBoxCount == kHeldBoxes)
    return loop.showBoxNow(ownedByMainWindow, text, caption, flags);
  // The same news twice before the user has seen it once (a refused move on every call) is one box.
  for (int i = 0; i < loop.heldBoxCount; ++i)
    if (loop.heldBoxes[i].owned == ownedByMainWindow && loop.heldBoxes[i].flags == flags &&
        strcmp(loop.heldBoxes[i].text, text) == 0 && strcmp(loop.heldBoxes[i].caption, caption) == 0)
      return 1;
  HeldBox& box = loop.heldBoxes[loop.heldBoxCount++];
  copyText(box.text, sizeof box.text, text);
  copyText(box.caption, sizeof box.caption, caption);
  box.flags = flags;
  box.owned = ownedByMainWindow;
  return 1;  // IDOK
}

// In order; the blocks served under one box may hold more, which follow. After a fatal error nothing is served
// and the boxes are only shown.
void showHeldBoxes() {
  static HeldBox box;
  while (loop.heldBoxCount > 0) {
    box = loop.heldBoxes[0];
    --loop.heldBoxCount;
    memmove(&loop.heldBoxes[0], &loop.heldBoxes[1], sizeof loop.heldBoxes[0] * loop.heldBoxCount);
    bool wasDispatching = loop.dispatchingMessage;
    loop.dispatchingMessage = true;
    loop.showBoxNow(box.owned, box.text, box.caption, box.flags);
    loop.dispatchingMessage = wasDispatching;
  }
}

// One block's processing, its tick, and the retries of held moves, with every box they raise held.
void processBlockHoldingBoxes(int waitResult) {
  bool wasHolding = loop.holdingBoxes;
  loop.holdingBoxes = true;
  processBlock(waitResult);
  if (!engineFatalError && blocks.blockHalf == 2) secondTick();
  if (!engineFatalError) retryHeldMoves();
  loop.holdingBoxes = wasHolding;
}

// The device gives no blocks: the call so far becomes a recording named as any other, the device is released, and
// the status says that the line is not heard until a block comes again.
void loseDevice() {
  bool wasHolding = loop.holdingBoxes;
  loop.holdingBoxes = true;
  finishHeldRecording();
  loop.holdingBoxes = wasHolding;
  if (engineFatalError) return;
  // A manual recording goes on in a new file from the first block back; an armed automatic one waits for sound.
  recorder.recordingOpen = recorder.activeMode == Manual ? 1 : 0;
  blocks.wasAboveThreshold = 0;
  loopPlatform.releaseCapture();
  loop.ring.known = false;
  uint32_t now = nowMs();
  if (!loop.watch.episode) {
    loop.watch.episode = true;
    loop.watch.told = false;
    loop.watch.lostSinceMs = now;
  }
  loop.watch.lost = true;
  loop.watch.nextAttemptMs = now + kReopenIntervalMs;
  recorder.peakLevel = 0;
  refreshLevelMeter();
  recorder.statusSlot = kStatusSlotDeviceLost;
  recorder.statusColour = 255;
  engineHooks.invalidateMainWindow();
}

// A block was taken: the device is there.
void deviceHeard() {
  loop.watch.silentMs = 0;
  loop.watch.episode = false;
}

// After a turn's wait: a device that gave no half for long enough, or that a capture call found gone.
void watchDevice(uint32_t waitedMs, bool tookBlock) {
  if (tookBlock) {
    deviceHeard();
    return;
  }
  loop.watch.silentMs += waitedMs;
  bool gone = loopPlatform.captureLost && loopPlatform.captureLost();
  if (gone || (loopPlatform.clockMs && loop.watch.silentMs >= kDeviceSilentMs)) loseDevice();
}

// One attempt, when it is due, to open the device again (while its audio server is down, the buffer is refused);
// true when capture runs again.
bool reopenIfDue() {
  if (!loop.watch.lost) return false;
  uint32_t now = nowMs();
  if (loopPlatform.clockMs && static_cast<int32_t>(now - loop.watch.nextAttemptMs) < 0) return false;
  loop.watch.nextAttemptMs = now + kReopenIntervalMs;
  if (loopPlatform.openCaptureDevice() != 0 || loopPlatform.setUpCaptureBuffer() != 0) {
    loopPlatform.releaseCapture();
    return false;
  }
  loop.watch.lost = false;
  loopPlatform.startCapture();
  forgetKeptBlocks();
  followRingFromStart();
  return true;
}

// A turn while the device is away, in place of the block: the wait is for a message until the next attempt, and a
// loss of a minute is told once, in a box whose own loop goes on with the attempts and serves the blocks once the
// device is back.
void lostTurn() {
  uint32_t now = nowMs();
  if (loopPlatform.clockMs && !loop.watch.told && now - loop.watch.lostSinceMs >= kDeviceLostBoxMs) {
    loop.watch.told = true;
    loop.dispatchingMessage = true;
    engineHooks.messageBox(false, kDeviceLostText, kDeviceLostCaption, kMbIconWarning);
    loop.dispatchingMessage = false;
    return;
  }
  if (reopenIfDue() || !loopPlatform.clockMs || !loopPlatform.waitForMessage) return;
  uint32_t until = loop.watch.nextAttemptMs;
  if (!loop.watch.told && static_cast<int32_t>(loop.watch.lostSinceMs + kDeviceLostBoxMs - until) < 0)
    until = loop.watch.lostSinceMs + kDeviceLostBoxMs;
  int32_t left = static_cast<int32_t>(until - now);
  if (left > 0) loopPlatform.waitForMessage(static_cast<uint32_t>(left));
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
  if (!loopPlatform.fullPathOf || !loopPlatform.fullPathOf(folder, full, sizeof full))
    copyText(full, sizeof full, folder);
  char working[1024], temporary[1024], program[1024], programFolder[1024], programSettings[1100];
  bool workingKnown = loopPlatform.fullPathOf && loopPlatform.fullPathOf(".", working, sizeof working);
  uint64_t size;
  LocalTime written;
  bool elsewhere = workingKnown && loopPlatform.programFile && loopPlatform.programFile(program, sizeof program) &&
                   folderOfPath(program, programFolder, sizeof programFolder) &&
                   !(pathIsUnder(working, programFolder) && pathIsUnder(programFolder, working)) &&
                   snprintf(programSettings, sizeof programSettings, "%s\\%s", programFolder, kSettingsFileName) <
                       static_cast<int>(sizeof programSettings) &&
                   fileSizeAndTime(programSettings, &size, &written);
  bool inTemporary = workingKnown && loopPlatform.temporaryFolder &&
                     loopPlatform.temporaryFolder(temporary, sizeof temporary) && temporary[0] != '\0' &&
                     pathIsUnder(working, temporary);
  char text[4096];
  if (elsewhere)
    snprintf(text, sizeof text, kSettingsUnopenableElsewhere, working, programFolder, full);
  else
    snprintf(text, sizeof text, inTemporary ? kSettingsUnopenableInTemp : kSettingsUnopenable, full);
  if (activeExtension[1] == 'w') {
    appendText(text, sizeof text, "\n");
    appendText(text, sizeof text, kSettingsUnopenableWav);
  }
  appendText(text, sizeof text, "\n");
  appendText(text, sizeof text, kSettingsUnopenableThreshold);
  // No owner, as the encoder's notices: the main window stays usable while the warning is up.
  holdBox(false, text, kSettingsUnopenableCaption, kMbIconWarning | kMbOk);
}

void enterOuterLoop() {
  readSettings(sharedSettings, kSettingsBytes);
  if (loop.firstEntry) recorder.threshold = settings::threshold(sharedSettings);
  sharedSettings.bytes[kOffSilenceChoice] = static_cast<uint8_t>(settings::silenceChoice(sharedSettings));
  silenceSeconds = settings::silenceSeconds(sharedSettings);
  if (loop.firstEntry) recorder.requestedMode = settings::startsInAuto(sharedSettings) ? Auto : Stopped;
  bitrateKbps = settings::bitrateKbps(sharedSettings);
  char folder[kSlotTextMax + 1];
  saveFolderPath(sharedSettings, folder);
  copyText(recordFolder, sizeof recordFolder, folder);
  appendText(recordFolder, sizeof recordFolder, "\\");
  buildStopList(sharedSettings);
  fileNameFormat = static_cast<int8_t>(settings::nameFormat(sharedSettings));
  if (loop.firstEntry) {
    loop.holdingBoxes = true;
    recoverInEverySaveFolder();
    loop.holdingBoxes = false;
  }
  if (encoder.previousBitrateKbps != bitrateKbps && activeExtension[1] != 'w') initEncoder();
  // After the stream is opened: a stream the library refuses makes the recordings WAV too.
  if (loop.firstEntry && !loop.settingsOpened) {
    loop.holdingBoxes = true;
    holdSettingsNotice();
    loop.holdingBoxes = false;
  }
  if (loop.firstEntry) {
    recorder.silenceCountdown = 0;
    recorder.fileBytes = kEmptyFileBytes;
    blocks.shownThreshold = -1;
    blocks.shownLevel = -1;
  }
  bool wasFirstEntry = loop.firstEntry;
  loop.firstEntry = false;
  // Every half filled after Start is taken: a call on the line from the first second is heard (the device's
  // first signals may be late, doubled or stale; the ring count sorts them out).
  loopPlatform.startCapture();
  forgetKeptBlocks();
  followRingFromStart();
  recorder.settingsRequested = 0;
  lastMessage = LoopMessage{0, 0};
  if (wasFirstEntry) showHeldBoxes();
}

enum class TurnsEnd { Quit, Fatal, Settings };

// Turns until the quit message, a fatal error, or the settings window, after which the outer loop is
// entered again.
TurnsEnd runTurns(int showCommand) {
  for (;;) {
    if (lastMessage.message == kQuitMessage) return TurnsEnd::Quit;
    loop.dispatchingMessage = true;
    bool tookMessage = loopPlatform.takeMessage(&lastMessage);
    loop.dispatchingMessage = false;
    showHeldBoxes();  // of the blocks served during the dispatch
    if (engineFatalError) return TurnsEnd::Fatal;
    if (tookMessage) continue;
    if (loop.watch.lost) {
      lostTurn();
      showHeldBoxes();  // of the blocks served under the box, once the device was back
      if (engineFatalError) return TurnsEnd::Fatal;
    } else {
      refreshLevelMeter();
      lookAtRing(true);
      uint32_t waitedFrom = nowMs();
      int waitResult = blockDue(loopPlatform.waitForBlock(), false);
      uint32_t waitedMs = nowMs() - waitedFrom;
      if (waitResult == kNoBlockDue) {
        watchDevice(waitedMs, false);
        showHeldBoxes();
        if (engineFatalError) return TurnsEnd::Fatal;
        continue;
      }
      processBlockHoldingBoxes(waitResult);
      bool tookBlock = blocks.firstPieceBytes != 0;  // before the boxes' loops serve more
      if (!engineFatalError) watchDevice(waitedMs, tookBlock);
      showHeldBoxes();
      if (engineFatalError) return TurnsEnd::Fatal;
    }
    if (recorder.browserRequested) {
      recorder.browserRequested = 0;
      // Capture goes on: every Windows since Vista captures and plays at once, and a call that runs or begins
      // while the user browses is recorded as under a box.
      loop.windowLoopServes = true;
      loopPlatform.openRecordingsWindow(showCommand);
      loop.windowLoopServes = false;
      showHeldBoxes();
      if (engineFatalError) return TurnsEnd::Fatal;
    }
    if (recorder.settingsRequested) {
      if (recorder.activeMode != Stopped) {
        recorder.settingsRequested = 0;
        // A call may be recording meanwhile: the box's modal loop serves the blocks as a dispatch's would.
        // No audio from before the box opens or closes starts a recording: the box may outlast the ring.
        forgetKeptBlocks();
        loop.dispatchingMessage = true;
        engineHooks.messageBox(true, kSettingsRefused, "エラーメッセージ", kMbIconWarning);
        loop.dispatchingMessage = false;
        forgetKeptBlocks();
        if (engineFatalError) return TurnsEnd::Fatal;
        continue;
      }
      // A recording still going in Stopped mode (the stop came before its first block) is finished
      // now: a new quality or folder must not apply to the rest of it.
      loop.holdingBoxes = true;
      finishHeldRecording();
      loop.holdingBoxes = false;
      if (loop.heldBoxCount != 0) {
        // Its boxes come first, capture served under them; the request is looked at again after the next block
        // (the user may have chosen a mode meanwhile).
        showHeldBoxes();
        if (engineFatalError) return TurnsEnd::Fatal;
        continue;
      }
      if (engineFatalError) return TurnsEnd::Fatal;
      loopPlatform.stopCapture();
      encoder.previousBitrateKbps = bitrateKbps;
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
  // Capture has ended: a move still refused by a held file may be waited for now.
  waitForHeldMoves();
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
  stored.bytes[kOffShowEncoderNotice] = encoder.showEncoderNotice;
  writeSettings(stored, 0, 10);
}
}  // namespace

uint32_t recordingsEndedMeanwhile = 0;

namespace {
void serveSignalledBlocks() {
  if (loop.servingBlocks || engineFatalError) return;
  loop.servingBlocks = true;
  if (loop.watch.lost && !reopenIfDue()) {
    loop.servingBlocks = false;
    return;
  }
  // Each event holds one signal, so at most both halves are waiting.
  for (int polled = 0, served = 0; polled < 4 && served < 2; ++polled) {
    int waitResult = blockDue(loopPlatform.pollBlock(), true);
    if (waitResult == kNoBlockDue) continue;
    if (waitResult != 0 && waitResult != 1) break;
    ++served;
    refreshLevelMeter();
    bool held = recorder.fileBytes > kEmptyFileBytes;
    processBlockHoldingBoxes(waitResult);
    if (engineFatalError) break;
    if (held && recorder.fileBytes == kEmptyFileBytes) ++recordingsEndedMeanwhile;
    if (blocks.firstPieceBytes != 0) deviceHeard();
  }
  loop.servingBlocks = false;
}
}  // namespace

void serveBlocksDuringDispatch() {
  if (loop.dispatchingMessage || loop.windowLoopServes) serveSignalledBlocks();
}

void serveBlocksBetweenMessages() {
  if (!loop.windowLoopServes) return;
  serveSignalledBlocks();
  showHeldBoxes();  // the writer's, over the recordings window, their loops serving the blocks in turn
}

namespace {
void runLoop(int showCommand) {
  loop.firstEntry = true;
  loop.ring = RingFollower{};
  loop.watch = DeviceWatch{};
  loop.heldBoxCount = 0;
  loop.holdingBoxes = false;
  loop.settingsOpened = readSettings(sharedSettings, 10);
  encoder.showEncoderNotice = sharedSettings.bytes[kOffShowEncoderNotice];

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
}  // namespace

void runCaptureLoop(int showCommand) {
  loop.showBoxNow = engineHooks.messageBox;
  engineHooks.messageBox = holdBox;
  runLoop(showCommand);
  engineHooks.messageBox = loop.showBoxNow;
}

void resetCaptureLoop() {
  loop = CaptureLoopState{};
  lastMessage = LoopMessage{};
  recordingsEndedMeanwhile = 0;
}
