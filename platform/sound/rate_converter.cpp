// The virtual card's rate conversion (speexdsp's resampler, zero phase).
#include "platform/sound/rate_converter.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace sound {

namespace {

// Turns interleaved 16-bit frames into floats at another rate through a small input buffer. For
// each pass of Produce, InputWanted sizes the pull, Take appends it to m_in, and Run converts what
// it can and keeps the rest. The counts since the last Reset tie input to output position, so
// Configure must succeed first.
constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;  // 4

}  // namespace

RateConverter::~RateConverter() {
  if (m_state) speex_resampler_destroy(m_state);
}

bool RateConverter::Configure(uint32_t inRate, uint32_t outRate, int channels) {
  if (Configured(inRate, outRate, channels)) {
    Reset();
    return true;
  }
  if (m_state) speex_resampler_destroy(m_state);
  m_state = nullptr;
  // Cleared before the range check, so a refused configuration leaves nothing that Configured
  // could match.
  m_inRate = m_outRate = 0;
  m_channels = 0;
  if (inRate < 1000 || inRate > 384000 || outRate < 1000 || outRate > 384000 || channels < 1 || channels > 8)
    return false;
  int err = 0;
  m_state = speex_resampler_init(static_cast<spx_uint32_t>(channels), inRate, outRate, kQuality, &err);
  if (!m_state || err != RESAMPLER_ERR_SUCCESS) {
    if (m_state) speex_resampler_destroy(m_state);
    m_state = nullptr;
    return false;
  }
  m_inRate = inRate;
  m_outRate = outRate;
  m_channels = channels;
  spx_uint32_t num = 1, den = 1;
  speex_resampler_get_ratio(m_state, &num, &den);
  m_num = num;
  m_den = den;
  m_half = static_cast<uint32_t>(speex_resampler_get_input_latency(m_state));
  Reset();
  return true;
}

void RateConverter::Reset() {
  m_made = m_pulled = 0;
  m_held = 0;
  m_starved = false;
  if (!m_state) return;
  speex_resampler_reset_mem(m_state);
  // The first output frame is centred on input frame 0, not on the zeros before it.
  speex_resampler_skip_zeros(m_state);
}

size_t RateConverter::InputWanted(size_t frames) const {
  // Output frame j reads input up to frame floor(j * num / den) + half.
  const uint64_t last = m_made + frames - 1;
  // At 16000 to 48000 the ratio is 1/3: with m_half 32, the first 480 frames need 479 / 3 + 32 + 1
  // = 192 inputs, capped to the 64 that fit.
  const uint64_t need = last * m_num / m_den + m_half + 1;
  const size_t room = kChunk - m_held;
  size_t want = need > m_pulled ? static_cast<size_t>(std::min<uint64_t>(need - m_pulled, room)) : 0;
  // One extra frame after an empty run keeps Produce's loop from spinning without progress.
  if (want == 0 && m_starved && room > 0) want = 1;
  return want;
}

// The caller keeps n within the free room, as InputWanted does; samples stay at 16-bit scale.
void RateConverter::Take(const int16_t* in, size_t n) {
  const size_t ch = static_cast<size_t>(m_channels);
  float* dst = m_in + m_held * ch;
  for (size_t i = 0; i < n * ch; ++i) dst[i] = in[i];
  m_held += n;
  m_pulled += n;
}

size_t RateConverter::Run(float* out, size_t frames) {
  spx_uint32_t inLen = static_cast<spx_uint32_t>(m_held);
  spx_uint32_t outLen = static_cast<spx_uint32_t>(frames);
  speex_resampler_process_interleaved_float(m_state, m_in, &inLen, out, &outLen);
  const size_t ch = static_cast<size_t>(m_channels);
  // Unread frames move to the front, where the next Take appends behind them.
  if (inLen > 0 && inLen < m_held) std::memmove(m_in, m_in + inLen * ch, (m_held - inLen) * ch * sizeof(float));
  m_held -= std::min<size_t>(inLen, m_held);
  m_made += outLen;
  m_starved = outLen == 0;
  return outLen;
}

}  // namespace sound
}  // namespace platform
