// Arbitrary call sequences and samples into the canceller's C interface.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aec/echo_canceller.h"

// Runs the canceller through a call sequence read from the input. Each pass takes one operation
// byte: its low three bits choose between initialising, setting a configuration, feeding the far
// end and processing near-end bands, and its upper bits choose the parameters. One instance lives
// through the whole input, so state left by earlier calls meets the later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AecInstance* aec = nullptr;
  if (AecCreate(&aec) != 0) return 0;
  static const int kRates[] = {8000, 16000, 32000, 48000, 44100};
  static const int kCounts[] = {80, 160, 100, 0};
  float bands[3][160];
  float out[3][160];
  size_t pos = 0;
  auto take = [&](void* dst, size_t n) {
    // Short input is padded with zeros: with 3 bytes left, a 320-byte frame gets those 3 and 317
    // zeros. pos never passes size, so the loop ends.
    const size_t k = pos + n <= size ? n : size - pos;
    std::memset(dst, 0, n);
    std::memcpy(dst, data + pos, k);
    pos += k;
  };
  while (pos < size) {
    uint8_t op = 0;
    take(&op, 1);
    const int count = kCounts[(op >> 3) & 3];
    switch (op & 7) {
      case 0:
        AecInit(aec, kRates[(op >> 3) % 5], 16000, static_cast<int16_t>(op >> 6));
        break;
      case 1: {
        AecConfig c;
        take(&c, sizeof(c));
        AecSetConfig(aec, c);
        break;
      }
      case 2:
      case 3: {
        int16_t pcm[160];
        take(pcm, sizeof(pcm));
        for (int i = 0; i < 160; ++i) bands[0][i] = pcm[i];
        AecFeedFarEnd(aec, bands[0], count);
        break;
      }
      case 4:  // raw floats, possibly not finite
        take(bands, sizeof(bands));
        AecFeedFarEnd(aec, bands[0], count);
        break;
      default: {
        int16_t pcm[160];
        take(pcm, sizeof(pcm));
        for (int b = 0; b < 3; ++b) {
          for (int i = 0; i < 160; ++i) bands[b][i] = static_cast<float>(pcm[i]) * (b + 1);
        }
        int16_t delay = 0;
        take(&delay, sizeof(delay));
        float* inPlace[3] = {bands[0], bands[1], bands[2]};
        const float* nb[3] = {bands[0], bands[1], bands[2]};
        float* ob[3] = {out[0], out[1], out[2]};
        // Operation byte 46, for example, gives 160 samples, two bands and output over the input.
        AecProcess(aec, nb, 1 + ((op >> 5) % 3), (op & 1) ? ob : inPlace, count, delay, 0);
        AecGetErleAverage(aec);
        break;
      }
    }
  }
  AecFree(aec);
  return 0;
}
