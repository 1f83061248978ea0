// Capture on a clock: a device that fills its ring in packets on its own time while the main thread waits, is held
// or shows a box; the start of capture, stalls, early signals, a lost device, the queue's overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/main_layout.h"
#include "engine/block_queue.h"
#include "engine/capture_loop.h"
#include "engine/capture_thread.h"
#include "engine/engine_hooks.h"
#include "engine/recorder.h"
#include "engine/writer.h"
#include "tests/unit/capture_loop_fixture.h"
#include "tests/unit/temp_folder.h"
#include "tests/unit/test_support.h"

namespace {
// A capture device on a clock, for the start of capture and for stalls: it hands over the line's samples in
// packets, writes them round the ring and signals each half it fills, as DirectSound under Wine does. The loop's
// clock is the device's; a wait moves time on to the next packet (at most a second, then it fails).
struct TimedDevice {
  uint32_t periodMs = 10;
  uint32_t firstMs = 10;     // when the first packet comes
  bool backlog = true;       // the first packet holds everything since Start; else what came before it is lost
  bool bothAtStart = false;  // Start signals both events with nothing filled
  bool doubled = false;      // each signal comes again with the next packet
  uint32_t earlyMs = 0;      // each half is signalled so long before it is full
  uint32_t endMs = 0;        // then the user closes the window
  std::vector<std::pair<uint32_t, std::function<void()>>> messages;  // taken by the first turn at or after the time
  // The line: its sample n is played n / 8 ms after Start.
  std::function<int16_t(int64_t)> line;
  int64_t startOffset = 0;   // samples the ring's write position is into it at the first Start
  uint32_t clockBehindMs = 0;  // how far the loop's clock is behind the device's
  // From goneFromMs to backAtMs the device is away (0: never): the buffer that was open gives nothing ever again,
  // and a new one cannot be made; `reportsLoss`: a capture call says so meanwhile.
  uint32_t goneFromMs = 0, backAtMs = 0;
  std::vector<std::pair<uint32_t, uint32_t>> awayAlso;  // more spans away, as goneFromMs..backAtMs
  uint32_t muteFromMs = 0;   // from then on the device opens as ever but never fills a half (0: never)
  bool reportsLoss = false;
  uint32_t boxUpMs = 0;      // how long a box stays up unanswered, its loop serving blocks every 100 ms
  uint32_t horizon = 0;      // the capture side runs up to this time before the main thread acts again

  uint32_t now = 0;
  uint32_t nextPacketMs = 0;
  int64_t lineStart = 0;   // the line sample that the ring's first captured sample holds
  int64_t captured = 0;    // samples written into the ring
  bool events[2] = {false, false};
  bool again[2] = {false, false};
  size_t nextMessage = 0;
  bool quitPosted = false;
  std::vector<int64_t> halvesFilled;  // line sample at the start of each half the device filled, in order
  bool started = false, released = false, dead = false;
  std::vector<uint32_t> opens;                           // when the loop opened the device again
  std::vector<std::pair<uint32_t, int32_t>> statusSeen;  // the status field at each wait
  std::vector<uint32_t> messageDelays;                   // how late each message was taken
  std::vector<uint32_t> boxesAt;

  bool gone(uint32_t t) const {
    for (auto [from, to] : awayAlso)
      if (t >= from && t < to) return true;
    return goneFromMs != 0 && t >= goneFromMs && t < backAtMs;
  }
  bool mute(uint32_t t) const { return muteFromMs != 0 && t >= muteFromMs; }

  void deliverUntil(uint32_t t) {
    while (nextPacketMs <= t) {
      if (gone(nextPacketMs)) dead = true;
      if (dead || released || mute(nextPacketMs)) {
        nextPacketMs += periodMs;
        continue;
      }
      for (int e = 0; e < 2; ++e)
        if (again[e]) events[e] = true, again[e] = false;
      int64_t upTo = static_cast<int64_t>(nextPacketMs) * 8;
      if (captured == 0 && !backlog) lineStart = upTo - static_cast<int64_t>(periodMs) * 8;
      for (; lineStart + captured < upTo; ++captured) {
        uint16_t v = static_cast<uint16_t>(line(lineStart + captured));
        uint32_t offset = static_cast<uint32_t>(2 * captured % kBufferBytes);
        fakeUi->ring[offset] = static_cast<uint8_t>(v);
        fakeUi->ring[offset + 1] = static_cast<uint8_t>(v >> 8);
        int64_t signalAt = captured + 1 + static_cast<int64_t>(earlyMs) * 8;
        if (signalAt % (kBlockBytes / 2) == 0) {
          int event = (2 * signalAt) % kBufferBytes == kBlockBytes ? 1 : 0;
          events[event] = true;
          if (doubled) again[event] = true;
        }
        if ((captured + 1) % (kBlockBytes / 2) == 0) halvesFilled.push_back(lineStart + captured + 1 - kBlockBytes / 2);
      }
      nextPacketMs += periodMs;
    }
  }
} device;

void timedStart() {
  if (device.released) {
    // A new buffer: its first packet holds what came since this Start.
    device.released = device.dead = false;
    device.captured = 0;
    device.lineStart = static_cast<int64_t>(device.now) * 8;
    device.nextPacketMs = device.now + device.firstMs;
  } else if (!device.started) {
    device.captured = device.startOffset;
    device.lineStart = -device.startOffset;
  }
  device.started = true;
  device.nextPacketMs = std::max(device.nextPacketMs, device.now + device.firstMs);
  if (device.bothAtStart) device.events[0] = device.events[1] = true;
}
uint32_t timedOpen() {
  if (device.started) device.opens.push_back(device.now);
  return 0;
}
int32_t timedSetUp(const CaptureFormat&) { return device.gone(device.now) ? 7 : 0; }
void timedRelease() {
  platform.log.push_back("release");
  device.released = true;
  device.events[0] = device.events[1] = device.again[0] = device.again[1] = false;
}
bool timedLost() { return device.reportsLoss && device.dead && !device.released; }
// The capture thread runs on the device's clock while the main thread waits, is held, or shows a box: its turns, up
// to `until`.
void captureUntil(uint32_t until) {
  device.horizon = until;
  for (int turns = 0; device.now < until && turns < 100000 && !captureEndRequested(); ++turns) captureTurn();
}
void timedWaitForWork(uint32_t milliseconds) {
  device.statusSeen.push_back({device.now, recorder.statusSlot});
  uint32_t until = device.now + milliseconds;
  if (device.nextMessage < device.messages.size())
    until = std::min(until, std::max(device.now, device.messages[device.nextMessage].first));
  if (until >= device.endMs) until = std::max(device.now, device.endMs);
  device.horizon = until;
  for (int turns = 0; device.now < until && queuedEntries() == 0 && turns < 100000; ++turns) captureTurn();
  if (device.now >= device.endMs) device.quitPosted = true;
}
// A box nobody answers for a while; its loop dispatches the serving timer.
int timedBox(bool owned, const char* text, const char* caption, unsigned flags) {
  fakeUi->messages.push_back({owned, text, caption, flags});
  device.boxesAt.push_back(device.now);
  for (uint32_t up = 0; up < device.boxUpMs; up += 100) {
    captureUntil(device.now + 100);
    device.statusSeen.push_back({device.now, recorder.statusSlot});
    serveBlocksDuringDispatch();
  }
  return 1;
}
int takeSignal() {
  int e = device.events[0] ? 0 : device.events[1] ? 1 : -1;  // the lowest index first, as WaitForMultipleObjects
  if (e >= 0) device.events[e] = false;
  return e;
}
// The capture thread's wait: to the next signal, at most `milliseconds`, cut short where the main thread acts next.
int timedWait(uint32_t milliseconds) {
  uint32_t giveUp = device.now + milliseconds;
  for (;;) {
    int e = takeSignal();
    if (e >= 0) return e;
    uint32_t next = std::min(device.nextPacketMs, giveUp);
    if (next > device.horizon) {
      device.now = std::max(device.now, device.horizon);
      device.deliverUntil(device.now);
      return kWaitCutShort;
    }
    if (device.nextPacketMs > giveUp) {
      device.now = giveUp;
      return -1;
    }
    device.now = device.nextPacketMs;
    device.deliverUntil(device.now);
  }
}
void timedPause(uint32_t milliseconds) {
  device.now = std::max(device.now, std::min(device.now + milliseconds, device.horizon));
  device.deliverUntil(device.now);
}
int32_t timedPosition() { return static_cast<int32_t>(2 * device.captured % kBufferBytes); }
bool timedClock(uint32_t* ms) {
  *ms = device.now - device.clockBehindMs;
  return true;
}
bool timedMessage(LoopMessage* message) {
  if (device.quitPosted) {
    device.quitPosted = false;
    *message = {kQuitMessage, 0};
    return true;
  }
  if (device.nextMessage == device.messages.size() || device.messages[device.nextMessage].first > device.now)
    return false;
  device.messageDelays.push_back(device.now - device.messages[device.nextMessage].first);
  device.messages[device.nextMessage++].second();
  *message = {0x111, 0};
  return true;
}
// The capture thread itself not run for a while (a machine too busy to schedule it) while the device goes on; its
// clock may fall behind the device's meanwhile (a clock of coarser ticks, read a little early).
std::function<void()> captureStall(uint32_t milliseconds, uint32_t clockFallsBehindMs = 0) {
  return [milliseconds, clockFallsBehindMs] {
    device.now += milliseconds;
    device.clockBehindMs += clockFallsBehindMs;
    device.deliverUntil(device.now);
  };
}
// The main thread held in a dispatch (a box or slow work that serves no blocks) while the capture thread goes on.
std::function<void()> mainStall(uint32_t milliseconds) {
  return [milliseconds] { captureUntil(device.now + milliseconds); };
}

constexpr int kToneLevel = 60;
// Every half tells where it comes from: the low bytes are a hash of the sample's number, the level is the high byte.
int16_t lineSample(int64_t n, bool loud) {
  uint32_t x = static_cast<uint32_t>(n) * 2654435761u;
  x ^= x >> 15;
  return static_cast<int16_t>((loud ? kToneLevel << 8 : 0) | (x & 0xFF));
}

// The one recording's samples (or those of the recording named), as line sample numbers: each block is matched to
// the half the device filled.
std::vector<int64_t> recordedHalves(const std::string& name = "") {
  std::vector<int64_t> found;
  std::set<std::string> files = listFolder("通話記録");
  if (name.empty() && files.size() != 1) return {-1};
  std::vector<uint8_t> file = readWholeFile("通話記録/" + (name.empty() ? *files.begin() : name));
  for (size_t at = 44; at + kBlockBytes <= file.size(); at += kBlockBytes) {
    int64_t start = -1;
    for (int64_t half : device.halvesFilled) {
      bool same = true;
      for (int64_t i = 0; same && i < kBlockBytes / 2; ++i) {
        uint16_t v = static_cast<uint16_t>(file[at + 2 * i] | file[at + 2 * i + 1] << 8);
        same = v == static_cast<uint16_t>(device.line(half + i));
      }
      if (same) start = half;
    }
    found.push_back(start);
  }
  return found;
}
}  // namespace

class CaptureOnAClock : public CaptureLoop {
 protected:
  void SetUp() override {
    CaptureLoop::SetUp();
    device = TimedDevice();
    deviceTable.startCapture = timedStart;
    deviceTable.openCaptureDevice = timedOpen;
    deviceTable.setUpCaptureBuffer = timedSetUp;
    deviceTable.releaseCapture = timedRelease;
    deviceTable.captureLost = timedLost;
    deviceTable.waitForHalf = timedWait;
    deviceTable.readPosition = timedPosition;
    deviceTable.readClock = timedClock;
    deviceTable.pause = timedPause;
    loopTable.waitForWork = timedWaitForWork;
    loopTable.takeMessage = timedMessage;
  }
};

// Auto mode, a 3 s call from the first second after Start: recorded whole, from the block before its first sound,
// every block once and in order, whatever the device's first signals look like.
TEST_F(CaptureOnAClock, ACallFromTheFirstSecondIsRecordedWholeWhateverTheFirstSignals) {
  struct Case {
    const char* what;
    uint32_t periodMs, firstMs;
    bool backlog, bothAtStart, doubled;
    bool overruns;  // the first packet is longer than the ring: only its last half is whole
    uint32_t earlyMs = 0;
  } cases[] = {
      {"a prompt device", 10, 10, true, false, false, false},
      {"quarter-second packets", 240, 240, true, false, false, false},
      {"late, its backlog in one burst that overruns the ring", 240, 1200, true, false, false, true},
      {"late, what came before the first packet lost", 240, 700, false, false, false, false},
      {"both events at Start with nothing filled", 240, 240, true, true, false, false},
      {"every signal twice", 240, 240, true, false, true, false},
      {"both at Start, late and doubled", 240, 900, true, true, true, false},
      {"every half signalled 50 ms before it is full", 10, 10, true, false, false, false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    SetUp();
    store(storedRecord(20, 0x01));  // Auto, 10 s of silence
    device.periodMs = c.periodMs;
    device.firstMs = c.firstMs;
    device.backlog = c.backlog;
    device.bothAtStart = c.bothAtStart;
    device.doubled = c.doubled;
    device.earlyMs = c.earlyMs;
    device.endMs = 20000;
    const int64_t toneFrom = 1000 * 8, toneTo = 4000 * 8;
    device.line = [=](int64_t n) { return lineSample(n, n >= toneFrom && n < toneTo); };
    runCaptureLoop(deviceTable, loopTable, 1);
    std::vector<int64_t> halves = recordedHalves();
    ASSERT_GE(halves.size(), 8u);
    for (size_t i = 0; i < halves.size(); ++i) {
      ASSERT_GE(halves[i], 0) << "block " << i << " is no half the device filled";
      if (i > 0) {
        EXPECT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << "block " << i;
      }
    }
    // The block that holds the call's first sound at least (a burst that overran the ring left nothing before it).
    EXPECT_LE(halves.front(), toneFrom - (c.overruns ? 0 : kBlockBytes / 2)) << "the call's start is missing";
    EXPECT_GE(halves.back(), toneTo) << "the call's end is missing";
  }
}

// The thread held for a while (a box that serves nothing, slow work) while the device goes on: the half that is
// still whole afterwards is taken, only the ones written over are missing, and a recording that begins after the
// gap holds nothing from before it.
TEST_F(CaptureOnAClock, AfterAStallTheWholeHalfIsTakenAndTheKeptBlocksOfBeforeAreDropped) {
  struct Case {
    uint32_t stallMs;
    size_t missing;  // halves the device wrote over during the stall
    uint32_t clockFallsBehindMs = 0;
  } cases[] = {{300, 0}, {700, 0}, {1200, 1}, {1400, 1}, {1700, 2}, {2600, 4},
               // A lap and a packet, the clock 10 ms short of it: the lap is still counted.
               {1010, 1, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stallMs << " ms, clock " << c.clockFallsBehindMs << " ms behind");
    {
      // A manual recording through the stall.
      TempFolder own;
      SetUp();
      store(storedRecord(20, 0));
      device.endMs = 9000;
      device.line = [](int64_t n) { return lineSample(n, true); };
      device.messages = {{0, [] { applyMainCommand(kIdManual); }}, {3000, captureStall(c.stallMs, c.clockFallsBehindMs)}};
      runCaptureLoop(deviceTable, loopTable, 1);
      std::vector<int64_t> halves = recordedHalves();
      ASSERT_FALSE(halves.empty());
      size_t gaps = 0, missing = 0;
      for (size_t i = 0; i < halves.size(); ++i) {
        ASSERT_GE(halves[i], 0) << "block " << i << " is no half the device filled";
        if (i == 0) continue;
        ASSERT_GT(halves[i], halves[i - 1]) << "block " << i << " again or out of order";
        int64_t skipped = (halves[i] - halves[i - 1]) / (kBlockBytes / 2) - 1;
        if (skipped > 0) ++gaps, missing += static_cast<size_t>(skipped);
      }
      EXPECT_EQ(missing, c.missing);
      EXPECT_LE(gaps, 1u);
      // From the block after the one that switched to Manual to the close: every half the device filled but those.
      EXPECT_EQ(halves.size() + c.missing, device.halvesFilled.size() - 1);
    }
    {
      // Auto: a quiet line, the stall (from the turn after the half filled at 3 s), and a call whose first sound
      // is in the newest half filled during it: the kept blocks from before the stall must not open the file.
      TempFolder own;
      SetUp();
      store(storedRecord(20, 0x01));
      device.endMs = 20000;
      const int64_t toneFrom = (static_cast<int64_t>(3000 + c.stallMs) / 500 * 500 - 500) * 8;
      device.line = [=](int64_t n) { return lineSample(n, n >= toneFrom && n < toneFrom + 3 * 8000); };
      device.messages = {{3000, captureStall(c.stallMs, c.clockFallsBehindMs)}};
      runCaptureLoop(deviceTable, loopTable, 1);
      std::vector<int64_t> halves = recordedHalves();
      ASSERT_FALSE(halves.empty());
      for (size_t i = 1; i < halves.size(); ++i)
        EXPECT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << "block " << i << " does not follow on";
      EXPECT_LE(halves.front(), toneFrom);
    }
  }
}

// Start after Stop keeps the ring's position under Wine: the half that capture begins part-way into is the first
// block, and the one that starts a call from the first second holds its first sound.
TEST_F(CaptureOnAClock, TheHalfThatCaptureStartsPartWayIntoIsTaken) {
  for (int64_t offset : {1500, 3999}) {
    SCOPED_TRACE(offset);
    TempFolder own;
    SetUp();
    store(storedRecord(20, 0x01));
    device.startOffset = offset;
    device.endMs = 16000;
    // What the ring held before Start is quiet: a call on the line from the first sample after it.
    device.line = [](int64_t n) { return n < 0 ? int16_t{0} : lineSample(n, n < 3 * 8000); };
    runCaptureLoop(deviceTable, loopTable, 1);
    std::vector<int64_t> halves = recordedHalves();
    ASSERT_FALSE(halves.empty());
    EXPECT_EQ(halves.front(), -offset);
    for (size_t i = 1; i < halves.size(); ++i) EXPECT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << i;
  }
}

// The capture device goes away (a USB adapter pulled out, the audio server restarted) and comes back: the call so far
// is saved under its name, the device is opened again every two seconds without the window being held, the status
// says the line is not heard, a loss of a minute is told once in a box that holds nothing up, and the first call
// after the return is recorded whole.
TEST_F(CaptureOnAClock, ALostDeviceIsOpenedAgainAndTheFirstCallAfterItsReturnIsWhole) {
  struct Case {
    const char* what;
    uint32_t callFrom, callTo;  // a call before the loss (0, 0: none)
    uint32_t goneFrom, backAt;
    bool reportsLoss;
    const char* typed;          // typed during that call
    uint32_t nextCall;          // a 3 s call after the return
    uint32_t boxUpMs;           // the long loss's box is left up so long
    bool manual = false;        // Manual from the start, the call being whatever the line carries
  } cases[] = {
      {"mid-call, the halves just stop", 1000, 8000, 4000, 12000, false, "途切れた通話", 16000, 0},
      {"manual, mid-call", 1000, 8000, 4000, 12000, false, "手動の通話", 16000, 0, true},
      {"mid-call, a capture call says the device is gone", 1000, 8000, 4000, 12000, true, "", 16000, 0},
      {"while idle", 0, 0, 3000, 9000, false, "", 13000, 0},
      {"the device back at once", 0, 0, 3000, 3100, false, "", 9000, 0},
      {"away for over a minute, back while the box is up", 1000, 3000, 4000, 75000, false, "", 80000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    SetUp();
    store(storedRecord(20, c.manual ? 0 : 0x01));  // Auto, 10 s of silence
    engineHooks.messageBox = timedBox;
    device.goneFromMs = c.goneFrom;
    device.backAtMs = c.backAt;
    device.reportsLoss = c.reportsLoss;
    device.boxUpMs = c.boxUpMs;
    device.endMs = c.nextCall + 3000 + 12000;
    device.line = [c](int64_t n) {
      int64_t ms = n / 8;
      return lineSample(n, (ms >= c.callFrom && ms < c.callTo) || (ms >= c.nextCall && ms < c.nextCall + 3000));
    };
    static std::string typed;
    typed = c.typed;
    device.messages = {{c.goneFrom + 5000, [] { applyMainCommand(kIdThresholdUp1); }}};
    if (c.callFrom != 0) device.messages.insert(device.messages.begin(), {c.callFrom + 2500, [] {
      fakeUi->nameBox = typed;
    }});
    if (c.manual) device.messages.insert(device.messages.begin(), {0, [] { applyMainCommand(kIdManual); }});
    runCaptureLoop(deviceTable, loopTable, 1);

    // The loss is seen when the halves have not come for a while, or at once when a capture call says so.
    const uint32_t lastHalfEnd = (c.goneFrom - 1) / 500 * 500;
    const uint32_t seenAt = lastHalfEnd + (c.reportsLoss ? 1000 : kDeviceSilentMs);
    std::set<std::string> files = listFolder("通話記録");
    ASSERT_EQ(files.size(), c.callFrom != 0 ? 2u : 1u);
    std::string before, after;
    for (const std::string& name : files) {
      ASSERT_NE(name, kTemporaryFileName);
      std::vector<int64_t> halves = recordedHalves(name);
      ASSERT_FALSE(halves.empty());
      (halves.front() < static_cast<int64_t>(c.goneFrom) * 8 ? before : after) = name;
    }
    if (c.callFrom != 0) {
      // The call so far, to the last half before the loss, under the typed name or the date and time.
      EXPECT_EQ(before, *c.typed ? std::string(c.typed) + ".wav" : "2011年 9月29日 8時 5分 3秒.wav");
      std::vector<int64_t> halves = recordedHalves(before);
      for (size_t i = 1; i < halves.size(); ++i) ASSERT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << i;
      EXPECT_LE(halves.front(), static_cast<int64_t>(c.callFrom) * 8);
      EXPECT_EQ(halves.back(), static_cast<int64_t>(lastHalfEnd - 500) * 8);
    }
    // The first call after the return: whole, from the block before its first sound.
    ASSERT_FALSE(after.empty());
    std::vector<int64_t> halves = recordedHalves(after);
    for (size_t i = 0; i < halves.size(); ++i) {
      ASSERT_GE(halves[i], 0) << i;
      if (i > 0) {
        ASSERT_EQ(halves[i], halves[i - 1] + kBlockBytes / 2) << i;
      }
    }
    EXPECT_LE(halves.front(), static_cast<int64_t>(c.nextCall) * 8 - kBlockBytes / 2);
    // A manual recording goes on from the first half after the device was opened again.
    if (c.manual) {
      EXPECT_EQ(halves.front(), static_cast<int64_t>(device.opens.back()) * 8);
    }
    EXPECT_GE(halves.back(), static_cast<int64_t>(c.nextCall + 3000) * 8 - kBlockBytes / 2);

    // Attempts every two seconds from the loss (also under the box), none before it, the last the one that worked.
    ASSERT_FALSE(device.opens.empty());
    EXPECT_EQ(device.opens.front(), seenAt + kReopenIntervalMs);
    for (size_t i = 1; i < device.opens.size(); ++i) {
      EXPECT_GE(device.opens[i] - device.opens[i - 1], kReopenIntervalMs) << i;
      EXPECT_LE(device.opens[i] - device.opens[i - 1], kReopenIntervalMs + 100) << i;
    }
    EXPECT_GE(device.opens.back(), c.backAt);
    EXPECT_LT(device.opens.back(), std::max(c.backAt, device.opens.front()) + kReopenIntervalMs + 100);
    // The status says the line is not heard from the loss until a block comes again, and not otherwise.
    const uint32_t heardAgain = device.opens.back() + 600;
    size_t lostSeen = 0;
    for (auto [at, slot] : device.statusSeen) {
      if (at < seenAt || at > heardAgain) {
        EXPECT_NE(slot, kStatusSlotDeviceLost) << at;
      }
      if (at >= seenAt && at < device.opens.back()) {
        EXPECT_EQ(slot, kStatusSlotDeviceLost) << at;
        ++lostSeen;
      }
    }
    EXPECT_GT(lostSeen, 0u);
    EXPECT_EQ(memcmp(kStatusText + kStatusSlotDeviceLost, " 入力途絶中 ", 12), 0);
    // The window is served while the device is away: a click then waits for no block or attempt.
    EXPECT_EQ(device.messageDelays.back(), 0u);
    EXPECT_EQ(recorder.threshold, 21);
    // A minute away: one box, no owner, a minute after the loss was seen.
    if (c.boxUpMs != 0) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, kDeviceLostText);
      EXPECT_EQ(ui.messages[0].caption, "ソルメト");
      EXPECT_EQ(ui.messages[0].flags, 0x30u);
      EXPECT_FALSE(ui.messages[0].ownedByMainWindow);
      EXPECT_EQ(device.boxesAt[0], seenAt + kDeviceLostBoxMs);
    } else {
      EXPECT_TRUE(ui.messages.empty());
    }
  }
}

namespace {
// The recordings of the run, oldest first by their first half.
std::vector<std::vector<int64_t>> recordingsInOrder() {
  std::vector<std::vector<int64_t>> found;
  for (const std::string& name : listFolder("通話記録")) found.push_back(recordedHalves(name));
  std::sort(found.begin(), found.end());
  return found;
}
// Every half from `first` to `last` (line sample numbers), once and in order.
::testing::AssertionResult holdsEveryHalf(const std::vector<int64_t>& halves, int64_t first, int64_t last) {
  if (halves.empty()) return ::testing::AssertionFailure() << "no halves";
  for (size_t i = 0; i < halves.size(); ++i) {
    if (halves[i] < 0) return ::testing::AssertionFailure() << "block " << i << " is no half the device filled";
    if (i > 0 && halves[i] != halves[i - 1] + kBlockBytes / 2)
      return ::testing::AssertionFailure() << "block " << i << " at " << halves[i] << " after " << halves[i - 1];
  }
  if (halves.front() > first || halves.back() < last)
    return ::testing::AssertionFailure() << "holds " << halves.front() << ".." << halves.back() << ", not " << first
                                         << ".." << last;
  return ::testing::AssertionSuccess();
}
}  // namespace

// The main thread held for seconds or minutes (a box nobody answers, a save folder whose writes stall): the capture
// thread goes on, the queue keeps the line, and every half is in the file once, in order, also the ones still queued
// when the window is closed.
TEST_F(CaptureOnAClock, AMainThreadHeldForMinutesCostsTheCallNothing) {
  store(storedRecord(20, 0));
  device.line = [](int64_t n) { return lineSample(n, true); };
  device.endMs = 200000;
  device.messages = {{0, [] { applyMainCommand(kIdManual); }},
                     {3000, mainStall(4000)},
                     {20000, mainStall(30000)},
                     {60000, mainStall(125000)},
                     // Held again, and closed at once when it comes back: what the queue holds is served first.
                     {190000, [] {
                        captureUntil(device.now + 5000);
                        device.quitPosted = true;
                      }}};
  runCaptureLoop(deviceTable, loopTable, 1);
  std::vector<int64_t> halves = recordedHalves();
  EXPECT_TRUE(holdsEveryHalf(halves, 500 * 8, 194500 * 8));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(blockQueue.droppedTotal.load(), 0u);
}

// Held longer than the queue holds: the newest halves give way, the file goes on after the gap, and the user is told
// once, when the main thread is back, how much was lost.
TEST_F(CaptureOnAClock, AQueueThatOverflowsDropsTheNewestAndTellsOnce) {
  store(storedRecord(20, 0));
  device.line = [](int64_t n) { return lineSample(n, true); };
  device.endMs = 60000;
  device.messages = {{0,
                      [] {
                        resetBlockQueue(44);  // 20 s of the line beside the device's news
                        applyMainCommand(kIdManual);
                      }},
                     {5000, mainStall(30000)}};
  runCaptureLoop(deviceTable, loopTable, 1);
  std::vector<int64_t> halves = recordedHalves();
  ASSERT_FALSE(halves.empty());
  size_t gaps = 0;
  int64_t missing = 0;
  for (size_t i = 1; i < halves.size(); ++i) {
    ASSERT_GT(halves[i], halves[i - 1]);
    int64_t skipped = (halves[i] - halves[i - 1]) / (kBlockBytes / 2) - 1;
    if (skipped > 0) ++gaps, missing += skipped;
  }
  EXPECT_EQ(gaps, 1u);
  EXPECT_EQ(static_cast<uint32_t>(missing), blockQueue.droppedTotal.load());
  EXPECT_GE(missing, 18);  // 30 s held, 20 s kept
  EXPECT_LE(missing, 22);
  ASSERT_EQ(ui.messages.size(), 1u);
  char text[512];
  snprintf(text, sizeof text, kAudioDroppedText, static_cast<int>((missing + 1) / 2));
  EXPECT_EQ(ui.messages[0].text, text);
  EXPECT_FALSE(ui.messages[0].ownedByMainWindow);
  EXPECT_EQ(ui.messages[0].caption, "ソルメト");
  EXPECT_GE(halves.back(), (60000 - 1000) * 8);
}

// The box of a long loss: a minute after the first loss of an episode that no half ended, once an episode, whatever
// the box's answer, the device's reopenings or the losses in between.
TEST_F(CaptureOnAClock, ALongLossIsToldOnceAMinuteAfterItsFirstLoss) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> away;
    uint32_t muteFrom;
    std::vector<uint32_t> boxesAfter;  // when the boxes come, from the first loss of their episode's first span
  } cases[] = {
      {"away for good, the box answered at once", {{3000, 400000}}, 0, {3000}},
      {"opens again but stays mute", {}, 3000, {3000}},
      {"two short losses more than a minute apart", {{3000, 8000}, {80000, 85000}}, 0, {}},
      {"a long loss after a told one", {{3000, 70000}, {90000, 160000}}, 0, {3000, 90000}},
      {"back for two halves in the middle", {{3000, 40000}, {43000, 120000}}, 0, {43000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    SetUp();
    store(storedRecord(20, 0x01));
    engineHooks.messageBox = timedBox;
    device.awayAlso = c.away;
    device.muteFromMs = c.muteFrom;
    device.endMs = 300000;
    device.line = [](int64_t n) { return lineSample(n, false); };
    runCaptureLoop(deviceTable, loopTable, 1);
    ASSERT_EQ(device.boxesAt.size(), c.boxesAfter.size());
    for (size_t i = 0; i < c.boxesAfter.size(); ++i) {
      // Seen 3 s after the last half, at a half's end; told a minute after that.
      uint32_t seen = (c.boxesAfter[i] - 1) / 500 * 500 + kDeviceSilentMs;
      EXPECT_GE(device.boxesAt[i], seen + kDeviceLostBoxMs) << i;
      EXPECT_LE(device.boxesAt[i], seen + kDeviceLostBoxMs + 600) << i;
      EXPECT_EQ(ui.messages[i].text, kDeviceLostText);
    }
  }
}

// A loss in Auto on a quiet line: the return starts no recording, and a lone loud half on each side of the loss is
// no sound (two loud halves in a row start a call, and a loss breaks the row). The next call is recorded whole.
TEST_F(CaptureOnAClock, AReturnOnAQuietLineStartsNoRecording) {
  store(storedRecord(20, 0x01));
  device.goneFromMs = 5000;
  device.backAtMs = 9000;
  device.endMs = 50000;
  // The last half before the loss and the first after the return (the device is opened again at 9.5 s) are loud.
  device.line = [](int64_t n) {
    int64_t ms = n / 8;
    return lineSample(n, (ms >= 4000 && ms < 4500) || (ms >= 9500 && ms < 10000) || (ms >= 30000 && ms < 33000));
  };
  runCaptureLoop(deviceTable, loopTable, 1);
  ASSERT_EQ(device.opens.size(), 1u);
  EXPECT_EQ(device.opens[0], 9500u);
  std::vector<std::vector<int64_t>> recordings = recordingsInOrder();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_TRUE(holdsEveryHalf(recordings[0], 29500 * 8, 33000 * 8 - kBlockBytes / 2));
  EXPECT_GE(recordings[0].front(), (30000 - 1500) * 8);
}

// A device lost and back while a box nobody answers is up: the box's loop serves the queue, so the call so far is
// saved at the loss, the status says so under the box, and a call that comes after the return is whole.
TEST_F(CaptureOnAClock, ALossUnderAHeldBoxIsSeenAndTheNextCallIsWhole) {
  store(storedRecord(20, 0x01));
  engineHooks.messageBox = timedBox;
  device.boxUpMs = 40000;
  device.endMs = 60000;
  // The name typed is taken: the writer's box, held, comes up once the first call is saved, and stays 40 s.
  makeFolders("通話記録");
  writeBytes("通話記録/会議.wav", "x");
  device.messages = {{5000, [] { fakeUi->nameBox = "会議"; }}};
  // A call that ends with the line, before the loss: saved at 17.5 s (10 s of silence).
  device.line = [](int64_t n) {
    int64_t ms = n / 8;
    return lineSample(n, (ms >= 2000 && ms < 7000) || (ms >= 30000 && ms < 33000));
  };
  device.goneFromMs = 20000;
  device.backAtMs = 24000;
  runCaptureLoop(deviceTable, loopTable, 1);
  ASSERT_GE(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "指定されたファイル名は既に存在します、\n今回は既定のファイル名形式で保存します。");
  bool lostShown = false;
  for (auto [at, slot] : device.statusSeen)
    if (at > 23000 && at < 26000 && slot == kStatusSlotDeviceLost) lostShown = true;
  EXPECT_TRUE(lostShown);
  std::vector<std::vector<int64_t>> recordings;
  for (const std::string& name : listFolder("通話記録"))
    if (name != "会議.wav") recordings.push_back(recordedHalves(name));
  std::sort(recordings.begin(), recordings.end());
  ASSERT_EQ(recordings.size(), 2u);
  EXPECT_TRUE(holdsEveryHalf(recordings[1], 29500 * 8, 33000 * 8 - kBlockBytes / 2));
  EXPECT_LT(device.boxesAt[0] + device.boxUpMs, 60000u);
}

// A Manual call on hardware that signals each half 50 ms before it is full: every half is taken whole, up to the last
// one before the Stop.
TEST_F(CaptureOnAClock, EarlySignalsStillGiveEveryHalfWholeToTheStop) {
  store(storedRecord(20, 0));
  engineHooks.messageBox = [](bool owned, const char* text, const char* caption, unsigned flags) {
    fakeUi->messages.push_back({owned, text, caption, flags});
    return kIdYes;
  };
  device.earlyMs = 50;
  device.endMs = 12000;
  device.line = [](int64_t n) { return lineSample(n, true); };
  device.messages = {{0, [] { applyMainCommand(kIdManual); }}, {8200, [] { applyMainCommand(kIdStop); }}};
  runCaptureLoop(deviceTable, loopTable, 1);
  ASSERT_EQ(ui.messages.size(), 1u);  // the save prompt, answered Yes
  // From the half after Manual was taken to the half the Stop was taken with (filled 8000..8500 ms), which Yes
  // finishes the file with.
  EXPECT_TRUE(holdsEveryHalf(recordedHalves(), 500 * 8, 8000 * 8));
  EXPECT_EQ(recordedHalves().back(), 8000 * 8);
}

// The device lost and back while the settings window is open: its loop serves the capture side's news, so the main
// window's status says the line is away, then heard again, while the window is still open; a call after it is whole.
TEST_F(CaptureOnAClock, ALossAndReturnUnderTheSettingsWindowShowOnTheStatus) {
  store(storedRecord(20, 0));
  device.goneFromMs = 4000;
  device.backAtMs = 9000;
  device.endMs = 32000;
  device.line = [](int64_t n) { return lineSample(n, n / 8 >= 20000 && n / 8 < 23000); };
  device.messages = {{1000, [] { applyMainCommand(kIdSettings); }}, {16000, [] { applyMainCommand(kIdAuto); }}};
  static std::vector<std::pair<uint32_t, int32_t>> underTheWindow;
  underTheWindow.clear();
  platform.duringSettings = [] {
    for (int turn = 0; turn < 130; ++turn) {
      captureUntil(device.now + 100);
      serveBlocksBetweenMessages();
      underTheWindow.push_back({device.now, recorder.statusSlot});
    }
  };
  runCaptureLoop(deviceTable, loopTable, 1);
  ASSERT_EQ(count(platform.log, "settings"), 1u);
  bool lostSeen = false, heardAgain = false;
  for (auto [at, slot] : underTheWindow) {
    if (slot == kStatusSlotDeviceLost) lostSeen = true;
    if (lostSeen && slot == 0 && at < 12000) heardAgain = true;
  }
  EXPECT_TRUE(lostSeen);
  EXPECT_TRUE(heardAgain);
  std::vector<std::vector<int64_t>> recordings = recordingsInOrder();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_TRUE(holdsEveryHalf(recordings[0], 19500 * 8, 23000 * 8 - kBlockBytes / 2));
}
