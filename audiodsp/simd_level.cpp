#include "audiodsp/simd_level.h"

#include <atomic>

namespace audiodsp {
namespace {

SimdLevel Detect() {
  // The check covers the system's support for the wide registers too.
  return __builtin_cpu_supports("avx2") ? SimdLevel::kAvx2 : SimdLevel::kSse2;
}

std::atomic<int> g_limit{static_cast<int>(SimdLevel::kAvx2)};

}  // namespace

SimdLevel Simd() {
  static const SimdLevel best = Detect();
  const int limit = g_limit.load(std::memory_order_relaxed);
  return static_cast<int>(best) < limit ? best : static_cast<SimdLevel>(limit);
}

SimdLevel LimitSimd(SimdLevel level) {
  return static_cast<SimdLevel>(g_limit.exchange(static_cast<int>(level), std::memory_order_relaxed));
}

}  // namespace audiodsp
