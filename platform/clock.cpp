#include "platform/clock.h"

#include <time.h>

#include <cerrno>

#include "platform/seam.h"

namespace platform {

uint64_t MonotonicNs() { return GetClock()->MonotonicNs(); }
uint64_t MonotonicUs() { return MonotonicNs() / 1000u; }
uint64_t MonotonicMs() { return MonotonicNs() / 1000000u; }
uint32_t TickMs32() { return static_cast<uint32_t>(MonotonicMs()); }
int64_t WallUs() { return GetClock()->WallUs(); }

void LocalTime(std::tm* out, int* millis) {
  if (!out) return;
  int64_t us = WallUs();
  time_t secs = static_cast<time_t>(us / 1000000);
  localtime_r(&secs, out);
  if (millis) *millis = static_cast<int>((us / 1000) % 1000);
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

}  // namespace platform
