// Frames of 32-bit floats and 16-bit PCM carried in byte strings between the feature stages.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace UL_SR {
namespace FeatExtractor {

inline void AppendFloats(std::string& out, const float* values, size_t count) {
  out.append(reinterpret_cast<const char*>(values), count * sizeof(float));
}

inline void CopyFloats(const std::string& in, size_t firstFloat, float* values, size_t count) {
  std::memcpy(values, in.data() + firstFloat * sizeof(float), count * sizeof(float));
}

// Appends the samples of bytes of little-endian PCM to samples; an odd last byte is kept in
// *stray (-1 when none) and completes the first sample of the next call.
inline void AppendPcm(const std::string& bytes, int* stray, std::vector<int16_t>* samples) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  if (n == 0) return;
  if (*stray >= 0) {
    samples->push_back(static_cast<int16_t>(static_cast<uint16_t>(*stray | (p[0] << 8))));
    *stray = -1;
    ++p;
    --n;
  }
  const size_t pairs = n / 2;
  const size_t at = samples->size();
  samples->resize(at + pairs);
  int16_t* dst = samples->data() + at;
  for (size_t i = 0; i < pairs; ++i) dst[i] = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
  if (n & 1) *stray = p[n - 1];
}

inline int16_t SampleAt(const std::string& bytes, size_t byteOffset) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + byteOffset;
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace FeatExtractor
}  // namespace UL_SR
