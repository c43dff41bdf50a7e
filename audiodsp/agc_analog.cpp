// Gain-control core: near-end and far-end feeds, the microphone-level emulation, the analog
// stage and the 20 ms frame processing with its slow output attenuation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audiodsp/agc_core.h"

namespace audiodsp {

namespace {

// Steers a microphone level from the energy of near-end frames and applies that level as a digital
// gain. AgcCoreEmulateMicLevel scales a frame and hands it to AgcCoreAddNearEnd, which stores
// peaks and block energies in two queue rows. AgcCoreProcess then runs the digital stage and
// AgcCoreAnalogStep on each 10 ms half, moving the second row down between them. micVol carries
// the decision to the next recorded frame, so feeding has to come before processing.
struct Tables {
  uint16_t emulationGain[128];    // Q10, levels 128..255
  uint16_t emulationCut[128];     // Q10, levels 127 down to 0
  uint16_t supplementalGain[32];  // Q12
  Tables() {
    for (int k = 0; k < 128; ++k) {
      emulationGain[k] = static_cast<uint16_t>(std::lround(1024.0 * std::pow(10.0, 1.5 * (k + 1) / 128.0)));
      emulationCut[k] = static_cast<uint16_t>(std::lround(1024.0 * std::pow(10.0, -k / 127.0)));
    }
    for (int k = 0; k < 32; ++k) supplementalGain[k] = static_cast<uint16_t>(std::lround(4096.0 * std::pow(10.0, k / 62.0)));
  }
};

// Built on the first call and shared by the cores; C++ runs the initialisation of a local static
// once even when threads race for it.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// Line segments for RaiseLevel: offsets in Q14, slopes in Q13. Set 1 is the stronger correction;
// at the bottom of the range its factor starts at 1.55, that of set 2 at 1.125.
const int16_t kSlope1[8] = {21793, 12517, 7189, 4129, 2372, 1362, 472, 78};
const int16_t kOffset1[8] = {25395, 23911, 22206, 20737, 19612, 18805, 17951, 17367};
const int16_t kSlope2[8] = {2063, 1731, 1452, 1218, 1021, 857, 597, 337};
const int16_t kOffset2[8] = {18432, 18379, 18290, 18177, 18052, 17920, 17670, 17286};

inline int16_t Saturate16(int64_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// The emulation gain (Q10) of a microphone level.
int32_t EmulationGain(int32_t idx) {
  // Level 127 is unity (1024), 255 gives 10^1.5 or about 31.6, and 0 gives a tenth. The index is
  // clamped because clipping in AgcCoreEmulateMicLevel can count it down below 0.
  if (idx > 127) return T().emulationGain[std::min(idx, int32_t{255}) - 128];
  return T().emulationCut[127 - std::max(idx, int32_t{0})];
}

int VolumeCurveIndex(int32_t v) {
  static const int32_t kBounds[7] = {1312, 2622, 3933, 5244, 6555, 7865, 12125};
  for (int i = 0; i < 7; ++i) {
    if (v < kBounds[i]) return i;
  }
  return 7;
}

// 51/512 is close to a tenth of the range: levels 0..318 give 318 * 51 >> 9 = 31.
int32_t RaisedLevel(const AgcCore* c) {
  return c->minLevel + static_cast<int32_t>((static_cast<int64_t>(c->maxLevel - c->minLevel) * 51) >> 9);
}

// Adds the frame's peak energies to the saturation sum; true when the frame saturated.
bool SaturationCheck(AgcCore* c) {
  int32_t sum = c->saturationSum;  // summed in 32 bits: ten clipped subframes would wrap 16
  bool saturated = false;
  for (int i = 0; i < 10; ++i) {
    // The shift maps a full-scale peak (2^30) to 1024, so a peak counts from about 30308 upwards.
    const int32_t e = c->envelope[0][i] >> 20;
    if (e > 875) sum += e;
  }
  if (sum > 25000) {
    saturated = true;
    sum = 0;
  }
  // The sum leaks by 1 % per frame. Ten peaks of 32767 add 10230 a frame: 10127 is kept, then
  // 20153, and the third frame reaches 30383 and reports saturation. What is stored stays below
  // 25000 and fits 16 bits.
  c->saturationSum = static_cast<int16_t>((sum * 32440) >> 15);
  return saturated;
}

// Counts silence in 10 ms steps. At 510 ms a level in the lower half of the range is raised by a
// tenth, capped at zeroCtrlMax: 100 becomes 100 * 1126 >> 10 = 109.
void SilenceCheck(AgcCore* c, int32_t* level) {
  int64_t sum = 0;
  for (int i = 0; i < 10; ++i) sum += c->envelope[0][i];
  if (sum < 500) {
    c->msZero = static_cast<int16_t>(c->msZero + 10);
  } else {
    c->msZero = 0;
  }
  if (c->muteGuardMs > 0) c->muteGuardMs = static_cast<int16_t>(c->muteGuardMs - 10);
  if (c->msZero > 500) {
    c->msZero = 0;
    if (*level < (c->maxAnalog + c->minLevel + 1) / 2) {
      *level = std::min(static_cast<int32_t>((static_cast<int64_t>(*level) * 1126) >> 10), c->zeroCtrlMax);
      c->micVol = *level;
    }
    c->activeSpeech = 0;
    c->smoothedMax = 0;
    // Set after the countdown above, so the detecting frame ends with exactly 8000.
    // AgcCoreAnalogStep blocks increases below 8000, which lets this raise through and holds back
    // the frames that follow.
    c->muteGuardMs = 8000;
  }
}

// A small deviation selects the strict threshold 1500 at once. Otherwise the target runs from 1400
// at a deviation of 2500 down to 400 at 4500, approached by 1/32 per call: 1500 first becomes (31
// * 1500 + 400) >> 5 = 1465.
void InactivityThreshold(AgcCore* c) {
  const int32_t std = c->micDetector.stdLongTerm;
  if (std < 2500) {
    c->vadThreshold = 1500;
    return;
  }
  int32_t v = 400;
  if (std < 4500) v += (4500 - std) / 2;
  c->vadThreshold = static_cast<int16_t>((31 * c->vadThreshold + v) >> 5);
}

// Lowers the level toward minLevel by factor (Q15), at least `step` below lastMicVol.
void LowerLevel(AgcCore* c, int32_t* level, int32_t factor, int32_t lastMicVol, int32_t step) {
  // With minLevel 0, level 200 and factor 31130 (0.95) the result is 190. A value below the range
  // is caught by the final clamp in AgcCoreAnalogStep.
  const int32_t v = c->minLevel + static_cast<int32_t>((static_cast<int64_t>(*level - c->minLevel) * factor) >> 15);
  c->micVol = std::min(v, lastMicVol - step);
  *level = c->micVol;
}

// Raises the level along the volume curve, at least `step` above lastMicVol.
void RaiseLevel(AgcCore* c, int32_t* level, const int16_t* slope, const int16_t* offset, int32_t lastMicVol,
                int32_t step, int32_t energy) {
  // Stands in for the position when the range is empty and the division below would be by zero.
  int32_t vn = 16384;
  if (c->maxInit != c->minLevel) {
    vn = static_cast<int32_t>((static_cast<int64_t>(*level - c->minLevel) << 14) / (c->maxInit - c->minLevel));
  }
  const int i = VolumeCurveIndex(vn);
  // With minLevel 0, maxInit 318 and level 100, vn is 5152 and the segment is 3. Set 1 gives w =
  // 20737 - 2596 = 18141, a factor of 1.107 and level 110; set 2 gives 17411 and level 106.
  const int32_t w = offset[i] - static_cast<int32_t>((static_cast<int64_t>(slope[i]) * vn) >> 13);
  c->longTermSmoothed = (energy >> 6) * 67;
  const int32_t v = c->minLevel + static_cast<int32_t>((static_cast<int64_t>(w) * (*level - c->minLevel)) >> 14);
  // At minLevel the curve yields no movement, so the fixed step is what gets the level off the
  // bottom.
  c->micVol = std::max(v, lastMicVol + step);
  *level = c->micVol;
}

}  // namespace

int AgcCoreAddNearEnd(AgcCore* c, int16_t* samples, int count) {
  if (!c || !samples) return -1;
  if (!AgcCoreReady(c)) return -1;
  if (count != 160 && count != 320) return -1;
  const int subframes = count / 16;  // 10 or 20 subframes of 1 ms
  const bool tenMs = subframes == 10;

  // Supplemental gain above the analog range.
  if (c->micVol > c->maxAnalog) {
    const int32_t range = c->maxLevel - c->maxAnalog;
    // With maxAnalog 255 and maxLevel 318, micVol 290 gives 35 * 31 / 63 = 17. The index moves one
    // step per call, so the gain changes gradually, up to 10 dB at index 31.
    int32_t target = range > 0 ? static_cast<int16_t>(c->micVol - c->maxAnalog) * 31 / static_cast<int16_t>(range) : 31;
    target = std::clamp(target, int32_t{0}, int32_t{31});
    if (c->supplementalGainIdx < target) {
      ++c->supplementalGainIdx;
    } else if (c->supplementalGainIdx > target) {
      --c->supplementalGainIdx;
    }
    // Applied before the measurements below, so the analog stage sees the effect of its own
    // supplemental gain.
    const int32_t gain = T().supplementalGain[c->supplementalGainIdx];
    for (int i = 0; i < count; ++i) samples[i] = Saturate16((static_cast<int32_t>(samples[i]) * gain) >> 12);
  } else {
    c->supplementalGainIdx = 0;
  }

  // Peak energy of each 1-ms subframe (a 20 ms frame fills both rows).
  int32_t* env = tenMs && c->queued >= 1 ? c->envelope[1] : c->envelope[0];
  for (int i = 0; i < subframes; ++i) {
    int32_t peak = 0;
    for (int n = 0; n < 16; ++n) peak = std::max(peak, samples[i * 16 + n] * samples[i * 16 + n]);
    env[i] = peak;
  }

  // Energy of each 2-ms block after halving the rate.
  int32_t* energy = tenMs && c->queued >= 1 ? c->blockEnergy[1] : c->blockEnergy[0];
  for (int i = 0; i < subframes / 2; ++i) {
    int16_t half[16];
    // The filter state carries over between blocks and calls, so frames have to arrive in order.
    AgcHalfBandDownsample(samples + i * 32, 32, half, c->halfBandState);
    int32_t sum = 0;
    // The shift keeps the sum of 16 squares within 2^30.
    for (int16_t x : half) sum += (x * x) >> 4;
    energy[i] = sum;
  }

  // Queue the frame for the analog stage; the microphone detector takes it in 10 ms steps.
  c->queued = static_cast<int16_t>(c->queued == 0 && tenMs ? 1 : 2);
  // AgcCoreProcess passes the resulting logRatio to the analog stage, so both halves see the value
  // of the last frame fed.
  for (int i = 0; i < count; i += 160) AgcLevelDetectorUpdate(&c->micDetector, samples + i, 160);
  return 0;
}

int AgcCoreAddFarEnd(AgcCore* c, const int16_t* samples, int count) {
  if (!c || !samples) return -1;
  if (!AgcCoreReady(c)) return -1;
  if (count != 160 && count != 320) return -1;
  // This detector belongs to the digital state; micDetector, which the analog stage uses, is not
  // touched.
  for (int i = 0; i < count; i += 160) AgcLevelDetectorUpdate(&c->digital.farDetector, samples + i, 160);
  return 0;
}

int AgcCoreEmulateMicLevel(AgcCore* c, int16_t* samples, int count, int32_t micLevelIn, int32_t* micLevelOut,
                           int32_t activity) {
  if (!c || !samples || !micLevelOut || count < 1) return -1;
  if (!AgcCoreReady(c)) return -1;
  // Low-level decision from the frame energy and the sign changes.
  const uint32_t limit = 11000;
  uint32_t energy = static_cast<uint32_t>(samples[0] * samples[0]);
  int crossings = 0;
  for (int i = 1; i < count; ++i) {
    // Adding stops once the limit is reached, so loud frames cannot wrap 32 bits.
    if (energy < limit) energy += static_cast<uint32_t>(samples[i] * samples[i]);
    crossings += (samples[i] ^ samples[i - 1]) < 0;
  }
  // Up to 5 sign changes, or almost no energy, count as low-level, and 6 to 15 as signal. From 16
  // to 19 the energy has to exceed 11000; 20 or more are low-level whatever the energy.
  if (energy < 500 || crossings <= 5) {
    c->lowLevelSignal = 1;
  } else if (crossings <= 15) {
    c->lowLevelSignal = 0;
  } else if (energy <= limit || crossings >= 20) {
    c->lowLevelSignal = 1;
  } else {
    c->lowLevelSignal = 0;
  }
  // A frame without speech is always low-level.
  c->activity = activity;
  // activity is an integer, so 0.8 here and 0.5 below both separate 0 from 1.
  if (activity < 0.8) c->lowLevelSignal = 1;

  // The level to emulate (restarting at 127 when the device level changed) and its gain.
  int32_t idx = std::min(c->micVol, c->maxAnalog);
  if (micLevelIn != c->micRef) {  // the scale is always 0
    c->micRef = micLevelIn;
    c->micVol = 127;
    c->micGainIdx = 127;
    *micLevelOut = 127;
    idx = 127;
  }
  const bool speech = activity >= 0.5;
  // Without speech the gain is unity and the reported level 127, whatever micVol holds.
  if (!speech) idx = 127;
  auto gainOf = [&](int32_t level) { return speech ? EmulationGain(level) : int32_t{1024}; };
  int32_t gain = gainOf(idx);

  // Peak limit toward maxAmp.
  const int32_t maxAmp = c->targetLevel >= 1 && c->targetLevel <= 31 ? 24000 - c->targetLevel * 12000 / 31 : 24000;
  // A target level of 3 gives maxAmp = 24000 - 1161 = 22839, and 31 gives 12000.
  if (c->peakLimitEnabled && c->mode == kAgcModeAdaptiveDigital) {
    uint32_t framePeak = 0;
    for (int i = 0; i < count; ++i) framePeak = std::max<uint32_t>(framePeak, std::abs(samples[i]));
    // The envelope rises by half the difference and falls by a hundredth; the branch keeps the
    // unsigned differences from wrapping.
    if (framePeak > c->envPeak) {
      c->envPeak += (framePeak - c->envPeak) / 2;
    } else {
      c->envPeak -= (c->envPeak - framePeak) / 100;
    }
    if (c->envPeak > static_cast<uint32_t>(maxAmp / 2) && c->envPeak < static_cast<uint32_t>(maxAmp)) {
      // Acts on the emulation gain from the next frame on, as idx and gain are already chosen for
      // this one.
      c->micVol = 127;
    } else {
      for (;;) {
        int32_t outPeak = 0;
        for (int i = 0; i < count; ++i) outPeak = std::max(outPeak, std::abs((samples[i] * gain) >> 10));
        if (outPeak <= maxAmp) break;
        // The step grows with the excess: from level 200, a peak of 30000 against 22839 gives 200
        // - 7 - 1 = 192. Each pass lowers the level by at least one, so the loop ends.
        const int32_t v = c->micVol - (outPeak - maxAmp) / 1000 - 1;
        if (v < 1 || v > 254) break;
        c->micVol = idx = v;
        gain = gainOf(v);
      }
    }
  }

  // Apply; a clipped sample lowers the level by one step.
  for (int i = 0; i < count; ++i) {
    const int32_t y = (samples[i] * gain) >> 10;
    if (y > 32767 || y < -32768) {
      samples[i] = y > 0 ? 32767 : -32768;
      // The lower gain applies from the next sample on. micVol stays as it is and follows when the
      // reported level is passed to AgcCoreAnalogStep.
      --idx;
      gain = gainOf(idx);
    } else {
      samples[i] = static_cast<int16_t>(y);
    }
  }

  // Report the level used and record the frame as a real microphone would give it.
  c->micGainIdx = idx;
  *micLevelOut = idx;
  return AgcCoreAddNearEnd(c, samples, count) == 0 ? 0 : -1;
}

int AgcCoreAnalogStep(AgcCore* c, int32_t micLevelIn, int32_t* micLevelOut, int16_t logRatio, int16_t echo,
                      uint8_t* saturationWarning) {
  if (!c || !micLevelOut || !saturationWarning) return -1;
  int32_t level = micLevelIn;  // the scale is always 0
  // The level the caller reports (manual changes included).
  if (level > c->maxAnalog || level < c->minLevel) return -1;
  if (c->firstFrameDone == 0) {
    c->firstFrameDone = 1;
    if (level < RaisedLevel(c) && c->mode == kAgcModeAdaptiveAnalog) level = RaisedLevel(c);
    c->micVol = level;
  }
  // The output is capped at maxAnalog, so getting that value back is no manual change; the part
  // above it is restored from micVol.
  if (level == c->maxAnalog && c->micVol > c->maxAnalog) level = c->micVol;
  // Another difference is a manual change and is adopted. For levels 0..318 minOutput is 12, so a
  // setting of 5 becomes 31.
  if (level != c->micVol) {
    if (level < c->minOutput) level = c->micVol = RaisedLevel(c);
    c->micVol = level;
  }
  if (level > c->maxLevel) c->maxLevel = level;
  const int32_t lastMicVol = c->micVol;

  // Saturation lowers the level at once.
  if (SaturationCheck(c)) {
    c->longTermSmoothed = (c->longTermSmoothed >> 3) * 7;
    // The level that clipped becomes the ceiling for the raise in SilenceCheck.
    c->zeroCtrlMax = c->micVol;
    LowerLevel(c, &level, 29591, lastMicVol, 2);
    if (c->micVol < c->minOutput) *saturationWarning = 1;
    // Starting at -100 adds 100 ms of speech before loudness may lower the level again.
    c->msTooHigh = -100;
    c->changeToSlowMode = 0;
    c->msecOuterChange = 340;
    c->msecInnerChange = 520;
    c->activeSpeech = 0;
    c->smoothedMax = 0;
    c->muteGuardMs = 0;
    c->upperLimit = c->startUpperLimit;
    c->lowerLimit = c->startLowerLimit;
  }

  // Long silence raises a low level; the speech threshold follows the detector.
  SilenceCheck(c, &level);
  InactivityThreshold(c);

  // Follow the speech energy over seconds.
  for (int i = 0; i < 5; ++i) {
    const int32_t b = c->blockEnergy[0][i];
    // A running sum over the last ten blocks (20 ms) divided by 8; the initial values agree, 10 *
    // 1000 / 8 = 1250.
    c->longTermEnergy += (b - c->energyRing[c->ringPos]) >> 3;
    c->energyRing[c->ringPos] = b;
    c->ringPos = static_cast<int16_t>((c->ringPos + 1) % 10);
    c->shortTermSmoothed += (b - c->shortTermSmoothed) >> 6;
    // Blocks without speech update the two energies above but neither the long-term average nor
    // the timers.
    if (logRatio <= c->vadThreshold) continue;
    // The largest short-term energy of 250 ms of speech seeds the average once; 252 keeps that
    // from repeating. The factor 10/8 brings one block's energy to the scale of longTermEnergy.
    if (c->activeSpeech < 250) {
      c->activeSpeech = static_cast<int16_t>(c->activeSpeech + 2);
      c->smoothedMax = std::max(c->smoothedMax, c->shortTermSmoothed);
    } else if (c->activeSpeech == 250) {
      c->activeSpeech = 252;
      c->longTermSmoothed = (c->smoothedMax >> 3) * 10;
    }
    // A step of 1/1024 per 2 ms block gives a time constant of about two seconds of speech.
    c->longTermSmoothed += (c->longTermEnergy - c->longTermSmoothed) >> 10;
    const int32_t e = c->longTermSmoothed;
    if (e > c->upperSecondaryLimit || e > c->upperLimit) {
      // Past the secondary limit the shorter wait applies: initially 342 ms instead of 522.
      const bool outer = e > c->upperSecondaryLimit;
      c->msTooHigh = static_cast<int16_t>(c->msTooHigh + 2);
      c->msTooLow = 0;
      c->changeToSlowMode = 0;
      if (c->msTooHigh > (outer ? c->msecOuterChange : c->msecInnerChange)) {
        c->msTooHigh = 0;
        // Scaled down ahead of the lower level, or the old loudness would keep counting against
        // it.
        c->longTermSmoothed = (e >> 6) * 53;
        // The ceiling moves a sixteenth of the way to the level that proved too loud, but not
        // below maxAnalog: 318 and 200 give 310.
        c->maxLevel = std::max((15 * c->maxLevel + c->micVol) >> 4, c->maxAnalog);
        c->zeroCtrlMax = c->micVol;
        LowerLevel(c, &level, outer ? 31130 : 31621, lastMicVol, 1);
        if (outer) {
          c->activeSpeech = 0;
          c->smoothedMax = 0;
        }
      }
    } else if (e < c->lowerSecondaryLimit || e < c->lowerLimit) {
      const bool outer = e < c->lowerSecondaryLimit;
      c->msTooHigh = 0;
      c->changeToSlowMode = 0;
      c->msTooLow = static_cast<int16_t>(c->msTooLow + 2);
      if (c->msTooLow > (outer ? c->msecOuterChange : c->msecInnerChange)) {
        c->msTooLow = 0;
        RaiseLevel(c, &level, outer ? kSlope1 : kSlope2, outer ? kOffset1 : kOffset2, lastMicVol, outer ? 2 : 1, e);
      }
    } else {
      // After about 4 s of speech inside the band the control slows down, with longer waits and
      // the wider primary limits.
      if (c->changeToSlowMode > 4000) {
        c->msecInnerChange = 1000;
        c->msecOuterChange = 500;
        c->upperLimit = c->upperPrimaryLimit;
        c->lowerLimit = c->lowerPrimaryLimit;
      } else {
        c->changeToSlowMode = static_cast<int16_t>(c->changeToSlowMode + 2);
      }
      c->msTooLow = 0;
      c->msTooHigh = 0;
      c->micVol = level;
    }
  }

  // No increase under echo or shortly after a mute; keep the level in range.
  if (echo == 1 || (c->muteGuardMs > 0 && c->muteGuardMs < 8000)) c->micVol = std::min(c->micVol, lastMicVol);
  // The inner max keeps the bounds in order, as std::clamp requires. What exceeds maxAnalog is not
  // reported but becomes supplemental gain in AgcCoreAddNearEnd.
  c->micVol = std::clamp(c->micVol, c->minOutput, std::max(c->minOutput, c->maxLevel));
  *micLevelOut = std::min(c->maxAnalog, c->micVol);
  return 0;
}

int AgcCoreProcess(AgcCore* c, const int16_t* in, int16_t* out, int32_t micLevelIn, int32_t* micLevelOut,
                   int16_t echo, uint8_t* saturationWarning) {
  if (!c || !in || !out || !micLevelOut || !saturationWarning) return -1;
  if (!AgcCoreReady(c)) return -1;
  if (c->rate != 16000) return -1;
  *saturationWarning = 0;
  *micLevelOut = micLevelIn;
  if (in != out) std::memcpy(out, in, 320 * sizeof(int16_t));
  int32_t level = micLevelIn;
  uint8_t saturated = 0;
  for (int h = 0; h < 2; ++h) {
    if (AgcCoreDigitalStep(&c->digital, out + 160 * h, out + 160 * h, 16000, c->lowLevelSignal, c->activity) != 0) {
      return -1;
    }
    // Mode 3 returns the level it was given; in mode 2 low-level frames do not move the level.
    if (c->mode < kAgcModeFixedDigital && (c->lowLevelSignal == 0 || c->mode != kAgcModeAdaptiveDigital)) {
      uint8_t half = 0;
      if (AgcCoreAnalogStep(c, level, micLevelOut, c->micDetector.logRatio, echo, &half) != 0) return -1;
      saturated |= half;
    }
    // AgcCoreAnalogStep reads row 0, so the second half's measurements move there once the first
    // half is done.
    if (c->queued > 1) {
      std::memcpy(c->envelope[0], c->envelope[1], sizeof(c->envelope[0]));
      std::memcpy(c->blockEnergy[0], c->blockEnergy[1], sizeof(c->blockEnergy[0]));
    }
    if (c->queued > 0) --c->queued;
    // The second half must start from the level just decided, or the analog stage would take the
    // old one for a manual change.
    level = *micLevelOut;
  }
  *saturationWarning = saturated;

  // Slow output attenuation while the signal is mostly low-level.
  const int16_t oldest = c->lowLevelHistory[c->lowLevelPos];
  const int older = c->lowLevelCount - (oldest ? 1 : 0);  // the older 599 entries
  // The 600 entries of 20 ms cover 12 s; the current frame is not yet part of the ratio.
  const float ratio = older / 600.0f;
  c->lowLevelHistory[c->lowLevelPos] = c->lowLevelSignal ? 1 : 0;
  c->lowLevelCount = static_cast<int16_t>(older + (c->lowLevelSignal ? 1 : 0));
  c->lowLevelPos = static_cast<int16_t>((c->lowLevelPos + 1) % 600);
  if (c->lowLevelSignal == 1) {
    // At a ratio of 0.5 a low-level frame adds 0.01, while another frame takes away 0.1.
    c->lowLevelFraction = std::min(1.0f, c->lowLevelFraction + 0.02f * ratio);
  } else {
    c->lowLevelFraction = std::max(0.0f, c->lowLevelFraction - 0.2f * (1.0f - ratio));
  }
  const float a = c->digital.frameGain / 65536.0f;
  float m = 1.0f;
  if (c->lowLevelFraction > 0.5f) {
    // The fraction lies above 0.5 and at most at 1 here, so t stays positive for the root.
    // Dividing by sqrt(a) takes back half of the digital gain in dB: fraction 1 and gain 4 give
    // 0.632 / 2 = 0.316.
    const float t = 1.4f - c->lowLevelFraction;
    if (a > 1.0f) {
      m = std::max(0.1f, std::sqrt(t) / std::sqrt(a));
    } else if (ratio > 0.8f) {
      m = std::max(0.25f, std::sqrt(t) * std::sqrt(1.5f - ratio));
    } else {
      m = std::max(0.25f, std::sqrt(t));
    }
  } else if (ratio > 0.5f) {
    m = a > 1.0f ? std::max(0.25f, std::sqrt(1.5f - ratio) / std::sqrt(a)) : std::max(0.25f, std::sqrt(1.5f - ratio));
  }
  c->outputAttenuation = c->outputAttenuation > m ? 0.99f * c->outputAttenuation + 0.01f * m
                                                  : 0.99f * c->outputAttenuation + 0.05f * m;
  // Close to unity the samples stay untouched; otherwise the factor is below 1 and the product
  // fits 16 bits.
  if (c->outputAttenuation < 0.95f) {
    for (int i = 0; i < 320; ++i) out[i] = static_cast<int16_t>(out[i] * c->outputAttenuation);
  }
  return 0;
}

}  // namespace audiodsp
