// The composite stages of the feature chain: stages one after the other, and side by side.
#include <algorithm>

#include "kws/SpeechFeatureStages.h"

namespace UL_SR {
namespace FeatExtractor {

int StreamExtractor::AddExtractor(IExtractor* stage) {
  if (!stage) return -1;
  if (!m_stages.empty() && m_stages.back()->GetOutUnit() != stage->GetInUnit()) return -1;
  std::unique_ptr<IExtractor> owned(stage);  // freed if the lists cannot grow
  m_results.emplace_back();
  m_stages.push_back(std::move(owned));
  return 0;
}

int StreamExtractor::Extract(const std::string& in, std::string& out) {
  const bool flush = in.empty();
  static const std::string kEmpty;
  const std::string* current = &in;
  for (size_t i = 0; i < m_stages.size(); ++i) {
    std::string& result = m_results[i];
    result.clear();
    m_stages[i]->Extract(*current, result);
    if (!flush && result.empty()) {
      out.clear();
      return 0;
    }
    if (flush && !current->empty()) {
      // The stage saw its predecessor's flush output as ordinary input; now its own flush.
      m_flushResult.clear();
      m_stages[i]->Extract(kEmpty, m_flushResult);
      result.append(m_flushResult);
    }
    current = &result;
  }
  if (current != &out) out.assign(*current);
  return 0;
}

int StreamExtractor::Reset() {
  int rc = 0;
  for (auto& s : m_stages) {
    if (s->Reset() != 0) rc = -1;
  }
  return rc;
}

int ParrallelExtractor::AddExtractor(IExtractor* stage) {
  if (!stage) return -1;
  if (m_stages.empty()) {
    m_inUnit = stage->GetInUnit();
  } else if (stage->GetInUnit() != m_inUnit) {
    return -1;
  }
  std::unique_ptr<IExtractor> owned(stage);  // freed if the lists cannot grow
  const int frameBytes = stage->GetOutUnit();
  m_pending.emplace_back();
  m_frameBytes.push_back(frameBytes);
  m_stages.push_back(std::move(owned));
  m_outUnit += frameBytes;
  return 0;
}

int ParrallelExtractor::Extract(const std::string& in, std::string& out) {
  out.clear();
  if (m_stages.empty()) return 0;
  size_t frames = static_cast<size_t>(-1);
  for (size_t i = 0; i < m_stages.size(); ++i) {
    m_result.clear();
    m_stages[i]->Extract(in, m_result);
    m_pending[i].append(m_result);
    const size_t bytes = static_cast<size_t>(m_frameBytes[i]);
    frames = std::min(frames, bytes ? m_pending[i].size() / bytes : 0);
  }
  if (frames == 0) return 0;
  for (size_t f = 0; f < frames; ++f) {
    for (size_t i = 0; i < m_stages.size(); ++i) {
      const size_t bytes = static_cast<size_t>(m_frameBytes[i]);
      out.append(m_pending[i], f * bytes, bytes);
    }
  }
  for (size_t i = 0; i < m_stages.size(); ++i) {
    m_pending[i].erase(0, frames * static_cast<size_t>(m_frameBytes[i]));
  }
  return 0;
}

int ParrallelExtractor::Reset() {
  int rc = 0;
  for (size_t i = 0; i < m_stages.size(); ++i) {
    m_pending[i].clear();
    if (m_stages[i]->Reset() != 0) rc = -1;
  }
  return rc;
}

}  // namespace FeatExtractor
}  // namespace UL_SR
