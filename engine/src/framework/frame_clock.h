// Whole-sample 20 ms frames at any rate. At a rate that is not a multiple of 50 (11025 Hz gives
// 220.5 samples per 20 ms) consecutive frames hold floor((n + 1) * rate / 50) - floor(n * rate / 50)
// frames of samples, so the frames never split a sample and their total never drifts from the
// clock.
#pragma once
#include <cstdint>

namespace ZorvanKiv {

class FrameClock {
 public:
  void Reset(int rate, int blockAlign) {
    m_rate = rate > 0 ? rate : 0;
    m_blockAlign = blockAlign > 0 ? blockAlign : 0;
    m_frames = 0;
  }
  // Bytes of the next 20 ms frame (0 before Reset with a valid format); Next also moves on.
  int Peek() const {
    uint64_t a = m_frames * static_cast<uint64_t>(m_rate) / 50;
    uint64_t b = (m_frames + 1) * static_cast<uint64_t>(m_rate) / 50;
    return static_cast<int>(b - a) * m_blockAlign;
  }
  int Next() {
    int n = Peek();
    ++m_frames;
    return n;
  }
  // Bytes of the largest frame: whole samples, rounded up.
  int MaxBytes() const { return static_cast<int>((m_rate + 49) / 50) * m_blockAlign; }

 private:
  int m_rate = 0;
  int m_blockAlign = 0;
  uint64_t m_frames = 0;
};

}  // namespace ZorvanKiv
