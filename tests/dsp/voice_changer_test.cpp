// The voice changer and its two stages: the transposer's filter and interpolation, the stretch's
// parameters, skips and search, the changer's frames, pass-through and bounds, and the pitch and
// duration it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audiodsp/change_voice.h"
#include "audiodsp/dsp.h"
#include "tests/dsp/voice_signal.h"

namespace {

using audiodsp::CChangeVoice;

TEST(RateTransposer, FilterCoefficients) {
  RateTransposer unity;
  const int16_t* c = unity.Filter().Coefficients();
  ASSERT_EQ(unity.Filter().Length(), 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(c[i], i == 32 ? 16384 : 0) << i;

  RateTransposer up, down;
  up.SetRatio(2.0f);
  down.SetRatio(0.5f);
  const int16_t centre[] = {-1705, 0, 5208, 8198, 5208, 0, -1705};
  for (int i = 0; i < 64; ++i) EXPECT_EQ(up.Filter().Coefficients()[i], down.Filter().Coefficients()[i]) << i;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(up.Filter().Coefficients()[29 + i], centre[i]) << 29 + i;
  EXPECT_EQ(up.Filter().Coefficients()[0], 0);
  EXPECT_EQ(up.Filter().Coefficients()[1], -14);
  EXPECT_EQ(up.Filter().Coefficients()[2], 0);
  EXPECT_EQ(up.Filter().Shift(), 14);
}

TEST(RateTransposer, InterpolationCountsAndShortStore) {
  const struct {
    float ratio;
    int produced, left;
  } rows[] = {{2.0f, 500, 0}, {1.0f, 999, 1}};
  std::vector<int16_t> ramp(1000);
  for (int i = 0; i < 1000; ++i) ramp[i] = static_cast<int16_t>(i);
  for (const auto& r : rows) {
    RateTransposer t;
    t.SetChannels(1);
    t.SetRatio(r.ratio);
    SampleBlock src, dst;
    src.Append(ramp.data(), 1000);
    EXPECT_EQ(t.Transpose(dst, src), r.produced) << r.ratio;
    EXPECT_EQ(src.Count(), r.left) << r.ratio;
  }
  // Fewer than 64 samples at a ratio of 1.0 or more: nothing comes out, nothing is taken.
  RateTransposer t;
  t.SetChannels(1);
  t.Store().Append(ramp.data(), 63);
  t.Run();
  EXPECT_EQ(t.Output().Count(), 0);
  EXPECT_EQ(t.Store().Count(), 63);
  // A channel count other than 1 or 2 moves nothing.
  RateTransposer bad;
  SampleBlock src, dst;
  src.Append(ramp.data(), 10);
  EXPECT_EQ(bad.Transpose(dst, src), -1);
  EXPECT_EQ(src.Count(), 10);
}

TEST(RateTransposer, UnityIsAPureDelay) {
  RateTransposer t;
  t.SetChannels(1);
  std::vector<int16_t> x = dsptest::WhiteNoise(2000, 6000, 7);
  SampleBlock out;
  for (int i = 0; i < 2000; i += 200) {
    SampleBlock in;
    in.Append(x.data() + i, 200);
    t.TakeFrom(in, out);
  }
  // The filter keeps 64 samples back and delays by 32; the interpolation keeps one more.
  ASSERT_EQ(out.Count(), 2000 - 64 - 1);
  for (int i = 0; i < out.Count(); ++i) ASSERT_EQ(out.Data()[i], x[i + 32]) << i;
}

TEST(TDStretch, ParametersByRateAndTempo) {
  const struct {
    int rate, overlap, shift, sequence, seek;
  } rows[] = {{16000, 128, 6, 640, 240}, {8000, 64, 5, 320, 120}, {44100, 256, 7, 1764, 661}, {48000, 512, 8, 1920, 720}};
  for (const auto& r : rows) {
    TDStretch s;
    s.SetSampleRate(r.rate);
    EXPECT_EQ(s.OverlapLength(), r.overlap) << r.rate;
    EXPECT_EQ(s.Shift(), r.shift) << r.rate;
    EXPECT_EQ(s.SequenceLength(), r.sequence) << r.rate;
    EXPECT_EQ(s.SeekLength(), r.seek) << r.rate;
  }
  TDStretch s;
  EXPECT_EQ(s.NominalSkip(), 512.0f);
  EXPECT_EQ(s.Required(), 880);
  s.SetTempo(0.5f);
  EXPECT_EQ(s.NominalSkip(), 256.0f);
  EXPECT_EQ(s.Required(), 880);
  // A tempo whose pass would need more than the input block holds is held at the largest one.
  s.SetTempo(20.0f);
  EXPECT_LE(s.Required(), SampleBlock::kCapacity);
}

TEST(TDStretch, PassesEmitAndSkip) {
  const struct {
    float tempo;
    std::vector<int> skips;
  } rows[] = {{0.5f, {256, 256, 256}}, {1.0f, {512, 512, 512}}, {1.1f, {563, 563, 563, 563, 564}}};
  std::vector<int16_t> x = dsptest::WhiteNoise(4096, 3000, 3);
  for (const auto& r : rows) {
    TDStretch s;
    s.SetTempo(r.tempo);
    for (size_t pass = 0; pass < r.skips.size(); ++pass) {
      s.Input().Clear();
      s.Input().Append(x.data(), s.Required());
      s.Output().Clear();
      s.Run();
      EXPECT_EQ(s.Output().Count(), 512) << r.tempo;
      EXPECT_EQ(s.Required() - s.Input().Count(), r.skips[pass]) << r.tempo << " pass " << pass;
    }
  }
}

TEST(TDStretch, SilenceSearchesTheMiddleAndLoudInputRaisesTheShift) {
  TDStretch s;
  std::vector<int16_t> silence(2000, 0);
  EXPECT_EQ(s.SeekBestOffset(silence.data()), 120);
  // A loud square wave with the same loud tail kept from a previous pass: the energy sums pass
  // 800000000 at the first shifts, so each search raises the shift by one up to 16.
  std::vector<int16_t> loud(4096);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 7) % 2 ? 32000 : -32000;
  s.Input().Append(loud.data(), 4096);
  s.Run();  // fills the overlap buffer with loud samples
  int last = s.Shift();
  for (int i = 0; i < 20 && s.Shift() < 16; ++i) {
    s.SeekBestOffset(loud.data());
    EXPECT_GE(s.Shift(), last);
    last = s.Shift();
  }
  EXPECT_GT(last, 6);
  EXPECT_LE(last, 16);
}

// One voice changer from the factory, initialised.
CChangeVoice* MakeChanger(int rate = 16000) {
  audiodsp::IDsp* dsp = nullptr;
  EXPECT_EQ(audiodsp::CreateDsp(audiodsp::kDspChangeVoice, &dsp), 0);
  auto* cv = dynamic_cast<CChangeVoice*>(dsp);
  EXPECT_NE(cv, nullptr);
  if (cv && !cv->Init(rate, 1)) ADD_FAILURE() << "Init " << rate;
  return cv;
}

TEST(ChangeVoice, SettingsReachTheStages) {
  CChangeVoice* cv = MakeChanger();
  EXPECT_FALSE(cv->HasFrame());
  cv->SetPitch(12);
  EXPECT_NEAR(cv->Engine().RateStage().Ratio(), 2.0f, 1e-6);
  EXPECT_EQ(cv->Engine().RateStage().Step(), 131072);
  EXPECT_NEAR(cv->Engine().StretchStage().Tempo(), 0.5f, 1e-6);
  cv->SetPitch(3);
  EXPECT_NEAR(cv->Engine().RateStage().Ratio(), 1.1892071f, 1e-6);
  EXPECT_EQ(cv->Engine().RateStage().Step(), 77936);
  cv->SetPitch(0);
  EXPECT_NEAR(cv->Engine().RateStage().Ratio(), 1.0f, 1e-6);
  EXPECT_NEAR(cv->Engine().StretchStage().Tempo(), 1.0f, 1e-6);
  // Settings at or below -100 % (or beyond 32x) are ignored.
  cv->SetTempo(-100);
  cv->SetRate(-150);
  cv->SetPitch(100);
  EXPECT_NEAR(cv->Engine().EffectiveTempo(), 1.0f, 1e-6);
  EXPECT_NEAR(cv->Engine().EffectiveRate(), 1.0f, 1e-6);
  cv->SetTempo(-50);
  EXPECT_NEAR(cv->Engine().StretchStage().Tempo(), 0.5f, 1e-6);
  cv->Release();
}

TEST(ChangeVoice, InitAndArguments) {
  audiodsp::IDsp* dsp = nullptr;
  ASSERT_EQ(audiodsp::CreateDsp(audiodsp::kDspChangeVoice, &dsp), 0);
  auto* cv = dynamic_cast<CChangeVoice*>(dsp);
  ASSERT_NE(cv, nullptr);
  EXPECT_FALSE(cv->IsEnabled());  // not initialised yet
  EXPECT_FALSE(cv->Init(16000, 3));
  EXPECT_FALSE(cv->Init(96000, 1));
  EXPECT_TRUE(cv->Init(44100, 1));
  EXPECT_EQ(cv->FrameBytes(), 1764);
  EXPECT_TRUE(cv->Init(16000, 1));

  std::vector<int16_t> frame = dsptest::Tone(320, 440, 16000, 8000), copy = frame;
  // 48 kHz and stereo pass unchanged with the length handed in.
  EXPECT_EQ(cv->ProcessInPlace(frame.data(), 48000, 1, 640), 640);
  EXPECT_EQ(cv->ProcessInPlace(frame.data(), 16000, 2, 640), 640);
  EXPECT_EQ(frame, copy);
  EXPECT_EQ(cv->ProcessInPlace(nullptr, 16000, 1, 640), -1);
  EXPECT_EQ(cv->ProcessInPlace(frame.data(), 16000, 1, -2), -1);
  EXPECT_EQ(cv->ProcessInPlace(frame.data(), 96000, 1, 640), -1);
  // More than the input block holds is refused whole.
  std::vector<int16_t> big(5000, 1000);
  EXPECT_EQ(cv->ProcessInPlace(big.data(), 16000, 1, 10000), -1);
  EXPECT_EQ(big[0], 1000);
  int count = 0;
  EXPECT_EQ(cv->Process(nullptr, 0, 0, 0, nullptr, &count), 0);
  cv->Release();
}

TEST(ChangeVoice, DefaultsDelayTheInputInWholeFrames) {
  CChangeVoice* cv = MakeChanger();
  std::vector<int16_t> x = dsptest::Tone(320 * 40, 300, 16000, 10000);
  std::vector<int16_t> out;
  int firstFrame = -1;
  for (int f = 0; f < 40; ++f) {
    std::vector<int16_t> frame(x.begin() + f * 320, x.begin() + (f + 1) * 320), handed = frame;
    const int r = cv->ProcessInPlace(frame.data(), 16000, 1, 640);
    ASSERT_TRUE(r == 0 || r == 640) << f;
    if (r == 0) {
      EXPECT_EQ(frame, handed) << f;
      // Only while the stretch gathers its first sequences.
      EXPECT_LT(f, 6) << "a gap in the steady state";
    } else {
      if (firstFrame < 0) firstFrame = f;
      out.insert(out.end(), frame.begin(), frame.end());
    }
  }
  EXPECT_GE(firstFrame, 1);
  EXPECT_LE(firstFrame, 4);
  // With bytes 0 nothing is appended, and a waiting frame still comes out.
  std::vector<int16_t> more(320);
  const bool waiting = cv->HasFrame();
  EXPECT_EQ(cv->ProcessInPlace(more.data(), 16000, 1, 0), waiting ? 640 : 0);
  // The steady output is the tone, delayed: same level.
  EXPECT_NEAR(dsptest::Rms(out.data() + 4000, 3200), 10000 / std::sqrt(2.0), 500);
  cv->Release();
}

// The fundamental of a harmonic signal: the lag of the largest normalised autocorrelation.
double Fundamental(const std::vector<int16_t>& x, size_t from, size_t n, int rate) {
  double best = -1;
  int bestLag = 0;
  for (int lag = rate / 800; lag <= rate / 50; ++lag) {
    double c = 0, e1 = 0, e2 = 0;
    for (size_t i = from; i < from + n; ++i) {
      c += x[i] * static_cast<double>(x[i + lag]);
      e1 += x[i] * static_cast<double>(x[i]);
      e2 += x[i + lag] * static_cast<double>(x[i + lag]);
    }
    const double r = c / std::sqrt(e1 * e2 + 1);
    if (r > best * 1.02) {  // the first of nearly equal peaks: not a multiple of the period
      best = r;
      bestLag = lag;
    }
  }
  // Parabolic refinement around the lag.
  auto at = [&](int lag) {
    double c = 0;
    for (size_t i = from; i < from + n; ++i) c += x[i] * static_cast<double>(x[i + lag]);
    return c;
  };
  const double a = at(bestLag - 1), b = at(bestLag), c = at(bestLag + 1);
  const double d = a - 2 * b + c;
  const double lag = bestLag + (d != 0 ? 0.5 * (a - c) / d : 0);
  return rate / lag;
}

std::vector<int16_t> Harmonic(size_t n, double f0, int rate) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * f0 * h * i / rate) / h;
    x[i] = static_cast<int16_t>(v * 6000);
  }
  return x;
}

// Through the frame interface at 16 and 44.1 kHz: pitch ratio 2^(n/12) within 1 %, and duration
// (output over input) 1 / tempo within 3 %, for pitch-only, tempo-only and mixed settings.
TEST(ChangeVoice, PitchRatioAndDuration) {
  const struct {
    int pitch, tempo;
  } rows[] = {{9, 0}, {-10, 0}, {4, 0}, {0, -30}, {0, 30}, {-9, -50}, {7, 30}};
  for (int rate : {16000, 44100}) {
    for (const auto& r : rows) {
      CChangeVoice* cv = MakeChanger(rate);
      cv->SetPitch(r.pitch);
      cv->SetTempo(r.tempo);
      const int frame = rate / 50;
      const int frames = 150;
      std::vector<int16_t> x = Harmonic(static_cast<size_t>(frame) * frames, 180, rate), out;
      std::vector<int16_t> buf(frame);
      for (int f = 0; f < frames; ++f) {
        std::copy(x.begin() + f * frame, x.begin() + (f + 1) * frame, buf.begin());
        int got = cv->ProcessInPlace(buf.data(), rate, 1, 2 * frame);
        while (got > 0) {
          out.insert(out.end(), buf.begin(), buf.begin() + got / 2);
          got = cv->HasFrame() ? cv->ProcessInPlace(buf.data(), rate, 1, 0) : 0;
        }
      }
      ASSERT_GT(out.size(), static_cast<size_t>(rate)) << rate << " " << r.pitch << " " << r.tempo;
      const double ratio = Fundamental(out, out.size() / 2, rate / 10, rate) / Fundamental(x, x.size() / 2, rate / 10, rate);
      EXPECT_NEAR(ratio / std::pow(2.0, r.pitch / 12.0), 1.0, 0.01) << rate << " pitch " << r.pitch << " tempo " << r.tempo;
      const double duration = static_cast<double>(out.size()) / x.size();
      EXPECT_NEAR(duration * (1.0 + r.tempo / 100.0), 1.0, 0.03) << rate << " pitch " << r.pitch << " tempo " << r.tempo;
      cv->Release();
    }
  }
}

// Slow tempo: a caller that collects the waiting frames (as the engine's threads do, by HasFrame
// and calls with 0) gets every frame through; one that does not is refused once the blocks are
// full, its frame left as it was, and never overruns anything.
TEST(ChangeVoice, SlowTempoStaysBounded) {
  for (bool collect : {true, false}) {
    CChangeVoice* cv = MakeChanger();
    cv->SetTempo(-50);
    cv->SetPitch(-10);
    std::vector<int16_t> x = dsptest::WhiteNoise(320 * 400, 5000, 9);
    int refused = 0, frames = 0;
    std::vector<int16_t> buf(320);
    for (int f = 0; f < 400; ++f) {
      std::copy(x.begin() + f * 320, x.begin() + (f + 1) * 320, buf.begin());
      const std::vector<int16_t> handed = buf;
      const int r = cv->ProcessInPlace(buf.data(), 16000, 1, 640);
      ASSERT_TRUE(r == -1 || r == 0 || r == 640);
      if (r < 0) {
        ++refused;
        EXPECT_EQ(buf, handed);
      }
      frames += r == 640;
      while (collect && cv->HasFrame()) frames += cv->ProcessInPlace(buf.data(), 16000, 1, 0) == 640;
      ASSERT_LE(cv->Engine().Waiting(), SampleBlock::kCapacity);
    }
    if (collect) {
      EXPECT_EQ(refused, 0);
      EXPECT_NEAR(frames, 400 / 0.5, 20);
    } else {
      EXPECT_GT(refused, 0);
      EXPECT_LT(frames, 400);
    }
    cv->Release();
  }
}

// A frame at another rate sets the stages up for it: output frames are then 20 ms at that rate.
TEST(ChangeVoice, RateChangeResizesTheFrames) {
  CChangeVoice* cv = MakeChanger(16000);
  std::vector<int16_t> buf(320);
  for (int f = 0; f < 20; ++f) {
    std::vector<int16_t> x = dsptest::Tone(160, 300, 8000, 6000);
    std::copy(x.begin(), x.end(), buf.begin());
    const int r = cv->ProcessInPlace(buf.data(), 8000, 1, 320);
    ASSERT_TRUE(r == 0 || r == 320) << r;
  }
  EXPECT_EQ(cv->FrameBytes(), 320);
  EXPECT_EQ(cv->Engine().StretchStage().SampleRate(), 8000);
  EXPECT_EQ(cv->Engine().StretchStage().SequenceLength(), 320);
  cv->Release();
}

}  // namespace
