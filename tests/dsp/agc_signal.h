// Deterministic speech-like material for the gain-control tests: voiced syllables (a harmonic
// series on a gliding pitch under a 4 Hz envelope) in 1.5 s phrases at a given level, 0.5 s pauses
// with faint noise between them.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace agctest {

// levelsDb: phrase levels in dBFS (peak), used in turn.
inline std::vector<int16_t> SpeechLike(double seconds, int rate, const std::vector<double>& levelsDb,
                                       uint32_t seed = 1) {
  const int n = static_cast<int>(seconds * rate);
  std::vector<int16_t> v(n);
  double phase = 0;
  uint32_t noise = seed;
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const int phrase = static_cast<int>(t / 2.0);
    const double inPhrase = t - 2.0 * phrase;
    noise = noise * 1664525u + 1013904223u;
    double x = ((noise >> 9) / 8388608.0 - 1.0) * 30.0;  // about -60 dBFS
    if (inPhrase < 1.5) {
      const double f0 = 120 + 40 * std::sin(2 * M_PI * 0.3 * t + phrase);
      phase += 2 * M_PI * f0 / rate;
      double voiced = 0;
      for (int h = 1; h <= 10; ++h) voiced += std::sin(h * phase + h * 0.7) / h;
      const double envelope = 0.5 * (1 - std::cos(2 * M_PI * 4 * inPhrase));
      const double peak = 32767.0 * std::pow(10.0, levelsDb[phrase % levelsDb.size()] / 20.0);
      x += peak * envelope * voiced / 2.2;
    }
    v[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x))));
  }
  return v;
}

inline double RmsDb(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return 10 * std::log10(e / n / (32768.0 * 32768.0) + 1e-12);
}

}  // namespace agctest
