/*
 * Resamples 16-bit audio by linear interpolation, paired with a low-pass FIR filter that limits
 * the band. TakeFrom moves input into m_store, Run passes it through m_temp into m_output, and
 * whatever fits goes on to the destination. Samples a stage can't use yet stay in its block, and
 * m_nPhase keeps the fractional read position, so a stream may arrive in pieces of varying size.
 */
#include "audiodsp/rate_transposer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- SampleBlock ----

int SampleBlock::Append(const int16_t* src, int n) {
  n = std::clamp(n, 0, Room());
  if (n) std::memmove(End(), src, static_cast<size_t>(n) * sizeof(int16_t));
  m_nCount += n;
  return n;
}

// Removes from src only what fitted here, so a full block leaves the remainder queued in src.
int SampleBlock::MoveFrom(SampleBlock& src) {
  const int n = Append(src.Data(), src.Count());
  src.Take(nullptr, n);
  return n;
}

void SampleBlock::Grow(int n) { m_nCount = std::clamp(m_nCount + n, 0, m_nCapacity); }

// A null dest discards the samples. The remainder shifts to the front, so Data() pointers into the
// block then see different samples.
void SampleBlock::Take(int16_t* dest, int n) {
  n = std::clamp(n, 0, m_nCount);
  if (dest && n) std::memcpy(dest, m_samples, static_cast<size_t>(n) * sizeof(int16_t));
  std::memmove(m_samples, m_samples + n, static_cast<size_t>(m_nCount - n) * sizeof(int16_t));
  m_nCount -= n;
}

// ---- AntiAliasFilter ----

void AntiAliasFilter::Design() {
  const int n = static_cast<int>(m_nTaps);
  const double twoPi = 6.283185310715978;
  const float wc = static_cast<float>(m_fCutoff * twoPi);
  const float tempCoeff = static_cast<float>(twoPi / n);
  float work[kTaps];
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float c = static_cast<float>(i - n / 2);
    const float t = c * wc;
    const float h = t != 0.0f ? static_cast<float>(std::sin(static_cast<double>(t)) / t) : 1.0f;
    const float w = static_cast<float>(static_cast<double>(0.54f) +
                                       static_cast<double>(0.46f) * std::cos(static_cast<double>(c * tempCoeff)));
    work[i] = w * h;
    sum = sum + work[i];
  }
  // Scales the taps to sum to about 16384, which the shift by 14 in Apply turns into unity gain at
  // DC.
  const float scale = 16384.0f / sum;
  if (m_nHeld < static_cast<uint32_t>(n)) {
    m_coefficients.reset(new int16_t[static_cast<size_t>(n)]);
    m_nHeld = static_cast<uint32_t>(n);
  }
  for (int i = 0; i < n; ++i) {
    const float v = work[i] * scale;
    m_coefficients[i] = static_cast<int16_t>(v >= 0.0f ? v + 0.5 : v - 0.5);
  }
  m_nLength = static_cast<uint32_t>(n);
  m_nShift = 14;
}

int AntiAliasFilter::Apply(const int16_t* src, int count, int16_t* dest, int room) const {
  const int length = static_cast<int>(m_nLength);
  if (count < length) return 0;
  // Makes count - length outputs: 100 samples through 32 taps give 68. The caller drops just those
  // 68, keeping the last 32 as history for the next call.
  const int end = std::min(count - length, room);
  const int16_t* c = m_coefficients.get();
  for (int j = 0; j < end; ++j) {
    const int16_t* x = src + j;
    int32_t sum = 0;
    // Reads four taps per pass, so the length must be a multiple of four.
    for (int i = 0; i < length; i += 4)
      sum += x[i] * c[i] + x[i + 1] * c[i + 1] + x[i + 2] * c[i + 2] + x[i + 3] * c[i + 3];
    dest[j] = static_cast<int16_t>(std::clamp(sum >> m_nShift, -32768, 32767));
  }
  return std::max(end, 0);
}

// ---- RateTransposer ----

RateTransposer::RateTransposer() = default;

void RateTransposer::SetRatio(float ratio) {
  m_fRatio = ratio;
  m_nStep = static_cast<int32_t>(ratio * 65536.0f + 0.5f);
  // The cutoff is a fraction of the higher of the two rates, where the filter runs: ratios 2 and
  // 0.5 both give 0.25.
  m_filter.SetCutoff(ratio > 1.0f ? 0.5f / ratio : 0.5f * ratio);
}

int RateTransposer::Transpose(SampleBlock& dest, SampleBlock& source) {
  if (m_nChannels != 1 && m_nChannels != 2) return -1;
  const int n = source.Count();
  // Interpolation needs a right-hand neighbour, so a lone sample waits for more input.
  if (n - 1 <= 0) return 0;
  const int16_t* s = source.Data();
  int16_t* out = dest.End();
  const int room = dest.Room();
  int used = 0, produced = 0;
  while (used < n - 1 && produced < room) {
    out[produced++] = static_cast<int16_t>((s[used] * (65536 - m_nPhase) + s[used + 1] * m_nPhase) / 65536);
    m_nPhase += m_nStep;
    // At ratio 1.5 the step is 98304: from phase 0 the read position advances one sample and
    // leaves 32768, so the next output is a midpoint.
    const int whole = m_nPhase / 65536;
    m_nPhase -= whole * 65536;
    used += whole;
  }
  dest.Grow(produced);
  source.Take(nullptr, std::min(used, n));
  return produced;
}

void RateTransposer::Run() {
  if (m_store.Count() == 0) return;
  // Below 1 the rate rises, so filtering follows interpolation to remove images; otherwise it
  // comes first, before dropped samples can alias.
  if (m_fRatio < 1.0f) {
    Transpose(m_temp, m_store);
    const int made = m_filter.Apply(m_temp.Data(), m_temp.Count(), m_output.End(), m_output.Room());
    m_output.Grow(made);
    m_temp.Take(nullptr, made);
  } else {
    const int made = m_filter.Apply(m_store.Data(), m_store.Count(), m_temp.End(), m_temp.Room());
    m_temp.Grow(made);
    m_store.Take(nullptr, made);
    Transpose(m_output, m_temp);
  }
}

void RateTransposer::TakeFrom(SampleBlock& source, SampleBlock& dest) {
  m_store.MoveFrom(source);
  Run();
  dest.MoveFrom(m_output);
}
