// Capture loop: start-up, the outer-loop entry, the turns, and the shutdown that stores the threshold.
#include "engine/capture_loop.h"

#include <cstdio>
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
const char kSettingsUnopenable[] =
    "setting.ini を開けません。設定は保存されません。\n録音は次のフォルダーに保存されます。\n%s\n"
    "ZIP ファイルをすべて展開し、展開したフォルダーの solmeto.exe を起動してください。";
const char kSettingsUnopenableInTemp[] =
    "一時フォルダーから起動されています。setting.ini を開けないため、設定は保存されません。\n"
    "録音は次のフォルダーに保存されますが、このフォルダーは Windows によって後で削除されます。\n%s\n"
    "ZIP ファイルを開いたまま起動せず、すべて展開してから、展開したフォルダーの solmeto.exe を起動してください。";
const char kSettingsUnopenableCaption[] = "ソルメト";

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

namespace {
bool firstEntry;
// True while the turns' own dispatch of a message (or the loop's own refusal box) runs; a modal loop
// inside it may then serve blocks.
bool dispatchingMessage = false;
bool servingBlocks = false;
// True while the recordings window's own loop runs: capture goes on, its turns and modal loops serve the blocks.
bool windowLoopServes = false;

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
} ring;

// Right after Start: the half being filled is the next one; what the ring held before is never taken.
void followRingFromStart() {
  int32_t position = loopPlatform.readPosition ? loopPlatform.readPosition() : -1;
  ring.known = position >= 0;
  if (!ring.known) return;
  ring.position = position;
  ring.seenAtMs = loopPlatform.clockMs ? loopPlatform.clockMs() : 0;
  ring.filled = position;
  ring.takenUpTo = position / kBlockBytes * kBlockBytes;
}

// Brings the count up to the read position now. While the thread was held elsewhere (a dispatch, a box, slow work)
// the device may have gone round the ring unseen: the time that passed tells how often. Time spent in the wait
// tells nothing of the kind (a device late to deliver looks the same), and a device that did not move filled
// nothing.
void followRing(int32_t position, bool threadWasAway) {
  int64_t moved = (position - ring.position + kBufferBytes) % kBufferBytes;
  if (loopPlatform.clockMs) {
    uint32_t now = loopPlatform.clockMs();
    if (threadWasAway && moved != 0) {
      int64_t expected = static_cast<int64_t>(now - ring.seenAtMs) * (kBufferBytes / 1000);
      int64_t laps = (expected - moved + kBufferBytes / 2) / kBufferBytes;
      if (laps > 0) moved += laps * kBufferBytes;
    }
    ring.seenAtMs = now;
  }
  ring.filled += moved;
  ring.position = position;
}

void lookAtRing(bool threadWasAway) {
  if (!ring.known) return;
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
  if (!ring.known) return waitResult;
  int32_t position = loopPlatform.readPosition();
  if (position < 0) return waitResult;
  followRing(position, threadWasAway);
  int64_t halves = (ring.filled - ring.takenUpTo) / kBlockBytes;
  if (halves < 1) return kNoBlockDue;
  // The device is writing over the older of two filled halves: only the newest is whole, and the run of capture
  // that the kept blocks lead up to is broken.
  if (halves > 1) forgetKeptBlocks();
  ring.takenUpTo = ring.filled / kBlockBytes * kBlockBytes;
  return ring.takenUpTo % kBufferBytes == kBlockBytes ? 1 : 0;
}

// Boxes of the start-up (recordings recovered, setting.ini not opened) are held until capture runs and then shown
// as the turns' own are, so that their modal loops serve the blocks: a box nobody answers costs no audio.
struct HeldBox {
  char text[4096];
  char caption[64];
  unsigned flags;
  bool owned;
};
constexpr int kHeldBoxes = 4;
HeldBox heldBoxes[kHeldBoxes];
int heldBoxCount = 0;
int (*showBoxNow)(bool, const char*, const char*, unsigned) = nullptr;

// Only OK boxes are held; a question is asked at once.
int holdBox(bool ownedByMainWindow, const char* text, const char* caption, unsigned flags) {
  if ((flags & kMbYesNo) || heldBoxCount == kHeldBoxes) return showBoxNow(ownedByMainWindow, text, caption, flags);
  HeldBox& box = heldBoxes[heldBoxCount++];
  copyText(box.text, sizeof box.text, text);
  copyText(box.caption, sizeof box.caption, caption);
  box.flags = flags;
  box.owned = ownedByMainWindow;
  return 1;  // IDOK
}

void showHeldBoxes() {
  for (int i = 0; i < heldBoxCount && !engineFatalError; ++i) {
    dispatchingMessage = true;
    engineHooks.messageBox(heldBoxes[i].owned, heldBoxes[i].text, heldBoxes[i].caption, heldBoxes[i].flags);
    dispatchingMessage = false;
  }
  heldBoxCount = 0;
}

// setting.ini could not be opened: where the recordings go, and that nothing is kept.
void holdSettingsNotice() {
  char folder[sizeof recordFolder];
  copyText(folder, sizeof folder, recordFolder);
  size_t length = strlen(folder);
  if (length > 0) folder[length - 1] = '\0';  // the '\' the loop appended
  char full[1024];
  if (!loopPlatform.fullPathOf || !loopPlatform.fullPathOf(folder, full, sizeof full))
    copyText(full, sizeof full, folder);
  char working[1024], temporary[1024];
  bool inTemporary = loopPlatform.fullPathOf && loopPlatform.temporaryFolder &&
                     loopPlatform.fullPathOf(".", working, sizeof working) &&
                     loopPlatform.temporaryFolder(temporary, sizeof temporary) && temporary[0] != '\0' &&
                     pathIsUnder(working, temporary);
  char text[4096];
  snprintf(text, sizeof text, inTemporary ? kSettingsUnopenableInTemp : kSettingsUnopenable, full);
  // No owner, as the encoder's notices: the main window stays usable while the warning is up.
  holdBox(false, text, kSettingsUnopenableCaption, kMbIconWarning | kMbOk);
}

bool settingsOpened = true;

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
  if (firstEntry) {
    showBoxNow = engineHooks.messageBox;
    engineHooks.messageBox = holdBox;
    recoverInEverySaveFolder();
    if (!settingsOpened) holdSettingsNotice();
    engineHooks.messageBox = showBoxNow;
  }
  if (previousBitrateKbps != bitrateKbps && activeExtension[1] != 'w') initEncoder();
  if (firstEntry) {
    recorder.silenceCountdown = 0;
    recorder.fileBytes = kEmptyFileBytes;
    blocks.shownThreshold = -1;
    blocks.shownLevel = -1;
  }
  bool wasFirstEntry = firstEntry;
  firstEntry = false;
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
    dispatchingMessage = true;
    bool tookMessage = loopPlatform.takeMessage(&lastMessage);
    dispatchingMessage = false;
    if (engineFatalError) return TurnsEnd::Fatal;
    if (tookMessage) continue;
    refreshLevelMeter();
    lookAtRing(true);
    int waitResult = blockDue(loopPlatform.waitForBlock(), false);
    if (waitResult == kNoBlockDue) continue;
    processBlock(waitResult);
    if (engineFatalError) return TurnsEnd::Fatal;
    if (blocks.blockHalf == 2) secondTick();
    if (recorder.browserRequested) {
      recorder.browserRequested = 0;
      // Capture goes on: every Windows since Vista captures and plays at once, and a call that runs or begins
      // while the user browses is recorded as under a box.
      windowLoopServes = true;
      loopPlatform.openRecordingsWindow(showCommand);
      windowLoopServes = false;
      if (engineFatalError) return TurnsEnd::Fatal;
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

uint32_t recordingsEndedMeanwhile = 0;

namespace {
void serveSignalledBlocks() {
  if (servingBlocks || engineFatalError) return;
  servingBlocks = true;
  // Each event holds one signal, so at most both halves are waiting.
  for (int polled = 0, served = 0; polled < 4 && served < 2; ++polled) {
    int waitResult = blockDue(loopPlatform.pollBlock(), true);
    if (waitResult == kNoBlockDue) continue;
    if (waitResult != 0 && waitResult != 1) break;
    ++served;
    refreshLevelMeter();
    bool held = recorder.fileBytes > kEmptyFileBytes;
    processBlock(waitResult);
    if (engineFatalError) break;
    if (held && recorder.fileBytes == kEmptyFileBytes) ++recordingsEndedMeanwhile;
    if (blocks.blockHalf == 2) secondTick();
  }
  servingBlocks = false;
}
}  // namespace

void serveBlocksDuringDispatch() {
  if (dispatchingMessage || windowLoopServes) serveSignalledBlocks();
}

void serveBlocksBetweenMessages() {
  if (windowLoopServes) serveSignalledBlocks();
}

void runCaptureLoop(int showCommand) {
  firstEntry = true;
  ring = RingFollower{};
  heldBoxCount = 0;
  settingsOpened = readSettings(sharedSettings, 10);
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
