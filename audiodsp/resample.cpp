/*
 * Checks a conversion request, rebuilds the filter states when the rates or the channel count
 * changed, and converts one channel at a time. Resample goes through SetRates, then Setup if the
 * states are marked dirty, then Run; while nothing changes the states stay, which carries the
 * filter history from buffer to buffer. The mode decides whether a channel has a fixed kernel
 * state or a speexdsp resampler. Stereo is split into scratch halves, converted with separate
 * states and interleaved again.
 */
#include "audiodsp/resample.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <new>

namespace audiodsp {

namespace {

// Rounds down, and the fraction is not carried over: 441 frames from 44100 to 48000 give 480, but
// 100 give 108.
int64_t ScaledCount(int64_t count, int inRate, int outRate) { return count * outRate / inRate; }

}  // namespace

int ResamplerEngine::MaxFrames() const {
  const int limit = ResampleKernelLimit(m_nMode);
  return limit > 0 ? limit : kMaxFrames;
}

// Nulls what it releases, so repeated calls and a call after a half-finished Setup are harmless.
void ResamplerEngine::Free() {
  for (int c = 0; c < 2; ++c) {
    delete m_kernel[c];
    m_kernel[c] = nullptr;
    if (m_speex[c]) speex_resampler_destroy(static_cast<SpeexResamplerState*>(m_speex[c]));
    m_speex[c] = nullptr;
  }
  delete[] m_splitIn;
  delete[] m_splitOut;
  m_splitIn = m_splitOut = nullptr;
  m_splitOutFrames = 0;
  m_bReady = false;
}

int ResamplerEngine::Setup(int inRate, int outRate, int channels) {
  Free();
  if (channels != 1 && channels != 2) return -2;
  m_nChannels = channels;
  m_nMode = SelectResampleMode(inRate, outRate);
  for (int c = 0; c < channels; ++c) {
    if (m_nMode == kResampleGeneral) {
      int err = 0;
      m_speex[c] = speex_resampler_init_frac(1, inRate, outRate, inRate, outRate, 3, &err);
      if (!m_speex[c]) return -1;
    } else {
      m_kernel[c] = new (std::nothrow) ResampleKernelState();  // zeroed
      if (!m_kernel[c]) return -1;
    }
  }
  if (channels == 2) {
    // Needs m_nMode, set above. For 48000 to 44100 the limit of 2840 frames gives 2609 output
    // frames per half.
    const int frames = MaxFrames();
    m_splitOutFrames = static_cast<int>(ScaledCount(frames, inRate, outRate));
    m_splitIn = new (std::nothrow) int16_t[2 * static_cast<size_t>(frames)]();
    m_splitOut = new (std::nothrow) int16_t[2 * static_cast<size_t>(m_splitOutFrames) + 2]();
    if (!m_splitIn || !m_splitOut) return -1;
  }
  m_bReady = true;
  return 0;
}

int ResamplerEngine::Run(const int16_t* in, int frames, int16_t* out, int outFrames) {
  if (!m_kernel[0] && !m_speex[0]) return -1;
  if (!m_bReady) return -2;
  if (frames > MaxFrames() || (m_nChannels == 2 && (!m_splitIn || outFrames > m_splitOutFrames))) return -1;
  auto runChannel = [&](int c, const int16_t* src, int16_t* dst) {
    if (m_nMode != kResampleGeneral) {
      RunResampleKernel(m_nMode, m_kernel[c], src, frames, dst, outFrames);
      return;
    }
    // speexdsp overwrites both lengths; outLen goes in as the room in dst and comes back as the
    // number written, where the padding starts.
    spx_uint32_t inLen = static_cast<spx_uint32_t>(frames), outLen = static_cast<spx_uint32_t>(outFrames);
    speex_resampler_process_int(static_cast<SpeexResamplerState*>(m_speex[c]), 0, src, &inLen, dst, &outLen);
    // The resampler gives fewer samples only for frames that do not match its phase.
    const int produced = static_cast<int>(outLen);
    std::fill(dst + produced, dst + outFrames, produced ? dst[produced - 1] : int16_t{0});
  };
  if (m_nChannels == 1) {
    runChannel(0, in, out);
    return 0;
  }
  int16_t* left = m_splitIn;
  // The halves meet at the current frame count, not at the maximum.
  int16_t* right = m_splitIn + frames;
  for (int i = 0; i < frames; ++i) {
    left[i] = in[2 * i];
    right[i] = in[2 * i + 1];
  }
  int16_t* outLeft = m_splitOut;
  int16_t* outRight = m_splitOut + outFrames;
  runChannel(0, left, outLeft);
  runChannel(1, right, outRight);
  for (int i = 0; i < outFrames; ++i) {
    out[2 * i] = outLeft[i];
    out[2 * i + 1] = outRight[i];
  }
  return 0;
}

int CLowResample::SetRates(int inRate, int outRate, int channels) {
  if (inRate != m_nSampleRate || outRate != m_nOutRate || channels != m_nChannels) {
    m_nSampleRate = inRate;
    m_nOutRate = outRate;
    m_nChannels = channels;
    m_nDirty = 1;
  }
  return channels;
}

int CLowResample::Resample(const int16_t* in, int inRate, int16_t* out, int outRate, int inSamples,
                           int channels, int* outSamples) {
  if (!m_bEnabled) return 0;
  if (!outSamples || !in || !out || inSamples < 0) return -1;
  if (inRate < ResamplerEngine::kMinRate || inRate > ResamplerEngine::kMaxRate ||
      outRate < ResamplerEngine::kMinRate || outRate > ResamplerEngine::kMaxRate) {
    return -1;
  }
  SetRates(inRate, outRate, channels);
  if (m_nDirty) {
    const int rc = m_engine.Setup(inRate, outRate, channels);
    if (rc != 0) return rc;
    // Cleared after success alone, so a failed set-up is tried again by the next call. This also
    // means that channels is 1 or 2 at the modulo below.
    m_nDirty = 0;
    m_bInitialised = true;
  }
  if (inSamples % channels != 0) return -1;
  const int frames = inSamples / channels;
  if (frames > m_engine.MaxFrames()) return -1;
  // Counted per channel, so that a stereo result is always whole frames.
  const int outFrames = static_cast<int>(ScaledCount(frames, inRate, outRate));
  const int count = outFrames * channels;
  // *outSamples brings the capacity in and takes the count out, both over all channels: 882 stereo
  // samples from 44100 to 48000 need 960.
  if (*outSamples < count) return -1;
  const int rc = m_engine.Run(in, frames, out, outFrames);
  m_bResult = rc == 0;
  if (rc == 0) *outSamples = count;
  return rc;
}

}  // namespace audiodsp
