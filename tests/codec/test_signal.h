// Voice-like test material for the codec tests: a harmonic tone with a gliding pitch and a
// syllable-rate envelope, as 16-bit mono or interleaved stereo PCM.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace codectest {

inline std::vector<int16_t> VoiceLike(int sampleRate, int channels, int samplesPerChannel, int startSample = 0) {
  std::vector<int16_t> pcm(static_cast<size_t>(samplesPerChannel) * channels);
  for (int i = 0; i < samplesPerChannel; ++i) {
    const double t = static_cast<double>(startSample + i) / sampleRate;
    const double f0 = 140.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
    const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 4.0 * t);
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    const int16_t s = static_cast<int16_t>(6000.0 * env * v);
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = s;
  }
  return pcm;
}

inline double MeanAbs(const int16_t* pcm, size_t samples) {
  double sum = 0;
  for (size_t i = 0; i < samples; ++i) sum += std::abs(static_cast<int>(pcm[i]));
  return samples ? sum / samples : 0;
}

inline double MeanAbsBytes(const uint8_t* pcm, int bytes) {
  std::vector<int16_t> s(static_cast<size_t>(bytes) / 2);
  std::memcpy(s.data(), pcm, s.size() * 2);
  return MeanAbs(s.data(), s.size());
}

}  // namespace codectest
