// RecorderState, the per-block processing with the recording state machine.
#pragma once
#include <cstdint>

#include "engine/platform_types.h"
#include "engine/quality.h"

enum RecordingMode : int32_t { Stopped = 0, Manual = 1, Auto = 2 };

struct RecorderState {
  int32_t requestedMode;
  int32_t activeMode;
  int32_t threshold;
  int32_t peakLevel;
  int32_t soundLevel;
  int32_t silenceCountdown;
  int32_t recordingOpen;     // armed: blocks go to a recording; its file opens only at the first of them
  int32_t fileBytes;
  int32_t settingsRequested;
  int32_t browserRequested;
  int32_t statusSlot;
  uint8_t statusColour;
};

extern RecorderState recorder;

constexpr int32_t kEmptyFileBytes = 44;     // a recording that holds no samples yet

// " 録音停止中  手動録音中   自動録音   自動録音中 ", then " 入力途絶中 ": 12-byte fields chosen by statusSlot.
extern const char kStatusText[];
// The field the capture loop shows while the capture device gives no blocks (it is being opened again).
constexpr int32_t kStatusSlotDeviceLost = 48;

// Values that the capture loop derives from the settings at each entry of its outer loop.
extern int32_t silenceSeconds;
extern int32_t qualityChoice;     // the stored choice 0..3: with the output kind it picks the quality
extern char recordFolder[1024];   // the save folder with a trailing '\'
extern int8_t fileNameFormat;
// ".mp3" or ".wav": set by the encoder's loading (".wav" when the library or its stream is missing), not by
// the settings.
extern char activeExtension[8];
// The quality the recordings are made at: the stored choice's row of the output's kind.
const RecordingQuality& activeQuality();
bool outputIsMp3();

// The block processing's own state.
struct BlockState {
  int32_t blockHalf;              // 0 none, 1 first half complete, 2 second half complete
  uint8_t blockBuffer[kMaxHalfBytes];
  uint32_t firstPieceBytes;
  uint32_t secondPieceBytes;
  int32_t haveSecondPiece;
  int32_t wasAboveThreshold;
  int32_t shownLevel;
  int32_t shownThreshold;
};

extern BlockState blocks;



// Set when the writer or the encoder met an error that ends the capture loop at once.
extern bool engineFatalError;

// The save prompt shown when the mode changes while the recording holds samples: true for Yes.
bool askSaveRecording();
// Before each wait: sends a changed level to the meter and forgets the previous block.
void refreshLevelMeter();
// One block: `waitResult` is the index of the signalled event (0 or 1), anything else a failed wait.
void processBlock(int waitResult);
// Once a second, after a second-half block.
void secondTick();
// Resets the processing state for a fresh run (what the capture loop's first entry sets).
void resetRecorder();
// The recorder's state as the rest of the core changes it, each change by name.
// The settings read at the first entry of the outer loop: the stored threshold and the mode to start in.
void startFromSettings(int32_t threshold, int32_t mode);
// The first entry's fresh start: no countdown, no recording held, the meter and the bar drawn anew.
void beginRun();
// The requests of the buttons 設定 and 記録操作, taken by the capture loop.
void clearSettingsRequest();
void clearRecordingsRequest();
// The writer's news: the file grew by `bytes` (shrank, when negative); it holds nothing again (still armed); the
// recording ended (disarmed); the next blocks go to a recording, or not.
void recordingGrew(int32_t bytes);
void recordingEmptied();
void recordingEnded();
void armRecording(bool armed);
// The seconds of silence still allowed before the recording finishes.
void setSilenceCountdown(int32_t seconds);
// The capture device is gone (the call so far already finished): a manual recording goes on in a new file from the
// first block back, an armed automatic one waits for sound; the meter falls to 0 and the status says 入力途絶中.
void showDeviceLost();
// The device gives halves again while no block says so (the settings window is open): the status leaves 入力途絶中.
void showDeviceBack();
// The run of capture is broken (capture stopped or restarted, a modal box, a secondary window): the blocks
// kept for the start of an automatic recording no longer lead up to the next one, and are dropped; the
// 4000 Hz WAV's low-pass starts again from silence.
void forgetKeptBlocks();
