/*
 * Applies gain control to 20 ms frames by converting them to 16 kHz, running one gain core per
 * channel and converting the result back. Process and ProcessAgc share one path: SplitToCore fills
 * m_channelBuf, the cores work on it, and JoinFromCore writes the caller's buffer; they differ in
 * the core function they call. CAgcEx cuts input of any length into such frames with two byte
 * rings and hands them to CAgc::Process. Buffers, levels and converters are members, so calls on
 * one object must not overlap.
 */
#include "audiodsp/agc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audiodsp/audio_util.h"

namespace audiodsp {

// A failure at any step frees what was made so far and leaves m_bInitialised false, which the
// processing methods turn into -1.
CAgc::CAgc() {
  for (AgcCore*& core : m_cores) {
    core = new (std::nothrow) AgcCore();
    if (!core || AgcCoreInit(core, 0, 255, kAgcModeAdaptiveDigital) != 0 ||
        AgcCoreSetConfig(core, {3, 12, 1}) != 0) {
      FreeAll();
      return;
    }
  }
  if (CreateDsp(kDspResample, &m_toCore) != 0 || CreateDsp(kDspResample, &m_fromCore) != 0) {
    FreeAll();
    return;
  }
  m_bInitialised = true;
}

CAgc::~CAgc() { FreeAll(); }

// Works on a half-built object too, because members not yet created are null. The converters come
// from CreateDsp and are given back with Release, not delete.
void CAgc::FreeAll() {
  for (AgcCore*& core : m_cores) {
    delete core;
    core = nullptr;
  }
  for (IDsp** converter : {&m_toCore, &m_fromCore}) {
    if (*converter) (*converter)->Release();
    *converter = nullptr;
  }
  m_bInitialised = false;
}

// Clears the converters only; the cores keep their configuration, and the channel levels carry on.
void CAgc::Reset() {
  if (!m_bInitialised) return;
  m_toCore->Reset();
  m_fromCore->Reset();
  m_nReserved = 0;
}

void CAgc::SetFormat(int rate, int channels) {
  if (m_bInitialised && (rate != m_nSampleRate || channels != m_nChannels)) {
    CDsp::SetFormat(rate, channels);
    // Reset is virtual: on a CAgcEx a format change also empties both rings and refills the delay.
    Reset();
  }
}

int CAgc::AddFarEndChannel(int, const int16_t*, int, int, int) { return m_bInitialised ? 0 : -1; }
int CAgc::AddNearEndChannel(int, int16_t*, int, int, int) { return m_bInitialised ? 0 : -1; }

bool CAgc::IsFrame(int rate, int channels, int perChannel) {
  if (channels != 1 && channels != 2) return false;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000) return false;
  // For example 882 samples at 44100 Hz and 160 at 8000 Hz.
  return perChannel == rate * 20 / 1000;
}

// The caller must have checked the frame with IsFrame, since the copies here rely on its size to
// stay inside m_work.
int CAgc::SplitToCore(const int16_t* in, int rate, int channels, int perChannel, IDsp* converter) {
  if (rate == 16000) {
    std::memcpy(m_work, in, sizeof(int16_t) * channels * perChannel);
  } else {
    // count is capacity going in and result coming out. A 48000 Hz stereo frame of 1920 samples
    // must come back as exactly 640, or the fixed-size split below would use stale data.
    int count = channels * kCoreFrame;
    if (converter->Resample(in, rate, m_work, 16000, channels * perChannel, channels, &count) != 0 ||
        count != channels * kCoreFrame) {
      return -1;
    }
  }
  if (channels == 2) {
    audioutil::GetAudioUtil()->Deinterleave(m_work, m_channelBuf[0], m_channelBuf[1], kCoreFrame);
  } else {
    std::memcpy(m_channelBuf[0], m_work, sizeof(m_channelBuf[0]));
  }
  return 0;
}

int CAgc::JoinFromCore(int16_t* out, int rate, int channels, int perChannel, IDsp* converter) {
  if (channels == 2) {
    audioutil::GetAudioUtil()->Interleave(m_channelBuf[1], m_channelBuf[0], m_work, kCoreFrame);
  } else {
    std::memcpy(m_work, m_channelBuf[0], sizeof(m_channelBuf[0]));
  }
  if (rate == 16000) {
    std::memcpy(out, m_work, sizeof(int16_t) * channels * kCoreFrame);
    return 0;
  }
  int count = channels * perChannel;
  if (converter->Resample(m_work, 16000, out, rate, channels * kCoreFrame, channels, &count) != 0 ||
      count != channels * perChannel) {
    return -1;
  }
  return 0;
}

// The input is copied to m_work before out is written, so in and out may be the same buffer, as
// ProcessInPlace relies on.
int CAgc::Process(const int16_t* in, int rate, int channels, int samples, int16_t* out, int* outSamples) {
  if (!m_bInitialised || !in || !out || !outSamples || samples <= 0 || *outSamples < samples ||
      !IsFrame(rate, channels, samples)) {
    return -1;
  }
  SetFormat(rate, channels);
  if (SplitToCore(in, rate, channels, samples, m_toCore) != 0) return -1;
  int32_t sum = 0;
  for (int c = 0; c < channels; ++c) {
    int32_t level = 0;
    uint8_t saturation = 0;
    // The level the core returned for the previous frame goes in as the current level of this one,
    // separately for each channel.
    if (AgcCoreProcess(m_cores[c], m_channelBuf[c], m_channelBuf[c], m_channelLevel[c], &level, m_echo,
                       &saturation) != 0) {
      return -1;
    }
    m_channelLevel[c] = level;
    sum += level;
    if (saturation) m_saturated = 1;
  }
  m_nAverageLevel = sum / channels;
  if (JoinFromCore(out, rate, channels, samples, m_fromCore) != 0) return -1;
  *outSamples = samples;
  m_bResult = true;
  return 0;
}

int CAgc::ProcessInPlace(int16_t* buf, int rate, int channels, int samples) {
  int capacity = samples;
  return Process(buf, rate, channels, samples, buf, &capacity);
}

int CAgc::ProcessAgc(int16_t* buf, int rate, int channels, int samples, int activity) {
  if (!m_bInitialised || !buf || samples <= 0 || (channels != 1 && channels != 2) ||
      samples % channels != 0 || !IsFrame(rate, channels, samples / channels)) {
    return -1;
  }
  const int perChannel = samples / channels;
  if (SplitToCore(buf, rate, channels, perChannel, m_toCore) != 0) return -1;
  // A target level below 4 halves the chunk: with the constructor's target of 3, each channel runs
  // as two chunks of 160 samples, 10 ms each.
  const int chunk = GetTargetLevel() >= 4 ? kCoreFrame : kCoreFrame / 2;
  for (int c = 0; c < channels; ++c) {
    int32_t sum = 0;
    for (int at = 0; at < kCoreFrame; at += chunk) {
      int32_t level = 0;
      if (AgcCoreEmulateMicLevel(m_cores[c], m_channelBuf[c] + at, chunk, m_nMicLevel, &level, activity) != 0) {
        return -1;
      }
      sum += level;
    }
    // The mean over the chunks: levels 100 and 110 from two chunks are stored as 105.
    m_channelLevel[c] = sum / (kCoreFrame / chunk);
  }
  return JoinFromCore(buf, rate, channels, perChannel, m_fromCore);
}

int CAgc::GetStat(void* stat) {
  if (!m_bInitialised || !stat) return -1;
  // stat must have room for a whole DspStatRecord; no size is passed to check it.
  std::memcpy(stat, &m_stat, sizeof(m_stat));
  return 0;
}

void CAgc::ResetStat() {
  if (m_bInitialised) m_stat.frames = 0;
}

void CAgc::ApplyConfig(int targetLevel, int compressionGain) {
  // A target of 40 becomes 31, while the compression gain is not clamped here. The limiter switch
  // is carried over from the first core.
  const AgcConfig config = {static_cast<int16_t>(std::clamp(targetLevel, 0, 31)),
                            static_cast<int16_t>(compressionGain), m_cores[0]->usedConfig.limiterEnable};
  for (AgcCore* core : m_cores) {
    if (AgcCoreSetConfig(core, config) != 0) return;
  }
}

void CAgc::SetTargetLevel(int level) {
  if (m_bInitialised) ApplyConfig(level, m_cores[0]->usedConfig.compressionGain);
}

void CAgc::SetConfig(int targetLevel, int compressionGain) {
  if (m_bInitialised) ApplyConfig(targetLevel, compressionGain);
}

bool CAgc::ReadConfig(AgcConfig* config) {
  return m_bInitialised && AgcCoreGetConfig(m_cores[0], config) == 0 && AgcCoreGetConfig(m_cores[1], config) == 0;
}

int CAgc::GetTargetLevel() {
  AgcConfig config;
  return ReadConfig(&config) ? config.targetLevel : -1;
}

int CAgc::GetCompressionGain() {
  AgcConfig config;
  return ReadConfig(&config) ? config.compressionGain : -1;
}

void CAgc::SetOptimization(bool on) {
  if (!m_bInitialised) return;
  for (AgcCore* core : m_cores) {
    core->peakLimitEnabled = on;
    core->digital.trackingEnabled = on;
  }
}

CAgcEx::CAgcEx() {
  // A ring with a negative capacity disables the whole object, because FreeAll clears
  // m_bInitialised.
  if (m_bInitialised && (m_inRing.Capacity() < 0 || m_outRing.Capacity() < 0)) FreeAll();
}

void CAgcEx::Reset() {
  if (!m_bInitialised) return;
  m_inRing.Clear();
  m_outRing.Clear();
  std::memset(m_frameBuf, 0, sizeof(m_frameBuf));
  // This fills the output ring completely. ProcessInPlace reads from it from the first byte on, so
  // the silence must be there before processing. The delay is fixed in bytes: 20 ms at 48000 Hz
  // stereo, but 120 ms at 16000 Hz mono.
  m_outRing.Write(m_frameBuf, kRingBytes);  // the fixed delay
  CAgc::Reset();
}

// Once Reset has run, the two rings together hold kRingBytes between steps: what enters the input
// ring leaves the output ring, and a processed frame moves back. So the output ring can always
// supply what is read. With 640-byte frames and 200 bytes stored, a call of 1000 bytes takes 440
// to complete a frame, then stores the remaining 560.
int CAgcEx::ProcessInPlace(int16_t* buf, int rate, int channels, int samples) {
  if (!m_bInitialised || !buf || samples < 0 || (channels != 1 && channels != 2) || rate <= 0) return -1;
  const int64_t frame = static_cast<int64_t>(rate) * 20 / 1000;
  const int64_t frameBytes = frame * channels * 2;
  int64_t remaining = static_cast<int64_t>(samples) * channels * 2;
  // A rate below 50 gives a frame of 0 bytes, with which the loop would never advance. The upper
  // limit keeps the narrowing casts to int exact.
  if (frameBytes <= 0 || frameBytes > kRingBytes || remaining > INT32_MAX) return -1;
  // Must come before the rings are touched, since a format change empties them.
  SetFormat(rate, channels);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buf);
  int64_t position = 0;
  while (remaining > 0) {
    const int stored = m_inRing.Available();
    if (stored + remaining < frameBytes) {
      const int n = static_cast<int>(remaining);
      return m_inRing.Write(bytes + position, n) == n && m_outRing.Read(bytes + position, n) == n ? 0 : -1;
    }
    const int need = static_cast<int>(frameBytes - stored);
    // Write before read: both use the same bytes of buf, and the read replaces the input with
    // delayed output.
    if (m_inRing.Write(bytes + position, need) != need || m_outRing.Read(bytes + position, need) != need) return -1;
    m_inRing.Read(m_frameBuf, static_cast<int>(frameBytes));
    int capacity = static_cast<int>(frame);
    // The qualified call avoids the override, which would lead back into this method. The result
    // is not checked: a frame refused by IsFrame, such as one at 24000 Hz, stays unchanged in
    // m_frameBuf and passes through with only the delay.
    CAgc::Process(m_frameBuf, rate, channels, static_cast<int>(frame), m_frameBuf, &capacity);
    m_outRing.Write(m_frameBuf, static_cast<int>(frameBytes));
    remaining -= need;
    position += need;
  }
  return 0;
}

int CAgcEx::Process(const int16_t* in, int rate, int channels, int samples, int16_t* out, int* outSamples) {
  if (!m_bInitialised || !in || !out || !outSamples || samples < 0 || *outSamples < samples ||
      (channels != 1 && channels != 2)) {
    return -1;
  }
  // The buffers may overlap, hence memmove. After a failure out may already hold this copy, while
  // *outSamples is unchanged.
  if (in != out) std::memmove(out, in, sizeof(int16_t) * channels * static_cast<size_t>(samples));
  const int rc = ProcessInPlace(out, rate, channels, samples);
  if (rc == 0) *outSamples = samples;
  return rc;
}

}  // namespace audiodsp
