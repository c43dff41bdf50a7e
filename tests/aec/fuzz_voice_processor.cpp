// Arbitrary call sequences and samples into the voice processor's C entry points.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aec/voice_processor.h"

// Drives the global voice processor with calls chosen by operation bytes, mixing mode changes,
// frames, residual reduction and state queries on one instance that is created before the loop and
// destroyed after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kCounts[] = {320, 160, 100, 640, 0, -5, 319, 1000};
  static const int kRooms[] = {320, 159, 160, 2000, 0, -1, 480, 1000};
  // Sized for the largest count, 1000, and the largest room, 2000. The inputs are filled only up
  // to sample 320, so larger counts read zeros beyond it.
  static int16_t nearEnd[1024], farEnd[1024], out[2048];
  size_t pos = 0;
  auto take = [&](void* dst, size_t n) {
    const size_t k = pos + n <= size ? n : size - pos;
    std::memset(dst, 0, n);
    std::memcpy(dst, data + pos, k);
    pos += k;
  };
  if (VoiceProcessorCreate(512, 160, 10) != 1) return 0;
  while (pos < size) {
    uint8_t op = 0;
    take(&op, 1);
    switch (op & 7) {
      case 0:
        VoiceProcessorSetMode(op >> 3);
        break;
      case 1: {
        take(nearEnd, 640);
        take(farEnd, 640);
        const int n = kCounts[(op >> 3) & 7];
        // Bit 5 belongs to both indices: byte 89 gives 640 samples with room for 160, but 640
        // never meets a room of 159.
        VoiceProcessorProcess(nearEnd, farEnd, n, kRooms[(op >> 5) & 7], out);
        break;
      }
      case 2:
        take(out, 640);
        VoiceProcessorDoReR(out, nullptr, out, (op & 8) ? 320 : 160, nullptr);
        break;
      case 3:  // loud, clipped material on both sides
        for (int i = 0; i < 320; ++i) nearEnd[i] = farEnd[i] = (i + op) % 2 ? 32767 : -32768;
        VoiceProcessorProcess(nearEnd, farEnd, 320, 320, out);
        VoiceProcessorDoReR(out, nullptr, out, 320, nullptr);
        break;
      case 4:
        VoiceProcessorGetEchoStat();
        VoiceProcessorIsReREnabled();
        break;
      default: {
        take(nearEnd, 640);
        VoiceProcessorProcess(nearEnd, nearEnd, 320, 320, out);  // the far end equal to the near end
        break;
      }
    }
  }
  // The instance outlives this function and a second create would keep its state, so the next
  // input starts fresh only after this.
  VoiceProcessorDestroy();
  return 0;
}
