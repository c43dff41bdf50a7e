// The triphone map: loading, context trees and the cached triphone lookup.
#include "kws/AmMap.h"

#include <algorithm>
#include <cstring>

#include "kws/RecogList.h"
#include "kws/recog_helpers.h"
#include "kws/resource_file.h"

namespace kws {

namespace {

constexpr size_t kMaxTreeBytes = 65536;
// All unpacked trees of one map together.
constexpr size_t kMaxTreeTotal = 32u << 20;

#define AM_ERROR RecogLog("AmMap", __LINE__, kRecogError)
#define AM_WARN RecogLog("AmMap", __LINE__, kRecogWarn)

// The bytes of a tree that carry meaning: 2 + 2g + the right-phone counts; 0 when they do not fit.
size_t TreeLength(const std::vector<uint8_t>& t) {
  if (t.size() < 2) return 0;
  const size_t g = t[1];
  size_t n = 2 + 2 * g;
  if (n > t.size()) return 0;
  for (size_t j = 0; j < g; ++j) n += t[2 + 2 * j + 1];
  return n <= t.size() ? n : 0;
}

bool IsTone(const std::string& name) {
  if (name.empty()) return false;
  const char c = name.back();
  return c >= '1' && c <= '4';
}

}  // namespace

bool UnpackContextTree(const uint8_t* packed, size_t length, std::vector<uint8_t>* out) {
  out->clear();
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = packed[i];
    if (c < 0x80) {
      if (out->size() >= kMaxTreeBytes) return false;
      out->push_back(c);
    } else if (c < 0xFF) {
      const size_t copies = 0xFE - c;
      const size_t n = out->size();
      if (n * copies > kMaxTreeBytes - n) return false;
      for (size_t k = 0; k < copies; ++k) out->insert(out->end(), out->begin(), out->begin() + static_cast<long>(n));
    }
  }
  std::reverse(out->begin(), out->end());
  return true;
}

int CAMMapping::Load(ResourceFile* stream) {
  Release();
  if (!stream || !stream->IsOpen()) {
    AM_ERROR("can't open AMMapping file");
    return -1;
  }
  uint32_t head[6];
  for (uint32_t& v : head) {
    if (!stream->ReadU32(&v)) {
      AM_ERROR("read the am mapping head fail");
      return -1;
    }
  }
  const uint32_t phones = head[1], hmmNum = head[2], stateIds = head[3], s2p = head[4], hmms = head[5];
  if (phones == 0 || hmmNum == 0 || stateIds == 0 || phones > 0x7FFFFFFF || hmmNum > 0x7FFFFFFF ||
      stateIds > 0x7FFFFFFF) {
    AM_ERROR("phoneNum = %d,HMM_Num = %d,StateNumInBuf = %d", static_cast<int>(phones), static_cast<int>(hmmNum),
             static_cast<int>(stateIds));
    return -1;
  }
  // Every table must lie in the bytes that remain (each tree takes at least 6 bytes).
  const uint64_t need = 10ull * phones + 8ull * hmms + 2ull * stateIds + s2p + 6ull * hmms;
  if (phones > 256 || need > stream->Remaining()) {
    AM_ERROR("the am mapping tables [%u phones, %u hmms, %u states, %u bytes] pass the end of the file", phones, hmms,
             stateIds, s2p);
    return -1;
  }
  m_phones = static_cast<int>(phones);
  m_hmms = static_cast<int>(hmms);
  m_names.assign(phones, std::string());
  for (uint32_t i = 0; i < phones; ++i) {
    char name[10];
    stream->ReadBytes(name, sizeof(name));
    name[9] = '\0';
    m_names[i] = name;
  }
  std::vector<int32_t> first(hmms);
  std::vector<int> count(hmms);
  for (uint32_t i = 0; i < hmms; ++i) {
    uint8_t rec[8];
    stream->ReadBytes(rec, sizeof(rec));
    first[i] = static_cast<int32_t>(static_cast<uint32_t>(rec[0]) | static_cast<uint32_t>(rec[1]) << 8 |
                                    static_cast<uint32_t>(rec[2]) << 16 | static_cast<uint32_t>(rec[3]) << 24);
    count[i] = static_cast<int8_t>(rec[4]);
    if (first[i] < 0 || count[i] < 1 || count[i] > kMaxStates ||
        static_cast<uint64_t>(first[i]) + static_cast<uint64_t>(count[i]) > stateIds) {
      AM_ERROR("the hmm %u has %d states from %d, outside the %u state ids", i, count[i], first[i], stateIds);
      Release();
      return -1;
    }
  }
  std::vector<uint16_t> ids(stateIds);
  for (uint16_t& id : ids) stream->ReadU16(&id);
  stream->Skip(s2p);
  size_t total = 0;
  m_trees.resize(hmms);
  std::vector<uint8_t> packed;
  for (uint32_t i = 0; i < hmms; ++i) {
    uint16_t index = 0;
    uint32_t length = 0;
    if (!stream->ReadU16(&index) || !stream->ReadU32(&length)) {
      AM_ERROR("read the triphone to hmm tree fail, size isn't equal");
      Release();
      return -1;
    }
    if (index != i) {
      AM_ERROR("read the triphone to hmm map tree fail, [%d,%d]", index, static_cast<int>(i));
      Release();
      return -1;
    }
    if (length > kMaxTreeBytes || length > stream->Remaining()) {
      AM_ERROR("read the triphone to hmm tree fail, size isn't equal");
      Release();
      return -1;
    }
    packed.resize(length);
    stream->ReadBytes(packed.data(), length);
    std::vector<uint8_t>& tree = m_trees[i];
    const bool unpacked = UnpackContextTree(packed.data(), length, &tree);
    const size_t used = unpacked ? TreeLength(tree) : 0;
    total += used;
    if (used == 0 || total > kMaxTreeTotal) {
      AM_ERROR("the triphone to hmm tree %d is malformed", static_cast<int>(i));
      Release();
      return -1;
    }
    tree.resize(used);
    tree.shrink_to_fit();
  }
  const int sp = FindTriphone(0, kSpPhone, 0);
  if (sp < 0) {
    AM_ERROR("get the sp hmm index fail");
    Release();
    return -1;
  }
  if (count[static_cast<size_t>(sp)] != 1) {
    AM_ERROR("the sp states num[%d] != 1", count[static_cast<size_t>(sp)]);
    Release();
    return -1;
  }
  m_spState = ids[static_cast<size_t>(first[static_cast<size_t>(sp)])];
  m_plain.assign(hmms + 1, HmmRecord());
  m_withSp.assign(hmms, HmmRecord());
  for (uint32_t i = 0; i < hmms; ++i) {
    HmmRecord& plain = m_plain[i];
    HmmRecord& withSp = m_withSp[i];
    plain.last = static_cast<uint8_t>(count[i] - 1);
    withSp.last = static_cast<uint8_t>(count[i]);
    for (int s = 0; s < count[i]; ++s) {
      plain.states[s] = withSp.states[s] = ids[static_cast<size_t>(first[i] + s)];
    }
    withSp.states[count[i]] = m_spState;
  }
  RecogLog("AmMap", __LINE__, kRecogInfo)("Load the AM Mapping file successfully!");
  return 0;
}

void CAMMapping::Release() {
  m_phones = m_hmms = 0;
  m_names.clear();
  m_plain.clear();
  m_withSp.clear();
  m_cache.clear();
  m_trees.clear();
  m_spState = 0;
}

const char* CAMMapping::PhoneName(int id) const {
  return id >= 0 && id < m_phones ? m_names[static_cast<size_t>(id)].c_str() : "";
}

int CAMMapping::MaxState() const {
  int m = 0;
  for (const HmmRecord& r : m_withSp) {
    for (int s = 0; s <= r.last; ++s) m = std::max<int>(m, r.states[s]);
  }
  return m;
}

int CAMMapping::FindTriphone(int l, int m, int r) const {
  for (size_t i = 0; i < m_trees.size(); ++i) {
    const std::vector<uint8_t>& t = m_trees[i];
    if (t[0] != m) continue;
    const int g = t[1];
    size_t at = 2 + 2 * static_cast<size_t>(g);
    int j = 0;
    while (j < g && t[2 + 2 * j] < l) at += t[2 + 2 * j + 1], ++j;
    if (j >= g || t[2 + 2 * j] != l) continue;
    const uint8_t* list = t.data() + at;
    const int n = t[2 + 2 * j + 1];
    if (std::binary_search(list, list + n, static_cast<uint8_t>(r)) && r >= 0 && r < 256) return static_cast<int>(i);
  }
  return -1;
}

int CAMMapping::GetHMMStates(int l, int m, int r) {
  const int p = m_phones;
  if (l < 0 || l >= p || m < 0 || m >= p || r < 0 || r >= p) {
    AM_ERROR("Illegal params passed to GetHMMStates.");
    AM_ERROR("[lefstphone:%d][midphone:%d][rightphone:%d]pStates:%X", l, m, r, 1);
    return -1;
  }
  int i = FindTriphone(l, m, r);
  if (i >= 0) return i;
  const int q = p - 2;
  if (!IsTone(m_names[static_cast<size_t>(m)])) {
    AM_WARN("WARN:unknown triphone[%s-%s+%s]", PhoneName(l), PhoneName(m), PhoneName(r));
    for (int k = 0; k <= p - 3 && q > 0; ++k) {
      const int r2 = 2 + (k + r - 2) % q;
      for (int l2 = 2; l2 <= p - 1; ++l2) {
        if ((i = FindTriphone(l2, m, r2)) >= 0) {
          AM_WARN("use [%s-%s+%s] instead", PhoneName(l2), PhoneName(m), PhoneName(r2));
          return i;
        }
      }
    }
  } else {
    AM_WARN("Unknown triphone[%s-%s+%s],", PhoneName(l), PhoneName(m), PhoneName(r));
    for (int k = 0; k <= p - 3 && q > 0; ++k) {
      const int l2 = 2 + (k + l - 2) % q;
      for (int r2 = 2; r2 <= p - 1; ++r2) {
        if ((i = FindTriphone(l2, m, r2)) >= 0) {
          AM_WARN("use [%s-%s+%s] instead", PhoneName(l2), PhoneName(m), PhoneName(r2));
          return i;
        }
      }
    }
  }
  AM_ERROR("CAMMapping::GetHMMStates Fail match triphone even loose         \t\tcontext[%s-%s+%s]", PhoneName(l),
           PhoneName(m), PhoneName(r));
  return -1;
}

AmModel CAMMapping::GetHMM(int l, int m, int r, bool withSp) {
  AmModel model;
  if (l == 0 && m == 0 && r == 0 && !m_plain.empty()) {
    model.hmm = &m_plain.back();
    return model;
  }
  if (l == kOpenPhone || r == kOpenPhone) {
    model.deferred = JoinTriple(l, m, r);
    return model;
  }
  if (m_plain.empty() || m_withSp.empty()) {
    AM_ERROR("the hmm buffer is NULL at AM Mapping");
    return model;
  }
  if (l < 0 || l >= m_phones || m < 0 || m >= m_phones || r < 0 || r >= m_phones) {
    GetHMMStates(l, m, r);  // logs the refusal
    return model;
  }
  // The key names every triphone of ids 0..255 once.
  const int32_t key = JoinTriple(l, m, r);
  auto it = m_cache.find(key);
  int index;
  if (it != m_cache.end()) {
    index = it->second;
  } else {
    index = GetHMMStates(l, m, r);
    m_cache.emplace(key, index);
  }
  if (index < 0) return model;
  model.hmm = withSp ? &m_withSp[static_cast<size_t>(index)] : &m_plain[static_cast<size_t>(index)];
  return model;
}

}  // namespace kws
