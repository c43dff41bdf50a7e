// The pronunciation dictionary and phrase segmentation.
#include "kws/PronDict.h"

#include <cctype>
#include <cstring>

#include "kws/recog_helpers.h"
#include "kws/resource_file.h"

namespace kws {

namespace {

#define PD_ERROR RecogLog("PronDict", __LINE__, kRecogError)
#define PD_WARN RecogLog("PronDict", __LINE__, kRecogWarn)

const char* const kSeparators[] = {" ", "\t", ",", ".", ";", ":", "?", "\\", "|", "/", "[",
                                   "]", "~", "\"", "'", "<", ">", "!", "@", "#", "$", "%",
                                   "^", "&", "*", "(", ")", "-", "_", "=", "+", "{", "}"};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::string Lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string DigitToNumeral(char digit) {
  static const char* const kNumerals[] = {"\xC1\xE3", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4",
                                          "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5"};
  return IsDigit(digit) ? std::string(kNumerals[digit - '0']) : std::string();
}

int PronDict::Read(ResourceFile* stream) {
  Release();
  uint32_t total = 0;
  if (!stream || !stream->ReadU32(&total)) {
    PD_ERROR("read the pron dict head fail");
    return -1;
  }
  for (uint32_t& w : m_head) {
    if (!stream->ReadU32(&w)) {
      PD_ERROR("read the pron dict head fail");
      return -1;
    }
  }
  const uint32_t dataLength = m_head[12];
  if (total < 56 || dataLength > total - 56 || dataLength > stream->Remaining()) {
    PD_ERROR("the pron dict data[%u] doesn't fit its section[%u]", dataLength, total);
    Release();
    return -1;
  }
  m_data.assign(dataLength, 0);
  stream->ReadBytes(m_data.data(), dataLength);
  if (!Validate()) {
    PD_ERROR("the pron dict data points outside its block");
    Release();
    return -1;
  }
  const int got = m_phones.ReadFromStream(stream, total - 56 - dataLength);
  if (got == 0 || static_cast<uint32_t>(got) != m_head[11] + 1) {
    PD_ERROR("the load info isn't consist to head");
    Release();
    return -1;
  }
  RecogLog("PronDict", __LINE__, kRecogInfo)("Load the pron dict successfully!");
  return 0;
}

bool PronDict::Validate() const {
  const uint64_t size = m_data.size();
  const uint64_t entries = m_head[0], index = m_head[2], text = m_head[4], prons = m_head[6], words = m_head[10];
  if (entries + 6 * words > size) return false;
  for (uint64_t w = 0; w < words; ++w) {
    const uint8_t* e = m_data.data() + entries + 6 * w;
    const uint64_t at = text + U16(e);
    if (at >= size || !std::memchr(m_data.data() + at, 0, size - at)) return false;
    const uint64_t first = U16(e + 2), count = e[4];
    if (index + 2 * (first + count) > size) return false;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t p = prons + U16(m_data.data() + index + 2 * (first + k));
      if (p >= size || p + 1 + m_data[p] > size) return false;
    }
  }
  return true;
}

void PronDict::Release() {
  std::memset(m_head, 0, sizeof(m_head));
  m_data.clear();
  m_phones.Clear();
}

const char* PronDict::WordText(int word) const {
  const uint8_t* e = m_data.data() + m_head[0] + 6 * static_cast<size_t>(word);
  return reinterpret_cast<const char*>(m_data.data() + m_head[4] + U16(e));
}

int PronDict::FindWord(const char* text) const {
  if (!text || m_data.empty()) return -1;
  int lo = 0, hi = WordCount() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = std::strcmp(WordText(mid), text);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}

int PronDict::GetWordProns(int word, const uint8_t** out, int max, int* count) const {
  *count = 0;
  if (word < 0 || word >= WordCount()) return -1;
  const uint8_t* e = m_data.data() + m_head[0] + 6 * static_cast<size_t>(word);
  const int n = e[4];
  if (n > max) {
    PD_WARN("the pron buf less than the word has[%d, %d]", max, n);
    return -1;
  }
  const size_t first = U16(e + 2);
  for (int k = 0; k < n; ++k) {
    out[k] = m_data.data() + m_head[6] + U16(m_data.data() + m_head[2] + 2 * (first + static_cast<size_t>(k)));
  }
  *count = n;
  return 0;
}

bool PronDict::Cut(const std::string& phrase, bool back, std::vector<int>* cuts) const {
  cuts->assign(1, 0);
  const int L = static_cast<int>(phrase.size());
  int i = 0;
  while (i < L) {
    const char c = phrase[static_cast<size_t>(i)];
    int unit = 0;
    if (c == ' ') {
      unit = 1;
    } else if (i + 2 < L && phrase.compare(static_cast<size_t>(i), 3, "<s>") == 0 && IsWord("<s>")) {
      unit = 3;
    } else if (i + 1 < L && !IsAsciiLetter(static_cast<unsigned char>(c)) &&
               IsWord(phrase.substr(static_cast<size_t>(i), 2))) {
      unit = 2;
    } else if (IsDigit(c) && IsWord(DigitToNumeral(c))) {
      unit = 1;
    } else if (!IsAsciiLetter(static_cast<unsigned char>(c))) {
      for (const char* s : kSeparators) {
        if (phrase.compare(static_cast<size_t>(i), std::strlen(s), s) == 0) {
          unit = static_cast<int>(std::strlen(s));
          break;
        }
      }
      if (unit == 0) {
        unit = 1;
        PD_WARN("there are some words haven't pron in %s's pos %d", phrase.c_str(), i);
      }
    } else {
      int end = i;
      while (end < L && IsAsciiLetter(static_cast<unsigned char>(phrase[static_cast<size_t>(end)]))) ++end;
      const std::string run = Lower(phrase.substr(static_cast<size_t>(i), static_cast<size_t>(end - i)));
      std::vector<int> lengths;
      size_t from = 0, to = run.size();
      while (from < to) {
        size_t n = to - from;
        // The longest word at the front (or at the back) of what is left of the run.
        while (n > 0 && !IsWord(back ? run.substr(to - n, n) : run.substr(from, n))) --n;
        if (n == 0) {
          PD_WARN("the pron dict lacks parts of 'a-z' letters");
          return false;
        }
        lengths.push_back(static_cast<int>(n));
        (back ? to : from) = back ? to - n : from + n;
      }
      if (back) {
        for (auto it = lengths.rbegin(); it != lengths.rend(); ++it) cuts->push_back(cuts->back() + *it);
      } else {
        for (int n : lengths) cuts->push_back(cuts->back() + n);
      }
      i = end;
      continue;
    }
    i += unit;
    cuts->push_back(i);
  }
  return true;
}

void PronDict::CombineProns(const uint8_t* const* prons, int n, std::vector<PronEntry>* list, int max) const {
  if (static_cast<int>(list->size()) > max) {
    PD_WARN("the pron size exceed the expect num [%d,%d]", static_cast<int>(list->size()), max);
    n = 1;
  }
  if (list->empty()) {
    for (int k = 0; k < n; ++k) {
      PronEntry e;
      const int count = prons[k][0] > 127 ? 127 : prons[k][0];
      e.bytes[0] = static_cast<uint8_t>(count);
      std::memcpy(e.bytes + 1, prons[k] + 1, static_cast<size_t>(count));
      if (count > 0) e.bytes[128 + count - 1] = 1;
      list->push_back(e);
    }
    return;
  }
  const std::vector<PronEntry> old(*list);
  list->clear();
  for (int k = 0; k < n; ++k) {
    for (PronEntry e : old) {
      const int have = e.bytes[0], add = prons[k][0];
      if (have + add >= 128) {
        PD_WARN("the word pron len exceed the max len[%d, %d]", have + add, 127);
      } else if (add > 0) {
        std::memcpy(e.bytes + 1 + have, prons[k] + 1, static_cast<size_t>(add));
        e.bytes[0] = static_cast<uint8_t>(have + add);
        e.bytes[128 + have + add - 1] = 1;
      }
      list->push_back(e);
    }
  }
}

void PronDict::BuildProns(const std::string& phrase, const std::vector<int>& cuts, std::vector<PronEntry>* list,
                          int max) const {
  for (size_t u = 0; u + 1 < cuts.size(); ++u) {
    std::string unit = Lower(phrase.substr(static_cast<size_t>(cuts[u]), static_cast<size_t>(cuts[u + 1] - cuts[u])));
    if (unit.size() == 1 && IsDigit(unit[0])) unit = DigitToNumeral(unit[0]);
    const int word = FindWord(unit.c_str());
    if (word < 0) continue;
    const uint8_t* prons[kMaxWordProns];
    int count = 0;
    if (GetWordProns(word, prons, kMaxWordProns, &count) < 0 || count == 0) continue;
    CombineProns(prons, count, list, max);
  }
}

int PronDict::GetPhraseProns(const char* phrase, std::vector<PronEntry>* list, int max) const {
  const std::string text = phrase ? phrase : "";
  if (static_cast<int>(text.size()) >= kMaxPhraseBytes) {
    PD_WARN("the phrase len exceed the max fixed len[%d, %d]", static_cast<int>(text.size()), kMaxPhraseBytes);
    return -1;
  }
  list->clear();
  std::vector<int> front, back;
  if (!CutFront(text, &front)) {
    PD_WARN("Cut the word by front algorithm is ERROR");
    return -1;
  }
  BuildProns(text, front, list, max);
  if (!CutBack(text, &back)) {
    PD_WARN("Cut the word by back algorithm is ERROR");
    return -1;
  }
  if (back != front) {
    std::vector<PronEntry> second;
    BuildProns(text, back, &second, max);
    list->insert(list->end(), second.begin(), second.end());
  }
  return static_cast<int>(list->size());
}

}  // namespace kws
