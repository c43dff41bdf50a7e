/*
 * Changes the pitch, tempo and rate of 16-bit audio and returns it in frames of fixed size. Three
 * settings combine into two effective factors, one for each processing stage, and the rate factor
 * also decides which stage runs first. The outer class turns semitones and percentages into
 * settings, queues the caller's block and writes a finished frame back into the same buffer,
 * running the stages only when no frame is waiting.
 */
#include "audiodsp/change_voice.h"

#include <cmath>

namespace {

constexpr float kLeast = 1.0f / 32.0f, kMost = 32.0f;

bool Usable(float v) { return std::isfinite(v) && v >= kLeast && v <= kMost; }

}  // namespace

// ---- SoundTouch ----

SoundTouch::SoundTouch() { UpdateEffective(m_fRateSetting, m_fTempoSetting, m_fPitchSetting); }

// A pitch of 2 alone gives tempo 0.5 and rate 2, so the two changes of length cancel. Settings are
// stored only after the checks, so a refused call leaves the earlier ones in force. The sign tests
// are separate because negative settings could cancel into usable factors.
bool SoundTouch::UpdateEffective(float rate, float tempo, float pitch) {
  const float effectiveTempo = tempo / pitch;
  const float effectiveRate = rate * pitch;
  if (!(rate > 0.0f) || !(tempo > 0.0f) || !(pitch > 0.0f) || !Usable(effectiveTempo) || !Usable(effectiveRate))
    return false;
  m_fRateSetting = rate;
  m_fTempoSetting = tempo;
  m_fPitchSetting = pitch;
  const float oldRate = m_fEffectiveRate, oldTempo = m_fEffectiveTempo;
  m_fEffectiveTempo = effectiveTempo;
  m_fEffectiveRate = effectiveRate;
  if (std::fabs(static_cast<double>(m_fEffectiveRate) - oldRate) >= 1e-10) m_rate.SetRatio(m_fEffectiveRate);
  if (std::fabs(static_cast<double>(m_fEffectiveTempo) - oldTempo) >= 1e-10) m_stretch.SetTempo(m_fEffectiveTempo);
  return true;
}

bool SoundTouch::SetRateSetting(float rate) { return UpdateEffective(rate, m_fTempoSetting, m_fPitchSetting); }
bool SoundTouch::SetTempoSetting(float tempo) { return UpdateEffective(m_fRateSetting, tempo, m_fPitchSetting); }
bool SoundTouch::SetPitchSetting(float pitch) { return UpdateEffective(m_fRateSetting, m_fTempoSetting, pitch); }

void SoundTouch::SetChannels(int channels) {
  m_nChannels = channels;
  m_rate.SetChannels(channels);
  m_stretch.SetChannels(channels);
}

bool SoundTouch::PushInput(const int16_t* samples, int n) {
  // This test must match the one in RunStages, so that input enters the stage that runs first.
  SampleBlock& block = m_fEffectiveRate <= 1.0f ? m_rate.Store() : m_stretch.Input();
  if (n < 0 || n > block.Room()) return false;
  block.Append(samples, n);
  return true;
}

int SoundTouch::PullFrame(int16_t* dest, int bytes) {
  if (!dest || bytes <= 0) return -1;
  const int n = bytes / 2;
  if (m_output.Count() < n) return 0;
  m_output.Take(dest, n);
  return 2 * n;
}

void SoundTouch::RunStages() {
  if (m_fEffectiveRate <= 1.0f) {
    m_rate.Run();
    m_stretch.TakeFrom(m_rate.Output(), m_output);
  } else {
    m_stretch.Run();
    m_rate.TakeFrom(m_stretch.Output(), m_output);
  }
}

// ---- CChangeVoice ----

namespace audiodsp {
namespace {

bool ChangerRate(int rate) { return rate >= 4000 && rate <= 48000; }
// This is 20 ms of 16-bit samples: 16000 Hz mono gives 640 bytes.
int FrameBytesFor(int rate, int channels) { return rate * channels * 40 / 1000; }

}  // namespace

void CChangeVoice::Reset() {
  if (!m_bInitialised) return;
  m_engine.ClearOverlap();
  m_bEnabled = false;
}

bool CChangeVoice::Init(int sampleRate, int channels) {
  if ((channels != 1 && channels != 2) || !ChangerRate(sampleRate)) return false;
  m_engine.SetSampleRate(sampleRate);
  m_engine.SetChannels(channels);
  m_nInitRate = sampleRate;
  m_nInitChannels = channels;
  m_bInitialised = true;
  m_nFrameBytes = FrameBytesFor(sampleRate, channels);
  return true;
}

void CChangeVoice::SetPitch(int semitones) {
  // The factor is 2 to the power semitones / 12: 12 gives 2.0 and -12 gives 0.5.
  const float exponent = static_cast<float>(semitones) / 12.0f * 0.6931472f;
  m_engine.SetPitchSetting(static_cast<float>(std::exp(static_cast<double>(exponent))));
}

// 50 gives a factor of 1.5; -100 gives 0, which is refused, so the earlier tempo stays.
void CChangeVoice::SetTempo(int percent) { m_engine.SetTempoSetting(static_cast<float>(percent) * 0.01f + 1.0f); }

void CChangeVoice::SetRate(int percent) { m_engine.SetRateSetting(static_cast<float>(percent) * 0.01f + 1.0f); }

int CChangeVoice::ProcessInPlace(int16_t* buf, int rate, int channels, int bytes) {
  if (rate == 48000 || channels == 2) return bytes;
  if (!buf || bytes < 0 || channels != 1 || !ChangerRate(rate)) return -1;
  if (rate != m_nInitRate) {
    // The stages and the output frame follow the new rate.
    m_engine.SetSampleRate(rate);
    m_nInitRate = rate;
    m_nFrameBytes = FrameBytesFor(rate, m_nInitChannels);
  }
  if (channels != m_nInitChannels) {
    m_engine.SetChannels(channels);
    m_nInitChannels = channels;
    m_nFrameBytes = FrameBytesFor(m_nInitRate, channels);
  }
  // Input is queued before any pull because the frame overwrites buf, which needs room for
  // m_nFrameBytes even when bytes is smaller.
  if (bytes > 0 && !m_engine.PushInput(buf, bytes / 2)) return -1;
  int r = m_engine.PullFrame(buf, m_nFrameBytes);
  if (r > 0) return r;
  m_engine.RunStages();
  r = m_engine.PullFrame(buf, m_nFrameBytes);
  return r > 0 ? r : 0;
}

}  // namespace audiodsp
