// STAND-IN: the queue of streamed text-to-speech audio that the speech client fills, declared
// here with the least the jitter buffer needs until the speech-service layer brings its own
// definition (which then replaces this file).
#pragma once
#include <cstdint>

namespace ZorvanKiv {

class ITTSQueue {
 public:
  virtual ~ITTSQueue() = default;
  // False when nothing is ready; true with length 0 at the end of the stream. length holds the
  // capacity of buffer on entry.
  virtual bool Pop(uint8_t* buffer, int* length) = 0;
  virtual void Clear() = 0;
  virtual void GetFormat(int* sampleRate, int* channels) = 0;
};

}  // namespace ZorvanKiv
