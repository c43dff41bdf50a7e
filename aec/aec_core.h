// Block-processing state of the echo canceller: 10 ms frames are cut into blocks of 64 samples;
// each block passes a partitioned frequency-domain adaptive filter that estimates the echo from
// the far end and subtracts it, then a coherence-based suppression with comfort noise and a
// windowed overlap-add back to samples. Everything is allocated by AecCore_Create (the record
// itself aligned to kAecAlign).
#pragma once
#include <cstdint>

#include "aec/aec_delay_estimator.h"
#include "aec/aec_fft.h"
#include "aec/aec_ring_buffer.h"

constexpr int kAecBlock = 64;
constexpr int kAecFrame = 80;
constexpr int kAecMaxPartitions = 32;
constexpr int kAecPartitions = 12;
constexpr int kAecHighBands = 2;
constexpr int kAecFarBlocks = 250;
constexpr int kAecDelayBins = 125;
// Spectra of the partition tables start every kAecBinStride bins, each aligned for the
// transform's vector code.
constexpr int kAecBinStride = 68;

struct AecPowerLevel {
  float blockSum;
  int32_t blockCount;
  float frameLevel;
  float frameSum;
  int32_t frameCount;
  float minLevel;
  float averageLevel;
};

struct AecStats {
  float instant;
  float average;
  float min;
  float max;
  float sum;
  float hiSum;
  float hiMean;
  int32_t count;
  int32_t hiCount;
};

struct AecCore {
  float nearErrorCross[2][kAecBins];  // re, im
  float nearFarCross[2][kAecBins];
  float farPsd[kAecBins];
  float nearPsd[kAecBins];
  float errorPsd[kAecBins];
  int32_t compensatedDelay;
  int32_t peakCount;

  AecRingBuffer* nearRing;
  AecRingBuffer* outRing;
  AecRingBuffer* nearRingHigh[kAecHighBands];
  AecRingBuffer* outRingHigh[kAecHighBands];

  alignas(kAecAlign) float nearBlock[2 * kAecBlock];
  alignas(kAecAlign) float errorBlock[2 * kAecBlock];
  float nearBlockHigh[kAecHighBands][2 * kAecBlock];

  float farPower[kAecBins];
  float nearPower[kAecBins];
  float noiseMin[kAecBins];
  float noiseStartMin[kAecBins];
  const float* noisePower;

  alignas(kAecAlign) AecComplex farSpectra[kAecMaxPartitions][kAecBinStride];
  alignas(kAecAlign) AecComplex filterSpectra[kAecMaxPartitions][kAecBinStride];  // the adaptive filter
  // Windowed far spectra of the last blocks, a ring whose newest slot is farWindowedPos; slot i
  // blocks ago is (farWindowedPos + i) modulo kAecMaxPartitions.
  alignas(kAecAlign) AecComplex farWindowedSpectra[kAecMaxPartitions][kAecBinStride];
  int32_t farWindowedPos;

  // Suppression state.
  float gainMin;
  float gainLocalMin;
  float farCoherenceAvgMin;
  int32_t newMinFlag;
  int32_t newMinCount;
  float overdrive;
  float overdriveSmooth;
  int32_t nlpMode;
  float overlapBuf[kAecBlock];
  int32_t echoPartition;
  int16_t nearState;
  int16_t echoState;
  int16_t divergeState;

  int32_t farPos;
  AecRingBuffer* farRing;  // far-end blocks of 128 samples
  int32_t systemDelay;     // far-end samples buffered ahead of the near end
  int32_t mult;
  int32_t rate;
  int32_t bandCount;
  uint32_t seed;
  float stepSize;
  float errorThreshold;
  int32_t noiseCount;

  // Metrics.
  AecPowerLevel farLevel;
  AecPowerLevel nearLevel;
  AecPowerLevel linearOutLevel;
  AecPowerLevel nlpOutLevel;
  int32_t metricsMode;
  int32_t echoBlockCount;
  AecStats erl;
  AecStats erle;
  AecStats aNlp;

  int32_t delayHistogram[kAecDelayBins];
  int32_t delayLogging;
  AecFarSpectrum* farEstimator;
  AecNearSpectrum* nearEstimator;
  int32_t partitions;
  int32_t filterDiverged;

  AecFft* fft;
};

int AecCore_Create(AecCore** core);
void AecCore_Free(AecCore* core);
int AecCore_Init(AecCore* core, int rate);
void AecCore_SetConfig(AecCore* core, int nlpMode, int metricsMode, int delayLogging);
void AecCore_ProcessFrames(AecCore* core, const float* const* nearBands, int bandCount, int samples, int delay,
                           float* const* outBands);
// One far-end block of 128 samples (the previous and the current 64); a full ring drops its oldest.
void AecCore_BufferFarBlock(AecCore* core, const float* block);
// Moves the far read position by n blocks (negative: back); returns the blocks actually moved.
int AecCore_MoveFarReadPtr(AecCore* core, int n);

// Suppression and metrics (the second stage of the block pipeline).
void AecCore_InitMetrics(AecCore* core);
void AecCore_SuppressEcho(AecCore* core, const float* error, const float* farBlock, float* out,
                          float outHigh[][kAecBlock]);
void AecCore_UpdateLevel(AecPowerLevel* level, const AecComplex* bins);
void AecCore_UpdateMetrics(AecCore* core);
void AecCore_GetStats(const AecCore* core, AecStats* erl, AecStats* erle, AecStats* aNlp);
