// The vector instruction set the DSP kernels run on. A kernel with an AVX2 form takes it where the
// processor and the system support AVX2 (checked once) and otherwise its SSE2 form; both forms
// compute the same values to the bit (each lane does what a scalar loop does, no fused
// multiply-adds), so that a result never depends on the machine.
#pragma once

namespace audiodsp {

enum class SimdLevel { kSse2, kAvx2 };

// The level in force: the processor's best, unless limited.
SimdLevel Simd();
// Runs the kernels at most at `level` (tests and benchmarks compare the forms with it); returns
// the limit before.
SimdLevel LimitSimd(SimdLevel level);

}  // namespace audiodsp
