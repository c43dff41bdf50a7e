// The facade's own pseudo-random numbers (report sampling and the like). The library never
// touches the run-time's rand/srand sequence, which belongs to the game.
#pragma once
#include <cstdint>

namespace nimbrel_voice {

// A number in 0 .. bound-1 (0 for a bound of 0) from a generator seeded once from the clock;
// callable from any thread.
uint32_t FacadeRandom(uint32_t bound);

}  // namespace nimbrel_voice
