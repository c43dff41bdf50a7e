// The static features: framing, the real FFT, the mel filter bank, log filter-bank energies and
// perceptual linear prediction cepstra.
#include <algorithm>
#include <cmath>

#include "kws/SpeechFeatureStages.h"
#include "kws/feature_bytes.h"

namespace UL_SR {
namespace FeatExtractor {

namespace {

constexpr double kTwoPi = 6.28318530717959;
// The value of pi of the PLP tables, the lifter and the FFT's unpacking stage.
constexpr double kPi = 3.14159265428;
constexpr uint16_t kNoChannel = 65535;

void ComplexFft(float* s, int n) {
  // s[1..n] holds n / 2 complex values.
  int j = 1;
  for (int i = 1; i < n; i += 2) {
    if (j > i) {
      std::swap(s[j], s[i]);
      std::swap(s[j + 1], s[i + 1]);
    }
    int m = n / 2;
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  for (int span = 2; span < n; span *= 2) {
    const int step = 2 * span;
    const double theta = kTwoPi / span;
    const double h = std::sin(0.5 * theta);
    const double wpr = -2.0 * h * h, wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (int m = 1; m < span; m += 2) {
      for (int i = m; i <= n; i += step) {
        const int k = i + span;
        const double tr = wr * s[k] - wi * s[k + 1];
        const double ti = wr * s[k + 1] + wi * s[k];
        s[k] = static_cast<float>(s[i] - tr);
        s[k + 1] = static_cast<float>(s[i + 1] - ti);
        s[i] = static_cast<float>(s[i] + tr);
        s[i + 1] = static_cast<float>(s[i + 1] + ti);
      }
      const double w = wr;
      wr = wr * wpr - wi * wpi + wr;
      wi = wi * wpr + w * wpi + wi;
    }
  }
}

float Mel(int k, float resolution) { return 1127.0f * std::log(1.0f + static_cast<float>(k - 1) * resolution); }

}  // namespace

void RealFft(float* s, int m) {
  ComplexFft(s, m);
  const double theta = kPi / (m / 2);
  const double h = std::sin(0.5 * theta);
  const double wpr = -2.0 * h * h, wpi = std::sin(theta);
  double wr = 1.0 + wpr, wi = wpi;
  for (int i = 2; i <= m / 4; ++i) {
    const int i1 = 2 * i - 1, i2 = i1 + 1, i3 = m + 3 - i2, i4 = i3 + 1;
    const double xr1 = (s[i1] + s[i3]) / 2.0, xi1 = (s[i2] - s[i4]) / 2.0;
    const double xr2 = (s[i2] + s[i4]) / 2.0, xi2 = (s[i3] - s[i1]) / 2.0;
    s[i1] = static_cast<float>(xr1 + wr * xr2 - wi * xi2);
    s[i2] = static_cast<float>(xi1 + wr * xi2 + wi * xr2);
    s[i3] = static_cast<float>(xr1 - wr * xr2 + wi * xi2);
    s[i4] = static_cast<float>(-xi1 + wr * xi2 + wi * xr2);
    const double w = wr;
    wr = wr * wpr - wi * wpi + wr;
    wi = wi * wpr + w * wpi + wi;
  }
  s[1] = s[1] + s[2];
  s[2] = 0.0f;
}

bool StaticFeatImpl::Configure(const StaticFeatConfig& c) {
  const int n = c.frameSize, channels = c.numChans, p = c.lpcOrder, nc = c.numCepCoef;
  if (n < 2 || c.frameShift < 1 || c.frameShift > n || channels < 1 || channels > 1000 || p < 1 || nc < 1 ||
      (!m_fbankMode && nc > p) || c.samplePeriod < 1) {
    return false;
  }
  m_frameSize = n;
  m_shift = c.frameShift;
  m_lpcOrder = p;
  m_numChans = channels;
  m_numCep = nc;
  m_lifter = c.cepLifter;
  m_useHamming = c.useHamming;
  m_hamWinSize = c.hamWinSize;
  m_preEmphasis = c.preEmphasis;
  m_compress = c.compressFact;
  m_cepScale = c.cepScale;
  m_usePower = c.usePower != 0;

  // Filter-bank layout.
  int m = 2;
  while (m < n) m *= 2;
  m_fftSize = m;
  const int half = m / 2;
  const double period = c.samplePeriod;
  const float resolution = static_cast<float>(1.0e7 / (period * m * 700.0));
  m_kLo = 2;
  m_melLo = 0.0f;
  if (c.lowFreq >= 0.0f) {
    m_melLo = 1127.0f * std::log(1.0f + c.lowFreq / 700.0f);
    m_kLo = std::max(2, static_cast<int>(period * c.lowFreq * 1e-7 * m + 0.5));
  }
  m_kHi = half;
  float melHi = 1127.0f * std::log(1.0f + static_cast<float>(half) * resolution);
  if (c.highFreq >= 0.0f) {
    melHi = 1127.0f * std::log(1.0f + c.highFreq / 700.0f);
    m_kHi = std::min(half, static_cast<int>(period * c.highFreq * 1e-7 * m + 0.5));
  }
  m_centre.assign(channels + 2, 0.0f);
  const float span = melHi - m_melLo;
  for (int ch = 1; ch <= channels + 1; ++ch) {
    const float frac = static_cast<float>(ch) / static_cast<float>(channels + 1);
    if (c.warpFreq == 1.0f) {
      m_centre[ch] = frac * span + m_melLo;
      continue;
    }
    const float s = 1.0f / c.warpFreq;
    const float fMin = 700.0f * (std::exp(m_melLo / 1127.0f) - 1.0f);
    const float fMax = 700.0f * (std::exp(melHi / 1127.0f) - 1.0f);
    const float f = 700.0f * (std::exp((frac * span + m_melLo) / 1127.0f) - 1.0f);
    const float u = 2.0f * c.warpUpperCutOff / (1.0f + s);
    const float l = 2.0f * c.warpLowerCutOff / (1.0f + s);
    float warped;
    if (f > u) {
      warped = (fMax - u * s) / (fMax - u) * (f - u) + u * s;
    } else if (f < l) {
      warped = (l * s - fMin) / (l - fMin) * (f - fMin) + fMin;
    } else {
      warped = s * f;
    }
    m_centre[ch] = 1127.0f * std::log(1.0f + warped / 700.0f);
  }
  // The weights divide by the distance between neighbouring centres: they must rise.
  float previous = m_melLo;
  for (int ch = 1; ch <= channels + 1; ++ch) {
    if (!std::isfinite(m_centre[ch]) || !(m_centre[ch] > previous)) return false;
    previous = m_centre[ch];
  }
  m_loChan.assign(half + 1, kNoChannel);
  m_loWeight.assign(half + 1, 0.0f);
  int ch = 1;
  for (int k = 1; k <= half; ++k) {
    if (k < m_kLo || k > m_kHi) continue;
    const float melK = Mel(k, resolution);
    while (ch <= channels + 1 && m_centre[ch] < melK) ++ch;
    const int lower = ch - 1;
    // A bin above the top centre belongs to no channel.
    if (lower > channels) continue;
    m_loChan[k] = static_cast<uint16_t>(lower);
    m_loWeight[k] = lower > 0 ? (m_centre[lower + 1] - melK) / (m_centre[lower + 1] - m_centre[lower])
                              : (m_centre[1] - melK) / (m_centre[1] - m_melLo);
  }
  m_fft.assign(m + 1, 0.0f);

  // PLP tables (built in both modes).
  m_loudness.assign(channels + 1, 0.0f);
  for (int i = 1; i <= channels; ++i) {
    const double nu = 700.0 * (std::exp(m_centre[i] / 1127.0) - 1.0);
    const double q = nu * nu;
    const double g = q / (q + 1.6e5);
    m_loudness[i] = static_cast<float>(g * g * (q + 1.44e6) / (q + 9.61e6));
  }
  const int f = channels + 2;
  const double beta = kPi / (f - 1);
  m_cosine.assign(static_cast<size_t>(p + 1) * f, 0.0);
  for (int i = 0; i <= p; ++i) {
    double* row = &m_cosine[static_cast<size_t>(i) * f];
    row[0] = 1.0;
    for (int j = 1; j <= f - 2; ++j) row[j] = 2.0 * std::cos(beta * i * j);
    row[f - 1] = std::cos(beta * i * (f - 1));
  }
  m_lifterWindow.assign(nc + 1, 1.0f);
  if (m_lifter > 0) {
    const double l = m_lifter;
    for (int i = 1; i <= nc; ++i) m_lifterWindow[i] = static_cast<float>(1.0 + l / 2.0 * std::sin(i * kPi / l));
  }
  m_hamming.assign(n + 1, 1.0f);
  for (int i = 1; i <= n; ++i) {
    m_hamming[i] = static_cast<float>(0.54 - 0.46 * std::cos(kTwoPi * (i - 1) / (n - 1)));
  }
  m_frame.assign(n + 1, 0.0f);
  m_fbank.assign(channels + 1, 0.0f);
  m_auditory.assign(channels + 3, 0.0f);
  m_autocorr.assign(p + 1, 0.0f);
  m_predictor.assign(p + 2, 0.0f);
  m_cepstrum.assign(std::max(nc, p) + 2, 0.0f);
  m_outFrame.assign(GetOutUnit() / 4, 0.0f);
  m_lastOut.assign(GetOutUnit() / 4, 0.0f);
  m_frameBuffer.assign(n, 0);
  m_samples.reserve(static_cast<size_t>(4 * n));
  Reset();
  return true;
}

int StaticFeatImpl::Reset() {
  m_firstFrame = true;
  m_samples.clear();
  m_readPos = 0;
  m_strayByte = -1;
  std::fill(m_lastOut.begin(), m_lastOut.end(), 0.0f);
  return 0;
}

int StaticFeatImpl::Extract(const std::string& in, std::string& out) {
  out.clear();
  if (m_frameSize == 0) return 0;
  // Consumed samples leave the store once they are the larger part of it.
  if (m_readPos > 0 && m_readPos >= m_samples.size() / 2) {
    m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(m_readPos));
    m_readPos = 0;
  }
  AppendPcm(in, &m_strayByte, &m_samples);
  const size_t n = static_cast<size_t>(m_frameSize), shift = static_cast<size_t>(m_shift);
  const size_t carried = n - shift;
  if (m_firstFrame) {
    if (m_samples.size() - m_readPos < n) return 0;
    std::copy_n(m_samples.begin() + static_cast<std::ptrdiff_t>(m_readPos), carried, m_frameBuffer.begin());
    m_readPos += carried;
    m_firstFrame = false;
  }
  while (m_samples.size() - m_readPos > shift) {
    std::copy_n(m_samples.begin() + static_cast<std::ptrdiff_t>(m_readPos), shift, m_frameBuffer.begin() + carried);
    m_readPos += shift;
    for (size_t i = 0; i < n; ++i) m_frame[i + 1] = static_cast<float>(m_frameBuffer[i]);
    ComputeFrame(m_outFrame.data());
    AppendFloats(out, m_outFrame.data(), m_outFrame.size());
    std::copy(m_frameBuffer.begin() + static_cast<std::ptrdiff_t>(shift), m_frameBuffer.end(), m_frameBuffer.begin());
  }
  return 0;
}

void StaticFeatImpl::ComputeFrame(float* out) {
  float* x = m_frame.data();
  const int n = m_frameSize;
  if (m_fbankMode) {
    float sum = 0.0f;
    for (int i = 1; i <= n; ++i) sum += x[i];
    const float mean = sum / static_cast<float>(n);
    float energy = 0.0f;
    for (int i = 1; i <= n; ++i) {
      x[i] -= mean;
      energy += x[i] * x[i];
    }
    m_logEnergy = energy > 0.0f ? std::log(energy) : -1.0e10f;
  }
  if (m_preEmphasis > 0.0f) {
    for (int i = n; i >= 2; --i) x[i] -= m_preEmphasis * x[i - 1];
    x[1] *= 1.0f - m_preEmphasis;
  }
  if (m_useHamming) {
    for (int i = 1; i <= n; ++i) x[i] *= m_hamming[i];
  }
  FilterBank();
  if (m_fbankMode) {
    std::copy(m_fbank.begin() + 1, m_fbank.end(), out);
    out[m_numChans] = m_logEnergy;
    return;
  }
  Plp();
  std::copy(m_lastOut.begin(), m_lastOut.end(), out);
}

void StaticFeatImpl::FilterBank() {
  float* w = m_fft.data();
  std::copy(m_frame.begin() + 1, m_frame.end(), w + 1);
  std::fill(w + 1 + m_frameSize, w + 1 + m_fftSize, 0.0f);
  RealFft(w, m_fftSize);
  float* f = m_fbank.data();
  std::fill(f + 1, f + 1 + m_numChans, 0.0f);
  for (int k = m_kLo; k <= m_kHi; ++k) {
    const uint16_t c = m_loChan[k];
    if (c == kNoChannel) continue;
    const float a = w[2 * k - 1], b = w[2 * k];
    const float power = a * a + b * b;
    const float e = m_usePower ? power : std::sqrt(power);
    const float t = m_loWeight[k] * e;
    if (c > 0) f[c] += t;
    if (c < m_numChans) f[c + 1] += e - t;
  }
  if (m_fbankMode) {
    for (int c = 1; c <= m_numChans; ++c) f[c] = std::log(std::max(f[c], 1.0f));
  }
}

void StaticFeatImpl::Plp() {
  const int channels = m_numChans, p = m_lpcOrder, nc = m_numCep, cols = channels + 2;
  float* f = m_fbank.data();
  float* a = m_auditory.data();
  for (int c = 1; c <= channels; ++c) {
    f[c] = std::max(f[c], 1.0f);
    a[c + 1] = static_cast<float>(std::pow(static_cast<double>(f[c]) * m_loudness[c], static_cast<double>(m_compress)));
  }
  a[1] = a[2];
  a[cols] = a[cols - 1];
  // Autocorrelation by the inverse transform of the auditory spectrum.
  double energy = 0.0;
  float* r = m_autocorr.data();
  for (int i = 0; i <= p; ++i) {
    const double* row = &m_cosine[static_cast<size_t>(i) * cols];
    double sum = 0.0;
    for (int j = 1; j <= cols; ++j) sum += row[j - 1] * a[j];
    sum /= 2.0 * (cols - 1);
    if (i == 0) {
      energy = sum;
    } else {
      r[i] = static_cast<float>(sum);
    }
  }
  // Levinson-Durbin recursion.
  float* lpc = m_predictor.data();
  std::fill(m_predictor.begin(), m_predictor.end(), 0.0f);
  float* prev = m_cepstrum.data();  // scratch for the previous predictor until the cepstrum
  double e = energy;
  for (int i = 1; i <= p; ++i) {
    double sum = r[i];
    for (int j = 1; j < i; ++j) sum += static_cast<double>(lpc[j]) * r[i - j];
    const double k = e != 0.0 ? sum / e : 0.0;
    e *= 1.0 - k * k;
    for (int j = 1; j < i; ++j) prev[j] = lpc[j];
    lpc[i] = static_cast<float>(-k);
    for (int j = 1; j < i; ++j) lpc[j] = static_cast<float>(prev[j] - k * prev[i - j]);
  }
  if (!(e > 0.0)) return;  // the previous frame's cepstrum stands
  float* cep = m_cepstrum.data();
  for (int n = 1; n <= nc + 1; ++n) {
    double sum = 0.0;
    for (int i = 1; i < n; ++i) sum += static_cast<double>(n - i) * lpc[i] * cep[n - i];
    cep[n] = static_cast<float>(-(lpc[n] + sum / n));
  }
  cep[nc + 1] = static_cast<float>(std::log(e));
  if (m_lifter > 0) {
    for (int i = 1; i <= nc; ++i) cep[i] *= m_lifterWindow[i];
  }
  for (int i = 1; i <= nc + 1; ++i) m_lastOut[i - 1] = cep[i] * m_cepScale;
}

}  // namespace FeatExtractor
}  // namespace UL_SR
