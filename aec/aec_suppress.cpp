// Second stage of the block pipeline: coherence-based suppression of the echo left by the
// adaptive filter, comfort noise shaped like the near end's noise floor, windowed overlap-add, the
// bands above 8 kHz, and the echo metrics.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "aec/aec_core.h"

namespace {

constexpr float kMinOverdrive[3] = {1.0f, 2.0f, 5.0f};
constexpr float kTargetSuppression[3] = {-6.9f, -11.5f, -18.4f};
constexpr float kPi = 3.14159265358979323846f;

struct Tables {
  float window[kAecBlock + 1];  // square-root Hann: sin(pi i / 128), i = 0..64
  float weight[kAecBins];       // how far the gains above the band's level are pulled down to it
  float overdriveCurve[kAecBins];
};

float Round4(double v) { return static_cast<float>(std::round(v * 10000.0) / 10000.0); }

const Tables& GetTables() {
  static const Tables tables = [] {
    Tables t{};
    for (int i = 0; i <= kAecBlock; ++i) t.window[i] = static_cast<float>(std::sin(M_PI * i / 128.0));
    t.weight[0] = 0.f;
    for (int k = 1; k < kAecBins; ++k) t.weight[k] = Round4(0.1 + 0.3 * std::sqrt((k - 1) / 63.0));
    for (int k = 0; k < kAecBins; ++k) t.overdriveCurve[k] = Round4(1.0 + std::sqrt(k / 64.0));
    return t;
  }();
  return tables;
}

// Windows a 128-sample block with the square-root Hann window and transforms it.
void WindowedSpectrum(AecCore* c, const float* x, AecComplex* bins) {
  const float* w = GetTables().window;
  alignas(kAecAlign) float tmp[kAecFftSize];
  for (int i = 0; i < kAecBlock; ++i) {
    tmp[i] = x[i] * w[i];
    tmp[kAecBlock + i] = x[kAecBlock + i] * w[kAecBlock - i];
  }
  AecFft_Forward(c->fft, tmp, bins);
}

float Clamp16(float v) { return std::min(32767.f, std::max(-32768.f, v)); }

void SuppressionGain(AecCore* c, const float* cde, const float* cxd, float* gain) {
  const Tables& t = GetTables();
  const int mult = c->mult;
  const int size = 24 / mult;
  const int first = 4 / mult;
  float farIncoh = 0.f;
  float nearCoh = 0.f;
  for (int k = first; k < first + size; ++k) {
    farIncoh += cxd[k];
    nearCoh += cde[k];
  }
  farIncoh = 1.f - farIncoh / static_cast<float>(size);
  nearCoh /= static_cast<float>(size);

  if (farIncoh < 0.75f && farIncoh < c->farCoherenceAvgMin) c->farCoherenceAvgMin = farIncoh;

  if (nearCoh > 0.98f && farIncoh > 0.9f) {
    c->nearState = 1;
  } else if (nearCoh < 0.95f || farIncoh < 0.8f) {
    c->nearState = 0;
  }

  float fb;
  float fbLow;
  if (c->farCoherenceAvgMin == 1.f) {
    c->echoState = 0;
    c->overdrive = kMinOverdrive[c->nlpMode];
    if (c->nearState == 1) {
      std::memcpy(gain, cde, sizeof(float) * kAecBins);
      fb = fbLow = nearCoh;
    } else {
      for (int k = 0; k < kAecBins; ++k) gain[k] = 1.f - cxd[k];
      fb = fbLow = farIncoh;
    }
  } else if (c->nearState == 1) {
    c->echoState = 0;
    std::memcpy(gain, cde, sizeof(float) * kAecBins);
    fb = fbLow = nearCoh;
  } else {
    c->echoState = 1;
    for (int k = 0; k < kAecBins; ++k) gain[k] = std::min(cde[k], 1.f - cxd[k]);
    float sorted[24];
    std::memcpy(sorted, gain + first, sizeof(float) * size);
    std::sort(sorted, sorted + size);
    fb = sorted[static_cast<int>(0.75f * static_cast<float>(size - 1))];
    fbLow = sorted[static_cast<int>(0.5f * static_cast<float>(size - 1))];
  }

  if (fbLow < 0.6f && fbLow < c->gainLocalMin) {
    c->gainLocalMin = c->gainMin = fbLow;
    c->newMinFlag = 1;
    c->newMinCount = 0;
  }
  c->gainLocalMin = std::min(c->gainLocalMin + 0.0008f / static_cast<float>(mult), 1.f);
  c->farCoherenceAvgMin = std::min(c->farCoherenceAvgMin + 0.0006f / static_cast<float>(mult), 1.f);

  if (c->newMinFlag == 1) c->newMinCount++;
  if (c->newMinCount == 2) {
    c->newMinFlag = c->newMinCount = 0;
    // A minimum rounded below 0 (a coherence just above 1) counts as 0: its logarithm would make the
    // overdrive, and every later gain, NaN.
    const double od =
        kTargetSuppression[c->nlpMode] / (std::log(static_cast<double>(std::max(c->gainMin, 0.f)) + 1e-10) + 1e-10);
    c->overdrive = std::max(static_cast<float>(od), kMinOverdrive[c->nlpMode]);
  }

  if (c->overdriveSmooth > c->overdrive) {
    c->overdriveSmooth = 0.99f * c->overdriveSmooth + 0.01f * c->overdrive;
  } else {
    c->overdriveSmooth = 0.9f * c->overdriveSmooth + 0.1f * c->overdrive;
  }

  for (int k = 0; k < kAecBins; ++k) {
    if (gain[k] > fb) gain[k] = t.weight[k] * fb + (1.f - t.weight[k]) * gain[k];
    // A coherence rounded just above 1 must not give a negative base.
    gain[k] = std::pow(std::max(gain[k], 0.f), c->overdriveSmooth * t.overdriveCurve[k]);
  }
}

// Adds noise of the noise floor's shape where the gains removed energy; fills the high-band noise.
void ComfortNoise(AecCore* c, const float* gain, AecComplex* e, AecComplex* h) {
  float nRe[kAecBins];
  float nIm[kAecBins];
  nRe[0] = nIm[0] = 0.f;
  for (int k = 1; k < kAecBins; ++k) {
    c->seed = (c->seed * 69069u + 1u) & 0x7FFFFFFFu;
    const float phi = static_cast<float>(c->seed >> 16) * 2.f * kPi / 32768.f;
    nRe[k] = std::cos(phi);
    nIm[k] = -std::sin(phi);
  }
  nIm[kAecBins - 1] = 0.f;

  float level[kAecBins];
  float fill[kAecBins];
  for (int k = 1; k < kAecBins; ++k) {
    level[k] = std::sqrt(c->noisePower[k]);
    fill[k] = std::sqrt(std::max(1.f - gain[k] * gain[k], 0.f));
    const float s = fill[k] * level[k];
    e[k].re += s * nRe[k];
    e[k].im += s * nIm[k];
  }

  if (c->bandCount > 1) {
    float meanLevel = 0.f;
    float meanFill = 0.f;
    for (int k = 32; k < kAecBins; ++k) {
      meanLevel += level[k];
      meanFill += fill[k];
    }
    const float s = (meanLevel / 33.f) * (meanFill / 33.f);
    // The high band's noise is made with the opposite phase sign (its spectrum is not
    // conjugated like the low band's).
    h[0].re = h[0].im = 0.f;
    for (int k = 1; k < kAecBins; ++k) {
      h[k].re = s * nRe[k];
      h[k].im = -(s * nIm[k]);
    }
    h[kAecBins - 1].im = 0.f;
  }
}

void InitLevel(AecPowerLevel* level) {
  std::memset(level, 0, sizeof(*level));
  level->minLevel = 1e17f;
}

void InitStats(AecStats* s) {
  std::memset(s, 0, sizeof(*s));
  s->instant = s->average = s->max = s->hiMean = -100.f;
  s->min = 100.f;
}

void UpdateStats(AecStats* s, float v) {
  if (v > s->max) s->max = v;
  if (v < s->min) s->min = v;
  s->count++;
  s->sum += v;
  s->average = s->sum / static_cast<float>(s->count);
  if (v > s->average) {
    s->hiCount++;
    s->hiSum += v;
    s->hiMean = s->hiSum / static_cast<float>(s->hiCount);
  }
}

// 10 log10(num / den) with the ratio kept finite: a level difference that comes out non-positive
// (an average below its creeping minimum) reads -100 dB, a vanishing denominator at most 100 dB.
float Db(float num, float den) {
  float r = 0.f;
  if (num > 0.f) r = den > 0.f ? std::min(num / den, 1e10f) : 1e10f;
  return 10.f * std::log10(r + 1e-10f);
}

}  // namespace

void AecCore_SuppressEcho(AecCore* c, const float* error, const float* farBlock, float* out,
                          float outHigh[][kAecBlock]) {
  const Tables& t = GetTables();
  std::memcpy(c->errorBlock + kAecBlock, error, sizeof(float) * kAecBlock);

  alignas(kAecAlign) AecComplex d[kAecBinStride], e[kAecBinStride];
  WindowedSpectrum(c, c->nearBlock, d);
  WindowedSpectrum(c, c->errorBlock, e);
  WindowedSpectrum(c, farBlock, c->farWindowedSpectra[c->farWindowedPos]);

  if (++c->peakCount == 10 * c->mult) {
    c->peakCount = 0;
    float best = 0.f;
    int bestPart = 0;
    for (int i = 0; i < c->partitions; ++i) {
      const AecComplex* w = c->filterSpectra[i];
      float energy = 0.f;
      for (int k = 0; k < kAecBins; ++k) energy += w[k].re * w[k].re + w[k].im * w[k].im;
      if (energy > best) {
        best = energy;
        bestPart = i;
      }
    }
    c->echoPartition = bestPart;
  }
  const AecComplex* xd = c->farWindowedSpectra[(c->farWindowedPos + c->echoPartition) % kAecMaxPartitions];

  const float c0 = c->mult == 1 ? 0.9f : 0.93f;
  const float c1 = c->mult == 1 ? 0.1f : 0.07f;
  float nearSum = 0.f;
  float errorSum = 0.f;
  for (int k = 0; k < kAecBins; ++k) {
    const float dRe = d[k].re, dIm = d[k].im, eRe = e[k].re, eIm = e[k].im, xRe = xd[k].re, xIm = xd[k].im;
    c->nearPsd[k] = c0 * c->nearPsd[k] + c1 * (dRe * dRe + dIm * dIm);
    c->errorPsd[k] = c0 * c->errorPsd[k] + c1 * (eRe * eRe + eIm * eIm);
    c->farPsd[k] = c0 * c->farPsd[k] + c1 * std::max(xRe * xRe + xIm * xIm, 15.f);
    c->nearErrorCross[0][k] = c0 * c->nearErrorCross[0][k] + c1 * (dRe * eRe + dIm * eIm);
    c->nearErrorCross[1][k] = c0 * c->nearErrorCross[1][k] + c1 * (dRe * eIm - dIm * eRe);
    c->nearFarCross[0][k] = c0 * c->nearFarCross[0][k] + c1 * (dRe * xRe + dIm * xIm);
    c->nearFarCross[1][k] = c0 * c->nearFarCross[1][k] + c1 * (dRe * xIm - dIm * xRe);
    nearSum += c->nearPsd[k];
    errorSum += c->errorPsd[k];
  }
  c->divergeState = errorSum * (c->divergeState == 1 ? 1.05f : 1.f) > nearSum ? 1 : 0;
  c->filterDiverged = errorSum > 19.95f * nearSum ? 1 : 0;

  float cde[kAecBins], cxd[kAecBins];
  for (int k = 0; k < kAecBins; ++k) {
    const float ne0 = c->nearErrorCross[0][k], ne1 = c->nearErrorCross[1][k];
    const float nf0 = c->nearFarCross[0][k], nf1 = c->nearFarCross[1][k];
    cde[k] = (ne0 * ne0 + ne1 * ne1) / (c->nearPsd[k] * c->errorPsd[k] + 1e-10f);
    cxd[k] = (nf0 * nf0 + nf1 * nf1) / (c->farPsd[k] * c->nearPsd[k] + 1e-10f);
  }

  if (c->divergeState == 1) {
    std::memcpy(e, d, sizeof(e));
  }

  float gain[kAecBins];
  SuppressionGain(c, cde, cxd, gain);
  for (int k = 0; k < kAecBins; ++k) {
    e[k].re *= gain[k];
    e[k].im *= gain[k];
  }

  alignas(kAecAlign) AecComplex h[kAecBinStride];
  ComfortNoise(c, gain, e, h);

  if (c->metricsMode == 1) AecCore_UpdateLevel(&c->nlpOutLevel, e);

  alignas(kAecAlign) float s[kAecFftSize];
  AecFft_Inverse(c->fft, e, 2.f / kAecFftSize, s);
  for (int i = 0; i < kAecBlock; ++i) {
    out[i] = Clamp16(s[i] * t.window[i] + c->overlapBuf[i] * t.window[kAecBlock - i]);
  }
  std::memcpy(c->overlapBuf, s + kAecBlock, sizeof(c->overlapBuf));

  const int highBands = c->bandCount - 1;
  if (highBands > 0) {
    float highGain = 0.f;
    for (int k = 32; k < 64; ++k) highGain += gain[k];
    highGain /= 32.f;
    alignas(kAecAlign) float n[kAecFftSize];
    AecFft_Inverse(c->fft, h, 2.f / kAecFftSize, n);
    for (int b = 0; b < highBands; ++b) {
      for (int i = 0; i < kAecBlock; ++i) {
        float v = c->nearBlockHigh[b][i] * highGain;
        if (b == 0) v += 0.4f * n[i];
        outHigh[b][i] = Clamp16(v);
      }
    }
  }

  std::memcpy(c->nearBlock, c->nearBlock + kAecBlock, sizeof(float) * kAecBlock);
  std::memcpy(c->errorBlock, c->errorBlock + kAecBlock, sizeof(float) * kAecBlock);
  for (int b = 0; b < highBands; ++b) {
    std::memcpy(c->nearBlockHigh[b], c->nearBlockHigh[b] + kAecBlock, sizeof(float) * kAecBlock);
  }
  c->farWindowedPos = (c->farWindowedPos + kAecMaxPartitions - 1) % kAecMaxPartitions;
}

void AecCore_InitMetrics(AecCore* c) {
  c->echoBlockCount = 0;
  InitLevel(&c->farLevel);
  InitLevel(&c->nearLevel);
  InitLevel(&c->linearOutLevel);
  InitLevel(&c->nlpOutLevel);
  InitStats(&c->erl);
  InitStats(&c->erle);
  InitStats(&c->aNlp);
}

void AecCore_UpdateLevel(AecPowerLevel* level, const AecComplex* x) {
  float energy = (x[0].re * x[0].re + x[kAecBins - 1].re * x[kAecBins - 1].re) / 2.f;
  for (int k = 1; k < kAecBins - 1; ++k) energy += x[k].re * x[k].re + x[k].im * x[k].im;
  level->blockSum += energy / static_cast<float>(kAecFftSize);
  level->blockCount++;
  if (level->blockCount > 4) {
    level->frameLevel = level->blockSum / 256.f;
    level->blockSum = 0.f;
    level->blockCount = 0;
    if (level->frameLevel > 0.f) {
      if (level->frameLevel < level->minLevel) {
        level->minLevel = level->frameLevel;
      } else {
        level->minLevel *= 1.001f;
      }
    }
    level->frameCount++;
    level->frameSum += level->frameLevel;
    if (level->frameCount > 50) {
      level->averageLevel = level->frameSum / 50.f;
      level->frameSum = 0.f;
      level->frameCount = 0;
    }
  }
}

void AecCore_UpdateMetrics(AecCore* c) {
  if (c->echoState == 1) c->echoBlockCount++;
  if (c->farLevel.frameCount != 0) return;
  const float threshold = c->farLevel.minLevel < 300000.f ? 40.f : 8.f;
  if (c->echoBlockCount > 100 && c->farLevel.blockCount == 0 &&
      c->farLevel.averageLevel > threshold * c->farLevel.minLevel) {
    const float echo = c->nearLevel.averageLevel - 0.99995f * c->nearLevel.minLevel;

    float v = Db(c->farLevel.averageLevel, c->nearLevel.averageLevel);
    c->erl.instant = v;
    UpdateStats(&c->erl, v);

    v = Db(c->nearLevel.averageLevel, 2.f * c->linearOutLevel.averageLevel);
    c->aNlp.instant =
        Db(echo, 2.f * (c->linearOutLevel.averageLevel - 0.99995f * c->linearOutLevel.minLevel));
    UpdateStats(&c->aNlp, v);

    v = Db(echo, 2.f * (c->nlpOutLevel.averageLevel - 0.99995f * c->nlpOutLevel.minLevel));
    c->erle.instant = v;
    UpdateStats(&c->erle, v);
  }
  c->echoBlockCount = 0;
}

void AecCore_GetStats(const AecCore* c, AecStats* erl, AecStats* erle, AecStats* aNlp) {
  *erl = c->erl;
  *erle = c->erle;
  *aNlp = c->aNlp;
}
