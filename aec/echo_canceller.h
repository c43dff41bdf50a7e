// The adaptive echo canceller of echo mode 1: a C-style component behind a handle. Samples are
// floats on the 16-bit scale; work goes in frames of 10 ms. Per 10 ms the caller hands any number
// of far-end frames (what the loudspeaker played) and then processes one near-end frame.
//
//   AecCreate -> AecInit (again whenever the rate changes) -> { AecFeedFarEnd..., AecProcess }
//   -> AecGetMetrics / AecGetErleAverage at will -> AecFree
//
// The canceller does not log; every call reports through its result.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kAecUnspecifiedError = 12000,
  kAecNotInitialised = 12002,
  kAecNullPointer = 12003,
  kAecBadParameter = 12004,
  kAecBadParameterWarning = 12050,  // delay outside 0..500 ms; processing went on
};

typedef struct AecInstance AecInstance;

typedef struct AecConfig {
  int16_t nlpMode;      // 0, 1 or 2: aggressiveness of the suppression (others become 1)
  int16_t skewMode;     // 0 or 1 (stored; no clock-skew compensation takes place)
  int16_t metricsMode;  // 0 or 1
  int32_t delayLogging; // 0 or 1
} AecConfig;

typedef struct AecLevel {
  int32_t instant;
  int32_t average;
  int32_t max;
  int32_t min;
} AecLevel;  // dB; -100 means "no value"

typedef struct AecMetrics {
  AecLevel rerl;
  AecLevel erl;
  AecLevel erle;
  AecLevel aNlp;
} AecMetrics;

// 0, or -1 when the pointer is null or an allocation fails.
int AecCreate(AecInstance** handle);
// -1 for null, else 0.
int AecFree(AecInstance* handle);
// Sample rate 8000, 16000, 32000 or 48000; sound-card rate 1..96000. 0, 12004 or 12000; -1 for a
// null handle. Resets all state.
int AecInit(AecInstance* handle, int32_t sampleRate, int32_t cardRate, int16_t nlpMode);
// 0, 12002 or 12004; -1 for a null handle.
int AecSetConfig(AecInstance* handle, AecConfig config);
// 80 or 160 finite samples. 0, 12003, 12002 or 12004; -1 for a null handle.
int AecFeedFarEnd(AecInstance* handle, const float* farEnd, int samples);
// One 10 ms frame: bandCount bands (1 at 8 and 16 kHz, 2 at 32 kHz, 3 at 48 kHz) of 80 samples at
// 8 kHz or 160 samples otherwise (160 at 8 kHz processes 20 ms). near and out may be the same
// buffers. delayMs is the sound-card delay (render plus capture buffering). skew is unused.
// 0, 12050, 12003, 12002 or 12004; -1 for a null handle.
int AecProcess(AecInstance* handle, const float* const* nearBands, int bandCount, float* const* outBands,
               int samples, int16_t delayMs, int32_t skew);
// 0, -1 (null handle), 12003 or 12002.
int AecGetMetrics(AecInstance* handle, AecMetrics* metrics);
// The erle average of AecGetMetrics, or 0 when that call fails.
int AecGetErleAverage(AecInstance* handle);

#ifdef __cplusplus
}
#endif
