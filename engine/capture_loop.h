// The capture loop: the engine's main routine and the program's message loop, one turn at a time.
#pragma once
#include <cstdint>

#include "settings/settings_file.h"

struct LoopMessage {
  uint32_t message;
  uintptr_t wParam;
};
constexpr uint32_t kQuitMessage = 18;  // WM_QUIT

// What the loop needs of the platform and of the secondary windows.
struct LoopPlatform {
  uint32_t (*openCaptureDevice)();   // 0, or the failing result
  int32_t (*setUpCaptureBuffer)();   // setupStep: 0 when ready
  void (*startCapture)();
  void (*stopCapture)();
  void (*releaseCapture)();
  int (*waitForBlock)();             // index of the signalled event, or -1 (also when the bounded wait ran out)
  int (*pollBlock)();                // the same without waiting: -1 when no block is signalled now
  // Where the ring is safe to read up to (0..kBufferBytes-1), or -1; may be left empty when the platform
  // cannot tell, and the signals are then trusted as they come.
  int32_t (*readPosition)();
  // Milliseconds of a steady clock (wrapping); may be left empty. With it the loop sees that the ring went round
  // while the thread was held elsewhere, which the read position alone cannot show.
  uint32_t (*clockMs)();
  // Takes one pending message (and translates and dispatches it); false when none was pending.
  bool (*takeMessage)(LoopMessage* message);
  // Returns when a message arrives or after `milliseconds`: the loop's wait while the capture device is away.
  void (*waitForMessage)(uint32_t milliseconds);
  // True when a capture call since the last Start said the device is gone (unplugged, its audio service ended);
  // may be left empty. Without it a device that stops giving halves is still seen, by the clock.
  bool (*captureLost)();
  void (*openRecordingsWindow)(int showCommand);
  void (*openSettingsWindow)(int showCommand);
  // The full path of a folder given relative to the working folder ("." for the working folder itself), without a
  // trailing '\'; false when it cannot be told. May be left empty: the path is then shown as given.
  bool (*fullPathOf)(const char* path, char* out, uint32_t capacity);
  // The user's temporary folder (long form); false or empty when unknown.
  bool (*temporaryFolder)(char* out, uint32_t capacity);
  // The program file's full path (long form); false when it cannot be told. May be left empty.
  bool (*programFile)(char* out, uint32_t capacity);
};

extern LoopPlatform loopPlatform;
extern SettingsRecord sharedSettings;
// The last message taken; start-up returns its wParam.
extern LoopMessage lastMessage;

extern const char kSettingsRefused[];
// Shown once at start when setting.ini cannot be opened; %s is the full path of the folder recordings go to.
extern const char kSettingsUnopenable[];
// The same, when the working folder lies under the user's temporary folder (the exe started from inside a zip).
extern const char kSettingsUnopenableInTemp[];
// The same, when the working folder is not the program's folder and that one holds a setting.ini (a shortcut's
// working folder): %s the working folder, the program's folder, the folder recordings go to.
extern const char kSettingsUnopenableElsewhere[];
// Lines that follow any of the three: recordings are WAV (only when they are), and the threshold is 0.
extern const char kSettingsUnopenableWav[];
extern const char kSettingsUnopenableThreshold[];
extern const char kSettingsUnopenableCaption[];
// Shown once, without an owner, when the capture device has been away for kDeviceLostBoxMs.
extern const char kDeviceLostText[];
extern const char kDeviceLostCaption[];

// A device that gives no half for this long while the loop waits for one is taken as gone: the open recording is
// finished, the device released, and opened again every kReopenIntervalMs until it gives halves again.
constexpr uint32_t kDeviceSilentMs = 3000;
constexpr uint32_t kReopenIntervalMs = 2000;
constexpr uint32_t kDeviceLostBoxMs = 60000;

// True when `path` is `folder` or lies below it: ASCII letters compared without case, two-byte Shift-JIS
// characters byte for byte (a trail byte may look like '\' or a letter). A trailing '\' of either is ignored.
bool pathIsUnder(const char* path, const char* folder);
// The folder part of a path, without its last '\' (a Shift-JIS trail byte 0x5C is no separator); false when the
// path has no separator or the folder does not fit.
bool folderOfPath(const char* path, char* out, uint32_t capacity);

void runCaptureLoop(int showCommand);
// A fresh run: no boxes held, the ring and the device watch forgotten.
void resetCaptureLoop();

// For a timer that a modal loop dispatches (a window being dragged, a system menu held open: loops that run
// inside the dispatch of one message). Processes the blocks already signalled, with their ticks, as turns
// would, and nothing else: no secondary window, no wait. Does nothing unless the capture loop is inside its
// own dispatch or the recordings window is open, so never from the loop's wait, the settings window's loop
// (capture stopped), or processBlock's message boxes.
void serveBlocksDuringDispatch();
// The same, for each turn of the recordings window's own loop (capture goes on while it is open); does nothing
// at any other time.
void serveBlocksBetweenMessages();
// Counts the recordings that blocks served by those two ended (saved, discarded or dropped): the recordings
// window looks for new files when it changes.
extern uint32_t recordingsEndedMeanwhile;
