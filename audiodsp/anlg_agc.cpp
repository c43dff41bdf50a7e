/*
 * Runs the gain cores in adaptive-analog mode on loudspeaker and microphone frames. Both paths
 * check the frame, adopt its format, split it into per-channel core frames in m_channelBuf and
 * feed one core per channel; only the microphone path joins the result back into the caller's
 * buffer. Because m_channelBuf is shared, one path must finish before the other starts.
 */
#include "audiodsp/anlg_agc.h"

#include <algorithm>

namespace audiodsp {

CAnlgAgc::CAnlgAgc() {
  // The CAgc base is built first; if its setup failed, there are no cores to configure.
  if (!m_bInitialised) return;
  m_nMinLevel = 0;
  m_nMaxLevel = 255;
  m_nMicLevel = 127;
  m_nCoreMode = kAgcModeAdaptiveAnalog;
  for (AgcCore* core : m_cores) {
    if (AgcCoreInit(core, 0, 255, kAgcModeAdaptiveAnalog) != 0 ||
        AgcCoreSetConfig(core, {4, 40, m_cores[0]->usedConfig.limiterEnable}) != 0) {
      FreeAll();
      return;
    }
  }
  // The far end gets its own resampler, so its stream state stays apart from the microphone's.
  if (CreateDsp(kDspResample, &m_farToCore) != 0) FreeAll();
}

CAnlgAgc::~CAnlgAgc() {
  if (m_farToCore) m_farToCore->Release();
}

void CAnlgAgc::SetAnalogLevel(int level) {
  if (!m_bInitialised) return;
  m_nMicLevel = std::clamp(level, m_nMinLevel, m_nMaxLevel);
  if (m_nCoreMode == kAgcModeAdaptiveAnalog) m_channelLevel[0] = m_channelLevel[1] = m_nMicLevel;
}

void CAnlgAgc::SetFarEndFormat(int rate, int channels) {
  // Resets only on a change, since a reset in mid-stream would drop the resampler's state.
  if (m_bInitialised && (rate != m_nFarRate || channels != m_nFarChannels)) {
    m_nFarRate = rate;
    m_nFarChannels = channels;
    ResetFarEnd();
  }
}

void CAnlgAgc::ResetFarEnd() {
  if (m_farToCore) m_farToCore->Reset();
}

int CAnlgAgc::AddFarEndChannel(int channel, const int16_t* buf, int, int channels, int samples) {
  if (!m_bInitialised || channel < 0 || channel >= channels) return -1;
  return AgcCoreAddFarEnd(m_cores[channel], buf, samples);
}

int CAnlgAgc::AddNearEndChannel(int channel, int16_t* buf, int, int channels, int samples) {
  if (!m_bInitialised || channel < 0 || channel >= channels) return -1;
  if (m_nCoreMode == kAgcModeAdaptiveAnalog) return AgcCoreAddNearEnd(m_cores[channel], buf, samples);
  // Outside analog mode no microphone volume is recommended, so the levels are zeroed.
  m_nAverageLevel = 0;
  m_channelLevel[channel] = 0;
  return 0;
}

int CAnlgAgc::ProcessAgc(int16_t* buf, int rate, int channels, int samples, int) {
  if (!m_bInitialised) return -1;
  // Being disabled counts as success, and it is tested before the arguments, so even a null buffer
  // returns 0 here.
  if (!m_bEnabled) return 0;
  if (!buf || !IsFrame(rate, channels, samples)) return -1;
  SetNearEndFormat(rate, channels);
  if (SplitToCore(buf, rate, channels, samples, m_toCore) != 0) return -1;
  for (int c = 0; c < channels; ++c) {
    if (AddNearEndChannel(c, m_channelBuf[c], 16000, channels, kCoreFrame) != 0) return -1;
  }
  return JoinFromCore(buf, rate, channels, samples, m_fromCore);
}

int CAnlgAgc::AddFarEndFrame(const int16_t* buf, int rate, int channels, int samples) {
  if (!m_bInitialised) return -1;
  if (!m_bEnabled) return 0;
  if (!buf || !IsFrame(rate, channels, samples)) return -1;
  SetFarEndFormat(rate, channels);
  if (SplitToCore(buf, rate, channels, samples, m_farToCore) != 0) return -1;
  for (int c = 0; c < channels; ++c) {
    if (AddFarEndChannel(c, m_channelBuf[c], 16000, channels, kCoreFrame) != 0) return -1;
  }
  return 0;
}

}  // namespace audiodsp
