// The voice processor's suppression gains. From a power spectrum of the canceller's output and
// an estimate of the echo left in it, each bank tracks the stationary noise by minimum
// statistics, keeps a decaying echo-noise estimate, and computes in 24 Bark bands an
// a-posteriori and an a-priori SNR, a speech-absence probability and an Ephraim-Malah type gain,
// which it spreads back over bins 0..255 with the filterbank's interpolation weights.
//
// Two independent banks with the same algorithm: the AEC bank (once per hop) and the residual
// echo reduction's bank (once per 20 ms). The band layout exists for 16000 Hz and 512-point
// spectra only.
#pragma once
#include <cstdint>

#include "aec/vp_buffer.h"

struct VPSuppressorBank {
  int16_t frames = 0;  // calls so far, at most 20000
  int32_t minCount = 0;
  float presence = 0.f;
  int32_t echoOnlyCalls = 0;  // the residual echo reduction's bank: echo-only calls in a row (at most 1000)
  VPFloatBuffer noise;       // bins 0..255, then the 24 bands
  VPFloatBuffer echoNoise;   // likewise
  VPFloatBuffer smoothed;    // S
  VPFloatBuffer minimum;     // Smin
  VPFloatBuffer minimumNext; // Stmp
  VPFloatBuffer oldPower;    // per band
  VPFloatBuffer zeta;        // per band: smoothed a-priori SNR
  VPFloatBuffer absence;     // per band
};

class VPSuppressor {
 public:
  static constexpr int kBins = 256;
  static constexpr int kBands = 24;

  // 0, or -1 for any rate but 16000 (the filterbank is then not built).
  int32_t Init(int sampleRate);
  // E: power spectrum (bins 0..255 used); R: residual echo estimate (bins 0..255); gains
  // receives bins 0..255. 0, or -1 (nothing changes) when E or gains lacks storage or bins.
  int32_t ComputeGainsAec(const VPFloatBuffer& E, const VPFloatBuffer& R, VPFloatBuffer& gains) {
    return ComputeGains(m_aec, E, R, gains, false);
  }
  // echoOnly: the residual echo estimator finds the frame's power explained by the echo (its near
  // ratio below 0.12); a band's smoothed a-priori SNR then falls at once towards the frame's own,
  // on the first two such frames after others to it.
  int32_t ComputeGainsReR(const VPFloatBuffer& E, const VPFloatBuffer& R, VPFloatBuffer& gains, bool echoOnly = false) {
    return ComputeGains(m_rer, E, R, gains, echoOnly);
  }
  // The minimum-statistics step of one bank on 256 bin powers: flags[k] 1 where the bin likely
  // holds more than noise.
  void UpdateNoiseProbability(VPSuppressorBank& bank, const float* power, uint8_t* flags, int bins);
  // Folds 256 bin powers into the 24 bands.
  void ComputeBands(const float* bins, float* bands, int count) const;

  const VPSuppressorBank& Aec() const { return m_aec; }
  const VPSuppressorBank& ReR() const { return m_rer; }
  int BankLeft(int k) const { return m_bankLeft[k]; }
  float FilterLeft(int k) const { return m_filterLeft[k]; }
  int BankRight(int k) const { return m_bankRight[k]; }
  float FilterRight(int k) const { return m_filterRight[k]; }
  // The band gains of the bank's last call.
  const float* LastBandGains(bool rer) const { return rer ? m_rerBandGains : m_aecBandGains; }

 private:
  int32_t ComputeGains(VPSuppressorBank& bank, const VPFloatBuffer& E, const VPFloatBuffer& R, VPFloatBuffer& gains,
                       bool echoOnly);
  static bool InitBank(VPSuppressorBank& bank);

  int32_t m_bankLeft[kBins] = {};
  float m_filterLeft[kBins] = {};
  int32_t m_bankRight[kBins] = {};
  float m_filterRight[kBins] = {};
  int16_t m_bandCount = 0;
  VPSuppressorBank m_aec;
  VPSuppressorBank m_rer;
  float m_aecBandGains[kBands] = {};
  float m_rerBandGains[kBands] = {};
};
