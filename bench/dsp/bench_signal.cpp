/*
 * Makes deterministic test signals and reduces processed signals to single figures for the
 * benchmarks. Signals are mono int16_t vectors, and the measurements take a start index so that a
 * caller can skip the settling of a filter or gain. Speech comes from external programs through a
 * temporary folder, with a pause flag kept for each sample. The functions share no state.
 */
#include "bench_signal.h"

#include <cstring>

#include <kiss_fft.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace dspbench {

std::vector<int16_t> Tone(int samples, double freq, double rate, double amplitude) {
  std::vector<int16_t> v(samples);
  for (int i = 0; i < samples; ++i) v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
  return v;
}

double SineFitSnrDb(const std::vector<int16_t>& y, int from, double freq, double rate) {
  // Least squares of y ~ a sin + b cos + c (3x3 normal equations).
  double m[3][4] = {};
  const double w = 2 * M_PI * freq / rate;
  for (size_t n = from; n < y.size(); ++n) {
    const double f[3] = {std::sin(w * n), std::cos(w * n), 1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += f[i] * f[j];
      // Columns 0 to 2 collect the products of the basis functions and column 3 their products
      // with y, so the elimination below can treat matrix and right side as one row.
      m[i][3] += f[i] * y[n];
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int k = i + 1; k < 3; ++k) {
      const double r = m[k][i] / m[i][i];
      for (int j = i; j < 4; ++j) m[k][j] -= r * m[i][j];
    }
  }
  double x[3];
  for (int i = 2; i >= 0; --i) {
    double s = m[i][3];
    for (int j = i + 1; j < 3; ++j) s -= m[i][j] * x[j];
    x[i] = s / m[i][i];
  }
  double sig = 0, res = 0;
  for (size_t n = from; n < y.size(); ++n) {
    // The constant is left out of the fit but removed from the residual, so a DC offset counts
    // neither as signal nor as noise.
    const double fit = x[0] * std::sin(w * n) + x[1] * std::cos(w * n);
    sig += fit * fit;
    const double e = y[n] - fit - x[2];
    res += e * e;
  }
  return 10 * std::log10(sig / (res + 1e-9));
}

double Power(const std::vector<int16_t>& y, int from) {
  double e = 0;
  for (size_t n = from; n < y.size(); ++n) e += double(y[n]) * y[n];
  return e / std::max<double>(1, y.size() - from);
}

double BandShare(const std::vector<int16_t>& y, int from, double rate, double lo, double hi) {
  // With 5000 samples left, n becomes 4096, which at 16 kHz gives bins 3.9 Hz apart.
  int n = 1;
  while (2 * n <= static_cast<int>(y.size()) - from) n *= 2;
  kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> in(n), out(n);
  for (int i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
    in[i] = {static_cast<float>(y[from + i] * hann), 0.0f};
  }
  kiss_fft(cfg, in.data(), out.data());
  kiss_fft_free(cfg);
  double band = 0, all = 0;
  // DC and the Nyquist bin are skipped, so the share is relative to the bins between them.
  for (int k = 1; k < n / 2; ++k) {
    const double p = double(out[k].r) * out[k].r + double(out[k].i) * out[k].i;
    const double f = k * rate / n;
    all += p;
    if (f >= lo && f <= hi) band += p;
  }
  return band / (all + 1e-30);
}

std::vector<int16_t> EspeakSpeech(const std::vector<std::string>& sentences, int rate, double pauseSeconds,
                                  std::vector<bool>* pause, const std::string& voice) {
  std::vector<int16_t> all;
  pause->clear();
  char folder[] = "/tmp/nv-bench-XXXXXX";
  if (!mkdtemp(folder)) return all;
  const std::string dir = folder, txt = dir + "/s.txt", wav = dir + "/s.wav", raw = dir + "/s.raw";
  // A fixed seed gives the same pause noise in every run.
  uint32_t noise = 12345;
  for (const std::string& sentence : sentences) {
    std::ofstream(txt) << sentence << "\n";
    const std::string cmd = "espeak-ng -v '" + voice + "' -s 160 -w '" + wav + "' -f '" + txt + "' >/dev/null 2>&1 && sox -R '" + wav +
                            "' -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -t raw '" + raw +
                            "' >/dev/null 2>&1";
    // One failed sentence empties the whole result, so callers never get partial speech. Leaving
    // by break still reaches the removal of the temporary files.
    if (std::system(cmd.c_str()) != 0) {
      all.clear();
      break;
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t n = bytes.size() / 2;
    const size_t at = all.size();
    all.resize(at + n);
    std::memcpy(all.data() + at, bytes.data(), n * 2);
    // Extends the flags with false over the new speech, keeping them parallel to the samples.
    pause->resize(all.size(), false);
    const int gap = static_cast<int>(pauseSeconds * rate);
    for (int i = 0; i < gap; ++i) {
      noise = noise * 1664525u + 1013904223u;
      // The remainder 0 to 16 less 8 gives values from -8 to 8.
      all.push_back(static_cast<int16_t>(static_cast<int32_t>(noise >> 16) % 17 - 8));  // about -70 dBFS
      pause->push_back(true);
    }
  }
  // The files go first because rmdir only removes an empty folder.
  unlink(txt.c_str());
  unlink(wav.c_str());
  unlink(raw.c_str());
  rmdir(folder);
  return all;
}

// steady_clock does not jump when the system time is adjusted, so differences stay valid.
double NowUs() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace dspbench
