// Transient noise suppression: the sample containers, the click detector, the expansion, the
// click concealer (at 16, 32 and 48 kHz) and the suppressor's core and DSP object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audiodsp/audio_vector.h"
#include "audiodsp/click_concealer.h"
#include "audiodsp/click_detector.h"
#include "audiodsp/dsp.h"
#include "audiodsp/expand.h"
#include "audiodsp/tnsx.h"
#include "tests/dsp/voice_signal.h"

namespace {

using namespace audiodsp;

std::vector<int16_t> Contents(const AudioVector& v) {
  std::vector<int16_t> out(v.Length());
  v.CopySamples(out.size(), 0, out.data());
  return out;
}

TEST(SampleContainers, VectorEdgeCases) {
  AudioVector fresh;
  EXPECT_EQ(fresh.Length(), 0u);
  EXPECT_EQ(fresh.Capacity(), 3200u);
  const int16_t four[] = {1, 2, 3, 4};
  AudioVector v;
  v.AppendSamples(four, 4);
  v.DropFront(10);
  EXPECT_TRUE(v.IsEmpty());
  AudioVector n95(95);
  int16_t dest[100];
  EXPECT_EQ(n95.CopySamples(100, 90, dest), 5u);
  AudioVector n100(100);
  const int16_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  n100.WriteSamplesAt(ten, 10, 200);
  EXPECT_EQ(n100.Length(), 110u);
  EXPECT_EQ(n100[100], 1);
  EXPECT_EQ(n100[109], 10);
  // Blend of two 3-sample vectors over 3: a = 12288, 8192, 4096, nothing appended.
  AudioVector a, b;
  const int16_t ones[] = {16384, 16384, 16384}, zeros[] = {0, 0, 0};
  a.AppendSamples(ones, 3);
  b.AppendSamples(zeros, 3);
  a.BlendInto(b, 3);
  EXPECT_EQ(Contents(a), (std::vector<int16_t>{12288, 8192, 4096}));
  // Ring operations across the wrap and growth keep the order.
  AudioVector r(0);
  std::vector<int16_t> ramp(5000);
  for (int i = 0; i < 5000; ++i) ramp[i] = static_cast<int16_t>(i);
  r.AppendSamples(ramp.data(), 5000);
  r.DropFront(4990);
  r.PrependSamples(ramp.data(), 3);
  r.InsertSamples(ramp.data() + 100, 2, 1);
  EXPECT_EQ(Contents(r), (std::vector<int16_t>{0, 100, 101, 1, 2, 4990, 4991, 4992, 4993, 4994, 4995, 4996, 4997, 4998, 4999}));
}

TEST(SampleContainers, MultiVectorAndSyncBuffer) {
  AudioMultiVector m(2, 80);
  m.GrowTo(50);
  EXPECT_EQ(m.Length(), 80u);
  AudioMultiVector s(2, 30);
  s.GrowTo(50);
  EXPECT_EQ(s.Length(), 50u);
  EXPECT_EQ(s[1].Length(), 50u);
  EXPECT_EQ(AudioMultiVector(0).ChannelCount(), 1u);
  const int16_t inter[] = {1, -1, 2, -2, 3, -3};
  AudioMultiVector st(2);
  st.AppendInterleaved(inter, 6);
  EXPECT_EQ(Contents(st[1]), (std::vector<int16_t>{-1, -2, -3}));
  int16_t mixed[6];
  EXPECT_EQ(st.ReadMixed(3, mixed), 6u);
  EXPECT_EQ(mixed[5], -3);
  // A sync buffer keeps its length: what is appended pushes as much out at the front.
  SyncBuffer sync(1, 10);
  EXPECT_EQ(sync.NextIndex(), 10u);
  AudioMultiVector add(1);
  add[0].AppendSamples(inter, 4);
  sync.AppendVector(add);
  EXPECT_EQ(sync.Length(), 10u);
  EXPECT_EQ(sync.NextIndex(), 6u);
  EXPECT_EQ(sync[0][9], -2);
  sync.InsertZeroRunAt(3, 2);
  EXPECT_EQ(sync.Length(), 10u);
  EXPECT_EQ(sync.NextIndex(), 9u);
}

TEST(ClickDetector, StartupSilenceAndAClick) {
  ClickDetector d(16000);
  EXPECT_EQ(d.ChunkSamples(), 160u);
  std::vector<float> zeros(160, 0.0f), loud(160, 20000.0f);
  ClickDetector first(16000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first.Detect(loud.data()), 0.0f) << i;  // the first three rate 0
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d.Detect(zeros.data()), 0.0f) << i;  // zeros after zeros
  std::vector<float> click(160, 0.0f);
  click[40] = 32767.0f;
  click[41] = -32768.0f;
  EXPECT_EQ(d.Detect(click.data()), 1.0f);
  EXPECT_EQ(d.Detect(nullptr), -1.0f);
}

// Between "nothing" and "a transient" the rating grades: in steady noise (rms 150) a click of
// two samples rates by its size along the squared raised cosine of the deviation sum (1 from a
// sum of 16 on).
TEST(ClickDetector, ClicksBetweenTheNoiseAndFullScaleAreGraded) {
  const std::vector<int16_t> noise = dsptest::WhiteNoise(160 * 30, 150, 6);
  const struct {
    float amplitude, rating;
  } rows[] = {{0, 0.0099f}, {1000, 0.1075f}, {1500, 0.5273f}, {2000, 1.0f}};
  for (const auto& r : rows) {
    ClickDetector d(16000);
    float rating = -1;
    for (int c = 0; c < 26; ++c) {
      std::vector<float> chunk(noise.begin() + c * 160, noise.begin() + (c + 1) * 160);
      if (c == 25) {
        chunk[40] += r.amplitude;
        chunk[41] -= r.amplitude;
      }
      rating = d.Detect(chunk.data());
    }
    EXPECT_NEAR(rating, r.rating, 0.002f) << r.amplitude;
  }
}

TEST(ClickDetector, FirFilters) {
  const float one = 1.0f;
  FIRFilterC pass(&one, 1);
  const float in[4] = {1, -2, 3, 4};
  float out[4];
  pass.Filter(in, 4, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(in, in + 4));
  const float low[16] = {-0.00011747678f, 0.00067544938f, -0.00039174038f, -0.0048703528f, 0.0087460941f,
                         0.013981028f,    -0.044088256f,  -0.017369300f,   0.12874743f,    0.00047248456f,
                         -0.28401554f,    -0.015829105f,  0.58535469f,     0.67563075f,    0.31287161f,
                         0.054415841f};
  FIRFilterC lp(low, 16);
  std::vector<float> dc(7, 1.0f), o(7);
  for (int i = 0; i < 4; ++i) lp.Filter(dc.data(), 7, o.data());  // lengths below the history
  EXPECT_NEAR(o[6], 1.41421, 1e-4);
}

// A history of voiced speech (periodic within a few percent) for the expansion.
std::vector<int16_t> Voiced(int rate, size_t n, double f0, uint32_t seed) {
  std::vector<int16_t> x(n);
  std::vector<int16_t> noise = dsptest::WhiteNoise(n, 200, seed);
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * f0 * h * i / rate + h) / h;
    x[i] = static_cast<int16_t>(v * 5000 + noise[i]);
  }
  return x;
}

TEST(Expand, LagCycleMixAndMuting) {
  const int rate = 16000;
  SyncBuffer history(1, 3200);
  std::vector<int16_t> voiced = Voiced(rate, 3200, 160, 1);  // a period of 100 samples
  history[0].WriteSamplesAt(voiced.data(), 3200, 0);
  BackgroundNoise noise(1);
  NoiseSequence seq;
  Expand e(&noise, &history, &seq, rate, 1);
  AudioMultiVector out(1);
  e.Produce(&out);
  // The period (100 samples) or twice it.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(e.Lag(i), e.Lag(0) > 150 ? 200 : 100, 4) << i;
  EXPECT_EQ(out.Length(), static_cast<size_t>(e.Lag(0)));
  EXPECT_GT(e.VoiceMixFactor(), 12000);  // strongly periodic
  // The expansion continues the period: the first period correlates with the history's last one.
  const int lag = e.Lag(0);
  double c = 0, e1 = 0, e2 = 0;
  for (int i = 0; i < lag; ++i) {
    const double a = out[0][i], b = voiced[3200 - lag + i];
    c += a * b, e1 += a * a, e2 += b * b;
  }
  EXPECT_GT(c / std::sqrt(e1 * e2), 0.8);
  const int order[] = {1, 2, 1, 0, 1};
  size_t largest = out.Length();
  for (int k : order) {
    e.Produce(&out);
    largest = std::max(largest, static_cast<size_t>(e.Lag(k)));
    EXPECT_EQ(out.Length(), largest);  // keeps the largest size
  }
  for (int i = 0; i < 300; ++i) e.Produce(&out);
  EXPECT_EQ(e.ConsecutiveExpands(), 200);
  EXPECT_EQ(e.MuteFactor(), 0);
  EXPECT_EQ(dsptest::Rms(&out[0][0], std::min<size_t>(out.Length(), 50)), 0.0);
  // A silent history: no periodicity, the filter stays zero.
  SyncBuffer quiet(1, 3200);
  Expand s(&noise, &quiet, &seq, rate, 1);
  s.Produce(&out);
  EXPECT_EQ(s.VoiceMixFactor(), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.ArFilter()[i], 0) << i;
}

// A flagged chunk inside voiced speech is replaced by the expansion of what came before; the next
// chunk cross-fades over 5 ms back into the real signal and is real after it.
TEST(ClickConcealer, ConcealsAndCrossFadesBackAtEachRate) {
  for (int rate : {16000, 32000, 48000}) {
    const int n = rate / 100, fade = rate * 5 / 1000;
    ClickConcealer cc(rate, 1);
    std::vector<int16_t> voiced = Voiced(rate, static_cast<size_t>(n) * 40, 150, 3);
    std::vector<float> chunk(n);
    size_t at = 0;
    auto feed = [&](int flag, bool click) {
      for (int i = 0; i < n; ++i) chunk[i] = voiced[at + i];
      for (int i = 0; click && i < n / 8; ++i) chunk[n / 2 + i] = (i % 2 ? 30000.0f : -30000.0f);
      EXPECT_EQ(cc.Process(flag, chunk.data(), n), 0);
      at += n;
    };
    for (int c = 0; c < 30; ++c) {
      feed(0, false);
      for (int i = 0; i < n; ++i) ASSERT_EQ(chunk[i], voiced[at - n + i]) << rate;  // truncated only
    }
    feed(1, true);
    double clickLevel = 0, realLevel = dsptest::Rms(&voiced[at - n], n);
    for (int i = 0; i < n; ++i) clickLevel += chunk[i] * chunk[i];
    clickLevel = std::sqrt(clickLevel / n);
    EXPECT_LT(clickLevel, 2 * realLevel) << rate;  // the click is gone
    EXPECT_GT(clickLevel, 0.2 * realLevel) << rate;  // and voice is there
    feed(0, false);
    int differing = 0;
    for (int i = 0; i < n; ++i) {
      if (i >= fade) {
        ASSERT_EQ(chunk[i], voiced[at - n + i]) << rate << " " << i;
      } else if (chunk[i] != voiced[at - n + i]) {
        ++differing;
      }
    }
    EXPECT_GT(differing, 0) << rate;
    std::vector<float> longer(ClickConcealer::kMaxChunk + 1, 5.0f);
    EXPECT_EQ(cc.Process(0, longer.data(), ClickConcealer::kMaxChunk + 1), -1);
    EXPECT_EQ(longer[0], 5.0f);
    EXPECT_EQ(cc.Process(0, nullptr, n), -1);
  }
}

TEST(ClickConcealer, TwoFlaggedChunksContinueTheExpansion) {
  ClickConcealer cc(16000, 1);
  std::vector<int16_t> voiced = Voiced(16000, 160 * 40, 150, 4);
  std::vector<float> chunk(160);
  for (int c = 0; c < 25; ++c) {
    std::copy(voiced.begin() + c * 160, voiced.begin() + (c + 1) * 160, chunk.begin());
    cc.Process(0, chunk.data(), 160);
  }
  for (int c = 25; c < 27; ++c) {
    std::copy(voiced.begin() + c * 160, voiced.begin() + (c + 1) * 160, chunk.begin());
    std::fill(chunk.begin() + 60, chunk.begin() + 80, 30000.0f);
    ASSERT_EQ(cc.Process(1, chunk.data(), 160), 0);
    EXPECT_LT(*std::max_element(chunk.begin(), chunk.end()), 20000.0f) << c;
  }
}

TEST(TnsxCore, SizesDelayAndRefusals) {
  TnsxCore core;
  ASSERT_EQ(core.Init(16000, 16000, 1), 0);
  EXPECT_EQ(core.AnalysisLength(), 256);
  EXPECT_EQ(core.LookBack(), 96);
  EXPECT_EQ(core.Bins(), 129);
  EXPECT_EQ(core.Init(44100, 44100, 1), -1);
  ASSERT_EQ(core.Init(16000, 16000, 1), 0);
  // A steady tone: the first two chunks are silent, then the tone comes out delayed by two
  // chunks plus the look-back, equal up to the rounding of the windowed overlap-add.
  std::vector<int16_t> tone = dsptest::Tone(160 * 40, 440, 16000, 8000);
  std::vector<float> out;
  for (int c = 0; c < 40; ++c) {
    std::vector<float> chunk(tone.begin() + c * 160, tone.begin() + (c + 1) * 160);
    ASSERT_EQ(core.Process(chunk.data(), 160, 160, 1.0f, 1), 0);
    if (c < 2) {
      EXPECT_EQ(*std::max_element(chunk.begin(), chunk.end()), 0.0f);
    }
    if (c == 2) {
      for (int i = 0; i < 96; ++i) ASSERT_EQ(chunk[i], 0.0f);  // look-back zeros
      EXPECT_EQ(chunk[96], tone[0]);
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  const int delay = 320 + 96;
  double worst = 0;
  for (size_t i = 2000; i < out.size(); ++i) worst = std::max<double>(worst, std::fabs(out[i] - tone[i - delay]));
  EXPECT_LT(worst, 2.0);
  std::vector<float> chunk(160, 100.0f);
  EXPECT_EQ(core.Process(chunk.data(), 160, 160, 1.5f, 1), -1);
  EXPECT_EQ(core.Process(chunk.data(), 80, 80, 0.5f, 1), -1);
  EXPECT_EQ(chunk[0], 100.0f);
}

// Key clicks between words (voice probability low): the suppressor attenuates them where the
// delay puts them (two chunks plus the look-back later), early or late in their chunks, at every
// rate (at 8 kHz the periodicity measure once read before the chunk): full-scale clicks, and at
// the capture path's 16 kHz mid-level ones (1500, 20 dB over the noise's peaks) that the
// detector rates just past the top of its grading.
TEST(TnsxCore, ClicksAreAttenuatedWithTheDelay) {
  for (const float amplitude : {25000.0f, 1500.0f})
  for (int rate : {8000, 16000, 32000, 48000}) {
    if (amplitude < 10000 && rate != 16000) continue;
    const int D = rate / 100;
    TnsxCore core;
    ASSERT_EQ(core.Init(rate, rate, 1), 0);
    const int chunks = 200;
    std::vector<int16_t> x = dsptest::WhiteNoise(static_cast<size_t>(D) * chunks, 150, 6);
    std::vector<int> clicks;
    for (int c = 60; c < chunks; c += 20) {
      // Early and late in their chunks.
      const int at = c * D + ((c / 20) % 2 ? D / 6 : 5 * D / 6);
      clicks.push_back(at);
      for (int i = 0; i < rate / 4000; ++i) x[at + i] = static_cast<int16_t>(i % 2 ? -amplitude : amplitude);
    }
    std::vector<float> out;
    for (int c = 0; c < chunks; ++c) {
      std::vector<float> chunk(x.begin() + c * D, x.begin() + (c + 1) * D);
      ASSERT_EQ(core.Process(chunk.data(), D, D, 0.05f, 1), 0);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    const int delay = 2 * D + (core.AnalysisLength() - D);
    for (int at : clicks) {
      float inPeak = 0, outPeak = 0;
      for (int i = -D / 4; i < D / 4; ++i) {
        inPeak = std::max(inPeak, std::fabs(static_cast<float>(x[at + i])));
        outPeak = std::max(outPeak, std::fabs(out[at + delay + i]));
      }
      EXPECT_LT(outPeak, inPeak / (amplitude > 10000 ? 4 : 2)) << amplitude << " at " << rate << " Hz, click at " << at;
    }
  }
}

// In voiced speech (voice probability 1) at level 2, a chunk is concealed only when the detector
// is sure (above 0.995), the audio is not periodic and it carries energy: a full-scale click in
// quiet noise is; a click the detector is sure of is not while its chunk stays below the energy
// threshold (a ±4000 pair of samples in noise of rms 10: about 3.2e7 of 5.06e7, concealed with a
// tenth of the threshold) and is once above it (±6000); nor is a faint one the detector is not
// sure of, nor one on a loud 200 Hz tone (periodic).
TEST(TnsxCore, ConcealmentTakesAnEnergeticAperiodicClick) {
  const struct {
    const char* name;
    std::vector<int16_t> signal;
    float click;
    bool concealed;
  } rows[] = {
      {"a full-scale click in quiet noise", dsptest::WhiteNoise(160 * 60, 60, 6), 25000, true},
      {"a click below the energy threshold", dsptest::WhiteNoise(160 * 60, 10, 6), 4000, false},
      {"a click above the energy threshold", dsptest::WhiteNoise(160 * 60, 10, 6), 6000, true},
      {"a faint click the detector is not sure of", dsptest::WhiteNoise(160 * 60, 60, 6), 1500, false},
      {"a full-scale click on a periodic tone", dsptest::Tone(160 * 60, 200, 16000, 8000), 25000, false},
  };
  for (const auto& r : rows) {
    TnsxCore core;
    ASSERT_EQ(core.Init(16000, 16000, 1), 0);
    std::vector<float> x(r.signal.begin(), r.signal.end());
    x[160 * 40 + 80] += r.click;
    x[160 * 40 + 81] -= r.click;
    bool concealed = false;
    for (int c = 0; c < 60; ++c) {
      std::vector<float> chunk(x.begin() + c * 160, x.begin() + (c + 1) * 160);
      ASSERT_EQ(core.Process(chunk.data(), 160, 160, 1.0f, 2), 0);
      concealed = concealed || core.Conceal();
    }
    EXPECT_EQ(concealed, r.concealed) << r.name;
  }
}

TEST(Tnsx, DspObjectFramesAndFormats) {
  IDsp* dsp = nullptr;
  ASSERT_EQ(CreateDsp(kDspTransientNs, &dsp), 0);
  auto* t = dynamic_cast<ITNSx*>(dsp);
  ASSERT_NE(t, nullptr);
  const float probs[2] = {1.0f, 1.0f};
  EXPECT_EQ(t->SetVoiceProb(probs), 0);
  EXPECT_EQ(t->SetLevel(2), 0);
  std::vector<int16_t> frame = dsptest::Tone(320, 300, 16000, 5000);
  EXPECT_EQ(dsp->ProcessInPlace(frame.data(), 16000, 1, 320), 0);
  // Stereo and other rates refuse their halves, which pass unchanged.
  std::vector<int16_t> st = dsptest::Tone(640, 300, 16000, 5000), copy = st;
  EXPECT_EQ(dsp->ProcessInPlace(st.data(), 16000, 2, 640), -1);
  EXPECT_EQ(st, copy);
  // Frames longer than 20 ms at 48 kHz are refused whole.
  std::vector<int16_t> big(2000, 7);
  EXPECT_EQ(dsp->ProcessInPlace(big.data(), 48000, 1, 2000), -1);
  EXPECT_EQ(big[0], 7);
  // A new rate with the same channel count builds a core for it.
  std::vector<int16_t> f32 = dsptest::Tone(640, 300, 32000, 5000);
  EXPECT_EQ(dsp->ProcessInPlace(f32.data(), 32000, 1, 640), 0);
  EXPECT_EQ(static_cast<CTNSx*>(t)->Core()->ChunkLength(), 320);
  const float bad[2] = {1.5f, 0.5f};
  t->SetVoiceProb(bad);
  std::vector<int16_t> g = dsptest::Tone(640, 300, 32000, 5000), gc = g;
  EXPECT_EQ(dsp->ProcessInPlace(g.data(), 32000, 1, 640), 0);  // the first half is refused
  EXPECT_TRUE(std::equal(g.begin(), g.begin() + 320, gc.begin()));
  dsp->Release();
}

}  // namespace
