// The fixed-point acoustic model against a float evaluation of the same network (both layouts),
// its block and pair bookkeeping, and the score cache.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kws/DecConfig.h"
#include "kws/DnnAcous.h"
#include "kws/LogMath.h"
#include "kws/resource_file.h"
#include "tools/kws_model/model_writer.h"

namespace {

using kwsmodel::FloatLayer;
using kwsmodel::FloatNet;

// Converts integer scores to nats: 4096 is 2 to the 12, matching the base 1.00001 and shift 12
// given to LogMath in Loaded, so one score unit is about 0.041 nats.
const double kNatsPerUnit = 4096.0 * std::log(1.00001);

// Shared by all draws; each test sets it before building a network, so its numbers do not depend
// on which tests ran earlier.
uint32_t g_seed = 1;
float Uniform(float a) {
  g_seed = g_seed * 1664525u + 1013904223u;
  // The top 24 bits fit a float exactly and give a value in [-a, a): 0 maps to -a, 8388608 to 0.
  return (static_cast<float>(g_seed >> 8) / 16777216.0f * 2.0f - 1.0f) * a;
}

// Weights scaled so that pre-activations spread over the sigmoid's useful range.
FloatNet RandomNet(int featDim, const std::vector<std::pair<int, int>>& shapes) {
  FloatNet n;
  n.featDim = featDim;
  for (const auto& s : shapes) {
    FloatLayer l;
    l.rows = s.first;
    l.cols = s.second;
    const float a = 3.0f / std::sqrt(static_cast<float>(s.second));
    for (int i = 0; i < s.first * s.second; ++i) l.weights.push_back(Uniform(a));
    for (int i = 0; i < s.first; ++i) l.bias.push_back(Uniform(0.5f));
    n.layers.push_back(l);
  }
  // Output 0 gets log 0.05 and output 5 log 0.55; as the priors differ, one applied to the wrong
  // output would shift its score.
  for (int i = 0; i < shapes.back().first; ++i) n.logPriors.push_back(std::log(0.05f + 0.1f * static_cast<float>(i)));
  return n;
}

// The model section of a network, loaded.
struct Loaded {
  // Declared before dnn, which takes its address, so it is constructed first and destroyed last.
  kws::LogMath logMath{1.00001, 12, true};
  kws::DnnAcous dnn{&logMath};
  std::vector<uint8_t> bytes;
  int result = -1;
  explicit Loaded(const kwsmodel::IntNet& net) {
    kwsmodel::ModelDesc d;
    d.dnn = net;
    bytes = kwsmodel::Write(d);
    kws::ResourceFile f;
    f.Assign(bytes.data(), bytes.size());
    kws::Config c;
    std::string wfst;
    // The sections are read in file order, config, then text, then network. If an earlier read
    // fails, result keeps its -1, just as for a rejected network.
    if (c.Read(&f) == 0 && f.ReadScrambledText(UINT32_MAX, &wfst)) result = dnn.Load(&f);
  }
};

std::vector<float> Sigmoid(const FloatLayer& l, const std::vector<float>& in) {
  std::vector<float> out(static_cast<size_t>(l.rows));
  for (int r = 0; r < l.rows; ++r) {
    double z = l.bias[static_cast<size_t>(r)];
    // Weights are stored row by row, one row per output, and the sum runs in double to keep the
    // reference's rounding small.
    for (int c = 0; c < l.cols; ++c) z += l.weights[static_cast<size_t>(r) * l.cols + c] * in[static_cast<size_t>(c)];
    out[static_cast<size_t>(r)] = static_cast<float>(1.0 / (1.0 + std::exp(-z)));
  }
  return out;
}

// Log posterior minus log prior of every output, in nats, for the pair starting at frame c.
std::vector<double> Reference(const FloatNet& n, const std::vector<std::vector<float>>& frames, int c) {
  const int last = static_cast<int>(frames.size()) - 1;
  // Indices outside the recording repeat the first or last frame, so frame(-20) is frame 0.
  auto frame = [&](int i) { return frames[static_cast<size_t>(std::max(0, std::min(last, i)))]; };
  auto concat = [](std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<float> hidden;
  // The time-delay input is 5 frames of 120 values, 600 in all; the spliced inputs used here are
  // wider, 640 or 660.
  if (n.layers[0].cols <= 600) {
    auto l0 = [&](int p) {
      std::vector<float> in;
      for (int i = p - 2; i <= p + 2; ++i) in = concat(in, frame(i));
      return Sigmoid(n.layers[0], in);
    };
    auto l1 = [&](int p) { return Sigmoid(n.layers[1], concat(l0(p - 2), l0(p + 2))); };
    auto l2 = [&](int p) { return Sigmoid(n.layers[2], concat(l1(p - 4), l1(p + 4))); };
    // Each l2 value spans 8 frames either side of its centre (4 + 2 + 2), so the two together
    // cover c-20 to c+10.
    hidden = concat(l2(c - 12), l2(c + 2));
  } else {
    const int span = n.layers[0].cols / n.featDim;
    std::vector<float> in;
    // 660 / 60 is 11 frames, c-5 to c+5; 640 / 40 is 16 frames, c-10 to c+5.
    for (int i = c - (span == 11 ? 5 : 10); i <= c + 5; ++i) in = concat(in, frame(i));
    hidden = in;
    // Stops before the last layer, whose linear outputs go through the softmax below instead of a
    // sigmoid.
    for (size_t l = 0; l + 1 < n.layers.size(); ++l) hidden = Sigmoid(n.layers[l], hidden);
  }
  const FloatLayer& out = n.layers.back();
  std::vector<double> logits(static_cast<size_t>(out.rows));
  double top = -1e300;
  for (int r = 0; r < out.rows; ++r) {
    double z = out.bias[static_cast<size_t>(r)];
    for (int k = 0; k < out.cols; ++k) z += out.weights[static_cast<size_t>(r) * out.cols + k] * hidden[static_cast<size_t>(k)];
    logits[static_cast<size_t>(r)] = z;
    top = std::max(top, z);
  }
  double sum = 0;
  // Subtracting the largest logit first keeps exp at or below 1, so it cannot overflow; line by
  // line the result is still the log softmax.
  for (double z : logits) sum += std::exp(z - top);
  for (size_t r = 0; r < logits.size(); ++r) logits[r] = logits[r] - top - std::log(sum) - n.logPriors[r];
  return logits;
}

TEST(AcousticModel, IntegerScoresFollowTheFloatNetworkInBothLayouts) {
  struct Case {
    const char* name;
    int featDim;
    std::vector<std::pair<int, int>> shapes;
  } cases[] = {
      {"time-delay", 120, {{16, 600}, {16, 32}, {16, 32}, {6, 32}}},
      {"spliced, 11 frames", 60, {{24, 660}, {24, 24}, {6, 24}}},
      {"spliced, 16 frames", 40, {{20, 640}, {6, 20}}},
  };
  for (const Case& k : cases) {
    g_seed = 11;
    const FloatNet net = RandomNet(k.featDim, k.shapes);
    Loaded m(kwsmodel::Quantise(net));
    ASSERT_EQ(m.result, 0) << k.name;
    EXPECT_EQ(m.dnn.TimeDelay(), k.featDim == 120) << k.name;
    std::vector<std::vector<float>> frames(60, std::vector<float>(static_cast<size_t>(k.featDim)));
    for (auto& f : frames) {
      for (float& v : f) v = Uniform(3.0f);
    }
    std::vector<const float*> rows;
    for (const auto& f : frames) rows.push_back(f.data());
    // For pair 0 the reference reads l2 at frame -12 and, through it, l0 at -18, so the time-delay
    // layout needs the blocks ending at -21, -11 and -1 run in order before frame 0.
    for (int t : {-21, -11, -1}) m.dnn.Forward(rows.data(), static_cast<int>(rows.size()), t);
    double worst = 0, total = 0;
    int n = 0;
    for (int b = 10; b <= 50; b += 10) {
      // The argument is the block's last frame: b = 10 runs frames 0 to 9, whose scores are read
      // before the next block is run.
      m.dnn.Forward(rows.data(), static_cast<int>(rows.size()), b - 1);
      for (int t = b - 10; t < b; ++t) {
        // Both frames of a pair share one output, so frames 14 and 15 are each compared with the
        // reference at 14.
        const std::vector<double> ref = Reference(net, frames, t - t % 2);
        for (size_t s = 0; s < ref.size(); ++s) {
          const double got = m.dnn.GetScore(t, static_cast<int>(s)) * kNatsPerUnit;
          worst = std::max(worst, std::fabs(got - ref[s]));
          total += std::fabs(got - ref[s]);
          ++n;
        }
      }
    }
    // The limits allow for quantisation: about 15 score units for the worst output and under 4 on
    // average.
    EXPECT_LT(worst, 0.6) << k.name;
    EXPECT_LT(total / n, 0.15) << k.name;
  }
}

TEST(AcousticModel, BlocksPairsAndTheCache) {
  g_seed = 3;
  const FloatNet net = RandomNet(120, {{8, 600}, {8, 16}, {8, 16}, {3, 16}});
  Loaded m(kwsmodel::Quantise(net));
  ASSERT_EQ(m.result, 0);
  std::vector<std::vector<float>> frames(40, std::vector<float>(120));
  for (auto& f : frames) {
    for (float& v : f) v = Uniform(2.0f);
  }
  std::vector<const float*> rows;
  for (const auto& f : frames) rows.push_back(f.data());
  const int count = static_cast<int>(rows.size());
  struct Pairs {
    int t, pairs;
  } cases[] = {{9, 5}, {10, 1}, {13, 2}, {-21, 5}};
  // Pairs count from the start of the ten-frame block up to t: 13 covers frames 10 to 13, two
  // pairs, and -21 ends the block -30 to -21, five pairs.
  for (const Pairs& p : cases) {
    m.dnn.Forward(rows.data(), count, p.t);
    EXPECT_EQ(m.dnn.PairCount(), p.pairs) << p.t;
  }
  m.dnn.Forward(rows.data(), count, 19);
  m.dnn.ResetCache();
  // Frames 14 and 15 read pair 2 of the block 10..19; a second read is the cached value.
  const int32_t a = m.dnn.GetScore(14, 1);
  EXPECT_EQ(m.dnn.GetScore(15, 1), a);
  EXPECT_EQ(m.dnn.GetScore(15, 1), a);
  // The thresholds rise and centre on the sigmoid's midpoint.
  const kws::DnnLayer& l0 = m.dnn.Layer(0);
  // The loop covers indices 0 to 254, so 127 has as many thresholds below it as above.
  for (int j = 1; j < 255; ++j) EXPECT_LT(l0.pThreshold[j - 1], l0.pThreshold[j]);
  EXPECT_EQ(l0.pThreshold[127], 0);

  // The spliced layout computes nothing before frame 0.
  g_seed = 3;
  Loaded spliced(kwsmodel::Quantise(RandomNet(40, {{8, 640}, {3, 8}})));
  ASSERT_EQ(spliced.result, 0);
  spliced.dnn.Forward(rows.data(), count, 9);
  // Frames -10 to -5 would make three pairs; the count staying at five shows that the earlier
  // block was left alone.
  spliced.dnn.Forward(rows.data(), count, -5);
  EXPECT_EQ(spliced.dnn.PairCount(), 5);
}

// In the time-delay layout each upper layer reads two outputs of the one below, so 8 rows need 16
// columns and 17 is refused; in the spliced layout 8 rows need 8 columns.
TEST(AcousticModel, LayoutsAreCheckedAtLoad) {
  struct Case {
    int featDim;
    std::vector<std::pair<int, int>> shapes;
    int result;
  } cases[] = {
      {120, {{8, 600}, {8, 16}, {8, 16}, {3, 16}}, 0},
      {120, {{8, 601}, {8, 16}, {8, 16}, {3, 16}}, -1},  // spliced, but 601 is no 11 or 16 frames
      {120, {{8, 600}, {8, 16}, {3, 16}}, -1},           // time-delay needs four layers
      {120, {{8, 600}, {8, 16}, {8, 16}, {3, 17}}, -1},
      {60, {{8, 660}, {8, 8}, {3, 8}}, 0},
      {60, {{8, 660}, {8, 7}, {3, 8}}, -1},              // a layer that does not read the one below
      {40, {{8, 640}, {3, 8}}, 0},
      {40, {{8, 640}}, -1},                              // one layer
  };
  for (const Case& k : cases) {
    g_seed = 5;
    Loaded m(kwsmodel::Quantise(RandomNet(k.featDim, k.shapes)));
    EXPECT_EQ(m.result, k.result) << k.featDim << " x " << k.shapes.size();
  }
}

}  // namespace
