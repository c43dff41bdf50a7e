// WAV files come from the user (the virtual microphone's input): any bytes must be refused or
// parsed without reading outside the image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sound/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::sound::WavClip clip;
  std::string error;
  if (platform::sound::ParseWav(data, size, &clip, &error)) {
    volatile int64_t sum = 0;
    for (int16_t s : clip.samples) sum = sum + s;
  }
  return 0;
}
