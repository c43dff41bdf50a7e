/*
 * Checks voice activity detection from the bottom up: the frame-level detector, then the
 * probability model with its pitch and spectral features, then the two classes that wrap both and
 * gate audio. Most expectations come from a reference kept beside the tested code, either the core
 * detector stepped on the same frames or a plain recomputation compared bit by bit. Synthetic
 * speech and noise with fixed seeds feed the tests, and lower bounds on the counts keep a
 * comparison from passing because nothing was compared. The classes take their frame sizes in
 * bytes, the core and the front end in samples, and their state runs on from frame to frame, so
 * the order of calls matters throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audiodsp/dsp.h"
#include "audiodsp/fvad.h"
#include "audiodsp/lpc.h"
#include "audiodsp/pitch_features.h"
#include "audiodsp/simd_level.h"
#include "audiodsp/vad.h"
#include "audiodsp/vad_pro.h"
#include "audiodsp/voice_prob.h"
#include "audiodsp/webrtc_vad_core.h"
#include "tests/dsp/voice_signal.h"

namespace {

using namespace audiodsp;

// The caller owns the result and ends it with Release(). Asking for the concrete class rather than
// the interface lets the tests read inner state such as Model() or Gate().
template <class T>
T* Make(int type) {
  IDsp* p = nullptr;
  EXPECT_EQ(CreateDsp(type, &p), 0);
  T* object = dynamic_cast<T*>(p);
  EXPECT_NE(object, nullptr);
  // Interface-first: the factory hands out the object's own address.
  EXPECT_EQ(static_cast<IDsp*>(object), p);
  EXPECT_NE(dynamic_cast<IVad*>(p), nullptr);
  return object;
}

// Speech-like material with noise between and under the syllables.
std::vector<int16_t> Material(int rate, double seconds, uint32_t seed) {
  // The seed picks pitch and noise level as well as the random sequence: seed 4 gives 120 + 10 * 4
  // = 160 Hz and noise of rms 150 + 100 * 1 = 250. The noise takes seed + 100 so that it does not
  // share the speech's seed.
  const dsptest::Voice v = dsptest::Syllables(rate, seconds, 120 + 10 * (seed % 5), 14000, seed);
  return dsptest::Mix(v.pcm, dsptest::WhiteNoise(v.pcm.size(), 150 + 100 * (seed % 3), seed + 100));
}

TEST(Fvad, FrameLengthsRatesAndLevels) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    for (int ms = 1; ms <= 40; ++ms) {
      EXPECT_EQ(FvadValidFrame(rate, static_cast<size_t>(rate / 1000 * ms)), ms == 10 || ms == 20 || ms == 30)
          << rate << " " << ms;
    }
  }
  // 441 samples are exactly 10 ms at 44.1 kHz, so it is the rate that is refused here, not the
  // length.
  EXPECT_FALSE(FvadValidFrame(44100, 441));
  EXPECT_FALSE(FvadValidFrame(16000, 0));
  Fvad* vad = FvadCreate();
  ASSERT_NE(vad, nullptr);
  EXPECT_EQ(FvadSetMode(vad, 4), -1);
  EXPECT_EQ(FvadSetMode(vad, -1), -1);
  EXPECT_EQ(FvadSetMode(vad, 3), 0);
  EXPECT_EQ(FvadSetSampleRate(vad, 44100), -1);
  std::vector<int16_t> frame(480, 0);
  EXPECT_EQ(FvadProcess(vad, frame.data(), 160), 0);  // 20 ms at the initial 8 kHz
  // 320 samples would be a valid 20 ms at 16 kHz but are 40 ms at 8 kHz, so this also shows that
  // the refused 44100 left the initial rate in force.
  EXPECT_EQ(FvadProcess(vad, frame.data(), 320), -1);
  EXPECT_EQ(FvadSetSampleRate(vad, 16000), 0);
  EXPECT_EQ(FvadProcess(vad, frame.data(), 320), 0);
  EXPECT_EQ(FvadProcess(vad, frame.data(), 321), -1);
  EXPECT_EQ(FvadProcess(vad, nullptr, 320), -1);
  EXPECT_EQ(FvadProcess(nullptr, frame.data(), 320), -1);
  FvadFree(vad);
  FvadFree(nullptr);
}

// The decisions of both voice-activity classes equal the core's on the same frames, for every
// level, rate and frame length; a refused length gives -1.
TEST(VadDecisions, MatchTheCoreOnTheSameFrames) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    // The seed is 1, 2, 4 or 6 here, so the material differs between the rates in more than its
    // sampling.
    const std::vector<int16_t> x = Material(rate, 2.0, static_cast<uint32_t>(rate / 8000));
    for (int level = 0; level <= 3; ++level) {
      for (int ms : {10, 20, 30}) {
        CVad* vad = Make<CVad>(kDspVad);
        CVadPro* pro = Make<CVadPro>(kDspPitchVad);
        ASSERT_TRUE(vad->Init(rate, 1));
        ASSERT_TRUE(pro->Init(rate, 1));
        EXPECT_EQ(vad->SetVadLevel(level), 0);
        EXPECT_EQ(pro->SetVadLevel(level), 0);
        // The gate exists at 16 kHz only. Turning it on must not change the decisions compared
        // below, nor the frames, since muting is left to ApplyPitchGate.
        EXPECT_EQ(pro->EnablePitchVad(true), rate == 16000 ? 0 : -1);
        // The core adapts to what it has heard, so the reference is made anew for each combination
        // and must be given exactly the frames the two objects get, in the same order.
        WebRtcVadInst* core = WebRtcVad_Create();
        ASSERT_EQ(WebRtcVad_Init(core), 0);
        ASSERT_EQ(WebRtcVad_set_mode(core, level), 0);
        const size_t n = static_cast<size_t>(rate / 1000 * ms);
        int speech = 0, frames = 0, mismatches = 0;
        for (size_t i = 0; i + n <= x.size(); i += n, ++frames) {
          std::vector<int16_t> f(x.begin() + i, x.begin() + i + n);
          const std::vector<int16_t> copy = f;
          const int expect = WebRtcVad_Process(core, rate, f.data(), n);
          // The objects count bytes and the core counts samples: 20 ms at 16 kHz is n = 320 and
          // bytes = 640.
          const int bytes = static_cast<int>(2 * n);
          mismatches += vad->ProcessInPlace(f.data(), rate, 1, bytes) != expect;
          mismatches += pro->ProcessInPlace(f.data(), rate, 1, bytes) != expect;
          ASSERT_EQ(f, copy);  // never modified
          speech += expect;
        }
        EXPECT_EQ(mismatches, 0) << rate << " level " << level << " " << ms << " ms";
        // The equality above would mean little if the decisions were constant, so the material has
        // to yield speech in more than a fifth of the frames, but not in all of them.
        EXPECT_GT(speech, frames / 5) << rate << " " << level << " " << ms;
        EXPECT_LT(speech, frames) << rate << " " << level << " " << ms;
        std::vector<int16_t> f(x.begin(), x.begin() + n + n / 2);  // 15, 30 or 45 ms
        // One and a half frames make 15, 30 or 45 ms, and only the 30 ms from ms == 20 is a legal
        // length. The core is therefore stepped in that case alone; otherwise the expected answer
        // is the refusal.
        const int expectOdd = ms == 20 ? WebRtcVad_Process(core, rate, f.data(), f.size()) : -1;
        EXPECT_EQ(vad->ProcessInPlace(f.data(), rate, 1, static_cast<int>(2 * f.size())), expectOdd);
        WebRtcVad_Free(core);
        vad->Release();
        pro->Release();
      }
    }
  }
}

// --- Front end and model ---------------------------------------------------------------------

TEST(VoiceProbModel, GmmEvaluation) {
  // One component in one dimension, its weight given as a logarithm and its spread as a precision,
  // the inverse of the variance. At x = 2.5 the value is 0.5 * exp(-0.5 * 4 * 0.5 * 0.5), about
  // 0.303. No separate normalising factor appears, so the stored weight has to contain it.
  const double w[1] = {std::log(0.5)}, mean[1] = {2.0}, prec[1] = {4.0};
  const GmmParameters one = {1, 1, w, mean, prec};
  const double x = 2.5;
  EXPECT_NEAR(EvaluateGmm(&x, one), 0.5 * std::exp(-0.5 * 4 * 0.25), 1e-12);
  const GmmParameters wide = {11, 1, w, mean, prec};
  EXPECT_EQ(EvaluateGmm(&x, wide), -1);
  // A point near a speech component is likelier under the speech mixture, and the other way round.
  const double voiced[3] = {-0.73, 522.7, 116.4}, hiss[3] = {-2.03, 7370.4, 112.5};
  // The three values stand in the order of Posterior's arguments: log pitch gain, spectral peak in
  // Hz, pitch in Hz.
  EXPECT_GT(EvaluateGmm(voiced, SpeechGmm()), 100 * EvaluateGmm(voiced, NoiseGmm()));
  EXPECT_GT(EvaluateGmm(hiss, NoiseGmm()), 100 * EvaluateGmm(hiss, SpeechGmm()));
}

// The constructor's argument is the lowest spectral peak accepted as voice: a peak of 150 Hz gives
// 0.01 with a limit of 200 and 0.99 with 100. Values clearly out of range or clearly voiced get
// these fixed answers, and only the cases between them, such as a log gain of -1.2, get a graded
// one.
TEST(VoiceProbModel, RangeGateAndVote) {
  VoiceProbModel low200(200.f), low100(100.f);
  EXPECT_FLOAT_EQ(low200.Posterior(-0.5f, 500.f, 150.f), 0.99f);
  EXPECT_FLOAT_EQ(low200.Posterior(-0.5f, 150.f, 150.f), 0.01f);
  EXPECT_FLOAT_EQ(low100.Posterior(-0.5f, 150.f, 150.f), 0.99f);
  EXPECT_FLOAT_EQ(low200.Posterior(-2.5f, 500.f, 150.f), 0.01f);
  EXPECT_FLOAT_EQ(low200.Posterior(-1.0f, 2500.f, 150.f), 0.01f);
  const float mid = low200.Posterior(-1.2f, 500.f, 170.f);
  EXPECT_GT(mid, 0.01f);
  EXPECT_LT(mid, 0.99f);

  VadFeatures f;
  f.count = 2;
  f.logPitchGain[0] = f.logPitchGain[1] = -1.2f;
  f.spectralPeakHz[0] = f.spectralPeakHz[1] = 500.f;
  f.pitchHz[0] = f.pitchHz[1] = 170.f;
  f.logPitchGain[1] = -0.5f;  // p = 0.99
  float prob[2] = {0.5f, 0.01f};
  // Update needs an active history and refuses without one. The probabilities are set again before
  // the second call, so that its result does not depend on what the refused call did with them.
  EXPECT_EQ(low200.Update(f, prob), -1);  // no history in use
  low200.history.SetActive(true);
  prob[0] = 0.5f;
  prob[1] = 0.01f;
  // Taken before Update, because Update moves the prior and the comparison needs the state it
  // started from.
  const float p0 = low200.Posterior(-1.2f, 500.f, 170.f);
  ASSERT_EQ(low200.Update(f, prob), 0);
  // Both expectations fit the rule pv / (pv + (1 - p)(1 - v)) for a model value p and a vote v.
  // With v = 0.5 it gives p back; with v = 0.01 and p = 0.99 both products are 0.0099, which gives
  // 0.5.
  EXPECT_NEAR(prob[0], p0, 1e-6);  // a vote of 0.5 leaves p
  EXPECT_NEAR(prob[1], 0.5f, 1e-6);  // 0.01 against 0.99
  EXPECT_EQ(low200.history.Count(), 2);
  // The prior follows the mean of the history, which at this point holds just these two values.
  EXPECT_NEAR(low200.prior, (prob[0] + prob[1]) / 2, 1e-6);
}

TEST(VoiceProbModel, HistoryDropsShortBursts) {
  ProbHistory h;
  h.SetActive(true);
  for (float v : {0.5f, 0.5f, 0.5f, 0.5f, 0.1f, 0.9f, 0.9f, 0.9f}) {
    h.Insert(v);
    h.RemoveTransient(7, 0.2f);
  }
  // The sum is 4 * 0.5 + 0.1 + 3 * 0.9 = 4.8.
  EXPECT_NEAR(h.Sum(), 4.8f, 1e-5);  // fewer than 9 values: nothing removed
  h.Insert(0.1f);
  h.RemoveTransient(7, 0.2f);
  // The new 0.1 closes a burst of three 0.9s that an older 0.1 opened. Everything from the newest
  // value back to that older one becomes 0, five values in all, and the four 0.5s before the burst
  // stay.
  const float expect[9] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.5f, 0.5f, 0.5f, 0.5f};  // newest first
  for (int d = 0; d < 9; ++d) EXPECT_FLOAT_EQ(h.Get(d), expect[d]) << d;
  EXPECT_NEAR(h.Sum(), 2.f, 1e-5);
  // Removed values are zeroed but still counted, so the mean divides by 9 and not by 4.
  EXPECT_NEAR(h.Mean(), 2.f / 9, 1e-6);
  // A high newest value removes nothing; a burst longer than 7 stays.
  for (int i = 0; i < 8; ++i) h.Insert(0.9f);
  // Eight high values now lie behind the low one, one more than the limit of 7, so they stay. The
  // low newest value itself is still set to 0.
  h.Insert(0.1f);
  h.RemoveTransient(7, 0.2f);
  EXPECT_FLOAT_EQ(h.Get(1), 0.9f);
  EXPECT_FLOAT_EQ(h.Get(0), 0.f);
  // The ring wraps after 500 values and the sum follows.
  for (int i = 0; i < 600; ++i) h.Insert(0.25f);
  // The count stops at the ring's length, and 600 insertions have overwritten every slot, so no
  // earlier value is left in the mean.
  EXPECT_EQ(h.Count(), ProbHistory::kLength);
  EXPECT_NEAR(h.Mean(), 0.25f, 1e-3);
}

TEST(PitchFeatures, FindsThePitchOfAVoicedSignal) {
  for (double f0 : {110.0, 200.0}) {
    const dsptest::Voice v = dsptest::Syllables(16000, 1.2, f0, 12000, 4, 0);
    PitchFeatureState st;
    InitPitchFeatures(st);
    float lg[3], hz[3];
    int voiced = 0, close = 0, checked = 0;
    // Contiguous 30 ms inputs, as the front end with 80 retained samples hands them over.
    for (size_t i = 0; i + 480 <= v.pcm.size(); i += 480) {
      std::vector<float> in(v.pcm.begin() + i, v.pcm.begin() + i + 480);
      PitchFeatures(in.data(), st, lg, hz);
      // The features are computed for every input, because the state has to see contiguous audio,
      // but only inputs voiced at both their middle and their last sample are scored.
      if (!v.active[i + 240] || !v.active[i + 479]) continue;
      for (int k = 0; k < 3; ++k, ++checked) {
        // A log gain above -0.9 is a pitch gain above about 0.41.
        voiced += lg[k] > -0.9f;
        // The 15 percent band shuts out octave errors: for 110 Hz it runs from 93.5 to 126.5 Hz,
        // so neither 55 nor 220 Hz would count as close.
        close += std::fabs(hz[k] / f0 - 1) < 0.15;
      }
    }
    ASSERT_GT(checked, 30);
    EXPECT_GT(voiced, checked * 3 / 4) << f0;  // strongly periodic
    EXPECT_GT(close, checked * 9 / 10) << f0;
  }
  // Noise: weak pitch gains; silence: gains of 0 read as ln(1e-12).
  PitchFeatureState st;
  InitPitchFeatures(st);
  float lg[3], hz[3];
  const std::vector<int16_t> noise = dsptest::WhiteNoise(16000, 1000, 8);
  int weak = 0;
  for (size_t i = 0; i + 480 <= noise.size(); i += 320) {
    std::vector<float> in(noise.begin() + i, noise.begin() + i + 480);
    PitchFeatures(in.data(), st, lg, hz);
    for (int k = 0; k < 3; ++k) weak += lg[k] < -1.5f;
  }
  // Windows of 480 samples every 320 fit 49 times into 16000, which gives 147 gains, and more than
  // 132 of them must be weak.
  EXPECT_GT(weak, 3 * 49 * 9 / 10);
  std::vector<float> zero(480, 0.f);
  InitPitchFeatures(st);
  // The state carries values from one call to the next, so silence is run twice and only the
  // second result, which follows a silent input, is checked.
  for (int i = 0; i < 2; ++i) PitchFeatures(zero.data(), st, lg, hz);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(lg[k], std::log(1e-12f), 0.01f);
  for (int k = 0; k < 3; ++k) {
    // The pitch is 8000 divided by a lag, so the longest lag sets the lowest frequency. Silence
    // has no pitch, yet the value reported must stay within the search range.
    EXPECT_GE(hz[k], 8000.f / kPitchMaxLag - 0.01f);
    EXPECT_LE(hz[k], 8000.f / kPitchMinLag + 0.01f);
  }
}

TEST(PitchFeatures, FourToThreeInterpolation) {
  const float in[4] = {-1.f, -0.5f, -0.8f, -0.6f};
  float m = -2.f, out[3];
  // The carried value m stands before the four inputs. The first output is (-2 + 5 * -1) / 6 =
  // -1.167, the second (5 * -0.5 - 0.8) / 6 = -0.55, and the third is the mean of the last two
  // inputs, -0.7. The last input, -0.6, then becomes m for the next call.
  InterpolateFourToThree(in, m, out);
  EXPECT_FLOAT_EQ(out[0], -2.f / 6 + 5 * -1.f / 6);
  EXPECT_FLOAT_EQ(out[1], 5 * -0.5f / 6 + -0.8f / 6);
  EXPECT_FLOAT_EQ(out[2], -0.7f);
  EXPECT_FLOAT_EQ(m, -0.6f);
  const float lags[4] = {40, 40, 40, 40};
  float lm = 50.f, l3[3];
  InterpolateFourToThree(lags, lm, l3);
  // A carried lag of 50 before a steady 40 shows in the first output only: (50 + 200) / 6 = 41.67.
  // The last one is 40, which is 200 Hz.
  EXPECT_FLOAT_EQ(l3[0], 50.f / 6 + 200.f / 6);
  EXPECT_FLOAT_EQ(8000.f / l3[2], 200.f);
}

TEST(VadFrontEnd, AnalysesEveryThirdBlockAndZeroInputStaysSilent) {
  VadFrontEnd fe(80);
  VadFeatures f;
  std::vector<int16_t> block(160, 0);
  EXPECT_EQ(fe.AddBlock(block.data(), f), -1);  // not ready
  fe.Init();
  for (int i = 0; i < 9; ++i) {
    f.count = 0;
    ASSERT_EQ(fe.AddBlock(block.data(), f), 0);
    EXPECT_EQ(f.count, i % 3 == 2 ? 3 : 0) << i;
    if (f.count) {
      EXPECT_TRUE(f.silent);
    }
    // With 80 samples retained the position runs 240, 400 and back to 80: the third block fills
    // the 560-sample buffer, the analysis runs, and the last 80 samples move to the front.
    EXPECT_EQ(fe.WritePos(), 80 + 160 * ((i + 1) % 3));
  }
  // A pure tone's envelope peak lies at the tone.
  const std::vector<int16_t> tone = dsptest::Tone(480, 1000, 16000, 8000);
  for (int i = 0; i < 3; ++i) fe.AddBlock(tone.data() + 160 * i, f);
  EXPECT_FALSE(f.silent);
  // Segment 0 is left out because it begins with the 80 samples retained from the silent blocks
  // before the tone.
  for (int k = 1; k < 3; ++k) EXPECT_NEAR(fe.SpectralPeakHz(k), 1000.f, 40.f) << k;
}

// With 240 samples retained (the pitch gate's front end), an analysis's last segment is the next
// analysis's first, so its spectral peak and its last sub-frame's rms are carried over: they must
// be what the first segment has, to the bit.
TEST(VadFrontEnd, CarriedPeakAndRmsAreTheNextFirstSegments) {
  VadFrontEnd fe(240);
  fe.Init();
  const dsptest::Voice v = dsptest::Syllables(16000, 1.5, 150.0, 9000, 7, 100);
  VadFeatures f;
  float carried = -1.f, carriedRms = -1.f;
  int checked = 0, rmsChecked = 0;
  for (size_t at = 0; at + 160 <= v.pcm.size(); at += 160) {
    f.count = 0;
    ASSERT_EQ(fe.AddBlock(v.pcm.data() + at, f), 0);
    if (f.count == 0) continue;  // no analysis on this block
    // A negative value means that nothing was carried, which is unambiguous since neither an rms
    // nor a frequency is below 0. With 240 samples retained, two new blocks complete an analysis,
    // so the comparison is always with the one before.
    if (carriedRms >= 0.f) {
      EXPECT_EQ(std::memcmp(&carriedRms, &f.rms[0], sizeof(float)), 0) << at;
      ++rmsChecked;
    }
    // The buffer has moved: sub-frame 0 (buffer[80..240)) is the old sub-frame 2.
    double e = 0;
    for (int i = 0; i < 160; ++i) e += static_cast<double>(fe.Buffer()[80 + i]) * fe.Buffer()[80 + i];
    carriedRms = static_cast<float>(std::sqrt(e / 160));
    EXPECT_EQ(std::memcmp(&carriedRms, &f.rms[2], sizeof(float)), 0) << at;
    // A silent analysis passes on its rms but no spectral peak, so the next peak comparison is
    // skipped.
    if (f.silent) {
      carried = -1.f;
      continue;
    }
    // Peaks are compared only where the log pitch gain reaches kVoicelessLogPitchGain, both when
    // the value is carried and when it is met again.
    if (carried >= 0.f && f.logPitchGain[0] >= kVoicelessLogPitchGain) {
      EXPECT_EQ(std::memcmp(&carried, &f.spectralPeakHz[0], sizeof(float)), 0) << at;
      ++checked;
    }
    carried = -1.f;
    if (f.logPitchGain[2] >= kVoicelessLogPitchGain) {
      const float fresh = fe.SpectralPeakHz(0);  // segment 0 is the old segment 2
      EXPECT_EQ(std::memcmp(&fresh, &f.spectralPeakHz[2], sizeof(float)), 0) << at;
      carried = f.spectralPeakHz[2];
    }
  }
  EXPECT_GT(checked, 10);
  EXPECT_GT(rmsChecked, 20);
}

// The front end high-passes the new blocks in the loop that runs the pitch input filters: its
// features equal, to the bit, those of the plain order (high-pass into the buffer, then the rms
// of each sub-frame, then the pitch features of a non-silent buffer), with either retention and
// across silent analyses (digital silence between the syllables).
TEST(VadFrontEnd, FeaturesEqualThePlainOrderToTheBit) {
  std::vector<int16_t> x = Material(16000, 2.0, 4);
  // The zeroed stretch lasts 250 ms, long enough for several whole analyses to be silent at either
  // retention.
  std::fill(x.begin() + 8000, x.begin() + 12000, 0);
  for (int retained : {80, 240}) {
    VadFrontEnd fe(retained);
    fe.Init();
    VadFeatures f;
    HighPassBiquad hp;
    float buf[kVadBuffer] = {};
    int at = retained, analyses = 0, silent = 0;
    PitchFeatureState pitch;
    InitPitchFeatures(pitch);
    for (size_t b = 0; b + kVadBlock <= x.size(); b += kVadBlock) {
      f.count = 0;
      ASSERT_EQ(fe.AddBlock(x.data() + b, f), 0);
      // The reference filter runs over every block, silent ones included, because its state has to
      // stay in step with the front end's for the bits to agree.
      for (int i = 0; i < kVadBlock; ++i) buf[at + i] = hp.Run(x[b + static_cast<size_t>(i)]);
      at += kVadBlock;
      if (at < kVadBuffer) {
        EXPECT_EQ(f.count, 0);
        continue;
      }
      ASSERT_EQ(f.count, 3);
      bool quiet = false;
      for (int k = 0; k < 3; ++k) {
        double e = 0;
        for (int i = 0; i < kVadBlock; ++i) e += static_cast<double>(buf[80 + kVadBlock * k + i]) * buf[80 + kVadBlock * k + i];
        const float rms = static_cast<float>(std::sqrt(e / kVadBlock));
        EXPECT_EQ(std::memcmp(&rms, &f.rms[k], sizeof(float)), 0) << retained << " " << b << " " << k;
        // A single sub-frame with an rms under 5 makes the whole analysis silent. The pitch
        // features are then skipped, and so is the update of their state, which the reference
        // below has to copy.
        quiet = quiet || rms < 5.f;
      }
      ASSERT_EQ(f.silent, quiet) << b;
      silent += quiet;
      if (!quiet) {
        float lg[3], hz[3];
        PitchFeatures(buf + 80, pitch, lg, hz);
        EXPECT_EQ(std::memcmp(lg, f.logPitchGain, sizeof(lg)), 0) << retained << " " << b;
        EXPECT_EQ(std::memcmp(hz, f.pitchHz, sizeof(hz)), 0) << retained << " " << b;
      }
      ++analyses;
      // The newest samples become the start of the next buffer: from index 480 on when 80 are
      // retained, from 320 on when 240 are.
      std::memmove(buf, buf + kVadBuffer - retained, sizeof(float) * static_cast<size_t>(retained));
      at = retained;
    }
    EXPECT_GT(analyses, 50);
    EXPECT_GT(silent, 3);
    EXPECT_LT(silent, analyses / 2);
  }
}

// --- CVad ------------------------------------------------------------------------------------

TEST(CVad, NewObjectAndRefusals) {
  CVad* vad = Make<CVad>(kDspVad);
  EXPECT_FALSE(vad->IsEnabled());
  EXPECT_FALSE(vad->GetResult());
  EXPECT_EQ(vad->GetVoiceProb(), nullptr);
  EXPECT_EQ(vad->GetStat(nullptr), -1);
  EXPECT_EQ(vad->ProcessInPlace(nullptr, 16000, 1, 640), -1);
  std::vector<int16_t> f(320, 5);
  EXPECT_EQ(vad->ProcessInPlace(f.data(), 16000, 1, 0), -1);
  // The refused calls return before any set-up, so the object is still without a format.
  EXPECT_FALSE(vad->Initialised());
  int count = 7;
  // Process with a separate output returns 0 but does nothing: the count keeps the 7 it came with.
  EXPECT_EQ(vad->Process(f.data(), 16000, 1, 320, f.data(), &count), 0);
  EXPECT_EQ(count, 7);
  vad->Enable(true);
  EXPECT_TRUE(vad->IsEnabled());
  vad->Release();
}

TEST(CVad, BlockProbabilitiesAt16kHz) {
  CVad* vad = Make<CVad>(kDspVad);
  ASSERT_TRUE(vad->Init(16000, 1));
  ASSERT_EQ(vad->SetVadLevel(1), 0);
  const std::vector<int16_t> noise = dsptest::WhiteNoise(320 * 12, 800, 3);
  std::vector<float> p0, p1;
  std::vector<int> values;
  for (int i = 0; i < 12; ++i) {
    std::vector<int16_t> f(noise.begin() + 320 * i, noise.begin() + 320 * (i + 1));
    vad->ProcessInPlace(f.data(), 16000, 1, 640);
    const float* p = vad->GetVoiceProb();
    ASSERT_NE(p, nullptr);
    p0.push_back(p[0]);
    p1.push_back(p[1]);
    values.push_back(vad->Model().history.Count());
    // The shift moves the second block's probability into the first place, so both values have to
    // be recorded before it.
    vad->ShiftVoiceProb();
    EXPECT_FLOAT_EQ(vad->GetVoiceProb()[0], p[1]);
  }
  // Analyses at blocks 3, 6, 9 ... (three sub-frames each): frames 2 and 3 of every three.
  const int expect[12] = {0, 3, 6, 6, 9, 12, 12, 15, 18, 18, 21, 24};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(values[i], expect[i]) << i;
  // The first frame ends before the first analysis; the second renews both probabilities.
  EXPECT_EQ(p0[0], 1.f);
  EXPECT_EQ(p1[0], 1.f);
  EXPECT_LT(p0[1], 0.5f);
  // The second frame contains one analysis, at its first block, and that one result serves both of
  // its blocks.
  EXPECT_EQ(p0[1], p1[1]);
  EXPECT_LT(vad->Model().prior, 0.3f);  // noise drives the prior down
  vad->Release();
}

TEST(CVad, EightKilohertzDecidesOnlyAndRefusesFortyMilliseconds) {
  CVad* vad = Make<CVad>(kDspVad);
  const std::vector<int16_t> x = Material(8000, 1.0, 2);
  std::vector<int16_t> f(x.begin(), x.begin() + 320);
  EXPECT_EQ(vad->ProcessInPlace(f.data(), 8000, 1, 640), -1);  // 40 ms
  // Unlike the empty frame of the refusal test, a frame of bad length still sets the format up
  // before it is refused.
  ASSERT_TRUE(vad->Initialised());
  EXPECT_FALSE(vad->GateEnabled());
  EXPECT_EQ(vad->EnablePitchVad(true), -1);
  EXPECT_EQ(vad->GetVoiceProb()[0], 1.f);
  EXPECT_EQ(vad->Features().count, 0);
  for (size_t i = 0; i + 160 <= x.size(); i += 160) {
    std::vector<int16_t> g(x.begin() + i, x.begin() + i + 160);
    EXPECT_GE(vad->ProcessInPlace(g.data(), 8000, 1, 320), 0);
  }
  EXPECT_EQ(vad->GetVoiceProb()[1], 1.f);  // no block analysis at 8 kHz
  vad->Release();
}

TEST(CVad, LevelChanges) {
  CVad* vad = Make<CVad>(kDspVad);
  EXPECT_EQ(vad->SetVadLevel(4), -1);
  EXPECT_EQ(vad->SetVadLevel(-1), -1);
  EXPECT_EQ(vad->Mode(), 3);
  ASSERT_TRUE(vad->Init(16000, 1));
  EXPECT_EQ(vad->SetVadLevel(1), 0);
  EXPECT_EQ(vad->SetVadLevel(3), 0);
  // The detector is made anew on each real change, from 3 to 1 and back to 3. Asking for the level
  // already in force costs nothing, and a refused level leaves the mode alone.
  EXPECT_EQ(vad->DetectorRemakes(), 2);
  EXPECT_EQ(vad->SetVadLevel(3), 0);  // already in force
  EXPECT_EQ(vad->DetectorRemakes(), 2);
  EXPECT_EQ(vad->SetVadLevel(4), -1);
  EXPECT_EQ(vad->Mode(), 3);
  vad->Release();
}

TEST(CVad, SoftGate) {
  float gain = 1.f;
  // The return value tells whether the frame has to be scaled by the gain. A doubtful probability
  // such as 0.3 lowers the gain by 0.05 per call down to a floor of 0.3, a very low one such as
  // 0.1 sets it to 0 at once, and a true first argument does so whatever the probability.
  EXPECT_TRUE(SoftGateGain(false, 0.3f, gain));
  EXPECT_FLOAT_EQ(gain, 0.95f);
  EXPECT_TRUE(SoftGateGain(false, 0.3f, gain));
  EXPECT_FLOAT_EQ(gain, 0.9f);
  EXPECT_FALSE(SoftGateGain(false, 0.5f, gain));  // untouched, gain kept
  EXPECT_FLOAT_EQ(gain, 0.9f);
  for (int i = 0; i < 20; ++i) SoftGateGain(false, 0.2f, gain);
  EXPECT_FLOAT_EQ(gain, 0.3f);
  EXPECT_TRUE(SoftGateGain(false, 0.1f, gain));
  EXPECT_EQ(gain, 0.f);
  gain = 1.f;
  EXPECT_TRUE(SoftGateGain(true, 0.9f, gain));
  EXPECT_EQ(gain, 0.f);

  // Through the object: digital silence is no speech, and the gate then mutes.
  CVad* vad = Make<CVad>(kDspVad);
  std::vector<int16_t> zero(320, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vad->ProcessInPlace(zero.data(), 16000, 1, 640), 0);
  std::vector<int16_t> f(320, 1000);
  vad->ApplyPitchGate(f.data(), 640);
  EXPECT_EQ(f, std::vector<int16_t>(320, 0));
  EXPECT_EQ(vad->EnablePitchVad(false), 0);
  f.assign(320, 1000);
  vad->ApplyPitchGate(f.data(), 640);
  EXPECT_EQ(f, std::vector<int16_t>(320, 1000));
  vad->Release();
}

TEST(CVad, FormatChangeKeepsThePriorAndEmptiesTheHistory) {
  CVad* vad = Make<CVad>(kDspVad);
  const std::vector<int16_t> noise = dsptest::WhiteNoise(320 * 30, 800, 5);
  for (int i = 0; i < 30; ++i) {
    std::vector<int16_t> f(noise.begin() + 320 * i, noise.begin() + 320 * (i + 1));
    vad->ProcessInPlace(f.data(), 16000, 1, 640);
  }
  const float prior = vad->Model().prior;
  EXPECT_LT(prior, 0.1f);
  EXPECT_GT(vad->Model().history.Count(), 0);
  std::vector<int16_t> f(noise.begin(), noise.begin() + 160);
  vad->ProcessInPlace(f.data(), 8000, 1, 320);
  EXPECT_FALSE(vad->Model().history.Active());
  // The same 160 samples are 20 ms at 8 kHz but only 10 ms here. This single block is too few for
  // an analysis, so the history is still empty and the prior can be compared exactly.
  vad->ProcessInPlace(f.data(), 16000, 1, 320);
  EXPECT_TRUE(vad->GateEnabled());
  EXPECT_EQ(vad->Model().history.Count(), 0);
  EXPECT_EQ(vad->Model().prior, prior);
  vad->Release();
}

// --- CVadPro ---------------------------------------------------------------------------------

TEST(CVadPro, GateLevels) {
  CVadPro* pro = Make<CVadPro>(kDspPitchVad);
  EXPECT_FALSE(pro->IsEnabled());
  EXPECT_EQ(pro->GetVoiceProb(), nullptr);
  // Levels run from 1 to 5, and a refused one leaves the level as it was.
  EXPECT_EQ(pro->SetPitchVadLevel(0), -1);
  EXPECT_EQ(pro->SetPitchVadLevel(6), -1);
  EXPECT_EQ(pro->Level(), 1);
  EXPECT_EQ(pro->SetPitchVadLevel(3), 0);
  EXPECT_FLOAT_EQ(pro->Gate().meanThreshold, 0.4f);
  EXPECT_FLOAT_EQ(pro->Gate().instantThreshold, 0.7f);
  EXPECT_FLOAT_EQ(pro->Gate().reopenThreshold, 0.2f);
  pro->Release();
}

TEST(CVadPro, HangoverMutesOnTheTwentyFifthSilentFrame) {
  PitchGate gate;
  // The first argument enables the gate and the second says that the detector found no speech. The
  // gate stays open for 24 such frames, 480 ms at 20 ms each, and mutes from the 25th.
  for (int call = 1; call <= 25; ++call) EXPECT_EQ(gate.Step(true, true, 0.f, 0.f, true), call == 25) << call;
  // A voiced frame opens it at once; weak frames during speech keep renewing the hangover.
  EXPECT_FALSE(gate.Step(true, false, 0.f, 0.95f, true));
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(gate.Step(true, false, 0.f, 0.15f, true));
  // Disabled: never mutes.
  PitchGate off;
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(off.Step(false, true, 0.f, 0.f, true));

  // Through the object: frames of no speech, then the gate.
  CVadPro* pro = Make<CVadPro>(kDspPitchVad);
  std::vector<int16_t> zero(320, 0);
  // This frame passes the detector without a gate call and does not count towards the 25, since
  // the hangover advances only in ApplyPitchGate.
  ASSERT_EQ(pro->ProcessInPlace(zero.data(), 16000, 1, 640), 0);
  for (int call = 1; call <= 25; ++call) {
    // The gate writes into the frame it is given, so each call gets fresh samples of 1000, while
    // the detector hears zeros.
    std::vector<int16_t> f(320, 1000);
    pro->ProcessInPlace(zero.data(), 16000, 1, 640);
    pro->ApplyPitchGate(f.data(), 640);
    EXPECT_EQ(f[0], call < 25 ? 1000 : 0) << call;
  }
  pro->Release();
}

TEST(CVadPro, OnsetClippingStatistics) {
  PitchGate gate;
  auto silence = [&gate](int frames) {
    for (int i = 0; i < frames; ++i) gate.Step(true, true, 0.f, 0.f, true);
  };
  // A stretch is 20 frames that the detector calls speech. In the first ones, as many as the
  // argument says, the probabilities are still 0, so the gate closed by the 30 silent frames stays
  // shut and clips the onset.
  auto stretch = [&gate](int muted) {
    for (int i = 0; i < 20; ++i) gate.Step(true, false, i < muted ? 0.f : 0.95f, i < muted ? 0.f : 0.95f, true);
  };
  silence(30);
  stretch(0);
  silence(30);
  stretch(3);
  silence(30);
  stretch(0);
  silence(30);
  EXPECT_EQ(gate.clippedTotal, 3);
  EXPECT_EQ(gate.countedTotal, 60);
  // 3 clipped frames of 3 * 20 = 60 make 5 percent, read here in hundredths of a percent.
  EXPECT_EQ(static_cast<int>(gate.clippedPercent * 100.f), 500);
  CVadPro* pro = Make<CVadPro>(kDspPitchVad);
  int percent = -1, clipped = -1, counted = -1;
  pro->GetPitchGateStats(&percent, &clipped, &counted);
  EXPECT_EQ(percent, 0);
  EXPECT_EQ(clipped, 0);
  EXPECT_EQ(counted, 0);
  pro->GetPitchGateStats(nullptr, nullptr, nullptr);
  pro->Release();
}

TEST(CVadPro, FortyEightKilohertzDecidesOnly) {
  CVadPro* pro = Make<CVadPro>(kDspPitchVad);
  ASSERT_TRUE(pro->Init(48000, 1));
  EXPECT_FALSE(pro->GateEnabled());
  EXPECT_EQ(pro->EnablePitchVad(true), -1);
  EXPECT_FALSE(pro->GateEnabled());
  const std::vector<int16_t> x = Material(48000, 1.0, 3);
  for (size_t i = 0; i + 960 <= x.size(); i += 960) {
    std::vector<int16_t> f(x.begin() + i, x.begin() + i + 960);
    EXPECT_GE(pro->ProcessInPlace(f.data(), 48000, 1, 1920), 0);
    std::vector<int16_t> g = f;
    pro->ApplyPitchGate(g.data(), 1920);
    EXPECT_EQ(g, f);
  }
  EXPECT_EQ(pro->MaxProb(), 1.f);  // the probability machine never ran
  pro->Release();
}

TEST(CVadPro, DetectorLevelSurvivesAFormatChange) {
  CVadPro* pro = Make<CVadPro>(kDspPitchVad);
  EXPECT_EQ(pro->SetVadLevel(1), -1);  // no engine yet; the level is kept
  // The return value reports only that no detector took the level. The level is stored all the
  // same, and Init below applies it.
  EXPECT_EQ(pro->Mode(), 1);
  ASSERT_TRUE(pro->Init(16000, 1));
  EXPECT_EQ(pro->DetectorLevel(), 1);
  std::vector<int16_t> f(480, 0);
  // Going from 16 to 48 kHz sets the object up again, and the new detector has to get the stored
  // level rather than a default.
  pro->ProcessInPlace(f.data(), 48000, 1, 960);
  EXPECT_EQ(pro->DetectorLevel(), 1);
  EXPECT_EQ(pro->SetVadLevel(4), -1);
  EXPECT_EQ(pro->DetectorLevel(), 1);
  EXPECT_EQ(pro->SetVadLevel(2), 0);
  EXPECT_EQ(pro->DetectorLevel(), 2);
  pro->Uninit();
  EXPECT_FALSE(pro->Initialised());
  // -1 stands for no detector, which differs from every valid level.
  EXPECT_EQ(pro->DetectorLevel(), -1);
  EXPECT_EQ(pro->ProcessInPlace(nullptr, 16000, 1, 640), -1);
  pro->Release();
}

TEST(CVadPro, VoiceOpensTheGateAndNoiseClosesIt) {
  CVadPro* pro = Make<CVadPro>(kDspPitchVad);
  ASSERT_TRUE(pro->Init(16000, 1));
  pro->SetVadLevel(1);
  ASSERT_EQ(pro->EnablePitchVad(true), 0);
  // One second of noise, then voiced syllables over the same noise, framed in 30 ms (split in
  // chunks internally) and 20 ms.
  const std::vector<int16_t> noise = dsptest::WhiteNoise(16000 * 5, 500, 11);
  const dsptest::Voice v = dsptest::Syllables(16000, 4.0, 120, 14000, 12, 2000);
  const std::vector<int16_t> x = dsptest::Mix(v.pcm, noise);
  int openVoiced = 0, voiced = 0, mutedNoise = 0, noiseFrames = 0;
  // The step adds the old n to i before n switches, so the frames stay contiguous: 0 to 480, 480
  // to 800, 800 to 1280.
  for (size_t i = 0, n = 480; i + n <= x.size(); i += n, n = n == 480 ? 320 : 480) {
    std::vector<int16_t> f(x.begin() + i, x.begin() + i + n);
    pro->ProcessInPlace(f.data(), 16000, 1, static_cast<int>(2 * n));
    pro->ApplyPitchGate(f.data(), static_cast<int>(2 * n));
    // The noise keeps an unmuted frame from being all zeros, so a frame of zeros means that the
    // gate muted it.
    const bool open = f != std::vector<int16_t>(n, 0);
    // Noise is scored from the end of the first second only, which leaves the detector, the prior
    // and the hangover time to settle.
    if (i >= 16000 && i + n <= 32000) {
      ++noiseFrames;
      mutedNoise += !open;
    }
    if (v.active[i] && v.active[i + n - 1]) {
      ++voiced;
      openVoiced += open;
    }
  }
  EXPECT_GT(mutedNoise, noiseFrames * 3 / 4);
  EXPECT_GT(openVoiced, voiced * 9 / 10);
  pro->Release();
}

}  // namespace

// The lags of the joint autocorrelation equal, to the bit, a sum per lag in ascending order at
// every vector level (the pitch gate's decisions depend on it).
TEST(Autocorrelation, EqualsThePerLagSumsExactly) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.f, 3000.f);
  for (audiodsp::SimdLevel level : {audiodsp::SimdLevel::kSse2, audiodsp::SimdLevel::kAvx2}) {
    // LimitSimd returns the level that was in force, and it is put back after each pass so that
    // later tests do not run under this limit.
    const audiodsp::SimdLevel before = audiodsp::LimitSimd(level);
    // 17 is no multiple of a vector width, so the leftover samples are exercised, and with 16 lags
    // the last sum has a single product.
    for (int n : {17, 240}) {
      std::vector<float> x(static_cast<size_t>(n));
      // Scaling about a quarter of the samples down by 1000 mixes large and small products, so a
      // different order of summation is likely to show in the last bits.
      for (float& v : x) v = g(rng) * (rng() % 4 == 0 ? 1e-3f : 1.f);
      for (int lags : {5, 8, 16}) {
        double r[audiodsp::kMaxLpcOrder + 1];
        audiodsp::Autocorrelation(x.data(), n, lags, r);
        for (int i = 0; i <= lags; ++i) {
          double s = 0;
          // The product of two floats is exact in double, so the additions are the only source of
          // rounding and their order decides the bits. That is why exact equality can be demanded
          // of the vector code.
          for (int k = i; k < n; ++k) s += static_cast<double>(x[static_cast<size_t>(k)]) * x[static_cast<size_t>(k - i)];
          EXPECT_EQ(s, r[i]) << "level " << static_cast<int>(level) << " n " << n << " lags " << lags << " lag " << i;
        }
      }
    }
    audiodsp::LimitSimd(before);
  }
}
