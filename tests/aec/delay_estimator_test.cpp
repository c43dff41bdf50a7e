/*
 * Feeds the delay estimator a far-end stream together with the same stream shifted by a known
 * number of blocks, and checks that the answer is the shift plus the look-ahead. The fixture
 * creates the far side first because the near side is built on it. At each step the far block is
 * added before the near block is processed, both for ready-made binary words and for float
 * spectra. A far end that carries no information and out-of-range arguments are tested as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "aec/aec_delay_estimator.h"

namespace {

// The estimator as the canceller sets it up: look-ahead of 15 blocks, allowed offset 6.
class AecDelayEstimatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    far = AecDelayEstimator_CreateFar();
    ASSERT_NE(far, nullptr);
    near = AecDelayEstimator_CreateNear(far);
    ASSERT_NE(near, nullptr);
    ASSERT_EQ(AecDelayEstimator_InitFar(far), 0);
    ASSERT_EQ(AecDelayEstimator_InitNear(near), 0);
    ASSERT_EQ(AecDelayEstimator_SetLookahead(near, 15), 0);
    AecDelayEstimator_SetAllowedOffset(near, 6);
  }
  void TearDown() override {
    AecDelayEstimator_FreeNear(near);
    AecDelayEstimator_FreeFar(far);
  }
  AecFarSpectrum* far = nullptr;
  AecNearSpectrum* near = nullptr;
};

TEST_F(AecDelayEstimatorTest, NearWordsEqualToDelayedFarWordsGiveTheDelayPlusLookahead) {
  for (int d : {0, 7, 40, 109}) {
    ASSERT_EQ(AecDelayEstimator_InitFar(far), 0);
    // The look-ahead from SetUp is not set again here, so it has to survive this call for the
    // final estimate to include it.
    ASSERT_EQ(AecDelayEstimator_InitNear(near), 0);
    std::mt19937 rng(static_cast<unsigned>(d) + 1);
    std::vector<uint32_t> words(700);
    for (auto& w : words) w = rng();
    int estimate = 0;
    for (int n = 0; n < static_cast<int>(words.size()); ++n) {
      AecDelayEstimator_AddFar(far->binaryFar, words[n]);
      // Until d blocks have passed there is no delayed word, so the near end gets 0; from n = d on
      // it repeats word n - d.
      estimate = AecDelayEstimator_Process(near->binary, n >= d ? words[n - d] : 0u);
      if (n == 0) {
        EXPECT_EQ(estimate, -2) << "no delay accepted on the first call";
      }
    }
    // For d = 40 the answer is 55; the largest case, 109, gives 124.
    EXPECT_EQ(estimate, d + 15) << "delay " << d;
  }
}

TEST_F(AecDelayEstimatorTest, SpectraOfADelayedFarEndGiveTheDelayPlusLookahead) {
  const int d = 12;
  std::mt19937 rng(3);
  std::exponential_distribution<float> mag(0.01f);
  std::vector<std::vector<float>> spectra(600, std::vector<float>(kAecEstimatorBins));
  for (auto& s : spectra) {
    for (auto& v : s) v = mag(rng);
  }
  int estimate = 0;
  for (int n = 0; n < static_cast<int>(spectra.size()); ++n) {
    AecDelayEstimator_AddFarSpectrum(far, spectra[n].data(), kAecEstimatorBins);
    estimate = AecDelayEstimator_ProcessNearSpectrum(near, spectra[n >= d ? n - d : 0].data(), kAecEstimatorBins);
  }
  EXPECT_EQ(estimate, d + 15);
}

TEST_F(AecDelayEstimatorTest, ConstantFarEndLeavesTheEstimateAlone) {
  std::mt19937 rng(5);
  // A copy taken before the first call, so the comparisons below show whether 300 uninformative
  // far words changed the learnt statistics.
  AecBinaryDelayEstimator before = *near->binary;
  for (int n = 0; n < 300; ++n) {
    AecDelayEstimator_AddFar(far->binaryFar, 0u);  // no band ever above its mean
    EXPECT_EQ(AecDelayEstimator_Process(near->binary, rng()), -2);
  }
  EXPECT_EQ(std::memcmp(before.meanBitCounts, near->binary->meanBitCounts, sizeof(before.meanBitCounts)), 0);
  EXPECT_EQ(std::memcmp(before.histogram, near->binary->histogram, sizeof(before.histogram)), 0);
}

TEST_F(AecDelayEstimatorTest, RefusesBadLookaheadAndSpectrumSizes) {
  EXPECT_EQ(AecDelayEstimator_SetLookahead(near, -1), -1);
  EXPECT_EQ(AecDelayEstimator_SetLookahead(near, 126), -1);
  // 125 is the largest look-ahead accepted.
  EXPECT_EQ(AecDelayEstimator_SetLookahead(near, 125), 0);
  std::vector<float> s(kAecEstimatorBins, 1.f);
  EXPECT_EQ(AecDelayEstimator_ProcessNearSpectrum(near, s.data(), 64), -1);
  EXPECT_EQ(AecDelayEstimator_ProcessNearSpectrum(nullptr, s.data(), kAecEstimatorBins), -1);
  AecDelayEstimator_AddFarSpectrum(far, s.data(), 64);  // ignored
  EXPECT_EQ(far->farInitialised, 0);
  EXPECT_EQ(AecDelayEstimator_CreateNear(nullptr), nullptr);
}

}  // namespace
