// The feature front end's classes: the extractor interfaces, the process-wide class registry,
// the feature broker behind every FE handle (kws/FeatureExtract.h), and the two classes a
// feature type of the base configuration can name: FeatExtractor ("PLP", "FBank": a chain of the
// stages in kws/SpeechFeatureStages.h) and FeatFileExtractor ("FeatureFile": frames handed in
// ready-made). Messages go to standard error as "[ERROR] ..." / "[INFO ] ..." lines.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kws/FeatureExtract.h"

namespace base_tools {
class prop_tree;
}
namespace kws {
class ResourceFile;
}

namespace UL_SR {
namespace FeatExtractor {

class IExtractor {
 public:
  virtual ~IExtractor() = default;
  // Consumes the input bytes (PCM when GetInUnit is 1, else whole input frames) and replaces the
  // output with the frames released now; an empty input flushes. 0 on success.
  virtual int Extract(const std::string& in, std::string& out) = 0;
  virtual int GetInUnit() = 0;   // bytes of one input unit
  virtual int GetOutUnit() = 0;  // bytes of one output frame (4 x its floats)
  // Forgets the current utterance; 0, or -1 when a part failed.
  virtual int Reset() = 0;
};

// Base of the classes a feature type names.
class IDynIExtractor : public IExtractor {
 public:
  // Reads the configuration: the base tree with the feature type's category selected, the
  // caller's tree (may be null) with its category selected, and the model file positioned at the
  // front-end data (may be null).
  virtual bool Init(base_tools::prop_tree* base, base_tools::prop_tree* user, kws::ResourceFile* resource) = 0;
  virtual int GetSampleRate() = 0;  // Hz
  virtual int GetFrameStep() = 0;   // ms
  virtual int GetFrameTime() = 0;   // ms
};

// The class registry: "PLP", "FBank" and "FeatureFile". Null for an unknown class (logged).
IDynIExtractor* CreateExtractor(const char* className);
// True unless the class's destroy function fails; an unknown class is true (nothing done).
bool DeleteExtractor(const char* className, IExtractor* extractor);

// The built-in base configuration: one category per feature type.
const char* BaseConfigText();

class FeatBroker {
 public:
  FeatBroker() = default;
  ~FeatBroker();
  FeatBroker(const FeatBroker&) = delete;
  FeatBroker& operator=(const FeatBroker&) = delete;

  void SetName(const char* name);
  const std::string& Name() const { return m_name; }
  // Selects the category of the broker's name in base, reads its class_name, makes the extractor
  // and initialises it. After a failed extractor Init the extractor stays (Release frees it).
  bool init(base_tools::prop_tree* base, base_tools::prop_tree* user, kws::ResourceFile* resource);
  // Feeds a chunk (last: the utterance ends with it, the chain is flushed) and publishes the
  // frames released (Frames(), valid until the next Extract or Reset). A chunk with last 0 and no
  // data does nothing. False when there is no extractor or a stage failed (nothing published).
  bool Extract(const void* data, int length, int last);
  bool Reset();
  // Destroys the extractor through the class it was made from.
  bool Release(base_tools::prop_tree* base);

  const FeatParam& Param() const { return m_param; }
  const FeatFrames& Frames() const { return m_frames; }
  IDynIExtractor* Extractor() const { return m_extractor; }

 private:
  FeatParam m_param{};
  FeatFrames m_frames{};
  IDynIExtractor* m_extractor = nullptr;
  std::string m_className;
  std::string m_name;
  std::string m_flush;
  std::string m_input;
  std::string m_output;
  std::vector<float> m_published;
};

// "FeatureFile": frames of feature_size bytes pass unchanged.
class FeatFileExtractor : public IDynIExtractor {
 public:
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override { return 1; }
  int GetOutUnit() override { return feature_size; }
  int Reset() override { return 0; }
  bool Init(base_tools::prop_tree* base, base_tools::prop_tree* user, kws::ResourceFile* resource) override;
  int GetSampleRate() override { return sample_rate; }
  int GetFrameStep() override { return frame_step; }
  int GetFrameTime() override { return frame_tm; }

  int32_t feature_size = 0;
  int32_t sample_rate = 0;
  int32_t frame_step = 0;
  int32_t frame_tm = 0;
};

class StreamExtractor;

// "PLP" and "FBank": the configured chain of stages.
class FeatExtractor : public IDynIExtractor {
 public:
  FeatExtractor();
  ~FeatExtractor() override;
  int Extract(const std::string& in, std::string& out) override;
  int GetInUnit() override;
  int GetOutUnit() override;
  int Reset() override;
  bool Init(base_tools::prop_tree* base, base_tools::prop_tree* user, kws::ResourceFile* resource) override;
  int GetSampleRate() override { return src_samp_rate > 0 ? 10000000 / src_samp_rate : 0; }
  int GetFrameStep() override;
  int GetFrameTime() override;
  StreamExtractor* Chain() const { return m_chain.get(); }

  // The front-end keys, in the order of the fields of this class.
  float compress_fact = 0;
  int32_t num_cep_coef = 0, num_hlda_dim = 0, cep_lifter = 0, num_plp_dim = 0, only_fbank = 0, max_order = 0,
          num_chans = 0;
  float pre_emphasis = 0;
  int32_t use_ham = 0, lpc_order = 0;
  float cep_scale = 0;
  int32_t voice_frame_size = 0, frame_rate = 0, src_samp_rate = 0;
  float low_fbank_freq = 0, hi_fbank_freq = 0;
  int32_t use_power = 0, double_fft = 0;
  float warp_freq = 0, warp_lower_cut_off = 0, warp_upper_cut_off = 0;
  int32_t is_off_line = 0, is_half_online = 0, cms_win = 0, use_hlda = 0;
  float cms_scale = 0;
  int32_t ham_win_size = 0, pitch = 0, need_erase_di = 0, remove_zero = 0;

 private:
  bool ReadKeys(base_tools::prop_tree* base, base_tools::prop_tree* user);
  bool CheckKeys();
  bool ReadStatistics(kws::ResourceFile* resource);
  bool BuildChain();
  // Values per frame before the deltas: the static features and the pitch.
  int StaticDim() const;

  std::string m_cmsName;
  std::vector<float> m_cms;     // num_plp_dim means, then num_plp_dim variances
  std::string m_hldaName;
  std::vector<double> m_hlda;   // num_hlda_dim x num_plp_dim
  std::unique_ptr<StreamExtractor> m_chain;
};

}  // namespace FeatExtractor
}  // namespace UL_SR
