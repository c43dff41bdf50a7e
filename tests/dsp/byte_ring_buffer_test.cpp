/*
 * Tests a byte queue of fixed capacity, first with hand-traced positions around the wrap, then
 * with random traffic against a std::deque. Write and Read move as many bytes as fit or are
 * present and return that number, so a short count is a normal result. A return of -1 is kept for
 * a length that is negative or above the capacity, and for a ring built without a usable capacity.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "audiodsp/byte_ring_buffer.h"

namespace {

using audiodsp::ByteRingBuffer;

// After the first read, bytes 6 and 7 wait at positions 5 and 6. The second write fills positions
// 7 to 9 and 0 to 3, leaving only position 4 free, so the third write stores a single byte.
TEST(ByteRingBuffer, WrapsWithoutOverwritingUnreadBytes) {
  ByteRingBuffer ring(10);
  const uint8_t src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t dst[10] = {};
  EXPECT_EQ(ring.Write(src, 7), 7);
  EXPECT_EQ(ring.Read(dst, 5), 5);
  EXPECT_EQ(ring.Write(src + 3, 7), 7);  // 3 to the end, 4 from the start
  EXPECT_EQ(ring.Available(), 9);
  EXPECT_EQ(ring.Write(src, 3), 1);  // one byte of room left
  EXPECT_EQ(ring.Read(dst, 10), 10);
  const uint8_t expected[10] = {6, 7, 4, 5, 6, 7, 8, 9, 10, 1};
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 10), std::vector<uint8_t>(expected, expected + 10));
  EXPECT_EQ(ring.Available(), 0);
  EXPECT_EQ(ring.Read(dst, 4), 0);
  // Empty and not wrapped again: a full-capacity write fits in one piece.
  EXPECT_EQ(ring.Write(src, 10), 10);
  EXPECT_EQ(ring.Available(), 10);
}

TEST(ByteRingBuffer, LengthLimitsAndExactEnd) {
  ByteRingBuffer ring(10);
  uint8_t buf[11] = {};
  EXPECT_EQ(ring.Write(buf, 11), -1);
  EXPECT_EQ(ring.Write(buf, -1), -1);
  // Asking for more than the capacity is an error even on an empty ring, where a legal length
  // would return 0.
  EXPECT_EQ(ring.Read(buf, 11), -1);
  EXPECT_EQ(ring.Available(), 0);
  EXPECT_EQ(ring.Write(buf, 0), 0);
  EXPECT_EQ(ring.Write(nullptr, 0), 0);
  EXPECT_EQ(ring.Read(buf, 0), 0);
  EXPECT_EQ(ring.Write(buf, 4), 4);
  EXPECT_EQ(ring.Read(buf, 4), 4);
  EXPECT_EQ(ring.Write(buf, 6), 6);  // exactly to the end of the storage
  EXPECT_EQ(ring.Available(), 6);
  EXPECT_EQ(ring.Write(buf, 3), 3);  // wraps at once
  EXPECT_EQ(ring.Available(), 9);
  EXPECT_EQ(ring.Write(buf, 3), 1);
  ring.Clear();
  EXPECT_EQ(ring.Available(), 0);
}

// A ring without storage answers -1 even for Available, which tells it apart from an empty one,
// and Clear does not revive it.
TEST(ByteRingBuffer, InvalidRingRefusesEverything) {
  for (int capacity : {0, -5}) {
    ByteRingBuffer ring(capacity);
    uint8_t buf[4] = {};
    EXPECT_EQ(ring.Write(buf, 1), -1);
    EXPECT_EQ(ring.Read(buf, 1), -1);
    EXPECT_EQ(ring.Available(), -1);
    ring.Clear();
    EXPECT_EQ(ring.Available(), -1);
  }
}

// Random writes and reads against a plain queue: every byte comes out once, in order.
TEST(ByteRingBuffer, BehavesAsABoundedQueue) {
  ByteRingBuffer ring(37);
  std::deque<uint8_t> model;
  std::mt19937 rng(5);
  uint8_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    // Lengths run from 0 to the full 37, so empty, partial and full-capacity transfers all occur.
    // The fixed seed makes a failure repeatable.
    const int len = static_cast<int>(rng() % 38);
    if (rng() & 1) {
      std::vector<uint8_t> src(len);
      for (auto& b : src) b = next++;
      const int n = ring.Write(src.data(), len);
      ASSERT_EQ(n, std::min<int>(len, 37 - static_cast<int>(model.size())));
      model.insert(model.end(), src.begin(), src.begin() + n);
      // Takes back the numbers of refused bytes: if 10 were offered and 4 stored, next drops by 6
      // and the following write starts with the first refused value. The stored sequence therefore
      // has no gaps.
      next = static_cast<uint8_t>(next - (len - n));
    } else {
      std::vector<uint8_t> dst(len);
      const int n = ring.Read(dst.data(), len);
      ASSERT_EQ(n, std::min<int>(len, static_cast<int>(model.size())));
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(dst[i], model.front());
        model.pop_front();
      }
    }
    ASSERT_EQ(ring.Available(), static_cast<int>(model.size()));
  }
}

}  // namespace
