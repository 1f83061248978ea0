// The queue between the capture thread and the main thread: whole halves of the line, and the device's news, in order.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/platform_types.h"

// What an entry of the queue carries.
enum class QueueEntryKind : uint8_t {
  Block,       // a whole half of the ring, copied out (`half`: 1 the first half, 0 the second, as the events say)
  Unreadable,  // a half was due but its Lock failed: the block processing sees a failed Lock
  Gap,         // the run of capture broke (a half missed, the device restarted, audio dropped): a failed wait
  Lost,        // the device is gone: released, and being opened again
  LongLoss,    // the device has been away for a minute without a break, told once in a box
  Back,        // the device gives halves again after a loss while they are dropped (the settings window is open)
};

struct QueueEntry {
  QueueEntryKind kind;
  int8_t half;
  uint32_t droppedBlocks;  // Gap: halves dropped because the queue was full since the last Gap that said so
  uint32_t bytes;          // Block: how much of `audio` the half fills
  uint8_t audio[kMaxHalfBytes];
};

// Ten minutes of the line: a main thread held that long (a box nobody answers, a disk that stalls) costs nothing.
constexpr uint32_t kQueueSeconds = 600;
constexpr uint32_t kQueueEntries = kQueueSeconds * 2;
// Entries only the device's news may take, so a loss is told even when the audio filled the queue.
constexpr uint32_t kQueueNewsEntries = 4;

// One producer (the capture thread) and one consumer (the main thread); each entry has one owner at a time: the
// producer until it is pushed, the consumer from `peek` until `pop`.
struct BlockQueue {
  std::atomic<uint32_t> pushed{0};  // entries ever pushed (wraps)
  std::atomic<uint32_t> popped{0};  // entries ever popped (wraps)
  uint32_t capacity = kQueueEntries;  // a test may make it smaller
  // The producer's own: halves dropped since the last Gap that told them, and whether a Gap is owed.
  uint32_t droppedSinceTold = 0;
  bool gapOwed = false;
  std::atomic<uint32_t> droppedTotal{0};  // every half dropped for want of room in this run
  void (*wake)() = nullptr;               // tells the consumer that an entry arrived; may be empty
};

extern BlockQueue blockQueue;

// Empties the queue (both sides idle) and sets its capacity (0: the whole ten minutes).
void resetBlockQueue(uint32_t capacity = 0);

// Producer: a whole half. When the queue is full the half is dropped and counted (the entries waiting lead on from
// what the main thread has already written, so the newest audio gives way), and a Gap carrying the count goes
// before the next entry that fits. Returns false when dropped.
bool pushBlock(int half, const uint8_t* audio, uint32_t bytes);
// Producer: a half that could not be read (`half` as for a block), a break in the run, the device's news. Never
// dropped while the news entries last; a Gap is merged with one still owed. False when it did not fit.
bool pushNews(QueueEntryKind kind, int half = -1);

// Consumer: the oldest entry, or nullptr when none is waiting. It stays the consumer's until popEntry.
const QueueEntry* peekEntry();
void popEntry();
uint32_t queuedEntries();

// The block processing's Lock and Unlock over the entry the consumer holds (the product's engine hooks).
bool lockEntryInHand(uint32_t offset, uint32_t bytes, LockedPieces* pieces);
void unlockEntryInHand(const LockedPieces* pieces);
