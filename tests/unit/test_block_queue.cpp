// The queue between the capture thread and the main thread: order across two threads, overflow, news, the Lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/block_queue.h"
#include "tests/unit/test_support.h"

namespace {
void serialBlock(uint8_t* audio, uint32_t serial) {
  memset(audio, static_cast<int>(serial & 0xFF), kBlockBytes);
  memcpy(audio, &serial, sizeof serial);
}
uint32_t serialOf(const QueueEntry& entry) {
  uint32_t serial;
  memcpy(&serial, entry.audio, sizeof serial);
  return serial;
}
}  // namespace

// One producer and one consumer on threads of their own, a queue small enough to be full and to wrap all the time:
// every block arrives once, in order, with its bytes whole, the news in its place among them.
TEST(BlockQueue, TwoThreadsSeeEveryEntryOnceInOrder) {
  resetBlockQueue(16);
  constexpr uint32_t kBlocks = 20000;
  std::thread producer([] {
    static uint8_t audio[kBlockBytes];
    for (uint32_t serial = 0; serial < kBlocks; ++serial) {
      while (queuedEntries() >= blockQueue.capacity - kQueueNewsEntries) std::this_thread::yield();
      serialBlock(audio, serial);
      ASSERT_TRUE(pushBlock(static_cast<int>(serial & 1), audio, kBlockBytes));
      if (serial % 1000 == 999) {
        while (queuedEntries() >= blockQueue.capacity) std::this_thread::yield();
        ASSERT_TRUE(pushNews(QueueEntryKind::Lost));
      }
    }
  });
  uint32_t expected = 0, news = 0;
  bool whole = true;
  while (expected < kBlocks) {
    const QueueEntry* entry = peekEntry();
    if (!entry) {
      std::this_thread::yield();
      continue;
    }
    if (entry->kind == QueueEntryKind::Lost) {
      EXPECT_EQ(expected % 1000, 0u) << "news out of its place";
      ++news;
    } else {
      ASSERT_EQ(entry->kind, QueueEntryKind::Block);
      ASSERT_EQ(serialOf(*entry), expected);
      EXPECT_EQ(entry->half, static_cast<int8_t>(expected & 1));
      whole = whole && entry->audio[kBlockBytes - 1] == (expected & 0xFF);
      ++expected;
    }
    popEntry();
  }
  producer.join();
  EXPECT_TRUE(whole);
  // The last news came after the last block.
  const QueueEntry* last = peekEntry();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->kind, QueueEntryKind::Lost);
  popEntry();
  EXPECT_EQ(news + 1, kBlocks / 1000);
  EXPECT_EQ(peekEntry(), nullptr);
  EXPECT_EQ(blockQueue.droppedTotal.load(), 0u);
  resetBlockQueue();
}

// Full: the newest blocks give way and are counted; the device's news still gets in; the next block that fits is
// preceded by one break that says how many were dropped.
TEST(BlockQueue, AFullQueueDropsTheNewestAndSaysSoBeforeTheNext) {
  resetBlockQueue(10);  // six blocks beside the four entries kept for news
  uint8_t audio[kBlockBytes];
  for (uint32_t serial = 0; serial < 9; ++serial) {
    serialBlock(audio, serial);
    EXPECT_EQ(pushBlock(0, audio, kBlockBytes), serial < 6) << serial;
  }
  EXPECT_EQ(blockQueue.droppedTotal.load(), 3u);
  EXPECT_TRUE(pushNews(QueueEntryKind::Lost));
  for (uint32_t serial = 0; serial < 6; ++serial) {
    const QueueEntry* entry = peekEntry();
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->kind, QueueEntryKind::Block);
    EXPECT_EQ(serialOf(*entry), serial);
    popEntry();
  }
  // The break owed for the dropped blocks went in before the news.
  const QueueEntry* gap = peekEntry();
  ASSERT_NE(gap, nullptr);
  EXPECT_EQ(gap->kind, QueueEntryKind::Gap);
  EXPECT_EQ(gap->droppedBlocks, 3u);
  popEntry();
  ASSERT_NE(peekEntry(), nullptr);
  EXPECT_EQ(peekEntry()->kind, QueueEntryKind::Lost);
  popEntry();
  serialBlock(audio, 100);
  EXPECT_TRUE(pushBlock(1, audio, kBlockBytes));
  ASSERT_NE(peekEntry(), nullptr);
  EXPECT_EQ(peekEntry()->kind, QueueEntryKind::Block) << "a break told once only";
  EXPECT_EQ(serialOf(*peekEntry()), 100u);
  popEntry();
  EXPECT_EQ(peekEntry(), nullptr);
  resetBlockQueue();
}

// The news has room of its own, and no more: with the audio's room full, four entries of news fit.
TEST(BlockQueue, NewsFitsBesideAFullQueueOfAudio) {
  resetBlockQueue(10);
  uint8_t audio[kBlockBytes] = {};
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pushBlock(0, audio, kBlockBytes));
  EXPECT_TRUE(pushNews(QueueEntryKind::Lost));
  EXPECT_TRUE(pushNews(QueueEntryKind::LongLoss));
  EXPECT_TRUE(pushNews(QueueEntryKind::Unreadable, 1));
  EXPECT_TRUE(pushNews(QueueEntryKind::Lost));
  EXPECT_FALSE(pushNews(QueueEntryKind::Lost));
  EXPECT_EQ(queuedEntries(), 10u);
  resetBlockQueue();
}

// The block processing's Lock reads the entry in hand, whole, in one piece; news has nothing to lock.
TEST(BlockQueue, TheLockReadsTheEntryInHand) {
  resetBlockQueue();
  LockedPieces pieces = {};
  EXPECT_FALSE(lockEntryInHand(0, kBlockBytes, &pieces));
  uint8_t audio[kBlockBytes];
  serialBlock(audio, 7);
  pushBlock(1, audio, kBlockBytes);
  pushNews(QueueEntryKind::Unreadable, 0);
  ASSERT_TRUE(lockEntryInHand(0, kBlockBytes, &pieces));
  EXPECT_EQ(pieces.firstBytes, static_cast<uint32_t>(kBlockBytes));
  EXPECT_EQ(pieces.second, nullptr);
  EXPECT_EQ(memcmp(pieces.first, audio, kBlockBytes), 0);
  popEntry();
  EXPECT_FALSE(lockEntryInHand(0, kBlockBytes, &pieces));
  EXPECT_EQ(peekEntry()->half, 0);
  resetBlockQueue();
}
