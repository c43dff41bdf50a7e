/*
 * Scales the start of a stream by a precomputed gain ramp. Changing the fade time or the format
 * only marks the tables stale; the next Process call rebuilds both of them and puts the ramp back
 * at its beginning. The position is kept between calls, so one ramp can span many buffers.
 */
#include "audiodsp/fade_inout.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace audiodsp {

int CFadeInout::SetFadeTime(int ms) {
  const int t = ms < 0 ? -ms : ms;  // INT_MIN stays negative and is ignored below
  if (t > 0 && t <= kMaxFadeMs && t != m_nFadeTime) {
    m_nFadeTime = t;
    m_bDirty = true;
  }
  return t;
}

int CFadeInout::SetDirection(int d) {
  if (d == 1 || d == -1) m_nDirection = d;
  return d;
}

void CFadeInout::SetFormat(int rate, int channels) {
  if (rate != m_nSampleRate || channels != m_nChannels) {
    CDsp::SetFormat(rate, channels);
    m_bDirty = true;
  }
}

bool CFadeInout::RebuildTables() {
  const int length = static_cast<int>(static_cast<int64_t>(m_nFadeTime) * m_nSampleRate / 1000);
  m_fallTable.reset();
  m_riseTable.reset();
  m_nRampLength = 0;
  m_nPosition = 0;
  if (length > 0) {
    m_fallTable.reset(new (std::nothrow) float[length]);
    m_riseTable.reset(new (std::nothrow) float[length]);
    // m_bDirty stays set on this path, so the next Process call tries the allocation again.
    if (!m_fallTable || !m_riseTable) return false;
    if (length == 1) {
      // One sample of ramp: the midpoint of the raised cosine.
      m_fallTable[0] = m_riseTable[0] = 0.5f;
    } else {
      for (int i = 0; i < length; ++i) {
        // Dividing by length - 1 puts the ends on 1 and 0: five samples fall as 1, 0.854, 0.5,
        // 0.146, 0.
        const double c = std::cos(M_PI * i / (length - 1));
        m_fallTable[i] = static_cast<float>((1.0 + c) / 2.0);
        m_riseTable[i] = static_cast<float>((1.0 - c) / 2.0);
      }
    }
    m_nRampLength = length;
  }
  m_bDirty = false;
  return true;
}

int CFadeInout::Process(const int16_t* in, int rate, int channels, int frames, int16_t* out,
                        int* outFrames) {
  if (!m_bEnabled) return 0;
  if (!in || !out || !outFrames || frames < 0 || rate < 1 || rate > 384000) return -1;
  if (channels != 1 && channels != 2) return 0;
  SetFormat(rate, channels);
  if (m_bDirty && !RebuildTables()) return -1;
  // A changed direction takes the other table at the current position, without restarting the
  // ramp.
  const float* table = m_nDirection == -1 ? m_riseTable.get() : m_fallTable.get();
  for (int i = 0; i < frames && m_nPosition < m_nRampLength; ++i, ++m_nPosition) {
    const float g = table[m_nPosition];
    for (int c = 0; c < channels; ++c) {
      const int k = i * channels + c;
      out[k] = static_cast<int16_t>(in[k] * g);
    }
  }
  m_bResult = m_nPosition < m_nRampLength;
  *outFrames = frames;
  return 0;
}

// One buffer can serve as both ends because Process reads each sample before writing the same
// slot, and frames past the ramp already hold their values.
int CFadeInout::ProcessInPlace(int16_t* buf, int rate, int channels, int frames) {
  int outFrames = frames;
  return Process(buf, rate, channels, frames, buf, &outFrames);
}

}  // namespace audiodsp
