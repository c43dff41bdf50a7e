/*
 * Builds repeatable 16-bit mono signals for the tests and measures their level. The voice-like
 * generator sends a pulse train through three parallel resonators per syllable, shapes it with an
 * envelope, and scales the finished signal to the requested peak. The random generators are seeded
 * per call, so no state passes between calls.
 */
#include "tests/dsp/voice_signal.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace dsptest {
namespace {

// Two-pole resonator at f with bandwidth bw.
struct Resonator {
  double a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
  Resonator(double f, double bw, int rate) {
    const double r = std::exp(-M_PI * bw / rate);
    // The poles sit at radius r and angle 2*pi*f/rate; a positive bw keeps r below 1, so ringing
    // decays. At 16000 Hz, bw 90 gives r of about 0.982.
    a1 = 2 * r * std::cos(2 * M_PI * f / rate);
    a2 = -r * r;
    g = 1 - r;
  }
  double Run(double x) {
    const double y = g * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

Voice Syllables(int rate, double seconds, double f0, double peak, uint32_t seed, int leadMs) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const size_t total = static_cast<size_t>(seconds * rate);
  Voice v;
  std::vector<double> raw(total, 0.0);
  v.active.assign(total, 0);
  // Vowel formants cycled per syllable.
  const double formants[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {570, 840, 2410}};
  size_t pos = static_cast<size_t>(leadMs) * rate / 1000;
  int syllable = 0;
  double phase = 0;
  while (pos < total) {
    const size_t len = static_cast<size_t>((0.15 + 0.15 * u(rng)) * rate);
    const double* f = formants[syllable++ % 4];
    Resonator r1(f[0], 90, rate), r2(f[1], 110, rate), r3(f[2], 170, rate);
    const double pitch = f0 * (0.9 + 0.2 * u(rng));
    for (size_t i = 0; i < len && pos + i < total; ++i) {
      const double t = static_cast<double>(i) / len;
      // Zero at the first sample and near zero at the last, so syllables join the silence without
      // a click.
      const double env = std::sin(M_PI * std::min(1.0, t * 1.0)) * (t < 0.1 ? t / 0.1 : 1.0);
      const double hz = pitch * (1 + 0.03 * std::sin(2 * M_PI * 5 * i / rate));
      phase += hz / rate;
      double pulse = 0;
      if (phase >= 1) {
        // Keeping the remainder holds the average pitch: 180 Hz at 16000 Hz adds 0.01125 per
        // sample, a pulse about every 89 samples.
        phase -= 1;
        pulse = 1;
      }
      const double s = r1.Run(pulse) * 4 + r2.Run(pulse) * 2 + r3.Run(pulse);
      raw[pos + i] = env * s;
      v.active[pos + i] = 1;
    }
    pos += len + static_cast<size_t>((0.15 + 0.25 * u(rng)) * rate);
  }
  // The tiny floor avoids dividing by zero when everything is silent, as when leadMs covers the
  // whole length.
  double m = 1e-9;
  for (double x : raw) m = std::max(m, std::fabs(x));
  v.pcm.resize(total);
  for (size_t i = 0; i < total; ++i) v.pcm[i] = static_cast<int16_t>(std::lround(raw[i] * peak / m));
  return v;
}

std::vector<int16_t> WhiteNoise(size_t n, double rms, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, rms);
  std::vector<int16_t> v(n);
  // Clamped before narrowing, since the noise has unbounded tails.
  for (auto& s : v) s = static_cast<int16_t>(std::clamp(std::lround(g(rng)), -32768l, 32767l));
  return v;
}

std::vector<int16_t> Tone(size_t n, double freq, int rate, double amplitude) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
  return v;
}

std::vector<int16_t> Mix(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  std::vector<int16_t> v(std::min(a.size(), b.size()));
  // The sum is an int, so 30000 + 10000 reaches the clamp as 40000 and becomes 32767.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(std::clamp(a[i] + b[i], -32768, 32767));
  return v;
}

double Rms(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(e / n) : 0;
}

}  // namespace dsptest
