// The processor's feature words (CPUID leaf 1), the stand-in for executing CPUID directly.
#pragma once
#include <cstdint>

namespace platform {

struct CpuFeatureWords {
  uint32_t edx = 0;
  uint32_t ecx = 0;
};

// Both words of CPUID leaf 1; zeros on a processor without CPUID or without leaf 1, and on
// other architectures.
CpuFeatureWords ReadCpuFeatureWords();

}  // namespace platform
