// Gain-control benchmark: our gain control (type 6, its IDsp processing path as the render
// side runs it, configuration {3, 9}) beside the legacy gain control of libwebrtc-audio-processing
// in adaptive-digital mode with the same configuration, on the same frames in the same run:
// output level against input level for a sweep of speech with pauses from -40 to 0 dBFS, gain in
// the pauses, clipped samples, attack and release times on a level step, and the time per 10 ms
// frame at 16 and 48 kHz. A third column shows our path with the non-speech gain hold active for
// every frame (what the render side did before it assumed speech until told otherwise).
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audiodsp/agc.h"
#include "bench_signal.h"
#include "tests/support/legacy_agc_oracle.h"


namespace {

// The three classes below all read these two values, so the compared systems cannot drift apart in
// configuration.
constexpr int kTarget = 3, kCompression = 9;

// One system under test: processes a whole signal in its own frame size.
class System {
 public:
  virtual ~System() = default;
  virtual void Run(std::vector<int16_t>& x) = 0;
};

// Feeds a mono signal through one IDsp instance in steps of 20 ms, so the gain state carries over
// from step to step. Samples after the last whole step keep their input values. The object owns
// the instance and gives it back with Release, not delete.
class Ours : public System {
 public:
  Ours(int rate, bool holdNonSpeech) : m_rate(rate) {
    audiodsp::CreateDsp(audiodsp::kDspAgc, &m_dsp);
    dynamic_cast<audiodsp::IAgc*>(m_dsp)->SetConfig(kTarget, kCompression);
    // The hold is made by writing activity straight into the core of both channels, which needs
    // the concrete CAgc because Core is reached through it. It is written once, after SetConfig,
    // and Run does not touch it again.
    if (holdNonSpeech) {
      for (int c = 0; c < 2; ++c) dynamic_cast<audiodsp::CAgc*>(m_dsp)->Core(c)->activity = 0;
    }
  }
  ~Ours() override { m_dsp->Release(); }
  void Run(std::vector<int16_t>& x) override {
    const int frame = m_rate / 50;
    for (size_t at = 0; at + frame <= x.size(); at += frame) m_dsp->ProcessInPlace(x.data() + at, m_rate, 1, frame);
  }

 private:
  int m_rate;
  audiodsp::IDsp* m_dsp = nullptr;
};

// The legacy gain control's own entry points (16 kHz, one band, 10 ms).
class Oracle : public System {
 public:
  Oracle() {
    m_agc = WebRtcAgc_Create();
    // The level range is 0 to 255 and mode 2 is adaptive digital. Together with the limiter flag
    // of 1 in the configuration below, this matches what OracleModule sets through the module's
    // interface.
    WebRtcAgc_Init(m_agc, 0, 255, 2, 16000);
    WebRtcAgc_set_config(m_agc, {kTarget, kCompression, 1});
  }
  ~Oracle() override { WebRtcAgc_Free(m_agc); }
  void Run(std::vector<int16_t>& x) override {
    // 160 samples are 10 ms at the 16 kHz given to Init, so this class suits no other rate. The
    // input and output pointers name the same samples, and the level returned by one call is
    // handed to the next.
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
      const int16_t* in = x.data() + at;
      int16_t* out = x.data() + at;
      int32_t level = 0;
      uint8_t saturation = 0;
      WebRtcAgc_Process(m_agc, &in, 1, 160, &out, m_level, &level, 0, &saturation);
      m_level = level;
    }
  }

 private:
  void* m_agc;
  // Starts in the middle of the 0 to 255 range given to Init.
  int32_t m_level = 127;
};

// The same gain control through the audio-processing module (which splits 48 kHz into bands).
class OracleModule : public System {
 public:
  explicit OracleModule(int rate) : m_rate(rate) {
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    m_apm.reset(webrtc::AudioProcessing::Create(config));
    m_apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    m_apm->gain_control()->set_target_level_dbfs(kTarget);
    m_apm->gain_control()->set_compression_gain_db(kCompression);
    m_apm->gain_control()->enable_limiter(true);
    m_apm->gain_control()->Enable(true);
  }
  void Run(std::vector<int16_t>& x) override {
    // ProcessStream takes 10 ms per call, 160 samples at 16 kHz or 480 at 48 kHz. AudioFrame has
    // its own buffer, so each frame is copied in and out, and TimeUsPer10Ms counts those copies as
    // part of the module's time.
    const int frame = m_rate / 100;
    webrtc::AudioFrame f;
    f.sample_rate_hz_ = m_rate;
    f.num_channels_ = 1;
    f.samples_per_channel_ = frame;
    for (size_t at = 0; at + frame <= x.size(); at += frame) {
      std::copy(x.begin() + at, x.begin() + at + frame, f.data_);
      m_apm->ProcessStream(&f);
      std::copy(f.data_, f.data_ + frame, x.begin() + at);
    }
  }

 private:
  int m_rate;
  std::unique_ptr<webrtc::AudioProcessing> m_apm;
};

// Kinds 0 to 2 are the table columns and share their order with kNames; any other kind gives the
// module, which only the timing uses. Kind 1 ignores the rate. Each call returns a system with
// fresh state, so no measurement inherits gain from an earlier one.
std::unique_ptr<System> Make(int kind, int rate) {
  switch (kind) {
    case 0: return std::make_unique<Ours>(rate, false);
    case 1: return std::make_unique<Oracle>();
    case 2: return std::make_unique<Ours>(rate, true);
    default: return std::make_unique<OracleModule>(rate);
  }
}
const char* kNames[] = {"ours", "oracle", "ours, non-speech hold"};

// Brings the largest sample to peakDb below full scale. With a peak of 8000 and -20 dB, g is
// 3276.7 / 8000 = 0.41 and the peak becomes 3277. The peak starts at 1 so that silent input does
// not divide by zero, and it is taken as int because -32768 has no positive int16_t counterpart.
std::vector<int16_t> Scaled(const std::vector<int16_t>& x, double peakDb) {
  int peak = 1;
  for (int16_t v : x) peak = std::max(peak, std::abs(int(v)));
  const double g = 32767.0 * std::pow(10.0, peakDb / 20.0) / peak;
  std::vector<int16_t> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = static_cast<int16_t>(std::lround(std::clamp(x[i] * g, -32768.0, 32767.0)));
  return y;
}

// Mean square against 32768 squared, so a full-scale sine reads about -3 dB. The added 1e-15 puts
// the floor at -150 dB for zero energy, and the divisor is at least 1 when no sample was counted.
double PowerDb(double energy, double n) { return 10 * std::log10(energy / std::max(1.0, n) / (32768.0 * 32768.0) + 1e-15); }

// A steady harmonic tone with level steps: 4 s at lo, 4 s at hi, 6 s at lo (dBFS peak).
std::vector<int16_t> StepSignal(int rate, double lo, double hi) {
  std::vector<int16_t> x(14 * rate);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate;
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 150 * h * t + h) / h;
    const double db = (t >= 4 && t < 8) ? hi : lo;
    // The harmonic amplitudes 1 / h sum to 2.718 for h up to 8, so v / 2.7 stays within 1.007. At
    // -6 dB that is at most about 16530. Nothing clamps the cast, so levels have to stay slightly
    // below 0 dBFS.
    x[i] = static_cast<int16_t>(32767.0 * std::pow(10.0, db / 20.0) * v / 2.7);
  }
  return x;
}

// Time (ms) after `from` s until the 10 ms gain stays within 1 dB of its mean over [to - 0.5, to).
double SettleMs(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int rate, double from, double to) {
  const int frame = rate / 100;
  // Gain of one 10 ms frame as an energy ratio. Adding 1 to both sums keeps the logarithm finite
  // for silent frames. Input and output are compared at the same index, so any delay of the system
  // enters the result.
  auto gainDb = [&](int f) {
    double a = 0, b = 0;
    for (int i = f * frame; i < (f + 1) * frame; ++i) {
      a += double(in[i]) * in[i];
      b += double(out[i]) * out[i];
    }
    return 10 * std::log10((b + 1) / (a + 1));
  };
  const int first = static_cast<int>(from * 100), last = static_cast<int>(to * 100);
  double settled = 0;
  for (int f = last - 50; f < last; ++f) settled += gainDb(f) / 50;
  // Starting one frame early makes the result 0 when no frame is outside. The search keeps the
  // last frame outside, not the first one inside, so a gain that overshoots and leaves the range
  // again is not called settled too soon. With first = 400 and the last frame outside at 412, the
  // result is 130 ms.
  int lastOutside = first - 1;
  for (int f = first; f < last; ++f) {
    if (std::fabs(gainDb(f) - settled) > 1.0) lastOutside = f;
  }
  return (lastOutside + 1 - first) * 10.0;
}

// Construction and the copy of the material stay outside the clock, and the minimum of the passes
// drops those slowed by other load. The divisor counts 10 ms units even for Ours, which steps by
// 20 ms, so the figures compare directly.
double TimeUsPer10Ms(int kind, int rate, const std::vector<int16_t>& material) {
  double best = 1e18;
  for (int run = 0; run < 7; ++run) {
    auto s = Make(kind, rate);
    std::vector<int16_t> x = material;
    const double t0 = dspbench::NowUs();
    s->Run(x);
    best = std::min(best, dspbench::NowUs() - t0);
  }
  return best / (material.size() / (rate / 100.0));
}

}  // namespace

int main() {
  const std::vector<std::string> sentences = {
      "The quick brown fox jumps over the lazy dog.", "Voice chat keeps the team together during the match.",
      "Please check the settings before we start the next round.", "I can hear you clearly now, the level is fine.",
      "Meet me at the bridge in two minutes, bring the supplies."};
  std::vector<bool> pause16, pause48;
  std::vector<int16_t> speech16 = dspbench::EspeakSpeech(sentences, 16000, 1.0, &pause16);
  std::vector<int16_t> speech48 = dspbench::EspeakSpeech(sentences, 48000, 1.0, &pause48);
  if (speech16.empty() || speech48.empty()) {
    std::printf("espeak-ng and sox are needed for the material\n");
    return 1;
  }
  std::printf("Gain control: ours (IDsp processing path, {target %d, compression %d}) beside the legacy gain\n"
              "control of libwebrtc-audio-processing (adaptive digital, same configuration, limiter on).\n"
              "Material: %zu espeak-ng sentences with 1 s pauses, %.1f s at 16 kHz.\n\n",
              kTarget, kCompression, sentences.size(), speech16.size() / 16000.0);

  // Speech frames: outside the pauses and within 30 dB of the loudest 10 ms frame.
  std::vector<bool> active(speech16.size() / 160, false);
  // Two passes are needed because the threshold depends on the loudest frame of the whole signal.
  // A factor of 1e-3 in energy is the 30 dB. Labels come from the unscaled speech, so every input
  // level is judged on the same frames.
  double loudest = 0;
  for (size_t f = 0; f < active.size(); ++f) {
    double e = 0;
    for (int i = 0; i < 160; ++i) e += double(speech16[f * 160 + i]) * speech16[f * 160 + i];
    loudest = std::max(loudest, e);
  }
  for (size_t f = 0; f < active.size(); ++f) {
    double e = 0;
    for (int i = 0; i < 160; ++i) e += double(speech16[f * 160 + i]) * speech16[f * 160 + i];
    active[f] = !pause16[f * 160] && e > loudest * 1e-3;
  }

  std::printf("Speech level (active frames, dBFS RMS) and gain in the pauses (dB), after the first 3 s:\n\n");
  std::printf("| peak dBFS | input | %s | %s | %s | pause gain %s | %s | %s | clipped %s | %s | %s |\n", kNames[0],
              kNames[1], kNames[2], kNames[0], kNames[1], kNames[2], kNames[0], kNames[1], kNames[2]);
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (int peak = -40; peak <= 0; peak += 5) {
    const std::vector<int16_t> in = Scaled(speech16, peak);
    double inSpeech = 0, nSpeech = 0, inPause = 0, nPause = 0;
    // The first 300 frames are left out so that the gain can adapt before anything is summed.
    const size_t from = 3 * 100;
    for (size_t f = from; f < active.size(); ++f) {
      for (int i = 0; i < 160; ++i) {
        const double v = in[f * 160 + i];
        // Speech below the threshold belongs to neither sum, so quiet word endings affect neither
        // the level nor the pause gain.
        if (active[f]) inSpeech += v * v, ++nSpeech;
        if (pause16[f * 160]) inPause += v * v, ++nPause;
      }
    }
    double outLevel[3], pauseGain[3];
    long clipped[3];
    for (int k = 0; k < 3; ++k) {
      std::vector<int16_t> out = in;
      Make(k, 16000)->Run(out);
      double outSpeech = 0, outPause = 0;
      clipped[k] = 0;
      for (size_t f = from; f < active.size(); ++f) {
        for (int i = 0; i < 160; ++i) {
          const double v = out[f * 160 + i];
          if (active[f]) outSpeech += v * v;
          if (pause16[f * 160]) outPause += v * v;
          // Counts samples at the limits in all frames, speech or not. In the 0 dBFS row the
          // input's own peak already reaches 32767, so a count there need not come from added
          // gain.
          clipped[k] += std::abs(v) >= 32767;
        }
      }
      outLevel[k] = PowerDb(outSpeech, nSpeech);
      // Both sums cover the same samples, so their number cancels and the energy ratio is the
      // gain.
      pauseGain[k] = 10 * std::log10((outPause + 1) / (inPause + 1));
    }
    std::printf("| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %ld | %ld | %ld |\n", peak, PowerDb(inSpeech, nSpeech),
                outLevel[0], outLevel[1], outLevel[2], pauseGain[0], pauseGain[1], pauseGain[2], clipped[0], clipped[1],
                clipped[2]);
  }

  std::printf("\nLevel step of a steady harmonic tone, -30 -> -6 -> -30 dBFS peak: time until the 10 ms gain stays\n"
              "within 1 dB of its settled value (ms):\n\n| | attack | release |\n|---|---|---|\n");
  const std::vector<int16_t> step = StepSignal(16000, -30, -6);
  for (int k = 0; k < 3; ++k) {
    std::vector<int16_t> out = step;
    Make(k, 16000)->Run(out);
    // The tone steps up at 4 s and down at 8 s, so the two windows run from each step to the next
    // change or to the end of the signal.
    std::printf("| %s | %.0f | %.0f |\n", kNames[k], SettleMs(step, out, 16000, 4, 8), SettleMs(step, out, 16000, 8, 14));
  }

  std::printf("\nTime per 10 ms frame (microseconds, best of seven passes over the material):\n\n");
  std::printf("| rate | ours | oracle entry points | oracle module |\n|---|---|---|---|\n");
  std::printf("| 16000 | %.2f | %.2f | %.2f |\n", TimeUsPer10Ms(0, 16000, speech16), TimeUsPer10Ms(1, 16000, speech16),
              TimeUsPer10Ms(3, 16000, speech16));
  // The entry points have no figure here because Oracle is initialised for 16 kHz only.
  std::printf("| 48000 | %.2f | - | %.2f |\n", TimeUsPer10Ms(0, 48000, speech48), TimeUsPer10Ms(3, 48000, speech48));
  return 0;
}
