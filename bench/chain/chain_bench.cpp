// Capture-chain benchmark: microseconds per 10 ms of the engine's capture pre-processing as the
// engine runs it (the capture node "MicDataProcess" with its echo node and far-end buffer, driven
// with 20 ms frames, after the engine's start-up switches: echo cancellation, noise suppression,
// VAD and pitch VAD on), beside libwebrtc-audio-processing's full chain (high-pass, echo
// cancellation at high suppression, noise suppression at our gain floor, gain control, voice
// detection) and speexdsp's (echo canceller of a 200 ms tail and the preprocessor with denoise at
// our gain floor, gain control, VAD and residual echo suppression), on the same material:
// far-end speech with noise bursts through an echo path (40 ms, ERL 6 dB), a second voice in
// double talk and white noise at the microphone.
//
// webrtc runs three ways: with its adaptive digital gain control alone (ExperimentalAgc off: the
// anchor of the ratios), without gain control, and as the library sets itself up by default
// (ExperimentalAgc on: its gain-control manager runs beside the digital gain). The table shows
// that the option reached the library (the outputs differ).
//
// The engine's rows name their echo mode: 3 (the default: block canceller and residual echo
// reduction) and 1 (the adaptive canceller). Its pre-gain control runs only in the messaging-app
// mode, so the chain has none (the component rows show it). At 48 kHz: a 48 kHz device whose
// capture resampler feeds the 16 kHz chain (echo cancelled, as webrtc's and speexdsp's full
// chains), and the 48 kHz chain that the high-fidelity mode runs, whose echo node passes every
// frame (the cancellers take 8 and 16 kHz): it is taken against webrtc and speexdsp without echo
// cancellation.
//
// Components: ours as the capture node feeds them beside the anchor's module alone. Our frame
// detector is webrtc's own voice-activity core, so the VAD rows show it three ways: our VAD with
// the pitch gate (what the capture node runs), our frame detector alone (the core through our
// shim) and the core called directly; the gate's own time is the difference of the first two.
//
// Timing: the thread's processor time; every system runs over the material in 1 s chunks, one
// chunk of each in turn (interleaved), several passes with new instances; figures are medians over
// the chunks and the
// ratio is ours over the anchor per chunk pair, median. Each row ends with a digest of the first
// pass's output (for the voice detectors their decisions too), so that a faster build can show
// that it computes the same samples.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
// webrtc::Config names an option by the address of a static inside an inline template function.
// Under this build's hidden visibility the benchmark would hold its own copy of that static, the
// library would never find an option set here (ExperimentalAgc below) and would run its defaults:
// its headers are read under default visibility, so that both share the library's copy.
#pragma GCC visibility push(default)
#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#pragma GCC visibility pop

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aec/echo_canceller.h"
#include "aec/voice_processor.h"
#include "audiodsp/agc.h"
#include "audiodsp/dsp.h"
#include "audiodsp/vad.h"
#include "audiodsp/webrtc_vad_core.h"
#include "bench/aec/echo_scenario.h"
#include "bench/chain/capture_chain.h"
#include "engine/src/framework/mic_data_process.h"

namespace {

// The figures go here; the library's own lines (its log, the block canceller's pool report) go to
// standard output and error, which points at /dev/null while the benchmark runs.
FILE* g_out = stdout;

// The time this thread ran, not the wall clock: on a loaded machine a chunk's figure does not take
// in the time the thread waited for a processor.
double NowUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

int16_t ToPcm(float v) { return static_cast<int16_t>(std::lrint(std::fmax(-32768.f, std::fmin(32767.f, v)))); }

// The material at one rate: far end played and the microphone signal, 16-bit.
struct Material {
  int rate = 16000;
  std::vector<int16_t> far, mic;
};

// Interpolation by 3 with a windowed sinc (for the 48 kHz material).
std::vector<float> Up3(const std::vector<float>& x) {
  constexpr int kHalf = 24;
  std::vector<float> h(2 * kHalf * 3 + 1);
  for (size_t i = 0; i < h.size(); ++i) {
    const double t = (static_cast<double>(i) - kHalf * 3) / 3.0;
    const double s = t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
    const double w = 0.5 + 0.5 * std::cos(M_PI * (static_cast<double>(i) - kHalf * 3) / (kHalf * 3 + 1));
    h[i] = static_cast<float>(s * w);
  }
  std::vector<float> y(x.size() * 3, 0.f);
  for (size_t n = 0; n < y.size(); ++n) {
    double acc = 0;
    // y[n] = sum over k of x[k] h[n - 3k + kHalf*3]
    const long lo = (static_cast<long>(n) - kHalf * 3 + 2) / 3;
    for (long k = std::max(0L, lo); k <= static_cast<long>(n + kHalf * 3) / 3 && k < static_cast<long>(x.size()); ++k) {
      const long j = static_cast<long>(n) - 3 * k + kHalf * 3;
      if (j >= 0 && j < static_cast<long>(h.size())) acc += x[static_cast<size_t>(k)] * h[static_cast<size_t>(j)];
    }
    y[n] = static_cast<float>(acc);
  }
  return y;
}

Material MakeChainMaterial(const aecbench::Scenario& s, int rate) {
  Material m;
  m.rate = rate;
  std::vector<float> far = s.far, mic = s.mic;
  if (rate == 48000) {
    far = Up3(far);
    mic = Up3(mic);
  }
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.f, 60.f);  // about -55 dBFS of white noise
  m.far.resize(far.size());
  m.mic.resize(mic.size());
  for (size_t i = 0; i < far.size(); ++i) m.far[i] = ToPcm(far[i]);
  for (size_t i = 0; i < mic.size(); ++i) m.mic[i] = ToPcm(mic[i] + g(rng));
  return m;
}

using chainbench::Fnv;
using chainbench::kFnvStart;

// One system: processes `frames10` 10 ms frames of near (in place) with the matching far end.
class System {
 public:
  virtual ~System() = default;
  virtual void Process(const int16_t* far, int16_t* near, int frames10) = 0;
  // The digest of everything it put out: by default the processed microphone signal.
  virtual uint32_t Digest(const std::vector<int16_t>& near) const { return Fnv(kFnvStart, near.data(), near.size()); }
};

// ---- ours ----

// The capture node with the engine's switches (bench/chain/capture_chain.h).
class EngineChain : public System {
 public:
  EngineChain(int echoMode, int rate, int chainRate) : m_chain(echoMode, rate, chainRate) {}
  uint32_t Digest(const std::vector<int16_t>&) const override { return m_chain.Digest(); }
  void Process(const int16_t* far, int16_t* near, int frames10) override { m_chain.Process(far, near, frames10); }

 private:
  chainbench::CaptureChain m_chain;
};

// One of our components alone, fed as the capture node feeds it.
class OurComponent : public System {
 public:
  enum Kind { kHighPass, kEcho1, kEcho3, kNs, kVad, kVadDetector, kAgc };
  OurComponent(Kind kind, int rate) : m_kind(kind), m_rate(rate) {
    m_frame.resize(static_cast<size_t>(rate / 50));
    switch (kind) {
      case kEcho1:
        AecCreate(&m_aec);
        AecInit(m_aec, 16000, 16000, 2);
        m_f.resize(160);
        m_o.resize(160);
        break;
      case kEcho3:
        VoiceProcessorCreate(512, 160, 10);
        VoiceProcessorSetMode(3);
        m_blockOut.resize(320);
        break;
      case kNs:
        audiodsp::CreateDsp(audiodsp::kDspNoiseSuppression, &m_dsp);
        break;
      case kVad:
      case kVadDetector: {
        audiodsp::CreateDsp(audiodsp::kDspPitchVad, &m_dsp);
        auto* v = dynamic_cast<audiodsp::IVad*>(m_dsp);
        v->Init(rate, 1);
        v->SetVadLevel(1);
        v->EnablePitchVad(kind == kVad);
        break;
      }
      case kAgc: {
        audiodsp::CreateDsp(audiodsp::kDspAgc, &m_dsp);
        dynamic_cast<audiodsp::IAgc*>(m_dsp)->SetOptimization(false);
        dynamic_cast<audiodsp::IAgc*>(m_dsp)->SetConfig(5, 12);
        break;
      }
      default:
        break;
    }
  }
  // The output samples, and for the voice detectors their decisions (the gate's are in the
  // samples it muted).
  uint32_t Digest(const std::vector<int16_t>& near) const override {
    const uint32_t samples = Fnv(kFnvStart, near.data(), near.size());
    return m_kind == kVadDetector ? m_decisions : m_kind == kVad ? samples ^ m_decisions : samples;
  }
  ~OurComponent() override {
    if (m_aec) AecFree(m_aec);
    if (m_kind == kEcho3) VoiceProcessorDestroy();
    if (m_dsp) m_dsp->Release();
  }
  void Process(const int16_t* far, int16_t* near, int frames10) override {
    const int n10 = m_rate / 100, n20 = 2 * n10;
    for (int f = 0; f + 2 <= frames10; f += 2) {
      int16_t* pcm = near + static_cast<size_t>(f) * n10;
      const int16_t* ref = far + static_cast<size_t>(f) * n10;
      switch (m_kind) {
        case kHighPass:
          m_hp.Process(pcm, n20, 1, m_rate);
          break;
        case kEcho1:
          for (int h = 0; h < 2; ++h) {
            for (int i = 0; i < 160; ++i) m_f[i] = ref[h * 160 + i];
            AecFeedFarEnd(m_aec, m_f.data(), 160);
            for (int i = 0; i < 160; ++i) m_f[i] = pcm[h * 160 + i];
            const float* nb[1] = {m_f.data()};
            float* ob[1] = {m_o.data()};
            AecProcess(m_aec, nb, 1, ob, 160, 10, 0);
            for (int i = 0; i < 160; ++i) pcm[h * 160 + i] = ToPcm(m_o[i]);
          }
          break;
        case kEcho3: {
          if (VoiceProcessorProcess(pcm, ref, 320, 320, m_blockOut.data()) > 0)
            std::memcpy(pcm, m_blockOut.data(), 640);
          float gains[257];
          std::fill(std::begin(gains), std::end(gains), 1.f);
          VoiceProcessorDoReR(pcm, nullptr, pcm, 320, gains);
          break;
        }
        case kNs:
          m_dsp->ProcessInPlace(pcm, m_rate, 1, n20);
          break;
        case kVad:
        case kVadDetector: {
          const int r = m_dsp->ProcessInPlace(pcm, m_rate, 1, 2 * n20);
          m_decisions = (m_decisions ^ static_cast<uint32_t>(r + 1)) * 16777619u;
          if (m_kind == kVad) dynamic_cast<audiodsp::IVad*>(m_dsp)->ApplyPitchGate(pcm, 2 * n20);
          break;
        }
        case kAgc:
          dynamic_cast<audiodsp::IAgc*>(m_dsp)->ProcessAgc(pcm, m_rate, 1, n20, 1);
          break;
      }
    }
  }

 private:
  Kind m_kind;
  int m_rate;
  ZorvanKiv::CaptureHighPass m_hp;
  AecInstance* m_aec = nullptr;
  audiodsp::IDsp* m_dsp = nullptr;
  std::vector<float> m_f, m_o;
  std::vector<int16_t> m_frame, m_blockOut;
  uint32_t m_decisions = kFnvStart;
};

// ---- anchors ----

// libwebrtc-audio-processing as a voice-chat client sets it up. Gain control: its adaptive digital
// mode alone (the option ExperimentalAgc off), none, or as the library does by default, where
// ExperimentalAgc is on and its gain-control manager runs beside the digital gain (a client that
// has no analog volume to steer turns it off). Noise suppression at kHigh, whose gain floor
// (-18 dB) is ours (mode 0); voice detection at kModerateLikelihood, the detector level 1 ours
// runs at.
struct ApmParts {
  enum Agc { kNoAgc, kDigital, kLibraryDefault };
  bool hpf = true, aec = true, ns = true, vad = true;
  Agc agc = kDigital;
};

class Apm : public System {
 public:
  Apm(int rate, ApmParts p) : m_rate(rate), m_aec(p.aec), m_vad(p.vad) {
    webrtc::Config config;
    if (p.agc != ApmParts::kLibraryDefault) config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    m_apm.reset(webrtc::AudioProcessing::Create(config));
    if (p.hpf) m_apm->high_pass_filter()->Enable(true);
    if (p.aec) {
      m_apm->echo_cancellation()->Enable(true);
      m_apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    }
    if (p.ns) {
      m_apm->noise_suppression()->Enable(true);
      m_apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    }
    if (p.agc != ApmParts::kNoAgc) {
      m_apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
      m_apm->gain_control()->Enable(true);
    }
    if (p.vad) {
      m_apm->voice_detection()->Enable(true);
      m_apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
    }
  }
  void Process(const int16_t* far, int16_t* near, int frames10) override {
    const int n10 = m_rate / 100;
    for (int f = 0; f < frames10; ++f) {
      for (webrtc::AudioFrame* fr : {&m_far, &m_near}) {
        fr->sample_rate_hz_ = m_rate;
        fr->num_channels_ = 1;
        fr->samples_per_channel_ = static_cast<size_t>(n10);
      }
      std::memcpy(m_far.data_, far + static_cast<size_t>(f) * n10, sizeof(int16_t) * n10);
      std::memcpy(m_near.data_, near + static_cast<size_t>(f) * n10, sizeof(int16_t) * n10);
      if (m_aec) m_apm->AnalyzeReverseStream(&m_far);
      m_apm->set_stream_delay_ms(40);
      m_apm->ProcessStream(&m_near);
      std::memcpy(near + static_cast<size_t>(f) * n10, m_near.data_, sizeof(int16_t) * n10);
      if (m_vad) m_decisions = (m_decisions ^ (m_apm->voice_detection()->stream_has_voice() ? 1u : 0u)) * 16777619u;
    }
  }
  // The output samples, then the voice decisions.
  uint32_t Digest(const std::vector<int16_t>& near) const override {
    return Fnv(kFnvStart, near.data(), near.size()) ^ (m_vad ? m_decisions : 0u);
  }

 private:
  int m_rate;
  std::unique_ptr<webrtc::AudioProcessing> m_apm;
  bool m_aec, m_vad;
  uint32_t m_decisions = kFnvStart;
  webrtc::AudioFrame m_far, m_near;
};

// webrtc's voice-activity core called directly as our frame detector calls it: level 1, 20 ms.
class VadCore : public System {
 public:
  explicit VadCore(int rate) : m_rate(rate), m_vad(WebRtcVad_Create()) {
    WebRtcVad_Init(m_vad);
    WebRtcVad_set_mode(m_vad, 1);
  }
  ~VadCore() override { WebRtcVad_Free(m_vad); }
  void Process(const int16_t*, int16_t* near, int frames10) override {
    const int n20 = m_rate / 50;
    for (int f = 0; f + 2 <= frames10; f += 2) {
      const int r = WebRtcVad_Process(m_vad, m_rate, near + static_cast<size_t>(f) * (m_rate / 100), static_cast<size_t>(n20));
      m_decisions = (m_decisions ^ static_cast<uint32_t>(r + 1)) * 16777619u;
    }
  }
  uint32_t Digest(const std::vector<int16_t>&) const override { return m_decisions; }

 private:
  int m_rate;
  WebRtcVadInst* m_vad;
  uint32_t m_decisions = kFnvStart;
};

// speexdsp's echo canceller with a 200 ms tail (the room echo it is made for) and its
// preprocessor: denoise at our gain floor (-18 dB), gain control, VAD and residual echo
// suppression; or the preprocessor alone.
class Speex : public System {
 public:
  Speex(int rate, bool echo) : m_rate(rate), m_out(static_cast<size_t>(rate / 100)) {
    const int n10 = rate / 100;
    if (echo) {
      m_echo = speex_echo_state_init(n10, rate / 5);
      speex_echo_ctl(m_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &m_rate);
    }
    m_pre = speex_preprocess_state_init(n10, rate);
    int on = 1, floorDb = -18;
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &floorDb);
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_VAD, &on);
    if (m_echo) speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_ECHO_STATE, m_echo);
  }
  ~Speex() override {
    speex_preprocess_state_destroy(m_pre);
    if (m_echo) speex_echo_state_destroy(m_echo);
  }
  void Process(const int16_t* far, int16_t* near, int frames10) override {
    const int n10 = m_rate / 100;
    for (int f = 0; f < frames10; ++f) {
      int16_t* pcm = near + static_cast<size_t>(f) * n10;
      if (m_echo)
        speex_echo_cancellation(m_echo, pcm, far + static_cast<size_t>(f) * n10, m_out.data());
      else
        std::memcpy(m_out.data(), pcm, sizeof(int16_t) * n10);
      speex_preprocess_run(m_pre, m_out.data());
      std::memcpy(pcm, m_out.data(), sizeof(int16_t) * n10);
    }
  }

 private:
  int m_rate;
  SpeexEchoState* m_echo = nullptr;
  SpeexPreprocessState* m_pre = nullptr;
  std::vector<int16_t> m_out;
};

// ---- timing ----

using Factory = std::function<std::unique_ptr<System>()>;

struct Entry {
  std::string name;
  Factory make;
  std::vector<double> chunkUs;  // µs per 10 ms of each chunk
  std::vector<int> vs;          // the entries whose time this one's ratios are taken against
  uint32_t digest = 0;          // FNV-1a of the first pass's output: equal digests, equal output
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Runs every entry over the material, interleaved by 1 s chunks, `passes` times.
// A second argument keeps only the entries whose names hold it, a third only that rate (for a
// profiler).
const char* g_only = nullptr;

void Measure(const Material& m, std::vector<Entry>& entries, int passes) {
  if (g_only) {
    std::vector<Entry> kept;
    for (Entry& e : entries)
      if (e.name.find(g_only) != std::string::npos) kept.push_back(std::move(e));
    for (Entry& e : kept) e.vs.clear();
    entries = std::move(kept);
  }
  const int n10 = m.rate / 100;
  const int total10 = static_cast<int>(m.mic.size() / static_cast<size_t>(n10));
  constexpr int kChunk10 = 100;
  for (int p = 0; p < passes; ++p) {
    std::vector<std::unique_ptr<System>> sys;
    std::vector<std::vector<int16_t>> near;
    for (Entry& e : entries) {
      sys.push_back(e.make());
      near.push_back(m.mic);
    }
    for (int at = 0; at + kChunk10 <= total10; at += kChunk10) {
      for (size_t i = 0; i < entries.size(); ++i) {
        const size_t off = static_cast<size_t>(at) * n10;
        const double t0 = NowUs();
        sys[i]->Process(m.far.data() + off, near[i].data() + off, kChunk10);
        entries[i].chunkUs.push_back((NowUs() - t0) / kChunk10);
      }
    }
    if (p > 0) continue;
    for (size_t i = 0; i < entries.size(); ++i) entries[i].digest = sys[i]->Digest(near[i]);
  }
}

// The ratio of a and b per chunk pair, median.
double PairedRatio(const Entry& a, const Entry& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.chunkUs.size() && i < b.chunkUs.size(); ++i)
    if (b.chunkUs[i] > 0) r.push_back(a.chunkUs[i] / b.chunkUs[i]);
  return Median(r);
}

// One line per entry: its median, then its ratios against its anchors, one column each (-1: none).
void PrintTable(const std::string& title, const std::vector<Entry>& e, const std::vector<std::string>& heads) {
  std::fprintf(g_out, "\n%-66s %9s", title.c_str(), "us/10 ms");
  for (const std::string& h : heads) std::fprintf(g_out, "  %11s", h.c_str());
  std::fprintf(g_out, "\n");
  for (const Entry& x : e) {
    std::fprintf(g_out, "  %-64s %9.1f", x.name.c_str(), Median(x.chunkUs));
    for (size_t c = 0; c < heads.size(); ++c) {
      const int a = c < x.vs.size() ? x.vs[c] : -1;
      if (a >= 0 && !g_only)
        std::fprintf(g_out, "  %11.2f", PairedRatio(x, e[static_cast<size_t>(a)]));
      else
        std::fprintf(g_out, "  %11s", "");
    }
    std::fprintf(g_out, "  output %08x\n", x.digest);
  }
  std::fflush(g_out);
}

// The median over chunk pairs of a's time minus b's.
double PairedDifference(const Entry& a, const Entry& b) {
  std::vector<double> d;
  for (size_t i = 0; i < a.chunkUs.size() && i < b.chunkUs.size(); ++i) d.push_back(a.chunkUs[i] - b.chunkUs[i]);
  return Median(d);
}

int Find(const std::vector<Entry>& e, const std::string& name) {
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (argc > 2) g_only = argv[2];
  const int onlyRate = argc > 3 ? std::atoi(argv[3]) : 0;
  char tmpl[] = "/tmp/nv_chain_bench_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    std::fprintf(stderr, "chain bench: no temporary folder\n");
    return 1;
  }
  const aecbench::Material am = aecbench::MakeMaterial(dir, false);
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  if (am.farSpeech.empty()) {
    std::fprintf(stderr, "chain bench: espeak-ng or sox failed\n");
    return 1;
  }
  aecbench::EchoPath path;
  path.delaySamples = 640;
  const aecbench::Scenario scenario = aecbench::BuildScenario(am, path, 9.0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  if (saved >= 0 && devNull >= 0) {
    g_out = fdopen(saved, "w");
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
  }
  std::fprintf(g_out, "Capture chain, %.1f s of far-end speech with noise bursts, echo 40 ms / ERL 6 dB, double talk from 9 s,\n"
              "white noise at the microphone; %d passes, medians over 1 s chunks (interleaved), ratios per chunk pair.\n",
              static_cast<double>(scenario.mic.size()) / 16000.0, passes);

  using K = OurComponent::Kind;
  using A = ApmParts;
  for (int rate : {16000, 48000}) {
    if (onlyRate && rate != onlyRate) continue;
    const Material m = MakeChainMaterial(scenario, rate);
    const std::string kHz = std::to_string(rate / 1000) + " kHz";
    std::vector<Entry> chain;
    auto add = [&](const std::string& name, Factory f) { chain.push_back({name, std::move(f), {}, {}}); };
    auto apm = [&](const std::string& name, A p) { add(name, [p, rate] { return std::make_unique<Apm>(rate, p); }); };
    // Ours.
    if (rate == 16000) {
      add("engine chain, echo mode 3 (default)", [rate] { return std::make_unique<EngineChain>(3, rate, rate); });
      add("engine chain, echo mode 1", [rate] { return std::make_unique<EngineChain>(1, rate, rate); });
    } else {
      add("48 kHz device: resampler + 16 kHz chain, echo mode 3", [rate] { return std::make_unique<EngineChain>(3, rate, 16000); });
      add("48 kHz device: resampler + 16 kHz chain, echo mode 1", [rate] { return std::make_unique<EngineChain>(1, rate, 16000); });
      add("48 kHz chain (high-fidelity mode): NO echo cancellation", [rate] { return std::make_unique<EngineChain>(3, rate, rate); });
    }
    const size_t ours = chain.size();
    // Anchors: high-pass, echo cancellation, noise suppression, gain control, voice detection.
    apm("webrtc full chain, digital gain control", A{});
    apm("webrtc full chain without gain control", A{true, true, true, true, A::kNoAgc});
    apm("webrtc full chain as by default (its gain-control manager on too)", A{true, true, true, true, A::kLibraryDefault});
    add("speexdsp echo (200 ms tail) + preprocessor", [rate] { return std::make_unique<Speex>(rate, true); });
    if (rate != 16000) {
      apm("webrtc, digital gain control, NO echo cancellation", A{true, false, true, true, A::kDigital});
      add("speexdsp preprocessor, NO echo cancellation", [rate] { return std::make_unique<Speex>(rate, false); });
    }
    Measure(m, chain, passes);
    const int digital = Find(chain, "webrtc full chain, digital gain control");
    const int noAgc = Find(chain, "webrtc full chain without gain control");
    const int byDefault = Find(chain, "webrtc full chain as by default (its gain-control manager on too)");
    const int speex = Find(chain, "speexdsp echo (200 ms tail) + preprocessor");
    for (size_t i = 0; i < ours && i < chain.size(); ++i) {
      if (chain[i].name.find("NO echo") != std::string::npos)
        chain[i].vs = {Find(chain, "webrtc, digital gain control, NO echo cancellation"), -1,
                       Find(chain, "speexdsp preprocessor, NO echo cancellation")};
      else
        chain[i].vs = {digital, noAgc, speex};
    }
    PrintTable("Whole chain at " + kHz, chain, {"x webrtc", "x webrtc/agc", "x speexdsp"});
    if (digital >= 0 && byDefault >= 0)
      std::fprintf(g_out, "  (x webrtc: its digital gain control alone; x webrtc/agc: its chain without gain control. Rows marked\n"
                          "  NO echo cancellation are taken against anchors without it. ExperimentalAgc off %s: output %08x,\n"
                          "  by default %08x.)\n",
                   chain[static_cast<size_t>(digital)].digest != chain[static_cast<size_t>(byDefault)].digest
                       ? "reached the library"
                       : "DID NOT REACH the library",
                   chain[static_cast<size_t>(digital)].digest, chain[static_cast<size_t>(byDefault)].digest);

    // Components: ours as the capture node feeds them, the anchor's module alone.
    std::vector<Entry> parts;
    auto part = [&](const std::string& name, Factory f) { parts.push_back({name, std::move(f), {}, {}}); };
    auto ourPart = [&](const std::string& name, K kind) {
      part(name, [kind, rate] { return std::make_unique<OurComponent>(kind, rate); });
    };
    auto apmPart = [&](const std::string& name, A p) { part(name, [p, rate] { return std::make_unique<Apm>(rate, p); }); };
    auto pairLast = [&] { parts[parts.size() - 2].vs = {static_cast<int>(parts.size()) - 1}; };
    static constexpr A kNone{false, false, false, false, A::kNoAgc};
    ourPart("ours high-pass", K::kHighPass);
    apmPart("webrtc high-pass", [] { A p = kNone; p.hpf = true; return p; }());
    pairLast();
    if (rate == 16000) {
      ourPart("ours echo mode 1", K::kEcho1);
      apmPart("webrtc echo (high)", [] { A p = kNone; p.aec = true; return p; }());
      pairLast();
      ourPart("ours echo mode 3 (canceller + residual echo reduction)", K::kEcho3);
      parts.back().vs = {static_cast<int>(parts.size()) - 2};
    }
    ourPart("ours noise suppression (type 0, floor -18 dB)", K::kNs);
    apmPart("webrtc noise suppression (kHigh, floor -18 dB)", [] { A p = kNone; p.ns = true; return p; }());
    pairLast();
    ourPart("ours VAD with pitch gate (type 20)", K::kVad);
    ourPart("ours frame detector alone (type 20, gate off)", K::kVadDetector);
    apmPart("webrtc voice detection (kModerateLikelihood)", [] { A p = kNone; p.vad = true; return p; }());
    part("webrtc VAD core, level 1, 20 ms (what our detector calls)", [rate] { return std::make_unique<VadCore>(rate); });
    {
      const int n = static_cast<int>(parts.size());
      parts[static_cast<size_t>(n - 4)].vs = {n - 2, n - 1};
      parts[static_cast<size_t>(n - 3)].vs = {-1, n - 1};
    }
    ourPart("ours gain control (type 6; messaging-app mode only)", K::kAgc);
    apmPart("webrtc gain control (adaptive digital)", [] { A p = kNone; p.agc = A::kDigital; return p; }());
    pairLast();
    apmPart("webrtc gain control as by default (its manager on too)", [] { A p = kNone; p.agc = A::kLibraryDefault; return p; }());
    Measure(m, parts, passes);
    PrintTable("Components at " + kHz, parts, {"x anchor", "x VAD core"});
    const int gate = Find(parts, "ours VAD with pitch gate (type 20)");
    const int detector = Find(parts, "ours frame detector alone (type 20, gate off)");
    const int apmVad = Find(parts, "webrtc voice detection (kModerateLikelihood)");
    if (gate >= 0 && detector >= 0 && apmVad >= 0 && !g_only) {
      const double own = PairedDifference(parts[static_cast<size_t>(gate)], parts[static_cast<size_t>(detector)]);
      std::fprintf(g_out,
                   "  (Our frame detector is webrtc's VAD core: the row \"frame detector alone\" runs it through our shim.\n"
                   "  The gate's own time, VAD with pitch gate minus frame detector alone: %.1f us, %.2f x webrtc's voice\n"
                   "  detection.)\n",
                   own, own / Median(parts[static_cast<size_t>(apmVad)].chunkUs));
    }
  }
  return 0;
}
