/*
 * Changes the length of a sample stream by picking a sequence from m_input, blending its start
 * with the saved tail and appending it to m_output. TakeFrom drives Run, which asks SeekBestOffset
 * where to cut; that scores offsets with Correlate and CorrelateNext and then lets AdaptShift tune
 * the scaling. SetTempo has to follow a change of lengths, because ComputeSkip reads them.
 * m_overlap, m_fSkipFraction and m_nShift carry over from pass to pass.
 */
#include "audiodsp/td_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TDStretch::TDStretch() {
  m_nSequenceLength = std::max(640, 2 * m_nOverlapLength);
  m_nSeekLength = 240;
  SetOverlapLength(m_nOverlapMs);
  SetTempo(1.0f);
}

void TDStretch::SetSampleRate(int rate) {
  m_nSampleRate = rate;
  m_nSequenceLength = std::max(m_nSequenceMs * rate / 1000, 2 * m_nOverlapLength);
  m_nSeekLength = m_nSeekMs * rate / 1000;
  SetOverlapLength(m_nOverlapMs);
  SetTempo(m_fTempo);
}

// Rounds the overlap to a power of two: 16000 Hz and 8 ms give 128 samples, so shift 6 and overlap
// 2^7. The clamp allows 16 to 512, all multiples of the four samples the sums step by.
void TDStretch::SetOverlapLength(int ms) {
  const int product = m_nSampleRate * ms;
  int shift = static_cast<int>(std::log(product / 1000.0) / std::log(2.0) + 0.5) - 1;
  shift = std::clamp(shift, 3, 8);  // 2^(8 + 1) = 512 is the largest overlap the buffer holds
  m_nShift = shift;
  m_nOverlapLength = 1 << (shift + 1);
}

void TDStretch::ComputeSkip() {
  m_fNominalSkip = m_fTempo * static_cast<float>(m_nSequenceLength - m_nOverlapLength);
  const int intSkip = static_cast<int>(m_fNominalSkip + 0.5f);
  // At 16 kHz tempo 1 needs max(512 + 128, 640) + 240 = 880 samples, tempo 2 max(1024 + 128, 640)
  // + 240 = 1392.
  m_nRequired = std::max(intSkip + m_nOverlapLength, m_nSequenceLength) + m_nSeekLength;
}

void TDStretch::SetTempo(float tempo) {
  m_fTempo = tempo;
  ComputeSkip();
  if (m_nRequired > SampleBlock::kCapacity) {
    // The input block could never gather one pass: hold the tempo at the largest it allows.
    const int skip = SampleBlock::kCapacity - m_nSeekLength - m_nOverlapLength;
    m_fTempo = static_cast<float>(skip) / static_cast<float>(m_nSequenceLength - m_nOverlapLength);
    ComputeSkip();
  }
}

void TDStretch::ClearOverlap() { std::memset(m_overlap, 0, sizeof(m_overlap)); }

int32_t TDStretch::CrossSum(const int16_t* p) const {
  const int n = m_nOverlapLength * m_nChannels;
  uint32_t corr = 0;
  for (int k = 0; k < n; k += 4) {
    // Two full-scale products can add up to 2^31, one more than int32_t holds, hence 64 bits until
    // the shift.
    const int64_t a = static_cast<int64_t>(p[k] * m_overlap[k]) + p[k + 1] * m_overlap[k + 1];
    const int64_t b = static_cast<int64_t>(p[k + 2] * m_overlap[k + 2]) + p[k + 3] * m_overlap[k + 3];
    corr += static_cast<uint32_t>(static_cast<int32_t>(a >> m_nShift) + static_cast<int32_t>(b >> m_nShift));
  }
  return static_cast<int32_t>(corr);
}

// Sums the energy from scratch into m_fNorm, where CorrelateNext continues. Silence gives 0, and
// the norm of 1 then avoids a division by zero.
double TDStretch::Correlate(const int16_t* p) {
  const int n = m_nOverlapLength * m_nChannels;
  uint32_t energy = 0;
  for (int k = 0; k < n; k += 4) {
    energy += static_cast<uint32_t>(static_cast<int32_t>((static_cast<int64_t>(p[k] * p[k]) + p[k + 1] * p[k + 1]) >> m_nShift));
    energy += static_cast<uint32_t>(
        static_cast<int32_t>((static_cast<int64_t>(p[k + 2] * p[k + 2]) + p[k + 3] * p[k + 3]) >> m_nShift));
  }
  if (energy > m_nMaxEnergy) m_nMaxEnergy = energy;
  m_fNorm = energy;
  const double norm = m_fNorm < 1e-9 ? 1.0 : m_fNorm;
  return CrossSum(p) / std::sqrt(norm);
}

// Must follow a call for the position just before p: it takes the samples left behind out of
// m_fNorm and adds those that entered at the end.
double TDStretch::CorrelateNext(const int16_t* p) {
  const int n = m_nOverlapLength * m_nChannels;
  int32_t delta = 0;
  for (int i = 1; i <= m_nChannels; ++i) delta -= (p[-i] * p[-i]) >> m_nShift;
  for (int j = 0; j < m_nChannels; ++j) delta += (p[n - 1 - j] * p[n - 1 - j]) >> m_nShift;
  m_fNorm += delta;
  if (m_fNorm > m_nMaxEnergy) m_nMaxEnergy = static_cast<uint32_t>(std::min(m_fNorm, 4294967295.0));
  const double norm = m_fNorm < 1e-9 ? 1.0 : m_fNorm;
  return CrossSum(p) / std::sqrt(norm);
}

// Keeps the shifted sums within 32 bits: loud searches raise the shift, a low average lowers it.
// In silence the average stops falling once it is at or below 4e7, so silence cannot pull it from
// above that down to the 1e6 limit.
void TDStretch::AdaptShift() {
  if (m_nMaxEnergy > 1000 || m_fEnergyAverage > 4e7f) {
    m_fEnergyAverage = 0.9f * m_fEnergyAverage + 0.1f * static_cast<float>(m_nMaxEnergy);
    if (m_nMaxEnergy > 800000000u && m_nShift < 16) {
      ++m_nShift;
      if (m_nMaxEnergy > 1600000000u) ++m_nShift;
    } else if (m_fEnergyAverage < 1e6f && m_nShift > 0) {
      --m_nShift;
    }
  }
  m_nMaxEnergy = 0;
}

int TDStretch::SeekBestOffset(const int16_t* ref) {
  double best = Correlate(ref);
  int bestOffset = 0;
  for (int i = 1; i < m_nSeekLength; ++i) {
    double c = CorrelateNext(ref + i * m_nChannels);
    const double t = static_cast<double>(2 * i - m_nSeekLength) / m_nSeekLength;
    // Favours the middle of the range: with 240 offsets the weight is 1 at 120 and about 0.75 at
    // the ends.
    c = (c + 0.1) * (1.0 - 0.25 * t * t);
    if (c > best) {
      best = c;
      bestOffset = i;
    }
  }
  // The shift may move only after the search, since the scores compared must share one scale.
  AdaptShift();
  return bestOffset;
}

void TDStretch::Run() {
  const int emit = m_nSequenceLength - m_nOverlapLength;
  while (m_input.Count() >= m_nRequired && m_output.Room() >= emit) {
    const int16_t* in = m_input.Data();
    const int offset = SeekBestOffset(in);
    int16_t* out = m_output.End();
    for (int i = 0; i < m_nOverlapLength; ++i)
      out[i] = static_cast<int16_t>((in[offset + i] * i + m_overlap[i] * (m_nOverlapLength - i)) / m_nOverlapLength);
    m_output.Grow(m_nOverlapLength);
    const int seq = m_nSequenceLength - 2 * m_nOverlapLength;
    m_output.Append(in + offset + m_nOverlapLength, seq);
    std::memcpy(m_overlap, in + offset + m_nOverlapLength + seq, static_cast<size_t>(m_nOverlapLength) * sizeof(int16_t));
    // The fraction is carried so that rounding does not add up: at tempo 1.1 the step is 563.2, so
    // 563 are dropped and 0.2 is kept. The found offset is left out, so it does not alter the
    // average tempo.
    m_fSkipFraction += m_fNominalSkip;
    const int skip = static_cast<int>(m_fSkipFraction);
    m_fSkipFraction -= static_cast<float>(skip);
    m_input.Take(nullptr, std::min(skip, m_input.Count()));
  }
}

void TDStretch::TakeFrom(SampleBlock& source, SampleBlock& dest) {
  m_input.MoveFrom(source);
  Run();
  dest.MoveFrom(m_output);
}
