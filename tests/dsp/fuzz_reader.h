// The DSP fuzz targets' reader of their input: two bytes per value, reduced to a limit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace dspfuzz {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t Take(uint32_t limit) {
    uint32_t v = 0;
    for (int i = 0; i < 2 && n > 0; ++i, ++p, --n) v = (v << 8) | *p;
    return limit ? v % limit : v;
  }
};

}  // namespace dspfuzz
