// Delay estimation between the far-end and the near-end signal from binary spectra: each block
// becomes a 32-bit word with one bit per band that tells whether the band lies above its running
// mean, and the delay is the far-end history position whose word differs least from the near-end
// word on average, validated by a histogram of candidates.
#pragma once
#include <cstdint>

constexpr int kAecEstimatorBins = 65;
constexpr int kAecFarHistory = 125;
constexpr int kAecNearHistory = 126;

struct AecBinaryFarHistory {
  int32_t farBitCounts[kAecFarHistory];      // set bits of each stored far word
  uint32_t binaryFarHistory[kAecFarHistory];  // far words, newest first
  int32_t historySize;
};

struct AecFarSpectrum {
  float meanFarSpectrum[kAecEstimatorBins];
  int32_t farInitialised;
  int32_t spectrumSize;
  AecBinaryFarHistory* binaryFar;
};

struct AecBinaryDelayEstimator {
  int32_t meanBitCounts[kAecFarHistory + 1];  // running mean of differing bits per delay, Q9
  int32_t bitCounts[kAecFarHistory];          // differing bits of the current block per delay
  uint32_t binaryNearHistory[kAecNearHistory];  // near words, newest first
  int32_t nearHistorySize;
  int32_t historySize;
  int32_t minimumProbability;    // Q9 threshold a candidate must beat
  int32_t lastDelayProbability;  // Q9 level of the last accepted delay
  int32_t lastDelay;             // last accepted delay in blocks; -2 until one is accepted
  int32_t robustValidation;
  int32_t allowedOffset;
  int32_t lastCandidateDelay;
  int32_t compareDelay;
  int32_t candidateHits;
  float histogram[kAecFarHistory + 1];
  float lastDelayHistogram;
  int32_t lookahead;
  AecBinaryFarHistory* farHistory;
};

struct AecNearSpectrum {
  float meanNearSpectrum[kAecEstimatorBins];
  int32_t nearInitialised;
  int32_t spectrumSize;
  AecBinaryDelayEstimator* binary;
};

AecFarSpectrum* AecDelayEstimator_CreateFar();
void AecDelayEstimator_FreeFar(AecFarSpectrum* far);
AecNearSpectrum* AecDelayEstimator_CreateNear(AecFarSpectrum* far);
void AecDelayEstimator_FreeNear(AecNearSpectrum* near);

// Resets; -1 for null, else 0.
int AecDelayEstimator_InitFar(AecFarSpectrum* far);
int AecDelayEstimator_InitNear(AecNearSpectrum* near);

// -1 when n < 0 or n > nearHistorySize - 1, else 0.
int AecDelayEstimator_SetLookahead(AecNearSpectrum* near, int n);
void AecDelayEstimator_SetAllowedOffset(AecNearSpectrum* near, int n);
void AecDelayEstimator_EnableRobustValidation(AecNearSpectrum* near, int enable);

// The binary word of a spectrum against its running mean (bins 12..43, bit k-12).
uint32_t AecDelayEstimator_BinarySpectrum(const float* spectrum, float* mean, int32_t* initialised);
void AecDelayEstimator_AddFar(AecBinaryFarHistory* far, uint32_t word);
int AecDelayEstimator_Process(AecBinaryDelayEstimator* est, uint32_t nearWord);

// Far spectrum magnitudes (65 bins) into the far history; ignored for a missing half or size.
void AecDelayEstimator_AddFarSpectrum(AecFarSpectrum* far, const float* magnitudes, int size);
// Near spectrum magnitudes (65 bins) -> delay in blocks, -1 (missing half or size), -2 (none yet).
int AecDelayEstimator_ProcessNearSpectrum(AecNearSpectrum* near, const float* magnitudes, int size);
