// FeatExtractor: the front-end keys with their checks, the stored statistics and projection read
// from the model file, and the chain of stages they configure.
#include <cmath>
#include <cstdio>
#include <new>

#include "kws/SpeechFeature.h"
#include "kws/SpeechFeatureStages.h"
#include "kws/prop_tree.h"
#include "kws/resource_file.h"

namespace UL_SR {
namespace FeatExtractor {

namespace {

void ConfigError(const char* text) { std::fprintf(stderr, "[ERROR] FeatExtractor read configure error ,%s\n", text); }

enum class ReadResult { kFound, kMissing, kBad };

template <class T>
bool ParseValue(base_tools::prop_tree* tree, const char* key, T* out);
template <>
bool ParseValue<int32_t>(base_tools::prop_tree* tree, const char* key, int32_t* out) {
  int v = 0;
  if (!base_tools::configure::get_int(tree, key, &v)) return false;
  *out = v;
  return true;
}
template <>
bool ParseValue<float>(base_tools::prop_tree* tree, const char* key, float* out) {
  return base_tools::configure::get_float(tree, key, out);
}

// A value that is there but is no number is a bad configuration, not a missing key.
template <class T>
ReadResult ReadFrom(base_tools::prop_tree* tree, const char* key, T* out) {
  if (!tree) return ReadResult::kMissing;
  const char* text = tree->get_value(key);
  if (!text) return ReadResult::kMissing;
  if (ParseValue(tree, key, out)) return ReadResult::kFound;
  std::fprintf(stderr, "[ERROR] FeatExtractor read configure error ,%s is not a number : %s\n", key, text);
  return ReadResult::kBad;
}

}  // namespace

FeatExtractor::FeatExtractor() = default;
FeatExtractor::~FeatExtractor() = default;

int FeatExtractor::Extract(const std::string& in, std::string& out) { return m_chain ? m_chain->Extract(in, out) : -1; }
int FeatExtractor::GetInUnit() { return m_chain ? m_chain->GetInUnit() : -1; }
int FeatExtractor::GetOutUnit() { return m_chain ? m_chain->GetOutUnit() : -1; }
int FeatExtractor::Reset() { return m_chain ? m_chain->Reset() : -1; }

int FeatExtractor::GetFrameStep() {
  const int perMs = GetSampleRate() / 1000;
  return perMs > 0 ? frame_rate / perMs : 0;
}

int FeatExtractor::GetFrameTime() {
  const int perMs = GetSampleRate() / 1000;
  return perMs > 0 ? voice_frame_size / perMs : 0;
}

bool FeatExtractor::ReadKeys(base_tools::prop_tree* base, base_tools::prop_tree* user) {
  struct Key {
    const char* name;
    bool groupB;  // the caller's tree may replace the base value
    int32_t* i;
    float* f;
  };
  const Key keys[] = {
      {"is_off_line", false, &is_off_line, nullptr},
      {"frame_rate", false, &frame_rate, nullptr},
      {"src_samp_rate", false, &src_samp_rate, nullptr},
      {"compress_fact", false, nullptr, &compress_fact},
      {"num_cep_coef", false, &num_cep_coef, nullptr},
      {"num_hlda_dim", false, &num_hlda_dim, nullptr},
      {"num_plp_dim", false, &num_plp_dim, nullptr},
      {"cep_lifter", false, &cep_lifter, nullptr},
      {"only_fbank", false, &only_fbank, nullptr},
      {"max_order", false, &max_order, nullptr},
      {"num_chans", false, &num_chans, nullptr},
      {"lpc_order", false, &lpc_order, nullptr},
      {"cep_scale", false, nullptr, &cep_scale},
      {"voice_frame_size", false, &voice_frame_size, nullptr},
      {"use_power", false, &use_power, nullptr},
      {"is_half_online", false, &is_half_online, nullptr},
      {"use_hlda", false, &use_hlda, nullptr},
      {"ham_win_size", false, &ham_win_size, nullptr},
      {"pitch", false, &pitch, nullptr},
      {"cms_scale", true, nullptr, &cms_scale},
      {"cms_win", true, &cms_win, nullptr},
      {"double_fft", true, &double_fft, nullptr},
      {"warp_freq", true, nullptr, &warp_freq},
      {"warp_lower_cut_off", true, nullptr, &warp_lower_cut_off},
      {"warp_upper_cut_off", true, nullptr, &warp_upper_cut_off},
      {"low_fbank_freq", true, nullptr, &low_fbank_freq},
      {"hi_fbank_freq", true, nullptr, &hi_fbank_freq},
      {"pre_emphasis", true, nullptr, &pre_emphasis},
      {"use_ham", true, &use_ham, nullptr},
      {"need_erase_di", true, &need_erase_di, nullptr},
      {"remove_zero", true, &remove_zero, nullptr},
  };
  bool ok = true;
  for (const Key& k : keys) {
    ReadResult fromBase = k.i ? ReadFrom(base, k.name, k.i) : ReadFrom(base, k.name, k.f);
    ReadResult fromUser = ReadResult::kMissing;
    if (k.groupB) fromUser = k.i ? ReadFrom(user, k.name, k.i) : ReadFrom(user, k.name, k.f);
    if (fromBase == ReadResult::kBad || fromUser == ReadResult::kBad) {
      ok = false;
    } else if (fromBase == ReadResult::kMissing && fromUser == ReadResult::kMissing) {
      std::fprintf(stderr, "[ERROR] FeatExtractor read configure error ,%s must defined!\n", k.name);
      ok = false;
    }
  }
  return ok;
}

int FeatExtractor::StaticDim() const { return (only_fbank ? num_chans + 1 : num_cep_coef + 1) + (pitch ? 1 : 0); }

bool FeatExtractor::CheckKeys() {
  bool ok = true;
  auto require = [&ok](bool condition, const char* what) {
    if (!condition) {
      ConfigError(what);
      ok = false;
    }
  };
  // 1000 Hz .. 192 kHz, so that a millisecond holds at least one sample.
  require(src_samp_rate >= 52 && src_samp_rate <= 10000, "src_samp_rate must lie in 52..10000 (192 kHz .. 1 kHz)");
  require(voice_frame_size >= 2 && voice_frame_size <= 8192, "voice_frame_size must lie in 2..8192");
  require(frame_rate >= 1 && frame_rate <= voice_frame_size, "frame_rate must lie in 1..voice_frame_size");
  require(num_chans >= 1 && num_chans <= 256, "num_chans must lie in 1..256");
  require(lpc_order >= 1 && lpc_order <= 64, "lpc_order must lie in 1..64");
  require(num_cep_coef >= 1 && num_cep_coef <= 64, "num_cep_coef must lie in 1..64");
  require(only_fbank || num_cep_coef <= lpc_order, "num_cep_coef must not exceed lpc_order");
  require(max_order >= 0 && max_order <= 8, "max_order must lie in 0..8");
  require(compress_fact > 0.0f && compress_fact <= 4.0f, "compress_fact must lie in (0, 4]");
  require(warp_freq > 0.0f && warp_freq <= 10.0f, "warp_freq must lie in (0, 10]");
  const float nyquist = src_samp_rate > 0 ? 5000000.0f / static_cast<float>(src_samp_rate) : 0.0f;
  require(low_fbank_freq <= nyquist, "low_fbank_freq must not exceed half the sample rate");
  require(hi_fbank_freq <= nyquist, "hi_fbank_freq must not exceed half the sample rate");
  require(low_fbank_freq < 0.0f || hi_fbank_freq < 0.0f || low_fbank_freq < hi_fbank_freq,
          "low_fbank_freq must lie below hi_fbank_freq");
  require(!is_half_online || (cms_win >= 1 && cms_win <= 1000000), "cms_win must lie in 1..1000000");
  require(!use_hlda || (num_hlda_dim >= 1 && num_hlda_dim <= 4096), "num_hlda_dim must lie in 1..4096");
  const bool online = !is_off_line && !is_half_online;
  if (ok && (online || use_hlda)) {
    // The stored statistics and the projection are read with num_plp_dim values per frame.
    const int full = StaticDim() * (max_order + 1);
    if (num_plp_dim != full) {
      std::fprintf(stderr, "[ERROR] FeatExtractor read configure error ,num_plp_dim %d is not the frame dimension %d\n",
                   num_plp_dim, full);
      ok = false;
    }
  }
  return ok;
}

bool FeatExtractor::ReadStatistics(kws::ResourceFile* resource) {
  const bool online = !is_off_line && !is_half_online;
  const size_t dim = static_cast<size_t>(num_plp_dim);
  if (online) {
    if (!resource) {
      std::fprintf(stderr, "[ERROR] can not open cms file: %s \n", m_cmsName.c_str());
      return false;
    }
    uint32_t ignored = 0;
    uint16_t stored = 0, ignored16 = 0;
    if (!resource->ReadU32(&ignored) || !resource->ReadU16(&stored) || !resource->ReadU16(&ignored16)) {
      std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,CMS statistics are truncated \n");
      return false;
    }
    if (stored != num_plp_dim) {
      std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,CMS dim : %d  !=  num_plp_dim : %d \n", stored,
                   num_plp_dim);
      return false;
    }
    m_cms.assign(2 * dim, 0.0f);
    for (size_t i = 0; i < 2 * dim; ++i) {
      if (!resource->ReadF32(&m_cms[i])) {
        std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,CMS statistics are truncated \n");
        return false;
      }
      if (!std::isfinite(m_cms[i]) || (i >= dim && m_cms[i] < 0.0f)) {
        std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,CMS statistics hold an invalid value \n");
        return false;
      }
    }
  }
  if (use_hlda) {
    if (!resource) {
      std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,can not open hlda file: %s \n", m_hldaName.c_str());
      return false;
    }
    uint32_t ignored = 0, in = 0, out = 0;
    if (!resource->ReadU32(&ignored) || !resource->ReadU32(&in) || !resource->ReadU32(&out)) {
      std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,HLDA matrix is truncated \n");
      return false;
    }
    if (in != static_cast<uint32_t>(num_plp_dim) || out != static_cast<uint32_t>(num_hlda_dim)) {
      std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,HLDA read dim not match feature dim \n");
      return false;
    }
    const size_t count = dim * static_cast<size_t>(num_hlda_dim);
    if (resource->Remaining() / 8 < count) {
      std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,HLDA matrix is truncated \n");
      return false;
    }
    m_hlda.assign(count, 0.0);
    for (size_t i = 0; i < count; ++i) {
      resource->ReadF64(&m_hlda[i]);
      if (!std::isfinite(m_hlda[i])) {
        std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,HLDA matrix holds an invalid value \n");
        return false;
      }
    }
  }
  return true;
}

bool FeatExtractor::BuildChain() {
  auto chain = std::make_unique<StreamExtractor>();
  if (remove_zero) chain->AddExtractor(new ZeroHeadRemover);
  if (need_erase_di) chain->AddExtractor(new DiRemover(GetSampleRate()));

  StaticFeatConfig c;
  c.frameSize = voice_frame_size;
  c.frameShift = frame_rate;
  c.samplePeriod = src_samp_rate;
  c.numChans = num_chans;
  c.numCepCoef = num_cep_coef;
  c.lpcOrder = lpc_order;
  c.cepLifter = cep_lifter;
  c.useHamming = use_ham;
  c.usePower = use_power;
  c.hamWinSize = ham_win_size;
  c.preEmphasis = pre_emphasis;
  c.compressFact = compress_fact;
  c.cepScale = cep_scale;
  c.lowFreq = low_fbank_freq;
  c.highFreq = hi_fbank_freq;
  c.warpFreq = warp_freq;
  c.warpLowerCutOff = warp_lower_cut_off;
  c.warpUpperCutOff = warp_upper_cut_off;
  std::unique_ptr<StaticFeatImpl> features;
  if (only_fbank) {
    features = std::make_unique<FBankStaticExtractor>();
  } else {
    features = std::make_unique<PlpStaticExtractor>();
  }
  if (!features->Configure(c)) {
    ConfigError("no filter bank can be built from num_chans, the cut-off and the warping frequencies");
    return false;
  }
  auto parallel = std::make_unique<ParrallelExtractor>();
  parallel->AddExtractor(features.release());
  if (pitch) {
    auto tracker = std::make_unique<PitchExtractor>();
    if (!tracker->Configure(src_samp_rate, voice_frame_size, frame_rate)) {
      ConfigError("pitch cannot be tracked with this sample rate, voice_frame_size and frame_rate");
      return false;
    }
    parallel->AddExtractor(tracker.release());
  }
  const int staticDim = parallel->GetOutUnit() / 4;
  chain->AddExtractor(parallel.release());
  auto deltas = std::make_unique<DifferenceExtractor>(staticDim, max_order);
  const int fullDim = deltas->GetOutUnit() / 4;
  chain->AddExtractor(deltas.release());
  if (is_half_online) {
    chain->AddExtractor(new HalfOnlineCms(fullDim, cms_win));
  } else if (is_off_line) {
    chain->AddExtractor(new OfflineCms(fullDim));
  } else {
    chain->AddExtractor(new OnlineCms(cms_scale, fullDim, m_cms.data(), m_cms.data() + fullDim));
  }
  if (use_hlda) chain->AddExtractor(new Hlda(fullDim, num_hlda_dim, m_hlda.data()));
  m_chain = std::move(chain);
  return true;
}

bool FeatExtractor::Init(base_tools::prop_tree* base, base_tools::prop_tree* user, kws::ResourceFile* resource) {
  m_chain.reset();
  try {
    if (!ReadKeys(base, user)) {
      std::fprintf(stderr, "[ERROR] FeatExtractor read configure failed\n");
      return false;
    }
    if (!CheckKeys() || !ReadStatistics(resource) || !BuildChain()) return false;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "[ERROR] FeatExtractor Init failed,alloc memory failed\n");
    m_chain.reset();
    return false;
  }
  return true;
}

}  // namespace FeatExtractor
}  // namespace UL_SR
