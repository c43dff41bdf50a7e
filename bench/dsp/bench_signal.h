// Test signals and measurements shared by the DSP benchmarks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dspbench {

std::vector<int16_t> Tone(int samples, double freq, double rate, double amplitude);
// Signal-to-residual ratio in dB of y against the best-fitting sine of frequency freq (plus a
// constant), over y[from..].
double SineFitSnrDb(const std::vector<int16_t>& y, int from, double freq, double rate);
// Mean power of y[from..].
double Power(const std::vector<int16_t>& y, int from);
// Power of y[from..] in the band lo..hi Hz (Hann-windowed spectrum of the largest power of two
// that fits), as a share of the whole.
double BandShare(const std::vector<int16_t>& y, int from, double rate, double lo, double hi);
// Sentences spoken by espeak-ng and resampled by sox to `rate` (mono, 16-bit), each followed by
// a pause of pauseSeconds with faint noise; *pause marks the pause samples. Empty when the
// programs are missing. voice: an espeak-ng voice name.
std::vector<int16_t> EspeakSpeech(const std::vector<std::string>& sentences, int rate, double pauseSeconds,
                                  std::vector<bool>* pause, const std::string& voice = "en");
// Microseconds since an arbitrary start.
double NowUs();

}  // namespace dspbench
