// The voice changer's tempo stage: changes the duration of 16-bit mono audio without changing its
// pitch by synchronous overlap-add. The input is cut into sequences of about 40 ms; within about
// 15 ms the offset is searched at which the next sequence best matches the tail kept from the
// previous one (normalised cross-correlation in integer arithmetic, with a pre-shift that adapts
// to the level); the two are cross-faded over a power-of-two overlap of about 8 ms, and the input
// advances by the tempo times the sequence step. Tempo 1.0 keeps the duration; below 1.0 the
// output is longer, above 1.0 shorter.
//
// Rates up to 90 kHz (the overlap buffer holds 768 samples). A pass runs only while the output
// block has room for what it emits; a tempo whose input need would exceed the input block is
// held at the largest one the block allows.
#pragma once
#include <cstdint>

#include "audiodsp/rate_transposer.h"

class TDStretch {
 public:
  static constexpr int kOverlapCapacity = 768;

  TDStretch();
  virtual ~TDStretch() = default;

  void SetSampleRate(int rate);
  void SetOverlapLength(int ms);
  void SetTempo(float tempo);
  void SetChannels(int channels) { m_nChannels = channels; }
  void ClearOverlap();
  // Passes while the input holds Required() samples and the output has room.
  void Run();
  // Moves what fits of source into the input, runs, and moves what fits of the output into dest.
  void TakeFrom(SampleBlock& source, SampleBlock& dest);

  SampleBlock& Input() { return m_input; }
  SampleBlock& Output() { return m_output; }
  int Required() const { return m_nRequired; }
  float Tempo() const { return m_fTempo; }
  float NominalSkip() const { return m_fNominalSkip; }
  int OverlapLength() const { return m_nOverlapLength; }
  int SeekLength() const { return m_nSeekLength; }
  int SequenceLength() const { return m_nSequenceLength; }
  int Shift() const { return m_nShift; }
  int SampleRate() const { return m_nSampleRate; }
  // One search over the input's front (for tests).
  int SeekBestOffset(const int16_t* ref);

 private:
  double Correlate(const int16_t* p);
  double CorrelateNext(const int16_t* p);
  int32_t CrossSum(const int16_t* p) const;
  void AdaptShift();
  void ComputeSkip();

  int32_t m_nChannels = 1;
  int32_t m_nRequired = 0;
  float m_fTempo = 1.0f;
  int16_t m_overlap[kOverlapCapacity] = {};
  int32_t m_nOverlapLength = 0;
  int32_t m_nSeekLength = 0;
  int32_t m_nSequenceLength = 0;
  int32_t m_nShift = 0;
  uint32_t m_nMaxEnergy = 0;
  float m_fEnergyAverage = 1e8f;
  float m_fNominalSkip = 0.0f;
  float m_fSkipFraction = 0.0f;
  double m_fNorm = 0.0;  // the running energy of the search
  SampleBlock m_input, m_output;
  int32_t m_nSampleRate = 16000;
  int32_t m_nSequenceMs = 40, m_nSeekMs = 15, m_nOverlapMs = 8;
};
