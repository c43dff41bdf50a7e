// Pitch-aware voice activity (DSP type 20): the capture path's speech detector and speech gate.
// Each frame gets a speech decision from the frame detector at a settable level; with the pitch
// gate on (16 kHz only) the frame also feeds the voice-probability machine, and the gate mutes
// frames whose voice probability stays low, with a 25-frame hangover and one of five threshold
// levels. It also counts how often the gate muted the beginning of confidently voiced stretches.
#pragma once
#include <cstdint>

#include "audiodsp/vad.h"

namespace audiodsp {

// The hard gate and its onset statistics.
struct PitchGate {
  static constexpr int kHangover = 25;

  int gateOpen = 1;
  int hangover = kHangover;
  float meanThreshold = 0.2f, instantThreshold = 0.2f, reopenThreshold = 0.1f;  // level 1
  int segMuted = 0, clippedTotal = 0, segSpeech = 0, countedTotal = 0;
  bool prevSilent = false, prevOpen = true, segConfident = false;
  int segClipped = 0;
  float clippedPercent = 0.f;

  // The gate for one frame from the last decision, the probability mean and the frame's maximum
  // probability p (when the gate is enabled), then the statistics. Returns true when the frame is
  // to be muted.
  bool Step(bool gateEnabled, bool lastSilent, float probMean, float p, bool initialised);
  // Thresholds of levels 1..5; false for another level.
  bool SetLevel(int level);
};

class CVadPro : public CVadBase {
 public:
  CVadPro() = default;
  ~CVadPro() override;

  // bytes counts bytes. 1 speech, 0 no speech, -1 refused (null buffer, length below 1, no
  // detector, or a frame length the frame detector refuses). The buffer is never modified here.
  int ProcessInPlace(int16_t* buf, int rate, int channels, int bytes) override;

  int SetVadLevel(int level) override;
  bool Init(int rate, int channels) override;
  void Uninit() override;
  void ApplyPitchGate(int16_t* buf, int bytes) override;
  float* GetVoiceProb() override { return nullptr; }
  void ShiftVoiceProb() override {}
  int SetPitchVadLevel(int level) override;
  void GetPitchGateStats(int* percent, int* clipped, int* counted) override;

  // For tests and the benchmark.
  int DetectorLevel() const;
  float MaxProb() const;
  const PitchGate& Gate() const { return m_gate; }
  int Level() const { return m_nLevel; }

 private:
  struct Engine;

  Engine* m_pEngine = nullptr;
  int32_t m_nLevel = 1;
  PitchGate m_gate;
};

}  // namespace audiodsp
