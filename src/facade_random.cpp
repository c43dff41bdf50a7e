/*
 * Draws from one shared Mersenne Twister under a mutex, because each draw changes its state; a
 * zero bound returns before bound - 1 could wrap.
 */
#include "src/facade_random.h"

#include <mutex>
#include <random>

#include "platform/clock.h"

namespace nimbrel_voice {

uint32_t FacadeRandom(uint32_t bound) {
  static std::mutex mu;
  static std::mt19937 generator(static_cast<uint32_t>(platform::WallUs() ^ platform::MonotonicNs()));
  if (bound == 0) return 0;
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(generator);
}

}  // namespace nimbrel_voice
