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
  void (*waitForBothBlocks)();
  int (*waitForBlock)();             // index of the signalled event, or -1 (also when the bounded wait ran out)
  int (*pollBlock)();                // the same without waiting: -1 when no block is signalled now
  // Where the ring is safe to read up to (0..kBufferBytes-1), or -1; may be left empty when the platform
  // cannot tell, and the signals are then trusted as they come.
  int32_t (*readPosition)();
  // Takes one pending message (and translates and dispatches it); false when none was pending.
  bool (*takeMessage)(LoopMessage* message);
  void (*openRecordingsWindow)(int showCommand);
  void (*openSettingsWindow)(int showCommand);
};

extern LoopPlatform loopPlatform;
extern SettingsRecord sharedSettings;
// The last message taken; start-up returns its wParam.
extern LoopMessage lastMessage;

extern const char kSettingsRefused[];

void runCaptureLoop(int showCommand);

// For a timer that a modal loop dispatches (a window being dragged, a system menu held open: loops that run
// inside the dispatch of one message). Processes the blocks already signalled, with their ticks, as turns
// would, and nothing else: no secondary window, no wait. Does nothing unless the capture loop is inside its
// own dispatch, so never from the loop's wait, a secondary window's loop, or processBlock's message boxes.
void serveBlocksDuringDispatch();
