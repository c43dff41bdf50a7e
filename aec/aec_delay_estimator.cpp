/*
 * Searches the far history for the word that best matches the near word and keeps the accepted
 * delay until another candidate passes the checks. For a block, AecDelayEstimator_AddFarSpectrum
 * pushes a far word, then AecDelayEstimator_ProcessNearSpectrum compares a near word with the
 * history and updates averages, histogram and delay. The near object borrows that history from the
 * far object, which must outlive its use. Both halves are initialised after creation; lookahead,
 * allowed offset and validation settings survive that.
 */
#include "aec/aec_delay_estimator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBandFirst = 12;  // bins 12..43 give the 32 bits of a word
constexpr int kBandLast = 43;
constexpr int32_t kProbabilityStart = 16384;  // 32 bits in Q9
constexpr int32_t kMeanStart = 10240;         // 20 bits in Q9
// Also Q9: 1024 is 2 bits, 8704 is 17 bits and 2816 is 5.5 bits.
constexpr int32_t kProbabilityOffset = 1024;
constexpr int32_t kProbabilityLowerLimit = 8704;
constexpr int32_t kProbabilityMinSpread = 2816;
constexpr float kHistogramMax = 3000.f;
constexpr float kLastHistogramMax = 250.f;
constexpr float kMinHistogramThreshold = 1.5f;
constexpr int kMinRequiredHits = 10;
constexpr int kMaxHitsWhenPossiblyNonCausal = 10;
constexpr int kMaxHitsWhenPossiblyCausal = 1000;
constexpr float kFractionSlope = 0.05f;
constexpr float kMinFractionWhenPossiblyCausal = 0.5f;
constexpr float kMinFractionWhenPossiblyNonCausal = 0.25f;

// Parallel bit count of a 32-bit word.
inline int BitCount(uint32_t v) {
  // Sums pairs, then nibbles, then bytes; the multiplication adds the four byte counts into the
  // top byte. For 0xF the steps give 0xA, then 4, and the result is 4.
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return static_cast<int>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// Raises the candidate's score by the valley depth and lowers the others. Around the last delay
// the loss is at first just the gap between its average and the candidate's: a valley of 4096
// gives a depth of 0.25, while averages of 9216 and 8192 cost the last delay 0.0625.
void UpdateHistogram(AecBinaryDelayEstimator* e, int candidate, int32_t valley, int32_t valleyLevel) {
  const float depth = static_cast<float>(valley) / 16384.f;
  float decrease = depth;
  // A candidate earlier than the last delay ends that protection at 10 hits in a row, a later one
  // at 1000.
  const int maxHits = candidate < e->lastDelay ? kMaxHitsWhenPossiblyNonCausal : kMaxHitsWhenPossiblyCausal;
  if (candidate != e->lastCandidateDelay) {
    e->candidateHits = 0;
    e->lastCandidateDelay = candidate;
  }
  e->candidateHits++;
  e->histogram[candidate] = std::min(e->histogram[candidate] + depth, kHistogramMax);
  if (e->candidateHits < maxHits) {
    decrease = static_cast<float>(e->meanBitCounts[e->compareDelay] - valleyLevel) / 16384.f;
  }
  for (int i = 0; i < e->historySize; ++i) {
    const bool inLast = i >= e->lastDelay - 2 && i <= e->lastDelay + 1 && i != candidate;
    // The two positions before the candidate and the one after it keep their score, unless they
    // also lie around the last delay.
    const bool inCandidate = i >= candidate - 2 && i <= candidate + 1;
    if (inLast) {
      e->histogram[i] -= decrease;
    } else if (!inCandidate) {
      e->histogram[i] -= depth;
    }
    if (e->histogram[i] < 0.f) e->histogram[i] = 0.f;
  }
}

// Share of the reference score a candidate must reach. With an allowed offset of 6, a delay 10
// blocks later needs 0.8, falling to 0.5 from 16 blocks on; one block earlier needs 0.3, rising to
// 1 at 15 blocks earlier.
float HistogramFraction(const AecBinaryDelayEstimator* e, int candidate) {
  const int d = candidate - e->lastDelay;
  if (d > e->allowedOffset) {
    return std::max(1.f - kFractionSlope * static_cast<float>(d - e->allowedOffset), kMinFractionWhenPossiblyCausal);
  }
  if (d < 0) {
    return std::min(kMinFractionWhenPossiblyNonCausal - kFractionSlope * static_cast<float>(d), 1.f);
  }
  return 1.f;
}

}  // namespace

AecFarSpectrum* AecDelayEstimator_CreateFar() {
  auto* far = static_cast<AecFarSpectrum*>(std::calloc(1, sizeof(AecFarSpectrum)));
  if (!far) return nullptr;
  far->binaryFar = static_cast<AecBinaryFarHistory*>(std::calloc(1, sizeof(AecBinaryFarHistory)));
  if (!far->binaryFar) {
    std::free(far);
    return nullptr;
  }
  far->binaryFar->historySize = kAecFarHistory;
  far->spectrumSize = kAecEstimatorBins;
  return far;
}

void AecDelayEstimator_FreeFar(AecFarSpectrum* far) {
  if (!far) return;
  std::free(far->binaryFar);
  std::free(far);
}

AecNearSpectrum* AecDelayEstimator_CreateNear(AecFarSpectrum* far) {
  if (!far || !far->binaryFar) return nullptr;
  auto* near = static_cast<AecNearSpectrum*>(std::calloc(1, sizeof(AecNearSpectrum)));
  if (!near) return nullptr;
  near->binary = static_cast<AecBinaryDelayEstimator*>(std::calloc(1, sizeof(AecBinaryDelayEstimator)));
  if (!near->binary) {
    std::free(near);
    return nullptr;
  }
  AecBinaryDelayEstimator* e = near->binary;
  // Borrowed, not owned: AecDelayEstimator_FreeNear leaves it alone.
  e->farHistory = far->binaryFar;
  e->historySize = far->binaryFar->historySize;
  e->nearHistorySize = kAecNearHistory;
  e->lookahead = kAecNearHistory - 1;
  e->allowedOffset = 0;
  e->robustValidation = 1;
  near->spectrumSize = far->spectrumSize;
  return near;
}

void AecDelayEstimator_FreeNear(AecNearSpectrum* near) {
  if (!near) return;
  std::free(near->binary);
  std::free(near);
}

int AecDelayEstimator_InitFar(AecFarSpectrum* far) {
  if (!far || !far->binaryFar) return -1;
  std::memset(far->binaryFar->binaryFarHistory, 0, sizeof(far->binaryFar->binaryFarHistory));
  std::memset(far->binaryFar->farBitCounts, 0, sizeof(far->binaryFar->farBitCounts));
  std::memset(far->meanFarSpectrum, 0, sizeof(far->meanFarSpectrum));
  far->farInitialised = 0;
  return 0;
}

int AecDelayEstimator_InitNear(AecNearSpectrum* near) {
  if (!near || !near->binary) return -1;
  AecBinaryDelayEstimator* e = near->binary;
  std::memset(e->bitCounts, 0, sizeof(e->bitCounts));
  std::memset(e->binaryNearHistory, 0, sizeof(e->binaryNearHistory));
  // Runs one past the last real delay: entry historySize keeps score 0 and serves as the reference
  // through compareDelay until a delay is accepted.
  for (int i = 0; i <= e->historySize; ++i) {
    e->meanBitCounts[i] = kMeanStart;
    e->histogram[i] = 0.f;
  }
  e->minimumProbability = kProbabilityStart;
  e->lastDelayProbability = kProbabilityStart;
  e->lastDelay = -2;
  e->lastCandidateDelay = -2;
  e->compareDelay = e->historySize;
  e->candidateHits = 0;
  e->lastDelayHistogram = 0.f;
  std::memset(near->meanNearSpectrum, 0, sizeof(near->meanNearSpectrum));
  near->nearInitialised = 0;
  return 0;
}

int AecDelayEstimator_SetLookahead(AecNearSpectrum* near, int n) {
  if (!near || !near->binary) return -1;
  if (n < 0 || n > near->binary->nearHistorySize - 1) return -1;
  near->binary->lookahead = n;
  return 0;
}

void AecDelayEstimator_SetAllowedOffset(AecNearSpectrum* near, int n) {
  if (near && near->binary && n >= 0) near->binary->allowedOffset = n;
}

void AecDelayEstimator_EnableRobustValidation(AecNearSpectrum* near, int enable) {
  if (near && near->binary) near->binary->robustValidation = enable ? 1 : 0;
}

uint32_t AecDelayEstimator_BinarySpectrum(const float* s, float* mean, int32_t* initialised) {
  // The first spectrum with energy in these bands seeds the means at half its values, so its
  // positive bands set their bits: 8 seeds 4, the update gives 4.0625, and 8 lies above it. Bands
  // that are still 0 keep a mean of 0.
  if (*initialised == 0) {
    for (int k = kBandFirst; k <= kBandLast; ++k) {
      if (s[k] > 0.f) {
        mean[k] = 0.5f * s[k];
        *initialised = 1;
      }
    }
  }
  uint32_t word = 0;
  for (int k = kBandFirst; k <= kBandLast; ++k) {
    mean[k] += (s[k] - mean[k]) / 64.f;
    // The comparison is strict, so silence gives the word 0, which AecDelayEstimator_Process
    // recognises by its bit count.
    if (s[k] > mean[k]) word |= 1u << (k - kBandFirst);
  }
  return word;
}

void AecDelayEstimator_AddFar(AecBinaryFarHistory* far, uint32_t word) {
  const int n = far->historySize;
  // Both arrays shift together so that an index means the same age in each; the ranges overlap,
  // hence memmove.
  std::memmove(far->binaryFarHistory + 1, far->binaryFarHistory, (n - 1) * sizeof(uint32_t));
  std::memmove(far->farBitCounts + 1, far->farBitCounts, (n - 1) * sizeof(int32_t));
  far->binaryFarHistory[0] = word;
  far->farBitCounts[0] = BitCount(word);
}

int AecDelayEstimator_Process(AecBinaryDelayEstimator* e, uint32_t nearWord) {
  const AecBinaryFarHistory* far = e->farHistory;
  if (!far || far->historySize != e->historySize) return -1;
  const int n = e->historySize;
  if (e->nearHistorySize > 1) {
    std::memmove(e->binaryNearHistory + 1, e->binaryNearHistory, (e->nearHistorySize - 1) * sizeof(uint32_t));
    e->binaryNearHistory[0] = nearWord;
    // The word matched is lookahead blocks old, so far words newer than it are in the history too
    // and a far signal arriving late can still be found.
    nearWord = e->binaryNearHistory[e->lookahead];
  }
  for (int i = 0; i < n; ++i) e->bitCounts[i] = BitCount(nearWord ^ far->binaryFarHistory[i]);

  bool nonStationary = false;
  for (int i = 0; i < n; ++i) {
    // A far word without set bits says nothing about the match, so its average is held. If the
    // whole history is like that, no candidate is scored or accepted.
    if (far->farBitCounts[i] <= 0) continue;
    nonStationary = true;
    // More set bits mean faster averaging: 1 bit gives a shift of 13, 16 bits give 10 and 32 bits
    // give 7.
    const int shift = 13 - ((3 * far->farBitCounts[i]) >> 4);
    const int32_t d = (e->bitCounts[i] << 9) - e->meanBitCounts[i];
    // The magnitude is shifted, so both directions round towards zero; shifting a negative value
    // directly would drag the average down. With shift 10, 4 differing bits against a mean of
    // 10240 give -8192 and move it by -8.
    e->meanBitCounts[i] += d >= 0 ? (d >> shift) : -((-d) >> shift);
  }

  int candidate = -1;
  int32_t best = kProbabilityStart;
  int32_t worst = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t v = e->meanBitCounts[i];
    // On equal averages the smaller delay wins.
    if (v < best) {
      best = v;
      candidate = i;
    }
    if (v > worst) worst = v;
  }
  const int32_t valley = worst - best;

  // The threshold can only fall, and only on a distinct valley: a best of 8000 gives 9024, while
  // 7000 is held at 8704.
  if (e->minimumProbability > kProbabilityLowerLimit && valley > kProbabilityMinSpread) {
    const int32_t limit = std::max(best + kProbabilityOffset, kProbabilityLowerLimit);
    if (e->minimumProbability > limit) e->minimumProbability = limit;
  }
  // The accepted level ages by 1/512 bit per call, so a later candidate need not match quite as
  // well as the old one did.
  e->lastDelayProbability++;
  bool valid = valley > kProbabilityOffset && (best < e->minimumProbability || best < e->lastDelayProbability);

  if (nonStationary && candidate >= 0) UpdateHistogram(e, candidate, valley, best);

  if (e->robustValidation) {
    const bool histValid =
        candidate >= 0 && e->candidateHits > kMinRequiredHits &&
        e->histogram[candidate] >=
            std::max(e->histogram[e->compareDelay] * HistogramFraction(e, candidate), kMinHistogramThreshold);
    // Before the first acceptance either test is enough. Afterwards the histogram must agree,
    // together with the level test or with a score above the one saved at the last change.
    valid = (e->lastDelay < 0 && (valid || histValid)) || (valid && histValid) ||
            (histValid && e->histogram[candidate] > e->lastDelayHistogram);
  }

  if (nonStationary && valid && candidate >= 0) {
    if (candidate != e->lastDelay) {
      e->lastDelayHistogram = std::min(e->histogram[candidate], kLastHistogramMax);
      // The old delay can score higher, since HistogramFraction may ask for less than its full
      // score: 80 against 100 passes at a fraction of 0.8. It is cut to 80 here so that it keeps
      // no lead over the new delay.
      if (e->histogram[e->compareDelay] > e->histogram[candidate]) {
        e->histogram[e->compareDelay] = e->histogram[candidate];
      }
    }
    e->lastDelay = candidate;
    if (best < e->lastDelayProbability) e->lastDelayProbability = best;
    e->compareDelay = candidate;
  }
  // A rejected candidate leaves the earlier delay in force, so the result may be older than this
  // block.
  return e->lastDelay;
}

void AecDelayEstimator_AddFarSpectrum(AecFarSpectrum* far, const float* magnitudes, int size) {
  if (!far || !far->binaryFar || !magnitudes || size != kAecEstimatorBins || far->spectrumSize != size) return;
  const uint32_t word = AecDelayEstimator_BinarySpectrum(magnitudes, far->meanFarSpectrum, &far->farInitialised);
  AecDelayEstimator_AddFar(far->binaryFar, word);
}

// The far spectrum of the same block has to be added first; otherwise the matching index comes out
// one lower.
int AecDelayEstimator_ProcessNearSpectrum(AecNearSpectrum* near, const float* magnitudes, int size) {
  if (!near || !near->binary || !magnitudes || size != kAecEstimatorBins || near->spectrumSize != size) return -1;
  const uint32_t word = AecDelayEstimator_BinarySpectrum(magnitudes, near->meanNearSpectrum, &near->nearInitialised);
  return AecDelayEstimator_Process(near->binary, word);
}
