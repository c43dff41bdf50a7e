/*
 * Derives filter settings and gains from a preset and runs 16-bit frames through them in place.
 * Build turns a mode, rate and channel count into a Params set and two work buffers;
 * ProcessInPlace rebuilds on a format change and cuts each frame into pieces, which ProcessPiece
 * filters. The delay lines, the one-pole memories and the front of m_input carry sound from one
 * piece to the next, so pieces must come in order. m_bInitialised is true only while a finished
 * build is in place, and nothing may be processed without it.
 */
#include "audiodsp/reverb.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "utils/src/log/log.h"

namespace audiodsp {

const ReverbPreset kReverbPresets[6] = {
    {-12, 70, 50, 99, 0, 0, 100, 50, 0},  {-1, 65, 65, 99, 0, 0, 50, 100, 0},  {-1, 30, 50, 50, 10, 0, 50, 100, -1},
    {0, 85, 70, 40, 10, 0, 100, 80, -6},  {0, 80, 60, 40, 100, 0, 100, 35, -3}, {0, 85, 80, 40, 100, 0, 100, 50, -3},
};

namespace {

constexpr int kCombs = 8;
constexpr int kAllPasses = 4;
constexpr int kCombBase[kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllPassBase[kAllPasses] = {225, 341, 441, 556};

// Twelve notes double the frequency and note 69 is 440 Hz, so toneLow 100 gives note 24, about
// 32.7 Hz.
float MidiHz(float note) { return static_cast<float>(440.0 * std::pow(2.0, static_cast<double>((note - 69.0f) / 12.0f))); }

// A ring that is read and then overwritten at position before Back, so a value returns after
// buffer.size() samples. Make keeps at least one element, since the reads and Back need a valid
// index.
struct Delay {
  std::vector<float> buffer;
  size_t position = 0;
  float store = 0.0f;
  void Make(int size) {
    buffer.assign(static_cast<size_t>(std::max(size, 1)), 0.0f);
    position = 0;
    store = 0.0f;
  }
  // The position moves one back, wrapping from the start to the end.
  void Back() { position = position == 0 ? buffer.size() - 1 : position - 1; }
};

struct OnePole {
  float b0 = 0, b1 = 0, a1 = 0, i1 = 0, o1 = 0;
  float Run(float x) {
    const float y = x * b0 + i1 * b1 - o1 * a1;
    i1 = x;
    o1 = y;
    return y;
  }
};

}  // namespace

float ReverbHighPassHz(float toneLow) { return MidiHz(72.0f - toneLow / 100.0f * 48.0f); }

float ReverbLowPassHz(float toneHigh, ReverbTone tone) {
  return MidiHz(tone == ReverbTone::kBright ? 72.0f + toneHigh / 100.0f * 48.0f : 72.0f - toneHigh / 100.0f * 48.0f);
}

struct ReverbPro::Params {
  float feedback = 0, damping = 0, wetGain = 0;
  Delay comb[kCombs];
  Delay allPass[kAllPasses];
  OnePole highPass, lowPass;
};

ReverbPro::ReverbPro(ReverbTone tone) : m_tone(tone) {
  m_bEnabled = true;
  Build(16000, 1, 0);
}

// Defaulted here because unique_ptr can delete Params only where the type is complete.
ReverbPro::~ReverbPro() = default;

void ReverbPro::Reset() {
  if (m_bInitialised) m_bEnabled = false;
}

float ReverbPro::WetGain() const { return m_params ? m_params->wetGain : 0.0f; }
float ReverbPro::Feedback() const { return m_params ? m_params->feedback : 0.0f; }
float ReverbPro::Damping() const { return m_params ? m_params->damping : 0.0f; }
int ReverbPro::CombSize(int j) const {
  return m_params && j >= 0 && j < kCombs ? static_cast<int>(m_params->comb[j].buffer.size()) : 0;
}

void ReverbPro::Free() {
  m_params.reset();
  m_input.reset();
  m_wet.reset();
  m_bInitialised = false;
}

// Returns false when an allocation throws; Free then drops whatever was already replaced, so no
// half-built state remains.
bool ReverbPro::Build(int rate, int channels, int mode) {
  if (mode < 0 || mode > 5) mode = 0;
  const ReverbPreset& p = kReverbPresets[mode];
  m_nMode = mode;
  // Rate and channels are kept also when the build fails, so that only a change of them (or of the
  // mode) tries again.
  m_nSampleRate = rate;
  m_nChannels = channels;
  m_nBuiltChannels = channels;
  try {
    // During the constructor's build this call reaches the class's own empty version, as overrides
    // are not active yet.
    BeforeBuildAllocation();
    std::unique_ptr<Params> params(new Params());
    const int preDelay = p.preDelayMs * rate / 1000;
    // a and b fit the curve so that feedback is 1 - 0.7 = 0.3 at reverberance 0 and 1 - 0.02 =
    // 0.98 at 100. Below 1 the comb loops decay.
    const float a = static_cast<float>(-1.0 / std::log(0.7));
    const float b = static_cast<float>(100.0 / (std::log(static_cast<double>(0.02f)) * a + 1.0));
    const float fHigh = ReverbHighPassHz(p.toneLow);
    const float fLow = ReverbLowPassHz(p.toneHigh, m_tone);
    const float scale = p.roomScale / 100.0f * 0.9f + 0.1f;
    params->feedback = static_cast<float>(1.0 - std::exp((p.reverberance - b) / (b * a)));
    params->damping = p.damping / 100.0f * 0.3f + 0.2f;
    params->wetGain = static_cast<float>(std::exp(p.wetDb * 2.302585092994046 * 0.05)) * 0.15f;
    const float depth = p.stereoDepth / 100.0f;
    const float dry = static_cast<float>(std::exp(p.dryDb * 2.302585092994046 * 0.05));
    // One channel is processed; its filter set has offset 0 (the second channel's set would use
    // offset = depth).
    const float offset = 0.0f * depth;
    const float perRate = static_cast<float>(rate) * (1.0f / 44100.0f);
    // Comb lengths follow rate and room scale, all-pass lengths the rate alone. In mode 0 at 16
    // kHz the scale is 0.73: the first comb gets 1116 * 0.3628 * 0.73 + 0.5, cut to 296 samples,
    // the first all-pass 82.
    const float kComb = perRate * scale;
    float sign = 1.0f;
    for (int j = 0; j < kCombs; ++j, sign = -sign)
      params->comb[j].Make(static_cast<int>((kCombBase[j] + 12.0f * sign * offset) * kComb + 0.5f));
    for (int j = 0; j < kAllPasses; ++j, sign = -sign)
      params->allPass[j].Make(static_cast<int>((kAllPassBase[j] + 12.0f * sign * offset) * perRate + 0.5f));
    // b0 and b1 cancel for a constant input, so the high-pass removes an offset; the low-pass has
    // b0 = 1 + a1 and passes a constant at gain 1.
    params->highPass.a1 = static_cast<float>(-std::exp(-6.283185307179586 * fHigh / rate));
    params->highPass.b0 = (1.0f - params->highPass.a1) * 0.5f;
    params->highPass.b1 = -params->highPass.b0;
    params->lowPass.a1 = static_cast<float>(-std::exp(-6.283185307179586 * fLow / rate));
    params->lowPass.b0 = 1.0f + params->lowPass.a1;
    params->lowPass.b1 = 0.0f;
    const int frameMax = rate * channels * 20 / 1000;
    m_input.reset(new float[static_cast<size_t>(preDelay + frameMax)]());
    m_wet.reset(new float[static_cast<size_t>(frameMax)]());
    m_params = std::move(params);
    m_nFrameMax = frameMax;
    m_nPreDelay = preDelay;
    m_fDryGain = dry;
  } catch (...) {  // an allocation that failed
    Free();
    LOGE("reverb not built for %d Hz, %d channel(s), mode %d: out of memory; frames pass unchanged until "
         "the next mode or rate change",
         rate, channels, mode);
    m_bBuildFailed = true;
    return false;
  }
  if (m_bBuildFailed) LOGI("reverb built again for %d Hz, %d channel(s), mode %d", rate, channels, mode);
  m_bBuildFailed = false;
  m_bInitialised = true;
  return true;
}

void ReverbPro::SetMode(int mode) {
  // Also after a failed build: a new mode is the next chance to build.
  if (mode == m_nMode) return;
  Free();
  // Builds for the default rate; a frame at another rate makes ProcessInPlace build again with the
  // new mode.
  Build(m_nDefaultRate, m_nBuiltChannels, mode);
}

void ReverbPro::ProcessPiece(int16_t* buf, int n) {
  Params& p = *m_params;
  float* input = m_input.get();
  float* wet = m_wet.get();
  // New samples go behind the m_nPreDelay kept ones, so reading from index 0 yields the delayed
  // input.
  for (int i = 0; i < n; ++i) input[m_nPreDelay + i] = buf[i] * (1.0f / 32768.0f);
  for (int i = 0; i < n; ++i) {
    const float x = input[i];
    float out = 0.0f;
    for (int j = kCombs - 1; j >= 0; --j) {
      Delay& c = p.comb[j];
      const float y = c.buffer[c.position];
      // A low-pass inside the loop: more damping keeps more of the old store, so high frequencies
      // die sooner with each round.
      c.store = y + (c.store - y) * p.damping;
      c.buffer[c.position] = x + c.store * p.feedback;
      c.Back();
      out += y;
    }
    for (int j = kAllPasses - 1; j >= 0; --j) {
      Delay& d = p.allPass[j];
      const float y = d.buffer[d.position];
      d.buffer[d.position] = out + y * 0.5f;
      d.Back();
      out = y - out;
    }
    const float l = p.lowPass.Run(p.highPass.Run(out));
    wet[i] = l * p.wetGain;
  }
  for (int i = 0; i < n; ++i) {
    const float x = input[i];
    // A dry gain below 1 also scales the wet part by the remainder: -6 dB gives about 0.501 dry
    // and 0.499 wet. At 0 dB both are added in full.
    const float y = m_fDryGain < 1.0f ? x * m_fDryGain + (1.0f - m_fDryGain) * wet[i] : x * m_fDryGain + wet[i];
    const float s = std::clamp(y * 32767.0f, -32768.0f, 32767.0f);
    buf[i] = static_cast<int16_t>(s);
  }
  // Keeps the newest m_nPreDelay samples for the next piece. The target lies before the source, so
  // the forward copy may overlap.
  std::copy(input + n, input + n + m_nPreDelay, input);
}

int ReverbPro::ProcessInPlace(int16_t* buf, int rate, int channels, int bytes) {
  // Returns before the rebuild check, so such frames leave the built filters and their tails
  // alone.
  if (rate == 48000 || channels == 2) return 0;
  if (!buf || bytes < 2 || channels != 1 || rate < 1000 || rate > 192000) return 0;
  if (rate != m_nSampleRate || channels != m_nBuiltChannels) {
    Free();
    Build(rate, channels, m_nMode);
  }
  if (!m_bInitialised || m_nFrameMax < 1) return 0;
  const int n = bytes / 2;
  // At 16 kHz a 30 ms frame of 480 samples runs as 320 and 160. The check above keeps the step at
  // 1 or more, without which the loop would not end.
  for (int done = 0; done < n; done += m_nFrameMax) ProcessPiece(buf + done, std::min(m_nFrameMax, n - done));
  return 0;
}

}  // namespace audiodsp
