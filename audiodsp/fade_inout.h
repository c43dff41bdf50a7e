// Fade in and out (DSP type 5): multiplies the start of a stream by a raised-cosine ramp of a
// configurable length, falling from full level to silence (direction 1, or never set) or rising
// from silence (direction -1), and leaves the rest of the stream alone.
#pragma once
#include <cstdint>
#include <memory>

#include "audiodsp/dsp.h"

namespace audiodsp {

class IFadeInout : public IDsp {
 public:
  virtual int GetFadeTime() = 0;
  // Takes |ms|; 0, more than 2000 or the current time change nothing. Returns |ms|.
  virtual int SetFadeTime(int ms) = 0;
  virtual int GetDirection() = 0;
  // Accepts 1 and -1 only. Returns d.
  virtual int SetDirection(int d) = 0;

 protected:
  ~IFadeInout() = default;
};

class CFadeInout : public CDspWith<IFadeInout> {
 public:
  static constexpr int kMaxFadeMs = 2000;

  // The ramp starts again.
  void Reset() override { m_nPosition = 0; }
  // frames counts samples per channel. Writes ramp frames only; frames after the end of the
  // ramp are not written. 0 (nothing done) while disabled or for a channel count other than 1 or
  // 2; -1 for a null pointer, a negative count or a rate outside 1..384000.
  int Process(const int16_t* in, int rate, int channels, int frames, int16_t* out,
              int* outFrames) override;
  int ProcessInPlace(int16_t* buf, int rate, int channels, int frames) override;
  void SetFormat(int rate, int channels) override;

  int GetFadeTime() override { return m_nFadeTime; }
  int SetFadeTime(int ms) override;
  int GetDirection() override { return m_nDirection; }
  int SetDirection(int d) override;

  int RampLength() const { return m_nRampLength; }

 private:
  bool RebuildTables();

  int32_t m_nPosition = 0;
  int32_t m_nRampLength = 0;
  int32_t m_nFadeTime = 0;
  int32_t m_nDirection = 0;
  std::unique_ptr<float[]> m_fallTable;
  std::unique_ptr<float[]> m_riseTable;
  bool m_bDirty = false;
};

}  // namespace audiodsp
