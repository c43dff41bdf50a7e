// The monophone list of the pronunciation dictionary: phone names with 1-based ids in the order of
// the model file, and the ids of the three special phones "sil", "sp" and "*".
#pragma once
#include <string>
#include <vector>

namespace kws {

class ResourceFile;

class Monophone {
 public:
  static constexpr int kMaxNames = 254;
  static constexpr int kMaxNameLength = 29;

  // Reads NUL-terminated names from at most byteCount bytes of the stream (never past its end;
  // empty names are skipped). Returns the number of names + 1, or 0 (the list left empty) when
  // "sil", "sp" or "*" is missing, there are more than 254 names or a name is longer than 29.
  int ReadFromStream(ResourceFile* stream, size_t byteCount);
  void Clear();

  int Count() const { return static_cast<int>(m_names.size()) - (m_names.empty() ? 0 : 1); }
  // The id of name (1..Count), 0 when it is not in the list.
  int Find(const char* name) const;
  const std::string& Name(int id) const;
  int Sil() const { return m_sil; }
  int Sp() const { return m_sp; }
  int Star() const { return m_star; }

 private:
  std::vector<std::string> m_names;  // entry 0 unused
  int m_sp = 0, m_sil = 0, m_star = 0;
};

}  // namespace kws
