// The transient suppressor's concealment stage: a 10 ms chunk flagged as a click inside voiced
// speech is thrown away and replaced by a pitch-synchronous continuation (Expand) of the 200 ms
// of real input before it; consecutive flagged chunks continue the expansion; the first chunk
// after the last flagged one cross-fades over 5 ms from the rest of the expansion into the real
// signal. The input kept for later concealments is always the real input.
#pragma once
#include <cstdint>
#include <memory>

#include "audiodsp/audio_vector.h"
#include "audiodsp/expand.h"

namespace audiodsp {

class ClickConcealer {
 public:
  // Longest chunk: 10 ms at 48 kHz.
  static constexpr int kMaxChunk = 480;

  ClickConcealer(int sampleRate, int channels);

  // Conceals (flag 1) or passes (flag 0) one chunk of n samples in place; the samples come back
  // truncated to integers. -1 (data untouched) for null data, n < 1 or n > kMaxChunk, else 0.
  int Process(int flag, float* data, int n);

 private:
  int m_nSampleRate;
  int m_nHistory;  // samples in 200 ms
  BackgroundNoise m_noise;
  SyncBuffer m_history;
  NoiseSequence m_noiseSource;
  Expand m_expand;
  std::unique_ptr<int16_t[]> m_input;  // the last 200 ms as it came in
  AudioMultiVector m_leftover;         // expansion made but not used yet
  int m_nPreviousFlag = 0;
  AudioMultiVector m_expanded;         // Expand::Produce's output
  AudioMultiVector m_work;             // this chunk's expansion (kept to reuse its storage)
};

}  // namespace audiodsp
