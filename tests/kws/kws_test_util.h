// Signals, trees and model-file bytes shared by the front-end tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kws/prop_tree.h"
#include "kws/resource_file.h"

namespace kwstest {

// A voiced, noisy test signal: harmonics of f0 with a slow envelope plus white noise.
inline std::vector<int16_t> VoicedSignal(int samples, int rate, double f0, uint32_t seed = 1) {
  std::vector<int16_t> x(samples);
  uint32_t s = seed;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    // Harmonics end below half the rate, because a higher one would fold back to a wrong
    // frequency. With f0 = 180 at 16000 Hz the limit of 12 comes first, at 2160 Hz.
    for (int h = 1; h <= 12 && h * f0 < rate / 2; ++h) v += std::sin(2 * M_PI * h * f0 * t + h) / h;
    v *= 2500.0 * (1.2 + std::sin(2 * M_PI * 3.0 * t));
    // Unsigned arithmetic wraps by definition, so a seed gives the same noise in each run.
    s = s * 1664525u + 1013904223u;
    // The upper 24 bits over 2^24 lie in [0, 1), so the noise lies in [-200, 200).
    v += (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * 400.0;
    x[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return x;
}

// Nothing is clamped here, so the amplitude must stay within 32767; phase is in radians.
inline std::vector<int16_t> Sine(int samples, int rate, double freq, double amplitude, double phase = 0) {
  std::vector<int16_t> x(samples);
  for (int i = 0; i < samples; ++i) {
    x[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate + phase)));
  }
  return x;
}

// Low byte first whatever the host's byte order: -2 (0xfffe) becomes fe ff.
inline std::string Bytes(const std::vector<int16_t>& x) {
  std::string b(x.size() * 2, '\0');
  for (size_t i = 0; i < x.size(); ++i) {
    const uint16_t u = static_cast<uint16_t>(x[i]);
    b[2 * i] = static_cast<char>(u & 0xff);
    b[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return b;
}

inline std::string FloatBytes(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// Bytes that do not fill a float are dropped: 10 bytes give 2 values.
inline std::vector<float> Floats(const std::string& b) {
  std::vector<float> v(b.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

// Running-mean statistics of dim values (means, then variances) as the model file holds them.
inline void PutCms(kws::ResourceWriter* w, int dim, float mean = 0.0f, float var = 1.0f) {
  w->PutU32(0);
  w->PutU16(static_cast<uint16_t>(dim));
  w->PutU16(0);
  // Values differ per dimension, so a shifted or swapped index changes the result: the means run
  // 0, 0.01, 0.02, the variances 1, 1.02, 1.04.
  for (int i = 0; i < dim; ++i) w->PutF32(mean + 0.01f * i);
  for (int i = 0; i < dim; ++i) w->PutF32(var + 0.02f * i);
}

// A projection matrix of out x in values.
inline std::vector<double> Projection(int in, int out) {
  std::vector<double> m(static_cast<size_t>(in) * out);
  for (int j = 0; j < out; ++j) {
    // Row j holds the weights of output j. Dividing by in keeps an output's magnitude within that
    // of the largest input.
    for (int i = 0; i < in; ++i) m[static_cast<size_t>(j) * in + i] = std::sin(0.37 * (j + 1) * (i + 2)) / in;
  }
  return m;
}

inline void PutHlda(kws::ResourceWriter* w, int in, int out) {
  w->PutU32(0);
  w->PutU32(static_cast<uint32_t>(in));
  w->PutU32(static_cast<uint32_t>(out));
  for (double v : Projection(in, out)) w->PutF64(v);
}

}  // namespace kwstest
