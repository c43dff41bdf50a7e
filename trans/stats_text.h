// StatsText: the text builder of the transport's statistics lines. Appends go to one fixed
// 2048-byte buffer held inside the object (no allocation at all), so a line is built as one chain
// of appends on the stack of a statistics pass. The text is always terminated and holds at most
// 2047 characters: what does not fit is cut, and later appends add nothing.
//
//   C strings and strings "%s"; u8, u16, u32 "%u"; u64 "%llu"; float "%0.2f";
//   a map u16 -> u16 "[(k,v)(k,v)]" in key order ("[]" when empty).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace ostrin {
namespace trans {

class StatsText {
 public:
  static constexpr uint32_t kCapacity = 2048;
  StatsText() { m_text[0] = '\0'; }
  StatsText(const StatsText&) = delete;
  StatsText& operator=(const StatsText&) = delete;

  StatsText& operator<<(const char* s);
  StatsText& operator<<(const std::string& s) { return *this << s.c_str(); }
  StatsText& operator<<(uint8_t v) { return appendU(v); }
  StatsText& operator<<(uint16_t v) { return appendU(v); }
  StatsText& operator<<(uint32_t v) { return appendU(v); }
  StatsText& operator<<(int v) { return appendU(static_cast<uint32_t>(v)); }
  StatsText& operator<<(uint64_t v);
  StatsText& operator<<(float v);
  StatsText& operator<<(const std::map<uint16_t, uint16_t>& m);

  const char* c_str() const { return m_text; }
  uint32_t length() const { return m_length; }
  void clear();

 private:
  StatsText& appendU(uint32_t v);
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  char m_text[kCapacity];
  uint32_t m_length = 0;
};

}  // namespace trans
}  // namespace ostrin
