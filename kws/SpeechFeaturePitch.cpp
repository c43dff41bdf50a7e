// The pitch feature: harmonic summation per frame, a five-frame choice, smoothing and a median.
#include <algorithm>
#include <cmath>

#include "kws/SpeechFeatureStages.h"
#include "kws/feature_bytes.h"

namespace UL_SR {
namespace FeatExtractor {

namespace {

constexpr int kCandidates = 80;
constexpr int kHarmonics = 15;
constexpr int kMaxHarmonicHz = 1250;
constexpr int kLowestHz = 68, kHighestHz = 480;
constexpr int kSlots = 5;
constexpr size_t kTrackReserve = 4096;  // frames: 40 s at a 10 ms shift

int Median5(const int* v) {
  int s[5] = {v[0], v[1], v[2], v[3], v[4]};
  std::sort(s, s + 5);
  return s[2];
}

}  // namespace

bool PitchTracker::Configure(int samplePeriod, int frameSize, int frameShift) {
  if (samplePeriod <= 0 || frameSize <= 0 || frameShift <= 0) return false;
  m_rate = 10000000 / samplePeriod;
  // Window and hop are cut to whole milliseconds: at period 625, 400 samples are 25 ms and stay
  // 400, but 200 samples are 12.5 ms and become 192.
  const int windowMs = frameSize * samplePeriod / 10000;
  const int hopMs = frameShift * samplePeriod / 10000;
  m_window = static_cast<int>(static_cast<int64_t>(windowMs) * m_rate / 1000);
  m_hop = static_cast<int>(static_cast<int64_t>(hopMs) * m_rate / 1000);
  m_fftSize = m_rate == 16000 ? 512 : 256;
  m_frameSize = frameSize;
  // A window under 2 samples would make the Hamming divisor m_window - 1 zero, and one longer than
  // the transform would overrun its buffer.
  if (m_window < 2 || m_window > m_fftSize || m_window > frameSize || m_hop < 1) return false;
  m_binWidth = static_cast<float>(m_rate) / static_cast<float>(m_fftSize);
  m_bandLo = static_cast<int>(static_cast<float>(kLowestHz) / m_binWidth);
  m_bandHi = static_cast<int>(static_cast<float>(kHighestHz) / m_binWidth);
  if (m_bandHi <= m_bandLo) return false;

  m_candidates.assign(kCandidates, 0);
  m_candidateOf.assign(kHighestHz + 1, -1);
  float f = 68.0f;
  // The candidates form a geometric series. At 16 kHz the bin width is 31.25 Hz and the step
  // 1.025, giving 68, 70, 71 and so on up to about 478 Hz.
  const float step = 1.0f + m_binWidth / 1250.0f;
  for (int i = 0; i < kCandidates; ++i) {
    m_candidates[i] = static_cast<int>(f + 0.5f);
    // When two candidates round to the same frequency, the first keeps the entry.
    if (m_candidates[i] <= kHighestHz && m_candidateOf[m_candidates[i]] < 0) m_candidateOf[m_candidates[i]] = i;
    f *= step;
  }
  // Per candidate, the bins of its harmonics up to 1250 Hz and the band of their local mean.
  m_harmonics.clear();
  m_harmonicFirst.assign(kCandidates + 1, 0);
  const int half = m_fftSize / 2;
  for (int c = 0; c < kCandidates; ++c) {
    m_harmonicFirst[c] = static_cast<int>(m_harmonics.size());
    const int f0 = m_candidates[c];
    const int spread = 2 * f0 / 3;
    for (int h = 1; h <= kHarmonics && h * f0 <= kMaxHarmonicHz; ++h) {
      const int hf = h * f0;
      Harmonic e;
      e.bin = static_cast<int>(static_cast<float>(hf) / m_binWidth + 0.5f);
      // Bins lo + 1 .. hi form the mean, so a lower limit of 1 leaves bins 0 and 1 out. For f0 =
      // 100, h = 2 at 16 kHz, the spread is 66, lo is 3 and hi is 8: the mean covers bins 4 .. 8
      // around bin 6.
      e.lo = std::max(1, static_cast<int>(static_cast<float>(hf - spread) / m_binWidth) - 1);
      e.hi = std::min(half, static_cast<int>(static_cast<float>(hf + spread) / m_binWidth));
      // Harmonics beyond the spectrum are not summed (never at the usual rates).
      if (e.bin > half || e.hi <= e.lo) break;
      e.span = static_cast<float>(e.hi - e.lo);
      e.weight = static_cast<float>(std::pow(0.915, h - 1));
      m_harmonics.push_back(e);
    }
  }
  // The closing entry lets the last candidate's range end at m_harmonicFirst[c + 1] like the
  // others.
  m_harmonicFirst[kCandidates] = static_cast<int>(m_harmonics.size());
  m_hamming.assign(m_window, 0.0f);
  for (int i = 0; i < m_window; ++i) {
    m_hamming[i] = 0.54f - 0.46f * std::cos(6.2831855f * static_cast<float>(i) / static_cast<float>(m_window - 1));
  }
  const int bins = m_bandHi - m_bandLo;
  for (int s = 0; s < kSlots; ++s) {
    m_score[s].assign(bins, 0.0f);
    m_best[s].assign(bins, 0);
  }
  m_fft.assign(m_fftSize + 1, 0.0f);
  m_power.assign(m_fftSize / 2 + 1, 0.0f);
  m_cumPower.assign(m_fftSize / 2 + 1, 0.0f);
  m_sums.assign(kCandidates, 0.0f);
  m_total.assign(bins, 0.0f);
  m_samples.reserve(static_cast<size_t>(4 * frameSize));
  m_a.reserve(kTrackReserve);
  m_b.reserve(kTrackReserve);
  m_c.reserve(kTrackReserve);
  // Must come last, as it fills the slots sized above from the band limits.
  Reset();
  return true;
}

void PitchTracker::Reset() {
  m_samples.clear();
  m_sampleBase = 0;
  m_sampleCount = 0;
  m_analysed = 0;
  m_a.clear();
  m_b.clear();
  m_c.clear();
  m_released = 0;
  m_flushed = false;
  m_ring = 0;
  // The slots' first contents never reach the output (the first five results are not used).
  for (int s = 0; s < kSlots; ++s) {
    std::fill(m_score[s].begin(), m_score[s].end(), 0.0f);
    for (int b = m_bandLo; b < m_bandHi; ++b) m_best[s][b - m_bandLo] = static_cast<int>(b * m_binWidth + 0.5f);
  }
}

// Must be called once per frame in order, because it fills the next ring slot; the value returned
// belongs to the frame two calls back.
int PitchTracker::Analyse(const int16_t* frame) {
  const int n = m_fftSize, half = n / 2, len = m_window;
  float* x = m_fft.data() + 1;  // x[0..n-1]
  for (int i = 0; i < len; ++i) x[i] = frame[i];
  std::fill(x + len, x + n, 0.0f);
  // Runs from the end so that x[i - 1] is still the raw sample when it is subtracted.
  for (int i = len - 1; i >= 1; --i) x[i] -= 0.97f * x[i - 1];
  for (int i = 0; i < len; ++i) x[i] *= m_hamming[i];
  RealFft(m_fft.data(), n);
  // Bin k (0-based) sits at m_fft[2k + 1], m_fft[2k + 2]; the Nyquist value is not there.
  float cumulative = 0.0f;
  for (int k = 0; k < half; ++k) {
    const float re = m_fft[2 * k + 1], im = m_fft[2 * k + 2];
    m_power[k] = re * re + im * im;
    cumulative += m_power[k];
    // With running totals, the sum over bins lo + 1 .. hi is a single subtraction, whatever the
    // width of the band.
    m_cumPower[k] = cumulative;
  }
  m_power[half] = 0.0f;
  m_cumPower[half] = cumulative;

  for (int c = 0; c < kCandidates; ++c) {
    float sum = 0.0f;
    for (int i = m_harmonicFirst[c]; i < m_harmonicFirst[c + 1]; ++i) {
      const Harmonic& h = m_harmonics[i];
      const float mean = (m_cumPower[h.hi] - m_cumPower[h.lo]) / h.span;
      // Dividing by the local mean measures how far a harmonic stands out, independent of
      // loudness. A silent frame gives 0 / 0 here, and each band then keeps score 0 and its lowest
      // frequency.
      sum += h.weight * m_power[h.bin] / mean;
    }
    m_sums[c] = sum;
  }

  float* score = m_score[m_ring].data();
  int* best = m_best[m_ring].data();
  for (int b = m_bandLo; b < m_bandHi; ++b) {
    // A band covers the whole frequencies nearest to one bin's span: at 16 kHz, b = 2 runs from 68
    // to 93 Hz.
    const int from = std::max(kLowestHz, static_cast<int>(static_cast<float>(b) * m_binWidth + 0.5f));
    const int to = std::min(kHighestHz, static_cast<int>(static_cast<float>(b + 1) * m_binWidth + 0.5f));
    int bestF = from;
    float bestScore = 0.0f;
    for (int f = from; f < to; ++f) {
      const int c = m_candidateOf[f];
      const float s = c >= 0 ? m_sums[c] : 0.0f;
      if (s > bestScore) {  // a sum that is not a number never wins
        bestScore = s;
        bestF = f;
      }
    }
    score[b - m_bandLo] = bestScore;
    best[b - m_bandLo] = bestF;
  }
  const int bins = m_bandHi - m_bandLo;
  for (int i = 0; i < bins; ++i) {
    // The loop adds the current slot again, so the newest frame counts twice and the four older
    // ones once.
    float total = score[i];
    for (int s = 0; s < kSlots; ++s) total += m_score[s][i];
    m_total[i] = total;
  }
  int winner = 0;
  for (int i = 1; i < bins; ++i) {
    if (m_total[i] > m_total[winner]) winner = i;
  }
  // The band is chosen over five frames, but the frequency comes from the middle one: with m_ring
  // at 1 that is slot 4.
  const int pitch = m_best[(m_ring + kSlots - 2) % kSlots][winner];
  m_ring = (m_ring + 1) % kSlots;
  return pitch;
}

void PitchTracker::Feed(const int16_t* samples, size_t count, bool flush, std::vector<int>* released) {
  // Samples before the next frame to analyse are no longer needed.
  const int64_t needed = m_analysed * m_hop;
  const int64_t drop = needed - m_sampleBase;
  if (drop > 0 && drop >= static_cast<int64_t>(m_samples.size()) / 2) {
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(drop));
    m_sampleBase = needed;
  }
  m_samples.insert(m_samples.end(), samples, samples + count);
  m_sampleCount += static_cast<int64_t>(count);
  const int64_t n = m_sampleCount;
  // One sample beyond the frame size is required, so a shorter utterance releases nothing even in
  // the flush.
  if (n <= m_frameSize) return;
  if (flush) m_flushed = true;
  const int64_t frames = static_cast<int64_t>(static_cast<double>(n - m_frameSize) / m_hop + 1.0);
  for (; m_analysed < frames; ++m_analysed) {
    m_a.push_back(Analyse(m_samples.data() + (m_analysed * m_hop - m_sampleBase)));
  }
  const size_t a = m_a.size();
  // The first three entries of m_b read m_a up to index 7, so fewer than 8 frames give no track.
  if (a < 8) return;
  const size_t bTarget = m_flushed ? a : a - 2;
  for (size_t i = m_b.size(); i < bTarget; ++i) {
    // m_a[i + 2] holds the result for frame i, as Analyse lags by two. The first five results are
    // skipped, so entries 0 .. 2 borrow results 5 .. 7: ten frames give m_b = a5, a6, a7, a5, a6,
    // a7, a8, a9. In the flush the last two entries have no later result and take m_a[i].
    if (i < 3) {
      m_b.push_back(m_a[i + 5]);
    } else if (i < a - 2) {
      m_b.push_back(m_a[i + 2]);
    } else {
      m_b.push_back(m_a[i]);
    }
  }
  const size_t b = m_b.size();
  while (m_c.size() < 2 && m_c.size() < b) m_c.push_back(m_b[m_c.size()]);
  for (size_t i = m_c.size(); i + 2 < b; ++i) {
    const double side = m_b[i - 2] + 2.0 * m_b[i - 1] + 2.0 * m_b[i + 1] + m_b[i + 2];
    // The weights are 1, 2, 6, 2, 1 over 12, and the final 0.5 rounds: 100, 100, 124, 100, 100
    // gives 50 + 62 = 112.
    m_c.push_back(static_cast<int>(side / 12.0 + 0.5 * m_b[i] + 0.5));
  }
  if (m_flushed) {
    while (m_c.size() < b) m_c.push_back(m_b[m_c.size()]);
  }
  const int64_t c = static_cast<int64_t>(m_c.size());
  // The median needs two later values. Each of the three steps thus holds back two frames, six in
  // all, until the flush releases one value for every frame.
  const int64_t limit = m_flushed ? c : c - 2;
  for (int64_t j = m_released; j < limit; ++j) {
    // The first two and last two values of the utterance lack neighbours for a median and go out
    // as smoothed.
    released->push_back(j < 2 || j + 2 >= c ? m_c[static_cast<size_t>(j)] : Median5(&m_c[static_cast<size_t>(j - 2)]));
  }
  m_released = std::max(m_released, limit);
}

bool PitchExtractor::Configure(int samplePeriod, int frameSize, int frameShift) {
  return m_tracker.Configure(samplePeriod, frameSize, frameShift);
}

int PitchExtractor::Reset() {
  m_tracker.Reset();
  m_samples.clear();
  m_strayByte = -1;
  return 0;
}

// Feed appends, so the released list is emptied on each call. An empty input is passed on as the
// flush, and the stray byte is kept between chunks so that a chunk may end inside a sample.
int PitchExtractor::Extract(const std::string& in, std::string& out) {
  out.clear();
  m_samples.clear();
  m_released.clear();
  AppendPcm(in, &m_strayByte, &m_samples);
  m_tracker.Feed(m_samples.data(), m_samples.size(), in.empty(), &m_released);
  for (int v : m_released) {
    // A track value of 220 Hz goes out as 2.2.
    const float value = static_cast<float>(v / 100.0);
    AppendFloats(out, &value, 1);
  }
  return 0;
}

}  // namespace FeatExtractor
}  // namespace UL_SR
