// Clocks read through the seam (platform/seam.h) and sleeping.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

// 32-bit millisecond tick that wraps (the multimedia-timer "timeGetTime" form).
uint32_t TickMs32();
// 64-bit monotonic clock.
uint64_t MonotonicMs();
uint64_t MonotonicUs();
uint64_t MonotonicNs();
// Wall clock: microseconds since 1970 (UTC) and the local broken-down time.
int64_t WallUs();
void LocalTime(std::tm* out, int* millis = nullptr);
void SleepMs(uint32_t ms);

}  // namespace platform
