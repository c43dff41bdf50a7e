// The virtual card's sample-rate conversion: a microphone clip or pushed PCM to the capture
// stream's rate, a played stream to its endpoint's mix rate. speexdsp's resampler at quality 4:
// images and aliases at least 75 dB down outside the outer 15% of the lower rate's band (the
// tests ask 60 dB of a 3 kHz tone's images and of a 13 kHz tone's alias), flat within 0.1 dB to
// 7 kHz of a 16 kHz stream.
//
// Zero phase: output frame n (counted from the last Reset) lies exactly at input position
// n * inRate / outRate, as a nearest or interpolated read there would, so a converted stream keeps
// its place on the card's timeline. The price is a look-ahead: to produce output n the converter
// has read input up to that position plus LookAhead() frames (the filter's half length, 2 ms of
// the lower rate), which every source here has at hand (a clip, a queue, the part of a play
// buffer between the play and the write cursor).
//
//   RateConverter c;
//   c.Configure(16000, 48000, 2);            // allocates (only here); resets
//   c.Produce(out, frames, pull);            // pull(int16_t* dst, size_t n) fills n input frames
//   c.Reset();                               // the next Produce starts at a new input position
//
// Produce writes interleaved floats at the 16-bit scale, `channels` per frame.
#pragma once
#include <cstddef>
#include <cstdint>

struct SpeexResamplerState_;

namespace platform {
namespace sound {

class RateConverter {
 public:
  RateConverter() = default;
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // Rates 1000..384000 Hz, 1..8 channels; false (and not configured) otherwise. The same
  // configuration again only resets.
  bool Configure(uint32_t inRate, uint32_t outRate, int channels);
  bool Configured(uint32_t inRate, uint32_t outRate, int channels) const {
    return m_state && inRate == m_inRate && outRate == m_outRate && channels == m_channels;
  }
  void Reset();
  // Input frames read beyond the position of the last output frame produced.
  uint32_t LookAhead() const { return m_half; }

  // Nothing when not configured.
  template <typename Pull>
  void Produce(float* out, size_t frames, Pull&& pull) {
    if (!m_state) return;
    while (frames > 0) {
      const size_t want = InputWanted(frames);
      if (want > 0) {
        int16_t* dst = m_pulled16;
        pull(dst, want);
        Take(dst, want);
      }
      const size_t made = Run(out, frames);
      out += made * static_cast<size_t>(m_channels);
      frames -= made;
    }
  }

 private:
  static constexpr size_t kChunk = 64;  // input frames held at most

  // Input frames to pull before the next run (at least one when nothing more can be made).
  size_t InputWanted(size_t frames) const;
  void Take(const int16_t* in, size_t n);
  size_t Run(float* out, size_t frames);

  SpeexResamplerState_* m_state = nullptr;
  uint32_t m_inRate = 0, m_outRate = 0;
  int m_channels = 0;
  uint32_t m_num = 1, m_den = 1;  // inRate / outRate in lowest terms
  uint32_t m_half = 0;
  uint64_t m_made = 0;    // output frames since the reset
  uint64_t m_pulled = 0;  // input frames since the reset
  size_t m_held = 0;      // input frames in m_in not yet taken by the resampler
  bool m_starved = false;  // the last run made nothing: it needs more than the estimate
  float m_in[kChunk * 8] = {};
  int16_t m_pulled16[kChunk * 8] = {};
};

}  // namespace sound
}  // namespace platform
