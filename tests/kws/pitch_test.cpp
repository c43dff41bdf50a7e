// The pitch feature: when values are released, their values on tones and on silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kws/SpeechFeatureStages.h"
#include "kws_test_util.h"

namespace {

using UL_SR::FeatExtractor::PitchExtractor;

int Released(PitchExtractor& p, const std::vector<int16_t>& x) {
  std::string out;
  p.Extract(kwstest::Bytes(x), out);
  return static_cast<int>(out.size()) / 4;
}

std::vector<float> Track(PitchExtractor& p, const std::vector<int16_t>& x) {
  std::string out, flush;
  p.Extract(kwstest::Bytes(x), out);
  p.Extract(std::string(), flush);
  return kwstest::Floats(out + flush);
}

// A tone of sines: the fundamental and its harmonics up to 3 kHz, amplitudes falling as 1/h.
std::vector<int16_t> HarmonicTone(int samples, int rate, double f0) {
  std::vector<int16_t> x(samples);
  for (int i = 0; i < samples; ++i) {
    double v = 0;
    for (int h = 1; h * f0 < std::min(3000.0, rate / 2.0); ++h) v += std::sin(2 * M_PI * h * f0 * i / rate + 0.7 * h) / h;
    x[i] = static_cast<int16_t>(std::lround(6000 * v));
  }
  return x;
}

std::set<int> Candidates() {
  std::set<int> c;
  float f = 68.0f;
  for (int i = 0; i < 80; ++i, f *= 1.0f + 31.25f / 1250.0f) c.insert(static_cast<int>(f + 0.5f));
  return c;
}

TEST(Pitch, ReleasesOneValuePerFrameWithSixFramesOfLag) {
  PitchExtractor p;
  ASSERT_TRUE(p.Configure(625, 400, 160));
  const std::vector<int16_t> x = HarmonicTone(4000, 16000, 180);
  auto part = [&](int from, int to) { return std::vector<int16_t>(x.begin() + from, x.begin() + to); };
  EXPECT_EQ(Released(p, part(0, 400)), 0);       // the buffer must exceed the frame
  EXPECT_EQ(Released(p, part(400, 1519)), 0);    // 7 frames analysed
  EXPECT_EQ(Released(p, part(1519, 1520)), 2);   // the 8th releases the first two
  EXPECT_EQ(Released(p, part(1520, 1680)), 1);
  EXPECT_EQ(Released(p, part(1680, 2000)), 2);
  std::string flush;
  p.Extract(std::string(), flush);
  EXPECT_EQ(flush.size() / 4, 6u);  // 11 frames analysed in all
  // Fewer than 8 frames, or never more than one frame of samples: nothing, also at the flush.
  p.Reset();
  EXPECT_TRUE(Track(p, part(0, 1519)).empty());
  p.Reset();
  EXPECT_TRUE(Track(p, part(0, 400)).empty());
}

TEST(Pitch, FollowsTonesWithinOneCandidateStep) {
  const std::set<int> candidates = Candidates();
  for (int rate : {16000, 8000}) {
    for (double f0 : {85.0, 110.0, 150.0, 200.0, 240.0, 310.0, 380.0, 450.0}) {
      PitchExtractor p;
      ASSERT_TRUE(rate == 16000 ? p.Configure(625, 400, 160) : p.Configure(1250, 200, 80));
      const std::vector<float> track = Track(p, HarmonicTone(rate, rate, f0));
      ASSERT_EQ(track.size(), 98u);
      for (float v : track) {
        const int hz = static_cast<int>(std::lround(v * 100));
        EXPECT_EQ(std::fabs(v * 100 - hz) < 1e-3, true) << v;
        EXPECT_TRUE(candidates.count(hz)) << hz << " is no candidate";
        // Candidates lie 2.5 % apart: the nearest one or its neighbour.
        EXPECT_NEAR(hz, f0, 0.03 * f0) << rate << " Hz, tone " << f0;
        if (f0 == 200.0) {
          EXPECT_TRUE(hz == 197 || hz == 202) << hz;
        }
      }
    }
  }
}

TEST(Pitch, SilenceGivesTheLowestBand) {
  PitchExtractor p;
  ASSERT_TRUE(p.Configure(625, 400, 160));
  const std::vector<float> track = Track(p, std::vector<int16_t>(8000, 0));
  ASSERT_EQ(track.size(), 48u);
  for (float v : track) EXPECT_FLOAT_EQ(v, 0.68f);
  // Geometries the tracker cannot use.
  EXPECT_FALSE(PitchExtractor().Configure(625, 600, 160)) << "window longer than the transform";
  EXPECT_FALSE(PitchExtractor().Configure(625, 400, 10)) << "a hop of 0 ms";
}

}  // namespace
