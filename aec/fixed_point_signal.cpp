// The fixed-point cross-correlation and decimating FIR filter.
#include "aec/fixed_point_signal.h"

extern "C" void CrossCorrelationFix(int32_t* out, const int16_t* first, const int16_t* second, int16_t length,
                                    int16_t count, int16_t shift, int16_t step) {
  if (count <= 0 || !out) return;
  // A shift by a negative count or by 32 and more is undefined for 32-bit values, so the count is
  // clamped first.
  const int s = shift < 0 ? 0 : shift > 31 ? 31 : shift;
  for (int i = 0; i < count; ++i) {
    uint32_t sum = 0;  // wraps like the 32-bit sum it stands for
    const int16_t* b = second + static_cast<long>(step) * i;
    for (int j = 0; j < length; ++j) {
      const int32_t product = static_cast<int32_t>(first[j]) * static_cast<int32_t>(b[j]);
      // The shift rounds each product down, not toward zero: with s = 1, products 3 and -3 add 1
      // and -2, giving -1 instead of 0.
      sum += static_cast<uint32_t>(product >> s);
    }
    out[i] = static_cast<int32_t>(sum);
  }
}

extern "C" int32_t DownsampleFirFix(const int16_t* input, int32_t inputLength, int16_t* output, int32_t outputLength,
                                    const int16_t* coefficients, int32_t coefficientCount, int32_t factor,
                                    int32_t delay) {
  if (outputLength < 1 || coefficientCount < 1 || factor < 1 || !input || !output || !coefficients) return -1;
  // One past the newest input index needed, in 64 bits against overflow: delay 3, four outputs and
  // factor 2 give 10, as tap 0 reads 3, 5, 7 and 9.
  const int64_t end = static_cast<int64_t>(delay) + static_cast<int64_t>(outputLength - 1) * factor + 1;
  if (static_cast<int64_t>(inputLength) < end) return -1;
  if (delay >= end) return 0;
  int16_t* o = output;
  for (int64_t i = delay; i < end; i += factor) {
    uint32_t sum = 2048;  // one half in Q12; the sum wraps in 32 bits
    for (int32_t j = 0; j < coefficientCount; ++j)
      sum += static_cast<uint32_t>(static_cast<int32_t>(coefficients[j]) * static_cast<int32_t>(input[i - j]));
    int32_t v = static_cast<int32_t>(sum) >> 12;
    // A single tap of 8192 on a sample of 20000 arrives here as 40000 and leaves as 32767.
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    *o++ = static_cast<int16_t>(v);
  }
  return 0;
}
