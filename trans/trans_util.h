// Small free functions that every part of the transport uses: its own log sink, the two clocks,
// the wrap-around comparisons of sequence numbers and times, the text form of IPv4 addresses, a
// hex dump, the platform description fields reported to the servers, and the end-of-stream test
// of a room data packet. None of them keeps state (the log limiter counts its own lines).
//
// Times are u32 milliseconds that wrap after about 49.7 days; compare them only with the
// seqNewer / seqNotOlder functions below, never with < or >.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrin {
namespace trans {

// Log levels passed by the transport's callers (compared with the library's console level: 1 writes always).
enum TransLogLevel { kTransLogDetail = 1, kTransLogInfo = 2, kTransLogWarn = 3, kTransLogError = 4 };

// Writes "[trans][nimvoice]" + text (the whole line cut to 2048 characters) and then "\n" to the
// debugger output, as two writes. The text is written as it stands, never used as a format. The
// debugger output of this platform is standard error; it follows the library's console switch
// (NimbrelVoice_EnableLog) and its console level (lines below it are not written), so a game that
// silences the library's console silences these too.
void transLog(int level, const char* text);
// Formats into a 1024-byte buffer (a message holds at most 1023 characters) and calls transLog.
void transLogf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Lets the first `limit` lines of one kind through (used for lines that the network can cause at
// any rate: a flood of bad datagrams writes 100 lines, not millions). Thread-safe.
class LogLimiter {
 public:
  explicit constexpr LogLimiter(uint32_t limit = 100) : m_limit(limit) {}
  // True while fewer than `limit` lines were let through; counts every call.
  bool allow() { return m_count.fetch_add(1, std::memory_order_relaxed) < m_limit; }
  uint32_t count() const { return m_count.load(std::memory_order_relaxed); }

 private:
  uint32_t m_limit;
  std::atomic<uint32_t> m_count{0};
};

// Milliseconds since an arbitrary start (the platform's tick count), wrapping.
uint32_t nowMs();
// Microseconds of the high-resolution monotonic clock.
uint64_t nowMicros();

// a is newer than b (a != b and (a - b) mod width below one less than half the range).
bool seqNewer16(uint32_t a, uint32_t b);  // compares the low 16 bits only
bool seqNewer32(uint32_t a, uint32_t b);
bool seqNewer64(uint64_t a, uint64_t b);
// a is newer than or equal to b. For times, seqNotOlder32(now, due) answers whether due has come.
bool seqNotOlder16(uint32_t a, uint32_t b);  // low 16 bits only
bool seqNotOlder32(uint32_t a, uint32_t b);

// value = min(max(value, lo), hi), unsigned; hi when lo > hi.
void clampRange(uint32_t& value, uint32_t lo, uint32_t hi);

// The four bytes of `ip` in memory order as "%u.%u.%u.%u" (for network byte order: 10.1.2.3).
std::string ipv4ToString(uint32_t ip);
// Appends two lower-case hex digits per byte, no separators.
void hexDump(const void* bytes, size_t length, std::string& out);

// Platform description reported to the servers: the OS name is "Linux" here (the README lists
// the platform texts); the platform code stays 3.
std::string getOsName();
std::string getDeviceInfo();
uint8_t getPlatformType();
int getOpenFdCount(uint32_t& count);  // count = 0 (not counted on this platform); returns 0
uint32_t getAddrFamily();             // 1: IPv4

// A room data packet (2-byte magic, CRC-8, big-endian header length, header, payload) whose first
// item is the end-of-stream marker FF FF FF FF.
bool isEosPacket(const void* packet, size_t length);

}  // namespace trans
}  // namespace ostrin
