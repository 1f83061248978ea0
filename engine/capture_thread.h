// The capture side: what the capture thread does, one turn at a time: the device's halves into the queue, its watch.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/platform_types.h"

// What the capture side needs of the device. Only the capture thread calls these once capture runs (start-up opens
// the device before the thread starts, and shutdown releases it after the thread has ended).
struct CapturePlatform {
  uint32_t (*openCaptureDevice)();  // 0, or the failing result
  int32_t (*setUpCaptureBuffer)(const CaptureFormat& format);  // setupStep: 0 when ready
  void (*startCapture)();
  void (*releaseCapture)();
  // Waits up to `milliseconds` for a half's event: its index (0 or 1), -1 when none came in that time, or
  // kWaitCutShort when it returned sooner without one (the thread is to end).
  int (*waitForHalf)(uint32_t milliseconds);
  // Where the ring is safe to read up to (0..ringBytes-1), or -1 when the platform cannot tell: the signals are
  // then trusted as they come (noReadPosition).
  int32_t (*readPosition)();
  // Milliseconds of a steady clock (wrapping) into `ms`; false where the platform has none (noClock): then no
  // silence is taken for a loss.
  bool (*readClock)(uint32_t* ms);
  // True when a capture call since the last open said the device is gone, or the started buffer no longer
  // captures (neverLost where the platform cannot tell).
  bool (*captureLost)();
  bool (*lock)(uint32_t offset, uint32_t bytes, LockedPieces* pieces);
  void (*unlock)(const LockedPieces* pieces);
  // Returns after `milliseconds`, or sooner when the thread is asked to end.
  void (*pause)(uint32_t milliseconds);
};

constexpr int kWaitCutShort = -3;

// The telephone line: 8000 Hz, a ring of 16000 bytes, halves of 8000.
constexpr CaptureFormat kLineFormat = {.rate = 8000, .ringBytes = 16000, .halfBytes = 8000};
static_assert(kLineFormat.halfBytes * 2 == kLineFormat.ringBytes && kLineFormat.ringBytes == kLineFormat.rate * 2);
static_assert(kLineFormat.halfBytes <= kMaxHalfBytes);
// The format the capture side runs the device at: the device is set up for it, the block processing takes its halves.
const CaptureFormat& captureFormat();

// A device that gives no half for this long while the thread waits for one is taken as gone: it is released, and
// opened again every kReopenIntervalMs until it gives halves again; after kDeviceLostBoxMs without a half the
// main thread is told once.
constexpr uint32_t kDeviceSilentMs = 3000;
constexpr uint32_t kReopenIntervalMs = 2000;
constexpr uint32_t kDeviceLostBoxMs = 60000;
// The longest wait for one half's event.
constexpr uint32_t kHalfWaitMs = 1000;

// The device was opened and set up: Start, and every half filled from now on goes to the queue. The capture side
// holds `device` until the next one (it must outlive the run).
void startCaptureSide(const CapturePlatform& device);
// One turn of the capture thread: a half into the queue, or the device's watch, or an attempt to open it again.
void captureTurn();
// While the settings window is open the halves are taken and dropped (the device is still watched); at the
// resume the run of capture starts again.
void setCapturePaused(bool paused);
// Asks a running turn to end soon (the thread's end); a fresh run clears it.
void requestCaptureEnd();
// Asks the thread to end once it has taken the half being filled now (the close: the words just spoken are kept),
// or at once when the device is away.
void requestCaptureEndAfterHalf();
bool captureEndRequested();
// A fresh run: the ring and the device's watch forgotten, the queue emptied.
void resetCaptureSide();
