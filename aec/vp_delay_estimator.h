// The voice processor's far-end delay estimator. Once per hop it transforms the near and far
// analysis windows (square-root Hann), keeps the last 5 near frames and the last 84 far frames
// (spectrum and power spectrum) in rings for the canceller, and scores each of 80 lags (in hops
// of 10 ms) by how well the 32-band binary spectra of the last 5 near frames match the far frames
// that many hops older. The instantaneous scores are smoothed while their peak is strong.
//
//   VPDelayEstimator est(512, 160, 32, 3); est.Init(""); per hop: est.Update(nearWin, farWin);
//
// Score buffers hold 82 floats: lags 0..79, then the maximum and its lag (the lowest lag wins a
// tie; lag 0 while no score exceeds 0).
#pragma once
#include <cstdint>

#include "aec/vp_buffer.h"

struct VPBinarySpectrum {
  bool valid = false;
  uint32_t bits = 0;  // bit b: band b's power lies above its smoothed level
};

class VPDelayEstimator {
 public:
  static constexpr int kLags = 80;
  static constexpr int kNearFrames = 5;
  static constexpr int kFarFrames = 84;
  static constexpr int kBands = 32;
  static constexpr int kScoreEntries = 82;  // lags, maximum, lag of the maximum

  VPDelayEstimator(int window, int hop, int firstBin, int binStep);
  // Builds the window, sizes and zeroes the rings and scores; the text is not interpreted.
  bool Init(const char* config);
  // One hop: both windows of `window` samples (shorter ones are refused and change nothing).
  void Update(const VPFloatBuffer& nearWindow, const VPFloatBuffer& farWindow);

  // sign -1 for near frames, +1 for far frames: a silent frame then gives all-zero near bits and
  // all-one far bits, both invalid.
  VPBinarySpectrum BinarySpectrum(const VPFloatBuffer& power, int sign) const;
  void ScoreDelays();
  void SmoothScores();

  // Frames `age` hops before the newest (0 the newest).
  const VPComplexBuffer& NearSpectrum(int age) const { return m_nearSpectra[Ring(m_nearPos, age, kNearFrames)]; }
  const VPFloatBuffer& NearPower(int age) const { return m_nearPowers[Ring(m_nearPos, age, kNearFrames)]; }
  const VPComplexBuffer& FarSpectrum(int age) const { return m_farSpectra[Ring(m_farPos, age, kFarFrames)]; }
  const VPFloatBuffer& FarPower(int age) const { return m_farPowers[Ring(m_farPos, age, kFarFrames)]; }
  const VPFloatBuffer& Scores() const { return m_scores; }
  const VPFloatBuffer& SmoothedScores() const { return m_smoothed; }
  int NearPos() const { return m_nearPos; }
  int FarPos() const { return m_farPos; }
  int SmoothCount() const { return m_smoothCount; }

  // Test access: sets a ring entry's binary spectrum directly.
  void SetBits(bool nearRing, int age, VPBinarySpectrum bits);

 private:
  static int Ring(int pos, int age, int size) { return ((pos - age) % size + size) % size; }
  static void FindMaximum(VPFloatBuffer& scores);

  int m_smoothCount = 0;
  int m_window;
  [[maybe_unused]] int m_hop;  // kept with the window it was built for
  int m_firstBin;
  int m_binStep;
  VPWindowSet m_windows;
  int m_nearPos = 0;
  VPBinarySpectrum m_nearBits[kNearFrames];
  int m_farPos = 0;
  VPBinarySpectrum m_farBits[kFarFrames];
  VPBufferList<VPComplex> m_nearSpectra;
  VPBufferList<float> m_nearPowers;
  VPBufferList<VPComplex> m_farSpectra;
  VPBufferList<float> m_farPowers;
  VPFloatBuffer m_scores;
  VPFloatBuffer m_smoothed;
  VPFloatBuffer m_work;  // the windowed input of a transform
};
