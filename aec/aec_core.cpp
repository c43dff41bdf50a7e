/*
 * Recuts 80-sample frames into 64-sample blocks and runs them through echo subtraction and
 * suppression. AecCore_BufferFarBlock fills the far ring; AecCore_ProcessFrames queues near
 * samples, shifts the far read position to match the delay and calls ProcessBlock while a full
 * block is waiting. ProcessBlock transforms both signals, refreshes the powers SubtractEcho
 * divides by, then hands the error to AecCore_SuppressEcho and queues the result. Far spectra,
 * filter and smoothed powers persist in the AecCore record between blocks. AecCore_Create comes
 * first, then AecCore_Init, then AecCore_SetConfig for modes other than the defaults.
 */
#include "aec/aec_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSubBlockLookahead = 15;  // blocks the near word waits before it is matched
constexpr int kRingSamples = 144;       // near and out rings: room for two frames minus a block

void Magnitudes(const AecComplex* x, float* mag) {
  for (int k = 0; k < kAecBins; ++k) mag[k] = std::sqrt(x[k].re * x[k].re + x[k].im * x[k].im);
}

// y += a w.
void MultiplyAdd(const AecComplex* __restrict a, const AecComplex* __restrict w, AecComplex* __restrict y) {
  for (int k = 0; k < kAecBins; ++k) {
    y[k].re += a[k].re * w[k].re - a[k].im * w[k].im;
    y[k].im += a[k].re * w[k].im + a[k].im * w[k].re;
  }
}

// g = conj(a) e.
void ConjugateMultiply(const AecComplex* __restrict a, const AecComplex* __restrict e, AecComplex* __restrict g) {
  for (int k = 0; k < kAecBins; ++k) {
    g[k].re = a[k].re * e[k].re + a[k].im * e[k].im;
    g[k].im = a[k].re * e[k].im - a[k].im * e[k].re;
  }
}

// Echo estimate from the far spectra of the last partitions (the newest, at farPos, already
// holds this block's), its subtraction from the near block, and the normalised adaptation of
// every partition. Gives the 64 error samples.
void SubtractEcho(AecCore* c, const float* nearNew, float* error) {
  const int parts = c->partitions;
  // The flag is consumed before filtering, so this block's echo estimate is zero and error equals
  // the near block; adaptation then restarts from an empty filter.
  if (c->filterDiverged) {
    std::memset(c->filterSpectra, 0, sizeof(c->filterSpectra));
    c->filterDiverged = 0;
  }

  // Filter: Y = sum over partitions of X(i) W(i).
  alignas(kAecAlign) AecComplex y[kAecBinStride];
  std::memset(y, 0, sizeof(y));
  // Partition i pairs with the far block from i blocks ago, so the filter table stays in place
  // while farPos moves.
  for (int i = 0; i < parts; ++i) MultiplyAdd(c->farSpectra[(c->farPos + i) % parts], c->filterSpectra[i], y);
  alignas(kAecAlign) float t[kAecFftSize];
  AecFft_Inverse(c->fft, y, 2.f / kAecFftSize, t);
  // Overlap-save: the first 64 outputs of the circular convolution are wrapped around, and the
  // last 64 line up with nearNew.
  for (int k = 0; k < kAecBlock; ++k) error[k] = nearNew[k] - t[kAecBlock + k];

  alignas(kAecAlign) float padded[kAecFftSize];
  // Zeros in front put the error where the valid outputs were, so the correlation with the far
  // block has lags 0..63 in its first half.
  std::memset(padded, 0, sizeof(float) * kAecBlock);
  std::memcpy(padded + kAecBlock, error, sizeof(float) * kAecBlock);
  alignas(kAecAlign) AecComplex e[kAecBinStride];
  AecFft_Forward(c->fft, padded, e);
  // The level has to be taken before the loop below overwrites e with the scaled step.
  if (c->metricsMode == 1) AecCore_UpdateLevel(&c->linearOutLevel, e);

  // Normalise the error by the far power, limit it and apply the step size (a scale of exactly 1
  // where the error is below the limit).
  for (int k = 0; k < kAecBins; ++k) {
    // With a limit of 1.5e-6 and a step of 0.5, a normalised magnitude of 6e-6 gets s = 0.25 and
    // ends as 7.5e-7. The small constant keeps the division finite when the far power is 0.
    const float inv = 1.f / (c->farPower[k] + 1e-10f);
    float re = e[k].re * inv;
    float im = e[k].im * inv;
    const float a = std::sqrt(re * re + im * im);
    const float s = a > c->errorThreshold ? c->errorThreshold / (a + 1e-10f) : 1.f;
    re *= s;
    im *= s;
    e[k].re = re * c->stepSize;
    e[k].im = im * c->stepSize;
  }

  // Adapt: constrained gradient conj(X(i)) E, made causal by zeroing its second half in time.
  alignas(kAecAlign) AecComplex g[kAecBinStride];
  for (int i = 0; i < parts; ++i) {
    ConjugateMultiply(c->farSpectra[(c->farPos + i) % parts], e, g);
    AecFft_Inverse(c->fft, g, 2.f / kAecFftSize, t);
    // Without this cut the partition would grow taps beyond 64 samples, and their circular wrap
    // would reach the samples used as the echo estimate.
    std::memset(t + kAecBlock, 0, sizeof(float) * kAecBlock);
    AecFft_Forward(c->fft, t, g);
    AecComplex* w = c->filterSpectra[i];
    for (int k = 0; k < kAecBins; ++k) {
      w[k].re += g[k].re;
      w[k].im += g[k].im;
    }
  }
}

void ProcessBlock(AecCore* c) {
  const int highBands = c->bandCount - 1;
  float dummy[kAecBlock];
  void* ptr = nullptr;

  AecRingBuffer_Read(c->nearRing, &ptr, dummy, kAecBlock);
  std::memcpy(c->nearBlock + kAecBlock, ptr, sizeof(float) * kAecBlock);
  for (int b = 0; b < highBands; ++b) {
    AecRingBuffer_Read(c->nearRingHigh[b], &ptr, dummy, kAecBlock);
    std::memcpy(c->nearBlockHigh[b] + kAecBlock, ptr, sizeof(float) * kAecBlock);
  }

  alignas(kAecAlign) static const float kZeros[kAecFftSize] = {0};
  // With no far block queued, silence is used and the filter history still advances by one slot.
  // farBlock may refer to farCopy until the suppression call, so that buffer lives at function
  // scope.
  const float* farBlock = kZeros;
  alignas(kAecAlign) float farCopy[kAecFftSize];
  if (AecRingBuffer_Readable(c->farRing) > 0) {
    void* farPtr = nullptr;
    AecRingBuffer_Read(c->farRing, &farPtr, farCopy, 1);
    farBlock = static_cast<const float*>(farPtr);
  }

  // The far spectrum goes straight into the newest partition slot.
  if (--c->farPos < 0) c->farPos = c->partitions - 1;
  // Stepping downwards reuses the oldest slot: with 12 partitions, position 0 is followed by 11,
  // which held the oldest block.
  AecComplex* x = c->farSpectra[c->farPos];
  alignas(kAecAlign) AecComplex d[kAecBinStride];
  AecFft_Forward(c->fft, farBlock, x);
  AecFft_Forward(c->fft, c->nearBlock, d);

  for (int k = 0; k < kAecBins; ++k) {
    c->nearPower[k] = 0.9f * c->nearPower[k] + 0.1f * (d[k].re * d[k].re + d[k].im * d[k].im);
  }

  // The far word goes in before the near spectrum is matched, so history index 0 is this block.
  // The near word being matched is 15 blocks old, hence an echo 5 blocks late is counted at index
  // 20.
  if (c->delayLogging) {
    float mag[kAecBins];
    Magnitudes(x, mag);
    AecDelayEstimator_AddFarSpectrum(c->farEstimator, mag, kAecBins);
    Magnitudes(d, mag);
    int estimate = AecDelayEstimator_ProcessNearSpectrum(c->nearEstimator, mag, kAecBins);
    if (estimate >= 0) {
      if (estimate >= kAecDelayBins) estimate = kAecDelayBins - 1;
      c->delayHistogram[estimate]++;
    }
  }

  // Scaling by the partition count makes farPower approximate the energy over the whole filter
  // length: a steady bin power p settles at 12p with 12 partitions. SubtractEcho divides by it, so
  // the update comes first.
  const float parts = static_cast<float>(c->partitions);
  for (int k = 0; k < kAecBins; ++k) {
    c->farPower[k] = 0.9f * c->farPower[k] + 0.1f * parts * (x[k].re * x[k].re + x[k].im * x[k].im);
  }

  // Noise floor: a slowly rising minimum of the near power, ramped in over the first blocks.
  if (c->noiseCount > 50) {
    // Tracking waits 51 blocks because nearPower starts at 0 and would pull the minimum down while
    // still climbing.
    for (int k = 0; k < kAecBins; ++k) {
      if (c->nearPower[k] < c->noiseMin[k]) {
        // A new low is taken nine tenths of the way: from 100 with a near power of 50, the floor
        // becomes 55 * 1.0002, about 55.01. Otherwise it creeps up by 0.02 percent a block and can
        // follow rising noise.
        c->noiseMin[k] = (c->nearPower[k] + 0.1f * (c->noiseMin[k] - c->nearPower[k])) * 1.0002f;
      } else {
        c->noiseMin[k] *= 1.0002f;
      }
    }
  }
  // noiseMin starts at 1e6 and would overstate the noise, so the first 500 * mult blocks use
  // noiseStartMin, which climbs from 0 by 0.1 percent of the gap per block and copies noiseMin
  // once that is no longer above it.
  if (c->noiseCount < 500 * c->mult) {
    c->noiseCount++;
    for (int k = 0; k < kAecBins; ++k) {
      if (c->noiseMin[k] > c->noiseStartMin[k]) {
        c->noiseStartMin[k] = 0.999f * c->noiseStartMin[k] + 0.001f * c->noiseMin[k];
      } else {
        c->noiseStartMin[k] = c->noiseMin[k];
      }
    }
    // This points into the record itself, so a bytewise copy of an AecCore would still refer to
    // the source's noise floor.
    c->noisePower = c->noiseStartMin;
  } else {
    c->noisePower = c->noiseMin;
  }

  float error[kAecBlock];
  SubtractEcho(c, c->nearBlock + kAecBlock, error);

  float out[kAecBlock];
  float outHigh[kAecHighBands][kAecBlock];
  AecCore_SuppressEcho(c, error, farBlock, out, outHigh);

  if (c->metricsMode == 1) {
    AecCore_UpdateLevel(&c->farLevel, x);
    AecCore_UpdateLevel(&c->nearLevel, d);
    AecCore_UpdateMetrics(c);
  }

  AecRingBuffer_Write(c->outRing, out, kAecBlock);
  // Main and high outputs are queued in equal amounts; AecCore_ProcessFrames relies on this when
  // it measures outRing alone.
  for (int b = 0; b < highBands; ++b) AecRingBuffer_Write(c->outRingHigh[b], outHigh[b], kAecBlock);
}

// Near samples enter the rings on the 16-bit scale.
void WriteClamped(AecRingBuffer* ring, const float* src) {
  float frame[kAecFrame];
  for (int i = 0; i < kAecFrame; ++i) frame[i] = std::min(32767.f, std::max(-32768.f, src[i]));
  AecRingBuffer_Write(ring, frame, kAecFrame);
}

void ReadOut(AecRingBuffer* ring, float* dst) {
  void* ptr = nullptr;
  AecRingBuffer_Read(ring, &ptr, dst, kAecFrame);
  // The read can leave the samples outside dst, in which case they are copied over.
  if (ptr != dst) std::memcpy(dst, ptr, sizeof(float) * kAecFrame);
}

}  // namespace

// Allocates without initialising: bandCount stays 0, so AecCore_ProcessFrames ignores calls with
// one or more bands until AecCore_Init has run. If a later allocation fails, *out stays null.
int AecCore_Create(AecCore** out) {
  if (!out) return -1;
  *out = nullptr;
  constexpr size_t kBytes = (sizeof(AecCore) + kAecAlign - 1) / kAecAlign * kAecAlign;
  auto* c = static_cast<AecCore*>(std::aligned_alloc(kAecAlign, kBytes));
  if (!c) return -1;
  // Zeroing matters to the error path: handles whose allocation was not reached are null when
  // AecCore_Free walks them.
  std::memset(c, 0, kBytes);
  bool ok = (c->nearRing = AecRingBuffer_Create(kRingSamples, sizeof(float))) != nullptr &&
            (c->outRing = AecRingBuffer_Create(kRingSamples, sizeof(float))) != nullptr;
  for (int b = 0; ok && b < kAecHighBands; ++b) {
    ok = (c->nearRingHigh[b] = AecRingBuffer_Create(kRingSamples, sizeof(float))) != nullptr &&
         (c->outRingHigh[b] = AecRingBuffer_Create(kRingSamples, sizeof(float))) != nullptr;
  }
  ok = ok && (c->farRing = AecRingBuffer_Create(kAecFarBlocks, sizeof(float) * kAecFftSize)) != nullptr;
  ok = ok && (c->farEstimator = AecDelayEstimator_CreateFar()) != nullptr;
  ok = ok && (c->nearEstimator = AecDelayEstimator_CreateNear(c->farEstimator)) != nullptr;
  ok = ok && (c->fft = AecFft_Create()) != nullptr;
  if (!ok) {
    AecCore_Free(c);
    return -1;
  }
  // Set once here; AecCore_Init resets the estimator's histories but leaves the lookahead in
  // place.
  AecDelayEstimator_SetLookahead(c->nearEstimator, kSubBlockLookahead);
  *out = c;
  return 0;
}

void AecCore_Free(AecCore* c) {
  if (!c) return;
  AecRingBuffer_Free(c->nearRing);
  AecRingBuffer_Free(c->outRing);
  for (int b = 0; b < kAecHighBands; ++b) {
    AecRingBuffer_Free(c->nearRingHigh[b]);
    AecRingBuffer_Free(c->outRingHigh[b]);
  }
  AecRingBuffer_Free(c->farRing);
  // The near half borrows the far half's history, so the borrower is released first.
  AecDelayEstimator_FreeNear(c->nearEstimator);
  AecDelayEstimator_FreeFar(c->farEstimator);
  AecFft_Free(c->fft);
  std::free(c);
}

// Rates 8000, 16000, 32000 and 48000 give 1, 1, 2 and 3 bands, the last using both high-band
// slots; mult becomes 1, 2, 2 and 2. The modes return to defaults, so AecCore_SetConfig must be
// applied again afterwards.
int AecCore_Init(AecCore* c, int rate) {
  if (!c) return -1;
  c->rate = rate;
  if (rate == 8000) {
    c->stepSize = 0.6f;
    c->errorThreshold = 2e-6f;
    c->bandCount = 1;
  } else {
    c->stepSize = 0.5f;
    c->errorThreshold = 1.5e-6f;
    c->bandCount = rate / 16000;
  }

  AecRingBuffer_Init(c->nearRing);
  AecRingBuffer_Init(c->outRing);
  for (int b = 0; b < kAecHighBands; ++b) {
    AecRingBuffer_Init(c->nearRingHigh[b]);
    AecRingBuffer_Init(c->outRingHigh[b]);
  }
  AecRingBuffer_Init(c->farRing);
  c->systemDelay = 0;

  if (AecDelayEstimator_InitFar(c->farEstimator) != 0) return -1;
  if (AecDelayEstimator_InitNear(c->nearEstimator) != 0) return -1;

  c->delayLogging = 0;
  std::memset(c->delayHistogram, 0, sizeof(c->delayHistogram));
  c->partitions = kAecPartitions;
  AecDelayEstimator_SetAllowedOffset(c->nearEstimator, c->partitions / 2);
  AecDelayEstimator_EnableRobustValidation(c->nearEstimator, 1);

  c->nlpMode = 1;
  c->mult = c->bandCount == 1 ? rate / 8000 : 2;

  c->compensatedDelay = 0;
  std::memset(c->nearBlock, 0, sizeof(c->nearBlock));
  std::memset(c->errorBlock, 0, sizeof(c->errorBlock));
  std::memset(c->nearBlockHigh, 0, sizeof(c->nearBlockHigh));
  std::memset(c->farPower, 0, sizeof(c->farPower));
  std::memset(c->nearPower, 0, sizeof(c->nearPower));
  std::memset(c->noiseStartMin, 0, sizeof(c->noiseStartMin));
  std::memset(c->farSpectra, 0, sizeof(c->farSpectra));
  std::memset(c->filterSpectra, 0, sizeof(c->filterSpectra));
  std::memset(c->farWindowedSpectra, 0, sizeof(c->farWindowedSpectra));
  c->farWindowedPos = 0;
  std::memset(c->nearErrorCross, 0, sizeof(c->nearErrorCross));
  std::memset(c->nearFarCross, 0, sizeof(c->nearFarCross));
  std::memset(c->errorPsd, 0, sizeof(c->errorPsd));
  std::memset(c->overlapBuf, 0, sizeof(c->overlapBuf));
  c->farPos = 0;
  c->noiseCount = 0;
  c->peakCount = 0;
  c->echoPartition = 0;
  c->nearState = c->echoState = c->divergeState = 0;
  c->newMinFlag = 0;
  c->newMinCount = 0;
  c->filterDiverged = 0;
  for (int k = 0; k < kAecBins; ++k) {
    c->noiseMin[k] = 1e6f;
    c->farPsd[k] = 1.f;
    c->nearPsd[k] = 1.f;
  }
  c->noisePower = c->noiseStartMin;
  c->gainMin = c->gainLocalMin = c->farCoherenceAvgMin = 1.f;
  c->overdrive = c->overdriveSmooth = 2.f;
  c->seed = 777;

  c->metricsMode = 1;
  AecCore_InitMetrics(c);
  return 0;
}

void AecCore_SetConfig(AecCore* c, int nlpMode, int metricsMode, int delayLogging) {
  if (!c) return;
  c->nlpMode = (nlpMode >= 0 && nlpMode <= 2) ? nlpMode : 1;
  c->metricsMode = metricsMode;
  // A nonzero value restarts the metrics even if they were already on; delay logging restarts its
  // histogram likewise.
  if (metricsMode) AecCore_InitMetrics(c);
  c->delayLogging = delayLogging;
  if (delayLogging) std::memset(c->delayHistogram, 0, sizeof(c->delayHistogram));
}

void AecCore_BufferFarBlock(AecCore* c, const float* block) {
  if (AecRingBuffer_Writable(c->farRing) == 0) {
    // Dropping the oldest block moves the read side, so systemDelay loses 64 samples: a block
    // carries 128, but half of them repeat the previous block.
    c->systemDelay -= kAecBlock * AecRingBuffer_MoveReadPtr(c->farRing, 1);
  }
  AecRingBuffer_Write(c->farRing, block, 1);
}

// n counts blocks and systemDelay counts samples: a full move by -3 raises systemDelay by 192.
int AecCore_MoveFarReadPtr(AecCore* c, int n) {
  const int moved = AecRingBuffer_MoveReadPtr(c->farRing, n);
  c->systemDelay -= kAecBlock * moved;
  return moved;
}

// A null argument or a different bandCount leaves the outputs untouched, and a tail shorter than
// 80 samples is not processed.
void AecCore_ProcessFrames(AecCore* c, const float* const* nearBands, int bandCount, int samples, int delay,
                           float* const* outBands) {
  if (!c || !nearBands || !outBands || bandCount != c->bandCount) return;
  for (int f = 0; f + kAecFrame <= samples; f += kAecFrame) {
    for (int b = 0; b < bandCount; ++b) WriteClamped(b == 0 ? c->nearRing : c->nearRingHigh[b - 1], nearBands[b] + f);

    // Less than a frame of far data is left, so earlier blocks are replayed as a cushion: 2 blocks
    // with mult 1, 3 with mult 2.
    if (c->systemDelay < kAecFrame) AecCore_MoveFarReadPtr(c, -(c->mult + 1));

    // compensatedDelay remembers the shift already applied, so just the difference is moved. From
    // 0 with a delay of 100, -132 / 64 truncates to -2 and compensatedDelay becomes 128; the next
    // frame gives -4 / 64 = 0. The pointer rests while compensatedDelay minus delay lies between
    // -32 and 96.
    const int moved = AecRingBuffer_MoveReadPtr(c->farRing, (c->compensatedDelay - delay - 32) / kAecBlock);
    c->compensatedDelay -= kAecBlock * moved;

    while (AecRingBuffer_Readable(c->nearRing) >= static_cast<size_t>(kAecBlock)) ProcessBlock(c);

    // Four frames of 80 make five blocks of 64, so far consumption is charged per frame here and
    // not in ProcessBlock.
    c->systemDelay -= kAecFrame;

    // After initialisation the first three frames yield one block each, so the read position goes
    // back 16 samples each time. The fourth yields two, and from then on the leftovers of 48, 32,
    // 16 and 0 samples cover the need. The high bands move by the same amount to stay in step.
    const int held = static_cast<int>(AecRingBuffer_Readable(c->outRing));
    if (held < kAecFrame) {
      AecRingBuffer_MoveReadPtr(c->outRing, held - kAecFrame);
      for (int b = 1; b < bandCount; ++b) AecRingBuffer_MoveReadPtr(c->outRingHigh[b - 1], held - kAecFrame);
    }
    ReadOut(c->outRing, outBands[0] + f);
    for (int b = 1; b < bandCount; ++b) ReadOut(c->outRingHigh[b - 1], outBands[b] + f);
  }
}
