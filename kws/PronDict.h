// The pronunciation dictionary of grammar mode: words (GBK text: a Chinese character is two bytes
// whose first byte is no ASCII letter) and their phone sequences, and the segmentation of a phrase
// into dictionary words. Section layout (little-endian):
//
//   u32 total length of what follows; 14 x u32 head (word 0: offset of the word entries, 2: of the
//   pronunciation index, 4: of the word text, 6: of the pronunciation data, 10: word count, 11:
//   monophone count, 12: data length; the others unused); the data block; the monophone names.
//   Word entry (6 bytes, sorted by text in byte order): u16 text offset, u16 first pronunciation
//   index, u8 pronunciation count, 1 unused byte. Pronunciation index: u16 offsets into the
//   pronunciation data; a pronunciation is u8 phone count n and n u8 phone ids.
//
// Every offset and count is checked against the data block at load.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kws/Monophone.h"

namespace kws {

class ResourceFile;

// The pronunciation of a whole phrase: byte 0 the phone count (<= 127), bytes 1..count the phone
// ids, byte 128 + i set on phone i when it ends a word.
struct PronEntry {
  uint8_t bytes[256] = {};
  int Count() const { return bytes[0]; }
  int Phone(int i) const { return bytes[1 + i]; }
  bool WordEnd(int i) const { return bytes[128 + i] != 0; }
};

// The two GBK bytes of the Chinese numeral of a digit (零 .. 九); empty for any other character.
std::string DigitToNumeral(char digit);

class PronDict {
 public:
  static constexpr int kMaxPhraseBytes = 300;
  static constexpr int kMaxWordProns = 10;

  int Read(ResourceFile* stream);
  void Release();

  // The index of the word with exactly this text, -1 when there is none.
  int FindWord(const char* text) const;
  // The pronunciations of a word (pointers to their count bytes). -1 (WARN) when it has more than
  // max; 0 otherwise.
  int GetWordProns(int word, const uint8_t** out, int max, int* count) const;
  // Clears list and appends the pronunciations of the phrase's front and (when different) back
  // segmentations; their number, or -1.
  int GetPhraseProns(const char* phrase, std::vector<PronEntry>* list, int max) const;

  // The cut positions of the two segmentations (cut 0 is 0); false when a letter run cannot be
  // split into words.
  bool CutFront(const std::string& phrase, std::vector<int>* cuts) const { return Cut(phrase, false, cuts); }
  bool CutBack(const std::string& phrase, std::vector<int>* cuts) const { return Cut(phrase, true, cuts); }

  const Monophone& Phones() const { return m_phones; }
  int WordCount() const { return static_cast<int>(m_head[10]); }

 private:
  bool Cut(const std::string& phrase, bool back, std::vector<int>* cuts) const;
  bool IsWord(const std::string& text) const { return FindWord(text.c_str()) >= 0; }
  const char* WordText(int word) const;
  void BuildProns(const std::string& phrase, const std::vector<int>& cuts, std::vector<PronEntry>* list,
                  int max) const;
  void CombineProns(const uint8_t* const* prons, int n, std::vector<PronEntry>* list, int max) const;
  bool Validate() const;

  uint32_t m_head[14] = {};
  std::vector<uint8_t> m_data;
  Monophone m_phones;
};

}  // namespace kws
