// The DirectSound capture device (one second of the capture format in a ring whose halves are signalled) and the
// thread that serves it.
#pragma once
#include <cstdint>

#include "engine/platform_types.h"

uint32_t openCaptureDevice();
int32_t setUpCaptureBuffer(const CaptureFormat& format);
void startCapture();
void stopCapture();
void releaseCapture();
// Waits up to `milliseconds` for a half's event (its index), or -1 (none came, or the thread is to end).
int waitForHalf(uint32_t milliseconds);
// Returns after `milliseconds`, or at once when the thread is to end.
void pauseCapture(uint32_t milliseconds);
// True when a capture call said the device is gone, or the started buffer no longer captures.
bool captureLost();
// Where the ring is safe to read up to, or -1 when the buffer cannot tell.
int32_t readPosition();
// The steady clock the capture side counts the ring's laps and the device's silence with; always there.
bool readClock(uint32_t* ms);
bool lockCaptureBuffer(uint32_t offset, uint32_t bytes, LockedPieces* pieces);
void unlockCaptureBuffer(const LockedPieces* pieces);

// The capture thread: runs the capture side's turns until it is asked to end; the queue wakes the main thread.
void startCaptureThread();
void endCaptureThread();
// The main thread's wait: a message, or an entry in the queue, or `milliseconds`.
void waitForWork(uint32_t milliseconds);
