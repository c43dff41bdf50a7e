/*
 * Replaces flagged chunks with speech extrapolated from the last 200 ms of input and fades back to
 * the real signal afterwards. m_nPreviousFlag, stored by each accepted call, tells Process whether
 * an expansion starts, continues or ends, so chunks must arrive in order. Surplus expansion waits
 * in m_leftover for the next chunk, flagged or not.
 */
#include "audiodsp/click_concealer.h"

#include <algorithm>
#include <cstring>

namespace audiodsp {

// m_expand is handed pointers to m_noise, m_history and m_noiseSource, so these must stay declared
// before it.
ClickConcealer::ClickConcealer(int sampleRate, int channels)
    : m_nSampleRate(sampleRate),
      m_nHistory(sampleRate * 200 / 1000),
      m_noise(channels),
      m_history(static_cast<size_t>(channels), static_cast<size_t>(m_nHistory)),
      m_noiseSource(777, 1),
      m_expand(&m_noise, &m_history, &m_noiseSource, sampleRate, channels),
      m_input(new int16_t[static_cast<size_t>(m_nHistory)]()),
      m_leftover(static_cast<size_t>(channels)),
      m_expanded(static_cast<size_t>(channels)),
      m_work(static_cast<size_t>(channels)) {}

int ClickConcealer::Process(int flag, float* data, int n) {
  if (!data || n < 1 || n > kMaxChunk || n > m_nHistory) return -1;
  int16_t x[kMaxChunk] = {};
  for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(std::clamp(data[i], -32768.0f, 32767.0f));
  const int fadeLength = m_nSampleRate * 5 / 1000;

  int count = 0;
  bool expand = false;
  if (m_nPreviousFlag == 0 && flag == 1) {
    m_history[0].WriteSamplesAt(m_input.get(), static_cast<size_t>(m_nHistory), 0);
    m_expand.Restart();
    m_expanded.MakeEmpty();
    m_work.MakeEmpty();
    expand = true;
  } else if (m_nPreviousFlag == 1 && flag == 1) {
    count = static_cast<int>(m_leftover.Length());
    m_work.MakeEmpty();
    m_work.AppendVector(m_leftover);
    expand = true;
  }
  if (expand) {
    // Besides the n samples of this chunk, fadeLength more are requested in case the next chunk is
    // clean: at 16 kHz a 160-sample chunk asks for 240, to leave 80 for the fade.
    while (count < fadeLength + n) {
      m_expand.Produce(&m_expanded);
      count += static_cast<int>(m_expanded.Length());
      m_work.AppendVector(m_expanded);
    }
  }

  // The real samples must be stored before x is overwritten with expansion below. The bound on n
  // keeps the move length from going negative.
  std::memmove(m_input.get(), m_input.get() + n, static_cast<size_t>(m_nHistory - n) * sizeof(int16_t));
  std::copy(x, x + n, m_input.get() + m_nHistory - n);

  if (flag == 1) {
    m_leftover.MakeEmpty();
    m_work[0].CopySamples(static_cast<size_t>(n), 0, x);
    m_work[0].DropFront(static_cast<size_t>(n));
    m_leftover[0].AppendVector(m_work[0]);
  } else if (m_nPreviousFlag == 1) {
    const float step = 1.0f / static_cast<float>(fadeLength);
    // Starting at one step makes the last faded sample fully real: with 80 samples, w runs from
    // 0.0125 to 1.
    float w = step;
    const AudioVector& rest = m_leftover[0];
    for (int i = 0; i < fadeLength && i < n && static_cast<size_t>(i) < rest.Length(); ++i, w += step) {
      const float y = rest[i] * (1.0f - w) + x[i] * w;
      x[i] = static_cast<int16_t>(std::clamp(y, -32768.0f, 32767.0f));
    }
    m_leftover.MakeEmpty();
  }
  m_nPreviousFlag = flag;
  for (int i = 0; i < n; ++i) data[i] = x[i];
  return 0;
}

}  // namespace audiodsp
