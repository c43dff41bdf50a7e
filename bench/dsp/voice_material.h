// Material of the noise-suppression and voice-activity benchmarks, made on the machine: espeak-ng
// sentences of two talkers with pauses, reference speech labels per 10 ms, and the noises they
// are mixed with (white, pink, babble of six other talkers, 50 Hz hum with harmonics) at a given
// SNR.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dspbench {

struct VoiceMaterial {
  int rate = 16000;
  std::vector<int16_t> speech;  // clean
  std::vector<uint8_t> active;  // per 10 ms: 1 where the clean speech is active
  std::vector<int16_t> babble;  // as long as speech
};

// Empty speech when espeak-ng or sox is missing.
VoiceMaterial MakeVoiceMaterial(int rate);

enum class NoiseKind { kWhite, kPink, kBabble, kHum };
const char* NoiseName(NoiseKind kind);
std::vector<int16_t> MakeNoise(NoiseKind kind, const VoiceMaterial& m, uint32_t seed);
// Mean power of the speech over its active 10 ms frames.
double ActiveSpeechPower(const VoiceMaterial& m);
// Speech plus the noise scaled so that the speech power over its active frames stands snrDb
// above the noise power.
std::vector<int16_t> MixAtSnr(const VoiceMaterial& m, const std::vector<int16_t>& noise, double snrDb);

}  // namespace dspbench
