#include "platform/seam.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/paths.h"

namespace platform {
namespace {

class SystemClock final : public IClock {
 public:
  uint64_t MonotonicNs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  int64_t WallUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

// Never destroyed: the library's threads may still read the clock while the process exits.
IClock* SystemClockInstance() {
  static IClock* const clock = new SystemClock();
  return clock;
}
std::atomic<IClock*> g_clock{nullptr};  // null: the system clock

std::mutex& BaseMutex() {
  static std::mutex m;
  return m;
}
std::string& BaseOverride() {
  static std::string s;
  return s;
}

}  // namespace

void SetClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

IClock* GetClock() {
  IClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock : SystemClockInstance();
}

void SetBaseDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(BaseMutex());
  BaseOverride() = dir;
}

std::string GetBaseDir() {
  {
    std::lock_guard<std::mutex> g(BaseMutex());
    if (!BaseOverride().empty()) return BaseOverride();
  }
  const char* env = std::getenv("NIMBREL_HOME");
  if (env && *env) return env;
  return ExecutableDir();
}

}  // namespace platform
