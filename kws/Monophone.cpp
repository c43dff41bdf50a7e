// The monophone list read from the dictionary section.
#include "kws/Monophone.h"

#include <cstdint>

#include "kws/recog_helpers.h"
#include "kws/resource_file.h"

namespace kws {

int Monophone::ReadFromStream(ResourceFile* stream, size_t byteCount) {
  Clear();
  if (!stream) return 0;
  std::vector<std::string> names(1);
  std::string current;
  const size_t n = byteCount < stream->Remaining() ? byteCount : stream->Remaining();
  bool ok = true;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = 0;
    stream->ReadBytes(&c, 1);
    if (c != 0) {
      current.push_back(static_cast<char>(c));
      continue;
    }
    if (current.empty()) continue;
    names.push_back(current);
    current.clear();
  }
  if (static_cast<int>(names.size()) - 1 > kMaxNames) ok = false;
  for (const std::string& s : names) ok = ok && static_cast<int>(s.size()) <= kMaxNameLength;
  if (!ok) {
    RecogLog("Monophone", __LINE__, kRecogError)("the mono phone list is out of its bounds");
    return 0;
  }
  int sil = 0, sp = 0, star = 0;
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i] == "sil") sil = static_cast<int>(i);
    if (names[i] == "sp") sp = static_cast<int>(i);
    if (names[i] == "*") star = static_cast<int>(i);
  }
  if (!sil || !sp || !star) {
    RecogLog("Monophone", __LINE__, kRecogError)("lack special mono phone in the stream");
    return 0;
  }
  m_names.swap(names);
  m_sil = sil;
  m_sp = sp;
  m_star = star;
  return static_cast<int>(m_names.size());
}

void Monophone::Clear() {
  m_names.clear();
  m_sp = m_sil = m_star = 0;
}

int Monophone::Find(const char* name) const {
  if (!name) return 0;
  for (size_t i = 1; i < m_names.size(); ++i) {
    if (m_names[i] == name) return static_cast<int>(i);
  }
  return 0;
}

const std::string& Monophone::Name(int id) const {
  static const std::string kNone;
  return id >= 1 && static_cast<size_t>(id) < m_names.size() ? m_names[static_cast<size_t>(id)] : kNone;
}

}  // namespace kws
