// The voice processor's Bark-band suppression gains (minimum-statistics noise, echo noise,
// a-priori SNR, speech absence and the Ephraim-Malah type gain).
#include "aec/vp_suppressor.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBins = VPSuppressor::kBins;
constexpr int kBands = VPSuppressor::kBands;
constexpr int kEntries = kBins + kBands;

// The gain factor table, index 0..20.
const float kGainTable[21] = {0.82157f, 1.02017f, 1.20461f, 1.37534f, 1.53363f, 1.68092f, 1.81865f,
                              1.94811f, 2.07038f, 2.18638f, 2.29688f, 2.40255f, 2.50391f, 2.60144f,
                              2.69551f, 2.78647f, 2.87458f, 2.96015f, 3.04333f, 3.12431f, 3.20326f};

float Bark(float f) {
  return 13.1f * static_cast<float>(std::atan(static_cast<double>(0.00074f * f))) +
         2.24f * static_cast<float>(std::atan(static_cast<double>(1.85e-8f * f * f))) + 0.0001f * f;
}

// The hypergeometric factor of the gain, tabulated.
float GainFactor(float x) {
  const float twice = 2.f * x;
  const float fl = std::floor(twice);
  if (!(fl >= 0.f)) return 1.f;  // also not a number
  if (fl > 19.f) return 1.f + 0.1296f / x;
  const int i = static_cast<int>(fl);
  const float f = twice - fl;
  return ((1.f - f) * kGainTable[i] + f * kGainTable[i + 1]) / std::sqrt(x + 0.0001f);
}

}  // namespace

bool VPSuppressor::InitBank(VPSuppressorBank& bank) {
  bank.frames = 0;
  bank.minCount = 0;
  bank.presence = 0.f;
  bank.echoOnlyCalls = 0;
  struct {
    VPFloatBuffer& buffer;
    int length;
  } parts[] = {{bank.noise, kEntries},     {bank.echoNoise, kEntries}, {bank.smoothed, kBins},
               {bank.minimum, kBins},      {bank.minimumNext, kBins},  {bank.oldPower, kBands},
               {bank.zeta, kBands},        {bank.absence, kBands}};
  bool ok = true;
  for (auto& p : parts) {
    p.buffer.resize(p.length);
    p.buffer.zero();
    ok = ok && p.buffer.length() == p.length;
  }
  return ok;
}

int32_t VPSuppressor::Init(int sampleRate) {
  if (sampleRate != 16000) return -1;
  const float maxBark = Bark(8000.f);
  const float step = maxBark / 23.f;
  for (int k = 0; k < kBins; ++k) {
    const float f = static_cast<float>(k) * 16000.f / 512.f;
    const float m = Bark(f);
    int id = static_cast<int>(std::floor(m / step));
    float v;
    if (id > 22) {
      id = 22;
      v = 1.f;
    } else {
      v = (m - static_cast<float>(id) * step) / step;
    }
    m_bankLeft[k] = id;
    m_filterLeft[k] = 1.f - v;
    m_bankRight[k] = id + 1;
    m_filterRight[k] = v;
  }
  m_bandCount = kBands;
  if (!InitBank(m_aec) || !InitBank(m_rer)) return -1;
  return 0;
}

namespace {

// Folds n bins of each of kArrays arrays into the 24 bands. As Init makes the filterbank the left
// bands ascend and each right band is the next one: band b then takes the right shares of the bins
// whose left band is b - 1 and then the left shares of those whose left band is b, in the order of
// the bins, as a scatter adds them. The two bands open at a time are summed in registers (the
// same sums to the bit); a layout of another kind goes on with the scatter from the first bin that
// breaks it.
template <int kArrays>
void FoldBands(const int32_t* left, const float* filterLeft, const int32_t* right, const float* filterRight, int n,
               const float* const* bins, float* const* bands) {
  for (int r = 0; r < kArrays; ++r)
    for (int b = 0; b < kBands; ++b) bands[r][b] = 0.f;
  int k = 0, at = n > 0 ? left[0] : 0;
  float lo[kArrays] = {}, hi[kArrays] = {};  // bands at and at + 1
  for (; k < n; ++k) {
    const int l = left[k];
    if (l < at || right[k] != l + 1) break;
    if (l != at) {
      for (int r = 0; r < kArrays; ++r) {
        bands[r][at] = lo[r];
        if (l == at + 1) {
          lo[r] = hi[r];
        } else {
          bands[r][at + 1] = hi[r];
          lo[r] = 0.f;
        }
        hi[r] = 0.f;
      }
      at = l;
    }
    for (int r = 0; r < kArrays; ++r) {
      lo[r] += filterLeft[k] * bins[r][k];
      hi[r] += filterRight[k] * bins[r][k];
    }
  }
  if (n > 0) {
    for (int r = 0; r < kArrays; ++r) {
      bands[r][at] = lo[r];
      bands[r][at + 1] = hi[r];
    }
  }
  for (; k < n; ++k) {
    for (int r = 0; r < kArrays; ++r) {
      bands[r][left[k]] += filterLeft[k] * bins[r][k];
      bands[r][right[k]] += filterRight[k] * bins[r][k];
    }
  }
}

}  // namespace

void VPSuppressor::ComputeBands(const float* bins, float* bands, int count) const {
  FoldBands<1>(m_bankLeft, m_filterLeft, m_bankRight, m_filterRight, std::min(count, kBins), &bins, &bands);
}

void VPSuppressor::UpdateNoiseProbability(VPSuppressorBank& bank, const float* p, uint8_t* flags, int bins) {
  if (bins != kBins) return;
  float* s = bank.smoothed.data();
  float* smin = bank.minimum.data();
  float* stmp = bank.minimumNext.data();
  for (int k = 1; k < kBins - 1; ++k) s[k] = 0.8f * s[k] + 0.05f * p[k - 1] + 0.1f * p[k] + 0.05f * p[k + 1];
  s[0] = 0.8f * s[0] + 0.2f * p[0];
  s[kBins - 1] = 0.8f * s[kBins - 1] + 0.2f * p[kBins - 1];
  if (bank.frames == 1) {
    for (int k = 0; k < kBins; ++k) smin[k] = stmp[k] = 0.f;
  }
  const int window = bank.frames < 100 ? 15 : bank.frames < 1000 ? 50 : bank.frames < 10000 ? 100 : 200;
  if (bank.minCount > window) {
    bank.minCount = 0;
    for (int k = 0; k < kBins; ++k) {
      smin[k] = std::min(stmp[k], s[k]);
      stmp[k] = s[k];
    }
  } else {
    for (int k = 0; k < kBins; ++k) {
      smin[k] = std::min(smin[k], s[k]);
      stmp[k] = std::min(stmp[k], s[k]);
    }
  }
  for (int k = 0; k < kBins; ++k) flags[k] = 0.4f * s[k] > smin[k] ? 1 : 0;
}

int32_t VPSuppressor::ComputeGains(VPSuppressorBank& bank, const VPFloatBuffer& E, const VPFloatBuffer& R,
                                   VPFloatBuffer& gains, bool echoOnly) {
  if (E.empty() || gains.empty() || E.length() < kBins || gains.length() < kBins || m_bandCount != kBands ||
      bank.noise.length() != kEntries)
    return -1;
  bank.frames = static_cast<int16_t>(std::min(bank.frames + 1, 20000));
  float p[kEntries];
  for (int k = 0; k < kBins; ++k) p[k] = E[k];
  bank.minCount += 1;
  const float beta = std::max(1.f / static_cast<float>(bank.frames), 0.15f);

  uint8_t flags[kBins];
  UpdateNoiseProbability(bank, p, flags, kBins);

  float* noise = bank.noise.data();
  float* echoNoise = bank.echoNoise.data();
  for (int k = 0; k < kBins; ++k) {  // a choice per bin, not a branch: the loop runs four bins at a time
    const float adapted = std::max((1.f - beta) * noise[k] + beta * p[k], 0.f);
    noise[k] = flags[k] == 0 || noise[k] > p[k] ? adapted : noise[k];
  }
  const bool usable = R.length() >= kBins && R[0] >= 0.f && R[0] < 2.56e11f;
  for (int k = 0; k < kBins; ++k) echoNoise[k] = std::max(0.6f * echoNoise[k], usable ? R[k] : 0.f);

  const float* const bins[3] = {p, noise, echoNoise};  // the three folded side by side
  float* const bands[3] = {p + kBins, noise + kBins, echoNoise + kBins};
  FoldBands<3>(m_bankLeft, m_filterLeft, m_bankRight, m_filterRight, kBins, bins, bands);

  const bool rer = &bank == &m_rer;
  bank.echoOnlyCalls = echoOnly ? std::min(bank.echoOnlyCalls + 1, 1000) : 0;
  // The first two frames of echo alone after others: see the a-priori SNR below.
  const bool turn = rer && echoOnly && bank.echoOnlyCalls <= 2;
  float* oldPower = bank.oldPower.data();
  float* zeta = bank.zeta.data();
  float* absence = bank.absence.data();
  float post[kBands], prior[kBands];
  for (int b = 0; b < kBands; ++b) {
    const float ps = p[kBins + b];
    const float old = oldPower[b];
    const float tot = std::max(echoNoise[kBins + b] + noise[kBins + b], 1e-7f);
    post[b] = std::min(ps / tot - 1.f, 100.f);
    const float ratio = old / (old + tot);
    const float g = 0.79f * ratio * ratio + 0.2f;
    prior[b] = g * std::max(post[b], 0.f) + (1.f - g) * std::min(old / tot, 100.f);
    // Smoothed at 0.85, a talk's a-priori SNR (up to 100) took 40 calls to fall, 0.8 s at the
    // residual echo reduction's one call per 20 ms, and kept the bands' speech presence, so the
    // gates, open to the echo after every interruption. Where the echo explains the frame it falls
    // at 0.2; otherwise it keeps 0.85, but for the reduction's rules below.
    //
    // The residual echo reduction's bank:
    // - On the first two frames of echo alone after others the a-priori SNR is the frame's own, at
    //   once, without the output power before: that was the talk's, and through the last frames of
    //   a word's echo it kept the estimate, and the gates, up for 100 to 160 ms more (a room's
    //   first 2 s after a talk 8 dB below its ERLE before it). Later frames of echo alone keep the
    //   smoothing, whose memory of the output holds down the estimate between them.
    // - On a frame of talk it rises keeping half: at 0.15 it took four frames of a word to reach
    //   half the word's own after the gates had closed on the pause before it.
    if (turn) prior[b] = std::max(post[b], 0.f);
    if (echoOnly && prior[b] < zeta[b])
      zeta[b] = turn ? prior[b] : 0.2f * zeta[b] + 0.8f * prior[b];
    else if (rer && !echoOnly && prior[b] > zeta[b])
      zeta[b] = 0.5f * zeta[b] + 0.5f * prior[b];
    else
      zeta[b] = 0.85f * zeta[b] + 0.15f * prior[b];
  }
  float z = 0.f;
  for (int b = 5; b <= 19; ++b) z += zeta[b];
  z /= 15.f;
  const float pf = 0.8f * z / (z + 0.15f) + 0.19f;
  bank.presence = 0.7f * bank.presence + 0.3f * pf;
  const float presence = std::min(bank.presence, pf);

  float* bandGain = rer ? m_rerBandGains : m_aecBandGains;
  for (int b = 0; b < kBands; ++b) {
    const float ps = p[kBins + b];
    const float r = prior[b] / (prior[b] + 1.f);
    const float theta = r * (post[b] + 1.f);
    const float m = GainFactor(theta);
    const float q = std::min(1.f - presence * (0.89f * zeta[b] / (zeta[b] + 0.15f) + 0.1f), 0.99f);
    absence[b] = 0.85f * absence[b] + 0.15f * q;
    // The residual echo reduction's bands open at once on a frame the echo does not explain: the
    // smoothed absence, near 1 after echo alone, held them at a gain of 0.001 or little more for
    // the first frames of each word after a pause, as long as the band's SNR was moderate.
    if (rer && !echoOnly) absence[b] = std::min(absence[b], q);
    const float q2 = std::max(q, absence[b]);
    const float g2 = q2 < 0.95f ? 1.f / (1.f + q2 / (1.f - q2) * (1.f + prior[b]) * std::exp(-theta)) : 0.001f;
    const float gain = std::min(r * m, 1.f);
    bandGain[b] = std::min(gain * g2 * g2, 1.f);
    const float a = 0.8f * q + 0.19f;
    oldPower[b] = a * oldPower[b] + (1.f - a) * gain * gain * ps;
  }
  for (int k = 0; k < kBins; ++k)
    gains[k] = bandGain[m_bankLeft[k]] * m_filterLeft[k] + bandGain[m_bankRight[k]] * m_filterRight[k];
  return 0;
}
