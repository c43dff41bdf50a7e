/*
 * Turns each chunk into one transient rating. Detect pushes the chunk through the wavelet tree,
 * whose FIR filters carry their history from chunk to chunk, then feeds each of the eight leaves
 * to its own RunningMoments and sums how far the values stray from the moments before them.
 * Because filters, moments and the saved last moments all persist, one detector serves one
 * continuous stream, with chunks given in order.
 */
#include "audiodsp/click_detector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace audiodsp {

// ---- FIRFilterC ----

FIRFilterC::FIRFilterC(const float* coefficients, size_t count)
    : m_nCount(count), m_nStateLength(count - 1), m_coefficients(new float[count]), m_state(new float[count]()) {
  // Reversal lets Filter walk samples and coefficients in the same direction; the last stored
  // coefficient meets the newest sample. count must be at least 1, or count - 1 wraps.
  for (size_t k = 0; k < count; ++k) m_coefficients[k] = coefficients[count - 1 - k];
}

void FIRFilterC::Filter(const float* in, size_t length, float* out) {
  if (!in || !out || !length) return;
  if (m_work.size() < m_nStateLength + length) m_work.resize(m_nStateLength + length);
  std::copy(m_state.get(), m_state.get() + m_nStateLength, m_work.begin());
  std::copy(in, in + length, m_work.begin() + static_cast<std::ptrdiff_t>(m_nStateLength));
  // m_work[m_nStateLength + i] is x[i]; reversed coefficients run forwards over the window.
  for (size_t i = 0; i < length; ++i) {
    float sum = 0.0f;
    const float* x = &m_work[i];
    for (size_t k = 0; k < m_nCount; ++k) sum += m_coefficients[k] * x[k];
    out[i] = sum;
  }
  // Taking the history from m_work also works for calls shorter than it: with 15 samples of state
  // and 4 new ones, 11 old samples and the 4 new ones are kept.
  std::copy(m_work.begin() + static_cast<std::ptrdiff_t>(length),
            m_work.begin() + static_cast<std::ptrdiff_t>(length + m_nStateLength), m_state.get());
}

// ---- RunningMoments ----

RunningMoments::RunningMoments(size_t window) : m_nWindow(std::max<size_t>(window, 1)), m_queue(m_nWindow, 0.0f) {}

void RunningMoments::Calculate(const float* in, size_t n, float* first, float* second) {
  const float w = static_cast<float>(m_nWindow);
  for (size_t i = 0; i < n; ++i) {
    const float old = m_queue[m_nOldest];
    m_queue[m_nOldest] = in[i];
    m_nOldest = (m_nOldest + 1) % m_nWindow;
    // Swapping one value in the sum makes the cost independent of the window. With 1, 2, 3, 4 in a
    // window of 4, a new 5 replaces the 1, so the sum goes from 10 to 14 and the mean to 3.5.
    m_fSum += in[i] - old;
    m_fSumOfSquares += in[i] * in[i] - old * old;
    first[i] = m_fSum / w;
    // Float rounding can take the sum of squares below zero: the mean square is then 0.
    second[i] = std::max(m_fSumOfSquares / w, 0.0f);
  }
}

// ---- WaveletTree ----

namespace {

constexpr float kLowPass[16] = {-0.00011747678f, 0.00067544938f, -0.00039174038f, -0.0048703528f,
                                0.0087460941f,   0.013981028f,   -0.044088256f,   -0.017369300f,
                                0.12874743f,     0.00047248456f, -0.28401554f,    -0.015829105f,
                                0.58535469f,     0.67563075f,    0.31287161f,     0.054415841f};
// This is the low-pass table reversed with alternating signs, kHighPass[k] = kLowPass[15 - k],
// negated for even k, so the two tables must change together.
constexpr float kHighPass[16] = {-0.054415841f,   0.31287161f,   -0.67563075f,    0.58535469f,
                                 0.015829105f,    -0.28401554f,  -0.00047248456f, 0.12874743f,
                                 0.017369300f,    -0.044088256f, -0.013981028f,   0.0087460941f,
                                 0.0048703528f,   -0.00039174038f, -0.00067544938f, -0.00011747678f};

}  // namespace

WaveletTree::WaveletTree(size_t dataLength) : m_nDataLength(dataLength) {
  const float one = 1.0f;
  m_nodes[1].length = dataLength;
  m_nodes[1].data.reset(new float[2 * dataLength + 1]());
  m_nodes[1].filter.reset(new FIRFilterC(&one, 1));
  for (int level = 0; level < kLevels; ++level) {
    for (int i = 1 << level; i < (1 << (level + 1)); ++i) {
      const size_t length = m_nodes[i].length / 2;
      for (int side = 0; side < 2; ++side) {
        Node& child = m_nodes[2 * i + side];
        child.length = length;
        // The filter writes its output at the parent's full rate before it is halved in place,
        // hence twice the node's length; the extra element covers an odd parent length.
        child.data.reset(new float[2 * length + 1]());
        child.filter.reset(new FIRFilterC(side == 0 ? kLowPass : kHighPass, 16));
      }
    }
  }
}

int WaveletTree::Node::Update(const float* parent, size_t parentLength) {
  if (!parent || parentLength / 2 != length) return -1;
  filter->Filter(parent, parentLength, data.get());
  // Halving in place works because the read index 2i + 1 is always ahead of the write index i. The
  // magnitudes kept here are also the input of the next level.
  for (size_t i = 0; i < length; ++i) data[i] = std::fabs(data[2 * i + 1]);
  return 0;
}

int WaveletTree::Update(const float* data, size_t length) {
  if (!data || length != m_nDataLength) return -1;
  std::copy(data, data + length, m_nodes[1].data.get());
  for (int level = 0; level < kLevels; ++level) {
    // Parents are updated before their children: nodes 1, then 2..3, then 4..7, which fill the
    // leaves 8..15.
    for (int i = 1 << level; i < (1 << (level + 1)); ++i) {
      for (int side = 0; side < 2; ++side)
        if (m_nodes[2 * i + side].Update(m_nodes[i].data.get(), m_nodes[i].length) != 0) return -1;
    }
  }
  return 0;
}

// ---- ClickDetector ----

namespace {
// A multiple of 8 survives three halvings without a remainder: 44100 Hz gives 441 samples, cut to
// 440, so 55 per leaf.
size_t RoundDown8(size_t v) { return v / 8 * 8; }
}  // namespace

ClickDetector::ClickDetector(int sampleRate)
    : m_nChunkSamples(RoundDown8(static_cast<size_t>(sampleRate) * 10 / 1000)),
      m_tree(m_nChunkSamples),
      m_nLeafLength(m_nChunkSamples / 8),
      m_first(m_nLeafLength),
      m_second(m_nLeafLength) {
  const size_t transient = RoundDown8(static_cast<size_t>(sampleRate) * 30 / 1000);
  for (int j = 0; j < WaveletTree::kLeaves; ++j) m_moments.emplace_back(new RunningMoments(transient / 8));
}

float ClickDetector::Detect(const float* data) {
  if (m_tree.Update(data, m_nChunkSamples) != 0) return -1.0f;
  const float eps = FLT_MIN;
  float result = 0.0f;
  for (int j = 0; j < WaveletTree::kLeaves; ++j) {
    const float* v = m_tree.Leaf(j);
    m_moments[j]->Calculate(v, m_nLeafLength, m_first.data(), m_second.data());
    // A value is compared with the moments as they stood before it entered the window, so a click
    // cannot hide in its own average. For the first value those are the ones saved from the
    // previous chunk.
    float d = v[0] - m_lastFirst[j];
    // eps keeps silence from dividing zero by zero; such a term is then 0.
    result += d * d / (m_lastSecond[j] + eps);
    for (size_t i = 1; i < m_nLeafLength; ++i) {
      d = v[i] - m_first[i - 1];
      result += d * d / (m_second[i - 1] + eps);
    }
    m_lastFirst[j] = m_first[m_nLeafLength - 1];
    m_lastSecond[j] = m_second[m_nLeafLength - 1];
  }
  result /= static_cast<float>(m_nLeafLength);
  // The countdown comes after the moments were updated, so the zero-filled windows take in real
  // values meanwhile: at 16 kHz, three chunks of 20 leaf values fill a window of 60.
  if (m_nStartupChunks > 0) {
    --m_nStartupChunks;
    return 0.0f;
  }
  if (result >= 16.0f) return 1.0f;
  // The factor is pi / 16, so the curve rises from 0 at result 0 to 1 at 16, and 8 gives 0.5
  // squared, 0.25. Past 16 the cosine would fall again, which the test above prevents.
  const float c = (std::cos(result * 0.19634955f + 3.1415927f) + 1.0f) * 0.5f;
  return c * c;
}

}  // namespace audiodsp
