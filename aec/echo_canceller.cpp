#include "aec/echo_canceller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aec/aec_instance.h"

namespace {

constexpr int kPreBufferSamples = 448;
constexpr int kMaxDelayMs = 500;
constexpr int kMaxStartBlocks = 62;

bool ValidCount(int samples) { return samples == 80 || samples == 160; }

bool AllFinite(const float* x, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

// One run of the start-up check: measures how stable the reported delay is, then lets the
// canceller start once enough far end is buffered (dropping any excess).
void StartupCheck(AecInstance* a, int blocksPerFrame) {
  if (a->checkingBuffer == 1) {
    a->checkCount++;
    if (a->stableCount == 0) {
      a->firstDelay = a->reportedDelayMs;
      a->stableSum = 0;
    }
    const double spread = std::max(0.2 * a->reportedDelayMs, 8.0);
    if (std::fabs(static_cast<double>(a->firstDelay - a->reportedDelayMs)) < spread) {
      a->stableSum += a->reportedDelayMs;
      a->stableCount++;
    } else {
      a->stableCount = 0;
    }
    if (a->stableCount * blocksPerFrame >= 6) {
      a->startBlocks =
          std::min((3 * a->stableSum * a->rateFactor * 8) / (4 * a->stableCount * 64), kMaxStartBlocks);
      a->checkingBuffer = 0;
    }
    if (a->checkCount * blocksPerFrame > 50) {
      a->startBlocks = std::min(3 * a->reportedDelayMs * a->rateFactor / 40, kMaxStartBlocks);
      a->checkingBuffer = 0;
    }
    if (a->checkingBuffer == 1) return;
  }
  const int overhead = a->core->systemDelay / 64 - a->startBlocks;
  if (overhead == 0) {
    a->startupPhase = 0;
  } else if (overhead > 0) {
    AecCore_MoveFarReadPtr(a->core, overhead);
    a->startupPhase = 0;
  }
}

// Follows the delay the sound card reports against the far end buffered, and changes the delay
// the core compensates only after a sustained difference.
void DelayFilter(AecInstance* a) {
  AecCore* core = a->core;
  int current = a->reportedDelayMs * 8 * a->rateFactor - core->systemDelay + 80 * a->rateFactor;
  if (current < 64) current += 64 * AecCore_MoveFarReadPtr(core, 1);

  a->smoothedDelay = std::max<int16_t>(a->smoothedDelay, 0);
  const double smoothed = 0.8 * a->smoothedDelay + 0.2 * current;
  a->smoothedDelay = static_cast<int16_t>(std::max(0, static_cast<int>(smoothed)));

  const int diff = a->smoothedDelay - a->acceptedDelay;
  if (diff > 224) {
    a->delayChangeCount = a->lastDelayDiff < 96 ? 0 : a->delayChangeCount + 1;
  } else if (diff < 96 && a->acceptedDelay > 0) {
    a->delayChangeCount = a->lastDelayDiff > 224 ? 0 : a->delayChangeCount + 1;
  } else {
    a->delayChangeCount = 0;
  }
  a->lastDelayDiff = static_cast<int16_t>(diff);
  if (a->delayChangeCount > 25) a->acceptedDelay = std::max(a->smoothedDelay - 160, 0);
}

}  // namespace

extern "C" {

int AecCreate(AecInstance** handle) {
  if (!handle) return -1;
  *handle = nullptr;
  auto* a = static_cast<AecInstance*>(std::calloc(1, sizeof(AecInstance)));
  if (!a) return -1;
  if (AecCore_Create(&a->core) != 0 ||
      (a->farPreBuffer = AecRingBuffer_Create(kPreBufferSamples, sizeof(float))) == nullptr) {
    AecFree(a);
    return -1;
  }
  a->initFlag = 0;
  *handle = a;
  return 0;
}

int AecFree(AecInstance* a) {
  if (!a) return -1;
  AecRingBuffer_Free(a->farPreBuffer);
  AecCore_Free(a->core);
  std::free(a);
  return 0;
}

int AecInit(AecInstance* a, int32_t sampleRate, int32_t cardRate, int16_t nlpMode) {
  if (!a) return -1;
  if (sampleRate != 8000 && sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000) {
    return kAecBadParameter;
  }
  a->sampleRate = sampleRate;
  if (cardRate < 1 || cardRate > 96000) return kAecBadParameter;
  a->cardRate = cardRate;

  if (AecCore_Init(a->core, sampleRate) != 0) {
    a->initFlag = 0;
    return kAecUnspecifiedError;
  }
  AecRingBuffer_Init(a->farPreBuffer);
  AecRingBuffer_MoveReadPtr(a->farPreBuffer, -64);  // 64 zeros precede the first far sample

  a->initFlag = kAecInitialised;
  a->splitRate = sampleRate > 16000 ? 16000 : sampleRate;
  a->rateFactor = a->splitRate / 8000;

  a->stableSum = 0;
  a->stableCount = 0;
  a->firstDelay = 0;
  a->checkCount = 0;
  a->startBlocks = 0;
  a->lastDelayDiff = 0;
  a->delayChangeCount = 0;
  a->acceptedDelay = 0;
  a->smoothedDelay = -1;
  a->checkingBuffer = 1;
  a->startupPhase = 1;

  AecConfig config;
  config.nlpMode = nlpMode;
  config.skewMode = 0;
  config.metricsMode = 1;
  config.delayLogging = 1;
  return AecSetConfig(a, config);
}

int AecSetConfig(AecInstance* a, AecConfig config) {
  if (!a) return -1;
  if (a->initFlag != kAecInitialised) return kAecNotInitialised;
  if (config.skewMode != 0 && config.skewMode != 1) return kAecBadParameter;
  a->skewSwitch = config.skewMode;
  const int nlp = (config.nlpMode >= 0 && config.nlpMode <= 2) ? config.nlpMode : 1;
  if (config.metricsMode != 0 && config.metricsMode != 1) return kAecBadParameter;
  if (config.delayLogging != 0 && config.delayLogging != 1) return kAecBadParameter;
  AecCore_SetConfig(a->core, nlp, config.metricsMode, config.delayLogging);
  return 0;
}

int AecFeedFarEnd(AecInstance* a, const float* farEnd, int samples) {
  if (!a) return -1;
  if (!farEnd) return kAecNullPointer;
  if (a->initFlag != kAecInitialised) return kAecNotInitialised;
  if (!ValidCount(samples) || !AllFinite(farEnd, samples)) return kAecBadParameter;

  float clamped[160];
  for (int i = 0; i < samples; ++i) clamped[i] = std::min(32767.f, std::max(-32768.f, farEnd[i]));

  AecCore* core = a->core;
  core->systemDelay = std::max(core->systemDelay + samples, 0);
  AecRingBuffer_Write(a->farPreBuffer, clamped, samples);

  float block[kAecFftSize];
  while (AecRingBuffer_Readable(a->farPreBuffer) >= static_cast<size_t>(kAecFftSize)) {
    void* ptr = nullptr;
    AecRingBuffer_Read(a->farPreBuffer, &ptr, block, kAecFftSize);
    AecCore_BufferFarBlock(core, static_cast<const float*>(ptr));
    AecRingBuffer_MoveReadPtr(a->farPreBuffer, -kAecBlock);
  }
  return 0;
}

int AecProcess(AecInstance* a, const float* const* nearBands, int bandCount, float* const* outBands, int samples,
               int16_t delayMs, int32_t skew) {
  (void)skew;
  if (!a) return -1;
  if (!outBands || !nearBands) return kAecNullPointer;
  if (a->initFlag != kAecInitialised) return kAecNotInitialised;
  if (!ValidCount(samples)) return kAecBadParameter;
  // A frame shorter than 10 ms could never end the start-up phase.
  const int blocksPerFrame = samples / (a->rateFactor * 80);
  if (blocksPerFrame == 0) return kAecBadParameter;
  if (bandCount != a->core->bandCount) return kAecBadParameter;
  for (int b = 0; b < bandCount; ++b) {
    if (!nearBands[b] || !outBands[b]) return kAecNullPointer;
    if (!AllFinite(nearBands[b], samples)) return kAecBadParameter;
  }

  int result = 0;
  int delay = delayMs;
  if (delay < 0) {
    delay = 0;
    result = kAecBadParameterWarning;
  } else if (delay > kMaxDelayMs) {
    delay = kMaxDelayMs;
    result = kAecBadParameterWarning;
  }
  a->reportedDelayMs = static_cast<int16_t>(delay + 10);

  if (a->startupPhase == 1) {
    for (int b = 0; b < bandCount; ++b) {
      if (nearBands[b] != outBands[b]) std::memcpy(outBands[b], nearBands[b], sizeof(float) * samples);
    }
    StartupCheck(a, blocksPerFrame);
  } else {
    DelayFilter(a);
    AecCore_ProcessFrames(a->core, nearBands, bandCount, samples, a->acceptedDelay, outBands);
  }
  return result;
}

int AecGetMetrics(AecInstance* a, AecMetrics* m) {
  if (!a) return -1;
  if (!m) return kAecNullPointer;
  if (a->initFlag != kAecInitialised) return kAecNotInitialised;

  AecStats erl, erle, aNlp;
  AecCore_GetStats(a->core, &erl, &erle, &aNlp);
  auto toLevel = [](const AecStats& s, AecLevel* l) {
    l->instant = static_cast<int32_t>(s.instant);
    l->average = (s.hiMean > -100.f && s.average > -100.f)
                     ? static_cast<int32_t>(0.7f * s.hiMean + 0.3f * s.average)
                     : -100;
    l->max = static_cast<int32_t>(s.max);
    l->min = s.min < 100.f ? static_cast<int32_t>(s.min) : -100;
  };
  toLevel(erl, &m->erl);
  toLevel(erle, &m->erle);
  toLevel(aNlp, &m->aNlp);
  if (m->erl.average > -100 && m->erle.average > -100) {
    const int32_t v = m->erl.average + m->erle.average;
    m->rerl.instant = m->rerl.average = m->rerl.max = m->rerl.min = v;
  } else {
    m->rerl.instant = m->rerl.average = m->rerl.max = m->rerl.min = -100;
  }
  return 0;
}

int AecGetErleAverage(AecInstance* a) {
  AecMetrics m;
  if (AecGetMetrics(a, &m) != 0) return 0;
  return m.erle.average;
}

}  // extern "C"
