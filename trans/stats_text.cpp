// The statistics text builder.
#include "trans/stats_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ostrin {
namespace trans {

void StatsText::appendf(const char* format, ...) {
  const uint32_t room = kCapacity - m_length;  // terminator included
  if (room <= 1) return;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(m_text + m_length, room, format, ap);
  va_end(ap);
  if (n <= 0) return;
  // vsnprintf returns the length the whole text would have had, so a cut append counts only the
  // room - 1 characters stored. At length 2040 the room is 8: a 10-character text leaves 7, the
  // length becomes 2047, and the next call finds room 1 and returns.
  m_length += static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room - 1;
}

StatsText& StatsText::operator<<(const char* s) {
  if (s) appendf("%s", s);
  return *this;
}

StatsText& StatsText::appendU(uint32_t v) {
  appendf("%u", v);
  return *this;
}

StatsText& StatsText::operator<<(uint64_t v) {
  appendf("%llu", static_cast<unsigned long long>(v));
  return *this;
}

StatsText& StatsText::operator<<(float v) {
  appendf("%0.2f", static_cast<double>(v));
  return *this;
}

StatsText& StatsText::operator<<(const std::map<uint16_t, uint16_t>& m) {
  appendf("[");
  for (const auto& e : m) appendf("(%u,%u)", e.first, e.second);
  appendf("]");
  return *this;
}

void StatsText::clear() {
  // Length 0 means the text is already empty, so a repeated clear skips the 2048-byte fill.
  if (m_length == 0) return;
  std::memset(m_text, 0, sizeof(m_text));
  m_length = 0;
}

}  // namespace trans
}  // namespace ostrin
