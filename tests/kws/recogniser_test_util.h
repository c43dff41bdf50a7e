// Models and audio for the recogniser tests: writes a model into a temporary folder and runs the
// key-voice calls over audio the way the engine feeds them (640-byte chunks).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kws/key_voice.h"
#include "tests/support/test_support.h"
#include "tools/kws_model/model_writer.h"

namespace kwstest {

constexpr int kChunk = 640;

inline std::string WriteModel(const nvtest::TempDir& dir, const kwsmodel::ModelDesc& d,
                              const std::string& name = "model.bin") {
  kwsmodel::WriteFile(dir.File(name), kwsmodel::Write(d));
  return name;
}

// What one pass over the audio gave: the chunks (0-based) whose Feed returned 1 (Begin follows
// each, as the engine does), those that returned 2, failures, and End's result.
struct Pass {
  std::vector<int> hits, halves;
  int failures = 0;
  int end = 0;
};

inline Pass Feed(void* handle, const std::vector<int16_t>& pcm) {
  Pass p;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  const size_t n = pcm.size() * 2;
  for (size_t at = 0, chunk = 0; at + kChunk <= n; at += kChunk, ++chunk) {
    const int r = KeyVoice_Feed(handle, bytes + at, kChunk);
    if (r == 1) {
      p.hits.push_back(static_cast<int>(chunk));
      KeyVoice_Begin(handle);
    } else if (r == 2) {
      p.halves.push_back(static_cast<int>(chunk));
    } else if (r < 0) {
      ++p.failures;
    }
  }
  p.end = KeyVoice_End(handle);
  return p;
}

// Loads the model, begins, feeds and releases; handle failures show as end = -100.
inline Pass Run(const nvtest::TempDir& dir, const std::string& model, const std::vector<int16_t>& pcm) {
  void* h = nullptr;
  Pass p;
  p.end = -100;
  if (KeyVoice_Init(&h, dir.path().c_str(), model.c_str(), nullptr) == 0 && KeyVoice_Begin(h) == 0) p = Feed(h, pcm);
  KeyVoice_Release(&h);
  return p;
}

inline std::vector<int16_t> Noise(int ms, double rms = 100.0, uint32_t seed = 5) {
  std::vector<int16_t> x(static_cast<size_t>(ms) * 16);
  for (int16_t& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>((static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * rms * 3.4641016);
  }
  return x;
}

inline std::vector<int16_t> Join(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace kwstest
