// The voice processor's far-end delay estimator: transforms, frame rings, binary spectra and the
// lag scores.
#include "aec/vp_delay_estimator.h"

namespace {

// Weights of a band's smoothed level over its centre bin +-10 (symmetric, summing to 1).
const float kLevelWeights[21] = {0.007353f, 0.009422f, 0.015427f, 0.024781f, 0.036567f, 0.049632f, 0.062697f,
                                 0.074484f, 0.083837f, 0.089842f, 0.091912f, 0.089842f, 0.083837f, 0.074484f,
                                 0.062697f, 0.049632f, 0.036567f, 0.024781f, 0.015427f, 0.009422f, 0.007353f};

// Set bits of v (inline: without the popcount instruction the builtin is a library call).
int Ones(uint32_t v) {
  // Counts bits in pairs, then in groups of four, then in bytes; the multiplication adds the four
  // byte counts into the top byte. For 0xff the steps give 0xaa, 0x44 and 0x08, and the result is
  // 8.
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return static_cast<int>((((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24);
}

}  // namespace

VPDelayEstimator::VPDelayEstimator(int window, int hop, int firstBin, int binStep)
    : m_window(window), m_hop(hop), m_firstBin(firstBin), m_binStep(binStep) {}

// Needs a global pool, since all the buffers take their storage from it. That storage may hold old
// data, hence the explicit zeroing. The binary spectra start out invalid, so ring slots not yet
// filled add nothing to a score.
bool VPDelayEstimator::Init(const char*) {
  m_windows.Build(m_window);
  const int bins = m_window / 2 + 1;
  m_nearSpectra.reshape(kNearFrames, bins);
  m_nearPowers.reshape(kNearFrames, bins);
  m_farSpectra.reshape(kFarFrames, bins);
  m_farPowers.reshape(kFarFrames, bins);
  m_nearSpectra.zero();
  m_nearPowers.zero();
  m_farSpectra.zero();
  m_farPowers.zero();
  for (auto& b : m_nearBits) b = VPBinarySpectrum();
  for (auto& b : m_farBits) b = VPBinarySpectrum();
  m_scores.resize(kScoreEntries);
  m_smoothed.resize(kScoreEntries);
  m_scores.zero();
  m_smoothed.zero();
  m_work.resize(m_window);
  m_smoothCount = 0;
  m_nearPos = 0;
  m_farPos = 0;
  return m_windows.length() == m_window && m_scores.length() == kScoreEntries &&
         m_smoothed.length() == kScoreEntries && m_work.length() == m_window;
}

void VPDelayEstimator::Update(const VPFloatBuffer& nearWindow, const VPFloatBuffer& farWindow) {
  // The check on m_work also turns away calls made before Init has succeeded.
  if (nearWindow.length() < m_window || farWindow.length() < m_window || m_work.length() != m_window) return;
  // Both rings move before anything is written, so the position always names the newest frame, and
  // equal ages in the two rings mean the same hop.
  m_nearPos = (m_nearPos + 1) % kNearFrames;
  m_farPos = (m_farPos + 1) % kFarFrames;
  const float* w1 = m_windows.Window(VPWindowSet::kW1).data();
  struct Side {
    const VPFloatBuffer& window;
    VPComplexBuffer& spectrum;
    VPFloatBuffer& power;
    VPBinarySpectrum& bits;
    int sign;
  } sides[2] = {{nearWindow, m_nearSpectra[m_nearPos], m_nearPowers[m_nearPos], m_nearBits[m_nearPos], -1},
                {farWindow, m_farSpectra[m_farPos], m_farPowers[m_farPos], m_farBits[m_farPos], +1}};
  for (Side& s : sides) {
    for (int i = 0; i < m_window; ++i) m_work[i] = s.window[i] * w1[i];
    VPRealFftInto(m_work.data(), m_window, s.spectrum.data());
    for (int k = 0; k < s.power.length(); ++k) {
      const VPComplex x = s.spectrum[k];
      s.power[k] = x.re * x.re + x.im * x.im;
    }
    s.bits = BinarySpectrum(s.power, s.sign);
  }
  // Scoring needs the new bits of both sides, and smoothing reads the peak that ScoreDelays has
  // just stored.
  ScoreDelays();
  SmoothScores();
}

VPBinarySpectrum VPDelayEstimator::BinarySpectrum(const VPFloatBuffer& p, int sign) const {
  VPBinarySpectrum out;
  const float offset = static_cast<float>(sign) * 1e-7f;
  for (int b = 0; b < kBands; ++b) {
    // Each band needs 10 bins on either side of its centre. With first bin 32 and step 3, band 31
    // is centred on bin 125 and reads bins 115 to 135. A band that would reach outside the
    // spectrum is skipped and its bit stays 0.
    const int c = m_firstBin + b * m_binStep;
    if (c - 10 < 0 || c + 10 >= p.length()) continue;
    float m = 0.f;
    for (int j = -10; j <= 10; ++j) m += kLevelWeights[j + 10] * p[c + j];
    if (p[c] + offset > m) out.bits |= 1u << b;
  }
  const float share = static_cast<float>(Ones(out.bits)) / kBands;
  // Nearly uniform patterns say little about the lag. Of 32 bands, 4 to 28 must be set: 3 / 32 is
  // 0.094 and 29 / 32 is 0.906, both refused.
  out.valid = share > 0.1f && share < 0.9f;
  return out;
}

void VPDelayEstimator::FindMaximum(VPFloatBuffer& s) {
  float best = 0.f;
  int lag = 0;
  for (int d = 0; d < kLags; ++d) {
    if (s[d] > best) {
      best = s[d];
      lag = d;
    }
  }
  // The results go behind the lags, where the search above doesn't look, so it can run again on
  // the same buffer.
  s[kLags] = best;
  s[kLags + 1] = static_cast<float>(lag);
}

void VPDelayEstimator::ScoreDelays() {
  // The rings by age, once: near ages 0..4, far ages 0..kLags + 3.
  const VPBinarySpectrum* nearByAge[5];
  const VPBinarySpectrum* farByAge[kLags + 4];
  for (int i = 0; i < 5; ++i) nearByAge[i] = &m_nearBits[Ring(m_nearPos, i, kNearFrames)];
  for (int a = 0; a < kLags + 4; ++a) farByAge[a] = &m_farBits[Ring(m_farPos, a, kFarFrames)];
  for (int d = 0; d < kLags; ++d) {
    int sum = 0;
    for (int i = 0; i < 5; ++i) {
      const VPBinarySpectrum& n = *nearByAge[i];
      // The oldest far frame used is 79 + 4 = 83 hops old, the last one the far ring holds. More
      // lags or more near frames need a longer ring.
      const VPBinarySpectrum& f = *farByAge[d + i];
      // Counts the bands that agree, 32 for a perfect pair. An invalid pair adds 0 but the divisor
      // stays 160, so four perfect pairs give 128 / 160 = 0.8, too little to pass the gate in
      // SmoothScores.
      if (n.valid && f.valid) sum += kBands - Ones(n.bits ^ f.bits);
    }
    m_scores[d] = static_cast<float>(sum) / 160.f;
  }
  FindMaximum(m_scores);
}

void VPDelayEstimator::SmoothScores() {
  // At least 137 of the 160 bands must agree, as 136 / 160 is exactly the limit. A weaker hop
  // changes neither the smoothed scores nor the count.
  if (!(m_scores[kLags] > 0.85f)) return;
  float a = 0.987f;
  // The count rises first, so accepted hops 1 to 4 keep 0.3 of the old value, hops 5 to 20 keep
  // 0.6, and later ones 0.987. The start thus settles quickly from zero: a first score of 0.9
  // gives 0.63.
  if (m_smoothCount < 20) {
    ++m_smoothCount;
    a = m_smoothCount < 5 ? 0.3f : 0.6f;
  }
  const float b = 1.f - a;
  // The loop blends the maximum and lag entries as well, which would leave a mixed lag, so
  // FindMaximum then rewrites both from the smoothed lags.
  for (int k = 0; k < kScoreEntries; ++k) m_smoothed[k] = a * m_smoothed[k] + b * m_scores[k];
  FindMaximum(m_smoothed);
}

void VPDelayEstimator::SetBits(bool nearRing, int age, VPBinarySpectrum bits) {
  // The age counts back from the current position and wraps: with the near position at 0, age 1 is
  // slot 4. Scores change only at the next ScoreDelays.
  if (nearRing)
    m_nearBits[Ring(m_nearPos, age, kNearFrames)] = bits;
  else
    m_farBits[Ring(m_farPos, age, kFarFrames)] = bits;
}
