// Regression coefficients, the three normalisations and the projection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kws/SpeechFeatureStages.h"
#include "kws_test_util.h"

namespace {

using namespace UL_SR::FeatExtractor;
using kwstest::FloatBytes;
using kwstest::Floats;

// Drives the delta, normalisation and projection stages directly and compares what they release
// with values the tests recompute in double. Floats go into Extract as bytes and come back through
// an output string; an empty input is the flush that releases what a stage still holds. Stages
// keep state between calls, so each test makes a new stage or calls Reset before the next
// utterance. The input comes from a seeded generator scaled to about -10 to 10, so each run sees
// the same frames.
std::vector<float> Frames(int count, int dim, uint32_t seed) {
  std::vector<float> v(static_cast<size_t>(count) * dim);
  for (auto& x : v) {
    // Unsigned arithmetic wraps modulo 2^32 by definition; a signed seed would overflow.
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f * 20.0f - 10.0f;
  }
  return v;
}

// Frames released per call when frames arrive in the given groups, then the flush.
std::vector<int> Released(IExtractor& stage, int dim, const std::vector<int>& groups) {
  std::vector<int> counts;
  std::string out;
  for (int g : groups) {
    // Each group starts again from seed 7 and so repeats values, which does no harm because only
    // sizes are counted. The counts hold only if Extract replaces the contents of out instead of
    // appending.
    stage.Extract(FloatBytes(Frames(g, dim, 7)), out);
    counts.push_back(static_cast<int>(out.size()) / stage.GetOutUnit());
  }
  // The flush adds one entry, so the result is one longer than groups.
  stage.Extract(std::string(), out);
  counts.push_back(static_cast<int>(out.size()) / stage.GetOutUnit());
  return counts;
}

// Deltas of order 1..K with the edges repeated, in double.
std::vector<double> ReferenceDeltas(const std::vector<float>& statics, int dim, int orders) {
  // With dim 3 and 3 orders a row has 12 columns: statics in 0 to 2, first order in 3 to 5, and so
  // on.
  const int t = static_cast<int>(statics.size()) / dim, width = dim * (orders + 1);
  std::vector<double> all(static_cast<size_t>(t) * width);
  for (int f = 0; f < t; ++f) {
    for (int d = 0; d < dim; ++d) all[f * width + d] = statics[f * dim + d];
  }
  // Order k reads order k - 1 of frames on both sides, so the loop over orders must be the
  // outermost; with frames outside, later rows would still be zero when read.
  for (int k = 1; k <= orders; ++k) {
    for (int f = 0; f < t; ++f) {
      for (int d = 0; d < dim; ++d) {
        double sum = 0;
        for (int th = 1; th <= 2; ++th) {
          const int after = std::min(t - 1, f + th), before = std::max(0, f - th);
          sum += th * (all[after * width + (k - 1) * dim + d] - all[before * width + (k - 1) * dim + d]);
        }
        // 10 is 2 * (1 * 1 + 2 * 2). On a ramp rising by 10 per frame the sum is 1 * 20 + 2 * 40 =
        // 100, which gives the slope 10.
        all[f * width + k * dim + d] = sum / 10.0;
      }
    }
  }
  return all;
}

// Each order looks two frames ahead, so K orders lag by 2K: with K = 3, 11 frames release 5 and
// keep 6, and each further frame releases one. Order 0 keeps nothing back but still waits for more
// than 4 frames, so groups of 4 and 1 give 0 and then 5.
TEST(Deltas, HoldBackTwoFramesPerOrder) {
  struct Case {
    int orders;
    std::vector<int> groups;
    std::vector<int> released;
  } cases[] = {
      {3, {10}, {0, 0}},                 // at most 2K + 4 frames: nothing, also at the flush
      {3, {11, 1, 1}, {5, 1, 1, 6}},     // 2K + 5 frames release 5; the flush the last 2K
      {3, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6}},
      {2, {9}, {5, 4}},
      {0, {4, 1}, {0, 5, 0}},
  };
  for (const Case& c : cases) {
    DifferenceExtractor stage(3, c.orders);
    EXPECT_EQ(Released(stage, 3, c.groups), c.released) << "K = " << c.orders;
  }
}

TEST(Deltas, ValuesRepeatTheEdgesWhateverTheChunks) {
  DifferenceExtractor stage(1, 1);
  std::vector<float> ramp;
  for (int i = 0; i < 8; ++i) ramp.push_back(10.0f * i);
  std::string out, flush;
  stage.Extract(FloatBytes(ramp), out);
  const std::vector<float> v = Floats(out);
  ASSERT_EQ(v.size(), 12u);  // 6 frames of static, delta
  EXPECT_FLOAT_EQ(v[1], 5.0f);   // (1 * (10 - 0) + 2 * (20 - 0)) / 10
  EXPECT_FLOAT_EQ(v[5], 10.0f);  // frame 2: (1 * (30 - 10) + 2 * (40 - 0)) / 10
  // Random statics in random groups against the reference, for K = 1..3.
  for (int orders = 1; orders <= 3; ++orders) {
    const int dim = 4, total = 40;
    const std::vector<float> statics = Frames(total, dim, 99 + orders);
    DifferenceExtractor d(dim, orders);
    std::vector<float> got;
    uint32_t seed = 5;
    for (int at = 0; at < total;) {
      // Continues across groups but restarts for each order, so the three orders are cut into the
      // same groups.
      seed = seed * 1103515245u + 12345u;
      const int n = std::min(total - at, 1 + static_cast<int>(seed >> 16) % 4);  // an empty input would flush
      std::vector<float> part(statics.begin() + at * dim, statics.begin() + (at + n) * dim);
      d.Extract(FloatBytes(part), out);
      const std::vector<float> f = Floats(out);
      got.insert(got.end(), f.begin(), f.end());
      at += n;
    }
    d.Extract(std::string(), flush);
    const std::vector<float> f = Floats(flush);
    got.insert(got.end(), f.begin(), f.end());
    const std::vector<double> ref = ReferenceDeltas(statics, dim, orders);
    ASSERT_EQ(got.size(), ref.size());
    // The tolerance is absolute near zero and grows with the value, since the stage delivers
    // floats and the reference is double.
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-4 * (1 + std::fabs(ref[i]))) << i;
  }
}

// The offline stage releases nothing before the flush, because the mean and deviation need every
// frame. The Reset calls separate three utterances fed through one object.
TEST(Normalisers, OfflineUsesTheWholeUtterance) {
  OfflineCms cms(2);
  std::string out;
  cms.Extract(FloatBytes({1.0f, 2.0f}), out);
  EXPECT_TRUE(out.empty());
  cms.Extract(std::string(), out);
  EXPECT_TRUE(out.empty()) << "one frame: nothing";
  cms.Reset();
  cms.Extract(FloatBytes({3.0f, 4.0f, 3.0f, 4.0f}), out);
  cms.Extract(std::string(), out);
  EXPECT_EQ(Floats(out), (std::vector<float>{0, 0, 0, 0})) << "no spread: sigma 1";
  cms.Reset();
  const std::vector<float> x = Frames(30, 2, 3);
  cms.Extract(FloatBytes(x), out);
  cms.Extract(std::string(), out);
  const std::vector<float> y = Floats(out);
  ASSERT_EQ(y.size(), x.size());
  for (int d = 0; d < 2; ++d) {
    double mean = 0, sq = 0;
    for (int f = 0; f < 30; ++f) mean += x[f * 2 + d];
    mean /= 30;
    for (int f = 0; f < 30; ++f) sq += (x[f * 2 + d] - mean) * (x[f * 2 + d] - mean);
    // Divides by n - 1, here 29; dividing by 30 would shift the results by more than the
    // tolerance.
    const double sigma = std::sqrt(sq / 29);
    for (int f = 0; f < 30; ++f) EXPECT_NEAR(y[f * 2 + d], (x[f * 2 + d] - mean) / sigma, 1e-4);
  }
}

// Frame t is normalised over the first min(total, t + window) frames: frame 0 over 50, frame 30
// and later over all 80. The deviation is taken around that same mean.
TEST(Normalisers, HalfOnlineLooksWindowFramesAhead) {
  const int dim = 2, window = 50, total = 80;
  const std::vector<float> x = Frames(total, dim, 11);
  HalfOnlineCms cms(dim, window);
  std::string out;
  std::vector<float> got;
  for (int f = 0; f < total; ++f) {
    cms.Extract(FloatBytes(std::vector<float>(x.begin() + f * dim, x.begin() + (f + 1) * dim)), out);
    EXPECT_EQ(static_cast<int>(out.size()) / 8, f < window ? 0 : 1) << f;
    const std::vector<float> v = Floats(out);
    got.insert(got.end(), v.begin(), v.end());
  }
  cms.Extract(std::string(), out);
  // Of the 80 frames 30 came out during the loop, so the flush owes the last 50.
  EXPECT_EQ(static_cast<int>(out.size()) / 8, window);
  const std::vector<float> v = Floats(out);
  got.insert(got.end(), v.begin(), v.end());
  ASSERT_EQ(got.size(), x.size());
  for (int t = 0; t < total; ++t) {
    const int a = std::min(total, t + window);
    for (int d = 0; d < dim; ++d) {
      double s = 0, sq = 0;
      for (int i = 0; i < a; ++i) s += x[i * dim + d];
      const double mean = s / a;
      for (int i = 0; i < a; ++i) sq += (x[i * dim + d] - mean) * (x[i * dim + d] - mean);
      EXPECT_NEAR(got[t * dim + d], (x[t * dim + d] - mean) / std::sqrt(sq / (a - 1)), 1e-3) << t;
    }
  }
  // A constant utterance: spread 0 counts as 1, even where rounding makes it negative.
  HalfOnlineCms flat(1, 3);
  // 0.1 has no exact binary form, so sums over it can leave a small residue. The check therefore
  // allows a bound instead of asking for exact zeros.
  flat.Extract(FloatBytes(std::vector<float>(20, 0.1f)), out);
  flat.Extract(std::string(), out);
  for (float y : Floats(out)) EXPECT_TRUE(std::isfinite(y) && std::fabs(y) < 0.05f) << y;
}

TEST(Normalisers, OnlineRunsFromTheStoredStatistics) {
  const float means[2] = {5.0f, -1.0f}, vars[2] = {0.0f, 4.0f};
  OnlineCms cms(4.0f, 2, means, vars);
  std::string out;
  cms.Extract(FloatBytes({5.0f, 3.0f, 5.0f, 3.0f, 5.0f, 3.0f}), out);
  const std::vector<float> y = Floats(out);
  ASSERT_EQ(y.size(), 6u);
  double m = -1.0, v = 4.0;
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(y[f * 2], 0.0f) << "constant input at the initial mean, variance 0";
    // The variance moves first, using the distance to the old mean, and the frame is then
    // normalised with the updated mean. First frame: delta 4, v = 4 + 0.1 * (16 - 4) = 5.2, m =
    // -0.6, output 3.6 / (2.28 + 1) * 4, about 4.39.
    const double delta = 3.0 - m;
    v += 0.1 * (delta * delta - v);
    m += 0.1 * (3.0 - m);
    EXPECT_NEAR(y[f * 2 + 1], (3.0 - m) / (std::sqrt(v) + 1.0) * 4.0, 1e-5);
  }
  // The statistics run on across chunks and restart at Reset.
  cms.Reset();
  std::string again;
  cms.Extract(FloatBytes({5.0f, 3.0f}), again);
  EXPECT_EQ(Floats(again)[1], y[1]);
}

// The matrix is stored by rows, one row of 5 weights per output value. The unit of 12 is bytes per
// frame (3 floats); the 12 values checked later are 4 frames of 3.
TEST(Projection, MultipliesByTheStoredMatrix) {
  const std::vector<double> m = kwstest::Projection(5, 3);
  Hlda hlda(5, 3, m.data());
  EXPECT_EQ(hlda.GetOutUnit(), 12);
  const std::vector<float> x = Frames(4, 5, 2);
  std::string out;
  hlda.Extract(FloatBytes(x), out);
  const std::vector<float> y = Floats(out);
  ASSERT_EQ(y.size(), 12u);
  for (int f = 0; f < 4; ++f) {
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int i = 0; i < 5; ++i) s += x[f * 5 + i] * m[j * 5 + i];
      EXPECT_NEAR(y[f * 3 + j], s, 1e-5);
    }
  }
}

}  // namespace
