// The voice changer's resampling stage and the fixed sample buffer of its stages.
//
// RateTransposer plays 16-bit mono at a ratio (above 1.0 shorter and higher, below 1.0 longer and
// lower) by linear interpolation with a 16.16 fixed-point phase; a 64-tap integer low-pass
// (AntiAliasFilter, cut-off 0.5 / ratio or 0.5 * ratio of the rate) runs before the
// interpolation at ratios of 1.0 and more and after it below 1.0. At ratio 1.0 the stage is a pure
// delay of 32 samples.
//
// Every block is a SampleBlock of 4096 samples that never grows: a stage produces only what the
// block it writes into can take and leaves the rest of its input where it is, so nothing
// overruns and nothing inside the chain is dropped.
#pragma once
#include <cstdint>
#include <memory>

class SampleBlock {
 public:
  static constexpr int kCapacity = 4096;

  int Count() const { return m_nCount; }
  int Room() const { return kCapacity - m_nCount; }
  int16_t* Data() { return m_samples; }
  const int16_t* Data() const { return m_samples; }
  int16_t* End() { return m_samples + m_nCount; }
  void Clear() { m_nCount = 0; }
  // Appends min(n, Room()) samples; returns how many.
  int Append(const int16_t* src, int n);
  // Appends what fits of src and takes it out of src.
  int MoveFrom(SampleBlock& src);
  // The count grows by n (samples written at End() by the caller), at most to the capacity.
  void Grow(int n);
  // Copies the first n samples out (when dest is not null) and moves the rest to the front.
  void Take(int16_t* dest, int n);

 private:
  int16_t m_samples[kCapacity] = {};
  int32_t m_nCapacity = kCapacity;
  int32_t m_nCount = 0;
};

class AntiAliasFilter {
 public:
  static constexpr int kTaps = 64;
  AntiAliasFilter() { Design(); }
  void SetCutoff(float cutoff) {
    m_fCutoff = cutoff;
    Design();
  }
  // Filters src (count samples) into dest; at most room outputs. Returns the number produced,
  // which is also the number of src samples the caller may drop (the last Length() stay).
  int Apply(const int16_t* src, int count, int16_t* dest, int room) const;
  int Length() const { return static_cast<int>(m_nLength); }
  int Shift() const { return m_nShift; }
  const int16_t* Coefficients() const { return m_coefficients.get(); }

 private:
  void Design();
  uint32_t m_nLength = 0;
  int32_t m_nShift = 0;
  std::unique_ptr<int16_t[]> m_coefficients;
  uint32_t m_nHeld = 0;
  float m_fCutoff = 0.5f;
  uint32_t m_nTaps = kTaps;
};

class RateTransposer {
 public:
  RateTransposer();
  virtual ~RateTransposer() = default;

  void SetRatio(float ratio);
  void SetChannels(int channels) { m_nChannels = channels; }
  // Processes what the store block holds.
  void Run();
  // Moves what fits of source into the store block, runs, and moves what fits of the output into
  // dest.
  void TakeFrom(SampleBlock& source, SampleBlock& dest);
  // Interpolates source into the end of dest (at most its room); returns the number produced
  // (source loses what was consumed), or -1 for a channel count other than 1 or 2.
  int Transpose(SampleBlock& dest, SampleBlock& source);

  SampleBlock& Store() { return m_store; }
  SampleBlock& Output() { return m_output; }
  float Ratio() const { return m_fRatio; }
  int32_t Step() const { return m_nStep; }
  const AntiAliasFilter& Filter() const { return m_filter; }

 private:
  int32_t m_nChannels = 0;
  float m_fRatio = 1.0f;
  AntiAliasFilter m_filter;
  int32_t m_nPhase = 0;    // 16.16, below 65536 between calls
  int32_t m_nStep = 65536;  // the ratio in 16.16
  SampleBlock m_store, m_output, m_temp;
};
