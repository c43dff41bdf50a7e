#include "engine/src/framework/yin_pitch.h"

#include <cstddef>

namespace ZorvanKiv {

bool YinPitch::Init(int frameSamples, int rate) {
  Reset();
  if (frameSamples < 12 || rate <= 0) return false;
  m_nFrameSamples = frameSamples;
  m_nRate = rate;
  m_diff.assign(static_cast<size_t>(frameSamples / 2), 0.0f);
  m_bInited = true;
  return true;
}

void YinPitch::Reset() {
  m_diff.clear();
  m_diff.shrink_to_fit();
  m_nFrameSamples = 0;
  m_nRate = 0;
  m_bInited = false;
}

float YinPitch::Detect(const int16_t* x) {
  if (!m_bInited || !x) return 0.0f;
  const int w = static_cast<int>(m_diff.size());
  // Difference function, normalised by its running sum (cumulative mean).
  m_diff[0] = 1.0f;
  double running = 0.0;
  for (int tau = 1; tau < w; ++tau) {
    double d = 0.0;
    for (int j = 0; j < w; ++j) {
      const double e = static_cast<double>(x[j]) - x[j + tau];
      d += e * e;
    }
    running += d;
    m_diff[tau] = running > 0.0 ? static_cast<float>(d * tau / running) : 1.0f;
  }
  // The first dip below the threshold that is a local minimum.
  int best = -1;
  for (int tau = 5; tau < w; ++tau) {
    const int t = tau - 3;
    if (m_diff[t] < kThreshold && m_diff[t] < m_diff[tau - 2]) {
      best = t;
      break;
    }
  }
  if (best < 1) return 0.0f;
  // Parabolic refinement over the neighbours.
  double refined = best;
  if (best + 1 < w) {
    const double s0 = m_diff[best - 1], s1 = m_diff[best], s2 = m_diff[best + 1];
    const double denom = 2.0 * (2.0 * s1 - s2 - s0);
    if (denom != 0.0) refined = best + (s2 - s0) / denom;
  }
  if (refined <= 0.0) return 0.0f;
  const double pitch = m_nRate / refined;
  return pitch < 1.0 ? 0.0f : static_cast<float>(pitch);
}

}  // namespace ZorvanKiv
