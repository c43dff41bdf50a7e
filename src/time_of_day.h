// The facade's wall clock, also used by the room agents for their elapsed times and stamps.
#pragma once
#include <cstdint>

namespace zorvan {

struct NvTimeVal {
  int32_t tv_sec;   // seconds since 1970-01-01 UTC
  int32_t tv_usec;  // microseconds
};

struct NvTimeZone {
  int32_t tz_minuteswest;
  int32_t tz_dsttime;
};

// Fills either argument that is not null; returns 0.
int GetTimeOfDay(NvTimeVal* tv, NvTimeZone* tz);
// GetTimeOfDay in milliseconds as one 64-bit value.
int64_t GetTimeMs();

}  // namespace zorvan
