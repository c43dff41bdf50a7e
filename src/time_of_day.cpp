#include "src/time_of_day.h"

#include <ctime>
#include <mutex>

#include "platform/clock.h"

namespace zorvan {

int GetTimeOfDay(NvTimeVal* tv, NvTimeZone* tz) {
  if (tv) {
    int64_t us = platform::WallUs();
    tv->tv_sec = static_cast<int32_t>(us / 1000000);
    tv->tv_usec = static_cast<int32_t>(us % 1000000);
  }
  if (tz) {
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
    tz->tz_minuteswest = static_cast<int32_t>(timezone / 60);
    tz->tz_dsttime = daylight;
  }
  return 0;
}

int64_t GetTimeMs() {
  NvTimeVal tv;
  GetTimeOfDay(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace zorvan
