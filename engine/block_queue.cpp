// The queue between the capture thread and the main thread: a ring of entries, each owned by one side at a time.
#include "engine/block_queue.h"

#include <cstring>

BlockQueue blockQueue;

namespace {
// Allocated once, with the program: 9.6 MB that the system gives as pages are first written.
QueueEntry entries[kQueueEntries];

QueueEntry& slot(uint32_t count) { return entries[count % blockQueue.capacity]; }

uint32_t used() {
  return blockQueue.pushed.load(std::memory_order_relaxed) - blockQueue.popped.load(std::memory_order_acquire);
}

void publish() {
  blockQueue.pushed.store(blockQueue.pushed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  if (blockQueue.wake) blockQueue.wake();
}

// The owed Gap, when there is room for it beside `reserve` more entries.
bool payGap(uint32_t room) {
  if (!blockQueue.gapOwed) return true;
  if (used() + 1 > room) return false;
  QueueEntry& entry = slot(blockQueue.pushed.load(std::memory_order_relaxed));
  entry.kind = QueueEntryKind::Gap;
  entry.half = -1;
  entry.droppedBlocks = blockQueue.droppedSinceTold;
  blockQueue.droppedSinceTold = 0;
  blockQueue.gapOwed = false;
  publish();
  return true;
}
}  // namespace

void resetBlockQueue(uint32_t capacity) {
  blockQueue.capacity = capacity == 0 || capacity > kQueueEntries ? kQueueEntries : capacity;
  blockQueue.pushed.store(0);
  blockQueue.popped.store(0);
  blockQueue.droppedSinceTold = 0;
  blockQueue.gapOwed = false;
  blockQueue.droppedTotal.store(0);
}

bool pushBlock(int half, const uint8_t* audio, uint32_t bytes) {
  uint32_t room = blockQueue.capacity > kQueueNewsEntries ? blockQueue.capacity - kQueueNewsEntries : 1;
  if (!payGap(room - 1) || used() + 1 > room) {
    ++blockQueue.droppedSinceTold;
    blockQueue.droppedTotal.fetch_add(1, std::memory_order_relaxed);
    blockQueue.gapOwed = true;
    return false;
  }
  QueueEntry& entry = slot(blockQueue.pushed.load(std::memory_order_relaxed));
  entry.kind = QueueEntryKind::Block;
  entry.half = static_cast<int8_t>(half);
  entry.droppedBlocks = 0;
  entry.bytes = bytes < kMaxHalfBytes ? bytes : kMaxHalfBytes;
  memcpy(entry.audio, audio, entry.bytes);
  publish();
  return true;
}

bool pushNews(QueueEntryKind kind, int half) {
  if (kind == QueueEntryKind::Gap) {
    blockQueue.gapOwed = true;
    return payGap(blockQueue.capacity);
  }
  if (!payGap(blockQueue.capacity - 1) || used() + 1 > blockQueue.capacity) {
    // The last resort: the news entries are gone too; the loss is still a broken run.
    blockQueue.gapOwed = true;
    return false;
  }
  QueueEntry& entry = slot(blockQueue.pushed.load(std::memory_order_relaxed));
  entry.kind = kind;
  entry.half = static_cast<int8_t>(half);
  entry.droppedBlocks = 0;
  publish();
  return true;
}

const QueueEntry* peekEntry() {
  uint32_t popped = blockQueue.popped.load(std::memory_order_relaxed);
  if (blockQueue.pushed.load(std::memory_order_acquire) == popped) return nullptr;
  return &slot(popped);
}

void popEntry() {
  uint32_t popped = blockQueue.popped.load(std::memory_order_relaxed);
  if (blockQueue.pushed.load(std::memory_order_acquire) == popped) return;
  blockQueue.popped.store(popped + 1, std::memory_order_release);
}

uint32_t queuedEntries() {
  return blockQueue.pushed.load(std::memory_order_acquire) - blockQueue.popped.load(std::memory_order_acquire);
}

bool lockEntryInHand(uint32_t, uint32_t bytes, LockedPieces* pieces) {
  const QueueEntry* entry = peekEntry();
  if (!entry || entry->kind != QueueEntryKind::Block || bytes > entry->bytes) return false;
  *pieces = {const_cast<uint8_t*>(entry->audio), bytes, nullptr, 0};
  return true;
}

void unlockEntryInHand(const LockedPieces*) {}
