// Noise-suppression benchmark: our noise suppressor (type 0, normal and strong mode) beside
// speexdsp's preprocessor (denoise only, its default -15 dB) and the noise suppressor of
// libwebrtc-audio-processing (moderate and high), on the same material in the same run: speech of
// two espeak-ng talkers with white, pink and babble noise at 20, 10, 5 and 0 dB SNR and with a
// 50 Hz hum. Figures: noise attenuation in the pauses, segmental SNR improvement, speech
// distortion on clean speech (log-spectral distance) and the time per 20 ms frame at 16 and
// 48 kHz.
#include <kiss_fft.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audiodsp/vqe.h"
#include "bench_signal.h"
#include "voice_material.h"

namespace {

using dspbench::NoiseKind;
using dspbench::VoiceMaterial;

// One suppressor: processes a whole signal in 20 ms frames; busyUs collects the time spent.
class System {
 public:
  virtual ~System() = default;
  virtual void Run(std::vector<int16_t>& x, double* busyUs) = 0;
};

// Runs the suppressor in place and adds only the ProcessInPlace calls to busyUs. Mode 0 is the
// normal and 1 the strong setting, as kMethods names them. The instance is owned here and returned
// with Release.
class Ours : public System {
 public:
  Ours(int rate, int mode) : m_rate(rate) {
    audiodsp::CreateDsp(audiodsp::kDspNoiseSuppression, &m_dsp);
    dynamic_cast<audiodsp::IVqe*>(m_dsp)->SetMode(0, mode);
  }
  ~Ours() override { m_dsp->Release(); }
  void Run(std::vector<int16_t>& x, double* busyUs) override {
    const int frame = m_rate / 50;
    for (size_t at = 0; at + frame <= x.size(); at += frame) {
      const double t0 = dspbench::NowUs();
      m_dsp->ProcessInPlace(x.data() + at, m_rate, 1, frame);
      *busyUs += dspbench::NowUs() - t0;
    }
  }

 private:
  int m_rate;
  audiodsp::IDsp* m_dsp = nullptr;
};

// The state is created for one frame length, 20 ms at the given rate, so Run has to step by
// exactly that. Gain control and dereverberation are switched off explicitly so that only
// denoising shapes the output; the suppression depth is left at the library's default.
class Speex : public System {
 public:
  explicit Speex(int rate) : m_rate(rate) {
    m_st = speex_preprocess_state_init(rate / 50, rate);
    // The control call takes its values through pointers, hence the two variables.
    int on = 1, off = 0;
    speex_preprocess_ctl(m_st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(m_st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(m_st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  }
  ~Speex() override { speex_preprocess_state_destroy(m_st); }
  void Run(std::vector<int16_t>& x, double* busyUs) override {
    const int frame = m_rate / 50;
    for (size_t at = 0; at + frame <= x.size(); at += frame) {
      const double t0 = dspbench::NowUs();
      speex_preprocess_run(m_st, x.data() + at);
      *busyUs += dspbench::NowUs() - t0;
    }
  }

 private:
  int m_rate;
  SpeexPreprocessState* m_st = nullptr;
};

// The module works on 10 ms frames, so busyUs gathers two calls for every 20 ms and still divides
// by the same frame count as the others. The copies into and out of the AudioFrame stay outside
// the clock.
class WebRtc : public System {
 public:
  WebRtc(int rate, webrtc::NoiseSuppression::Level level) : m_rate(rate), m_apm(webrtc::AudioProcessing::Create()) {
    m_apm->noise_suppression()->set_level(level);
    m_apm->noise_suppression()->Enable(true);
  }
  void Run(std::vector<int16_t>& x, double* busyUs) override {
    const int frame = m_rate / 100;  // 10 ms: two calls per 20 ms frame
    webrtc::AudioFrame f;
    for (size_t at = 0; at + frame <= x.size(); at += frame) {
      f.sample_rate_hz_ = m_rate;
      f.num_channels_ = 1;
      f.samples_per_channel_ = frame;
      std::copy(x.begin() + at, x.begin() + at + frame, f.data_);
      const double t0 = dspbench::NowUs();
      m_apm->ProcessStream(&f);
      *busyUs += dspbench::NowUs() - t0;
      std::copy(f.data_, f.data_ + frame, x.begin() + at);
    }
  }

 private:
  int m_rate;
  std::unique_ptr<webrtc::AudioProcessing> m_apm;
};

// A column of the tables: its heading and a factory that builds a fresh suppressor for a rate. A
// plain function pointer is enough because the lambdas capture nothing.
struct Method {
  const char* name;
  std::unique_ptr<System> (*make)(int rate);
};
// The lambdas state their return type because make_unique yields a pointer to the derived class,
// and the function pointer needs one to System. A new entry here extends every table and loop
// through kMethodCount.
const Method kMethods[] = {
    {"ours normal", [](int r) -> std::unique_ptr<System> { return std::make_unique<Ours>(r, 0); }},
    {"ours strong", [](int r) -> std::unique_ptr<System> { return std::make_unique<Ours>(r, 1); }},
    {"speexdsp", [](int r) -> std::unique_ptr<System> { return std::make_unique<Speex>(r); }},
    {"webrtc moderate",
     [](int r) -> std::unique_ptr<System> { return std::make_unique<WebRtc>(r, webrtc::NoiseSuppression::kModerate); }},
    {"webrtc high",
     [](int r) -> std::unique_ptr<System> { return std::make_unique<WebRtc>(r, webrtc::NoiseSuppression::kHigh); }},
};
constexpr int kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

// Takes the signal by value, so the caller's copy stays intact for the next method. The suppressor
// lives only for this call, and each run therefore adapts from its initial state.
std::vector<int16_t> Process(const Method& m, int rate, std::vector<int16_t> x, double* busyUs = nullptr) {
  double busy = 0;
  m.make(rate)->Run(x, &busy);
  if (busyUs) *busyUs = busy;
  return x;
}

// The lag (samples) at which y best matches x.
int Delay(const std::vector<int16_t>& x, const std::vector<int16_t>& y) {
  // Picks the lag with the largest cross-correlation from 0 to 1200 samples, 75 ms at 16 kHz.
  // Every second sample is enough to find the peak and halves the work. The starting value lies
  // below any possible sum, and the strict comparison keeps the smaller lag on a tie. Both signals
  // are expected to have the same length.
  int best = 0;
  double bestC = -1e300;
  for (int lag = 0; lag <= 1200; ++lag) {
    double c = 0;
    for (size_t i = 0; i + lag < y.size(); i += 2) c += double(x[i]) * y[i + lag];
    if (c > bestC) {
      bestC = c;
      best = lag;
    }
  }
  return best;
}

// Positive values are improvements: quieter pauses, and a higher SNR after processing than before.
struct Figures {
  double pauseAttenuationDb = 0;
  double segSnrGainDb = 0;
};

// Pauses: 20 ms frames with no active label within 200 ms. Speech: 20 ms frames whose two labels
// are active.
Figures Measure(const VoiceMaterial& m, const std::vector<int16_t>& noisy, const std::vector<int16_t>& out,
                int delay) {
  const size_t f = m.rate / 50;
  // Leaves out the end of the signal so that out[i + delay] stays within the output for every
  // frame counted.
  const size_t frames = (m.speech.size() - delay) / f;
  double pin = 0, pout = 0, segIn = 0, segOut = 0;
  size_t segFrames = 0;
  // Limits each frame to -10 to 35 dB, so a frame with almost no error cannot dominate the mean:
  // one at 50 dB counts as 35.
  auto clampDb = [](double s, double e) { return std::clamp(10 * std::log10((s + 1e-9) / (e + 1e-9)), -10.0, 35.0); };
  for (size_t k = 0; k < frames; ++k) {
    // Labels cover 10 ms each, so frame k owns labels 2k and 2k + 1. The search below spans 20
    // labels on either side of these two, and labels beyond the ends of the signal count as
    // inactive.
    const size_t a = 2 * k;
    bool nearSpeech = false;
    for (int d = -20; d <= 21 && !nearSpeech; ++d) {
      const long i = static_cast<long>(a) + d;
      nearSpeech = i >= 0 && i < static_cast<long>(m.active.size()) && m.active[i];
    }
    double s = 0, ein = 0, eout = 0, xin = 0, xout = 0;
    // The clean speech is the reference for both errors, and the output is read delay samples
    // later to line up with it. Whatever differs from the clean speech is error, so speech that
    // the suppressor removes or rescales lowers its SNR just as remaining noise does.
    for (size_t i = k * f; i < (k + 1) * f; ++i) {
      const double c = m.speech[i], yi = noisy[i], yo = out[i + delay];
      s += c * c;
      ein += (yi - c) * (yi - c);
      eout += (yo - c) * (yo - c);
      xin += yi * yi;
      xout += yo * yo;
    }
    if (!nearSpeech) {
      pin += xin;
      pout += xout;
    }
    // Frames close to speech but not fully active enter neither figure, which keeps onsets and
    // decays out of both.
    if (a + 1 < m.active.size() && m.active[a] && m.active[a + 1]) {
      segIn += clampDb(s, ein);
      segOut += clampDb(s, eout);
      ++segFrames;
    }
  }
  Figures r;
  // Energies are summed over all pauses before the ratio is taken, so louder stretches weigh more,
  // whereas the SNR gain is a mean of decibel values per frame. Without any pause the result is 0
  // dB.
  r.pauseAttenuationDb = 10 * std::log10((pin + 1e-9) / (pout + 1e-9));
  r.segSnrGainDb = segFrames ? (segOut - segIn) / segFrames : 0;
  return r;
}

// Log-spectral distance (dB) of out against the clean speech over its active 32 ms frames.
double LogSpectralDistance(const VoiceMaterial& m, const std::vector<int16_t>& out, int delay) {
  // 512 samples are 32 ms at 16 kHz, the only rate main uses this with.
  constexpr int kN = 512;
  kiss_fft_cfg cfg = kiss_fft_alloc(kN, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> a(kN), b(kN), fa(kN), fb(kN);
  double sum = 0;
  int frames = 0;
  const size_t hop = kN / 2, f10 = m.rate / 100;
  for (size_t at = 0; at + kN + delay <= m.speech.size(); at += hop) {
    bool active = true;
    // Turns sample positions into 10 ms labels. At 16 kHz a window starting at 256 checks labels 1
    // to 3, and one inactive label drops the window.
    for (size_t i = at / f10; i < (at + kN) / f10 && active; ++i) active = i < m.active.size() && m.active[i];
    if (!active) continue;
    for (int i = 0; i < kN; ++i) {
      const float w = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / kN));
      a[i] = {m.speech[at + i] * w, 0.f};
      b[i] = {out[at + delay + i] * w, 0.f};
    }
    kiss_fft(cfg, a.data(), fa.data());
    kiss_fft(cfg, b.data(), fb.data());
    double d = 0;
    for (int k = 1; k <= kN / 2; ++k) {
      // Adding 1 to each power keeps the logarithm finite in empty bins and damps differences
      // between bins that are both nearly silent.
      const double pa = double(fa[k].r) * fa[k].r + double(fa[k].i) * fa[k].i + 1.0;
      const double pb = double(fb[k].r) * fb[k].r + double(fb[k].i) * fb[k].i + 1.0;
      const double l = 10 * std::log10(pa / pb);
      d += l * l;
    }
    // Root mean square of the decibel differences over bins 1 to 256, later averaged over the
    // windows. Output at half the amplitude gives about 6 dB, so a plain level change also counts
    // as distortion.
    sum += std::sqrt(d / (kN / 2));
    ++frames;
  }
  kiss_fft_free(cfg);
  return frames ? sum / frames : 0;
}

// The dashes are two longer than the column widths 16 and 15 to cover the spaces beside each cell,
// which keeps the Markdown table aligned.
void PrintHeader(const char* first) {
  std::printf("| %-16s |", first);
  for (const Method& m : kMethods) std::printf(" %15s |", m.name);
  std::printf("\n|%s|", std::string(18, '-').c_str());
  for (int i = 0; i < kMethodCount; ++i) std::printf("%s|", std::string(17, '-').c_str());
  std::printf("\n");
}

}  // namespace

// Measures each method's delay on nearly clean speech first, because the noisy runs need it to
// align output and reference. All results are computed before the tables are printed. The floor is
// set as an SNR: active speech power over full scale times 1e-6, so speech at -26 dBFS asks for 34
// dB.
int main() {
  const VoiceMaterial m = dspbench::MakeVoiceMaterial(16000);
  if (m.speech.empty()) {
    std::printf("espeak-ng or sox is missing: no material\n");
    return 1;
  }
  std::printf("Material: %.1f s of speech (two talkers, %.0f %% active), 16 kHz.\n",
              m.speech.size() / 16000.0,
              100.0 * std::count(m.active.begin(), m.active.end(), 1) / m.active.size());

  // Each system's delay and distortion, from the clean speech over a -60 dBFS noise floor (a quiet
  // microphone; digital silence would make the suppressors re-adapt after every pause).
  const std::vector<int16_t> clean = dspbench::MixAtSnr(
      m, dspbench::MakeNoise(NoiseKind::kWhite, m, 5),
      10 * std::log10(dspbench::ActiveSpeechPower(m) / (32768.0 * 32768.0 * 1e-6)));
  int delay[kMethodCount];
  double lsd[kMethodCount], lsdSilence[kMethodCount];
  for (int i = 0; i < kMethodCount; ++i) {
    const std::vector<int16_t> out = Process(kMethods[i], 16000, clean);
    delay[i] = Delay(m.speech, out);
    lsd[i] = LogSpectralDistance(m, out, delay[i]);
    // Uses the delay found with the noise floor, so both distortion rows are aligned alike.
    lsdSilence[i] = LogSpectralDistance(m, Process(kMethods[i], 16000, m.speech), delay[i]);
  }

  struct Condition {
    NoiseKind kind;
    double snr;
  };
  std::vector<Condition> conditions;
  for (NoiseKind k : {NoiseKind::kWhite, NoiseKind::kPink, NoiseKind::kBabble}) {
    for (double snr : {20.0, 10.0, 5.0, 0.0}) conditions.push_back({k, snr});
  }
  conditions.push_back({NoiseKind::kHum, 10.0});
  conditions.push_back({NoiseKind::kHum, 0.0});
  // One row per condition, 14 in all (three noises at four ratios, and hum at two). Both figures
  // come from the same run, so they are stored here and printed as two tables.
  std::vector<std::vector<Figures>> figures(conditions.size(), std::vector<Figures>(kMethodCount));
  for (size_t c = 0; c < conditions.size(); ++c) {
    // The last argument differs for each condition, from 7 to 20, while the noisy signal made from
    // it is shared by all methods of that condition.
    const std::vector<int16_t> noise = dspbench::MakeNoise(conditions[c].kind, m, 7 + static_cast<uint32_t>(c));
    const std::vector<int16_t> noisy = dspbench::MixAtSnr(m, noise, conditions[c].snr);
    for (int i = 0; i < kMethodCount; ++i) {
      figures[c][i] = Measure(m, noisy, Process(kMethods[i], 16000, noisy), delay[i]);
    }
  }
  auto label = [&](size_t c) {
    char b[32];
    std::snprintf(b, sizeof(b), "%s %2.0f dB", dspbench::NoiseName(conditions[c].kind), conditions[c].snr);
    return std::string(b);
  };

  std::printf("\nNoise attenuation in the pauses (dB, more is stronger suppression)\n\n");
  PrintHeader("noise, SNR");
  for (size_t c = 0; c < conditions.size(); ++c) {
    std::printf("| %-16s |", label(c).c_str());
    for (int i = 0; i < kMethodCount; ++i) std::printf(" %15.1f |", figures[c][i].pauseAttenuationDb);
    std::printf("\n");
  }
  std::printf("\nSegmental SNR improvement over the speech frames (dB)\n\n");
  PrintHeader("noise, SNR");
  for (size_t c = 0; c < conditions.size(); ++c) {
    std::printf("| %-16s |", label(c).c_str());
    for (int i = 0; i < kMethodCount; ++i) std::printf(" %15.2f |", figures[c][i].segSnrGainDb);
    std::printf("\n");
  }
  std::printf("\nClean speech over a -60 dBFS floor: log-spectral distance of the output against the clean speech\n"
              "(dB, less is less distortion) and delay; the second row without the floor (pauses of\n"
              "digital near-silence)\n\n");
  PrintHeader("");
  std::printf("| %-16s |", "LSD dB");
  for (int i = 0; i < kMethodCount; ++i) std::printf(" %15.2f |", lsd[i]);
  std::printf("\n| %-16s |", "LSD dB, digital");
  for (int i = 0; i < kMethodCount; ++i) std::printf(" %15.2f |", lsdSilence[i]);
  std::printf("\n| %-16s |", "delay ms");
  // 16 samples are 1 ms at 16 kHz.
  for (int i = 0; i < kMethodCount; ++i) std::printf(" %15.1f |", delay[i] / 16.0);
  std::printf("\n");

  // Time per 20 ms frame: white noise at 10 dB, 16 and 48 kHz.
  std::printf("\nTime per 20 ms frame (microseconds, white noise at 10 dB SNR)\n\n");
  PrintHeader("rate");
  for (int rate : {16000, 48000}) {
    const VoiceMaterial r = rate == 16000 ? m : dspbench::MakeVoiceMaterial(rate);
    const std::vector<int16_t> noisy = dspbench::MixAtSnr(r, dspbench::MakeNoise(NoiseKind::kWhite, r, 3), 10.0);
    // The integer division counts whole 20 ms frames, since the methods leave an incomplete last
    // frame unprocessed.
    const double frames = static_cast<double>(noisy.size() / (rate / 50));
    std::printf("| %-16s |", (std::to_string(rate / 1000) + " kHz").c_str());
    for (int i = 0; i < kMethodCount; ++i) {
      double best = 1e300;
      // The fastest of three passes is kept, each with a new suppressor. Its construction is not
      // part of busy.
      for (int rep = 0; rep < 3; ++rep) {
        double busy = 0;
        Process(kMethods[i], rate, noisy, &busy);
        best = std::min(best, busy);
      }
      std::printf(" %15.1f |", best / frames);
    }
    std::printf("\n");
  }
  return 0;
}
