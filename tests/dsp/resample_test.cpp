#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audiodsp/resample.h"

namespace {

using namespace audiodsp;

struct Pair {
  int in, out, mode, frame;  // frame: samples per channel of one call
};

// Every mode, with the frame its callers pass (20 ms; 40 ms at 11025 Hz).
const Pair kPairs[] = {
    {8000, 16000, 0, 160},   {16000, 8000, 1, 320},   {32000, 16000, 1, 640},  {16000, 44100, 2, 320},
    {8000, 44100, 3, 160},   {44100, 8000, 4, 882},   {44100, 16000, 5, 882},  {48000, 16000, 6, 960},
    {16000, 48000, 7, 320},  {44100, 48000, 8, 882},  {48000, 44100, 9, 960},  {11025, 48000, 12, 441},
    {22050, 48000, 13, 441}, {16000, 16000, 14, 320}, {48000, 8000, 14, 960},  {32000, 8000, 14, 640},
    {32000, 48000, 14, 640}, {44100, 32000, 14, 882}, {8000, 32000, 14, 160},  {22050, 44100, 0, 441},
};

std::vector<int16_t> Sine(int frames, int channels, double freq, double rate, double amplitude) {
  std::vector<int16_t> v(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      v[i * channels + c] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * freq * (c + 1) * i / rate));
    }
  }
  return v;
}

class Converter {
 public:
  Converter() { EXPECT_EQ(CreateDsp(kDspResample, &m_dsp), 0); }
  ~Converter() { m_dsp->Release(); }
  // Converts `input` in calls of `frame` samples per channel; the outputs joined.
  std::vector<int16_t> Run(const std::vector<int16_t>& input, const Pair& p, int channels, int frame) {
    std::vector<int16_t> all, out(1 + static_cast<size_t>(frame) * channels * p.out / p.in);
    for (size_t at = 0; at + frame * channels <= input.size(); at += frame * channels) {
      int count = static_cast<int>(out.size());
      EXPECT_EQ(m_dsp->Resample(input.data() + at, p.in, out.data(), p.out, frame * channels, channels, &count), 0);
      all.insert(all.end(), out.begin(), out.begin() + count);
    }
    return all;
  }
  IDsp* operator->() { return m_dsp; }
  int Mode() { return dynamic_cast<CLowResample*>(m_dsp)->Mode(); }

 private:
  IDsp* m_dsp = nullptr;
};

TEST(Resample, ModeTable) {
  for (const Pair& p : kPairs) EXPECT_EQ(SelectResampleMode(p.in, p.out), p.mode) << p.in << "->" << p.out;
  EXPECT_EQ(SelectResampleMode(44100, 11025), kResampleGeneral);  // ratio 4
  EXPECT_EQ(SelectResampleMode(48000, 11025), kResampleGeneral);  // only 11025 -> 48000 has a kernel
  EXPECT_EQ(SelectResampleMode(16000, 22050), kResampleGeneral);
}

// Every mode gives frame·outRate/inRate samples per channel, mono and stereo, uses the mode of
// its rate pair, and carries its filter history from call to call: two frames converted in two
// calls equal the same two frames converted in one.
TEST(Resample, CountsAndContinuityOfEveryMode) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(testing::Message() << p.in << "->" << p.out);
    for (int channels : {1, 2}) {
      const std::vector<int16_t> input = Sine(8 * p.frame, channels, 300, p.in, 9000);
      Converter split;
      const std::vector<int16_t> out = split.Run(input, p, channels, p.frame);
      const size_t perFrame = static_cast<size_t>(p.frame) * p.out / p.in;
      EXPECT_EQ(out.size(), 8 * perFrame * channels);
      EXPECT_EQ(split.Mode(), p.mode);
      const int limit = ResampleKernelLimit(p.mode);
      if (limit == 0 || 2 * p.frame <= limit) {
        Converter whole;
        EXPECT_EQ(whole.Run(input, p, channels, 2 * p.frame), out);
      }
      // No seam: after the filters settle, a step at a frame boundary is no larger than the
      // steps inside frames.
      int inner = 0, seam = 0;
      for (size_t i = 2 * perFrame; i < out.size() / channels; ++i) {
        const int step = std::abs(out[i * channels] - out[(i - 1) * channels]);
        (i % perFrame == 0 ? seam : inner) = std::max(i % perFrame == 0 ? seam : inner, step);
      }
      EXPECT_LE(seam, inner * 1.25 + 2);
      EXPECT_GT(inner, 100);  // the sine came through
    }
  }
}

// Level of a tone through a converter, in dB: the amplitude fitted over the second half of the
// output (the filters have settled) against the input's.
double ToneGainDb(const Pair& p, double freq) {
  const double amplitude = 10000;
  Converter c;
  const std::vector<int16_t> out = c.Run(Sine(40 * p.frame, 1, freq, p.in, amplitude), p, 1, p.frame);
  double s = 0, co = 0;
  const size_t from = out.size() / 2;
  for (size_t i = from; i < out.size(); ++i) {
    s += out[i] * std::sin(2 * M_PI * freq * i / p.out);
    co += out[i] * std::cos(2 * M_PI * freq * i / p.out);
  }
  return 20 * std::log10(2 * std::hypot(s, co) / (out.size() - from) / amplitude);
}

// Every fixed kernel passes the voice band at full level less at most its filter's passband
// ripple. The /3 and x3 biquad is a low-pass with 1 dB of ripple: about -1 dB at low
// frequencies rising to full level near 5.5 kHz, so a 48 <-> 16 kHz pass lowers speech by
// about 1 dB as designed; a scaling error would move both points alike.
TEST(Resample, VoiceBandGainOfEveryKernel) {
  for (const Pair& p : kPairs) {
    if (p.mode == kResampleGeneral) continue;
    for (double freq : {300.0, 1000.0, 3000.0}) {
      const double db = ToneGainDb(p, freq);
      EXPECT_GT(db, -1.1) << p.in << "->" << p.out << " at " << freq << " Hz";
      EXPECT_LT(db, 0.1) << p.in << "->" << p.out << " at " << freq << " Hz";
    }
  }
  for (const Pair& p : {Pair{48000, 16000, 6, 960}, Pair{16000, 48000, 7, 320}}) {
    EXPECT_NEAR(ToneGainDb(p, 1000), -0.95, 0.05) << p.in << "->" << p.out;
    EXPECT_NEAR(ToneGainDb(p, 5000), -0.04, 0.05) << p.in << "->" << p.out;
  }
}

TEST(Resample, ModeOneSettlesOnAConstant) {
  Converter c;
  const std::vector<int16_t> input(3200, 12345);
  const std::vector<int16_t> out = c.Run(input, {16000, 8000, 1, 320}, 1, 320);
  EXPECT_NEAR(out.back(), 12345, 1);
}

TEST(Resample, EqualRatesGoThroughTheGeneralResampler) {
  Converter c;
  const std::vector<int16_t> input = Sine(320, 1, 440, 16000, 10000);
  const std::vector<int16_t> out = c.Run(input, {16000, 16000, 14, 320}, 1, 320);
  EXPECT_EQ(c.Mode(), kResampleGeneral);
  ASSERT_EQ(out.size(), 320u);
  EXPECT_NE(out, input);  // delayed by the filter, not copied
}

TEST(Resample, StereoIsConvertedPerChannelAndInterleaved) {
  const Pair p{16000, 32000, 0, 320};
  const std::vector<int16_t> stereo = Sine(320, 2, 500, 16000, 8000);
  std::vector<int16_t> left(320), right(320);
  for (int i = 0; i < 320; ++i) {
    left[i] = stereo[2 * i];
    right[i] = stereo[2 * i + 1];
  }
  Converter s, l, r;
  const std::vector<int16_t> out = s.Run(stereo, p, 2, 320);
  ASSERT_EQ(out.size(), 1280u);
  const std::vector<int16_t> outL = l.Run(left, p, 1, 320), outR = r.Run(right, p, 1, 320);
  for (int i = 0; i < 640; ++i) {
    ASSERT_EQ(out[2 * i], outL[i]) << i;
    ASSERT_EQ(out[2 * i + 1], outR[i]) << i;
  }
}

// Changing only the channel count rebuilds the states: the history starts from zero again.
TEST(Resample, ChannelChangeRebuildsTheStates) {
  const Pair p{48000, 16000, 6, 960};
  const std::vector<int16_t> mono = Sine(960, 1, 700, 48000, 8000);
  const std::vector<int16_t> stereo = Sine(960, 2, 700, 48000, 8000);
  Converter used, fresh;
  used.Run(mono, p, 1, 960);
  EXPECT_EQ(used.Run(stereo, p, 2, 960), fresh.Run(stereo, p, 2, 960));
}

TEST(Resample, DisabledConverterWritesNothing) {
  Converter c;
  c->Enable(false);
  std::vector<int16_t> in(320, 5), out(640, -7);
  int count = 640;
  EXPECT_EQ(c->Resample(in.data(), 16000, out.data(), 32000, 320, 1, &count), 0);
  EXPECT_EQ(count, 640);
  EXPECT_EQ(out, std::vector<int16_t>(640, -7));
  EXPECT_FALSE(c->GetResult());
}

TEST(Resample, RefusedCalls) {
  std::vector<int16_t> in(2 * 6000, 1), out(2 * 40000, -7);
  struct Case {
    int inRate, outRate, inSamples, channels, capacity, rc;
  } cases[] = {
      {16000, 32000, 320, 1, 639, -1},                // capacity below the count
      {16000, 32000, 320, 3, 5000, -2},               // channel count
      {16000, 32000, 320, 0, 5000, -2},
      {0, 32000, 320, 1, 5000, -1},                   // rates
      {16000, -8000, 320, 1, 5000, -1},
      {16000, 32000, -2, 1, 5000, -1},
      {16000, 32000, 641, 2, 5000, -1},               // half a stereo frame
      {16000, 44100, 921, 1, 5000, -1},               // above the x11 kernel's limit
      {44100, 16000, 2647, 1, 5000, -1},
      {11025, 48000, 661, 1, 5000, -1},
      {16000, 16000, 2 * 5761, 2, 2 * 6000, -1},      // above the per-call limit
      {8000, 48000, 5761, 1, 40000, -1},
  };
  for (const Case& k : cases) {
    Converter c;
    int count = k.capacity;
    EXPECT_EQ(c->Resample(in.data(), k.inRate, out.data(), k.outRate, k.inSamples, k.channels, &count), k.rc)
        << k.inRate << "->" << k.outRate << " n=" << k.inSamples << " ch=" << k.channels;
    EXPECT_EQ(out[0], -7);
    EXPECT_FALSE(c->GetResult());
  }
  Converter c;
  EXPECT_EQ(c->Resample(in.data(), 16000, out.data(), 32000, 320, 1, nullptr), -1);
  int count = 640;
  EXPECT_EQ(c->Resample(nullptr, 16000, out.data(), 32000, 320, 1, &count), -1);
  // The largest accepted frames are converted whole.
  count = 2 * 6000;
  EXPECT_EQ(c->Resample(in.data(), 16000, out.data(), 16000, 2 * 5760, 2, &count), 0);
  EXPECT_EQ(count, 2 * 5760);
  EXPECT_TRUE(c->GetResult());
}

}  // namespace
