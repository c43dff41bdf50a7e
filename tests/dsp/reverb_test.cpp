// The reverb: its modes' built values, the dry and wet paths, rebuilds on a new rate, its tail,
// pass-through, long frames, a build that ran out of memory, and how the tone-high mapping
// decides how much reverb a mode gives.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <vector>

#include "audiodsp/dsp.h"
#include "audiodsp/reverb.h"
#include "tests/dsp/voice_signal.h"
#include "tests/support/test_support.h"

namespace {

using audiodsp::ReverbPro;

ReverbPro* MakeReverb(int mode) {
  audiodsp::IDsp* dsp = nullptr;
  EXPECT_EQ(audiodsp::CreateDsp(audiodsp::kDspReverb, &dsp), 0);
  auto* rv = dynamic_cast<ReverbPro*>(dsp);
  EXPECT_NE(rv, nullptr);
  if (rv) {
    rv->SetMode(mode);
  }
  return rv;
}

TEST(Reverb, ModesBuildTheirValues) {
  // Feedback from the reverberance (50 % gives 0.8817, 70 % 0.9419), damping from its percentage
  // (99 % gives 0.497, 50 % 0.35, 40 % 0.32).
  const struct {
    int mode, preDelay;
    float dry, wet, feedback, damping;
  } rows[] = {{0, 0, 1.0f, 0.0377f, 0.8817f, 0.497f},   {2, 160, 0.891f, 0.1336f, 0.8817f, 0.35f},
              {3, 160, 0.501f, 0.15f, 0.9419f, 0.32f},   {4, 1600, 0.708f, 0.15f, 0.9171f, 0.32f},
              {7, 0, 1.0f, 0.0377f, 0.8817f, 0.497f}};
  for (const auto& r : rows) {
    ReverbPro* rv = MakeReverb(r.mode);
    EXPECT_EQ(rv->Mode(), r.mode == 7 ? 0 : r.mode);
    EXPECT_EQ(rv->PreDelay(), r.preDelay) << r.mode;
    EXPECT_NEAR(rv->DryGain(), r.dry, 1e-3) << r.mode;
    EXPECT_NEAR(rv->WetGain(), r.wet, 1e-3) << r.mode;
    EXPECT_NEAR(rv->Feedback(), r.feedback, 1e-4) << r.mode;
    EXPECT_NEAR(rv->Damping(), r.damping, 1e-4) << r.mode;
    rv->Release();
  }
  ReverbPro* rv = MakeReverb(0);
  EXPECT_EQ(rv->CombSize(0), 296);
  EXPECT_EQ(rv->CombSize(7), 428);
  EXPECT_TRUE(rv->GetResult());
  rv->Release();
}

TEST(Reverb, DryPathTailAndRebuild) {
  ReverbPro* rv = MakeReverb(3);
  // The dry part is the input delayed by the pre-delay, at the dry gain (wet starts later).
  std::vector<int16_t> frame(320, 0);
  frame[0] = 20000;
  rv->ProcessInPlace(frame.data(), 16000, 1, 640);
  EXPECT_EQ(frame[0], 0);
  EXPECT_NEAR(frame[160], 20000 * 0.501, 20);
  // Silence after loud input: the tail decays but is there.
  std::vector<int16_t> loud = dsptest::WhiteNoise(320, 8000, 5);
  for (int f = 0; f < 10; ++f) {
    std::vector<int16_t> b = loud;
    rv->ProcessInPlace(b.data(), 16000, 1, 640);
  }
  std::vector<double> levels;
  for (int f = 0; f < 40; ++f) {
    std::vector<int16_t> s(320, 0);
    rv->ProcessInPlace(s.data(), 16000, 1, 640);
    levels.push_back(dsptest::Rms(s.data(), 320));
  }
  EXPECT_GT(levels[2], 10.0);
  EXPECT_LT(levels[39], levels[2] / 4);
  // A frame at 32 kHz rebuilds the reverb for it: every filter starts from silence.
  std::vector<int16_t> silent(640, 0);
  rv->ProcessInPlace(silent.data(), 32000, 1, 1280);
  EXPECT_EQ(rv->BuiltRate(), 32000);
  EXPECT_EQ(dsptest::Rms(silent.data(), 640), 0.0);
  rv->Release();
}

TEST(Reverb, PassThroughAndLongFrames) {
  ReverbPro* rv = MakeReverb(5);
  std::vector<int16_t> x = dsptest::WhiteNoise(960, 5000, 2), y = x;
  EXPECT_EQ(rv->ProcessInPlace(y.data(), 48000, 1, 1920), 0);
  EXPECT_EQ(rv->ProcessInPlace(y.data(), 16000, 2, 1920), 0);
  EXPECT_EQ(y, x);
  // A 60 ms frame gives what three 20 ms frames give.
  ReverbPro* other = MakeReverb(5);
  std::vector<int16_t> whole = x;
  rv->ProcessInPlace(whole.data(), 16000, 1, 1920);
  std::vector<int16_t> parts = x;
  for (int i = 0; i < 3; ++i) other->ProcessInPlace(parts.data() + 320 * i, 16000, 1, 640);
  EXPECT_EQ(whole, parts);
  rv->Release();
  other->Release();
}

// A reverb whose builds fail while `starved` is set, as they do when the heap is exhausted.
class StarvedReverb : public ReverbPro {
 public:
  bool starved = false;
  int attempts = 0;

 protected:
  void BeforeBuildAllocation() override {
    ++attempts;
    if (starved) throw std::bad_alloc();
  }
};

TEST(Reverb, AFailedBuildIsTriedAgainAtTheNextModeOrRateChange) {
  nvtest::LogCapture log;
  StarvedReverb rv;
  const std::vector<int16_t> x = dsptest::WhiteNoise(320, 5000, 3);
  std::vector<int16_t> y = x;
  rv.starved = true;
  rv.SetMode(3);
  EXPECT_FALSE(rv.Built());
  EXPECT_TRUE(log.Contains("reverb not built for 16000 Hz, 1 channel(s), mode 3: out of memory"));
  // Without its buffers the reverb passes frames unchanged, and does not try again per frame.
  const int tried = rv.attempts;
  for (int f = 0; f < 3; ++f) {
    y = x;
    EXPECT_EQ(rv.ProcessInPlace(y.data(), 16000, 1, 640), 0);
    EXPECT_EQ(y, x);
  }
  EXPECT_EQ(rv.attempts, tried);
  // A new rate is the next chance (still starved: off again), then a new mode builds it.
  y.assign(640, 0);
  rv.ProcessInPlace(y.data(), 32000, 1, 1280);
  EXPECT_EQ(rv.attempts, tried + 1);
  EXPECT_FALSE(rv.Built());
  rv.starved = false;
  rv.SetMode(4);
  ASSERT_TRUE(rv.Built());
  EXPECT_EQ(rv.Mode(), 4);
  EXPECT_EQ(rv.PreDelay(), 1600);
  EXPECT_TRUE(log.Contains("reverb built again for 16000 Hz, 1 channel(s), mode 4"));
  // And it works: the frame comes out delayed by the pre-delay.
  y = x;
  rv.ProcessInPlace(y.data(), 16000, 1, 640);
  EXPECT_NE(y, x);
  // A new rate after a failed build with the same mode also builds it.
  rv.starved = true;
  y.assign(160, 0);
  rv.ProcessInPlace(y.data(), 8000, 1, 320);
  EXPECT_FALSE(rv.Built());
  rv.starved = false;
  rv.ProcessInPlace(y.data(), 16000, 1, 320);
  EXPECT_TRUE(rv.Built());
  EXPECT_EQ(rv.BuiltRate(), 16000);
}

// Wet level in the voice band (wet energy over dry energy above about 300 Hz, dB) of a mode over
// voice, built with either mapping.
double WetLevelDb(int mode, audiodsp::ReverbTone tone) {
  ReverbPro rv(tone);
  rv.SetMode(mode);
  std::vector<int16_t> x = dsptest::Syllables(16000, 2.0, 140, 3000, 11).pcm;
  x.resize(x.size() / 320 * 320);
  // Two one-pole high-passes at 300 Hz.
  struct HighPass {
    double a = std::exp(-2 * M_PI * 300 / 16000.0), x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double Run(double v) {
      y1 = a * (y1 + v - x1), x1 = v;
      y2 = a * (y2 + y1 - x2), x2 = y1;
      return y2;
    }
  } wetBand, dryBand;
  double wet = 0, dry = 0;
  for (size_t f = 0; f + 320 <= x.size(); f += 320) {
    std::vector<int16_t> b(x.begin() + f, x.begin() + f + 320);
    rv.ProcessInPlace(b.data(), 16000, 1, 640);
    for (int i = 0; i < 320; ++i) {
      const long src = static_cast<long>(f) + i - rv.PreDelay();
      const double d = src >= 0 ? x[src] * rv.DryGain() : 0.0;
      const double w = wetBand.Run(b[i] - d), v = dryBand.Run(d);
      wet += w * w;
      dry += v * v;
    }
  }
  return 10 * std::log10(wet / dry);
}

// A tone-high of 100 % keeps the whole band (8.4 kHz, above the 8 kHz Nyquist frequency at 16 kHz);
// the falling mapping would cut the wet signal at 33 Hz, below the high-pass of modes 1 and 2
// (131 Hz), so that those modes give next to no reverb in the voice band.
TEST(Reverb, ToneMappingDecidesTheWetLevel) {
  EXPECT_NEAR(audiodsp::ReverbLowPassHz(100), 8372.0f, 1.0f);
  EXPECT_NEAR(audiodsp::ReverbLowPassHz(100, audiodsp::ReverbTone::kFalling), 32.7f, 0.1f);
  EXPECT_NEAR(audiodsp::ReverbHighPassHz(50), 130.8f, 0.1f);
  for (int mode = 0; mode < 6; ++mode) {
    const double bright = WetLevelDb(mode, audiodsp::ReverbTone::kBright);
    const double falling = WetLevelDb(mode, audiodsp::ReverbTone::kFalling);
    EXPECT_GT(bright, falling + 5) << mode;
    EXPECT_GT(bright, -12) << mode;
    if (mode == 1 || mode == 2) {
      EXPECT_LT(falling, -9) << mode;
    }
  }
}

}  // namespace
