// The voice processor's signal library (block pool, buffers, windows, transforms) and the two
// fixed-point routines of the echo canceller's signal set.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "aec/fixed_point_signal.h"
#include "aec/vp_buffer.h"
#include "tests/aec/vp_pool_fixture.h"

namespace {

using PooledTest = VPPooledTest;

using VPPoolTest = PooledTest;

// Block a goes back before b, so the two later 1028-byte requests show first-in, first-out reuse
// within one size. The 2048 request comes while both are free and must take neither.
TEST_F(VPPoolTest, BlocksAreReusedOnlyForTheSameSizeOldestFirst) {
  void* a = VPBufferPool::Acquire(1028);
  void* b = VPBufferPool::Acquire(1028);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 16);
  VPBufferPool::Release(a);
  VPBufferPool::Release(b);
  void* other = VPBufferPool::Acquire(2048);  // another size: a new block
  EXPECT_NE(a, other);
  EXPECT_NE(b, other);
  EXPECT_EQ(a, VPBufferPool::Acquire(1028));  // released first, reused first
  EXPECT_EQ(b, VPBufferPool::Acquire(1028));
  // Five requests made three blocks, because the last two were met from released ones. None is
  // free, since all three are held again.
  EXPECT_EQ(3u, pool->BlockCount());
  EXPECT_EQ(0u, pool->FreeCount());
  // Raw blocks have no buffer to return them, so they are released by hand before TearDown deletes
  // the pool. A block still held then would be orphaned instead of freed.
  for (void* p : {a, b, other}) VPBufferPool::Release(p);
}

// The test owns its pool instead of using the fixture, because it deletes the pool itself and
// reads the text that the fixture swallows.
TEST(VPPool, DestructionFreesEveryBlockAndReportsCountAndSize) {
  auto* pool = new VPBufferPool(10);
  VPBufferPool::SetGlobal(pool);
  void* held[3];
  // All three are held at once, so none can be reused and three blocks are made. The 2048 request
  // below adds a fourth, giving 4 blocks and 3 x 1028 + 2048 = 5132 bytes.
  for (void*& p : held) p = VPBufferPool::Acquire(1028);
  VPBufferPool::Release(VPBufferPool::Acquire(2048));
  for (void* p : held) VPBufferPool::Release(p);
  testing::internal::CaptureStdout();
  delete pool;
  EXPECT_EQ("Buffer count = 4\nBuffer total size = 5132\n", testing::internal::GetCapturedStdout());
  // The destructor clears the global pointer, so from here there is no pool. Acquire then gives
  // null, and a buffer asked for 8 elements reports length 0, so length() tells what was really
  // obtained.
  EXPECT_EQ(nullptr, VPBufferPool::Global());
  EXPECT_EQ(nullptr, VPBufferPool::Acquire(16)) << "no pool, no storage";
  VPFloatBuffer none(8);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(0, none.length());
}

TEST(VPPool, ABufferHeldPastItsPoolIsFreedByItsLastHolder) {
  // The pool must outlive its buffers; one that does not is orphaned, not freed under them.
  auto* pool = new VPBufferPool(10);
  VPBufferPool::SetGlobal(pool);
  VPFloatBuffer held(64);
  held[63] = 7.f;
  // Both buffers hold the same block when the pool is deleted, so the first reset below must not
  // free it.
  VPFloatBuffer copy = held;
  testing::internal::CaptureStdout();
  delete pool;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(7.f, copy[63]);  // still valid storage (AddressSanitizer would tell otherwise)
  held.reset();
  copy.reset();  // the last holder frees the orphaned block
  // A second pool of the same kind shows that the orphaned block does not turn up in it: it counts
  // just the one block made for fresh.
  auto* next = new VPBufferPool(10);
  VPBufferPool::SetGlobal(next);
  VPFloatBuffer fresh(64);
  EXPECT_EQ(1u, next->BlockCount());
  // Dropped before the pool is deleted, so this pool leaves no orphan.
  fresh.reset();
  testing::internal::CaptureStdout();
  delete next;
  testing::internal::GetCapturedStdout();
}

using VPBufferTest = PooledTest;

TEST_F(VPBufferTest, CopiesShareStorageClonesDoNotAndTheLastCopyReturnsTheBlock) {
  VPFloatBuffer a(4);
  a.zero();
  VPFloatBuffer shared = a;
  VPFloatBuffer cloned = a.clone();
  a[2] = 5.f;
  EXPECT_EQ(5.f, shared[2]);
  EXPECT_EQ(0.f, cloned[2]);
  // Three buffers but two blocks: a and shared hold one together, and the clone has its own.
  EXPECT_EQ(2u, pool->BlockCount());

  float* storage = a.data();
  a.resize(4);  // the same length keeps storage and elements
  EXPECT_EQ(storage, a.data());
  EXPECT_EQ(5.f, a[2]);
  a.resize(5);  // another length: new storage, the copy keeps the old
  EXPECT_NE(storage, a.data());
  EXPECT_EQ(5.f, shared[2]);
  shared.reset();  // the last holder of the old storage
  EXPECT_EQ(1u, pool->FreeCount());
  // The freed block is the one free block of this size, so a new buffer of 4 must get the same
  // address back.
  VPFloatBuffer again(4);
  EXPECT_EQ(storage, again.data());
}

TEST_F(VPBufferTest, ElementOperationsListsAndGrids) {
  VPComplexBuffer a(3), b(3);
  for (int i = 0; i < 3; ++i) {
    a[i] = {static_cast<float>(i + 1), 1.f};
    b[i] = {2.f, static_cast<float>(-i)};
  }
  VPComplexBuffer p = VPMul(a, b);  // (1+i)(2), (2+i)(2-i), (3+i)(2-2i)
  EXPECT_EQ(2.f, p[0].re);
  EXPECT_EQ(2.f, p[0].im);
  EXPECT_EQ(5.f, p[1].re);
  EXPECT_EQ(0.f, p[1].im);
  EXPECT_EQ(8.f, p[2].re);
  EXPECT_EQ(-4.f, p[2].im);
  // Conjugation turns a's imaginary 1 into -1, the difference of the real parts is 1 - 2 = -1, and
  // the power is the squared magnitude without a root, 3 x 3 + 1 x 1 = 10.
  EXPECT_EQ(-1.f, VPConj(a)[1].im);
  EXPECT_EQ(-1.f, VPSub(a, b)[0].re);
  EXPECT_EQ(10.f, VPPower(a)[2]);
  // A real buffer works as a per-element gain on both parts of a complex one: (2+i) x 2 has real
  // part 4, and the gain 0 clears the third element.
  VPFloatBuffer g(3);
  g[0] = 0.5f, g[1] = 2.f, g[2] = 0.f;
  EXPECT_EQ(4.f, VPMul(a, g)[1].re);
  EXPECT_EQ(0.f, VPMul(a, g)[2].im);
  EXPECT_EQ(6.f, VPScale(g, 3.f)[1]);
  EXPECT_EQ(4.f, VPAdd(g, g)[1]);
  VPFloatBuffer shorter(2);
  EXPECT_TRUE(VPMul(g, shorter).empty()) << "the second operand must be at least as long";

  VPBufferGrid<float> grid;
  grid.reshape(3, 2, 5);
  grid.zero();
  // Indices 2, 1 and 4 are the last ones for 3, 2 and 5, so the check covers the far corner of the
  // grid.
  float* kept = grid[2][1].data();
  grid[2][1][4] = 1.f;
  grid.reshape(3, 2, 5);  // unchanged numbers keep the buffers
  EXPECT_EQ(kept, grid[2][1].data());
  EXPECT_EQ(1.f, grid[2][1][4]);
  grid.reshape(3, 2, 6);
  EXPECT_EQ(6, grid[0][0].length());
}

using VPWindowTest = PooledTest;

TEST_F(VPWindowTest, TheFourWindows) {
  VPWindowSet w;
  w.Build(512);
  ASSERT_EQ(512, w.length());
  const VPFloatBuffer& w1 = w.Window(VPWindowSet::kW1);
  const VPFloatBuffer& w3 = w.Window(VPWindowSet::kW3);
  EXPECT_EQ(0.f, w1[0]);
  EXPECT_NEAR(0.f, w1[511], 1e-6f);
  int peak = 0;
  for (int i = 1; i < 512; ++i) {
    if (w1[i] > w1[peak]) peak = i;
    EXPECT_NEAR(w1[i], w1[511 - i], 1e-6f) << i;  // symmetric
  }
  // A symmetric window of even length has its middle at 255.5, between two samples. Either
  // neighbour may win by rounding, and neither has to be exactly 1.
  EXPECT_TRUE(peak == 255 || peak == 256) << peak;
  EXPECT_NEAR(1.f, w1[peak], 1e-5f);
  EXPECT_EQ(0.f, w3[0]);
  for (int i = 192; i <= 320; ++i) EXPECT_EQ(1.f, w3[i]) << i;
  // The flat-top window is not symmetric: it starts at exactly 0 but ends one step above it. Its
  // falling side would reach 0 at index 512, just past the end, which is what makes the overlap
  // sum below come out at 1.
  EXPECT_EQ(static_cast<float>(std::sin(M_PI / 384)), w3[511]);
  // With a hop of 320 the squared flat-top windows of neighbouring frames add up to 1.
  for (int i = 0; i < 192; ++i) EXPECT_NEAR(1.f, w3[i] * w3[i] + w3[320 + i] * w3[320 + i], 2e-7f) << i;
  // The second and fourth windows are the first and third divided by the length. That cancels the
  // factor of 512 which a forward and inverse transform pair leaves.
  EXPECT_EQ(w1[100] / 512.f, w.Window(VPWindowSet::kW2)[100]);
  EXPECT_EQ(w3[100] / 512.f, w.Window(VPWindowSet::kW4)[100]);

  // The storage address shows whether the set was rebuilt. A length of 0 is ignored too, so the
  // old windows stay usable.
  const float* before = w.Window(VPWindowSet::kW1).data();
  w.Build(512);  // the same length changes nothing
  EXPECT_EQ(before, w.Window(VPWindowSet::kW1).data());
  w.Build(0);
  EXPECT_EQ(512, w.length());
}

using VPTransformTest = PooledTest;

TEST_F(VPTransformTest, ForwardMatchesTheDefinitionAndInverseOfForwardScalesBy512) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-20000.f, 20000.f);
  VPFloatBuffer x(512);
  for (int i = 0; i < 512; ++i) x[i] = u(rng);
  VPComplexBuffer X = VPRealFft(x);
  // 512 real samples give bins 0 to 256; the other half would be their conjugates. The bins
  // checked below include both ends, 0 and 256.
  ASSERT_EQ(257, X.length());
  for (int k : {0, 1, 37, 256}) {
    double re = 0, im = 0;
    for (int n = 0; n < 512; ++n) {
      re += x[n] * std::cos(-2 * M_PI * k * n / 512);
      im += x[n] * std::sin(-2 * M_PI * k * n / 512);
    }
    // A bin can reach 512 x 20000 = 10240000, where neighbouring floats are 1 apart, so the
    // tolerance of 1.0 is tight.
    EXPECT_NEAR(re, X[k].re, 1.0) << k;
    EXPECT_NEAR(im, X[k].im, 1.0) << k;
  }
  VPFloatBuffer back = VPRealIfft(X);
  ASSERT_EQ(512, back.length());
  // The inverse does not scale, so the tolerance is multiplied by 512 as well and means 0.01 in
  // units of the input.
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(512.0 * x[i], back[i], 512.0 * 0.01) << i;
  // Sizes without a plan slot of their own give nothing.
  VPFloatBuffer odd(511), huge(4096);
  EXPECT_TRUE(VPRealFft(odd).empty());
  EXPECT_TRUE(VPRealFft(huge).empty());
}

// ---- fixed-point routines ----

TEST(FixedPointSignal, CrossCorrelationShiftsEveryProductBeforeTheSum) {
  int32_t out[4] = {99, 99, 99, 99};
  const int16_t ones[2] = {1, 1}, minusOnes[2] = {-1, -1};
  // Shifting the finished sum would give other values: (1 + 1) >> 1 is 1, not 0, and (-1 - 1) >> 1
  // is -1, not -2.
  CrossCorrelationFix(out, ones, ones, 2, 1, 1, -1);
  EXPECT_EQ(0, out[0]) << "each product 1 >> 1 is 0";
  CrossCorrelationFix(out, minusOnes, ones, 2, 1, 1, -1);
  EXPECT_EQ(-2, out[0]) << "each product -1 >> 1 stays -1";
  out[0] = 99;
  CrossCorrelationFix(out, ones, ones, 2, 0, 0, -1);
  CrossCorrelationFix(out, ones, ones, 2, -3, 0, -1);
  EXPECT_EQ(99, out[0]) << "no values for a count below 1";
  CrossCorrelationFix(out, ones, ones, 0, 3, 0, -1);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 99}), std::vector<int32_t>(out, out + 4)) << "length 0: zeros";

  // Step -1 over one sequence: value i is sum x[j] x[j - i], reading the i samples before it.
  const int16_t buf[6] = {3, -2, 5, 1, 4, -1};
  // Three values with step -1 read back as far as x[-2], so the sequence has to start two samples
  // into its array.
  const int16_t* x = buf + 2;  // {5, 1, 4, -1}, with {3, -2} before it
  CrossCorrelationFix(out, x, x, 4, 3, 0, -1);
  EXPECT_EQ(5 * 5 + 1 * 1 + 4 * 4 + 1, out[0]);
  EXPECT_EQ(5 * -2 + 1 * 5 + 4 * 1 + -1 * 4, out[1]);
  EXPECT_EQ(5 * 3 + 1 * -2 + 4 * 5 + -1 * 1, out[2]);
}

TEST(FixedPointSignal, DecimatingFilterRoundsSaturatesAndChecksItsLengths) {
  const int16_t in[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  int16_t out[4] = {7, 7, 7, 7};
  // Taps carry 12 fractional bits, so 4096 stands for 1.0 and passes a sample through: (2048 +
  // 4096 x 10) >> 12 = 10.
  const int16_t unity = 4096;
  struct {
    int32_t inLength, outLength, taps;
  } refused[] = {{8, 0, 1}, {8, 4, 0}, {6, 4, 1} /* one below 0 + 3 x 2 + 1 */};
  for (const auto& c : refused) {
    EXPECT_EQ(-1, DownsampleFirFix(in, c.inLength, out, c.outLength, &unity, c.taps, 2, 0));
    EXPECT_EQ(7, out[0]) << "nothing written";
  }
  EXPECT_EQ(-1, DownsampleFirFix(in, 8, out, 4, &unity, 1, 0, 0)) << "factor below 1";
  ASSERT_EQ(0, DownsampleFirFix(in, 7, out, 4, &unity, 1, 2, 0));  // exactly long enough
  EXPECT_EQ((std::vector<int16_t>{10, 12, 14, 16}), std::vector<int16_t>(out, out + 4));

  struct {
    int16_t tap, x, y;
  } rounding[] = {{2048, 1, 1},       {2048, -1, 0},      {2048, 3, 2},        {2048, -3, -1},
                  {8192, 20000, 32767}, {8192, -20000, -32768}};
  // Adding 2048 before the shift rounds halves upwards: with the tap 0.5, 3 gives 8192 >> 12 = 2
  // and -3 gives -4096 >> 12 = -1. With the tap 2.0, 20000 would give 40000 and is clamped to
  // 32767.
  for (const auto& c : rounding) {
    int16_t y = 0;
    ASSERT_EQ(0, DownsampleFirFix(&c.x, 1, &y, 1, &c.tap, 1, 1, 0));
    EXPECT_EQ(c.y, y) << c.tap << " x " << c.x;
  }
  // Two taps reach back before the delay: y = (2048 + 4096 in[3] + 2048 in[2]) >> 12.
  const int16_t taps[2] = {4096, 2048};
  int16_t y = 0;
  // The delay of 3 is the index of the newest sample used. The first tap takes in[3] = 13 and the
  // second half of in[2] = 12; with two taps, a delay of 0 would reach before the array.
  ASSERT_EQ(0, DownsampleFirFix(in, 8, &y, 1, taps, 2, 1, 3));
  EXPECT_EQ(13 + 6, y);
}

}  // namespace
