// Small fixtures for the tests: a temporary folder that is removed afterwards, a clock the test
// moves by hand, and a capture of console log lines.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace nvtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;

 private:
  std::string m_path;
};

// A whole file's bytes (empty when it cannot be read).
std::string ReadFile(const std::string& path);

// Speech from espeak-ng (voice name, 150 words a minute) as a 16 kHz mono 16-bit WAV with one
// second of silence after it (or sox's other effects, e.g. "trim 0 6 pad 5 2"), made repeatable
// by sox -R; false when either tool fails.
bool Speak(const std::string& text, const std::string& voice, const std::string& wav,
           const std::string& soxEffects = "pad 0 1");

// The process's resident memory in bytes (/proc/self/statm), 0 when unknown; with AddressSanitizer,
// once its allocator has given back the freed memory it keeps aside.
size_t ResidentBytes();
// What a test may let the resident memory grow by over a few transfers that hold at most a
// bound's worth each: the allowance, or more in a build with AddressSanitizer, whose allocator
// keeps freed memory aside for a while.
size_t ResidentAllowance(size_t bytes);

// The calling thread's kernel id (for WaitUntilBlocked).
int CurrentThreadId();
// For a check that a call waits: the call runs on a thread of its own, which publishes its id
// (CurrentThreadId) just before it. Returns true once that thread sleeps in the kernel (state S
// or D in /proc), so that the call has reached its wait; false as soon as `returned` holds (the
// call came back without waiting) or after timeoutMs.
bool WaitUntilBlocked(const std::atomic<int>& tid, const std::function<bool()>& returned, int timeoutMs = 5000);

// Installs itself as the library clock for its lifetime.
class ManualClock : public platform::IClock {
 public:
  explicit ManualClock(uint64_t startNs = 1000000000ull, int64_t wallUs = 1767225600000000ll);
  ~ManualClock() override;
  uint64_t MonotonicNs() override { return m_ns.load(); }
  int64_t WallUs() override { return m_wallUs.load(); }
  void AdvanceMs(uint64_t ms) {
    m_ns += ms * 1000000ull;
    m_wallUs += static_cast<int64_t>(ms) * 1000;
  }

 private:
  std::atomic<uint64_t> m_ns;
  std::atomic<int64_t> m_wallUs;
};

// Captures the console log lines for its lifetime (installs the host log callback and sets the
// console minimum level to 1).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  static void OnLine(const char* line);
  int m_savedLevel;
};

}  // namespace nvtest
