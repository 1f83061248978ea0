// Stand-ins for what a platform does not have: named do-nothing entries for the platform tables.
#pragma once
#include <cstdint>

#include "engine/capture_loop.h"
#include "engine/capture_thread.h"
#include "engine/engine_hooks.h"

// EngineHooks, for a program without a window (a fuzz target): no ring to lock, no meter.
bool noLock(uint32_t offset, uint32_t bytes, LockedPieces* pieces);
void noUnlock(const LockedPieces* pieces);
void noLevelMeter(int32_t value);

// LoopPlatform: no capture thread of its own (its waitForWork runs the capture side's turns).
void noCaptureThread();
// LoopPlatform: no paths to tell; the loop then shows the folder as given and tells no temporary or program folder.
bool noFullPath(const char* path, char* out, uint32_t capacity);
bool noFolder(char* out, uint32_t capacity);
// CapturePlatform: no read position (-1): the signals are trusted as they come.
int32_t noReadPosition();
// CapturePlatform: no steady clock (false): no silence is taken for a loss, no laps are counted, an early signal is
// taken as it comes, and a lost device is tried again at every turn, with a pause between.
bool noClock(uint32_t* ms);
// CapturePlatform: a device that never says it is gone.
bool neverLost();
