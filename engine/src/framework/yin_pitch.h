// The YIN pitch detector of the capture pre-processing: one estimate per frame from half the
// frame's samples, with a fixed threshold of 0.15. Its buffer is sized once for the frame length.
#pragma once
#include <cstdint>
#include <vector>

namespace ZorvanKiv {

class YinPitch {
 public:
  static constexpr float kThreshold = 0.15f;

  // Frames of frameSamples samples at rate; false for a frame too short to search (under 12).
  bool Init(int frameSamples, int rate);
  void Reset();
  bool IsInited() const { return m_bInited; }
  int FrameSamples() const { return m_nFrameSamples; }
  // The pitch in Hz of a frame of FrameSamples() samples, 0 when none is found (or below 1 Hz).
  float Detect(const int16_t* frame);

 private:
  std::vector<float> m_diff;  // W = frameSamples / 2 entries
  int m_nFrameSamples = 0;
  int m_nRate = 0;
  bool m_bInited = false;
};

}  // namespace ZorvanKiv
