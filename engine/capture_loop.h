// The capture loop: the engine's main routine and the program's message loop, one turn at a time.
#pragma once
#include <cstdint>

#include "engine/capture_thread.h"
#include "settings/settings_file.h"

struct LoopMessage {
  uint32_t message;
  uintptr_t wParam;
};
constexpr uint32_t kQuitMessage = 18;  // WM_QUIT

// What the loop needs of the platform and of the secondary windows (the capture device is the capture side's:
// engine/capture_thread.h). Every entry is filled: engine/null_platform.h has the stand-ins.
struct LoopPlatform {
  // Takes one pending message (and translates and dispatches it); false when none was pending.
  bool (*takeMessage)(LoopMessage* message);
  // Returns when a message or a queue entry arrives, or after `milliseconds`. Where no capture thread runs (a test,
  // the simulation) it runs the capture side's turns itself.
  void (*waitForWork)(uint32_t milliseconds);
  // The capture thread, started once capture runs and ended before the queue's last entries are served at
  // shutdown (noCaptureThread where waitForWork runs the capture side).
  void (*startCaptureThread)();
  void (*endCaptureThread)();
  void (*openRecordingsWindow)(int showCommand);
  void (*openSettingsWindow)(int showCommand);
  // The full path of a folder given relative to the working folder ("." for the working folder itself), without a
  // trailing '\'; false when it cannot be told (noFullPath): the path is then shown as given.
  bool (*fullPathOf)(const char* path, char* out, uint32_t capacity);
  // The user's temporary folder (long form); false or empty when unknown (noFolder).
  bool (*temporaryFolder)(char* out, uint32_t capacity);
  // The program file's full path (long form); false when it cannot be told (noFolder).
  bool (*programFile)(char* out, uint32_t capacity);
};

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
// Shown once the main thread is back after the queue was full: %d the seconds of the line that were dropped.
extern const char kAudioDroppedText[];

// The program's run from start-up to shutdown, on these tables (held until it returns).
void runCaptureLoop(const CapturePlatform& device, const LoopPlatform& platform, int showCommand);
// A fresh run: no boxes held, the capture side and its queue forgotten.
void resetCaptureLoop();

// For a timer that a modal loop dispatches (a window being dragged, a system menu held open, a box: loops that run
// inside the dispatch of one message). Serves the entries already queued, with their ticks, as turns would, and
// nothing else: no secondary window, no wait. Does nothing unless the capture loop is inside its own dispatch or
// the recordings window is open, so never from the settings window's loop or inside the block processing (the save
// prompt: the queue keeps the line until it is answered).
void serveBlocksDuringDispatch();
// The same, for each turn of the recordings window's own loop (capture goes on while it is open); does nothing
// at any other time.
void serveBlocksBetweenMessages();
