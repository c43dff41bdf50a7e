// The fixed-point automatic gain control engine under the gain-control DSP classes. One core
// serves one channel at 16 kHz and has four cooperating pieces:
// - an analog stage that follows the speech level over seconds and decides a microphone level
//   0..255 (above 255 up to maxLevel: a supplemental digital gain),
// - a microphone-level emulation that applies that level as a digital gain on the capture path,
// - a digital stage that compresses and limits every 10 ms frame through a gain table,
// - level detectors that tell speech from background.
// Q<n> marks a fixed-point value with n fractional bits. Entry points return 0 or -1 and leave
// the reason in lastError.
#pragma once
#include <cstdint>

namespace audiodsp {

constexpr int16_t kAgcErrorUnspecified = 18000;
constexpr int16_t kAgcErrorNotInitialised = 18002;
constexpr int16_t kAgcErrorNullPointer = 18003;
constexpr int16_t kAgcErrorBadParameter = 18004;
constexpr int16_t kAgcInitMarker = 42;

enum AgcMode : int16_t {
  kAgcModeUnchanged = 0,
  kAgcModeAdaptiveAnalog = 1,
  kAgcModeAdaptiveDigital = 2,
  kAgcModeFixedDigital = 3,
};

struct AgcConfig {
  int16_t targetLevel;      // dB below full scale, 0..31
  int16_t compressionGain;  // dB
  uint8_t limiterEnable;    // 0 or 1
};

// The integer square root used by the level detectors (exact to within one unit).
using AgcSqrt = int32_t (*)(int32_t);
int32_t AgcIntSqrt(int32_t value);  // floor(sqrt(|value|))

// Speech likelihood from the level of 10 ms frames.
struct AgcLevelDetector {
  int32_t downState[8];       // half-band filter state
  int16_t hpState;
  int16_t counter;            // updates, up to 250
  int16_t logRatio;           // Q10, limited to +-2048
  int16_t meanLongTerm;       // Q10
  int32_t varianceLongTerm;   // Q8
  int16_t stdLongTerm;        // Q10
  int16_t meanShortTerm;      // Q10
  int32_t varianceShortTerm;  // Q8
  int16_t stdShortTerm;       // Q10
  AgcSqrt sqrtFn;
};

struct AgcDigital {
  int32_t slowLevel;
  int32_t fastLevel;
  int32_t frameGain;  // Q16, the gain at the start of the next frame
  int32_t gainTable[32];  // Q16
  int16_t gatePrevious;
  int16_t mode;
  AgcLevelDetector nearDetector;
  AgcLevelDetector farDetector;
  // Adaptive tracking and histogram guidance (switched by the optimisation switch).
  int32_t trackedLevel;
  int32_t holdCount;
  bool trackingEnabled;
  float histogram[32];  // 1-ms subframes by the leading-zero count of their peak energy
  int32_t subframeCount;
  float cumulative[32];
  int32_t lastGains[11];  // the gains of the last frame (Q16), for inspection
};

struct AgcCore {
  // Configuration.
  int32_t rate;  // always 16000
  int16_t compressionGain;
  int16_t targetLevel;
  int16_t mode;
  uint8_t limiterEnable;
  AgcConfig defaultConfig;
  AgcConfig usedConfig;
  int16_t initMarker;
  int16_t lastError;

  // Analog targets (energy levels on the analog stage's scale).
  int32_t analogTargetLevel, startUpperLimit, startLowerLimit, upperPrimaryLimit, lowerPrimaryLimit;
  int32_t upperSecondaryLimit, lowerSecondaryLimit, upperLimit, lowerLimit;
  int16_t targetIndex;
  int16_t analogTarget;  // dB

  // Analog stage.
  int32_t halfBandState[8];
  int32_t blockEnergy[2][5];  // current and queued frame: energy of five 2-ms blocks
  int32_t envelope[2][10];    // peak sample energy of each 1-ms subframe
  int16_t queued;             // frames waiting for the analog stage, 0..2
  int32_t energyRing[10];
  int16_t ringPos;
  int32_t longTermEnergy;
  int32_t shortTermSmoothed;
  int32_t longTermSmoothed;
  int32_t smoothedMax;
  int16_t saturationSum;
  int16_t vadThreshold;
  int16_t msTooLow, msTooHigh, changeToSlowMode, msZero, activeSpeech, muteGuardMs;
  int16_t firstFrameDone;
  int16_t msecOuterChange, msecInnerChange;
  int32_t minLevel, maxAnalog, maxLevel, maxInit, minOutput, zeroCtrlMax, micVol, micRef, micGainIdx;
  int16_t supplementalGainIdx;
  int16_t scale;  // always 0
  AgcLevelDetector micDetector;

  // Microphone-level emulation and output stage.
  int16_t lowLevelSignal;
  int32_t activity;  // the caller's speech flag of the last emulated frame (1 before any)
  int16_t lowLevelHistory[600];
  int16_t lowLevelPos;    // ring position of the oldest entry
  int16_t lowLevelCount;  // entries set
  bool peakLimitEnabled;
  uint32_t envPeak;
  float outputAttenuation;
  float lowLevelFraction;

  AgcDigital digital;
};

// True for an initialised core; otherwise records kAgcErrorNotInitialised as its last error.
inline bool AgcCoreReady(AgcCore* core) {
  if (core->initMarker == kAgcInitMarker) return true;
  core->lastError = kAgcErrorNotInitialised;
  return false;
}

// 0, or -1 for a mode outside 0..3, a failed configuration, minLevel >= maxLevel or a maxLevel
// of 2^26 or more (the state stays initialised in the last two cases). Mode 2 forces the level
// range 0..255.
int AgcCoreInit(AgcCore* core, int32_t minLevel, int32_t maxLevel, int16_t mode);
int AgcCoreSetConfig(AgcCore* core, AgcConfig config);
int AgcCoreGetConfig(AgcCore* core, AgcConfig* config);

// Compressor gain table in Q16 from compression gain c, target level t, limiter l and analog
// target a; -1 (table untouched) when the compression gain is out of range or an entry would
// not fit 32 bits.
int AgcBuildGainTable(int32_t gainTable[32], int16_t c, int16_t t, uint8_t l, int16_t a);

// The frame operations.
// Records envelope and energy of 160 or 320 samples (in place: the supplemental gain).
int AgcCoreAddNearEnd(AgcCore* core, int16_t* samples, int count);
// Applies the microphone level as a digital gain, in place, then records the frame.
int AgcCoreEmulateMicLevel(AgcCore* core, int16_t* samples, int count, int32_t micLevelIn,
                           int32_t* micLevelOut, int32_t activity);
// Processes 320 samples (20 ms) as two 10 ms halves: digital stage, analog stage, output
// attenuation. in and out may be the same buffer.
int AgcCoreProcess(AgcCore* core, const int16_t* in, int16_t* out, int32_t micLevelIn,
                   int32_t* micLevelOut, int16_t echo, uint8_t* saturationWarning);
int AgcCoreAnalogStep(AgcCore* core, int32_t micLevelIn, int32_t* micLevelOut, int16_t logRatio,
                      int16_t echo, uint8_t* saturationWarning);
// Feeds the far-end level detector with 160 or 320 samples.
int AgcCoreAddFarEnd(AgcCore* core, const int16_t* samples, int count);

// The digital stage.
int AgcCoreInitDigital(AgcDigital* digital, int16_t mode);
// One 10 ms frame from in to out (they may be the same); -1 for a rate other than 8000, 16000,
// 32000 or 48000.
int AgcCoreDigitalStep(AgcDigital* digital, const int16_t* in, int16_t* out, int rate,
                       int16_t lowLevelSignal, int32_t activity);
void AgcLevelDetectorInit(AgcLevelDetector* detector);
// One 10 ms frame (160 samples, or 80 at 8 kHz); returns the new logRatio.
int16_t AgcLevelDetectorUpdate(AgcLevelDetector* detector, const int16_t* samples, int count);
// 2:1 decimation by two all-pass branches; count input samples give count/2 outputs.
void AgcHalfBandDownsample(const int16_t* in, int count, int16_t* out, int32_t state[8]);

// Shared arithmetic.
int AgcLeadingZeros(uint32_t v);  // 31 for 0
int AgcNormW32(int32_t v);        // left shifts that normalise a signed value (0 for 0)
// (v >> 16)·f + ((v & 65535)·f >> 16): v·f/65536 without overflow.
inline int32_t AgcScale16(int32_t v, int32_t f) {
  return static_cast<int32_t>(static_cast<int64_t>(v >> 16) * f +
                              ((static_cast<int64_t>(v & 65535) * f) >> 16));
}

// The compressor generator: entry k = round(256·log2(1 + e^k)), Q8 (k = 0..130; the entries
// past 127 serve the interpolation of the largest compression gains).
const uint16_t* AgcGeneratorTable();

}  // namespace audiodsp
