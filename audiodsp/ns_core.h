// The frame processor of the noise suppressor: short-time spectral weighting of 16-bit mono
// frames (50 % overlap-add on 2N points, minimum-tracking noise estimate, a priori / a posteriori
// SNRs, an Ephraim-Malah style gain with a hypergeometric approximation, speech-presence weighting
// per band and per frame on a 24-band Bark scale, and a gain floor), wrapped in the conditioning
// and detectors of ns_detectors.h.
#pragma once
#include <cstdint>

#include "audiodsp/ns_detectors.h"

namespace audiodsp {

class PackedRealFft;

// Maps each of N bins onto two neighbouring bands of a Bark scale.
struct BarkFilterBank {
  int bins = 0;
  int bands = 0;
  int* left = nullptr;     // the bin's left band; the right band is left + 1
  float* weight = nullptr; // the right band's weight (the left one has 1 - weight)
  bool ascending = true;   // left never decreases from bin to bin (the Bark scale rises)

  // band[0..bands) = sum of the bins' weighted values (no normalisation).
  void BinsToBands(const float* bin, float* band) const;
  // bin[0..bins) = the interpolation of its two bands.
  void BandsToBins(const float* band, float* bin) const;
};

class NsCore {
 public:
  static constexpr int kBands = 24;

  // A core for frames of frameLength samples at sampleRate; null when an allocation fails.
  static NsCore* Create(int frameLength, int sampleRate);
  static void Destroy(NsCore* core);

  // Processes FrameLength() samples of x in place: 0 for a silent frame (x then holds zeros),
  // else 1.
  int Run(int16_t* x);

  int FrameLength() const { return m_nFrame; }
  int SampleRate() const { return m_nRate; }

  int mode = 0;  // written by the wrapper before each frame: 0 normal, other strong

  // Observable state (read by tests and the wrapper's statistics).
  int NoiseSuppressDb() const { return m_nSuppressDb; }
  int NbAdapt() const { return m_nAdapt; }
  int AbruptChangeFlag() const { return m_nAbrupt; }
  float Entropy() const { return m_fEntropy; }
  const TransientDetector& Transient() const { return m_transient; }
  const float* Noise() const { return m_pNoise; }  // N bins then 24 bands
  const float* Power() const { return m_pPs; }

  // The spectral gain approximation and the speech-presence sigmoid.
  static float HypergeomGain(float theta);
  // Four at a time, each what HypergeomGain gives (the noise suppressor's bin loop runs this).
  static void HypergeomGain4(const float* theta, float* out);
  static float Sigmoid(float z);
  // The linear gain of a suppression depth in dB, and the band gain floor for that gain and a
  // band noise power.
  static float DepthGain(int suppressDb);
  static float GainFloor(float depthGain, float noise);

 private:
  NsCore() = default;
  ~NsCore();
  void Analyse();
  void UpdateSpeechPresence();
  void UpdateNoise(float beta);
  void ComputeGains(float frameProb);
  void BinGains4(int i, bool smooth);  // the bin-gain step of bins i..i+3
  void Synthesise(int16_t* x);

  int m_nFrame = 0;  // N
  int m_nRate = 0;
  int m_nSuppressDb = -15;
  int m_nAdapt = 0;
  int m_nMinCount = 0;
  bool m_bFirstFrame = true;
  bool m_bSilenceSeen = false;  // a silent frame has restarted the adaptation
  int m_nAbrupt = 0;
  float m_fEntropy = 0.f;
  double m_dPrevEnergy = 0;
  float m_fPrevRatio = 0.f;

  TransientDetector m_transient;
  PreEmphasis m_preEmphasis;
  HumNotch m_notch;
  DeEmphasis m_deEmphasis;
  BarkFilterBank m_bank;
  PackedRealFft* m_pFft = nullptr;

  float* m_pBlock = nullptr;  // the one allocation behind every float array below
  int* m_pIntBlock = nullptr; // bank.left and updateProb
  float* m_pFrameBuf = nullptr;  // 2N
  float* m_pSpectrum = nullptr;  // 2N
  float* m_pWindow = nullptr;    // 2N
  float* m_pInHist = nullptr;    // N
  float* m_pOutHist = nullptr;   // N
  float* m_pWork = nullptr;      // N
  // N + 24 entries: bins, then bands.
  float* m_pPs = nullptr;
  float* m_pNoise = nullptr;
  float* m_pOldPs = nullptr;
  float* m_pGain = nullptr;
  float* m_pGain2 = nullptr;
  float* m_pGainFloor = nullptr;
  float* m_pPrior = nullptr;
  float* m_pPost = nullptr;
  float* m_pZeta = nullptr;
  float* m_pBandProb = nullptr;
  // N entries.
  float* m_pPrevGain = nullptr;
  float* m_pS = nullptr;
  float* m_pSmin = nullptr;
  float* m_pStmp = nullptr;
  int* m_pUpdateProb = nullptr;
};

}  // namespace audiodsp
