// Block processing: copy, mode change, recording step, level, redraws, status, countdown, name box.
#include "engine/recorder.h"

#include <cstring>

#include "engine/capture_thread.h"
#include "engine/engine.h"
#include "engine/held_boxes.h"
#include "engine/low_pass.h"

RecorderState recorder;
BlockState blocks = {0, {}, 0, 0, 0, 0, -1, -1};
bool engineFatalError = false;

const char kStatusText[] = " 録音停止中  手動録音中   自動録音   自動録音中  入力途絶中 ";
static_assert(sizeof kStatusText == 61, "the status text is five fields of 12 Shift-JIS bytes");

int32_t silenceSeconds = 10;
int32_t qualityChoice = 0;
char activeExtension[8];
char recordFolder[1024];
int8_t fileNameFormat;

const RecordingQuality& activeQuality() { return qualityFor(qualityChoice, outputKindOf(activeExtension)); }
bool outputIsMp3() { return outputKindOf(activeExtension) == OutputKind::Mp3; }

namespace {
// The blocks of the Auto-mode turns just before a recording's first block: the one that armed it, the one
// the debounce clamped, and one more for an onset below the threshold. They open the file, so the words
// that started the call are kept. Only blocks of one unbroken run of capture, none that went into a file.
constexpr int kKeptBlocks = 3;
struct KeptBlocks {
  uint8_t audio[kKeptBlocks][kMaxHalfBytes];
  uint32_t bytes[kKeptBlocks];
  int count;
  int next;  // the slot the next block goes into; the oldest is `count` slots before it
  // The quality they were copied at: another makes them unusable.
  const RecordingQuality* quality;
};
KeptBlocks kept;

// What a halved block gives the file: the same positions as blockBuffer, low-passed first. Everything the
// block processing decides still reads blockBuffer.
uint8_t lowPassedBlock[kMaxHalfBytes / 2];

void dropKeptBlocks() {
  kept.count = 0;
  kept.next = 0;
}

void keepBlock(const uint8_t* audio, uint32_t bytes) {
  if (kept.count != 0 && kept.quality != &activeQuality()) dropKeptBlocks();
  kept.quality = &activeQuality();
  memcpy(kept.audio[kept.next], audio, bytes);
  kept.bytes[kept.next] = bytes;
  kept.next = (kept.next + 1) % kKeptBlocks;
  if (kept.count < kKeptBlocks) ++kept.count;
}

// Appends one block; true when it began a recording file (a call's first block, or the next file of a
// very long call).
bool appendToRecording(const uint8_t* block, uint32_t bytes) {
  engineWiring.appendBlock(block, bytes);
  return recorder.fileBytes > kEmptyFileBytes && recorder.fileBytes == kEmptyFileBytes + int32_t(bytes);
}

// A recording's first block: the kept blocks go first, oldest first, in the format they were kept in.
bool beginRecording(const uint8_t* audio, uint32_t blockBytes) {
  bool began = false;
  bool usable = kept.quality == &activeQuality();
  for (int k = kept.count; usable && k > 0 && !engineFatalError; --k) {
    int slot = (kept.next + kKeptBlocks - k) % kKeptBlocks;
    began |= appendToRecording(kept.audio[slot], kept.bytes[slot]);
  }
  dropKeptBlocks();
  if (engineFatalError) return began;
  return appendToRecording(audio, blockBytes) || began;
}

// Level of one sample: its high byte as a signed number, made positive (0..128).
int32_t sampleLevel(const uint8_t* block, uint32_t index) {
  int16_t sample = static_cast<int16_t>(block[2 * index] | block[2 * index + 1] << 8);
  int32_t high = sample >> 8;
  return high < 0 ? -high : high;
}

// Copies the locked pieces into blockBuffer, keeping every second sample when `decimate`, and then also
// the low-passed samples into lowPassedBlock.
void copyPieces(const LockedPieces& pieces, bool decimate) {
  uint8_t* out = blocks.blockBuffer;
  uint8_t* filtered = lowPassedBlock;
  const void* source[2] = {pieces.first, pieces.second};
  uint32_t bytes[2] = {pieces.firstBytes, blocks.haveSecondPiece ? pieces.secondBytes : 0};
  for (int p = 0; p < 2; ++p) {
    if (bytes[p] == 0 || source[p] == nullptr) continue;
    const uint8_t* in = static_cast<const uint8_t*>(source[p]);
    if (decimate) {
      filtered += lowPassHalve(in, bytes[p], filtered);
      for (uint32_t s = 0; s < bytes[p] / 4; ++s) {
        out[0] = in[4 * s];
        out[1] = in[4 * s + 1];
        out += 2;
      }
    } else {
      memcpy(out, in, bytes[p]);
      out += bytes[p];
    }
  }
}

// Every sample counts, also while no recording holds samples: looking at every 16th only (500 a second) left a
// tone at a multiple of 500 Hz unseen whenever its zeros fell on the samples looked at; a 1000 Hz tone at 8000 Hz
// is zero at every 4th sample, so a whole call in that phase went unrecorded, one start in four.
int32_t blockPeak() {
  uint32_t samples = blocks.firstPieceBytes / 2;
  int32_t peak = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    int32_t level = sampleLevel(blocks.blockBuffer, i);
    if (level > peak) peak = level;
  }
  return peak;
}

void levelStep(int32_t peak) {
  if (recorder.fileBytes <= kEmptyFileBytes) {
    // A lone loud block is not sound yet: the first of two shows exactly the threshold.
    if (peak > recorder.threshold) {
      if (!blocks.wasAboveThreshold) peak = recorder.threshold;
      blocks.wasAboveThreshold = 1;
    } else {
      blocks.wasAboveThreshold = 0;
    }
  }
  recorder.peakLevel = peak;
  recorder.soundLevel = peak > recorder.threshold ? peak : 0;
}

void statusStep() {
  uint8_t oldColour = recorder.statusColour;
  int32_t oldSlot = recorder.statusSlot;
  recorder.statusColour = 0;
  recorder.statusSlot = 12 * recorder.activeMode;
  if (recorder.fileBytes > kEmptyFileBytes) {
    recorder.statusColour = 255;
    if (recorder.activeMode == Auto) recorder.statusSlot += 12;
    if (blocks.blockHalf == 1 && recorder.silenceCountdown != 0) recorder.statusColour = 0;
  }
  if (recorder.statusColour != oldColour || recorder.statusSlot != oldSlot) engineHooks.invalidateMainWindow();
}
}  // namespace

bool askSaveRecording() {
  return raiseBox(true, "録音中です、ファイルに保存しますか？", "ソルメト", kMbYesNo | kMbIconWarning) == kIdYes;
}

void refreshLevelMeter() {
  if (recorder.peakLevel != blocks.shownLevel) {
    engineHooks.setLevelMeter(recorder.peakLevel);
    blocks.shownLevel = recorder.peakLevel;
  }
  blocks.blockHalf = 0;
  recorder.soundLevel = 0;
  blocks.firstPieceBytes = 0;
  blocks.secondPieceBytes = 0;
  blocks.haveSecondPiece = 0;
}

void processBlock(int waitResult) {
  // 1. Which half: the event at the middle of the ring means the first half is complete.
  uint32_t halfBytes = captureFormat().halfBytes;
  uint32_t lockOffset = 0;
  bool haveBlock = true;
  if (waitResult == 1) {
    blocks.blockHalf = 1;
    lockOffset = 0;
  } else if (waitResult == 0) {
    blocks.blockHalf = 2;
    lockOffset = halfBytes;
  } else {
    haveBlock = false;
  }

  // 2. Lock, 3. copy.
  LockedPieces pieces = {nullptr, 0, nullptr, 0};
  if (haveBlock) haveBlock = engineHooks.lock(lockOffset, halfBytes, &pieces);
  // A block missing from the run: the kept ones no longer lead up to the next.
  if (!haveBlock) forgetKeptBlocks();
  bool recordingBegan = false;
  if (haveBlock) {
    blocks.haveSecondPiece = pieces.second != nullptr && pieces.secondBytes != 0;
    bool decimate = activeQuality().halved;
    // The filter's history is the line just before this block only while every block is halved.
    if (!decimate) resetLowPass();
    copyPieces(pieces, decimate);
    engineHooks.unlock(&pieces);
    blocks.firstPieceBytes = pieces.firstBytes;
    blocks.secondPieceBytes = blocks.haveSecondPiece ? pieces.secondBytes : 0;
    if (decimate) {
      blocks.firstPieceBytes /= 2;
      blocks.secondPieceBytes /= 2;
    }
    uint32_t blockBytes = blocks.firstPieceBytes + blocks.secondPieceBytes;
    const uint8_t* fileAudio = decimate ? lowPassedBlock : blocks.blockBuffer;
    int32_t peak = blockPeak();

    // 4. Mode change, with the save prompt while the file holds samples. Blocks kept in the old mode do
    // not open a recording of the new one; after the prompt the ring has moved on without this block.
    bool keepable = true;
    bool savedAtPrompt = false;
    if (recorder.activeMode != recorder.requestedMode) {
      recorder.activeMode = recorder.requestedMode;
      dropKeptBlocks();
      if (recorder.fileBytes > kEmptyFileBytes) {
        keepable = false;
        resetLowPass();
        savedAtPrompt = engineWiring.askSaveRecording();
        if (savedAtPrompt)
          recorder.silenceCountdown = 1;
        else
          engineWiring.discardRecording();
      }
    }

    // 5. Recording step. A block that it takes (finished, appended or dropped) is never kept. The countdown
    // counts whole seconds, so the block it runs out on is up to a second short of the silence time: sound in
    // it belongs to this call and reloads the countdown, and a word that begins there is not split over two
    // files. Yes at the prompt finishes on its block whatever it holds.
    if (recorder.recordingOpen) {
      bool soundGoesOn = !savedAtPrompt && recorder.fileBytes > kEmptyFileBytes && peak > recorder.threshold;
      if (recorder.silenceCountdown == 1 && !soundGoesOn)
        engineWiring.finishRecording(fileAudio, blockBytes);
      else if (recorder.fileBytes == kEmptyFileBytes)
        recordingBegan = beginRecording(fileAudio, blockBytes);
      else
        recordingBegan = appendToRecording(fileAudio, blockBytes);
      if (engineFatalError) return;
    } else if (keepable && recorder.activeMode == Auto) {
      keepBlock(fileAudio, blockBytes);
    }

    // 6. Level.
    levelStep(peak);
  }

  // 7. Threshold redraw.
  if (recorder.threshold != blocks.shownThreshold) {
    engineHooks.invalidateMainWindow();
    blocks.shownThreshold = recorder.threshold;
  }

  // 8. Status line.
  statusStep();

  // 9. Countdown: sound (or Manual) reloads it; outside Stopped it also arms a recording.
  if (recorder.soundLevel != 0 || recorder.activeMode == Manual) {
    recorder.silenceCountdown = silenceSeconds;
    if (recorder.activeMode != Stopped) recorder.recordingOpen = 1;
  }

  // 10. A new recording's first append empties the name box for the name typed during the call (once,
  // whatever the kept blocks made of fileBytes).
  if (recordingBegan) engineHooks.clearNameBox();
}

void secondTick() {
  engineWiring.stopAppsTick();
  if (recorder.silenceCountdown != 0) --recorder.silenceCountdown;
}

void resetRecorder() {
  memset(&recorder, 0, sizeof recorder);
  memset(&blocks, 0, sizeof blocks);
  recorder.fileBytes = kEmptyFileBytes;
  blocks.shownLevel = -1;
  blocks.shownThreshold = -1;
  engineFatalError = false;
  forgetKeptBlocks();
}

void startFromSettings(int32_t threshold, int32_t mode) {
  recorder.threshold = threshold;
  recorder.requestedMode = mode;
}

void beginRun() {
  recorder.silenceCountdown = 0;
  recorder.fileBytes = kEmptyFileBytes;
  blocks.shownThreshold = -1;
  blocks.shownLevel = -1;
}

void clearSettingsRequest() { recorder.settingsRequested = 0; }
void clearRecordingsRequest() { recorder.browserRequested = 0; }

void recordingGrew(int32_t bytes) { recorder.fileBytes += bytes; }
void recordingEmptied() { recorder.fileBytes = kEmptyFileBytes; }
void recordingEnded() {
  recorder.fileBytes = kEmptyFileBytes;
  recorder.recordingOpen = 0;
}
void armRecording(bool armed) { recorder.recordingOpen = armed ? 1 : 0; }
void setSilenceCountdown(int32_t seconds) { recorder.silenceCountdown = seconds; }

void showDeviceLost() {
  armRecording(recorder.activeMode == Manual);
  blocks.wasAboveThreshold = 0;
  forgetKeptBlocks();
  recorder.peakLevel = 0;
  refreshLevelMeter();
  recorder.statusSlot = kStatusSlotDeviceLost;
  recorder.statusColour = 255;
  engineHooks.invalidateMainWindow();
}

void showDeviceBack() {
  if (recorder.statusSlot != kStatusSlotDeviceLost) return;
  recorder.statusSlot = 12 * recorder.activeMode;
  recorder.statusColour = 0;
  engineHooks.invalidateMainWindow();
}

void forgetKeptBlocks() {
  dropKeptBlocks();
  resetLowPass();
}
