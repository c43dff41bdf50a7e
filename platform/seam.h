// The one test seam of the library: the clock every component reads and the base folder that
// stands for the game executable's folder (config.json, logs, model files, saved data).
// Production code never sets these; tests and hosts may.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class IClock {
 public:
  virtual ~IClock() = default;
  // Monotonic time in nanoseconds from an arbitrary origin.
  virtual uint64_t MonotonicNs() = 0;
  // Wall-clock time in microseconds since 1970-01-01 UTC.
  virtual int64_t WallUs() = 0;
};

// Replaces the clock (nullptr restores the system clock). The object must outlive its use.
void SetClock(IClock* clock);
IClock* GetClock();

// Overrides the base folder (empty restores the default: $NIMBREL_HOME when set, otherwise the
// folder of the running executable).
void SetBaseDir(const std::string& dir);
std::string GetBaseDir();

}  // namespace platform
