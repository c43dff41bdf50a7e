// Drives the converter with arbitrary rates, channel counts, lengths and capacities: whatever
// it accepts it must convert inside the buffers it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audiodsp/resample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 4000, 7999, 0, -1};
  audiodsp::IDsp* dsp = nullptr;
  if (audiodsp::CreateDsp(audiodsp::kDspResample, &dsp) != 0) return 0;
  size_t at = 0;
  while (at + 6 <= size) {
    const int inRate = kRates[data[at] % 12], outRate = kRates[data[at + 1] % 12];
    const int channels = data[at + 2] % 4;
    const int inSamples = (data[at + 3] | (data[at + 4] << 8)) % 13000;
    const int capacity = inSamples * 7 + data[at + 5] - 128;
    at += 6;
    std::vector<int16_t> in(static_cast<size_t>(inSamples)), out(capacity > 0 ? capacity : 0);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 2654435761u >> 16);
    int count = capacity;
    const int rc = dsp->Resample(in.data(), inRate, out.data(), outRate, inSamples, channels, &count);
    if (rc == 0 && (count < 0 || count > capacity)) __builtin_trap();
  }
  dsp->Release();
  return 0;
}
