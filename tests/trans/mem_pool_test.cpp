// The datagram pool: size classes and their fall-back, unpooled blocks, refusal of a block given
// back twice, no block held by two owners under concurrent use, and its ring's give-back while a
// take is half-way through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "trans/block_ring.h"
#include "trans/mem_pool.h"

namespace ostrin {
namespace trans {
namespace {

TEST(MemPool, SizeClasses) {
  MemPool pool;
  struct Row {
    uint32_t len, capacity, sizeClass;
  } rows[] = {{0, 256, 2}, {255, 256, 2}, {256, 512, 1}, {511, 512, 1}, {512, 1504, 0}, {1503, 1504, 0}, {1504, 1505, 3}};
  for (const Row& r : rows) {
    std::vector<char> data(r.len, 'x');
    MemBlock* b = pool.alloc(data.data(), r.len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, r.capacity) << r.len;
    EXPECT_EQ(b->sizeClass, r.sizeClass) << r.len;
    EXPECT_EQ(b->length, r.len);
    EXPECT_EQ(b->readOffset, 0u);
    pool.free(b);
  }
  MemBlock* empty = pool.alloc(nullptr, 300);  // no data: length 0, class by len
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(empty->sizeClass, static_cast<uint32_t>(kBlock512));
  pool.free(empty);
  EXPECT_EQ(pool.freeCount(kBlock512), MemPool::kBlocksPerClass);
}

TEST(MemPool, ExhaustedClassFallsBackAndBlocksComeBackInOrder) {
  MemPool pool;
  std::vector<MemBlock*> small;
  for (uint32_t i = 0; i < MemPool::kBlocksPerClass; ++i) small.push_back(pool.alloc("a", 1));
  MemBlock* next = pool.alloc(nullptr, 100);  // 256 list empty: served from 512
  EXPECT_EQ(next->sizeClass, static_cast<uint32_t>(kBlock512));
  next->peer.set(0x0100007F, 4000);
  pool.free(next);
  for (MemBlock* b : small) pool.free(b);
  EXPECT_EQ(pool.freeCount(kBlock256), MemPool::kBlocksPerClass);
  // First in, first out: the block given back goes to the back of its list, its peer kept.
  MemBlock* last = nullptr;
  std::vector<MemBlock*> all;
  for (uint32_t i = 0; i < MemPool::kBlocksPerClass; ++i) all.push_back(last = pool.alloc(nullptr, 300));
  EXPECT_EQ(all.front()->peer.port, 0);
  EXPECT_EQ(last, next);
  EXPECT_EQ(last->peer.port, 4000);
  for (MemBlock* b : all) pool.free(b);
}

TEST(MemPool, BlockGivenBackTwiceIsRefused) {
  MemPool pool;
  MemBlock* b = pool.alloc("x", 1);
  pool.free(b);
  pool.free(b);
  EXPECT_EQ(pool.refusedFrees(), 1u);
  EXPECT_EQ(pool.freeCount(kBlock256), MemPool::kBlocksPerClass);
  MemBlock* x = pool.alloc("y", 1);
  MemBlock* y = pool.alloc("z", 1);
  EXPECT_NE(x, y);
  pool.free(x);
  pool.free(y);
  MemBlock* big = pool.alloc(nullptr, 5000);  // unpooled: deleted when given back
  EXPECT_EQ(big->sizeClass, static_cast<uint32_t>(kBlockUnpooled));
  pool.free(big);
  pool.free(nullptr);
}

TEST(MemPool, ConcurrentUseNeverHandsABlockToTwoOwners) {
  MemPool pool;
  // Index every pooled block once (read-only afterwards).
  std::map<MemBlock*, size_t> index;
  {
    std::vector<MemBlock*> all;
    for (uint32_t len : {10u, 300u, 1000u}) {
      for (uint32_t i = 0; i < MemPool::kBlocksPerClass; ++i) all.push_back(pool.alloc(nullptr, len));
    }
    for (MemBlock* b : all) {
      index.emplace(b, index.size());
      pool.free(b);
    }
  }
  ASSERT_EQ(index.size(), 3 * MemPool::kBlocksPerClass);
  std::vector<std::atomic<int>> holders(index.size());
  std::atomic<bool> twice{false};
  auto worker = [&](uint32_t len) {
    std::vector<MemBlock*> held;
    for (int i = 0; i < 20000; ++i) {
      MemBlock* b = pool.alloc(nullptr, len);
      if (b->sizeClass == kBlockUnpooled) {
        pool.free(b);
        continue;
      }
      if (holders[index.at(b)].fetch_add(1) != 0) twice = true;
      held.push_back(b);
      if (held.size() == 8) {  // give back in batches, so the lists run low now and then
        for (MemBlock* h : held) {
          holders[index.at(h)].fetch_sub(1);
          pool.free(h);
        }
        held.clear();
      }
    }
    for (MemBlock* h : held) {
      holders[index.at(h)].fetch_sub(1);
      pool.free(h);
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t len : {10u, 300u, 1000u, 10u}) threads.emplace_back(worker, len);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(twice.load());
  EXPECT_EQ(pool.freeCount(kBlock256) + pool.freeCount(kBlock512) + pool.freeCount(kBlock1504),
            3 * MemPool::kBlocksPerClass);
  EXPECT_EQ(pool.refusedFrees(), 0u);
}

// Parks the next pop between its claim and its hand-back until released.
struct HoldingHook {
  static std::atomic<bool> hold, parked, release, pushWaited;
  static void afterClaim() {
    if (!hold.exchange(false)) return;
    parked = true;
    while (!release) std::this_thread::yield();
  }
  static void pushWaits() { pushWaited = true; }
};
std::atomic<bool> HoldingHook::hold{false}, HoldingHook::parked{false}, HoldingHook::release{false},
    HoldingHook::pushWaited{false};

// A taker preempted between claiming a cell and handing it back made the next lap's give-back at
// that cell report the ring full, and the pool lost the block: under load the concurrent test
// above ended with hundreds of blocks missing. The give-back now waits for the taker.
TEST(MemPool, GivingBackWaitsForATakeHalfWayThroughInsteadOfLosingTheBlock) {
  BlockRing<int*, 4, HoldingHook> ring;
  int v[6];
  ASSERT_TRUE(ring.push(&v[0]));
  ASSERT_TRUE(ring.push(&v[1]));
  HoldingHook::hold = true;
  std::thread taker([&] { EXPECT_EQ(ring.pop(), &v[0]); });
  while (!HoldingHook::parked) std::this_thread::yield();
  EXPECT_EQ(ring.pop(), &v[1]);
  ASSERT_TRUE(ring.push(&v[2]));
  ASSERT_TRUE(ring.push(&v[3]));
  // The next cell is the parked taker's, one lap on; the ring holds two entries of four. The
  // taker is let go once the push waits for it (or the push has returned).
  std::atomic<bool> pushed{false};
  std::thread releaser([&] {
    while (!HoldingHook::pushWaited && !pushed) std::this_thread::yield();
    HoldingHook::release = true;
  });
  EXPECT_TRUE(ring.push(&v[4]));
  pushed = true;
  releaser.join();
  EXPECT_TRUE(HoldingHook::pushWaited.load()) << "the push waited for the taker";
  taker.join();
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.pop(), &v[2]);
  EXPECT_EQ(ring.pop(), &v[3]);
  EXPECT_EQ(ring.pop(), &v[4]);
  EXPECT_EQ(ring.pop(), nullptr);
  // A ring that really holds as many entries as cells still says so.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ring.push(&v[i]));
  EXPECT_FALSE(ring.push(&v[5]));
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
