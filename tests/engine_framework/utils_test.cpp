/*
 * Exercises the engine's small helpers in isolation: two byte rings, a sink that can be started
 * and stopped, a periodic timer, named shared memory and the CPU feature queries. The rings are
 * checked on one thread for their limits, then between two threads for byte order through the
 * StressOrder template. The timer tests run on the real monotonic clock, so their bounds leave
 * room for scheduling.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/utils/cpu_features.h"
#include "engine/src/utils/ring_buffer.h"
#include "engine/src/utils/shared_memory.h"
#include "engine/src/utils/tick_timer.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using Clock = std::chrono::steady_clock;

namespace {

TEST(RingBuffer, WrapsAndRefusesWhatDoesNotFit) {
  RingBuffer ring;
  EXPECT_EQ(ring.Write("x", 1), -1);  // no data yet
  ASSERT_TRUE(ring.Init(16));
  uint8_t src[16], dst[16];
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i + 1);

  EXPECT_EQ(ring.Write(src, 16), -1);  // a ring of 16 holds 15
  EXPECT_EQ(ring.Count(), 0);
  ASSERT_EQ(ring.Write(src, 15), 1);
  EXPECT_EQ(ring.Count(), 15);
  // Free still says 1 at 15 held, the most this ring takes, so a caller cannot read Free as the
  // number of bytes Write would accept.
  EXPECT_EQ(ring.Free(), 1);
  ASSERT_EQ(ring.Read(dst, 5), 5);
  EXPECT_EQ(std::memcmp(dst, src, 5), 0);
  ASSERT_EQ(ring.Write(src, 5), 1);  // wraps at the end of the array
  EXPECT_EQ(ring.Count(), 15);
  // The ring holds src[5..14] and then src[0..4], so asking for 16 gives the values 6 to 15
  // followed by 1 to 5.
  ASSERT_EQ(ring.Read(dst, 16), 15);
  EXPECT_EQ(std::memcmp(dst, src + 5, 10), 0);
  EXPECT_EQ(std::memcmp(dst + 10, src, 5), 0);

  ASSERT_EQ(ring.Write(src, 4), 1);
  EXPECT_EQ(ring.Read(dst, 10), 4);  // only what it holds
  EXPECT_EQ(ring.Read(dst, 10), 0);
  EXPECT_EQ(ring.Write(src, -1), -1);
  ring.Write(src, 3);
  ring.Clear();
  EXPECT_EQ(ring.Count(), 0);
  EXPECT_FALSE(ring.Init(0));
}

// This ring uses its whole capacity: with 8 of 8 bytes held, the full flag tells full from empty.
// Its reads and writes move the whole length or nothing, where RingBuffer hands out a shorter
// read.
TEST(LockedByteRing, FullFlagAndAllOrNothing) {
  LockedByteRing ring(8);
  uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, dst[9] = {};
  uint32_t got = 0;
  EXPECT_EQ(ring.Write(src, 0), 0u);
  EXPECT_EQ(ring.Write(nullptr, 2), 0u);
  EXPECT_EQ(ring.Write(src, 9), 0u);
  ASSERT_EQ(ring.Write(src, 8), 8u);
  EXPECT_TRUE(ring.IsFull());
  EXPECT_EQ(ring.Count(), 8u);
  EXPECT_EQ(ring.Free(), 0u);
  EXPECT_EQ(ring.Write(src, 1), 0u);

  ASSERT_TRUE(ring.Read(dst, 3, &got));
  EXPECT_EQ(got, 3u);
  EXPECT_FALSE(ring.IsFull());
  ASSERT_EQ(ring.Write(src, 3), 3u);  // wraps
  EXPECT_TRUE(ring.IsFull());
  EXPECT_FALSE(ring.Read(dst, 9, &got));  // more than it holds: nothing taken
  EXPECT_EQ(ring.Count(), 8u);
  ASSERT_TRUE(ring.Read(nullptr, 2, nullptr));  // skipped
  ASSERT_TRUE(ring.Read(dst, 6, &got));
  // After the first read and the second write the ring holds 4 5 6 7 8 1 2 3; the skip drops 4 and
  // 5.
  const uint8_t want[6] = {6, 7, 8, 1, 2, 3};
  EXPECT_EQ(std::memcmp(dst, want, 6), 0);
  EXPECT_EQ(ring.Count(), 0u);
  EXPECT_FALSE(ring.IsFull());

  LockedByteRing none(0);
  EXPECT_EQ(none.Write(src, 1), 0u);
  EXPECT_FALSE(none.Read(dst, 0, &got));
}

// One writer and one reader move a counting byte sequence through each ring in uneven pieces.
template <typename WriteFn, typename ReadFn>
bool StressOrder(WriteFn write, ReadFn read) {
  constexpr uint32_t kTotal = 1 << 21;
  std::atomic<bool> ok{true};
  std::thread writer([&] {
    uint8_t chunk[97];
    uint32_t sent = 0;
    for (uint32_t k = 0; sent < kTotal; ++k) {
      // Piece sizes run from 1 to 97, the size of chunk: 1, 38, 75, 15 and so on. A refused write
      // still advances k, so the next try uses another size, with the bytes built again from sent.
      uint32_t n = 1 + (k * 37) % 97;
      if (n > kTotal - sent) n = kTotal - sent;
      // Multiplying by the odd 131 gives 256 neighbouring positions 256 different byte values, so
      // a lost, doubled or swapped byte shows up in the reader's comparison.
      for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 131);
      if (write(chunk, n))
        sent += n;
      else
        std::this_thread::yield();
    }
  });
  uint8_t chunk[89];
  uint32_t seen = 0;
  for (uint32_t k = 0; seen < kTotal;) {
    uint32_t want = 1 + (k * 53) % 89;
    if (want > kTotal - seen) want = kTotal - seen;  // an all-or-nothing read must be satisfiable
    // n may be smaller than want, as RingBuffer gives what it has, so the check and seen go by n.
    uint32_t n = read(chunk, want);
    if (n == 0) {
      std::this_thread::yield();
      continue;
    }
    // k moves on only after a read that delivered bytes, so a refused size is asked for again
    // until enough have arrived.
    ++k;
    for (uint32_t i = 0; i < n; ++i)
      if (chunk[i] != static_cast<uint8_t>((seen + i) * 131)) ok = false;
    seen += n;
  }
  writer.join();
  return ok;
}

TEST(Rings, KeepByteOrderBetweenTwoThreads) {
  RingBuffer plain;
  ASSERT_TRUE(plain.Init(1000));
  EXPECT_TRUE(StressOrder(
      [&](const uint8_t* p, uint32_t n) { return plain.Write(p, static_cast<int>(n)) == 1; },
      [&](uint8_t* p, uint32_t n) { return static_cast<uint32_t>(plain.Read(p, static_cast<int>(n))); }));

  LockedByteRing locked(7680);
  EXPECT_TRUE(StressOrder([&](const uint8_t* p, uint32_t n) { return locked.Write(p, n) == n; },
                          [&](uint8_t* p, uint32_t n) -> uint32_t {
                            uint32_t got = 0;
                            return locked.Read(p, n, &got) ? got : 0;
                          }));
}

TEST(PlaceholderSink, StartsOnceAndAnswersWhileStarted) {
  PlaceholderSink sink;
  EXPECT_EQ(sink.Notify(1), -1);
  EXPECT_EQ(sink.StartDefault(), 0);
  EXPECT_TRUE(sink.IsStarted());
  EXPECT_EQ(sink.StartDefault(), 0);
  EXPECT_TRUE(sink.IsStarted());
  EXPECT_EQ(sink.Notify(1, 2), 0);
  sink.Stop();
  EXPECT_FALSE(sink.IsStarted());
  EXPECT_EQ(sink.Notify(1, 2), -1);
}

// 20 ms and 40 ms ticks counted over 5 s of the monotonic clock, both timers at once.
TEST(TickTimer, DeliversItsRateWithinTenPercent) {
  auto count = [](uint32_t periodMs, int* ticks) {
    TickTimer t;
    t.Start(periodMs);
    auto end = Clock::now() + std::chrono::seconds(5);
    int n = 0;
    while (Clock::now() < end) {
      t.Wait();
      ++n;
    }
    t.Stop();
    *ticks = n;
  };
  int fast = 0, slow = 0;
  std::thread a(count, 20u, &fast);
  std::thread b(count, 40u, &slow);
  a.join();
  b.join();
  // 5000 ms hold 250 ticks of 20 ms and 125 of 40 ms, hence 225 and 112 as lower bounds. The upper
  // bound of 276 is 275 plus one Wait that began just before the end.
  EXPECT_GE(fast, 225);
  EXPECT_LE(fast, 276);
  EXPECT_GE(slow, 112);
  EXPECT_LE(slow, 138);
}

TEST(TickTimer, StartTwiceMissedTicksAndSignal) {
  TickTimer idle;
  idle.Wait();  // never started: returns at once
  idle.Signal();
  EXPECT_FALSE(idle.HasEvent());
  EXPECT_EQ(idle.TimerId(), 0u);

  TickTimer t;
  t.Start(20);
  uint32_t id = t.TimerId();
  EXPECT_NE(id, 0u);
  t.Start(40);  // keeps the running timer
  EXPECT_EQ(t.TimerId(), id);

  // Five periods without waiting collapse into one pending tick: within the next 30 ms come that
  // one and at most three ticks of the grid (five pending ticks would show as six or more).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto until = Clock::now() + std::chrono::milliseconds(30);
  int quick = 0;
  while (Clock::now() < until) {
    t.Wait();
    ++quick;
  }
  EXPECT_LE(quick, 4);

  // Signal wakes the owner from another thread; Stop releases a blocked Wait.
  std::thread other([&] { t.Signal(); });
  t.Wait();
  other.join();
  std::atomic<bool> released{false};
  TickTimer slow;
  // The period of 100 seconds keeps a tick from ending the Wait, so the release must come from
  // Stop. Stop therefore comes before join, which would otherwise sit out the period.
  slow.Start(100000);
  std::atomic<int> tid{0};
  std::thread waiter([&] {
    tid.store(nvtest::CurrentThreadId());
    slow.Wait();
    released = true;
  });
  EXPECT_TRUE(nvtest::WaitUntilBlocked(tid, [&] { return released.load(); })) << "Wait returned before the period";
  slow.Stop();
  waiter.join();
  EXPECT_TRUE(released.load());
  EXPECT_EQ(slow.TimerId(), 0u);
}

TEST(SharedMemory, NamedBlockIsSharedAndRemovedByItsCreator) {
  // The process id keeps test runs side by side from opening each other's block.
  std::string name = "nv-test-shm-" + std::to_string(getpid());
  SharedMemory a, b;
  ASSERT_TRUE(a.Open(name.c_str(), 332));
  ASSERT_NE(a.GetView(), nullptr);
  ASSERT_TRUE(b.Open(name.c_str(), 100));  // the existing block, not a new one
  ASSERT_NE(b.GetView(), nullptr);
  std::memcpy(a.GetView(), "shared", 7);
  EXPECT_STREQ(static_cast<const char*>(b.GetView()), "shared");
  b.Close();
  EXPECT_EQ(b.GetView(), nullptr);
  // The name goes away when the creator closes; on Linux it would otherwise still be visible as a
  // file under /dev/shm.
  a.Close();
  EXPECT_NE(access(("/dev/shm/" + name).c_str(), F_OK), 0);

  for (const char* bad : {"", "a/b"}) EXPECT_FALSE(a.Open(bad, 16)) << bad;
  EXPECT_FALSE(a.Open(nullptr, 16));
  EXPECT_FALSE(a.Open(name.c_str(), 0));
  EXPECT_FALSE(a.Open(std::string(201, 'n').c_str(), 16));

  SharedMemoryBlock block;
  EXPECT_NE(block.GetView(), nullptr);
  EXPECT_EQ(block.GetOwnerPid(), static_cast<uint32_t>(getpid()));
}

TEST(CpuFeatures, X86_64HasMmxSseAndSse2) {
#if defined(__x86_64__)
  // MMX, SSE and SSE2 belong to the x86-64 baseline, so 1 is the right answer on any such
  // processor.
  EXPECT_EQ(CpuHasMmx(), 1);
  EXPECT_EQ(CpuHasSse(), 1);
  EXPECT_EQ(CpuHasSse2(), 1);
#else
  EXPECT_EQ(CpuHasMmx() | CpuHasSse() | CpuHasSse2(), 0);
#endif
}

}  // namespace
