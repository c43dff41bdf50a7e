/*
 * Softens short clicks in voice, working on 10 ms chunks. CTNSx converts a frame to float, hands
 * its two halves to TnsxCore and rounds the result back. The core scores each new chunk, queues it
 * until two later ones are known, and then runs UpdateBuffers, Decide and Suppress in that order,
 * since each uses what the one before has set. Suppress overlap-adds windowed spectra and calls
 * Restore to pull bins down towards their running mean. The history, queue and overlap buffers
 * persist between calls, so chunks must arrive in sequence.
 */
#include "audiodsp/tnsx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audiodsp/click_concealer.h"
#include "audiodsp/click_detector.h"
#include "audiodsp/real_fft.h"

namespace audiodsp {
namespace {

// Gives a power of two no shorter than a 10 ms chunk (160 samples in 256 at 16 kHz); 0 marks a
// rate that is not supported.
int AnalysisLengthFor(int rate) {
  switch (rate) {
    case 8000: return 128;
    case 16000: return 256;
    case 32000: return 512;
    case 48000: return 1024;
    default: return 0;
  }
}

// Compared with a chunk's sum of squares on the 16-bit scale; for 160 samples it equals an RMS of
// about 562.
constexpr double kEnergyThreshold = 50596000.0;

}  // namespace

// ---- TnsxCore ----

TnsxCore::TnsxCore() = default;
TnsxCore::~TnsxCore() = default;

// m_bReady is cleared first and set last, so after a failed set-up Process refuses every chunk.
int TnsxCore::Init(int sampleRate, int detectionRate, int channels) {
  m_bReady = false;
  const int n = AnalysisLengthFor(sampleRate);
  if (!n || !AnalysisLengthFor(detectionRate) || channels < 1) return -1;
  const uint32_t d = static_cast<uint32_t>(sampleRate) * 10 / 1000;
  if (d > static_cast<uint32_t>(n)) return -1;
  try {
    m_detector.reset(new ClickDetector(detectionRate));
    m_nChunk = d;
    m_nDetection = static_cast<uint32_t>(detectionRate) * 10 / 1000;
    m_nAnalysis = static_cast<uint32_t>(n);
    m_nLookBack = m_nAnalysis - d;
    m_nBins = m_nAnalysis / 2 + 1;
    m_nChannels = channels;
    const size_t N = m_nAnalysis * static_cast<size_t>(channels);
    m_in.reset(new float[N]());
    m_out.reset(new float[N]());
    m_fftWork.reset(new int[static_cast<size_t>(std::sqrt(static_cast<double>(n)) + 2)]());
    m_fftTable.reset(new float[m_nBins - 1]());
    m_mean.reset(new float[m_nBins * static_cast<size_t>(channels)]());
    // The two extra floats hold the last bin as a pair of its own, see Suppress.
    m_fft.reset(new float[m_nAnalysis + 2]());
    m_magnitude.reset(new float[m_nBins]());
    m_window.reset(new float[m_nAnalysis]);
    const double pi = 3.14159265358979323846;
    // The window is applied before and after the transform, so its squares must add up to 1 where
    // passes overlap. At 16 kHz it rises over 96 samples, stays at 1 and falls over the last 96,
    // giving sin and cos of the same angle. At 48 kHz a 960-sample sine with 32 zeros at each side
    // does this for the step of 480.
    for (uint32_t i = 0; i < m_nAnalysis; ++i) {
      double w;
      if (sampleRate == 48000) {
        w = (i > 32 && i < 992) ? std::sin(pi * (static_cast<double>(i) - 32.0) / 960.0) : 0.0;
      } else {
        const uint32_t m = std::min({i, m_nAnalysis - i, m_nLookBack});
        w = std::sin(pi * m / (2.0 * m_nLookBack));
      }
      m_window[i] = static_cast<float>(w);
    }
    m_history.reset(new float[3 * static_cast<size_t>(d) * channels]());
    m_concealer.reset(new ClickConcealer(sampleRate, channels));
  } catch (...) {
    return -1;
  }
  m_fSmoothedDetection = 0.0f;
  m_bDetectionOn = m_bSuppressionOn = m_bHardRestoration = false;
  m_nChunksSinceVoiceChange = 0;
  m_nSeed = 182;
  m_nQueued = 0;
  std::fill(std::begin(m_recent), std::end(m_recent), 0.0f);
  m_bStrongSmoothing = m_bConceal = false;
  m_bReady = true;
  return 0;
}

// Moves both buffers one chunk on. The new end of m_out must be zero because Suppress adds to it;
// memmove is needed as the ranges overlap at 48 kHz (544 kept, step 480).
void TnsxCore::UpdateBuffers(const float* chunk) {
  std::memmove(m_in.get(), m_in.get() + m_nChunk, m_nLookBack * sizeof(float));
  std::copy(chunk, chunk + m_nChunk, m_in.get() + m_nLookBack);
  std::memmove(m_out.get(), m_out.get() + m_nChunk, m_nLookBack * sizeof(float));
  std::fill(m_out.get() + m_nLookBack, m_out.get() + m_nAnalysis, 0.0f);
}

// Finds the highest squared normalised autocorrelation over lags 25 to 80, which is 640 down to
// 200 Hz at 16 kHz. A chunk too short for that reports values that keep Decide from concealing.
void TnsxCore::MeasurePeriodicity(const float* x, int n, double threshold, float* periodicity, bool* energetic) const {
  if (n < 80) {
    *periodicity = 1.0f;
    *energetic = false;
    return;
  }
  float total = 0.0f, head = 0.0f, tail = 0.0f;
  for (int i = 0; i < n; ++i) total += x[i] * x[i];
  for (int i = 0; i < n - 25; ++i) head += x[i] * x[i];
  for (int i = 25; i < n; ++i) tail += x[i] * x[i];
  *energetic = total > threshold;
  float p = 0.0f;
  for (int lag = 25; lag <= 80; ++lag) {
    float c = 0.0f;
    for (int i = 0; i < n - lag; ++i) c += x[i] * x[i + lag];
    const float q = static_cast<float>(static_cast<double>(c) * c / (static_cast<double>(head) * tail + 1e-5));
    p = std::max(p, q);
    // The sums for the next lag; none after the last one (at 8 kHz, n = 80, the last lag's
    // update would read before the chunk).
    if (lag == 80) break;
    head -= x[n - lag - 1] * x[n - lag - 1];
    tail -= x[lag] * x[lag];
  }
  *periodicity = p;
}

// Switches state with hysteresis: two chunks in a row with voice end the hard state, while 31
// without voice are needed to enter it. One chunk that agrees with the current state restarts the
// count.
void TnsxCore::Decide(float vp, float r) {
  const bool notVoiced = vp < 0.2f;
  if (notVoiced == m_bHardRestoration) {
    m_nChunksSinceVoiceChange = 0;
  } else {
    ++m_nChunksSinceVoiceChange;
    if ((m_bHardRestoration && m_nChunksSinceVoiceChange > 1) ||
        (!m_bHardRestoration && m_nChunksSinceVoiceChange > 30)) {
      m_bHardRestoration = notVoiced;
      m_nChunksSinceVoiceChange = 0;
    }
  }
  // One score above 0.75 or two neighbours above 0.6 raise the flag: 0.3, 0.65, 0.7, 0.2 does,
  // 0.65, 0.3, 0.7, 0.2 does not. m_recent[1] belongs to the chunk now entering m_in, so the two
  // scores after it are a look ahead.
  bool flag = false;
  int run = 0;
  for (float value : m_recent) {
    if (value > 0.75f) {
      flag = true;
      break;
    }
    if (value > 0.6f) {
      if (++run == 2) {
        flag = true;
        break;
      }
    } else {
      run = 0;
    }
  }
  float periodicity;
  bool energetic;
  MeasurePeriodicity(m_in.get(), static_cast<int>(m_nChunk), kEnergyThreshold, &periodicity, &energetic);
  m_bStrongSmoothing = m_bHardRestoration && flag;
  m_bConceal = !m_bHardRestoration && flag && r > 0.995f && periodicity < 0.65f && energetic;
}

void TnsxCore::Restore() {
  // The power makes even small scores count: 0.01 gives d of about 0.39 and 0.1 about 0.995.
  const float d = static_cast<float>(1.0 - std::pow(1.0 - m_fSmoothedDetection, 50.0));
  for (uint32_t k = 0; k < m_nBins; ++k) {
    if (m_magnitude[k] > m_mean[k] && m_magnitude[k] > 0.0f) {
      // The upper 15 bits of the generator pick a phase from 0 to 2 pi, so the part that replaces
      // the click has the mean's level but no common phase.
      m_nSeed = (m_nSeed * 69069u + 1u) & 0x7FFFFFFFu;
      const float phi = static_cast<float>(m_nSeed >> 16) * 6.2831855f / 32767.0f;
      const float s = m_mean[k] * d;
      m_fft[2 * k] = std::cos(phi) * s + (1.0f - d) * m_fft[2 * k];
      m_fft[2 * k + 1] = std::sin(phi) * s + (1.0f - d) * m_fft[2 * k + 1];
      m_magnitude[k] -= d * (m_magnitude[k] - m_mean[k]);
    }
  }
}

void TnsxCore::Suppress() {
  const int N = static_cast<int>(m_nAnalysis);
  for (int i = 0; i < N; ++i) m_fft[i] = m_window[i] * m_in[i];
  RealFft(N, 1, m_fft.get(), m_fftWork.get(), m_fftTable.get());
  // The transform packs the last bin's real value into index 1. Moving it out gives each bin k the
  // pair 2k, 2k + 1; it goes back before the inverse.
  m_fft[N] = m_fft[1];
  m_fft[N + 1] = 0.0f;
  m_fft[1] = 0.0f;
  for (uint32_t k = 0; k < m_nBins; ++k) m_magnitude[k] = std::fabs(m_fft[2 * k]) + std::fabs(m_fft[2 * k + 1]);
  if (m_bSuppressionOn && m_bStrongSmoothing) Restore();
  // Updated after Restore, so a click that was pulled down raises the mean less.
  for (uint32_t k = 0; k < m_nBins; ++k) m_mean[k] = 0.5f * m_mean[k] + 0.5f * m_magnitude[k];
  m_fft[1] = m_fft[N];
  RealFft(N, -1, m_fft.get(), m_fftWork.get(), m_fftTable.get());
  const float scale = 2.0f / static_cast<float>(N);
  for (int i = 0; i < N; ++i) m_out[i] += m_window[i] * m_fft[i] * scale;
}

// Returns the sound late: at 16 kHz by two queued chunks and the 96 samples of look-back, 416
// samples or 26 ms. The negated range test also rejects a NaN probability.
int TnsxCore::Process(float* data, int length, int detectionLength, float voiceProb, int level) {
  if (!m_bReady || !data || length != static_cast<int>(m_nChunk) || m_nChannels != 1 ||
      detectionLength != static_cast<int>(m_nDetection) || !(voiceProb >= 0.0f && voiceProb <= 1.0f) || !m_history)
    return -1;
  const float r = m_detector->Detect(data);
  if (r < 0.0f) return -1;
  std::copy(m_recent + 1, m_recent + 4, m_recent);
  m_recent[3] = r;
  const size_t D = m_nChunk;
  std::memmove(m_history.get(), m_history.get() + D, 2 * D * sizeof(float));
  std::copy(data, data + D, m_history.get() + 2 * D);

  m_queueProb[m_nQueued] = voiceProb;
  m_queueDetection[m_nQueued] = r;
  ++m_nQueued;
  // The first two chunks only fill the queue, and silence goes out for them.
  if (m_nQueued < 3) {
    std::fill(data, data + D, 0.0f);
    return 0;
  }
  const float vp = m_queueProb[0], rr = m_queueDetection[0];
  m_queueProb[0] = m_queueProb[1], m_queueProb[1] = m_queueProb[2];
  m_queueDetection[0] = m_queueDetection[1], m_queueDetection[1] = m_queueDetection[2];
  m_nQueued = 2;

  // Suppression starts one pass after detection; until then the output comes from m_in, which has
  // the same delay as m_out.
  if (m_bDetectionOn) m_bSuppressionOn = true;
  m_bDetectionOn = true;
  UpdateBuffers(m_history.get());
  Decide(vp, rr);
  // Rises at once and falls gradually: from 0.8 a score of 0 leaves 0.48 with strong smoothing and
  // 0.08 without. Decide must have run before.
  const float f = m_bStrongSmoothing ? 0.6f : 0.1f;
  if (rr >= m_fSmoothedDetection)
    m_fSmoothedDetection = rr;
  else
    m_fSmoothedDetection = m_fSmoothedDetection * f + rr * (1.0f - f);
  Suppress();
  const float* source = m_bSuppressionOn ? m_out.get() : m_in.get();
  std::copy(source, source + D, data);
  if (level > 1) m_concealer->Process(m_bConceal ? 1 : 0, data, length);
  return 0;
}

// ---- CTNSx ----

CTNSx::CTNSx() {
  m_pCore.reset(new (std::nothrow) TnsxCore());
  m_work.reset(new (std::nothrow) float[kMaxFrame]());
  if (m_pCore && m_work && m_pCore->Init(16000, 16000, 1) == 0) {
    m_bInitialised = true;
  } else {
    m_pCore.reset();
    m_work.reset();
  }
}

CTNSx::~CTNSx() = default;

// Moves no samples and only reports the count; the audio is handled in ProcessInPlace.
int CTNSx::Resample(const int16_t*, int, int16_t*, int, int inSamples, int, int* outSamples) {
  if (!m_bInitialised) return -1;
  if (outSamples) *outSamples = inSamples;
  return 0;
}

int CTNSx::Process(const int16_t*, int, int, int samples, int16_t*, int* outSamples) {
  if (!m_bInitialised) return -1;
  if (outSamples) *outSamples = samples;
  return 0;
}

// Reads two values, one for each half of the next frames; one outside 0 to 1 makes the core refuse
// that half.
int CTNSx::SetVoiceProb(const float* probs) {
  if (m_bInitialised && probs) {
    m_voiceProb[0] = probs[0];
    m_voiceProb[1] = probs[1];
  }
  return 0;
}

int CTNSx::SetLevel(int level) {
  if (m_bInitialised) m_nLevel = level;
  return 0;
}

// A new format gets a new core, so history is lost and two chunks of silence follow. The format is
// stored first, so a failed set-up is not repeated for each frame.
void CTNSx::SetFormat(int rate, int channels) {
  if (!m_bInitialised || (rate == m_nSampleRate && channels == m_nChannels)) return;
  m_nSampleRate = rate;
  m_nChannels = channels;
  m_pCore.reset(new (std::nothrow) TnsxCore());
  // A core that cannot be set up for the format refuses every chunk.
  if (m_pCore) m_pCore->Init(rate, rate, channels);
}

// Expects 20 ms, as each half must be exactly one chunk: 320 samples at 16 kHz. Halves of another
// length are refused and come back unchanged through the rounding.
int CTNSx::ProcessInPlace(int16_t* buf, int rate, int channels, int samples) {
  if (!m_bInitialised) return 0;
  if (!buf || samples < 0 || samples > kMaxFrame) return -1;
  SetFormat(rate, channels);
  float* work = m_work.get();
  for (int i = 0; i < samples; ++i) work[i] = buf[i];
  const int half = samples / 2;
  int result = -1;
  // The value returned is that of the second half.
  for (int k = 0; k < 2; ++k)
    result = m_pCore ? m_pCore->Process(work + k * half, half, half, m_voiceProb[k], m_nLevel) : -1;
  for (int i = 0; i < samples; ++i) {
    const float y = work[i];
    // Rounds halves away from zero and limits before the cast, which is undefined for values out
    // of range.
    if (y > 0.0f)
      buf[i] = y >= 32766.5f ? 32767 : static_cast<int16_t>(y + 0.5f);
    else
      buf[i] = y <= -32767.5f ? -32768 : static_cast<int16_t>(y - 0.5f);
  }
  return result;
}

}  // namespace audiodsp
