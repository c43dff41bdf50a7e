// Signals for the noise-suppression and voice-activity tests, made in code: a synthetic voiced
// talker (a glottal pulse train through three formant resonators, in syllables with pauses),
// white noise, tones and a mixer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsptest {

struct Voice {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> active;  // per sample: 1 inside a syllable
};

// seconds of syllables at rate (each 150..300 ms, pauses of 150..400 ms, first after leadMs),
// peak near `peak`, pitch near f0 Hz.
Voice Syllables(int rate, double seconds, double f0, double peak, uint32_t seed, int leadMs = 300);
std::vector<int16_t> WhiteNoise(size_t n, double rms, uint32_t seed);
std::vector<int16_t> Tone(size_t n, double freq, int rate, double amplitude);
// a + b, saturated.
std::vector<int16_t> Mix(const std::vector<int16_t>& a, const std::vector<int16_t>& b);
double Rms(const int16_t* x, size_t n);

}  // namespace dsptest
