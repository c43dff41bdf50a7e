/*
 * Extends a signal past its end by repeating its last pitch period and blending in filtered noise.
 * The first Produce after Restart runs Analyse, which derives the lags, the two waveforms to
 * repeat, the noise filter and the fading slopes from the history; later calls reuse them. Each
 * call makes one period, moves the mix towards noise and the gain towards silence, and leaves both
 * in the channel state for the next call. Produce also rewrites the end of the shared history to
 * smooth the join. The arithmetic is fixed-point: mix and mute factors are Q14, where 16384 is
 * 1.0, and mute slopes are Q20.
 */
#include "audiodsp/expand.h"

#include <algorithm>
#include <cstdlib>

namespace audiodsp {

// The first 16 entries are the sequence's published start; the rest is a fixed draw of the same
// statistics (white, mean near 0, rms 8192, within -22969 .. 24340).
const int16_t NoiseSequence::kTable[NoiseSequence::kTableSize] = {
    2680, 5532, 441, 5520, 16170, -5146, -1024, -8733, 3115, 9598, -10380, -4959,
    -1280, -21716, 7133, -1522, 11272, -3955, -7714, 150, -6551, 9027, -3213, -4640,
    7770, 7368, -703, 3242, 1105, 760, -14338, -12574, 11124, -4162, -5132, 3504,
    4384, -17135, 309, -1570, -15504, -950, -1153, 3491, 3893, -2221, -5251, 2258,
    4953, -6412, 10860, 494, 1449, 5240, -18173, 5520, -948, -2537, 3057, 10419,
    2397, 6246, -2680, 12117, 8489, -3078, -22969, -8494, -6793, 4913, 3182, -3972,
    -7455, -2793, 538, 7635, -5663, 8934, -1824, -581, 2744, 192, -16527, -2830,
    9787, -10424, -8288, -19600, -4782, 222, -3052, -613, 5757, 57, -21238, 6168,
    298, 8747, 6685, 8804, 3027, 9445, -610, 12041, 11702, 1873, 8198, -17944,
    -11983, 785, 1335, 232, -5065, 1872, 3993, 6981, 12402, 8272, -10762, -8788,
    -6292, 9610, -2330, -3009, 6223, 14643, -13505, -4768, -2350, 11167, -14921, 629,
    -3221, -9011, -4077, 16297, 3096, 635, 8493, 4674, 4191, -12039, -972, 4713,
    17564, 5676, -4097, 3813, 9242, 8537, 6410, 13157, 679, -3819, 8491, -1953,
    6581, 6211, 6154, -2952, 7390, -2285, 19038, 1147, -8124, -2031, 2462, -5647,
    -4037, -8996, 2371, 1573, 3092, -2044, -2123, 5389, -7356, -2677, 505, 1927,
    9510, 6308, -8176, 5579, 969, -4282, 5707, 7481, -10642, -7192, 4571, 3091,
    -1608, -636, -10506, -6637, -5259, 14569, -8646, 3732, 11355, 2502, -7391, -2378,
    22443, 1789, -12243, -7618, 11276, -3909, -2437, 4835, -8607, -3311, 6386, 6903,
    13254, -2970, -17184, -840, -7135, -4966, 273, -3262, -3697, -4813, 3570, -7494,
    -10535, 13820, 726, -15856, -9775, 4562, -4630, 24340, -1709, 3483, 2334, 8162,
    482, 20521, 7662, -10662, -1206, -5335, 5698, -8459, -2185, -20425, -238, -7238,
    4162, 7265, -7465, -17658,
};

// The seed advances before the read, so the first value comes from seed + increment. The mask
// wraps the index only if the table size is a power of two.
void NoiseSequence::Generate(int16_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    m_seed += static_cast<uint32_t>(m_increment);
    out[i] = kTable[m_seed & (kTableSize - 1)];
  }
}

namespace {

// Left shifts go through unsigned because shifting a negative value left is not portable; a
// negative count shifts right.
inline int32_t ShiftSigned(int32_t v, int left) {
  return left >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(v) << left) : v >> -left;
}
// Keeps the low 16 bits without saturating: 40000 becomes -25536.
inline int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

constexpr int kCorrelationLags = 54;
constexpr int kPeakSearchLength = 51;
constexpr int kDecimatedLength = 124;

}  // namespace

Expand::Expand(BackgroundNoise* noise, SyncBuffer* history, NoiseSequence* noiseSource, int sampleRate, int channels)
    : m_pNoiseSource(noiseSource),
      m_pHistory(history),
      m_nSampleRate(sampleRate),
      m_nChannels(std::clamp(channels, 1, kMaxChannels)),
      m_pNoise(noise),
      m_nOverlapLength(5 * sampleRate / 8000) {
  // Restart touches neither the history nor the noise source; these pointers are first used when a
  // period is analysed.
  Restart();
}

// Only the first-call flag and the waveforms are cleared here. Gains, mix factors and the lag
// index are set again by StartPeriod during the next Produce.
void Expand::Restart() {
  m_bFirstExpand = true;
  m_nConsecutiveExpands = 0;
  m_nMaxLag = 0;
  for (Channel& c : m_state) {
    c.expandVector0.MakeEmpty();
    c.expandVector1.MakeEmpty();
  }
}

// With direction 0 the next Produce stays at lag index 0, so it uses the first lag and the first
// waveform alone. Muting and the drift towards noise are frozen as well.
void Expand::PrepareForNormal() {
  m_nLagIndex = 0;
  m_nLagDirection = 0;
  m_bStopMuting = true;
}

// Stepping from -1 by 1 also lands the next Produce on lag index 0, with muting frozen.
void Expand::PrepareForMerge() {
  m_nLagIndex = -1;
  m_nLagDirection = 1;
  m_bStopMuting = true;
}

// Called by Analyse before any channel is analysed: full gain, fully voiced, and a lag index that
// the first step brings to 0.
void Expand::StartPeriod() {
  m_nLagDirection = 1;
  m_nLagIndex = -1;
  m_bStopMuting = false;
  m_pNoiseSource->SetIncrement(1);
  m_nConsecutiveExpands = 0;
  for (int c = 0; c < m_nChannels; ++c) {
    m_state[c].currentVoiceMixFactor = 16384;
    m_state[c].muteFactor = 16384;
    if (m_pNoise) m_pNoise->SetMuteFactor(c, 0);
  }
}

// Fills n values in blocks of at most one table length and raises the increment before each, so
// that a long vector does not simply repeat the table. With a table of 256, 600 values take blocks
// of 256, 256 and 88.
void Expand::MakeRandom(int16_t* random, int n) {
  for (int done = 0; done < n;) {
    const int block = std::min(n - done, NoiseSequence::kTableSize);
    m_pNoiseSource->RaiseIncrement(2);
    m_pNoiseSource->Generate(random + done, block);
    done += block;
  }
}

// Correlates the newest 60 samples of a 4 kHz copy with earlier ones at lags 10 to 63, which is
// 2.5 to 15.75 ms. Entry 0 therefore stands for lag 10, an offset that Analyse adds back to the
// peaks.
void Expand::LagCorrelation(const int16_t* audio, int length, int16_t* corr) const {
  // Low-pass filters in Q12: each set adds up to about 4096, a gain of 1. They limit aliasing in
  // the decimation to 4 kHz.
  static const int16_t k8[] = {1229, 1638, 1229};
  static const int16_t k16[] = {614, 819, 1229, 819, 614};
  static const int16_t k32[] = {584, 512, 625, 667, 625, 512, 584};
  static const int16_t k48[] = {1019, 390, 427, 440, 427, 390, 1019};
  int factor;
  const int16_t* filter;
  int taps;
  switch (m_nSampleRate) {
    case 8000: factor = 2, filter = k8, taps = 3; break;
    case 16000: factor = 4, filter = k16, taps = 5; break;
    case 32000: factor = 8, filter = k32, taps = 7; break;
    default: factor = 12, filter = k48, taps = 7; break;
  }
  int16_t d[kDecimatedLength];
  // The span is 248 samples per 8 kHz of rate while Analyse passes 256, which leaves earlier
  // samples for the filter taps to reach back to.
  const int span = kDecimatedLength * factor;
  DecimateFir(audio + length - span, span, d, kDecimatedLength, filter, taps, factor, 0);
  const int16_t peak = PeakAbs16(d, kDecimatedLength);
  // The decimated signal is scaled to use the 16-bit range, so that quiet input keeps its
  // precision in the correlation.
  Shift16(d, d, kDecimatedLength, 16 - Norm32(peak));
  int32_t r[kCorrelationLags];
  CrossCorrelateAutoShift(d + 64, d + 54, 60, kCorrelationLags, -1, r);
  const int s = std::max(18 - Norm32(PeakAbs32(r, kCorrelationLags)), 0);
  Shift32To16(corr, kCorrelationLags, r, s);
}

// Fills the per-channel state for a new expansion and writes the excitation for the first period
// into random. Lengths are multiples of fm, the rate in units of 8 kHz.
void Expand::Analyse(int16_t* random) {
  const int fm = m_nSampleRate / 8000;
  const int L = 256 * fm;
  int16_t audio[256 * 6];
  const AudioVector& h = (*m_pHistory)[0];
  const int have = static_cast<int>(h.Length());
  // A history shorter than L is right-aligned behind zeros, so the newest sample is always at
  // audio[L - 1].
  std::fill(audio, audio + L, 0);
  const int take = std::min(have, L);
  h.CopySamples(take, have - take, audio + L - take);

  StartPeriod();

  int16_t corr[kCorrelationLags];
  LagCorrelation(audio, L, corr);
  int cand[kPeakCount];
  int16_t value[kPeakCount];
  FindPeaks(corr, kPeakSearchLength, fm, cand, value);

  int dist[kPeakCount];
  int32_t distortion[kPeakCount];
  int shift = 0;
  for (int i = 0; i < kPeakCount; ++i) {
    // 20 * fm is the 2.5 ms of the smallest lag searched, which index 0 of the correlation stands
    // for.
    cand[i] += 20 * fm;
    const int lo = std::max(20 * fm, cand[i] - 4 * fm);
    const int hi = std::min(120 * fm - 1, cand[i] + 4 * fm);
    // The candidates come from a 4 kHz signal, so each is refined at full rate within 4 * fm
    // samples either way, by comparing the last 2.5 ms with the signal one lag earlier.
    dist[i] = MinimumDistortion(audio + L - 20 * fm, lo, hi, 20 * fm, &distortion[i]);
    shift = std::max(shift, 16 - Norm32(distortion[i]));
  }
  int best = 0;
  int32_t bestRatio = INT32_MIN;
  for (int i = 0; i < kPeakCount; ++i) {
    int16_t d16;
    // All distortions use the shift that the largest one needs, otherwise the ratios below could
    // not be compared.
    Shift32To16(&d16, 1, &distortion[i], shift);
    int32_t ratio;
    if (d16 == 0)
      ratio = value[i] == 0 ? 0 : INT32_MAX;
    else
      ratio = static_cast<int32_t>(static_cast<int64_t>(value[i]) * 65536 / d16);
    if (ratio > bestRatio) {
      bestRatio = ratio;
      best = i;
    }
  }
  // dl is the lag of least distortion and cl the correlation peak it was refined from. They may
  // differ, and both feed the lags used later.
  const int dl = dist[best], cl = cand[best];
  m_nMaxLag = std::max(dl, cl);

  const int corrLength = std::max(std::min(dl + 10, 120 * fm), 60 * fm);
  const int start = std::min(dl, cl);
  const int lagCount = std::abs(dl - cl) + 1;

  for (int c = 0; c < m_nChannels; ++c) {
    Channel& st = m_state[c];
    const int first = L - corrLength - start - lagCount;
    const int32_t top = PeakAbs16(audio + first, (L - 2) - first + 1);
    // The scale is the bits of the squared peak plus the bits of the length, less 31, so the sum
    // stays within 32 bits. A peak of 8000 squared takes 26 bits and a length of 110 takes 7, so
    // the scale is 2, and 64000000 * 110 / 4 is still below 2^31.
    const int corrScale = std::max(0, 31 - Norm32(top * top) - Norm32(corrLength));
    int32_t cc[120 * 6 + 1];
    CrossCorrelate(cc, audio + L - corrLength, audio + L - corrLength - start, corrLength, lagCount, corrScale, -1);
    int bestK = 0;
    for (int k = 1; k < lagCount; ++k)
      if (cc[k] > cc[bestK]) bestK = k;
    int32_t maxCorr = cc[bestK];
    const int bestLag = bestK + start;
    int32_t e1 = DotShifted(audio + L - corrLength, audio + L - corrLength, corrLength, corrScale);
    int32_t e2 = DotShifted(audio + L - corrLength - bestLag, audio + L - corrLength - bestLag, corrLength, corrScale);
    int32_t coefficient = 0;
    if (e1 > 0 && e2 > 0) {
      int s1 = std::max(16 - Norm32(e1), 0);
      const int s2 = std::max(16 - Norm32(e2), 0);
      // The square root halves the combined shift, so s1 + s2 has to be even to be undone exactly
      // in the next steps.
      if ((s1 + s2) & 1) s1 += 1;
      const int32_t root = SqrtFloor((e1 >> s1) * (e2 >> s2));
      maxCorr = ShiftSigned(maxCorr, 14 - (s1 + s2) / 2);
      // The normalised correlation in Q14, capped at 1.0 because the rounded root can make the
      // quotient slightly larger. It stays 0 if either segment has no energy.
      coefficient = std::min<int32_t>(16384, DivideBy16(maxCorr, static_cast<int16_t>(root)));
    }

    const int n = m_nMaxLag + m_nOverlapLength;
    const int16_t* a = audio + L - n;
    // b is the same stretch one pitch period earlier, so the two waveforms line up and can be
    // mixed sample by sample.
    const int16_t* b = a - dl;
    e1 = DotShifted(a, a, n, corrScale);
    e2 = DotShifted(b, b, n, corrScale);
    int32_t ratio;
    st.expandVector0.MakeEmpty();
    st.expandVector0.AppendSamples(a, n);
    // The older period is used only when the energies differ by less than a factor of 4, that is,
    // the amplitudes by less than 2.
    if (e1 / 4 < e2 && e1 > e2 / 4) {
      const int t2 = std::max(16 - Norm32(e2), 0);
      const int t1 = t2 - 13;
      const int32_t q = DivideBy16(ShiftSigned(e1, -t1), static_cast<int16_t>(e2 >> t2));
      // The quotient is in Q13; shifting by 13 more before the root gives the amplitude ratio in
      // Q13, where 8192 is 1.0. Scaling b by it matches its level to a.
      ratio = SqrtFloor(ShiftSigned(q, 13));
      int16_t scaled[kMaxPeriod];
      ScaleOffsetShift(scaled, b, static_cast<int16_t>(ratio), 4096, 13, n);
      st.expandVector1.MakeEmpty();
      st.expandVector1.AppendZeros(n);
      st.expandVector1.WriteSamplesAt(scaled, n, 0);
    } else {
      st.expandVector0.CopyInto(&st.expandVector1);
      // The ratio still steers muting below, so it is set to its limit: 0.5 for a fallen level or
      // silence, 2.0 for a risen one. Energies of 900 and 100 give 2.0.
      ratio = (e1 / 4 < e2 || e2 == 0) ? 4096 : 16384;
    }

    if (dl == cl) {
      m_lags[0] = m_lags[1] = m_lags[2] = dl;
    } else {
      // Varying the lag makes the repetition sound less like a steady tone. The third lag is the
      // average rounded towards cl: dl 95 and cl 100 give 95, 97 and 98.
      m_lags[0] = dl;
      m_lags[1] = (dl + cl) / 2;
      m_lags[2] = dl > cl ? (dl + cl - 1) / 2 : (dl + cl + 1) / 2;
    }

    // The all-pole filter of the unvoiced part, from the last 160 * fm samples padded by zeros.
    int16_t x[kLpcOrder + 160 * 6] = {};
    std::copy(audio + L - 160 * fm, audio + L, x + kLpcOrder);
    int32_t r[kLpcOrder + 1];
    CrossCorrelateAutoShift(x + kLpcOrder, x + kLpcOrder, 160 * fm, kLpcOrder + 1, -1, r);
    // A silent segment keeps the filter from before; one that Levinson-Durbin does not report as
    // stable is replaced by a plain pass-through, 4096 being 1.0 in Q12.
    if (r[0] > 0) {
      int16_t reflection[kLpcOrder];
      if (LevinsonDurbin(r, st.arFilter, reflection) != 1) {
        std::fill(st.arFilter, st.arFilter + kLpcOrder + 1, 0);
        st.arFilter[0] = 4096;
      }
    }
    // The excitation is drawn once and shared by all channels. dl values would do for the first
    // period, which uses lag dl.
    if (c == 0) {
      const int noiseLength = dl < 40 ? 2 * dl + 30 : dl + 30;
      if (noiseLength <= NoiseSequence::kTableSize) {
        std::copy(NoiseSequence::kTable, NoiseSequence::kTable + noiseLength, random);
      } else {
        std::copy(NoiseSequence::kTable, NoiseSequence::kTable + NoiseSequence::kTableSize, random);
        m_pNoiseSource->RaiseIncrement(2);
        m_pNoiseSource->Generate(random + NoiseSequence::kTableSize, noiseLength - NoiseSequence::kTableSize);
      }
    }
    std::copy(audio + L - kLpcOrder, audio + L, st.arFilterState);
    int16_t u[128];
    FirQ12(audio + L - 128, u, st.arFilter, kLpcOrder + 1, 128);
    // Up to a peak of 4000 the sum over 128 samples is at most 2048000000, which fits 32 bits;
    // louder residuals are shifted right by 4 first.
    const int prescale = PeakAbs16(u, 128) > 4000 ? 4 : 0;
    int32_t energy = DotShifted(u, u, 128, prescale);
    int s = Norm32(energy) - 3;
    // s must be odd so that s + 7 - prescale is even and halves exactly; the 7 stands for the
    // division by 128 samples.
    if (!(s & 1)) s += 1;
    energy = ShiftSigned(energy, s);
    st.arGain = static_cast<int16_t>(SqrtFloor(energy));
    // Together with arGain this scales the noise to the level of the residual: gain / 2^scale
    // equals the residual's rms divided by 8192, the rms of the noise table.
    st.arGainScale = static_cast<int16_t>(13 + (s + 7 - prescale) / 2);

    if (coefficient > 7875) {
      const int16_t x1 = static_cast<int16_t>(coefficient);
      const int16_t x2 = Low16((x1 * x1) >> 14);
      const int16_t x3 = Low16((x1 * x2) >> 14);
      // A cubic in the correlation gives the voiced share. A correlation of 0.75 (12288) yields
      // 11874, about 0.72, and 1.0 lands just above 16384 and is clamped. At 7875 or less the
      // share is 0.
      const int32_t t = -5179 * 16384 + 19931 * x1 - 16422 * x2 + 5776 * x3;
      st.voiceMixFactor = static_cast<int16_t>(std::clamp(t / 4096, 0, 16384));
    } else {
      st.voiceMixFactor = 0;
    }

    // A ratio above 1.5 marks a rising level, treated as an onset; Produce then leaves the first
    // period at full gain.
    if (ratio > 12288) {
      const int16_t divisor = Low16((dl * ratio) >> 8);
      const int32_t tr = DivideBy16(ShiftSigned(ratio - 8192, 12), divisor);
      st.muteSlope = ratio > 14746 ? static_cast<int32_t>((static_cast<int64_t>(tr) + 1) / 2)
                                   : static_cast<int32_t>((static_cast<int64_t>(tr) + 4) / 8);
      st.onset = true;
    } else {
      // Spreads the drop to the measured ratio over one period, in Q20: ratio 4096 and dl 80 give
      // 6553 per sample, about 0.5 after 80 samples.
      st.muteSlope = dl == 0 ? INT32_MAX : ((8192 - ratio) * 128) / dl;
      // Ratios between 1.0 and 1.5 make the slope above negative. Weakly voiced signals raise it
      // to at least 0.005 / fm per sample, and strongly voiced ones get 0, so the gain never
      // grows.
      if (st.voiceMixFactor <= 13107)
        st.muteSlope = std::max(5243 / fm, st.muteSlope);
      else if (ratio > 8028)
        st.muteSlope = 0;
      st.onset = false;
    }
  }
}

// Writes one period of the current lag to output from its start. The history must hold the same
// signal from the first call on, as its end is modified.
int Expand::Produce(AudioMultiVector* output) {
  const int fm = m_nSampleRate / 8000;
  int16_t random[kMaxRandom];
  if (m_bFirstExpand) {
    Analyse(random);
    m_bFirstExpand = false;
    m_nExpandDuration = 0;
  } else {
    MakeRandom(random, m_nMaxLag);
  }
  m_nLagIndex += m_nLagDirection;
  // The index swings 0, 1, 2, 1, 0 over successive calls, which also changes the waveform mix
  // below.
  if (m_nLagIndex <= 0) m_nLagDirection = 1;
  if (m_nLagIndex >= 2) m_nLagDirection = -1;
  const int lag = m_lags[std::clamp(m_nLagIndex, 0, 2)];
  // Both waveforms hold m_nMaxLag + m_nOverlapLength samples, and each period ends at their end.
  // With a maximum of 100, lag 97 and overlap 5, samples 3 to 104 are read: 5 for the join and 97
  // for output.
  const int position = m_nMaxLag - lag;
  const int length = lag + m_nOverlapLength;

  int32_t falling, windowStep;
  switch (m_nSampleRate) {
    // Q15 weights for the join; each pair adds up to 32768 and the step is about 32768 / (overlap
    // + 1). At 8 kHz the history's weight falls 27307, 21846, 16385, 10924, 5463.
    case 8000: falling = 27307, windowStep = 5461; break;
    case 16000: falling = 29789, windowStep = 2979; break;
    case 32000: falling = 31208, windowStep = 1560; break;
    default: falling = 31711, windowStep = 1057; break;
  }

  for (int c = 0; c < m_nChannels; ++c) {
    Channel& st = m_state[c];
    int16_t e0[kMaxPeriod], e1[kMaxPeriod], v[kMaxPeriod];
    st.expandVector0.CopySamples(length, position, e0);
    st.expandVector1.CopySamples(length, position, e1);
    if (m_nLagIndex == 0)
      std::copy(e0, e0 + length, v);
    else if (m_nLagIndex == 1)
      ScaleAddRounded(e0, 3, e1, 1, 2, v, length);
    else
      ScaleAddRounded(e0, 1, e1, 1, 1, v, length);

    // Join the end of the history to the voiced period.
    if (st.muteFactor > 819 && st.currentVoiceMixFactor > 8192) {
      AudioVector& h = (*m_pHistory)[static_cast<size_t>(c) < m_pHistory->ChannelCount() ? c : 0];
      const size_t size = h.Length();
      int32_t down = falling, up = windowStep;
      // The length test keeps size - m_nOverlapLength from wrapping when the history is shorter
      // than the overlap.
      for (int i = 0; i < m_nOverlapLength && static_cast<size_t>(m_nOverlapLength) <= size; ++i) {
        int16_t& s = h[size - m_nOverlapLength + i];
        s = Low16(static_cast<int32_t>((static_cast<int64_t>(s) * down + static_cast<int64_t>((st.muteFactor * v[i]) >> 14) * up + 16384) >> 15));
        down -= windowStep;
        up += windowStep;
      }
    }

    // Unvoiced part: scaled excitation through the all-pole filter.
    int16_t scaled[kMaxPeriod];
    // Adds half of the divisor so that the shift rounds to nearest.
    const int32_t offset = st.arGainScale > 0 ? 1 << (st.arGainScale - 1) : 0;
    ScaleOffsetShift(scaled, random, st.arGain, offset, st.arGainScale, lag);
    int16_t filtered[kLpcOrder + kMaxPeriod];
    std::copy(st.arFilterState, st.arFilterState + kLpcOrder, filtered);
    AllPoleQ12(scaled, filtered + kLpcOrder, st.arFilter, kLpcOrder + 1, lag);
    const int16_t* u = filtered + kLpcOrder;
    // The filter's last outputs become its memory in the next call, so the noise continues without
    // a break between periods.
    std::copy(u + lag - kLpcOrder, u + lag, st.arFilterState);

    const int shift = (31 - Norm32(m_nMaxLag)) - 5;
    // Longer pitch periods fade more slowly. A maximum lag of 80 has 7 bits, so the shift is 2 and
    // the step 64: going from 16384 to 0 would take 256 samples, and one period of 80 reaches
    // 11264.
    const int16_t step = m_bStopMuting ? 0 : static_cast<int16_t>(256 >> std::max(shift, 0));
    const int spread = (st.currentVoiceMixFactor - st.voiceMixFactor) >> std::max(8 - shift, 0);
    const int fade = std::clamp(spread, 0, lag);
    int16_t out[kMaxPeriod];
    // The first m_nOverlapLength samples of v served the join with the history and are left out of
    // the output.
    CrossFadeQ14(v + m_nOverlapLength, u, fade, &st.currentVoiceMixFactor, step, out);
    if (fade < lag) {
      // Snaps to the target, since the shift that computed the fade length may have dropped a
      // remainder. With a step of 0 the mix stays frozen.
      if (step != 0) st.currentVoiceMixFactor = st.voiceMixFactor;
      const int16_t mix = st.currentVoiceMixFactor;
      ScaleAddRounded(v + m_nOverlapLength + fade, mix, u + fade, static_cast<int16_t>(16384 - mix), 14, out + fade,
                      lag - fade);
    }

    // Long expansions are forced to fade: from the fourth period by at least 0.001 / fm per
    // sample, from the eighth by 0.002 / fm, even if the slope was 0.
    if (m_nConsecutiveExpands == 3) st.muteSlope = std::max(st.muteSlope, 1049 / fm);
    if (m_nConsecutiveExpands == 7) st.muteSlope = std::max(st.muteSlope, 2097 / fm);

    if (m_nConsecutiveExpands != 0 || !st.onset) {
      // Applies the gain reached by earlier periods first; the ramp below then starts from 1.0 and
      // continues it without a jump.
      ScaleOffsetShift(out, out, st.muteFactor, 8192, 14, lag);
      if (!m_bStopMuting) {
        // The ramp is 1.0 in Q20, and the 32 rounds the shift by 6 to Q14.
        int64_t f = (16384 << 6) + 32;
        for (int i = 0; i < lag; ++i) {
          out[i] = Low16(static_cast<int32_t>(((f >> 6) * out[i] + 8192) >> 14));
          f -= st.muteSlope;
        }
        const uint32_t product = static_cast<uint32_t>(lag) * static_cast<uint32_t>(st.muteSlope) + 8192u;
        int16_t gain = Low16(16384 - static_cast<int32_t>(product >> 6));
        gain = Low16((gain * st.muteFactor + 8192) >> 14);
        // Rounding can hold a tiny gain in place: a muteFactor of 20 times 16000 rounds back to
        // 20. After the fourth period such a gain is cut to 0 so that the fade finishes.
        st.muteFactor = (m_nConsecutiveExpands > 3 && gain >= st.muteFactor) ? 0 : gain;
      }
    }
    // The background noise model is never trained here: its contribution is silence.

    if (c == 0) output->GrowTo(static_cast<size_t>(lag));
    if (static_cast<size_t>(c) < output->ChannelCount()) (*output)[c].WriteSamplesAt(out, lag, 0);
  }
  // Capping at 200 keeps the counter from overflowing and never brings it back to 3 or 7, so each
  // of those slope changes happens once per expansion.
  m_nConsecutiveExpands = std::min(m_nConsecutiveExpands + 1, 200);
  m_nExpandDuration = std::min(m_nExpandDuration + static_cast<int>(output->Length()), 2 * m_nSampleRate);
  return 0;
}

}  // namespace audiodsp
