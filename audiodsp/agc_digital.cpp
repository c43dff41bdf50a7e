// Gain-control core: the digital stage (envelope followers, gain table, gate, limiter, optional
// tracked level with histogram guidance and gain ramp) and the level detectors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audiodsp/agc_core.h"

namespace audiodsp {

namespace {

inline int16_t Saturate16(int64_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

inline int32_t ClampToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// (v >> 13)·a + ((v & 8191)·a >> 13), computed without wrap-around.
inline int64_t Scale13(int64_t v, int64_t a) { return (v >> 13) * a + (((v & 8191) * a) >> 13); }

// Adaptive tracking of one subframe: replaces the level the gain is read for.
void TrackLevel(AgcDigital* d, int32_t level, int zeros, int32_t env, int32_t zerosEnv) {
  // cumulative[j] is the share of subframes with at least j leading zeros, that is, as quiet or
  // quieter. After 6000 subframes (6 s) the unusually quiet or loud ones bypass the smoothing. The
  // shares date from an earlier frame, because AgcCoreDigitalStep rebuilds them after its gain
  // loop.
  const float c = d->cumulative[zerosEnv];
  const int32_t n = d->subframeCount;
  if ((c < 0.3f || c > 0.9f) && n > 6000) {
    d->trackedLevel = level;
    return;
  }
  double alpha;
  if (level > d->trackedLevel) {
    // Predicts the output amplitude with the previous frame's gain. At unity, 65536, the gain term
    // is (65543 * 16) >> 7 = 8192, which the final shift by 13 cancels.
    const int64_t peak = (static_cast<int64_t>(std::sqrt(static_cast<double>(env))) *
                          ((static_cast<int64_t>(d->frameGain) + 7) * 16 >> 7)) >> 13;
    // Below 30000 a louder level has fewer zeros, hence a smaller exponent and a faster rise.
    alpha = (peak > 30000 || n <= 10) ? 1.0 : 0.2 * std::pow(peak / 30000.0, zeros + 1);
    alpha = std::max(alpha, 0.003);
    if (n * alpha < 3.0 && n <= 3000) alpha = 10.0 / (n + 1);
    d->holdCount = 0;
  } else {
    const int zt = AgcLeadingZeros(static_cast<uint32_t>(d->trackedLevel));
    const int zl = AgcLeadingZeros(static_cast<uint32_t>(level));
    d->holdCount += 1 + (zt < zl ? zl - zt : 0);
    d->holdCount = std::min(d->holdCount, 200);
    // The fall quickens with its duration and depth. With equal leading zeros and a full holdCount
    // of 200, the weight is 0.9^31 * 0.2, about 0.0076.
    alpha = std::pow(0.9, zt - zl + 31) * d->holdCount * 0.001;
    if (n * alpha < 3.0 && n <= 3000) alpha = 10.0 / (n + 1);
    alpha = std::max(alpha, 0.003);
  }
  alpha = std::min(alpha, 1.0);  // a larger weight would overshoot the level
  d->trackedLevel = ClampToInt32((1.0 - alpha) * d->trackedLevel + alpha * level);
}

// a·d with the coefficient a unsigned Q16.
inline int32_t MulQ16(uint32_t a, int32_t d) {
  // Splitting d keeps the low product within unsigned 32 bits, which requires a to be below 65536.
  return static_cast<int32_t>(static_cast<int64_t>(d >> 16) * a + ((static_cast<uint32_t>(d & 65535) * a) >> 16));
}

// Halves the sample rate with two chains of three all-pass sections, one fed the even samples and
// one the odd; the output is their average. Each state value is also the next section's previous
// input, so it must be read before it is overwritten.
inline void HalfBand(const int16_t* in, int count, int16_t* out, int32_t* state) {
  int32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
  int32_t s4 = state[4], s5 = state[5], s6 = state[6], s7 = state[7];
  for (int i = 0; i < count / 2; ++i) {
    int32_t u = in[2 * i] * 1024;
    int32_t t1 = s0 + MulQ16(12199, u - s1);
    s0 = u;
    int32_t t2 = s1 + MulQ16(37471, t1 - s2);
    s1 = t1;
    s3 = s2 + MulQ16(60255, t2 - s3);
    s2 = t2;
    u = in[2 * i + 1] * 1024;
    t1 = s4 + MulQ16(3284, u - s5);
    s4 = u;
    t2 = s5 + MulQ16(24441, t1 - s6);
    s5 = t1;
    s7 = s6 + MulQ16(49528, t2 - s7);
    s6 = t2;
    out[i] = Saturate16((static_cast<int64_t>(s3) + s7 + 1024) >> 11);
  }
  state[0] = s0, state[1] = s1, state[2] = s2, state[3] = s3;
  state[4] = s4, state[5] = s5, state[6] = s6, state[7] = s7;
}

}  // namespace

// sqrtFn must be null or valid on entry, since an existing value is kept. Starting counter at 3
// lets the long-term averages move quickly at first.
void AgcLevelDetectorInit(AgcLevelDetector* v) {
  std::memset(v->downState, 0, sizeof(v->downState));
  v->hpState = 0;
  v->counter = 3;
  v->logRatio = 0;
  v->meanLongTerm = 15 << 10;
  v->varianceLongTerm = 500 << 8;
  v->stdLongTerm = 0;
  v->meanShortTerm = 15 << 10;
  v->varianceShortTerm = 500 << 8;
  v->stdShortTerm = 0;
  if (!v->sqrtFn) v->sqrtFn = AgcIntSqrt;
}

void AgcHalfBandDownsample(const int16_t* in, int count, int16_t* out, int32_t state[8]) {
  HalfBand(in, count, out, state);
}

// Scores how far the frame's level lies above its long-term mean, in standard deviations, smoothed
// and in Q10. Any count other than 160 is read as 80 samples. Filter states carry over, so frames
// must arrive in order.
int16_t AgcLevelDetectorUpdate(AgcLevelDetector* v, const int16_t* in, int count) {
  // Ten 1-ms subframes brought to 4 kHz (pairs averaged first at 16 kHz), high-passed.
  int16_t down[80], half[40];
  const int16_t* src = in;
  if (count == 160) {
    for (int k = 0; k < 80; ++k) down[k] = static_cast<int16_t>((in[2 * k] + in[2 * k + 1]) >> 1);
    src = down;
  }
  HalfBand(src, 80, half, v->downState);
  int64_t energy = 0;
  int16_t hp = v->hpState;
  for (int k = 0; k < 40; ++k) {
    const int32_t o = half[k] + hp;
    energy += (static_cast<int64_t>(o) * o) >> 6;
    hp = static_cast<int16_t>(((o * 600) >> 10) - half[k]);
  }
  v->hpState = hp;
  const int zeros = AgcLeadingZeros(static_cast<uint32_t>(std::min<int64_t>(energy, INT32_MAX)));
  const int32_t dB = (15 - zeros) * 2048;  // Q10
  // The cap turns the long-term mean from a running average into an exponential one with weight
  // 1/251 for the new frame.
  if (v->counter < 250) ++v->counter;
  v->meanShortTerm = static_cast<int16_t>((v->meanShortTerm * 15 + dB) >> 4);
  // Both variance fields hold the mean square of dB, scaled down by 12 bits; the squared mean is
  // subtracted only in the sqrtFn argument.
  v->varianceShortTerm = (v->varianceShortTerm * 15 + ((dB * dB) >> 12)) >> 4;
  v->stdShortTerm = static_cast<int16_t>(
      v->sqrtFn((v->varianceShortTerm << 12) - v->meanShortTerm * v->meanShortTerm));
  const int32_t divisor = std::min(v->counter + 1, 32767);
  v->meanLongTerm = static_cast<int16_t>((v->meanLongTerm * v->counter + dB) / divisor);
  v->varianceLongTerm = (v->varianceLongTerm * v->counter + ((dB * dB) >> 12)) / divisor;
  v->stdLongTerm = static_cast<int16_t>(
      v->sqrtFn((v->varianceLongTerm << 12) - v->meanLongTerm * v->meanLongTerm));
  int32_t t = v->stdLongTerm == 0 ? INT32_MAX
                                   : 12288 * static_cast<int16_t>(dB - v->meanLongTerm) / v->stdLongTerm;
  // Weights the old score 13/16 and the new deviation 3/16: one standard deviation above the mean
  // moves a zero logRatio to 12288 >> 6 = 192.
  const int64_t ratio = ((static_cast<int64_t>(v->logRatio) * 53248 >> 10) + t) >> 6;
  v->logRatio = static_cast<int16_t>(std::clamp<int64_t>(ratio, -2048, 2048));
  return v->logRatio;
}

int AgcCoreInitDigital(AgcDigital* d, int16_t mode) {
  d->slowLevel = mode == kAgcModeFixedDigital ? 0 : 40000000;
  d->fastLevel = 0;
  d->frameGain = 65536;
  d->gatePrevious = 0;
  d->mode = mode;
  d->trackedLevel = 40000000;
  AgcLevelDetectorInit(&d->nearDetector);
  AgcLevelDetectorInit(&d->farDetector);
  return 0;
}

// Handles one 10 ms frame in out, taking 160 samples at 32 and 48 kHz too. gains[k] and gains[k +
// 1] are the Q16 gains at the start and end of subframe k. The stages up to the last one only read
// the samples, so their peak estimates refer to unscaled input. Another rate returns -1 before any
// state changes.
int AgcCoreDigitalStep(AgcDigital* d, const int16_t* in, int16_t* out, int rate, int16_t lowLevelSignal,
                       int32_t activity) {
  int L, log2L;
  if (rate == 8000) {
    L = 8;
    log2L = 3;
  } else if (rate == 16000 || rate == 32000 || rate == 48000) {
    L = 16;
    log2L = 4;
  } else {
    return -1;
  }
  if (in != out) std::memcpy(out, in, 10 * L * sizeof(int16_t));

  // Speech likelihood and the decay of the slow follower.
  int32_t logRatio = AgcLevelDetectorUpdate(&d->nearDetector, out, 10 * L);
  // The counter starts at 3 and grows by one per update, so the far end counts from its eighth
  // update. Near and far scores of 1024 each leave 512.
  if (d->farDetector.counter > 10) logRatio = static_cast<int16_t>((3 * logRatio - d->farDetector.logRatio) >> 2);
  int32_t decay;
  if (logRatio > 1024) {
    decay = -65;
  } else if (logRatio < 0) {
    decay = 0;
  } else {
    decay = (-logRatio * 65) >> 10;
  }
  if (d->mode != kAgcModeFixedDigital) {
    const int32_t std = d->nearDetector.stdLongTerm;
    if (std < 4000) {
      decay = 0;
    } else if (std < 8096) {
      // Fades the decay in over the 4096 values above 4000: std 6000 with decay -33 gives (2000 *
      // -33) >> 12 = -17.
      decay = ((std - 4000) * decay) >> 12;
    }
    if (lowLevelSignal != 0) decay = 0;
  }

  // Peak energy of each 1-ms subframe.
  int32_t env[10];
  int32_t zerosEnv[10];
  for (int k = 0; k < 10; ++k) {
    int32_t peak = 0;
    for (int n = 0; n < L; ++n) peak = std::max(peak, out[k * L + n] * out[k * L + n]);
    env[k] = peak;
    zerosEnv[k] = AgcLeadingZeros(static_cast<uint32_t>(peak));
    d->histogram[zerosEnv[k]] += 1.0f;
    if (d->subframeCount < 2147418112) ++d->subframeCount;
  }

  // Gain of each subframe from the level.
  int32_t gains[11];
  int zeros = 0;
  int32_t frac = 0;
  for (int k = 0; k < 10; ++k) {
    // fastLevel jumps to a peak and then fades, while slowLevel climbs gradually. Taking the
    // larger one makes the gain react to a burst at once.
    d->fastLevel += AgcScale16(d->fastLevel, -1000);
    if (env[k] > d->fastLevel) d->fastLevel = env[k];
    if (env[k] > d->slowLevel) {
      d->slowLevel += AgcScale16(env[k] - d->slowLevel, 500);
    } else if (decay != 0) {
      d->slowLevel += AgcScale16(d->slowLevel, decay);
    }
    int32_t level = std::max(d->slowLevel, d->fastLevel);
    zeros = AgcLeadingZeros(static_cast<uint32_t>(level));
    if (d->trackingEnabled) {
      TrackLevel(d, level, zeros, env[k], zerosEnv[k]);
      level = d->trackedLevel;
      zeros = AgcLeadingZeros(static_cast<uint32_t>(level));
    }
    // activity is an integer, so this means 0 or below; the gain then lies between table entries 3
    // and 2 whatever the level.
    if (activity < 0.5) zeros = 3;
    if (zeros < 1) zeros = 1;  // a level that fills all 32 bits reads the first interval
    // The 12 bits below the leading one give the position in the interval. Level 3 << 20 has 10
    // leading zeros and frac 2048, so its gain is halfway between entries 10 and 9.
    frac = static_cast<int32_t>(((static_cast<uint32_t>(level) << zeros) >> 19) & 4095);
    gains[k + 1] = static_cast<int32_t>(
        d->gainTable[zeros] +
        ((static_cast<int64_t>(d->gainTable[zeros - 1]) - d->gainTable[zeros]) * frac >> 12));
  }
  // Starting where the last frame ended avoids a gain jump at the frame border.
  gains[0] = d->frameGain;

  // Gate: lower the gain in speech pauses.
  {
    const int16_t zq = static_cast<int16_t>((zeros << 9) - (frac >> 3));
    const int fz = AgcLeadingZeros(static_cast<uint32_t>(d->fastLevel));
    const int16_t fq =
        static_cast<int16_t>((fz << 9) - (((static_cast<uint32_t>(d->fastLevel) << fz) >> 22) & 511));
    // zq and fq are negated base-2 logarithms, 512 per doubling, and zq comes from the last
    // subframe. A fastLevel at a quarter of the level with a deviation of 500 gives 1000 + 1024 -
    // 500 = 1524.
    int16_t gate = static_cast<int16_t>(1000 + fq - zq - d->nearDetector.stdShortTerm);
    if (gate < 0) {
      d->gatePrevious = 0;
    } else {
      gate = static_cast<int16_t>((7 * d->gatePrevious + gate) >> 3);
      d->gatePrevious = gate;
    }
    if (gate > 0) {
      // The factor runs from 256/256 just above gate 0 to 178/256 from 2500 on; gate 1250 gives
      // 217/256. It shrinks the distance to gainTable[0], not the gain itself.
      const int32_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
      for (int k = 0; k < 10; ++k) {
        int64_t diff = static_cast<int64_t>(gains[k + 1]) - d->gainTable[0];
        diff = diff <= 8388608 ? (diff * (178 + adj)) >> 8 : (diff >> 8) * (178 + adj);
        gains[k + 1] = static_cast<int32_t>(d->gainTable[0] + diff);
      }
    }
  }

  // Limiter: keep the predicted peak of each subframe inside 16 bits.
  for (int k = 0; k < 10; ++k) {
    const int z = gains[k + 1] > 47453132 ? 16 - AgcNormW32(gains[k + 1]) : 10;
    const int shift = 2 * (11 - z);
    const int64_t limit = shift >= 0 ? int64_t{32767} << shift : int64_t{32767} >> -shift;
    const int64_t a = (env[k] >> 12) + 1;
    auto squared = [&](int32_t g) {
      const int64_t h = (g >> z) + 1;
      return h * h;
    };
    // Each pass takes off about 0.1 dB. A full-scale peak at unity gain needs two, 65536 to 64768
    // to 64009, and the estimate drops from 135200 to 127008, under the limit of 131068.
    while (Scale13(squared(gains[k + 1]), a) > limit) {
      gains[k + 1] = gains[k + 1] >= 8388608 ? (gains[k + 1] >> 8) * 253
                                             : static_cast<int32_t>((static_cast<int64_t>(gains[k + 1]) * 253) >> 8);
    }
  }

  // Gain reductions one millisecond early.
  for (int k = 1; k < 10; ++k) gains[k] = std::min(gains[k], gains[k + 1]);

  // Histogram guidance: lower the gain of subframes louder than 90 % of those seen.
  if (d->trackingEnabled && d->subframeCount > 6000) {
    float sum = 0.0f;
    for (int j = 0; j < 31; ++j) sum += d->histogram[j];
    if (sum > 10000.0f) {
      // Scaling back to a total of 10000 lets old subframes fade.
      for (int j = 0; j < 31; ++j) d->histogram[j] *= 10000.0f / sum;
    }
    if (sum > 0.0f) {
      float tail = 0.0f;
      for (int j = 30; j >= 0; --j) {
        tail += d->histogram[j];
        d->cumulative[j] = tail / sum;
      }
    }
    for (int k = 0; k < 10; ++k) {
      const float c = d->cumulative[zerosEnv[k]];
      if (c > 0.9f && c <= 1.0f) {
        // A share of 0.95 gives 0.99^5, about 0.95. The factor never exceeds 1, so the limiter's
        // bound still holds.
        const double factor = std::min(1.0, std::pow(0.99, (c - 0.9) / 0.01));
        gains[k + 1] = ClampToInt32(gains[k + 1] * factor);
      }
    }
    for (int j = 0; j < 32; ++j) d->histogram[j] = std::max(d->histogram[j], 0.0f);
  }

  // Gain ramp: a straight line from the previous frame's gain unless it would clip.
  if (d->trackingEnabled) {
    const int32_t step = static_cast<int32_t>((static_cast<int64_t>(gains[10]) - gains[0]) / 10);
    for (int k = 1; k < 10; ++k) {
      const int64_t r = gains[0] + static_cast<int64_t>(k) * step;
      if (r < gains[k]) {
        gains[k] = static_cast<int32_t>(r);
      } else if (r > gains[k]) {
        // Lowering a gain to the line cannot add clipping, but raising it can, so the raise is
        // first tried on the samples of subframe k.
        bool clips = false;
        for (int n = 0; n < L && !clips; ++n) {
          const int64_t y = out[k * L + n] * r / 65536;
          clips = y > 32767 || y < -32768;
        }
        if (!clips) gains[k] = static_cast<int32_t>(r);
      }
    }
  }

  d->frameGain = gains[10];
  std::memcpy(d->lastGains, gains, sizeof(gains));

  // Apply, interpolating linearly within each subframe.
  // y = x·g·2^-20 with g = 16·gains[k] + n·step, truncated toward zero; every step is exact in
  // double precision (|x·g| < 2^52).
  for (int k = 0; k < 10; ++k) {
    const double g0 = 16.0 * gains[k] * (1.0 / 1048576.0);
    // At L = 8 the factor 2 doubles the step, so eight samples cover the same ramp as sixteen.
    const double step = (static_cast<double>(gains[k + 1]) - gains[k]) * (1 << (4 - log2L)) * (1.0 / 1048576.0);
    int16_t* x = out + k * L;
    for (int n = 0; n < L; ++n) {
      const double y = x[n] * (g0 + n * step);
      x[n] = static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, y)));
    }
  }
  return 0;
}

}  // namespace audiodsp
