#include "platform/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform {

CpuFeatureWords ReadCpuFeatureWords() {
  CpuFeatureWords w;
#if defined(__i386__) || defined(__x86_64__)
  // __get_cpuid tests for CPUID itself (the EFLAGS ID bit on 32-bit processors) and that the
  // highest standard leaf is at least 1.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    w.edx = edx;
    w.ecx = ecx;
  }
#endif
  return w;
}

}  // namespace platform
