// Capture-chain benchmark: microseconds per 10 ms of the engine's capture pre-processing as the
// engine runs it (the capture node "MicDataProcess" with its echo node and far-end buffer, driven
// with 20 ms frames, after the engine's start-up switches: echo cancellation, noise suppression,
// VAD and pitch VAD on), beside libwebrtc-audio-processing's full chain (high-pass, echo
// cancellation at high suppression, noise suppression, adaptive digital gain control, voice
// detection) and speexdsp's (echo canceller of a 50 ms tail and the preprocessor with denoise,
// gain control, VAD and residual echo suppression), on the same material: far-end speech with
// noise bursts through an echo path (40 ms, ERL 6 dB), a second voice in double talk and white
// noise at the microphone.
//
// The engine's rows name their echo mode: 3 (the default: block canceller and residual echo
// reduction) and 1 (the adaptive canceller). Its pre-gain control runs only in the messaging-app
// mode, so the chain has none (the component rows show it). At 48 kHz two engine rows: the 48 kHz
// chain that the high-fidelity mode runs (whose echo node passes every frame: the cancellers take
// 8 and 16 kHz), and a 48 kHz device whose capture resampler feeds the 16 kHz chain.
//
// Timing: every system runs over the material in 1 s chunks, one chunk of each in turn
// (interleaved), several passes with new instances; figures are medians over the chunks and the
// ratio is ours over the anchor per chunk pair, median. Each row ends with a digest of the first
// pass's output, so that a faster build can show that it computes the same samples.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
#include "bench/aec/echo_scenario.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/mic_data_process.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/resample_prep.h"
#include "engine/src/utils/ctx.h"
#include "engine/src/utils/engine_status.h"

namespace {

using ZorvanKiv::CDatBuf;

// The figures go here; the library's own lines (its log, the block canceller's pool report) go to
// standard output and error, which points at /dev/null while the benchmark runs.
FILE* g_out = stdout;

double NowUs() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

// FNV-1a over 16-bit samples, low byte first.
uint32_t Fnv(uint32_t h, const int16_t* x, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto u = static_cast<uint16_t>(x[i]);
    for (int b = 0; b < 2; ++b) h = (h ^ ((u >> (8 * b)) & 0xffu)) * 16777619u;
  }
  return h;
}
constexpr uint32_t kFnvStart = 2166136261u;

// One system: processes `frames10` 10 ms frames of near (in place) with the matching far end.
class System {
 public:
  virtual ~System() = default;
  virtual void Process(const int16_t* far, int16_t* near, int frames10) = 0;
  // The digest of everything it put out: by default the processed microphone signal.
  virtual uint32_t Digest(const std::vector<int16_t>& near) const { return Fnv(kFnvStart, near.data(), near.size()); }
};

// ---- ours ----

// The capture node's output: its digest.
class Sink : public ZorvanKiv::TNode {
 public:
  Sink() : TNode("Sink") {}
  int Process(CDatBuf* b) override {
    if (b && b->Data()) digest = Fnv(digest, reinterpret_cast<const int16_t*>(b->Data()), static_cast<size_t>(b->Length() / 2));
    return 0;
  }
  int DoCmd(CDatBuf*) override { return 0; }
  uint32_t digest = kFnvStart;
};

// The capture node with the engine's switches, fed 20 ms frames: the far end's 20 ms is written
// into the far-end buffer (as the render thread does), then the microphone frame is processed.
// With a capture rate other than the chain's, the capture resampler converts each frame first.
class EngineChain : public System {
 public:
  EngineChain(int echoMode, int rate, int chainRate) : m_rate(rate), m_chainRate(chainRate) {
    m_ctx.SetParameterBlock(&m_status);
    m_farEnd.SetLumochatMode(false);
    m_farEnd.SetEcMode(echoMode);
    m_mic.SetEngineCtx(&m_ctx);
    m_mic.SetFarEnd(&m_farEnd);
    m_mic.SetNext(0, &m_sink);
    for (int id : {ZorvanKiv::ENG_EVT_ENABLE_AGC, ZorvanKiv::ENG_EVT_ENABLE_AEC, ZorvanKiv::ENG_EVT_ENABLE_NS,
                   ZorvanKiv::ENG_EVT_ENABLE_VAD})
      Command(id);
    if (rate != chainRate) {
      m_resampler.SetEngineCtx(&m_ctx);
      m_resampler.SetNext(0, &m_mic);
      m_resampler.SetTarget(chainRate, 1);
    }
    m_farFrame.resize(static_cast<size_t>(chainRate / 50));
  }
  uint32_t Digest(const std::vector<int16_t>&) const override { return m_sink.digest; }
  void Process(const int16_t* far, int16_t* near, int frames10) override {
    const int n20 = m_rate / 50;
    for (int f = 0; f + 2 <= frames10; f += 2) {
      const int16_t* farAt = far + static_cast<size_t>(f) * (m_rate / 100);
      // The render side plays (and writes) at the chain's rate.
      const int16_t* ref = farAt;
      if (m_rate != m_chainRate) {
        for (size_t i = 0; i < m_farFrame.size(); ++i) m_farFrame[i] = farAt[i * static_cast<size_t>(m_rate / m_chainRate)];
        ref = m_farFrame.data();
      }
      m_farEnd.WriteRender(ref, static_cast<int>(m_farFrame.size() * 2));
      CDatBuf* b = nullptr;
      m_pool.GetBuf(&b);
      if (!b) return;
      int16_t* at = near + static_cast<size_t>(f) * (m_rate / 100);
      b->SetData(at, n20 * 2);
      b->SetFormatPair(m_rate, 1);
      if (m_rate != m_chainRate)
        m_resampler.Process(b);
      else
        m_mic.Process(b);
      b->Release();
    }
  }

 private:
  void Command(int id) {
    CDatBuf* b = nullptr;
    m_pool.GetBuf(&b);
    ZorvanKiv::BuildCmdBool(b, id, "engine", 0, "MicDataProcess", 0, 1);
    m_mic.DoCmd(b);
    b->Release();
  }
  int m_rate, m_chainRate;
  ZorvanKiv::EngineStatus m_status;
  ZorvanKiv::Ctx m_ctx;
  ZorvanKiv::BufAlloc m_pool;
  ZorvanKiv::CECFarEnd m_farEnd;
  ZorvanKiv::CMicDataProcess m_mic;
  ZorvanKiv::CResamplePrep m_resampler;
  Sink m_sink;
  std::vector<int16_t> m_farFrame;
};

// One of our components alone, fed as the capture node feeds it.
class OurComponent : public System {
 public:
  enum Kind { kHighPass, kEcho1, kEcho3, kNs, kVad, kAgc };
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
      case kVad: {
        audiodsp::CreateDsp(audiodsp::kDspPitchVad, &m_dsp);
        auto* v = dynamic_cast<audiodsp::IVad*>(m_dsp);
        v->Init(rate, 1);
        v->SetVadLevel(1);
        v->EnablePitchVad(true);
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
        case kVad: {
          auto* v = dynamic_cast<audiodsp::IVad*>(m_dsp);
          m_dsp->ProcessInPlace(pcm, m_rate, 1, 2 * n20);
          v->ApplyPitchGate(pcm, 2 * n20);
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
};

// ---- anchors ----

struct ApmParts {
  bool hpf = true, aec = true, ns = true, agc = true, vad = true;
};

class Apm : public System {
 public:
  Apm(int rate, ApmParts p) : m_rate(rate), m_apm(webrtc::AudioProcessing::Create()), m_aec(p.aec) {
    if (p.hpf) m_apm->high_pass_filter()->Enable(true);
    if (p.aec) {
      m_apm->echo_cancellation()->Enable(true);
      m_apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    }
    if (p.ns) {
      m_apm->noise_suppression()->Enable(true);
      m_apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    }
    if (p.agc) {
      m_apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
      m_apm->gain_control()->Enable(true);
    }
    if (p.vad) m_apm->voice_detection()->Enable(true);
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
    }
  }

 private:
  int m_rate;
  std::unique_ptr<webrtc::AudioProcessing> m_apm;
  bool m_aec;
  webrtc::AudioFrame m_far, m_near;
};

class Speex : public System {
 public:
  explicit Speex(int rate) : m_rate(rate), m_out(static_cast<size_t>(rate / 100)) {
    const int n10 = rate / 100;
    m_echo = speex_echo_state_init(n10, rate / 20);
    speex_echo_ctl(m_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &m_rate);
    m_pre = speex_preprocess_state_init(n10, rate);
    int on = 1;
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_VAD, &on);
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_ECHO_STATE, m_echo);
  }
  ~Speex() override {
    speex_preprocess_state_destroy(m_pre);
    speex_echo_state_destroy(m_echo);
  }
  void Process(const int16_t* far, int16_t* near, int frames10) override {
    const int n10 = m_rate / 100;
    for (int f = 0; f < frames10; ++f) {
      int16_t* pcm = near + static_cast<size_t>(f) * n10;
      speex_echo_cancellation(m_echo, pcm, far + static_cast<size_t>(f) * n10, m_out.data());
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

// One line per entry: its median, then its ratios against its anchors.
void PrintTable(const std::string& title, const std::vector<Entry>& e, const char* heads) {
  std::fprintf(g_out, "\n%-58s %9s  %s\n", title.c_str(), "us/10 ms", heads);
  for (const Entry& x : e) {
    std::fprintf(g_out, "  %-56s %9.1f", x.name.c_str(), Median(x.chunkUs));
    for (int a : x.vs) std::fprintf(g_out, "  %9.2f", PairedRatio(x, e[static_cast<size_t>(a)]));
    std::fprintf(g_out, "%*s  output %08x\n", 11 * static_cast<int>(2 - std::min<size_t>(2, x.vs.size())), "", x.digest);
  }
  std::fflush(g_out);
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
  for (int rate : {16000, 48000}) {
    if (onlyRate && rate != onlyRate) continue;
    const Material m = MakeChainMaterial(scenario, rate);
    std::vector<Entry> chain;
    chain.push_back({"engine chain, echo mode 3 (default)", [rate] { return std::make_unique<EngineChain>(3, rate, rate); }, {}});
    chain.push_back({"engine chain, echo mode 1", [rate] { return std::make_unique<EngineChain>(1, rate, rate); }, {}});
    if (rate != 16000) {
      chain.back().name += " (the echo node passes at 48 kHz)";
      chain.front().name += " (the echo node passes)";
      chain.push_back({"48 kHz device: resampler + 16 kHz chain, mode 3",
                       [rate] { return std::make_unique<EngineChain>(3, rate, 16000); }, {}});
      chain.push_back({"48 kHz device: resampler + 16 kHz chain, mode 1",
                       [rate] { return std::make_unique<EngineChain>(1, rate, 16000); }, {}});
    }
    const int webrtc = static_cast<int>(chain.size());
    chain.push_back({"webrtc-audio-processing full chain", [rate] { return std::make_unique<Apm>(rate, ApmParts{}); }, {}});
    chain.push_back({"webrtc-audio-processing without gain control", [rate] {
                       ApmParts p;
                       p.agc = false;
                       return std::make_unique<Apm>(rate, p);
                     }, {}});
    chain.push_back({"speexdsp echo + preprocessor", [rate] { return std::make_unique<Speex>(rate); }, {}});
    Measure(m, chain, passes);
    for (int i = 0; i < webrtc && !g_only; ++i) chain[static_cast<size_t>(i)].vs = {webrtc, webrtc + 2};
    PrintTable("Whole chain at " + std::to_string(rate / 1000) + " kHz", chain, " x webrtc  x speexdsp");

    // Components: ours as the capture node feeds them, the anchor's module alone.
    std::vector<Entry> parts;
    auto ours = [&](const char* name, K kind) {
      parts.push_back({name, [kind, rate] { return std::make_unique<OurComponent>(kind, rate); }, {}});
    };
    auto apm = [&](const char* name, ApmParts p) {
      parts.push_back({name, [p, rate] { return std::make_unique<Apm>(rate, p); }, {}});
    };
    auto pair = [&] { parts[parts.size() - 2].vs = {static_cast<int>(parts.size()) - 1}; };
    ours("ours high-pass", K::kHighPass);
    apm("webrtc high-pass", {true, false, false, false, false});
    pair();
    if (rate == 16000) {
      ours("ours echo mode 1", K::kEcho1);
      apm("webrtc echo (high)", {false, true, false, false, false});
      pair();
      ours("ours echo mode 3 (canceller + residual echo reduction)", K::kEcho3);
      parts.back().vs = {static_cast<int>(parts.size()) - 2};
    }
    ours("ours noise suppression (type 0)", K::kNs);
    apm("webrtc noise suppression (moderate)", {false, false, true, false, false});
    pair();
    ours("ours VAD with pitch gate (type 20)", K::kVad);
    apm("webrtc voice detection", {false, false, false, false, true});
    pair();
    ours("ours gain control (type 6; messaging-app mode only)", K::kAgc);
    apm("webrtc gain control (adaptive digital)", {false, false, false, true, false});
    pair();
    Measure(m, parts, passes);
    PrintTable("Components at " + std::to_string(rate / 1000) + " kHz", parts, "  x anchor");
  }
  return 0;
}
