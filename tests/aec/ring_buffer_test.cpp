/*
 * Checks the ring buffer's counts, element order and pointers on small rings of 32-bit integers. A
 * helper owns one ring and turns reads into vectors, while the tests call the C functions directly
 * where the returned pointer or the read position matters. Expected values depend on the calls
 * made before them in the same test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "aec/aec_ring_buffer.h"

namespace {

struct Ring {
  explicit Ring(size_t n) : r(AecRingBuffer_Create(n, sizeof(int32_t))) { AecRingBuffer_Init(r); }
  ~Ring() { AecRingBuffer_Free(r); }
  size_t Write(std::vector<int32_t> v) { return AecRingBuffer_Write(r, v.data(), v.size()); }
  std::vector<int32_t> Read(size_t n) {
    // The -1 filling would reveal an element that was counted but not copied. Cutting to the
    // returned count makes a short read a shorter vector.
    std::vector<int32_t> t(n, -1);
    const size_t got = AecRingBuffer_Read(r, nullptr, t.data(), n);
    t.resize(got);
    return t;
  }
  AecRingBuffer* r;
};

TEST(AecRingBuffer, WrapsAcrossTheEndAndCutsWritesToTheFreeSpace) {
  Ring ring(4);
  EXPECT_EQ(ring.Write({1, 2, 3}), 3u);
  EXPECT_EQ(ring.Read(2), (std::vector<int32_t>{1, 2}));
  // One unread element leaves three slots: 4 goes into the last, 5 and 6 into the first two.
  EXPECT_EQ(ring.Write({4, 5, 6}), 3u);  // fits, wraps
  EXPECT_EQ(AecRingBuffer_Readable(ring.r), 4u);

  // Across the wrap the elements are copied into the target and the data pointer points there.
  int32_t target[5] = {0};
  void* ptr = nullptr;
  EXPECT_EQ(AecRingBuffer_Read(ring.r, &ptr, target, 5), 4u);
  EXPECT_EQ(ptr, static_cast<void*>(target));
  EXPECT_EQ(std::vector<int32_t>(target, target + 4), (std::vector<int32_t>{3, 4, 5, 6}));

  EXPECT_EQ(ring.Write({7, 8, 9, 10, 11}), 4u);
  EXPECT_EQ(ring.Read(8), (std::vector<int32_t>{7, 8, 9, 10}));
}

TEST(AecRingBuffer, ContiguousReadPointsIntoTheRingWithoutCopying) {
  Ring ring(8);
  ring.Write({1, 2, 3});
  int32_t target[3] = {-1, -1, -1};
  void* ptr = nullptr;
  EXPECT_EQ(AecRingBuffer_Read(ring.r, &ptr, target, 3), 3u);
  // The elements are reached through ptr alone here, since target stays unwritten.
  EXPECT_EQ(ptr, static_cast<void*>(ring.r->data));
  EXPECT_EQ(target[0], -1);
  EXPECT_EQ(static_cast<int32_t*>(ptr)[2], 3);
}

TEST(AecRingBuffer, ReadPositionMovesAreClampedAndRereadOldElements) {
  Ring ring(8);
  ring.Write({1, 2, 3, 4, 5});
  ring.Read(3);
  // Back by at most the free count (6), forward by at most the readable count.
  EXPECT_EQ(AecRingBuffer_MoveReadPtr(ring.r, -2), -2);
  EXPECT_EQ(ring.Read(2), (std::vector<int32_t>{2, 3}));
  // Two elements are readable and six slots free, so the move stops at -6. The eight then readable
  // include three slots never written.
  EXPECT_EQ(AecRingBuffer_MoveReadPtr(ring.r, -100), -6);
  EXPECT_EQ(AecRingBuffer_Readable(ring.r), 8u);
  EXPECT_EQ(AecRingBuffer_MoveReadPtr(ring.r, 100), 8);
  EXPECT_EQ(AecRingBuffer_Readable(ring.r), 0u);
  EXPECT_EQ(ring.Write({6, 7, 8, 9, 10, 11, 12, 13, 14}), 8u);
  EXPECT_EQ(ring.Read(8), (std::vector<int32_t>{6, 7, 8, 9, 10, 11, 12, 13}));
}

// Init reports a missing ring with -1, while transfers and moves answer 0, as if nothing could be
// moved.
TEST(AecRingBuffer, NullRingIsTolerated) {
  int32_t x = 0;
  EXPECT_EQ(AecRingBuffer_Init(nullptr), -1);
  EXPECT_EQ(AecRingBuffer_Write(nullptr, &x, 1), 0u);
  EXPECT_EQ(AecRingBuffer_Read(nullptr, nullptr, &x, 1), 0u);
  EXPECT_EQ(AecRingBuffer_MoveReadPtr(nullptr, 3), 0);
  AecRingBuffer_Free(nullptr);
  Ring ring(4);
  EXPECT_EQ(AecRingBuffer_Write(ring.r, nullptr, 1), 0u);
  EXPECT_EQ(AecRingBuffer_Read(ring.r, nullptr, nullptr, 1), 0u);
}

}  // namespace
