#include "audiodsp/ns_core.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audiodsp/packed_real_fft.h"

namespace audiodsp {
namespace {

constexpr int kM = NsCore::kBands;

// Above these spectral entropies the speech-presence test is stricter, and the bin gains smoothed.
constexpr float kPresenceEntropy = 5.f;
constexpr float kSmoothingEntropy = 6.f;

constexpr float kGainTable[21] = {0.82157f, 1.02017f, 1.20461f, 1.37534f, 1.53363f, 1.68092f, 1.81865f,
                                  1.94811f, 2.07038f, 2.18638f, 2.29688f, 2.40255f, 2.50391f, 2.60144f,
                                  2.69551f, 2.78647f, 2.87458f, 2.96015f, 3.04333f, 3.12431f, 3.20326f};

double Bark(double f) { return 13.1 * std::atan(0.00074 * f) + 2.24 * std::atan(1.85e-8 * f * f) + 1e-4 * f; }

// NsCore::HypergeomGain of four values. Lanes as there: floor(2 theta) < 0 means 2 theta < 0,
// above 19 means 2 theta >= 20, and in between floor is the truncation; a NaN lane gives NaN (and
// reads table entry 0).
__m128 HypergeomGainLanes(__m128 theta) {
  const __m128 x = _mm_add_ps(theta, theta);
  const __m128 below = _mm_cmplt_ps(x, _mm_setzero_ps());
  const __m128 above = _mm_cmpge_ps(x, _mm_set1_ps(20.f));
  const __m128 inTable = _mm_andnot_ps(_mm_or_ps(below, above), _mm_cmpord_ps(x, x));
  const __m128i index = _mm_and_si128(_mm_cvttps_epi32(x), _mm_castps_si128(inTable));
  const __m128 t = _mm_cvtepi32_ps(index);
  alignas(16) int at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  const __m128 lo = _mm_setr_ps(kGainTable[at[0]], kGainTable[at[1]], kGainTable[at[2]], kGainTable[at[3]]);
  const __m128 hi = _mm_setr_ps(kGainTable[at[0] + 1], kGainTable[at[1] + 1], kGainTable[at[2] + 1], kGainTable[at[3] + 1]);
  const __m128 f = _mm_sub_ps(x, t);
  const __m128 one = _mm_set1_ps(1.f);
  const __m128 table = _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, f), lo), _mm_mul_ps(f, hi)),
                                  _mm_sqrt_ps(_mm_add_ps(theta, _mm_set1_ps(0.0001f))));
  const __m128 tail = _mm_add_ps(one, _mm_div_ps(_mm_set1_ps(0.1296f), theta));
  return _mm_or_ps(_mm_and_ps(below, one),
                   _mm_or_ps(_mm_and_ps(above, tail), _mm_andnot_ps(_mm_or_ps(below, above), table)));
}

int16_t Saturate(float v) {
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

void BarkFilterBank::BinsToBands(const float* bin, float* band) const {
  std::fill(band, band + bands, 0.f);
  if (!ascending) {
    for (int i = 0; i < bins; ++i) {
      band[left[i]] += (1.f - weight[i]) * bin[i];
      band[left[i] + 1] += weight[i] * bin[i];
    }
    return;
  }
  // With left bands in ascending order, band b takes the right shares of the bins whose left band
  // is b - 1 and then the left shares of those whose left band is b, in the order of the bins, as
  // the loop above adds them: the two bands open at a time are summed in registers.
  int at = bins > 0 ? left[0] : 0;
  float lo = 0.f, hi = 0.f;  // bands at and at + 1
  for (int i = 0; i < bins; ++i) {
    if (left[i] != at) {
      band[at] = lo;
      if (left[i] == at + 1) {
        lo = hi;
      } else {
        band[at + 1] = hi;
        lo = 0.f;
      }
      hi = 0.f;
      at = left[i];
    }
    lo += (1.f - weight[i]) * bin[i];
    hi += weight[i] * bin[i];
  }
  if (bins > 0) {
    band[at] = lo;
    band[at + 1] = hi;
  }
}

void BarkFilterBank::BandsToBins(const float* band, float* bin) const {
  for (int i = 0; i < bins; ++i) bin[i] = band[left[i]] * (1.f - weight[i]) + band[left[i] + 1] * weight[i];
}

float NsCore::HypergeomGain(float theta) {
  const float x = 2.f * theta;
  const float t = std::floor(x);
  if (t < 0.f) return 1.f;
  if (!(t <= 19.f)) return 1.f + 0.1296f / theta;  // a NaN too: no table index
  const int i = static_cast<int>(t);
  const float f = x - t;
  return ((1.f - f) * kGainTable[i] + f * kGainTable[i + 1]) / std::sqrt(theta + 0.0001f);
}

void NsCore::HypergeomGain4(const float* theta, float* out) {
  _mm_storeu_ps(out, HypergeomGainLanes(_mm_loadu_ps(theta)));
}

float NsCore::Sigmoid(float z) {
  // 1 / (1.001 + exp(-10 log10 z)); the exponential overflows to infinity (giving 0) for tiny z.
  if (!(z > 1e-30f)) return 0.f;
  return 1.f / (1.001f + std::exp(-10.f * std::log10(z)));
}

float NsCore::DepthGain(int suppressDb) { return std::exp(0.2302585f * static_cast<float>(suppressDb)); }

float NsCore::GainFloor(float depthGain, float noise) { return std::sqrt(depthGain * noise) / std::sqrt(1.f + noise); }

NsCore* NsCore::Create(int frameLength, int sampleRate) {
  if (frameLength < 1 || sampleRate < 1) return nullptr;
  NsCore* c = new (std::nothrow) NsCore();
  if (!c) return nullptr;
  const int n = frameLength;
  const size_t floats = static_cast<size_t>(2 * n) * 3 + static_cast<size_t>(n) * 3 +
                        static_cast<size_t>(n + kM) * 10 + static_cast<size_t>(n) * 5;
  c->m_nFrame = n;
  c->m_nRate = sampleRate;
  c->m_pBlock = new (std::nothrow) float[floats]();
  c->m_pIntBlock = new (std::nothrow) int[static_cast<size_t>(n) * 2]();
  c->m_pFft = PackedRealFft::Create(2 * n);
  if (!c->m_pBlock || !c->m_pIntBlock || !c->m_pFft) {
    delete c;
    return nullptr;
  }
  float* p = c->m_pBlock;
  auto take = [&p](size_t count) {
    float* r = p;
    p += count;
    return r;
  };
  c->m_pFrameBuf = take(2 * n);
  c->m_pSpectrum = take(2 * n);
  c->m_pWindow = take(2 * n);
  c->m_pInHist = take(n);
  c->m_pOutHist = take(n);
  c->m_pWork = take(n);
  for (float** a : {&c->m_pPs, &c->m_pNoise, &c->m_pOldPs, &c->m_pGain, &c->m_pGain2, &c->m_pGainFloor,
                    &c->m_pPrior, &c->m_pPost, &c->m_pZeta, &c->m_pBandProb}) {
    *a = take(n + kM);
  }
  c->m_pPrevGain = take(n);
  c->m_pS = take(n);
  c->m_pSmin = take(n);
  c->m_pStmp = take(n);
  c->m_bank.weight = take(n);
  c->m_bank.left = c->m_pIntBlock;
  c->m_pUpdateProb = c->m_pIntBlock + n;

  for (float* a : {c->m_pNoise, c->m_pOldPs, c->m_pGain, c->m_pPrior, c->m_pPost}) std::fill(a, a + n + kM, 1.f);
  std::fill(c->m_pUpdateProb, c->m_pUpdateProb + n, 1);

  // Power-complementary window over 2N points.
  const int len = 2 * n;
  for (int i = 0; i < len; ++i) {
    const double x = 4.0 * i / len;
    double y;
    bool inv;
    if (x < 1) {
      y = x;
      inv = false;
    } else if (x < 2) {
      y = 2 - x;
      inv = true;
    } else if (x < 3) {
      y = x - 2;
      inv = true;
    } else {
      y = 4 - x;
      inv = false;
    }
    double t = 0.5 - 0.5 * std::cos(M_PI / 2 * 1.271903 * y);
    t *= t;
    if (inv) t = 1 - t;
    c->m_pWindow[i] = static_cast<float>(std::sqrt(t));
  }

  // Bark filter bank.
  c->m_bank.bins = n;
  c->m_bank.bands = kM;
  const double df = static_cast<double>(sampleRate) / (2.0 * n);
  const double step = Bark(sampleRate / 2.0) / (kM - 1);
  for (int i = 0; i < n; ++i) {
    const double b = Bark(i * df);
    int k = static_cast<int>(std::floor(b / step));
    double w;
    if (k > kM - 2) {
      k = kM - 2;
      w = 1;
    } else {
      w = (b - k * step) / step;
    }
    c->m_bank.left[i] = k;
    c->m_bank.weight[i] = static_cast<float>(w);
  }
  for (int i = 1; i < n; ++i) c->m_bank.ascending = c->m_bank.ascending && c->m_bank.left[i] >= c->m_bank.left[i - 1];
  c->m_notch.Init(sampleRate);
  return c;
}

void NsCore::Destroy(NsCore* core) { delete core; }

NsCore::~NsCore() {
  delete m_pFft;
  delete[] m_pBlock;
  delete[] m_pIntBlock;
}

int NsCore::Run(int16_t* x) {
  const int n = m_nFrame;
  m_nAdapt = std::min(m_nAdapt + 1, 20000);
  ++m_nMinCount;
  const float beta = std::max(0.05f, 1.f / static_cast<float>(m_nAdapt));

  for (int i = 0; i < n; ++i) m_pWork[i] = static_cast<float>(x[i]);
  m_nSuppressDb = SuppressionDb(mode, m_transient.Run(x, n));

  const SilenceResult silence = TestSilence(m_pWork, n);
  if (silence.silent) {
    std::memset(x, 0, sizeof(int16_t) * n);
    m_nAdapt = 1;
    m_bSilenceSeen = true;
    return 0;
  }

  m_preEmphasis.Run(m_pWork, n);
  m_notch.Run(m_pWork, n);
  if (!m_bFirstFrame) m_nAbrupt = AbruptChange(silence.energy, silence.ratio, m_dPrevEnergy, m_fPrevRatio);
  m_fPrevRatio = silence.ratio;
  m_dPrevEnergy = silence.energy;

  Analyse();
  m_fEntropy = SpectralEntropyFor(m_pPs, n, kPresenceEntropy, kSmoothingEntropy);
  UpdateSpeechPresence();
  UpdateNoise(beta);
  if (m_bFirstFrame) std::memcpy(m_pOldPs, m_pPs, sizeof(float) * (n + kM));

  // A priori and a posteriori SNRs (the arrays do not overlap: the loop runs four bins at a time).
  {
    const float* __restrict noise = m_pNoise;
    const float* __restrict ps = m_pPs;
    const float* __restrict oldPs = m_pOldPs;
    float* __restrict post = m_pPost;
    float* __restrict prior = m_pPrior;
    for (int i = 0; i < n + kM; ++i) {
      const float t = 1.f + noise[i];
      const float po = std::min(100.f, ps[i] / t - 1.f);
      post[i] = po;
      const float r = oldPs[i] / (oldPs[i] + t);
      const float gamma = 0.6f + 0.4f * r * r;
      prior[i] = std::min(100.f, gamma * std::max(0.f, po) + (1.f - gamma) * oldPs[i] / t);
    }
  }
  m_pZeta[0] = 0.7f * m_pZeta[0] + 0.3f * m_pPrior[0];
  for (int i = 1; i <= n - 2; ++i) {
    m_pZeta[i] = 0.7f * m_pZeta[i] + 0.15f * m_pPrior[i] + 0.075f * m_pPrior[i - 1] + 0.075f * m_pPrior[i + 1];
  }
  for (int i = std::max(1, n - 1); i < n + kM; ++i) m_pZeta[i] = 0.7f * m_pZeta[i] + 0.3f * m_pPrior[i];

  // Frame speech probability.
  float zSum = 0.0001f;
  for (int k = 0; k < kM; ++k) zSum += m_pZeta[n + k];
  float frameProb = Sigmoid(zSum / kM);
  if (silence.ratio < 1e-5f) frameProb = 0.f;

  ComputeGains(frameProb);
  Synthesise(x);
  m_deEmphasis.Run(x, n);
  m_bFirstFrame = false;
  return 1;
}

void NsCore::Analyse() {
  const int n = m_nFrame;
  std::memcpy(m_pFrameBuf, m_pInHist, sizeof(float) * n);
  std::memcpy(m_pFrameBuf + n, m_pWork, sizeof(float) * n);
  std::memcpy(m_pInHist, m_pWork, sizeof(float) * n);
  for (int i = 0; i < 2 * n; ++i) m_pFrameBuf[i] *= m_pWindow[i];
  m_pFft->Forward(m_pFrameBuf, m_pSpectrum);
  m_pPs[0] = m_pSpectrum[0] * m_pSpectrum[0];
  for (int i = 1; i < n; ++i) {
    m_pPs[i] = m_pSpectrum[2 * i - 1] * m_pSpectrum[2 * i - 1] + m_pSpectrum[2 * i] * m_pSpectrum[2 * i];
  }
  m_bank.BinsToBands(m_pPs, m_pPs + n);
}

void NsCore::UpdateSpeechPresence() {
  const int n = m_nFrame;
  const float* ps = m_pPs;
  m_pS[0] = 0.8f * m_pS[0] + 0.2f * ps[0];
  for (int i = 1; i <= n - 2; ++i) m_pS[i] = 0.8f * m_pS[i] + 0.05f * ps[i - 1] + 0.1f * ps[i] + 0.05f * ps[i + 1];
  if (n > 1) m_pS[n - 1] = 0.8f * m_pS[n - 1] + 0.2f * ps[n - 1];
  if (m_nAdapt == 1) {
    std::fill(m_pSmin, m_pSmin + n, 0.f);
    std::fill(m_pStmp, m_pStmp + n, 0.f);
  }
  const int range = m_nAdapt < 100 ? 15 : m_nAdapt < 1000 ? 50 : m_nAdapt < 10000 ? 150 : 300;
  if (m_nMinCount > range) {
    m_nMinCount = 0;
    for (int i = 0; i < n; ++i) {
      m_pSmin[i] = std::min(m_pStmp[i], m_pS[i]);
      m_pStmp[i] = m_pS[i];
    }
  } else {
    for (int i = 0; i < n; ++i) {
      m_pSmin[i] = std::min(m_pSmin[i], m_pS[i]);
      m_pStmp[i] = std::min(m_pStmp[i], m_pS[i]);
    }
  }
  const float factor = (m_fEntropy > kPresenceEntropy || m_nAbrupt != 0) ? 0.2f : 0.4f;
  for (int i = 0; i < n; ++i) m_pUpdateProb[i] = factor * m_pS[i] > m_pSmin[i] ? 1 : 0;
}

void NsCore::UpdateNoise(float beta) {
  const int n = m_nFrame;
  // Every bin adapts only in the core's first frames, and only when no digital silence came before
  // them. After a silent frame (a muted or gated microphone, push-to-talk, zero gaps in a file) the
  // next frames are as likely speech as noise: the restart keeps its fast rate, but only for the
  // bins the speech-presence test lets through, so an onset is not learned as noise.
  if (m_nAdapt < 10 && !m_bSilenceSeen) {
    for (int i = 0; i < n; ++i) m_pNoise[i] = std::max(0.01f, beta * m_pPs[i] + (1.f - beta) * m_pNoise[i]);
  } else {
    // A choice per bin rather than a branch, so that the loop runs four bins at a time.
    const int* __restrict update = m_pUpdateProb;
    const float* __restrict ps = m_pPs;
    float* __restrict noise = m_pNoise;
    for (int i = 0; i < n; ++i) {
      const float adapted = std::max(0.f, beta * ps[i] + (1.f - beta) * noise[i]);
      noise[i] = update[i] == 0 || ps[i] < noise[i] ? adapted : noise[i];
    }
  }
  m_bank.BinsToBands(m_pNoise, m_pNoise + n);
}

void NsCore::ComputeGains(float frameProb) {
  const int n = m_nFrame;
  // Band gains.
  const float oldWeight = m_nAbrupt != 0 ? 0.1f : 0.2f;
  const float depthGain = DepthGain(m_nSuppressDb);
  for (int k = 0; k < kM; ++k) {
    const int j = n + k;
    m_pGainFloor[j] = GainFloor(depthGain, m_pNoise[j]);
    const float rho = m_pPrior[j] / (m_pPrior[j] + 1.f);
    const float theta = rho * (1.f + m_pPost[j]);
    const float g = std::min(1.f, rho * HypergeomGain(theta));
    m_pGain[j] = g;
    m_pOldPs[j] = oldWeight * m_pOldPs[j] + (1.f - oldWeight) * g * g * m_pPs[j];
    m_pBandProb[j] = 0.85f * m_pBandProb[j] + 0.15f * Sigmoid(m_pZeta[j]);
    const float q = 1.f - frameProb * m_pBandProb[j];
    m_pGain2[j] = q < 1.f ? 1.f / (1.f + (q / (1.f - q)) * (1.f + m_pPrior[j]) * std::exp(-theta)) : 0.f;
  }
  m_bank.BandsToBins(m_pGain2 + n, m_pGain2);
  m_bank.BandsToBins(m_pGain + n, m_pGain);
  m_bank.BandsToBins(m_pGainFloor + n, m_pGainFloor);

  // Bin gains, four at a time (BinGains4) and the rest one by one.
  const bool smooth = m_fEntropy > kSmoothingEntropy;
  int i = 0;
  for (; i + 4 <= n; i += 4) BinGains4(i, smooth);
  for (; i < n; ++i) {
    const float rho = m_pPrior[i] / (m_pPrior[i] + 1.f);
    const float theta = rho * (1.f + m_pPost[i]);
    float g = std::min(1.f, rho * HypergeomGain(theta));
    const float p = m_pGain2[i];
    if (0.333f * g > m_pGain[i]) g = 3.f * m_pGain[i];
    if (smooth) g = 0.1f * m_pPrevGain[i] + 0.9f * g;
    m_pPrevGain[i] = g;
    m_pOldPs[i] = 0.3f * m_pOldPs[i] + 0.7f * g * g * m_pPs[i];
    g = std::max(g, m_pGainFloor[i]);
    m_pGain[i] = g;
    const float a = p * std::sqrt(g) + (1.f - p) * std::sqrt(m_pGainFloor[i]);
    m_pGain2[i] = a * a;
  }
}

// The bin-gain step of bins i..i+3, each lane computing what the one-by-one loop computes for its
// bin, in the same order of operations (SSE's division, square root, minimum and maximum round
// and choose as the scalar ones do).
void NsCore::BinGains4(int i, bool smooth) {
  const __m128 one = _mm_set1_ps(1.f);
  const __m128 prior = _mm_loadu_ps(m_pPrior + i);
  const __m128 rho = _mm_div_ps(prior, _mm_add_ps(prior, one));
  const __m128 theta = _mm_mul_ps(rho, _mm_add_ps(one, _mm_loadu_ps(m_pPost + i)));
  __m128 g = _mm_min_ps(_mm_mul_ps(rho, HypergeomGainLanes(theta)), one);  // std::min(1, x)
  const __m128 p = _mm_loadu_ps(m_pGain2 + i);
  const __m128 band = _mm_loadu_ps(m_pGain + i);
  const __m128 cap = _mm_cmpgt_ps(_mm_mul_ps(_mm_set1_ps(0.333f), g), band);
  g = _mm_or_ps(_mm_and_ps(cap, _mm_mul_ps(_mm_set1_ps(3.f), band)), _mm_andnot_ps(cap, g));
  if (smooth)
    g = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.1f), _mm_loadu_ps(m_pPrevGain + i)), _mm_mul_ps(_mm_set1_ps(0.9f), g));
  _mm_storeu_ps(m_pPrevGain + i, g);
  const __m128 shaped = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.7f), g), g), _mm_loadu_ps(m_pPs + i));
  _mm_storeu_ps(m_pOldPs + i, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.3f), _mm_loadu_ps(m_pOldPs + i)), shaped));
  const __m128 floorGain = _mm_loadu_ps(m_pGainFloor + i);
  g = _mm_max_ps(floorGain, g);  // std::max(g, floor)
  _mm_storeu_ps(m_pGain + i, g);
  const __m128 a = _mm_add_ps(_mm_mul_ps(p, _mm_sqrt_ps(g)), _mm_mul_ps(_mm_sub_ps(one, p), _mm_sqrt_ps(floorGain)));
  _mm_storeu_ps(m_pGain2 + i, _mm_mul_ps(a, a));
}

void NsCore::Synthesise(int16_t* x) {
  const int n = m_nFrame;
  float* s = m_pSpectrum;
  s[0] *= m_pGain2[0];
  for (int i = 1; i < n; ++i) {
    s[2 * i - 1] *= m_pGain2[i];
    s[2 * i] *= m_pGain2[i];
  }
  s[2 * n - 1] *= m_pGain2[n - 1];
  m_pFft->Inverse(s, m_pFrameBuf);
  for (int i = 0; i < 2 * n; ++i) m_pFrameBuf[i] *= m_pWindow[i];
  for (int i = 0; i < n; ++i) x[i] = Saturate(m_pOutHist[i] + m_pFrameBuf[i]);
  std::memcpy(m_pOutHist, m_pFrameBuf + n, sizeof(float) * n);
}

}  // namespace audiodsp
