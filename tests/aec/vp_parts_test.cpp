// The voice processor's parts on their own: delay estimator, candidate delays, the per-delay
// canceller, the suppression gains and the residual echo estimator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aec/vp_buffer.h"
#include "tests/aec/vp_pool_fixture.h"
#include "aec/vp_delay_estimator.h"
#include "aec/vp_echocanceling.h"
#include "aec/vp_residual_estimator.h"
#include "aec/vp_suppressor.h"

namespace {

using VPPartsTest = VPPooledTest;

// ---- delay estimator ----

using VPDelayTest = VPPartsTest;

TEST_F(VPDelayTest, StartsAtZeroWithLagZeroAndDoesNotSmoothWeakScores) {
  VPDelayEstimator est(512, 160, 32, 3);
  ASSERT_TRUE(est.Init(""));
  for (const VPFloatBuffer* s : {&est.Scores(), &est.SmoothedScores()}) {
    ASSERT_EQ(82, s->length());
    for (int i = 0; i < 82; ++i) EXPECT_EQ(0.f, (*s)[i]) << i;
  }
  est.SmoothScores();
  EXPECT_EQ(0, est.SmoothCount());
  // Silence on both sides: invalid binary spectra, nothing scores.
  VPFloatBuffer silent = Filled(512, 0.f);
  for (int i = 0; i < 10; ++i) est.Update(silent, silent);
  EXPECT_EQ(0.f, est.Scores()[80]);
  EXPECT_EQ(0.f, est.Scores()[81]);
}

TEST_F(VPDelayTest, ScoresPeakAtTheLagOfADelayedFarEnd) {
  for (int lag : {0, 6, 41, 79}) {
    VPDelayEstimator est(512, 160, 32, 3);
    ASSERT_TRUE(est.Init(""));
    std::mt19937 rng(static_cast<unsigned>(lag) + 3);
    std::normal_distribution<float> g(0.f, 2000.f);
    const int hops = 120;
    std::vector<float> far(static_cast<size_t>(512 + (hops + 80) * 160));
    for (float& v : far) v = g(rng);
    VPFloatBuffer nearWin(512), farWin(512);
    for (int h = 0; h < hops; ++h) {
      // The near window holds what the far window held `lag` hops before.
      const size_t farStart = static_cast<size_t>((h + lag) * 160);
      const size_t nearStart = farStart - static_cast<size_t>(lag * 160);
      for (int i = 0; i < 512; ++i) {
        farWin[i] = far[farStart + i];
        nearWin[i] = far[nearStart + i];
      }
      est.Update(nearWin, farWin);
    }
    EXPECT_EQ(static_cast<float>(lag), est.Scores()[81]) << lag;
    EXPECT_EQ(1.f, est.Scores()[lag]) << "every bit matches at the echo's lag";
    EXPECT_LT(est.Scores()[(lag + 40) % 80], 0.7f);
    EXPECT_EQ(static_cast<float>(lag), est.SmoothedScores()[81]);
    EXPECT_GT(est.SmoothedScores()[lag], 0.99f);
  }
}

TEST_F(VPDelayTest, BinarySpectraAreValidWithFourToTwentyEightBandsSet) {
  VPDelayEstimator est(512, 160, 32, 3);
  ASSERT_TRUE(est.Init(""));
  for (int set : {3, 4, 28, 29}) {
    VPFloatBuffer p = Filled(257, 0.f);
    for (int b = 0; b < set; ++b) p[32 + 3 * b] = 10.f;
    const VPBinarySpectrum bits = est.BinarySpectrum(p, -1);
    EXPECT_EQ(set, __builtin_popcount(bits.bits)) << set;
    EXPECT_EQ(set >= 4 && set <= 28, bits.valid) << set;
  }
  const VPBinarySpectrum silentNear = est.BinarySpectrum(Filled(257, 0.f), -1);
  const VPBinarySpectrum silentFar = est.BinarySpectrum(Filled(257, 0.f), +1);
  EXPECT_EQ(0u, silentNear.bits);
  EXPECT_EQ(0xffffffffu, silentFar.bits);
  EXPECT_FALSE(silentNear.valid);
  EXPECT_FALSE(silentFar.valid);
}

TEST_F(VPDelayTest, InvalidFramesAddNothingAndTiesGoToTheLowerLag) {
  VPDelayEstimator est(512, 160, 32, 3);
  ASSERT_TRUE(est.Init(""));
  const VPBinarySpectrum p{true, 0x0000ffffu}, q{true, 0x00ffff00u}, invalid{false, 0x0000ffffu};
  for (int age = 0; age < 5; ++age) est.SetBits(true, age, p);
  for (int age = 0; age < 84; ++age) est.SetBits(false, age, (age >= 3 && age <= 7) || (age >= 20 && age <= 24) ? p : q);
  est.ScoreDelays();
  EXPECT_EQ(1.f, est.Scores()[3]);
  EXPECT_EQ(1.f, est.Scores()[20]);
  EXPECT_EQ(3.f, est.Scores()[81]) << "the lower of two equal lags";
  EXPECT_FLOAT_EQ(0.5f, est.Scores()[50]);  // q matches p in half the bits
  est.SetBits(false, 3, invalid);           // lag 3 loses one of its five frames
  est.ScoreDelays();
  EXPECT_FLOAT_EQ(0.8f, est.Scores()[3]);
  EXPECT_EQ(20.f, est.Scores()[81]);
}

TEST_F(VPDelayTest, SmoothingWeightsFollowTheCountOfStrongHops) {
  VPDelayEstimator est(512, 160, 32, 3);
  ASSERT_TRUE(est.Init(""));
  const VPBinarySpectrum p{true, 0x0000ffffu};
  for (int age = 0; age < 5; ++age) est.SetBits(true, age, p);
  for (int age = 0; age < 84; ++age) est.SetBits(false, age, p);  // every lag scores 1
  double expected = 0;
  auto Step = [&](double a) {
    est.ScoreDelays();
    est.SmoothScores();
    expected = a * expected + (1 - a) * 1.0;
  };
  for (int i = 0; i < 4; ++i) Step(0.3);
  EXPECT_EQ(4, est.SmoothCount());
  EXPECT_NEAR(expected, est.SmoothedScores()[10], 1e-6);
  for (int i = 0; i < 16; ++i) Step(0.6);
  EXPECT_NEAR(expected, est.SmoothedScores()[10], 1e-6);
  // A weak hop is not counted and changes nothing.
  const float before = est.SmoothedScores()[10];
  for (int age = 0; age < 84; ++age) est.SetBits(false, age, VPBinarySpectrum{true, 0x00ff00ffu});
  est.ScoreDelays();
  est.SmoothScores();
  EXPECT_EQ(before, est.SmoothedScores()[10]);
  EXPECT_EQ(20, est.SmoothCount());
  for (int age = 0; age < 84; ++age) est.SetBits(false, age, p);
  Step(0.987);
  EXPECT_NEAR(expected, est.SmoothedScores()[10], 1e-6);
}

// ---- candidate delays ----

TEST_F(VPPartsTest, CandidateDelaysComeFromBothScorePeaksAndFurtherStrongLags) {
  struct Peak {
    int lag;
    float value;
  };
  struct Case {
    const char* name;
    std::vector<Peak> instant, smoothed;
    std::vector<int> marked;
    int standIn = 0;  // the processor's delay for the smoothed maximum while there is none
    int keep = -1;    // the processor's learnt filter, marked besides the others
  } cases[] = {
      {"no scores: delay 0 alone", {}, {}, {0}},
      {"the instant peak and its strong neighbours, and the smoothed maximum",
       {{29, 0.9f}, {30, 0.95f}, {31, 0.8f}, {33, 0.6f}},
       {},
       {0, 29, 30, 31}},
      {"a strong lag far from both peaks joins", {{30, 0.95f}, {60, 0.9f}}, {{30, 0.9f}}, {30, 60}},
      {"a smoothed peak below its threshold still counts", {{12, 0.9f}}, {{50, 0.5f}}, {12, 50}},
      // Before the smoothing starts its lag 0 is no delay: weak hops took delay 0 alone.
      {"no smoothed maximum yet: the stand-in in its place", {{49, 0.6f}}, {}, {50}, 50},
      {"no smoothed maximum yet, beside a strong instant peak", {{30, 0.9f}}, {}, {30, 50}, 50},
      {"a smoothed maximum leaves the stand-in out", {}, {{12, 0.9f}}, {12}, 50},
      // The scores' peaks drift off the filter learnt longest: it stays in the choice.
      {"the kept filter beside both peaks", {{30, 0.9f}}, {{16, 0.86f}}, {12, 16, 30}, 0, 12},
      {"a kept filter already marked counts once", {{30, 0.9f}}, {{16, 0.86f}}, {16, 30}, 0, 16},
  };
  for (const Case& c : cases) {
    VPFloatBuffer I = Filled(82, 0.f), S = Filled(82, 0.f);
    for (auto* set : {&c.instant, &c.smoothed}) {
      VPFloatBuffer& s = set == &c.instant ? I : S;
      for (const Peak& p : *set) {
        s[p.lag] = p.value;
        if (p.value > s[80]) {
          s[80] = p.value;
          s[81] = static_cast<float>(p.lag);
        }
      }
    }
    bool marked[80];
    const int count = VPSelectCandidates(I, S, marked, c.standIn, c.keep);
    std::vector<int> got;
    for (int d = 0; d < 80; ++d)
      if (marked[d]) got.push_back(d);
    EXPECT_EQ(c.marked, got) << c.name;
    EXPECT_EQ(static_cast<int>(c.marked.size()), count) << c.name;
  }
  // Many strong lags: the further ones stop at 15 candidates.
  VPFloatBuffer I = Filled(82, 0.9f), S = Filled(82, 0.f);
  I[81] = 40.f;
  bool marked[80];
  EXPECT_EQ(15, VPSelectCandidates(I, S, marked));
  EXPECT_TRUE(marked[0]) << "the smoothed maximum (lag 0)";
  EXPECT_TRUE(marked[36] && marked[43]);
  const int unmarked = static_cast<int>(std::find(marked, marked + 80, false) - marked);
  ASSERT_LT(unmarked, 80);
  EXPECT_EQ(16, VPSelectCandidates(I, S, marked, 0, unmarked)) << "the kept filter goes beyond the 15";
  EXPECT_TRUE(marked[unmarked]);
}

// ---- canceller ----

class VPCancellerTest : public VPPartsTest {
 protected:
  void SetUp() override {
    VPPartsTest::SetUp();
    canceller.reset(new VPEchocanceling(512, 160, 80, 3, 3, 1));
    ASSERT_TRUE(canceller->Init());
    for (int i = 0; i < 5; ++i) {
      nearSpec[i].resize(257);
      nearPow[i].resize(257);
      farSpec[i].resize(257);
      farPow[i].resize(257);
    }
    error.resize(257);
    echo.resize(257);
  }
  void TearDown() override {
    canceller.reset();
    for (int i = 0; i < 5; ++i) {
      nearSpec[i].reset();
      nearPow[i].reset();
      farSpec[i].reset();
      farPow[i].reset();
    }
    error.reset();
    echo.reset();
    VPPartsTest::TearDown();
  }
  // Far frames of random spectra; near frame i = gain x far frame i (+ independent near sound).
  void MakeFrames(std::mt19937& rng, VPComplex gain, float farLevel, float nearLevel) {
    std::normal_distribution<float> g(0.f, 1.f);
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 257; ++k) {
        farSpec[i][k] = {farLevel * g(rng), farLevel * g(rng)};
        const VPComplex f = farSpec[i][k];
        nearSpec[i][k] = {gain.re * f.re - gain.im * f.im + nearLevel * g(rng),
                          gain.re * f.im + gain.im * f.re + nearLevel * g(rng)};
      }
    }
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 257; ++k) {
        nearPow[i][k] = nearSpec[i][k].re * nearSpec[i][k].re + nearSpec[i][k].im * nearSpec[i][k].im;
        farPow[i][k] = farSpec[i][k].re * farSpec[i][k].re + farSpec[i][k].im * farSpec[i][k].im;
      }
    }
  }
  VPFrameList Near() {
    VPFrameList l;
    l.count = 3;
    for (int i = 0; i < 3; ++i) l.spectra[i] = &nearSpec[i], l.powers[i] = &nearPow[i];
    return l;
  }
  VPFrameList Far() {
    VPFrameList l;
    l.count = 4;
    for (int i = 0; i < 4; ++i) l.spectra[i] = &farSpec[i], l.powers[i] = &farPow[i];
    return l;
  }
  std::unique_ptr<VPEchocanceling> canceller;
  VPComplexBuffer nearSpec[5], farSpec[5], error, echo;
  VPFloatBuffer nearPow[5], farPow[5];
};

TEST_F(VPCancellerTest, ASilentFarEndAdaptsNothingAndLeavesTheNearFrame) {
  std::mt19937 rng(1);
  MakeFrames(rng, {0.f, 0.f}, 0.f, 100.f);
  const float r = canceller->EvaluateDelay(Near(), Far(), 12, error, echo);
  double expected = 0;
  for (int k = 0; k < 257; ++k) {
    EXPECT_EQ(0.f, echo[k].re);
    EXPECT_EQ(nearSpec[1][k].re, error[k].re) << "the previous hop's near frame is cleaned";
    EXPECT_EQ(nearSpec[1][k].im, error[k].im);
    if (k >= 16 && k < 240) expected += nearPow[1][k];
  }
  EXPECT_NEAR(expected, r, expected * 1e-5);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 257; ++k) ASSERT_EQ(0.f, canceller->Filter(12, j)[k].re);
  VPComplexBuffer wrong(100);
  EXPECT_EQ(-1.f, canceller->EvaluateDelay(Near(), Far(), 12, wrong, echo));
}

TEST_F(VPCancellerTest, TheFilterOfTheRightDelayLearnsTheEchoPath) {
  std::mt19937 rng(2);
  const VPComplex path{0.4f, -0.3f};
  double uncancelled = 0, residual = 0;
  for (int call = 0; call < 60; ++call) {
    MakeFrames(rng, path, 1000.f, 10.f);  // echo 34 dB above the near end's own sound
    residual = canceller->EvaluateDelay(Near(), Far(), 33, error, echo);
    uncancelled = 0;
    for (int k = 16; k < 240; ++k) uncancelled += nearPow[1][k];
  }
  EXPECT_LT(residual, uncancelled * 1e-3) << "the residual falls by more than 30 dB";
  // Tap 0 carries the path; bin 0 is never adapted; other delays are untouched.
  EXPECT_NEAR(path.re, canceller->Filter(33, 0)[100].re, 0.01);
  EXPECT_NEAR(path.im, canceller->Filter(33, 0)[100].im, 0.01);
  EXPECT_EQ(0.f, canceller->Filter(33, 0)[0].re);
  EXPECT_EQ(0.f, canceller->Filter(32, 0)[100].re);
}

TEST_F(VPCancellerTest, CoherenceIsZeroWhereTheNearEndIsFarStrongerAndBelowTheOverallThreshold) {
  std::mt19937 rng(3);
  MakeFrames(rng, {0.5f, 0.f}, 1000.f, 0.f);
  for (int i = 0; i < 3; ++i) {
    nearPow[i][200] = 1e4f * farPow[i][200] * 2.f;  // far stronger near end in bin 200
  }
  std::vector<float> c(257);
  canceller->Coherence(Near(), Far(), c.data());
  EXPECT_GT(c[0], 0.8f);
  EXPECT_EQ(0.f, c[200]);
  EXPECT_GT(c[201], 0.99f);
  // Unrelated near and far: no coherence anywhere.
  MakeFrames(rng, {0.f, 0.f}, 1000.f, 1000.f);
  canceller->Coherence(Near(), Far(), c.data());
  for (float v : c) ASSERT_EQ(0.f, v);
}

// A tap's adaptation runs four bins at a time and the bins left over one by one. Fed the same
// values in every bin, a canceller of 8 bins (bins 1..4 in the lanes, 5..7 alone) keeps the same
// filters and predicts the same echo in every bin, to the bit, whether the bins' coherence passes
// the threshold or not.
TEST_F(VPPartsTest, TheCancellersBinsInLanesAndLeftOverAdaptAlike) {
  {
    VPEchocanceling canceller(14, 7, 1, 3, 3, 1);
    ASSERT_TRUE(canceller.Init());
    ASSERT_EQ(8, canceller.Bins());
    VPComplexBuffer nearSpec[3], farSpec[4], error(8), echo(8);
    VPFrameList nearList, farList;
    nearList.count = 3;
    farList.count = 4;
    for (int i = 0; i < 4; ++i) {
      if (i < 3) nearList.spectra[i] = &nearSpec[i];
      farList.spectra[i] = &farSpec[i];
    }
    std::mt19937 rng(6);
    std::normal_distribution<float> g(0.f, 1000.f);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    int adapted = 0, kept = 0;
    for (int call = 0; call < 60; ++call) {
      for (int i = 0; i < 4; ++i) {
        const VPComplex f{g(rng), g(rng)}, n{0.4f * f.re + 0.3f * f.im + 0.05f * g(rng), 0.4f * f.im - 0.3f * f.re};
        farSpec[i].resize(8);
        for (int k = 0; k < 8; ++k) farSpec[i][k] = f;
        if (i < 3) {
          nearSpec[i].resize(8);
          for (int k = 0; k < 8; ++k) nearSpec[i][k] = n;
        }
      }
      const float binCoherence = 0.6f + 0.4f * u(rng);  // the threshold is 0.75
      (binCoherence > 0.75f ? adapted : kept) += 1;
      float c[8];
      c[0] = 0.85f + 0.1f * u(rng);
      for (int k = 1; k < 8; ++k) c[k] = binCoherence;
      canceller.Adapt(c, nearList, farList, 0, error, echo);
      for (int k = 2; k < 8; ++k) {
        ASSERT_EQ(0, std::memcmp(&echo[1], &echo[k], sizeof(VPComplex))) << "call " << call << ", bin " << k;
        for (int j = 0; j < 3; ++j)
          ASSERT_EQ(0, std::memcmp(&canceller.Filter(0, j)[1], &canceller.Filter(0, j)[k], sizeof(VPComplex)))
              << "call " << call << ", tap " << j << ", bin " << k;
      }
    }
    EXPECT_GT(adapted, 10);
    EXPECT_GT(kept, 10);
    EXPECT_NE(0.f, canceller.Filter(0, 0)[5].re) << "the bins left over adapted";
  }
}

// A filter's first adapting hops fit the frames they see (from nothing, the smoothed cross-spectrum
// over the smoothed far power is that hop's own ratio), so a filter counts as learnt only after
// five of them, or on a hop where it explains at least half of the near frame.
TEST_F(VPCancellerTest, AFilterCountsAsLearntAfterFiveAdaptingHopsOrWhereItExplainsHalfTheFrame) {
  std::mt19937 rng(5);
  EXPECT_EQ(VPStanding::kNever, canceller->Standing(20, 0.f, 1.f));
  for (int hop = 1; hop <= kLearntHops; ++hop) {
    MakeFrames(rng, {0.4f, -0.3f}, 1000.f, 10.f);
    const float r = canceller->EvaluateDelay(Near(), Far(), 20, error, echo);
    ASSERT_GE(r, 0.f);
    ASSERT_EQ(hop, canceller->AdaptedHops(20));
    const float nearEnergy = canceller->BandEnergy(nearSpec[1]);
    EXPECT_EQ(hop < kLearntHops ? VPStanding::kLearning : VPStanding::kLearnt,
              canceller->Standing(20, 0.9f * nearEnergy, nearEnergy))
        << hop;
    EXPECT_EQ(VPStanding::kLearnt, canceller->Standing(20, 0.5f * nearEnergy, nearEnergy)) << hop;
  }
  EXPECT_EQ(VPStanding::kNever, canceller->Standing(21, 0.f, 1.f)) << "other delays are untouched";
}

// While the residual reduction hears near-end talk a delay adapts only on hops at least 0.9
// coherent; otherwise above 0.8. The near end's own sound sets the hop's coherence.
TEST_F(VPCancellerTest, InNearEndTalkOnlyAHopAtLeastNinetyPercentCoherentAdapts) {
  std::mt19937 rng(7);
  float coherence[257];
  int between = 0, above = 0;
  for (float nearLevel : {100.f, 200.f, 260.f, 320.f, 400.f, 500.f, 650.f}) {
    for (bool talk : {false, true}) {
      MakeFrames(rng, {0.5f, 0.f}, 1000.f, nearLevel);
      canceller->Coherence(Near(), Far(), coherence);
      const float c0 = coherence[0];
      canceller->SetNearTalk(talk);
      const int hops = canceller->AdaptedHops(30);
      const VPComplex before = canceller->Filter(30, 0)[100];
      ASSERT_GE(canceller->EvaluateDelay(Near(), Far(), 30, error, echo), 0.f);
      const bool adapts = c0 > 0.8f && (!talk || c0 >= VPEchocanceling::kTalkCoherence);
      EXPECT_EQ(adapts ? hops + 1 : hops, canceller->AdaptedHops(30)) << "level " << nearLevel << " talk " << talk
                                                                       << " coherence " << c0;
      if (!adapts) {
        EXPECT_EQ(before.re, canceller->Filter(30, 0)[100].re) << "a held filter still predicts";
        EXPECT_EQ(before.im, canceller->Filter(30, 0)[100].im);
      }
      between += talk && c0 > 0.8f && c0 < 0.9f;
      above += talk && c0 >= 0.9f;
    }
  }
  EXPECT_GT(between, 0) << "a talk hop between 0.8 and 0.9 was tried";
  EXPECT_GT(above, 0) << "and one above";
  canceller->SetNearTalk(false);
}

TEST_F(VPCancellerTest, TheMostAdaptedFilterIsTheOneThatAdaptedOnTheMostHops) {
  EXPECT_EQ(0, canceller->MostAdapted()) << "none adapted";
  std::mt19937 rng(6);
  auto adapt = [&](int d) {
    MakeFrames(rng, {0.4f, -0.3f}, 1000.f, 10.f);
    ASSERT_GE(canceller->EvaluateDelay(Near(), Far(), d, error, echo), 0.f);
  };
  adapt(40);
  adapt(12);
  EXPECT_EQ(12, canceller->MostAdapted()) << "equal hops: the lower delay";
  adapt(40);
  EXPECT_EQ(40, canceller->MostAdapted());
}

// The learnt candidates' echo for the residual reduction: per bin the largest of the winner's and
// of those candidates whose residual is within twice the winner's.
TEST_F(VPPartsTest, TheLargestNearEchoTakesOnlyCandidatesNearTheWinner) {
  VPFloatBuffer winner = Filled(257, 10.f), into(257);
  VPBufferList<float> echoes;
  echoes.reshape(3, 257);
  for (int k = 0; k < 257; ++k) {
    echoes[0][k] = k < 100 ? 50.f : 1.f;   // near the winner: takes bins 0..99
    echoes[1][k] = k >= 200 ? 70.f : 2.f;  // just within twice the residual: bins 200..256
    echoes[2][k] = 1000.f;                 // too far off
  }
  const float residuals[3] = {1.5f, 2.f, 2.01f};
  VPLargestNearEcho(winner, echoes, residuals, 3, 1.f, 2.f, into);
  for (int k = 0; k < 257; ++k) ASSERT_EQ(k < 100 ? 50.f : k >= 200 ? 70.f : 10.f, into[k]) << k;
  VPLargestNearEcho(winner, echoes, residuals, 0, 1.f, 2.f, into);
  for (int k = 0; k < 257; ++k) ASSERT_EQ(10.f, into[k]) << "none kept: the winner's";
}

// The hop's delay choice between standings (residual and echo energies over the near frame's 1).
TEST(VPDelayChoice, AFilterStillLearningDisplacesALearntOneOnlyWithAsMuchEcho) {
  constexpr VPStanding kNever = VPStanding::kNever, kLearning = VPStanding::kLearning, kLearnt = VPStanding::kLearnt;
  struct Row {
    VPDelayCandidate a, best;
    bool displaces;
  } rows[] = {
      // Adapted on a hop or two, it misses most of the echo that the learnt filter finds.
      {{kLearning, 0.8f, 0.05f}, {kLearnt, 0.9f, 0.5f}, false},
      {{kLearning, 0.8f, 0.6f}, {kLearnt, 0.9f, 0.5f}, true},
      {{kLearnt, 0.9f, 0.5f}, {kLearning, 0.8f, 0.05f}, true},
      {{kLearnt, 0.9f, 0.5f}, {kLearning, 0.8f, 0.6f}, false},
      {{kLearnt, 1.1f, 0.5f}, {kLearning, 0.8f, 0.05f}, true},
      // One that never adapted predicts nothing and displaces none that has.
      {{kNever, 0.1f, 0.f}, {kLearning, 0.9f, 0.1f}, false},
      {{kLearning, 0.9f, 0.1f}, {kNever, 0.1f, 0.f}, true},
      // Between equals the lower residual; on a tie the earlier (lower) delay stays.
      {{kLearnt, 0.3f, 0.1f}, {kLearnt, 0.4f, 0.6f}, true},
      {{kLearnt, 0.4f, 0.6f}, {kLearnt, 0.4f, 0.6f}, false},
      {{kNever, 0.9f, 0.f}, {kNever, 1.f, 0.f}, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.displaces, VPDisplaces(r.a, r.best))
        << static_cast<int>(r.a.standing) << " " << r.a.residual << " " << r.a.echo << " against "
        << static_cast<int>(r.best.standing) << " " << r.best.residual << " " << r.best.echo;
  }
}

TEST_F(VPCancellerTest, CommitLimitsTheErrorToTheNearPowerOutsideBinZero) {
  std::mt19937 rng(4);
  MakeFrames(rng, {0.f, 0.f}, 10.f, 100.f);
  for (int k = 0; k < 257; ++k) {
    const float s = k % 2 || k == 0 ? 3.f : 0.5f;  // odd bins and bin 0: 9 times the near power
    error[k] = {nearSpec[1][k].re * s, nearSpec[1][k].im * s};
    echo[k] = {1.f, 0.f};
  }
  canceller->Commit(Near(), error, echo, 1);
  const VPFloatBuffer& p = canceller->ErrorPower(1);
  EXPECT_NEAR(9.f, p[0] / nearPow[1][0], 1e-4) << "bin 0 is not limited";
  for (int k = 1; k < 257; ++k) {
    EXPECT_LE(p[k], 1.2f * nearPow[1][k]) << k;
    if (k % 2) {
      EXPECT_NEAR(nearPow[1][k], p[k], nearPow[1][k] * 1e-5) << k;
      EXPECT_NEAR(nearPow[1][k], error[k].re * error[k].re + error[k].im * error[k].im, nearPow[1][k] * 1e-4);
    }
  }
  EXPECT_EQ(1.f, canceller->EchoPower(1)[5]);
  EXPECT_EQ(0.f, canceller->EchoPower(0)[5]) << "the other slot is untouched";
}

// ---- suppression gains ----

class VPSuppressorTest : public VPPartsTest {
 protected:
  void SetUp() override {
    VPPartsTest::SetUp();
    ASSERT_EQ(0, s.Init(16000));
    gains = Filled(257, -1.f);
  }
  void TearDown() override {
    s = VPSuppressor();
    gains.reset();
    VPPartsTest::TearDown();
  }
  VPSuppressor s;
  VPFloatBuffer gains;
};

TEST_F(VPSuppressorTest, RefusesOtherRatesAndMissingStorage) {
  VPSuppressor other;
  EXPECT_EQ(-1, other.Init(8000));
  VPFloatBuffer none;
  EXPECT_EQ(-1, s.ComputeGainsAec(none, Filled(257, 0.f), gains));
  EXPECT_EQ(-1, s.ComputeGainsAec(Filled(257, 0.f), Filled(257, 0.f), none));
  EXPECT_EQ(0, s.Aec().frames) << "a refused call changes nothing";
  // Bin 0's weights are 1 and 0: its gain is band 0's.
  EXPECT_EQ(0, s.BankLeft(0));
  EXPECT_EQ(1.f, s.FilterLeft(0));
  EXPECT_EQ(22, s.BankLeft(255));
}

// The bands that the fold sums in registers (the filterbank's left bands ascending) are the
// scatter of every bin's two shares in the order of the bins, to the bit.
TEST_F(VPSuppressorTest, TheBandFoldEqualsTheScatterOverTheBins) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<float> bins(VPSuppressor::kBins);
    for (float& v : bins) v = 1e6f * u(rng) * u(rng) * u(rng);
    float scatter[VPSuppressor::kBands] = {}, folded[VPSuppressor::kBands];
    for (int k = 0; k < VPSuppressor::kBins; ++k) {
      scatter[s.BankLeft(k)] += s.FilterLeft(k) * bins[k];
      scatter[s.BankRight(k)] += s.FilterRight(k) * bins[k];
    }
    s.ComputeBands(bins.data(), folded, VPSuppressor::kBins);
    EXPECT_EQ(0, std::memcmp(scatter, folded, sizeof(folded))) << trial;
  }
}

TEST_F(VPSuppressorTest, ZeroInputGivesFiniteGainsAndAConstantBinIsTakenForNoise) {
  ASSERT_EQ(0, s.ComputeGainsAec(Filled(257, 0.f), Filled(257, 0.f), gains));
  for (int k = 0; k < 256; ++k) ASSERT_TRUE(std::isfinite(gains[k])) << k;
  EXPECT_EQ(s.LastBandGains(false)[0], gains[0]);
  // A constant spectrum: after a few minimum windows its bins hold noise only and are suppressed.
  VPFloatBuffer E = Filled(257, 1e6f), R = Filled(257, 0.f);
  std::vector<float> early;
  for (int call = 0; call < 200; ++call) {
    ASSERT_EQ(0, s.ComputeGainsAec(E, R, gains));
    if (call == 5) early.assign(gains.data(), gains.data() + 256);
  }
  EXPECT_NEAR(1e6, s.Aec().noise[100], 1e4);
  for (int k = 0; k < 256; k += 25) EXPECT_LT(gains[k], 0.5f * early[k]) << k;
}

TEST_F(VPSuppressorTest, AnUnusableEchoEstimateOnlyLetsTheEchoNoiseDecay) {
  ASSERT_EQ(0, s.ComputeGainsAec(Filled(257, 1.f), Filled(257, 1000.f), gains));
  EXPECT_EQ(1000.f, s.Aec().echoNoise[40]);
  for (float r0 : {-1.f, 2.56e11f, NAN}) {
    VPFloatBuffer R = Filled(257, 5000.f);
    R[0] = r0;
    const float before = s.Aec().echoNoise[40];
    ASSERT_EQ(0, s.ComputeGainsAec(Filled(257, 1.f), R, gains));
    EXPECT_FLOAT_EQ(0.6f * before, s.Aec().echoNoise[40]) << r0;
  }
}

TEST_F(VPSuppressorTest, TheTwoBanksKeepTheirOwnState) {
  VPSuppressor alone;
  ASSERT_EQ(0, alone.Init(16000));
  VPFloatBuffer solo = Filled(257, 0.f);
  std::mt19937 rng(6);
  std::exponential_distribution<float> e(1e-5f);
  for (int call = 0; call < 300; ++call) {
    VPFloatBuffer a(257), b(257);
    for (int k = 0; k < 257; ++k) a[k] = e(rng), b[k] = 50.f * e(rng);
    ASSERT_EQ(0, s.ComputeGainsAec(a, Filled(257, 10.f), gains));
    VPFloatBuffer rerGains(257);
    ASSERT_EQ(0, s.ComputeGainsReR(b, Filled(257, 0.f), rerGains));
    ASSERT_EQ(0, alone.ComputeGainsAec(a, Filled(257, 10.f), solo));
    for (int k = 0; k < 256; ++k) ASSERT_EQ(solo[k], gains[k]) << call << " " << k;
  }
  EXPECT_EQ(300, s.ReR().frames);
  EXPECT_NE(s.Aec().noise[50], s.ReR().noise[50]);
}

// After a talk the residual echo reduction's gates close on the first call where the echo
// explains the frame: its bands' a-priori SNR is then the frame's own, without the talk's output
// power (from a talk's 100, smoothed at 0.85, that took about 40 calls, 0.8 s; falling at 0.2,
// up to 16). Without that word from the estimator, and in the hop's bank, it keeps its smoothing.
TEST_F(VPSuppressorTest, AfterATalkTheReductionsGatesCloseWithinFramesOfEchoAlone) {
  const VPFloatBuffer talk = Filled(257, 1e9f), echo = Filled(257, 1e5f);
  struct Row {
    bool rer, echoOnly;
    int atMost, atLeast;  // calls until the bands' mean a-priori SNR is below 0.15
  } rows[] = {{true, true, 1, 1}, {true, false, 100, 35}, {false, false, 100, 35}};
  for (const Row& r : rows) {
    VPSuppressor t;
    ASSERT_EQ(0, t.Init(16000));
    auto call = [&](const VPFloatBuffer& E, bool echoOnly) {
      return r.rer ? t.ComputeGainsReR(E, echo, gains, echoOnly) : t.ComputeGainsAec(E, echo, gains);
    };
    auto zeta = [&] {
      const VPSuppressorBank& bank = r.rer ? t.ReR() : t.Aec();
      float z = 0.f;
      for (int b = 5; b <= 19; ++b) z += bank.zeta[b];
      return z / 15.f;
    };
    for (int n = 0; n < 100; ++n) ASSERT_EQ(0, call(echo, r.echoOnly));  // the echo alone, learnt
    for (int n = 0; n < 50; ++n) ASSERT_EQ(0, call(talk, false));
    ASSERT_GT(zeta(), 50.f);
    int calls = 0;
    while (zeta() >= 0.15f && calls < 100) {
      ASSERT_EQ(0, call(echo, r.echoOnly));
      ++calls;
    }
    EXPECT_LE(calls, r.atMost) << (r.rer ? "ReR" : "AEC") << (r.echoOnly ? ", echo alone" : "");
    EXPECT_GE(calls, r.atLeast) << (r.rer ? "ReR" : "AEC") << (r.echoOnly ? ", echo alone" : "");
    if (r.echoOnly) {
      EXPECT_LT(t.LastBandGains(true)[10], 0.05f) << "the gates closed";
    }
  }
}

// On a frame the echo does not explain, the residual echo reduction's bands open at once: after
// the echo alone their smoothed speech absence is near 1, and at a moderate SNR it held a word's
// first frames after a pause at 0.001 squared (10 dB above the echo, 5e-7 on the first frame; with
// the band open, 0.1, and 0.2 with its a-priori SNR rising keeping half rather than 0.85). A frame
// taken as the echo alone, and the hop's bank, keep the smoothing.
TEST_F(VPSuppressorTest, TheReductionsBandsOpenOnTheFirstFrameOfTalk) {
  const VPFloatBuffer echo = Filled(257, 1e5f), talk = Filled(257, 1e6f);  // 10 dB above the echo
  struct Row {
    bool rer, echoOnly;
    float atLeast, below;  // band 10's gain on the talk's first frame
  } rows[] = {{true, false, 0.15f, 1.1f}, {true, true, 0.f, 1e-4f}, {false, false, 0.f, 1e-4f}};
  for (const Row& r : rows) {
    VPSuppressor t;
    ASSERT_EQ(0, t.Init(16000));
    auto call = [&](const VPFloatBuffer& E, bool echoOnly) {
      return r.rer ? t.ComputeGainsReR(E, echo, gains, echoOnly) : t.ComputeGainsAec(E, echo, gains);
    };
    for (int n = 0; n < 200; ++n) ASSERT_EQ(0, call(echo, true));
    ASSERT_EQ(0, call(talk, r.echoOnly));
    const float first = t.LastBandGains(r.rer)[10];
    EXPECT_GE(first, r.atLeast) << (r.rer ? "ReR" : "AEC") << (r.echoOnly ? ", echo alone" : "");
    EXPECT_LT(first, r.below) << (r.rer ? "ReR" : "AEC") << (r.echoOnly ? ", echo alone" : "");
  }
}

// ---- residual echo estimator ----

using VPResidualTest = VPPartsTest;

// One frame through the residual echo reduction's bank (rer) or the hop's.
void EstimateIn(VPResidualEstimator& est, bool rer, const VPFloatBuffer& E, const VPFloatBuffer& echo,
                VPFloatBuffer& out) {
  if (rer)
    est.EstimateReR(E, echo, 100, out);
  else
    est.EstimateAec(E, echo, 100, out);
}

TEST_F(VPResidualTest, NeverAboveTheSignalAndInflatedDuringTheFirstHops) {
  VPResidualEstimator est;
  ASSERT_TRUE(est.Init());
  VPFloatBuffer out(257);
  est.EstimateAec(Filled(257, 0.f), Filled(257, 0.f), 1, out);
  for (int k = 0; k < 257; ++k) ASSERT_EQ(0.f, out[k]) << k;

  std::mt19937 rng(8);
  std::exponential_distribution<float> e(1e-4f);
  for (int hop = 1; hop <= 120; ++hop) {
    VPFloatBuffer E(257), echo(257);
    for (int k = 0; k < 257; ++k) E[k] = e(rng), echo[k] = hop < 50 ? 0.f : 0.5f * E[k];
    est.EstimateAec(E, echo, hop, out);
    EXPECT_EQ(E[0], out[0]);
    EXPECT_EQ(E[256], out[256]);
    for (int k = 1; k < 256; ++k) ASSERT_LE(out[k], E[k]) << hop << " " << k;
    if (hop < 50) {
      for (int k = 1; k < 256; ++k) ASSERT_GE(est.Aec().reference[k], 100.f) << "echo 0 counts as 100";
    }
  }
  EXPECT_EQ(0.f, est.ReR().reference[10]) << "the other bank is untouched";
}

TEST_F(VPResidualTest, ARatioIsKeptWhileTheSignalIsImplausiblySmall) {
  VPResidualEstimator est;
  ASSERT_TRUE(est.Init());
  VPFloatBuffer out(257);
  for (int hop = 60; hop < 100; ++hop) est.EstimateReR(Filled(257, 500.f), Filled(257, 1000.f), hop, out);
  const float ratio = est.ReR().ratio[30];
  const float errorSmooth = est.ReR().errorSmooth[30];
  EXPECT_GT(ratio, 0.4f);
  est.EstimateReR(Filled(257, 1.f), Filled(257, 1000.f), 100, out);  // below 0.0316 x reference
  EXPECT_EQ(ratio, est.ReR().ratio[30]);
  EXPECT_FLOAT_EQ(0.987f * errorSmooth, est.ReR().errorSmooth[30]);
}

// The boost of echo-dominated frames grows as the share of power the echo does not explain falls
// (the near ratio), and goes on growing below a share of 0.1, where it takes the boost at 0.1 and
// adds (0.1 - share) x 100 / 12.6 (25 / 12.6 in the reduction's bank) rather than dropping to that
// term alone. Each row: a steady signal a given share above 10 (8) times a steady echo, so that the
// ratio is never learnt and the estimate is the boost times the echo (or the signal, if smaller).
TEST_F(VPResidualTest, TheEchoDominatedBoostGrowsAsTheUnexplainedShareFalls) {
  struct Row {
    bool rer;
    float share;
    float low, high;  // the boost in bins 1..18 and 19..255
  } rows[] = {
      {false, 0.25f, 5.f, 7.5f},   {false, 0.11f, 9.667f, 14.5f},
      {false, 0.09f, 10.079f, 15.079f},
      {true, 0.25f, 0.5f, 1.5f},   {true, 0.11f, 0.9667f, 2.9f},
      {true, 0.09f, 1.0198f, 3.0198f},
  };
  for (const Row& r : rows) {
    VPResidualEstimator est;
    ASSERT_TRUE(est.Init());
    const float echo = 1000.f, E = (r.rer ? 8.f : 10.f) * echo / (1.f - r.share);
    VPFloatBuffer out(257);
    for (int hop = 0; hop < 300; ++hop) {
      EstimateIn(est, r.rer, Filled(257, E), Filled(257, echo), out);
    }
    const VPResidualBank& bank = r.rer ? est.ReR() : est.Aec();
    ASSERT_NEAR(r.share, bank.nearRatio, 1e-4f);
    EXPECT_NEAR(std::min(E, r.low * echo), out[5], 2e-3f * E) << (r.rer ? "ReR" : "AEC") << " share " << r.share;
    EXPECT_NEAR(std::min(E, r.high * echo), out[30], 2e-3f * E) << (r.rer ? "ReR" : "AEC") << " share " << r.share;
  }
}

// After a near-end talker stops, the residual echo reduction's estimator must see the echo again
// within a few frames, however loud the talk was: its bank takes the share of power the echo does
// not explain per frame (shares of smoothed sums held a talk 40 dB above the echo for about half a
// second), keeping half of the share before as it falls (at 0.7, seven frames to pass 0.1). A
// talk's first frame after the echo alone takes it past 0.6 (at 0.7, 0.3). The hop's bank keeps
// the shares of its fast sums, whose memory of loud frames holds down a room's reverberant tails
// in echo mode 2.
TEST_F(VPResidualTest, TheReductionsNearRatioForgetsATalkWithinFramesAndSeesTheNextAtOnce) {
  struct Row {
    bool rer;
    float talkDb;
    int atMost, atLeast;  // frames until the near ratio is below 0.1 again
  } rows[] = {{true, 20.f, 4, 1}, {true, 40.f, 4, 1}, {false, 40.f, 100, 20}};
  for (const Row& r : rows) {
    VPResidualEstimator est;
    ASSERT_TRUE(est.Init());
    const float echo = 1000.f, talk = echo * std::pow(10.f, r.talkDb / 10.f);
    VPFloatBuffer out(257);
    auto run = [&](float E) {
      EstimateIn(est, r.rer, Filled(257, E), Filled(257, echo), out);
    };
    const VPResidualBank& bank = r.rer ? est.ReR() : est.Aec();
    for (int hop = 0; hop < 300; ++hop) run(talk);
    ASSERT_GT(bank.nearRatio, 0.85f);
    int frames = 0;
    while (bank.nearRatio >= 0.1f && frames < 100) run(0.5f * echo), ++frames;
    EXPECT_LE(frames, r.atMost) << (r.rer ? "ReR" : "AEC") << ", talk " << r.talkDb << " dB above the echo";
    EXPECT_GE(frames, r.atLeast) << (r.rer ? "ReR" : "AEC") << ", talk " << r.talkDb << " dB above the echo";
    if (!r.rer) continue;
    for (int hop = 0; hop < 20; ++hop) run(0.5f * echo);
    run(talk);
    EXPECT_GT(bank.nearRatio, 0.6f) << "the first frame of the next talk, " << r.talkDb << " dB above the echo";
  }
}

// A near-end talker strong in the speech band and weak elsewhere: outside the band its power lies
// within three times the echo's, "plausible" for the ratio of signal to reference. The reduction's
// bank must not learn that ratio on a frame with more than half its band's power beyond ten times
// the tracked reference (it learnt the talk as echo and suppressed the second voice in double
// talk); talk that the echo explains is learnt as before, and so is all of it in the hop's bank,
// the only suppression of echo mode 2.
TEST_F(VPResidualTest, TheReductionsRatioIsNotLearntOnAFrameOfTalk) {
  struct Row {
    bool rer;
    float bandLevel;  // the talk's power in the band over the echo's; 1.5 outside it
    bool learnt;
  } rows[] = {{true, 100.f, false}, {true, 5.f, true}, {false, 100.f, true}};
  for (const Row& r : rows) {
    VPResidualEstimator est;
    ASSERT_TRUE(est.Init());
    const float echo = 1000.f;
    VPFloatBuffer out(257), talk(257);
    for (int k = 0; k < 257; ++k) talk[k] = (k >= 10 && k < 48 ? r.bandLevel : 1.5f) * echo;
    auto run = [&](const VPFloatBuffer& E) {
      EstimateIn(est, r.rer, E, Filled(257, echo), out);
    };
    for (int frame = 0; frame < 300; ++frame) run(Filled(257, 0.5f * echo));
    const VPResidualBank& bank = r.rer ? est.ReR() : est.Aec();
    ASSERT_NEAR(0.5f, bank.ratio[100], 1e-3f);
    for (int frame = 0; frame < 10; ++frame) run(talk);
    if (r.learnt)
      EXPECT_GT(bank.ratio[100], 0.8f) << (r.rer ? "ReR" : "AEC") << ", talk " << r.bandLevel << " x the echo";
    else
      EXPECT_NEAR(0.5f, bank.ratio[100], 1e-3f) << (r.rer ? "ReR" : "AEC") << ", talk " << r.bandLevel << " x the echo";
  }
}

// After a loud talk the slow sums that set the tracking speed hold the talk's power for seconds,
// and the tracked reference follows the canceller's echo at once: the room's tail after a far-end
// syllable (here 100 times what the filters predict) then lies far above it and passes for talk.
// Ten frames of echo alone in a row give the reduction's bank back the memory of the echo before;
// a pause of five (between words) does not, nor does anything in the hop's bank.
TEST_F(VPResidualTest, AfterATalkTheReductionsReferenceHoldsTheEchoOnceTenFramesAreEchoAlone) {
  struct Row {
    bool rer;
    int echoFrames;  // between the talk and the tail
    bool held;
  } rows[] = {{true, 15, true}, {true, 5, false}, {false, 15, false}};
  for (const Row& r : rows) {
    VPResidualEstimator est;
    ASSERT_TRUE(est.Init());
    const float echo = 1000.f;
    VPFloatBuffer out(257);
    auto run = [&](float E, float R) {
      EstimateIn(est, r.rer, Filled(257, E), Filled(257, R), out);
    };
    for (int frame = 0; frame < 300; ++frame) run(0.5f * echo, echo);
    for (int frame = 0; frame < 50; ++frame) run(100.f * echo, echo);
    for (int frame = 0; frame < r.echoFrames; ++frame) run(0.5f * echo, echo);
    run(echo, 0.01f * echo);  // the tail
    const float ref = (r.rer ? est.ReR() : est.Aec()).reference[30];
    if (r.held)
      EXPECT_GT(ref, 0.5f * echo) << (r.rer ? "ReR" : "AEC") << ", " << r.echoFrames << " frames of echo";
    else
      EXPECT_LT(ref, 0.2f * echo) << (r.rer ? "ReR" : "AEC") << ", " << r.echoFrames << " frames of echo";
    if (r.held) {
      EXPECT_TRUE(est.ReRFrameIsEcho()) << "the tail is echo to the reduction";
    }
  }
}

// When a talk stops, the reduction's tracked reference holds only the echo the filters predict
// (it followed the canceller's echo at once through the talk), while the room's tail beyond them
// still rings, here ten times that prediction and fading. The reference of echo frames alone still
// holds the echo before the talk's end: the frames within twice it are echo to the reduction as
// soon as the near ratio has fallen from the talk (three frames, keeping half of it each), and a
// new talk in the tail, 100 times the echo, is talk at once.
TEST_F(VPResidualTest, AfterATalkTheRoomsTailIsTheReductionsEchoAsSoonAsTheNearRatioFalls) {
  const float echo = 1000.f;
  VPFloatBuffer out(257);
  for (int talkAt : {-1, 4}) {
    VPResidualEstimator est;
    ASSERT_TRUE(est.Init());
    for (int frame = 0; frame < 300; ++frame) est.EstimateReR(Filled(257, 0.5f * echo), Filled(257, echo), 100, out);
    for (int frame = 0; frame < 50; ++frame) est.EstimateReR(Filled(257, 100.f * echo), Filled(257, echo), 100, out);
    ASSERT_FALSE(est.ReRFrameIsEcho());
    float tail = 1.2f * echo;
    for (int frame = 0; frame <= 4; ++frame, tail *= 0.8f) {
      const bool talk = frame == talkAt;
      est.EstimateReR(Filled(257, tail + (talk ? 100.f * echo : 0.f)), Filled(257, 0.1f * tail), 100, out);
      if (frame >= 2) {
        EXPECT_EQ(!talk, est.ReRFrameIsEcho()) << "frame " << frame << ", near ratio " << est.ReR().nearRatio;
      }
    }
  }
}

// A reverberant room's echo alone leaves 10 to 12 % of the reduction's frame unexplained (its tail
// beyond the filters): the frame is still echo, and the reduction's gates close on it; a frame
// with a fifth unexplained is talk over the echo.
TEST_F(VPResidualTest, AFrameWithUnderAnEighthUnexplainedIsTheReductionsEchoAlone) {
  struct Row {
    float level;  // the frame's power over the echo's
    bool echo;
  } rows[] = {{0.5f, true}, {9.f, true}, {10.f, false}, {100.f, false}};
  for (const Row& r : rows) {
    VPResidualEstimator est;
    ASSERT_TRUE(est.Init());
    const float echo = 1000.f;
    VPFloatBuffer out(257);
    for (int frame = 0; frame < 300; ++frame) est.EstimateReR(Filled(257, 100.f * echo), Filled(257, echo), 100, out);
    ASSERT_FALSE(est.ReRFrameIsEcho());
    for (int frame = 0; frame < 30; ++frame) est.EstimateReR(Filled(257, r.level * echo), Filled(257, echo), 100, out);
    EXPECT_EQ(r.echo, est.ReRFrameIsEcho()) << r.level << " x the echo, near ratio " << est.ReR().nearRatio;
  }
}

// Where the canceller's winner misses the echo in some bins, another learnt filter near it holds
// that echo (learnt): power within twice it is explained, and on the frame of echo alone the
// reduction's estimate takes in at least half the ratio times it. Talk far above every filter's
// echo is talk still, and without the learnt echo the missed echo was taken for talk too.
TEST_F(VPResidualTest, TheLearntCandidatesEchoExplainsTheFrameAndRaisesTheReductionsEstimate) {
  const float echo = 1000.f;
  struct Row {
    float level;           // the frame's power over the winner's echo
    float learnt;          // the learnt candidates' echo over the winner's; 0: none given
    bool echoAlone;
  } rows[] = {{20.f, 20.f, true}, {20.f, 0.f, false}, {20.f, 1.f, false}, {400.f, 20.f, false}};
  for (const Row& r : rows) {
    VPResidualEstimator est;
    ASSERT_TRUE(est.Init());
    VPFloatBuffer out(257);
    const VPFloatBuffer winner = Filled(257, echo), learnt = Filled(257, r.learnt * echo);
    for (int frame = 0; frame < 300; ++frame) est.EstimateReR(Filled(257, 0.5f * echo), winner, 100, out, &winner);
    ASSERT_TRUE(est.ReRFrameIsEcho());
    const VPFloatBuffer E = Filled(257, r.level * echo);
    est.EstimateReR(E, winner, 100, out, r.learnt > 0.f ? &learnt : nullptr);
    EXPECT_EQ(r.echoAlone, est.ReRFrameIsEcho()) << r.level << " x the echo, learnt " << r.learnt
                                                 << ", near ratio " << est.ReR().nearRatio;
    if (r.echoAlone) {
      EXPECT_GE(out[20], 0.25f * E[20]) << "the estimate holds the learnt echo";
    } else if (r.level < 100.f) {
      EXPECT_LT(out[20], 0.25f * E[20]);
    }
  }
}

}  // namespace
