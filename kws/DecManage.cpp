// The decoder manager: loading the model file and running the recogniser over PCM chunks.
#include "kws/DecManage.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kws/recog_helpers.h"
#include "kws/resource_file.h"

namespace kws {

#define MGR_ERROR RecogLog("DecManage", __LINE__, kRecogError)
#define MGR_WARN RecogLog("DecManage", __LINE__, kRecogWarn)

namespace {

std::mutex g_mutex;
int g_live = 0;
bool g_frontEndReady = false;

}  // namespace

DecManage::DecManage() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_live;
  m_mode = 0;
}

DecManage::~DecManage() {
  std::lock_guard<std::mutex> lock(g_mutex);
  m_map.Release();
  m_dict.Release();
  if (m_mode == 0) {
    m_net.Release();
    m_decoder.Release();
  }
  m_dnn.reset();
  m_logMath.Release();
  if (m_fe) FE_ReleaseHandle(&m_fe);
  Free2D(m_matrix);
  m_matrix = nullptr;
  if (--g_live == 0 && g_frontEndReady) {
    FE_ReleaseNames();
    g_frontEndReady = false;
  }
}

int DecManage::Init(const char* folder, const char* modelName, const char* keywords) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (m_loaded || m_dnn) {
    MGR_ERROR("the decoder manager is loaded already");
    return -1;
  }
  const std::string path = std::string(folder ? folder : "") + "/" + (modelName ? modelName : "");
  ResourceFile stream;
  std::string why = "a path longer than " + std::to_string(kMaxPath) + " characters";
  if (path.size() > kMaxPath || !stream.Open(path.c_str(), &why)) {
    MGR_ERROR("open the resource file %s fail: %s", path.c_str(), why.c_str());
    m_error = why;
    return -1;
  }
  m_path = path;
  const int r = Load(&stream, folder, keywords);
  if (r != 0) m_error = "not a keyword model this recogniser can load";
  stream.Close();
  return r;
}

int DecManage::InitBytes(const void* data, size_t size, const char* folder, const char* keywords) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (m_loaded || m_dnn) {
    MGR_ERROR("the decoder manager is loaded already");
    return -1;
  }
  ResourceFile stream;
  stream.Assign(data, size);
  m_path = "<memory>";
  return Load(&stream, folder, keywords);
}

int DecManage::Load(ResourceFile* stream, const char* folder, const char* keywords) {
  if (m_config.Read(stream) < 0) {
    MGR_ERROR("read the config fail");
    return -1;
  }
  if (m_config.decodeByWfst) {
    m_mode = 1;
    if (m_wfst.Init() < 0) {
      MGR_ERROR("initialize the wfst decoder network fail");
      return -1;
    }
    if (m_wfst.Build(stream) < 0) {
      MGR_ERROR("build the wfst network fail");
      return -1;
    }
  } else {
    m_mode = 0;
    if (m_dict.Read(stream) < 0) {
      MGR_ERROR("read the pron dict fail");
      return -1;
    }
    if (m_map.Load(stream) < 0) {
      MGR_ERROR("load the am mapping file fail");
      return -1;
    }
    if (m_net.Init(&m_map, &m_dict) < 0) {
      MGR_ERROR("initialize the decoder network fail");
      return -1;
    }
    if (m_net.SetParam(m_config) < 0) {
      MGR_ERROR("set the parameter fail");
      return -1;
    }
    if (m_net.BuildGrammar(stream, folder, keywords) < 0) {
      MGR_ERROR("build the grammar network fail");
      return -1;
    }
  }
  m_logMath = LogMath(1.00001, 12, true);
  m_dnn.reset(new (std::nothrow) DnnAcous(&m_logMath));
  if (!m_dnn) {
    MGR_ERROR("new the acoustic model fail");
    return -1;
  }
  if (m_dnn->Load(stream, m_path.c_str()) < 0) {
    MGR_ERROR("load the DNN acoustic model fail");
    return -1;
  }
  if (!CheckOutputs()) return -1;
  if (!g_frontEndReady) {
    if (FE_Init(nullptr) != 0) {
      MGR_ERROR("FeatureExtractor init fail");
      return -1;
    }
    g_frontEndReady = true;
  }
  const char* name = m_config.featureTree.get_value("name");
  if (FE_GetHandle(&m_fe, name ? name : "", &m_config.featureTree, "/Feature.feature", stream) != 0) {
    MGR_ERROR("FE_GetHandle failed");
    return -1;
  }
  FeatParam param{};
  if (FE_GetFeatParam(m_fe, &param) != 0) {
    MGR_ERROR("FE_GetFeatParam failed");
    return -1;
  }
  m_featDim = param.frameBytes / 4;
  RecogLog("DecManage", __LINE__, kRecogInfo)("the feature size is %d!", m_featDim);
  if (m_featDim != m_dnn->FeatDim()) {
    MGR_ERROR("the feature size %d isn't the DNN input size %d", m_featDim, m_dnn->FeatDim());
    return -1;
  }
  m_frames = 0;
  m_rows = kMatrixRows;
  m_matrix = Alloc2D<float>(kMatrixRows, m_featDim);
  if (!m_matrix) {
    MGR_ERROR("Alloc the mem[%d][%d] fail", kMatrixRows, m_featDim);
    return -1;
  }
  const int set = m_mode == 0 ? m_decoder.SetParam(m_config) : m_wfstDecoder.SetParam(m_config);
  if (set < 0) {
    MGR_ERROR("set the decode parameter fail");
    return -1;
  }
  m_loaded = true;
  return 0;
}

bool DecManage::CheckOutputs() const {
  const int outputs = m_dnn->GmmNum();
  if (m_mode == 1) {
    for (int i = 0; i < m_wfst.GraphCount(); ++i) {
      const WfstGraph& g = m_wfst.Graph(i);
      for (int32_t a : g.labelled) {
        const int out = static_cast<uint16_t>(g.Output(g.edges[static_cast<size_t>(a)].in));
        if (out >= outputs) {
          MGR_ERROR("the wfst graph %d scores an arc with output %d of %d", i, out, outputs);
          return false;
        }
      }
    }
    return true;
  }
  if (m_map.MaxState() >= outputs) {
    MGR_ERROR("the am mapping names output %d of %d", m_map.MaxState(), outputs);
    return false;
  }
  return true;
}

int DecManage::ExtractFeature(const unsigned char* pcm, int bytes, bool last) {
  const FeatFrames* out = nullptr;
  if (FE_Extract(m_fe, pcm, bytes, &out, last ? 1 : 0) != 0) {
    MGR_ERROR("extract the features fail");
    return -1;
  }
  if (!out || out->count <= 0) return 0;
  // The last rows stay free for the padding at the end of the utterance.
  const int room = m_rows - kEndPadding - m_frames;
  const int n = std::min(out->count, room > 0 ? room : 0);
  if (n < out->count && !m_dropWarned) {
    MGR_WARN("the feature matrix is full, %d frames dropped", out->count - n);
    m_dropWarned = true;
  }
  for (int i = 0; i < n; ++i) {
    std::memcpy(m_matrix[m_frames + i], out->data + static_cast<size_t>(i) * m_featDim,
                sizeof(float) * static_cast<size_t>(m_featDim));
  }
  m_frames += n;
  return 0;
}

int DecManage::DecodeFrames(int from, int to, bool last) {
  return m_mode == 0 ? m_decoder.Decode(m_matrix, m_frames, from, to, last)
                     : m_wfstDecoder.Decode(m_matrix, m_frames, from, to, last);
}

int DecManage::TakeResult() { return m_mode == 0 ? m_decoder.GetResult() : m_wfstDecoder.GetResult(); }

int DecManage::Decode(const unsigned char* pcm, int bytes) {
  if (!m_loaded || bytes < 0 || (!pcm && bytes > 0)) return -1;
  if (m_finished) return 0;
  if (m_fed > kRestartBytes && Begin() < 0) return -1;
  m_fed += bytes;
  const int start = m_frames;
  if (ExtractFeature(pcm, bytes, false) < 0) {
    MGR_ERROR("extract the feature failed");
    return -1;
  }
  const int r = DecodeFrames(start, m_frames, false);
  if (r < 0) {
    MGR_ERROR(m_mode == 0 ? "decode fail!" : "decode wfst fail!");
    return -1;
  }
  if (r == 1 || r == 3) {
    if (TakeResult() < 0) {
      MGR_ERROR("get the rec result fail");
      return -1;
    }
    m_finished = true;
    return 1;
  }
  return r;
}

int DecManage::Begin() {
  if (!m_loaded) return -1;
  if (m_mode == 0) {
    m_decoder.Release();
    if (!m_decoder.Init(&m_net, m_dnn.get())) {
      MGR_ERROR("initialize the decoder fail");
      return -1;
    }
  } else if (m_wfstDecoder.Init(&m_wfst, m_dnn.get()) < 0) {
    MGR_ERROR("initialize the wfst decoder fail");
    return -1;
  }
  FE_InitHandle(m_fe);
  m_frames = 0;
  m_dnn->ResetCache();
  m_finished = false;
  m_fed = 0;
  m_dropWarned = false;
  return 0;
}

int DecManage::End() {
  if (!m_loaded) return -1;
  if (m_finished) return 0;
  const int start = m_frames;
  if (ExtractFeature(nullptr, 0, true) < 0) {
    MGR_ERROR("extract the feature of last wav buf failed");
    return -1;
  }
  if (m_frames > 0) {
    for (int i = 0; i < kEndPadding; ++i) {
      std::memcpy(m_matrix[m_frames + i], m_matrix[m_frames - 1], sizeof(float) * static_cast<size_t>(m_featDim));
    }
    m_frames += kEndPadding;
  }
  if (DecodeFrames(start, m_frames, true) < 0) {
    MGR_ERROR("decode the last wav buf fail!");
    return -1;
  }
  const int count = TakeResult();
  if (count < 0) {
    MGR_ERROR("get the rec result fail");
    return -1;
  }
  m_finished = true;
  return count;
}

}  // namespace kws
