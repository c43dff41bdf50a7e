// The transport's log sink, clocks, wrap-around comparisons and small text helpers.
#include "trans/trans_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "utils/src/log/log.h"

namespace ostrin {
namespace trans {

namespace {
constexpr char kPrefix[] = "[trans][nimvoice]";
constexpr size_t kLineMax = 2048;
}  // namespace

// A null text still writes the prefix and the line end.
void transLog(int level, const char* text) {
  if (!IsConsoleLogEnabled() || level < GetConsoleLogLevel()) return;
  char line[kLineMax + 1];
  const size_t prefix = sizeof(kPrefix) - 1;
  std::memcpy(line, kPrefix, prefix);
  size_t n = text ? std::strlen(text) : 0;
  // The prefix is 17 characters long, so at most 2031 characters of text fit. The extra byte of
  // the buffer holds the terminator.
  if (n > kLineMax - prefix) n = kLineMax - prefix;
  if (n > 0) std::memcpy(line + prefix, text, n);
  line[prefix + n] = '\0';
  platform::OutputDebugText(line);
  platform::OutputDebugText("\n");
}

void transLogf(int level, const char* format, ...) {
  // The level is tested before formatting, so suppressed lines cost no vsnprintf call.
  if (!format || !IsConsoleLogEnabled() || level < GetConsoleLogLevel()) return;
  char message[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  // A formatting error yields an empty message; an overlong one is already cut and terminated by
  // vsnprintf.
  if (n < 0) message[0] = '\0';
  transLog(level, message);
}

uint32_t nowMs() { return platform::TickMs32(); }
uint64_t nowMicros() { return platform::MonotonicUs(); }

// The cast makes the difference wrap at 16 bits: 2 is newer than 65535, as the difference is 3. At
// a distance of 0x7FFF or 0x8000 neither number counts as newer.
bool seqNewer16(uint32_t a, uint32_t b) {
  const uint16_t d = static_cast<uint16_t>(a - b);
  return d != 0 && d < 0x7FFF;
}
bool seqNewer32(uint32_t a, uint32_t b) { return a != b && a - b < 0x7FFFFFFFu; }
bool seqNewer64(uint64_t a, uint64_t b) { return a != b && a - b < 0x7FFFFFFFFFFFFFFFull; }
bool seqNotOlder16(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a - b) < 0x7FFF; }
// With due = 0xFFFFFFFB and now = 5 the difference is 10, so the time has come although now is the
// smaller number.
bool seqNotOlder32(uint32_t a, uint32_t b) { return a - b < 0x7FFFFFFFu; }

void clampRange(uint32_t& value, uint32_t lo, uint32_t hi) {
  if (value < lo) value = lo;
  if (value > hi) value = hi;
}

std::string ipv4ToString(uint32_t ip) {
  unsigned char b[4];
  std::memcpy(b, &ip, 4);
  char text[100];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// The high half of each byte comes first, so 0x3A becomes "3a". Null input leaves out unchanged.
void hexDump(const void* bytes, size_t length, std::string& out) {
  static const char kDigits[] = "0123456789abcdef";
  if (!bytes) return;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  out.reserve(out.size() + 2 * length);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
}

std::string getOsName() { return "Linux"; }

std::string getDeviceInfo() {
  // Four fields joined with "%s_%s_%s_%s"; only the system name is known.
  return "_" + getOsName() + "__";
}

uint8_t getPlatformType() { return 3; }

int getOpenFdCount(uint32_t& count) {
  count = 0;
  return 0;
}

uint32_t getAddrFamily() { return 1; }

bool isEosPacket(const void* packet, size_t length) {
  // Seven bytes are the least that allow p[6], the second header byte, to be read.
  if (!packet || length < 7) return false;
  const unsigned char* p = static_cast<const unsigned char*>(packet);
  size_t offset = 21;  // 5 prefix bytes and a 16-byte header
  if (p[6] == 4) {
    uint32_t h = (static_cast<uint32_t>(p[3]) << 8) | p[4];
    // For a length field of 20 this leaves 4, and the offset becomes 25, just past the 5 prefix
    // bytes and the 20 header bytes.
    if (h > 16) h -= 16;
    offset = (h + 21) % 65536;
  }
  // The offset may come from the packet itself, so the four marker bytes must be shown to lie
  // inside it before they are read. With the fixed offset of 21 that takes 25 bytes.
  if (length < offset + 4) return false;
  return p[offset] == 0xFF && p[offset + 1] == 0xFF && p[offset + 2] == 0xFF && p[offset + 3] == 0xFF;
}

}  // namespace trans
}  // namespace ostrin
