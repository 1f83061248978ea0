// The capture side: follows the device's ring, copies each whole half into the queue, watches and reopens the device.
#include "engine/capture_thread.h"

#include <cstring>

#include "engine/block_queue.h"

namespace {
// The ring followed as a count of bytes the device has filled since Start, which never wraps: the read position
// alone tells where the device is only modulo one second. A signal only stands for a block when a half has been
// filled since the last one taken: under Wine, Start signals both events at once for halves that hold what the
// ring held before, and a device may signal a half twice.
struct RingFollower {
  bool known;          // the platform tells the read position
  int32_t position;    // the read position last seen
  uint32_t seenAtMs;
  int64_t filled;      // where the device stands on the count
  int64_t takenUpTo;   // the end of the last half taken (after Start: the start of the half being filled)
};

// The capture device watched. No notification says that it went away (a USB adapter pulled out, the audio
// service or, under Wine, the audio server restarted): its halves just stop coming, and a buffer that Wine still
// reports as capturing gives none.
struct DeviceWatch {
  bool lost;               // released, and being opened again
  bool episode;            // away since lostSinceMs, and no half taken since
  bool told;               // the main thread was told of a long loss in this episode
  uint32_t lostSinceMs;
  uint32_t nextAttemptMs;
  uint32_t silentMs;       // waited since the last half taken
};

// Everything the capture side keeps between turns: the capture thread's own, but for the two flags.
struct CaptureSideState {
  const CapturePlatform* device;
  CaptureFormat format = kLineFormat;
  RingFollower ring;
  DeviceWatch watch;
  bool gapSinceHalf;       // a failed wait was queued as a break, and no half came since
  bool lostOwed, longLossOwed;  // news the full queue could not take yet
  bool wasPaused;
  int earlyEvent;               // a signal whose half was still filling when the last turn ended, or -1
  uint8_t joined[kMaxHalfBytes];  // a half the ring gave in two pieces
  std::atomic<bool> paused;
  std::atomic<bool> endRequested;
  std::atomic<bool> endAfterHalf;
};
CaptureSideState side;

// The ring's and a half's size, as signed counts.
int64_t ringBytes() { return side.format.ringBytes; }
int64_t halfBytes() { return side.format.halfBytes; }

// The clock, or 0 where the platform has none (every use of it then waits for nothing and counts nothing).
uint32_t nowMs() {
  uint32_t ms = 0;
  return side.device->readClock(&ms) ? ms : 0;
}
bool clocked() {
  uint32_t ms;
  return side.device->readClock(&ms);
}

// Right after Start: the half being filled is the next one; what the ring held before is never taken.
void followRingFromStart() {
  side.watch.silentMs = 0;
  int32_t position = side.device->readPosition();
  side.ring.known = position >= 0;
  if (!side.ring.known) return;
  side.ring.position = position;
  side.ring.seenAtMs = nowMs();
  side.ring.filled = position;
  side.ring.takenUpTo = position / halfBytes() * halfBytes();
}

// Brings the count up to the read position now. While the thread was held (the system did not run it) the device
// may have gone round the ring unseen: the time that passed tells how often. Time spent in the wait tells nothing
// of the kind (a device late to deliver looks the same), and a device that did not move filled nothing.
void followRing(int32_t position, bool threadWasAway) {
  int64_t moved = (position - side.ring.position + ringBytes()) % ringBytes();
  uint32_t now;
  if (side.device->readClock(&now)) {
    if (threadWasAway && moved != 0) {
      int64_t expected = static_cast<int64_t>(now - side.ring.seenAtMs) * (ringBytes() / 1000);
      int64_t laps = (expected - moved + ringBytes() / 2) / ringBytes();
      if (laps > 0) moved += laps * ringBytes();
    }
    side.ring.seenAtMs = now;
  }
  side.ring.filled += moved;
  side.ring.position = position;
}

void lookAtRing(bool threadWasAway) {
  if (!side.ring.known) return;
  int32_t position = side.device->readPosition();
  if (position >= 0) followRing(position, threadWasAway);
}

// Hardware may signal a half before it is full. A signal close to the half's end waits for the rest (at most a
// half's time), so the half is taken whole rather than missed; one far from it is no early one (Start signals both
// events at once under Wine, with the read position anywhere), and the follower drops it.
// False when the wait was cut short with the half still filling: the signal is looked at again next turn.
bool waitOutAnEarlySignal() {
  if (!side.ring.known) return true;
  uint32_t since = nowMs();
  for (;;) {
    lookAtRing(false);
    int64_t missing = side.ring.takenUpTo + halfBytes() - side.ring.filled;
    if (missing <= 0 || missing > ringBytes() / 8) return true;
    if (!clocked() || nowMs() - since > kHalfWaitMs / 2) return true;
    uint32_t before = nowMs();
    side.device->pause(static_cast<uint32_t>(missing * 1000 / ringBytes() + 1));
    if (side.endRequested.load() || nowMs() == before) return false;
  }
}

constexpr int kNoHalfDue = -2;
// The half to take for this wait's result: the newest whole half not yet taken (1 first half, 0 second), the
// failed wait as it came, or kNoHalfDue when no half was filled since the last one taken.
int halfDue(int waitResult) {
  if (waitResult != 0 && waitResult != 1) {
    lookAtRing(false);
    return waitResult;
  }
  if (!side.ring.known) return waitResult;
  int32_t position = side.device->readPosition();
  if (position < 0) return waitResult;
  followRing(position, false);
  int64_t halves = (side.ring.filled - side.ring.takenUpTo) / halfBytes();
  if (halves < 1) return kNoHalfDue;
  // The device is writing over the older of two filled halves: only the newest is whole, and the run of capture
  // that the kept blocks lead up to is broken.
  if (halves > 1) pushNews(QueueEntryKind::Gap);
  side.ring.takenUpTo = side.ring.filled / halfBytes() * halfBytes();
  return side.ring.takenUpTo % ringBytes() == halfBytes() ? 1 : 0;
}

// Copies the half out of the ring into the queue (or drops it while the settings window is open).
void takeHalf(int half) {
  bool wasAway = side.watch.episode;
  side.watch.silentMs = 0;
  side.watch.episode = false;
  side.gapSinceHalf = false;
  if (side.paused.load()) {
    // No block will say so: the status must not go on saying the line is away.
    if (wasAway) pushNews(QueueEntryKind::Back);
    return;
  }
  LockedPieces pieces = {nullptr, 0, nullptr, 0};
  uint32_t bytes = side.format.halfBytes;
  uint32_t offset = half == 1 ? 0 : bytes;
  if (!side.device->lock(offset, bytes, &pieces)) {
    pushNews(QueueEntryKind::Unreadable, half);
    return;
  }
  // The ring hands a half in up to two pieces; the queue keeps it in one.
  uint8_t* audio = const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces.first));
  if (pieces.second != nullptr && pieces.secondBytes != 0) {
    uint32_t first = pieces.firstBytes < bytes ? pieces.firstBytes : bytes;
    uint32_t second = pieces.secondBytes < bytes - first ? pieces.secondBytes : bytes - first;
    memcpy(side.joined, pieces.first, first);
    memcpy(side.joined + first, pieces.second, second);
    audio = side.joined;
  }
  pushBlock(half, audio, bytes);
  side.device->unlock(&pieces);
}

void tellOwedNews() {
  if (side.lostOwed && pushNews(QueueEntryKind::Lost)) side.lostOwed = false;
  if (side.longLossOwed && pushNews(QueueEntryKind::LongLoss)) side.longLossOwed = false;
}

// A minute without a half, through any number of losses and reopenings, is told once.
void tellALongLoss() {
  if (!clocked() || !side.watch.episode || side.watch.told) return;
  if (nowMs() - side.watch.lostSinceMs < kDeviceLostBoxMs) return;
  side.watch.told = true;
  side.longLossOwed = !pushNews(QueueEntryKind::LongLoss);
}

// The device gives no halves: it is released, and the main thread is told at once.
void loseDevice() {
  side.lostOwed = !pushNews(QueueEntryKind::Lost);
  side.device->releaseCapture();
  side.ring.known = false;
  uint32_t now = nowMs();
  if (!side.watch.episode) {
    side.watch.episode = true;
    side.watch.told = false;
    side.watch.lostSinceMs = now;
  }
  side.watch.lost = true;
  side.watch.nextAttemptMs = now + kReopenIntervalMs;
}

// A turn while the device is away: an attempt to open it when one is due (every kReopenIntervalMs, whatever the
// last attempt gave), else a pause until the next attempt or the long loss's news.
void lostTurn() {
  tellALongLoss();
  uint32_t now = nowMs();
  if (!clocked() || static_cast<int32_t>(now - side.watch.nextAttemptMs) >= 0) {
    side.watch.nextAttemptMs = now + kReopenIntervalMs;
    if (side.device->openCaptureDevice() != 0 || side.device->setUpCaptureBuffer(side.format) != 0) {
      side.device->releaseCapture();
      if (!clocked()) side.device->pause(kReopenIntervalMs);
      return;
    }
    // The main thread forgot the kept blocks at the loss; the status says the line is away until a half comes.
    side.watch.lost = false;
    side.device->startCapture();
    followRingFromStart();
    return;
  }
  uint32_t until = side.watch.nextAttemptMs;
  if (side.watch.episode && !side.watch.told &&
      static_cast<int32_t>(side.watch.lostSinceMs + kDeviceLostBoxMs - until) < 0)
    until = side.watch.lostSinceMs + kDeviceLostBoxMs;
  int32_t left = static_cast<int32_t>(until - now);
  if (left > 0) side.device->pause(static_cast<uint32_t>(left));
}
}  // namespace

void startCaptureSide(const CapturePlatform& device) {
  side.device = &device;
  side.watch = DeviceWatch{};
  side.earlyEvent = -1;
  side.gapSinceHalf = false;
  side.device->startCapture();
  followRingFromStart();
}

void captureTurn() {
  if (side.endRequested.load()) return;
  tellOwedNews();
  bool paused = side.paused.load();
  if (side.wasPaused && !paused) pushNews(QueueEntryKind::Gap);  // the kept blocks of before lead nowhere
  side.wasPaused = paused;
  if (side.watch.lost) {
    if (side.endAfterHalf.load()) side.endRequested.store(true);
    lostTurn();
    return;
  }
  lookAtRing(true);
  uint32_t waitedFrom = nowMs();
  int event = side.earlyEvent;
  side.earlyEvent = -1;
  if (event < 0) event = side.device->waitForHalf(kHalfWaitMs);
  if (side.endRequested.load()) return;
  if ((event == 0 || event == 1) && !waitOutAnEarlySignal()) {
    side.earlyEvent = event;
    return;
  }
  uint32_t waitedMs = nowMs() - waitedFrom;
  int half = halfDue(event);
  if (half == 0 || half == 1) {
    takeHalf(half);
    if (side.endAfterHalf.load()) side.endRequested.store(true);
    return;
  }
  if (half != kNoHalfDue && half != kWaitCutShort && !side.gapSinceHalf) {
    // A wait that ran out breaks the run of capture, once until the next half.
    side.gapSinceHalf = true;
    pushNews(QueueEntryKind::Gap);
  }
  side.watch.silentMs += waitedMs;
  tellALongLoss();
  if (side.device->captureLost() || (clocked() && side.watch.silentMs >= kDeviceSilentMs)) loseDevice();
}

void setCapturePaused(bool paused) { side.paused.store(paused); }

void requestCaptureEnd() { side.endRequested.store(true); }
void requestCaptureEndAfterHalf() { side.endAfterHalf.store(true); }
bool captureEndRequested() { return side.endRequested.load(); }

const CaptureFormat& captureFormat() { return side.format; }

void resetCaptureSide() {
  side.format = kLineFormat;
  side.ring = RingFollower{};
  side.watch = DeviceWatch{};
  side.gapSinceHalf = false;
  side.lostOwed = side.longLossOwed = false;
  side.wasPaused = false;
  side.earlyEvent = -1;
  side.paused.store(false);
  side.endRequested.store(false);
  side.endAfterHalf.store(false);
  resetBlockQueue();
}
