// The DirectSound capture device: one second of 8 kHz 16-bit mono in a ring whose halves are signalled.
#pragma once
#include <cstdint>

#include "engine/platform_types.h"
#include "engine/recorder.h"

uint32_t openCaptureDevice();
int32_t setUpCaptureBuffer();
void startCapture();
void stopCapture();
void releaseCapture();
int waitForBlock();
// True when a capture call said the device is gone, or the started buffer no longer captures.
bool captureLost();
// A block already signalled, without waiting: the index of its event, or -1.
int pollBlock();
// Where the ring is safe to read up to, or -1 when the buffer cannot tell.
int32_t readPosition();
// The steady clock the loop counts the ring's laps with.
uint32_t clockMs();
bool lockCaptureBuffer(uint32_t offset, uint32_t bytes, LockedPieces* pieces);
void unlockCaptureBuffer(const LockedPieces* pieces);
