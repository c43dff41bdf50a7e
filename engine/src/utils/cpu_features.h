// Processor features of the engine.
#pragma once

namespace ZorvanKiv {

// Processor features from CPUID leaf 1, read once per process: 0 or 1.
int CpuHasMmx();
int CpuHasSse();
int CpuHasSse2();

}  // namespace ZorvanKiv
