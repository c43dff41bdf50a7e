// Gain-control core: state, initialisation, configuration, analog targets and the compressor
// gain table, and the arithmetic shared by the stages.
#include <cmath>
#include <cstring>

#include "audiodsp/agc_core.h"

namespace audiodsp {

namespace {

// Prepares a gain-control core for use and holds arithmetic shared by the stages. AgcCoreInit sets
// the level range and the state, then calls AgcCoreSetConfig, which derives the analog limits and
// has AgcBuildGainTable fill the digital stage's table. Configuration calls fail until AgcCoreInit
// has set initMarker. The table is computed with integer logarithms from the generator table,
// which is built once on first use.
constexpr int kGeneratorSize = 131;

struct GeneratorTable {
  uint16_t v[kGeneratorSize];
  GeneratorTable() {
    for (int k = 0; k < kGeneratorSize; ++k) {
      // log2(1 + e^k) = (k + log(1 + e^-k)) / ln 2
      v[k] = static_cast<uint16_t>(std::lround(256.0 * (k + std::log1p(std::exp(-double(k)))) / std::log(2.0)));
    }
  }
};

constexpr int32_t kLog10_2 = 49321;  // 10·log10(2), Q14
constexpr int32_t kLog2_10 = 54426;  // log2(10), Q14
constexpr int32_t kLog2_e = 23637;   // log2(e), Q14

void UpdateTargetThresholds(AgcCore* core) {
  // A gain of 9 gives 4 + 50 / 11 = 8. In mode 3 the target equals the compression gain, which
  // makes maxGain in AgcBuildGainTable that gain minus the target level.
  int32_t target = 4 + (5 * core->compressionGain + 5) / 11;
  if (target < 4) target = 4;
  if (core->mode == kAgcModeFixedDigital) target = core->compressionGain;
  core->analogTarget = static_cast<int16_t>(target);
  core->targetIndex = 20;
  // The limits lie 1 dB (start), 2 dB (primary) and 5 dB (secondary) in energy on either side of
  // this level, for example 16895980 / 13420950 = 1.259.
  core->analogTargetLevel = 13420950;
  core->startUpperLimit = 16895980;
  core->startLowerLimit = 10660640;
  core->upperPrimaryLimit = 21270780;
  core->lowerPrimaryLimit = 8468050;
  core->upperSecondaryLimit = 42440780;
  core->lowerSecondaryLimit = 4244080;
  core->upperLimit = core->startUpperLimit;
  core->lowerLimit = core->startLowerLimit;
}

}  // namespace

const uint16_t* AgcGeneratorTable() {
  static const GeneratorTable table;
  return table.v;
}

// The builtin is undefined for 0, hence the separate case.
int AgcLeadingZeros(uint32_t v) { return v == 0 ? 31 : __builtin_clz(v); }

int AgcNormW32(int32_t v) {
  if (v == 0) return 0;
  // The complement avoids overflow for the most negative value; -1 becomes 0 and yields 31.
  const uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
  return u == 0 ? 31 : __builtin_clz(u) - 1;
}

int32_t AgcIntSqrt(int32_t value) {
  const uint32_t v = value < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(value)) : static_cast<uint32_t>(value);
  // The floating-point root is only a first guess; the loops below correct it to the exact floor.
  uint32_t r = static_cast<uint32_t>(std::sqrt(static_cast<double>(v)));
  while (static_cast<uint64_t>(r) * r > v) --r;
  while (static_cast<uint64_t>(r + 1) * (r + 1) <= v) ++r;
  return static_cast<int32_t>(r);
}

int AgcBuildGainTable(int32_t gainTable[32], int16_t c, int16_t t, uint8_t l, int16_t a) {
  const uint16_t* generator = AgcGeneratorTable();
  // The defaults (gain 9, target 3, analog target 8) give maxGain = max(5 + 1, 5) = 6 and diffGain
  // = 19 / 3 = 6.
  const int32_t maxGain = std::max(a - t + (2 * (c - a) + 1) / 3, a - t);
  const int32_t diffGain = (2 * c + 1) / 3;
  if (diffGain < 0 || diffGain > 127) return -1;
  // 24660 / 8192 is about 3.01 dB, the level step between entries; an analog target of 8 puts
  // entries 0 to 3 under the limiter.
  const int32_t limiterIdx = 2 + (a * 8192) / 24660;
  const int32_t limiterLevel = t;
  const int64_t constMaxGain = generator[diffGain];  // Q8
  const int64_t den = 20 * constMaxGain;               // Q8
  int32_t table[32];
  for (int i = 0; i < 32; ++i) {
    const int32_t inLevel = diffGain * 16384 - (2 * (i - 1) * kLog10_2 + 1) / 3;  // Q14
    const uint32_t x = static_cast<uint32_t>(inLevel < 0 ? -inLevel : inLevel);
    const uint32_t intPart = x >> 14, frac = x & 16383;
    // The largest case, diffGain 127 at entry 0, has integer part 129 and reads entry 130, the
    // last one.
    if (intPart + 1 >= kGeneratorSize) return -1;
    uint32_t interp = (static_cast<uint32_t>(generator[intPart]) << 14) +
                      static_cast<uint32_t>(generator[intPart + 1] - generator[intPart]) * frac;  // Q22
    int64_t logApprox = interp >> 8;  // Q14
    if (inLevel < 0) {
      // log2(1 + 2^-x) = log2(1 + 2^x) - x, with x·log2(e) at the precision that fits.
      const int z = AgcLeadingZeros(x);
      int zerosScale = 0;
      uint32_t product;
      if (z < 15) {
        product = (x >> (15 - z)) * static_cast<uint32_t>(kLog2_e);
        if (z < 9) {
          zerosScale = 9 - z;
          interp >>= zerosScale;
        } else {
          product >>= z - 9;
        }
      } else {
        // x is below 2^17 here, so the product fits 32 bits; the shift turns Q28 into the Q22 of
        // interp.
        product = (x * static_cast<uint32_t>(kLog2_e)) >> 6;
      }
      logApprox = product < interp ? (interp - product) >> (8 - zerosScale) : 0;
    }
    // Without the limiter, entry 1 has logApprox equal to constMaxGain, hence a gain of maxGain -
    // diffGain dB. For quiet inputs logApprox nears 0 and the gain nears maxGain.
    int64_t num = static_cast<int64_t>(maxGain) * constMaxGain * 64 - logApprox * diffGain;  // Q14
    if (num > INT32_MAX || num < INT32_MIN) return -1;
    const int32_t num32 = static_cast<int32_t>(num);
    // num is shifted by z and den by z - 8. Those 8 bits and the 6 between Q14 and Q8 give the
    // quotient its 14 fractional bits.
    const int z = num32 > (den >> 8) ? AgcNormW32(num32) : AgcNormW32(static_cast<int32_t>(den)) + 8;
    num = num32 * (int64_t{1} << z);
    const int64_t d = z >= 8 ? den << (z - 8) : den >> (8 - z);
    int64_t y = num >= 0 ? (num + d / 2) / d : (num - d / 2) / d;  // Q14 dB / 20
    // The gain grows as fast as the level falls, which holds the output at -t dB: with t = 3,
    // entry 1 gets -3 dB and entry 3 about +3 dB.
    if (l && i < limiterIdx) y = ((i - 1) * int64_t{kLog10_2} - limiterLevel * int64_t{16384} + 10) / 20;
    // Converts to log2 of the gain; adding 16 makes the result Q16, so 0 dB ends as 2^16.
    int64_t e = (y > 39000 ? ((y >> 1) * kLog2_10 + 4096) >> 13 : (y * kLog2_10 + 8192) >> 14) + 16 * 16384;
    if (e <= 0) {
      table[i] = 0;
      continue;
    }
    const int64_t n = e >> 14;
    int64_t f = e & 16383;
    if (n > 30) return -1;  // the gain would not fit the table's 32 bits
    // Approximates 2^f - 1 by two lines that meet at f = 0.5 with 0.393 (exactly 0.414).
    f = f >= 8192 ? 16384 - (((16384 - f) * 9951) >> 13) : (f * 6433) >> 13;
    const int64_t entry = (int64_t{1} << n) + (n >= 14 ? f << (n - 14) : f >> (14 - n));
    if (entry > INT32_MAX) return -1;
    table[i] = static_cast<int32_t>(entry);
  }
  // Copied at the end so that a failed build leaves the caller's table as it was.
  std::memcpy(gainTable, table, sizeof(table));
  return 0;
}

int AgcCoreSetConfig(AgcCore* core, AgcConfig config) {
  if (!core) return -1;
  if (!AgcCoreReady(core)) return -1;
  if (config.limiterEnable != 0 && config.limiterEnable != 1) {
    core->lastError = kAgcErrorBadParameter;
    return -1;
  }
  core->limiterEnable = config.limiterEnable;
  core->compressionGain = config.compressionGain;
  if (config.targetLevel < 0 || config.targetLevel > 31) {
    core->lastError = kAgcErrorBadParameter;
    return -1;
  }
  core->targetLevel = config.targetLevel;
  // A gain of 9 with target 3 becomes 12; the target level is subtracted again in the table.
  // usedConfig keeps the caller's 9.
  if (core->mode == kAgcModeFixedDigital) core->compressionGain = static_cast<int16_t>(core->compressionGain + config.targetLevel);
  UpdateTargetThresholds(core);
  if (AgcBuildGainTable(core->digital.gainTable, core->compressionGain, core->targetLevel, core->limiterEnable,
                        core->analogTarget) != 0) {
    return -1;
  }
  core->usedConfig = config;
  return 0;
}

int AgcCoreGetConfig(AgcCore* core, AgcConfig* config) {
  if (!core) return -1;
  if (!config) {
    core->lastError = kAgcErrorNullPointer;
    return -1;
  }
  if (!AgcCoreReady(core)) return -1;
  *config = core->usedConfig;
  return 0;
}

int AgcCoreInit(AgcCore* core, int32_t minLevel, int32_t maxLevel, int16_t mode) {
  if (!core) return -1;
  AgcCoreInitDigital(&core->digital, mode);
  core->saturationSum = 0;
  if (mode < 0 || mode > kAgcModeFixedDigital) return -1;
  core->mode = mode;
  core->rate = 16000;
  AgcLevelDetectorInit(&core->micDetector);
  core->scale = 0;
  if (mode == kAgcModeAdaptiveDigital) {
    minLevel = 0;
    maxLevel = 255;
  }
  core->minLevel = minLevel;
  core->maxAnalog = maxLevel;
  // A quarter of the range is added for supplemental gain: 0..255 gives maxLevel 318 and minOutput
  // 12.
  core->maxLevel = maxLevel + ((maxLevel - minLevel) >> 2);
  core->maxInit = core->maxLevel;
  core->zeroCtrlMax = core->maxAnalog;
  core->minOutput = minLevel + static_cast<int32_t>((static_cast<int64_t>(core->maxLevel - minLevel) * 10) >> 8);
  core->micVol = core->micRef = mode == kAgcModeAdaptiveDigital ? 140 : core->maxAnalog;
  core->micGainIdx = 140;
  core->supplementalGainIdx = 0;
  core->msTooLow = core->msTooHigh = core->changeToSlowMode = core->msZero = 0;
  core->activeSpeech = core->muteGuardMs = core->firstFrameDone = 0;
  core->smoothedMax = 0;
  core->msecOuterChange = 340;
  core->msecInnerChange = 520;
  core->vadThreshold = 400;
  for (int32_t& e : core->energyRing) e = 1000;
  core->ringPos = 0;
  core->longTermEnergy = 1250;
  core->shortTermSmoothed = 16284;
  std::memset(core->envelope, 0, sizeof(core->envelope));
  std::memset(core->blockEnergy, 0, sizeof(core->blockEnergy));
  std::memset(core->halfBandState, 0, sizeof(core->halfBandState));
  core->queued = 0;
  // Has to precede AgcCoreSetConfig, which rejects a core without the marker.
  core->initMarker = kAgcInitMarker;
  core->defaultConfig = {3, 9, 1};
  if (AgcCoreSetConfig(core, core->defaultConfig) != 0) {
    core->lastError = kAgcErrorUnspecified;
    return -1;
  }
  // Needs the target level that AgcCoreSetConfig has just set; starting there keeps the first
  // frames inside the band.
  core->longTermSmoothed = core->analogTargetLevel;
  core->lowLevelSignal = 0;
  // Speech is assumed until the emulation stores the caller's flag: a core that only runs the
  // whole frame processing (the render side) compresses by level instead of holding the
  // non-speech gain.
  core->activity = 1;
  std::memset(core->lowLevelHistory, 0, sizeof(core->lowLevelHistory));
  core->lowLevelPos = 0;
  core->lowLevelCount = 0;
  core->peakLimitEnabled = false;
  core->envPeak = 8192;
  core->outputAttenuation = 1.0f;
  core->lowLevelFraction = 0.0f;
  if (core->minLevel >= core->maxLevel || core->maxLevel < 0 || core->maxLevel >= 67108864) return -1;
  return 0;
}

}  // namespace audiodsp
