// The head cleaners of the feature chain: leading flat-signal removal and prompt-tone removal.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kws/SpeechFeatureStages.h"
#include "kws/feature_bytes.h"

namespace UL_SR {
namespace FeatExtractor {

namespace {

// The 256-point transform and the Hamming window of the prompt-tone detector.
struct DetectTables {
  double cos[256], sin[256], window[256];
  DetectTables() {
    for (int i = 0; i < 256; ++i) {
      cos[i] = std::cos(6.283185307179586 * i / 256.0);
      sin[i] = std::sin(6.283185307179586 * i / 256.0);
      // Dividing by 255 makes the window symmetric, with 0.08 at both ends, while the transform
      // needs 256 steps per turn.
      const float angle = 6.283185307179586f * static_cast<float>(i) / 255.0f;
      window[i] = 0.54 - 0.46 * std::cos(angle);
    }
  }
};

int ClampToInt(size_t n) { return static_cast<int>(std::min<size_t>(n, 0x7fffffff)); }

}  // namespace

int ZeroHeadRemover::Reset() {
  m_removing = true;
  m_pending.clear();
  return 0;
}

int ZeroHeadRemover::Extract(const std::string& in, std::string& out) {
  out.clear();
  if (!m_removing) {
    out.assign(in);
    return 0;
  }
  m_pending.append(in);
  const size_t len = m_pending.size();
  // Also keeps len - 4 from wrapping around for shorter input.
  if (len <= 4) return 0;
  const size_t windows = (len - 4) / 4;
  for (size_t i = 0; i < windows; ++i) {
    float x[4];
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j) {
      x[j] = SampleAt(m_pending, 4 * i + 2 * static_cast<size_t>(j));
      sum += x[j];
    }
    const float mean = sum / 4.0f;
    float deviation = 0.0f;
    for (int j = 0; j < 4; ++j) deviation += std::fabs(x[j] - mean);
    // Samples 0, 0, 0, 3 have mean 0.75 and deviation 4.5, so they are flat; 0, 0, 0, 4 have mean
    // 1 and deviation 6, so output starts at the first of these four and later chunks pass through
    // unchanged.
    if (deviation >= 5.0f) {
      m_removing = false;
      out.assign(m_pending, 4 * i, std::string::npos);
      m_pending.clear();
      return 0;
    }
  }
  // Every window was flat: the next call goes on from the first window not yet tested.
  m_pending.erase(0, 4 * windows);
  return 0;
}

DiRemover::DiRemover(int sampleRate)
    : m_threshold(static_cast<int>(static_cast<float>(2 * sampleRate) * 0.314f)), m_sampleRate(sampleRate) {}

int DiRemover::Reset() {
  m_phase = 0;
  m_pending.clear();
  return 0;
}

int DiRemover::Extract(const std::string& in, std::string& out) {
  out.clear();
  const size_t len = in.size();
  const size_t threshold = static_cast<size_t>(std::max(0, m_threshold));
  // Phase 0 awaits the first chunk, phase 1 gathers until the threshold is exceeded (10048 bytes
  // at 16 kHz), phase 2 passes input on. Detection runs once per utterance at most.
  switch (m_phase) {
    case 0:
      if (len > threshold) {
        const size_t cut = static_cast<size_t>(Detect(reinterpret_cast<const uint8_t*>(in.data()), ClampToInt(len)));
        m_pending.assign(in, std::min(cut, len), std::string::npos);
        m_phase = 2;
      } else if (len == 0) {
        m_pending.clear();
        m_phase = 2;
      } else {
        m_pending.assign(in);
        m_phase = 1;
      }
      break;
    case 1:
      m_pending.append(in);
      if (m_pending.size() > threshold) {
        const size_t cut = static_cast<size_t>(
            Detect(reinterpret_cast<const uint8_t*>(m_pending.data()), ClampToInt(m_pending.size())));
        m_pending.erase(0, std::min(cut, m_pending.size()));
        m_phase = 2;
      } else if (len == 0) {
        // The utterance ended before the threshold was exceeded: the held audio is released whole,
        // without detection.
        m_phase = 2;
      }
      break;
    default:
      if (m_pending.empty()) {
        out.assign(in);
        return 0;
      }
      m_pending.append(in);
      break;
  }
  if (m_phase == 2 && !m_pending.empty()) {
    // Copied, not swapped: the pending buffer keeps its room for the next utterance.
    out.assign(m_pending);
    m_pending.clear();
  }
  return 0;
}

int DiRemover::Detect(const uint8_t* pcm, int len) const {
  int target;
  if (m_sampleRate == 16000) {
    // Bins are 62.5 Hz wide at 16 kHz, so 24 is 1500 Hz; at 8 kHz they are 31.25 Hz wide and 49 is
    // 1531.25 Hz.
    target = 24;
  } else if (m_sampleRate == 8000) {
    target = 49;
  } else {
    return 0;
  }
  if (!pcm || len <= 0) return 0;
  const int samples = len / 2;
  // Ten frames of 256 samples, 128 apart, reach sample 1408 at most; the loop condition stops
  // earlier when the audio is shorter.
  const int look = std::min(10, len / 128 + 1);
  static const DetectTables tables;
  int matches = 0, lastMatch = -1;
  double x[256];
  for (int f = 0; f < look && 128 * f + 256 <= samples; ++f) {
    for (int m = 0; m < 256; ++m) {
      const int at = 2 * (128 * f + m);
      // The cast to int16_t restores the sign: bytes FF FF make 65535, then -1.
      x[m] = static_cast<int16_t>(static_cast<uint16_t>(pcm[at] | (pcm[at + 1] << 8))) * tables.window[m];
    }
    int peak = 0;
    double best = -1.0;
    for (int k = 0; k <= 128; ++k) {
      double re = 0.0, im = 0.0;
      for (int m = 0; m < 256; ++m) {
        // The tables repeat every 256 steps, so the product is wrapped: k = 3 and m = 100 give
        // 300, entry 44.
        const int idx = (k * m) & 255;
        re += x[m] * tables.cos[idx];
        im -= x[m] * tables.sin[idx];
      }
      const double magnitude = std::sqrt(re * re + im * im);
      // On a tie the lowest bin stays, so digital silence peaks at bin 0 and cannot match.
      if (magnitude > best) {
        best = magnitude;
        peak = k;
      }
    }
    if (std::abs(peak - target) < 2) {
      ++matches;
      lastMatch = f;
    }
  }
  // The two matches need not be adjacent. The cut lies 128 samples past the end of the last
  // matching frame: for frame 5, which ends before sample 896, it is at sample 1024, byte 2048.
  return matches >= 2 ? 2 * ((lastMatch + 1) * 128 + 256) : 0;
}

}  // namespace FeatExtractor
}  // namespace UL_SR
