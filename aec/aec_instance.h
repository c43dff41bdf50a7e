// The canceller's instance record behind the AecInstance handle.
#pragma once
#include <cstdint>

#include "aec/aec_core.h"
#include "aec/aec_ring_buffer.h"
#include "aec/echo_canceller.h"

constexpr int16_t kAecInitialised = 42;

struct AecInstance {
  int32_t sampleRate;
  int32_t splitRate;
  int32_t cardRate;
  int16_t skewSwitch;
  int32_t startBlocks;     // far-end blocks to keep buffered when the start-up phase ends
  int32_t acceptedDelay;   // delay in samples that the core compensates
  int32_t rateFactor;      // splitRate / 8000
  int16_t initFlag;
  int16_t stableCount;
  int32_t stableSum;
  int16_t firstDelay;
  int16_t checkCount;
  int16_t reportedDelayMs;
  int16_t smoothedDelay;
  int32_t delayChangeCount;
  int32_t startupPhase;    // 1 while the near end passes through unchanged
  int32_t checkingBuffer;  // 1 while the start-up phase still measures the reported delay
  int16_t lastDelayDiff;
  AecRingBuffer* farPreBuffer;  // far-end samples not yet cut into blocks
  AecCore* core;
};
