// Evens out the loudness of up to eight talkers before they are mixed: each 10 ms block at
// 16 kHz is measured with an A-weighted spectrum, followed by two robust level histories per
// slot, and scaled toward a common target. Histories are fixed arrays; the window and the
// transform are built on first use.
#pragma once
#include <cstdint>

#include <kiss_fft.h>

namespace audioutil {

class LoudnessEqualizer {
 public:
  static constexpr int kBlock = 160;
  static constexpr int kSlots = 8;
  static constexpr int kLoudnessHistory = 1000;
  static constexpr int kLevelHistory = 100;

  LoudnessEqualizer();
  ~LoudnessEqualizer();
  LoudnessEqualizer(const LoudnessEqualizer&) = delete;
  LoudnessEqualizer& operator=(const LoudnessEqualizer&) = delete;

  // One block of kBlock samples per channel, in place; channel c uses slot channelMap[c].
  // -1 (nothing changed) for another block size, a channel count outside 1..8, a null map, a
  // map entry outside 0..7 or a null channel pointer.
  int ProcessBlock(int16_t* const* channels, int channelCount, int blockSize,
                   const int* channelMap);
  void SetActive(bool active) { m_bActive = active; }

  int BlockCount() const { return m_nBlockCounter; }
  float SlotGain(int slot) const { return m_slots[slot].gain; }
  float Target() const { return m_fTarget; }
  // Squared A-weighting magnitude at 50·k Hz, normalised to 1 at 1 kHz (k = 0..160).
  static const float* LoudnessWeights();
  // The robust level of a history held newest first in a ring whose newest entry is at head.
  static float RobustLevel(const float* ring, int n, int head);

 private:
  struct History {
    float* ring;
    int n;
    int head;
    void Push(float v) {
      head = head + 1 == n ? 0 : head + 1;
      ring[head] = v;
    }
    float Level() const { return RobustLevel(ring, n, head); }
  };
  struct Slot {
    int16_t samples[2 * kBlock];
    float loudness[kLoudnessHistory];
    float levels[kLevelHistory];
    History loudnessHistory;
    History levelHistory;
    float level;  // the slot's most recent level
    float gain;
  };

  bool EnsureReady();
  float BlockLoudness(const int16_t* history);

  bool m_bReady = false;
  kiss_fft_cfg m_fft = nullptr;
  float m_window[kBlock];
  kiss_fft_cpx m_fftIn[2 * kBlock];
  kiss_fft_cpx m_fftOut[2 * kBlock];
  int m_nBlockCounter = 0;
  bool m_bActive = true;
  Slot m_slots[kSlots];
  float m_fTarget = 20000.0f;
};

}  // namespace audioutil
