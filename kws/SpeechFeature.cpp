// The feature class registry, the feature broker, the ready-made frame class and the built-in
// base configuration.
#include "kws/SpeechFeature.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kws/SpeechFeatureStages.h"
#include "kws/prop_tree.h"

namespace UL_SR {
namespace FeatExtractor {

namespace {

struct FeatClassEntry {
  const char* name;
  FeatClassEntry* next;
  IDynIExtractor* (*create)();
  bool (*destroy)(IExtractor*);
};

IDynIExtractor* CreateChain() { return new (std::nothrow) FeatExtractor; }
IDynIExtractor* CreateFileReader() { return new (std::nothrow) FeatFileExtractor; }
bool DestroyExtractor(IExtractor* e) {
  delete e;
  return true;
}

// Pushed at the head in the order PLP, FBank, FeatureFile: the list reads FeatureFile, FBank,
// PLP. Static storage: the registry exists before any call and is never written again.
FeatClassEntry g_plp = {"PLP", nullptr, &CreateChain, &DestroyExtractor};
FeatClassEntry g_fbank = {"FBank", &g_plp, &CreateChain, &DestroyExtractor};
FeatClassEntry g_featureFile = {"FeatureFile", &g_fbank, &CreateFileReader, &DestroyExtractor};
FeatClassEntry* const g_registry = &g_featureFile;

const FeatClassEntry* FindClass(const char* name) {
  if (!name) return nullptr;
  for (const FeatClassEntry* e = g_registry; e; e = e->next) {
    if (e->name && std::strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

}  // namespace

IDynIExtractor* CreateExtractor(const char* className) {
  const FeatClassEntry* e = FindClass(className);
  IDynIExtractor* made = e ? e->create() : nullptr;
  if (e && !made) {
    std::fprintf(stderr, "[ERROR] FeatBroker error ,create extractor objector failed, feature class : %s \n", className);
  }
  if (!made) {
    std::fprintf(stderr, "[ERROR] FeatBroker error ,create extractor objector failed, not find class : %s \n",
                 className ? className : "");
  }
  return made;
}

bool DeleteExtractor(const char* className, IExtractor* extractor) {
  const FeatClassEntry* e = FindClass(className);
  if (!e) return true;
  if (!e->destroy(extractor)) {
    std::fprintf(stderr, "[ERROR] FeatBroker error ,delete extractor objector failed, feature class : %s \n", className);
    return false;
  }
  return true;
}

FeatBroker::~FeatBroker() {
  if (m_extractor) DeleteExtractor(m_className.c_str(), m_extractor);
}

void FeatBroker::SetName(const char* name) { m_name.assign(name ? name : ""); }

bool FeatBroker::init(base_tools::prop_tree* base, base_tools::prop_tree* user, kws::ResourceFile* resource) {
  if (!base_tools::configure::select_category(base, m_name.c_str())) {
    std::fprintf(stderr, "[ERROR] FeatBroker error ,not find feature type : %s \n", m_name.c_str());
    return false;
  }
  const char* className = nullptr;
  if (!base_tools::configure::get_cstr(base, "class_name", &className)) {
    std::fprintf(stderr, "[ERROR] FeatBroker error ,not find class name for feature type : %s \n", m_name.c_str());
    return false;
  }
  if (m_extractor) {
    DeleteExtractor(m_className.c_str(), m_extractor);
    m_extractor = nullptr;
  }
  m_className.assign(className);
  m_extractor = CreateExtractor(className);
  if (!m_extractor) {
    std::fprintf(stderr, "[ERROR]  FeatBroker::init error creat_obj failed\n");
    return false;
  }
  if (!m_extractor->Init(base, user, resource)) {
    std::fprintf(stderr, "[ERROR] FeatBroker error ,dyn extractor init failed\n");
    return false;
  }
  m_param.frameBytes = m_extractor->GetOutUnit();
  m_param.frameTimeMs = m_extractor->GetFrameTime();
  m_param.frameStepMs = m_extractor->GetFrameStep();
  m_param.sampleRate = m_extractor->GetSampleRate();
  return true;
}

bool FeatBroker::Extract(const void* data, int length, int last) {
  m_frames.count = 0;
  m_frames.data = nullptr;
  if (!m_extractor) return false;
  const bool hasData = data && length > 0;
  if (last == 0 && !hasData) return true;
  m_output.clear();
  m_flush.clear();
  try {
    if (hasData) {
      m_input.assign(static_cast<const char*>(data), static_cast<size_t>(length));
      if (m_extractor->Extract(m_input, m_output) != 0) return false;
    }
    if (last == 1) {
      m_input.clear();
      if (m_extractor->Extract(m_input, m_flush) != 0) return false;
      m_output.append(m_flush);
    }
    const int unit = m_extractor->GetOutUnit();
    if (m_output.empty() || unit <= 0) return true;
    const size_t count = m_output.size() / static_cast<size_t>(unit);
    if (count == 0) return true;  // less than one frame
    m_published.resize((count * static_cast<size_t>(unit) + 3) / 4);
    std::memcpy(m_published.data(), m_output.data(), count * static_cast<size_t>(unit));
    m_frames.count = static_cast<int32_t>(count);
    m_frames.data = m_published.data();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "[ERROR] FeatBroker error ,alloc memory failed while extracting\n");
    m_frames.count = 0;
    m_frames.data = nullptr;
    return false;
  }
  return true;
}

bool FeatBroker::Reset() {
  m_frames.count = 0;
  m_frames.data = nullptr;
  if (!m_extractor) return false;
  return m_extractor->Reset() == 0;
}

bool FeatBroker::Release(base_tools::prop_tree*) {
  if (m_extractor && !DeleteExtractor(m_className.c_str(), m_extractor)) {
    std::fprintf(stderr, "[ERROR] FeatBroker error ,delete extractor objector failed, not find class : %s \n",
                 m_className.c_str());
  }
  m_extractor = nullptr;
  return true;
}

int FeatFileExtractor::Extract(const std::string& in, std::string& out) {
  if (&in != &out) out.assign(in);
  return 0;
}

bool FeatFileExtractor::Init(base_tools::prop_tree* base, base_tools::prop_tree* user, kws::ResourceFile*) {
  struct Key {
    const char* name;
    int32_t* field;
    const char* missing;
  };
  const Key keys[] = {
      {"feature_size", &feature_size, "FeatFileExtractor read configure failed, must define feature_dim"},
      {"frame_step", &frame_step, "FeatFileExtractor read configure failed, must define frame_step"},
      {"frame_tm", &frame_tm, "FeatFileExtractor read configure failed, must define frame_tm"},
      {"sample_rate", &sample_rate, "FeatFileExtractor read configure failed, must define sample_rate"},
  };
  bool ok = true;
  for (const Key& k : keys) {
    int v = 0;
    bool found = base_tools::configure::get_int(base, k.name, &v);
    int u = 0;
    if (user && base_tools::configure::get_int(user, k.name, &u)) {
      v = u;
      found = true;
    }
    if (!found) {
      std::fprintf(stderr, "[ERROR] FeatExtractor read configure error ,%s\n", k.missing);
      ok = false;
      continue;
    }
    *k.field = v;
  }
  if (!ok) return false;
  // Frames are whole 32-bit floats; the frame count divides by the frame size.
  if (feature_size <= 0 || feature_size % 4 != 0 || feature_size > (1 << 20) || sample_rate <= 0 || frame_step <= 0 ||
      frame_tm <= 0) {
    std::fprintf(stderr,
                 "[ERROR] FeatExtractor read configure error ,FeatFileExtractor needs a positive feature_size "
                 "(a multiple of 4) and a positive frame_step, frame_tm and sample_rate\n");
    return false;
  }
  return true;
}

const char* BaseConfigText() {
  static const std::string text = [] {
    struct Section {
      const char* name;
      bool fbank;
      bool khz16;
      int maxOrder, pitch, offline, hlda, plpDim, hldaDim;
    };
    static const Section kSections[] = {
        {"FBank_16k_E_Pitch_Diff2_Offline_120", true, true, 2, 0, 1, 0, 120, 42},
        {"FBank_16k_E_Pitch_Diff2_Online_120", true, true, 2, 0, 0, 0, 120, 42},
        {"FBank_8k_E_Pitch_Diff2_Offline_120", true, false, 2, 0, 1, 0, 120, 42},
        {"FBank_8k_E_Pitch_Diff2_Online_120", true, false, 2, 0, 0, 0, 120, 42},
        {"PLP_16k_E_Pitch_Diff3_Offline_56", false, true, 3, 1, 1, 0, 56, 42},
        {"PLP_16k_E_Pitch_Diff3_Online_56", false, true, 3, 1, 0, 0, 56, 42},
        {"PLP_16k_E_Pitch_Diff3_Online_52", false, true, 3, 0, 0, 0, 52, 39},
        {"PLP_8k_E_Pitch_Diff3_Offline_56", false, false, 3, 1, 1, 0, 56, 42},
        {"PLP_8k_E_Pitch_Diff3_Online_56", false, false, 3, 1, 0, 0, 56, 42},
        {"PLP_16k_E_Pitch_Diff3_Hlda_Offline_42", false, true, 3, 1, 1, 1, 56, 42},
        {"PLP_16k_E_Pitch_Diff3_Hlda_Online_42", false, true, 3, 1, 0, 1, 56, 42},
        {"PLP_16k_E_Pitch_Diff3_Hlda_Online_39", false, true, 3, 0, 0, 1, 52, 39},
        {"PLP_8k_E_Pitch_Diff3_Hlda_Offline_42", false, false, 3, 1, 1, 1, 56, 42},
        {"PLP_8k_E_Pitch_Diff3_Hlda_Online_42", false, false, 3, 1, 0, 1, 56, 42},
    };
    std::string t;
    char line[160];
    for (const Section& s : kSections) {
      std::snprintf(line, sizeof(line), "[%s]\nclass_name = %s\n", s.name, s.fbank ? "FBank" : "PLP");
      t += line;
      t +=
          "compress_fact = 0.33\nnum_cep_coef = 12\ncep_lifter = 22\npre_emphasis = 0.97\nuse_ham = 1\n"
          "lpc_order = 12\ncep_scale = 10.0\ndouble_fft = 0\nwarp_freq = 1.0\nwarp_lower_cut_off = 0.0\n"
          "warp_upper_cut_off = 0.0\nis_half_online = 0\ncms_win = 50\ncms_scale = 4.0\nham_win_size = 0\n"
          "need_erase_di = 0\n";
      t += s.khz16 ? "voice_frame_size = 400\nframe_rate = 160\nsrc_samp_rate = 625\nlow_fbank_freq = -1.0\n"
                     "hi_fbank_freq = -1.0\n"
                   : "voice_frame_size = 200\nframe_rate = 80\nsrc_samp_rate = 1250\nlow_fbank_freq = 60\n"
                     "hi_fbank_freq = 3400\n";
      std::snprintf(line, sizeof(line),
                    "only_fbank = %d\nnum_chans = %d\nmax_order = %d\nuse_power = %d\npitch = %d\nis_off_line = %d\n"
                    "use_hlda = %d\nnum_plp_dim = %d\nnum_hlda_dim = %d\n",
                    s.fbank ? 1 : 0, s.fbank ? 39 : 24, s.maxOrder, s.fbank ? 1 : 0, s.pitch, s.offline, s.hlda,
                    s.plpDim, s.hldaDim);
      t += line;
    }
    t += "[USER_16k]\nclass_name = FeatureFile\nsample_rate = 16000\n";
    t += "[USER_8k]\nclass_name = FeatureFile\nsample_rate = 8000\n";
    return t;
  }();
  return text.c_str();
}

}  // namespace FeatExtractor
}  // namespace UL_SR
