// Regression coefficients, the three normalisations and the projection of the feature chain.
#include <algorithm>
#include <cmath>

#include "kws/SpeechFeatureStages.h"
#include "kws/feature_bytes.h"

namespace UL_SR {
namespace FeatExtractor {

namespace {

// Rows before keepFrom leave a sliding store once they are many and the larger part of it.
void DropOldRows(std::vector<float>* store, int64_t* base, int64_t keepFrom, int width) {
  const int64_t drop = keepFrom - *base;
  const int64_t rows = static_cast<int64_t>(store->size()) / width;
  // Erasing moves every kept row, so it waits until at least 64 rows can go and they make up half
  // of the store. With base 100, keepFrom 170 and 120 rows, drop is 70: 70 rows leave, 50 stay and
  // base becomes 170. Row pointers taken before an erase no longer hold.
  if (drop < 64 || drop < rows / 2) return;
  store->erase(store->begin(), store->begin() + static_cast<std::ptrdiff_t>(drop * width));
  *base = keepFrom;
}

// A running statistic of a value that stays constant decays towards zero by a tenth per frame;
// below 1e-30 it is zero (denormal floats would slow every frame down a hundredfold).
float FlushTiny(float v) { return std::fabs(v) < 1e-30f ? 0.0f : v; }

}  // namespace

// A stored row holds the input values first, then order 1, order 2 and so on, so order k starts at
// column k * dim.
DifferenceExtractor::DifferenceExtractor(int dim, int orders)
    : m_dim(dim), m_orders(orders), m_width(dim * (orders + 1)) {}

int DifferenceExtractor::Reset() {
  m_store.clear();
  m_base = 0;
  m_frames = 0;
  m_done = 0;
  return 0;
}

int DifferenceExtractor::Extract(const std::string& in, std::string& out) {
  out.clear();
  const size_t frameBytes = static_cast<size_t>(4 * m_dim);
  const int64_t added = static_cast<int64_t>(in.size() / frameBytes);
  const int k2 = 2 * m_orders;
  // Order k of frame t reads order k - 1 of frames t - 2 .. t + 2; the oldest frame a later call
  // reads is m_done - 2K - 2.
  DropOldRows(&m_store, &m_base, std::max<int64_t>(0, m_done - k2 - 2), m_width);
  // The store must grow before any Row pointer is taken, because a resize may move it. Bytes
  // beyond the last whole frame are ignored.
  m_store.resize(m_store.size() + static_cast<size_t>(added * m_width));
  for (int64_t i = 0; i < added; ++i) {
    CopyFloats(in, static_cast<size_t>(i * m_dim), Row(m_frames + i), static_cast<size_t>(m_dim));
  }
  m_frames += added;
  const int64_t t = m_frames, p = m_done;
  // m_done stays 0 until more than 2K + 4 frames are in, so the first release starts at frame 0.
  // With K = 2, eight frames give nothing and the ninth releases frames 0 .. 4.
  if (t <= k2 + 4) return 0;
  const bool flush = added == 0;
  if (flush && p == 0) return 0;
  const int64_t last = t - 1;
  // The orders must rise, since order k reads order k - 1 up to two frames ahead and so ends two
  // frames earlier. With K = 2 and a total of 9, then 12 frames, order 1 covers 0 .. 6, then 7 ..
  // 9, and order 2 covers 0 .. 4, then 5 .. 7. The flush takes every order to the last frame.
  for (int k = 1; k <= m_orders; ++k) {
    const int64_t from = p == 0 ? 0 : p - 2 * k;
    const int64_t to = flush ? last : t - 2 * k - 1;
    const int src = (k - 1) * m_dim, dst = k * m_dim;
    for (int64_t f = from; f <= to; ++f) {
      // Past either end of the utterance the edge frame is repeated. The upper clamp acts only in
      // the flush; before it f + 2 is at most t - 1.
      const float* before1 = Row(std::max<int64_t>(0, f - 1)) + src;
      const float* before2 = Row(std::max<int64_t>(0, f - 2)) + src;
      const float* after1 = Row(std::min(last, f + 1)) + src;
      const float* after2 = Row(std::min(last, f + 2)) + src;
      float* d = Row(f) + dst;
      for (int v = 0; v < m_dim; ++v) {
        float sum = 1.0f * (after1[v] - before1[v]);
        sum += 2.0f * (after2[v] - before2[v]);
        // 10 is 2 * (1 + 4), twice the squared offsets, which makes d a slope per frame: values
        // rising by 1 give (2 + 2 * 4) / 10 = 1.
        d[v] = sum / 10.0f;
      }
    }
  }
  const int64_t outFrom = p == 0 ? 0 : p - k2;
  const int64_t outTo = flush ? last : t - k2 - 1;
  for (int64_t f = outFrom; f <= outTo; ++f) AppendFloats(out, Row(f), static_cast<size_t>(m_width));
  m_done = t;
  return 0;
}

OnlineCms::OnlineCms(float scale, int dim, const float* means, const float* variances)
    : m_scale(scale),
      m_dim(dim),
      m_initMeans(means, means + dim),
      m_initVars(variances, variances + dim),
      m_means(dim),
      m_vars(dim) {
  Reset();
}

int OnlineCms::Reset() {
  m_means = m_initMeans;
  m_vars = m_initVars;
  return 0;
}

// Each frame moves the running statistics before it is normalised by them, so frames must come in
// order; how they are cut into chunks does not change the result.
int OnlineCms::Extract(const std::string& in, std::string& out) {
  out.clear();
  const size_t frames = in.size() / (4 * static_cast<size_t>(m_dim));
  out.resize(frames * 4 * static_cast<size_t>(m_dim));
  for (size_t f = 0; f < frames; ++f) {
    for (int d = 0; d < m_dim; ++d) {
      const size_t at = f * static_cast<size_t>(m_dim) + static_cast<size_t>(d);
      float xf;
      CopyFloats(in, at, &xf, 1);
      const double x = xf;
      const double delta = x - m_means[d];
      // The variance uses the distance from the old mean, so it is updated before the mean; the
      // output uses both new values. From mean 0 and variance 1, x = 10 gives variance 10.9, mean
      // 1 and, at scale 1, y = 9 / (3.30 + 1), about 2.09. The added 1 keeps the divisor above
      // zero when the variance is zero.
      m_vars[d] = FlushTiny(static_cast<float>(m_vars[d] + 0.1 * (delta * delta - m_vars[d])));
      m_means[d] = FlushTiny(static_cast<float>(m_means[d] + 0.1 * (x - m_means[d])));
      const float y = static_cast<float>((x - m_means[d]) / (std::sqrt(static_cast<double>(m_vars[d])) + 1.0) * m_scale);
      std::memcpy(&out[at * 4], &y, 4);
    }
  }
  return 0;
}

OfflineCms::OfflineCms(int dim) : m_dim(dim), m_sum(dim), m_sumSq(dim) {}

int OfflineCms::Reset() {
  // The flush leaves the frames in place, so without this call the next utterance would be
  // normalised together with the previous one.
  m_frames.clear();
  return 0;
}

int OfflineCms::Extract(const std::string& in, std::string& out) {
  out.clear();
  const size_t dim = static_cast<size_t>(m_dim);
  if (!in.empty()) {
    const size_t frames = in.size() / (4 * dim);
    const size_t at = m_frames.size();
    m_frames.resize(at + frames * dim);
    CopyFloats(in, 0, m_frames.data() + at, frames * dim);
    return 0;
  }
  const size_t n = m_frames.size() / dim;
  // The division by n - 1 below needs two frames; a single frame yields no output.
  if (n <= 1) return 0;
  std::fill(m_sum.begin(), m_sum.end(), 0.0f);
  std::fill(m_sumSq.begin(), m_sumSq.end(), 0.0f);
  for (size_t f = 0; f < n; ++f) {
    const float* x = &m_frames[f * dim];
    for (size_t d = 0; d < dim; ++d) {
      m_sum[d] += x[d];
      m_sumSq[d] += x[d] * x[d];
    }
  }
  for (size_t d = 0; d < dim; ++d) {
    const float mean = m_sum[d] / static_cast<float>(n);
    // This equals the summed squared distance from the mean. Values 1 and 3 give 10 - 4 * 2 = 2, a
    // deviation of 1.41 and outputs of -0.71 and 0.71. A spread that is not positive, as for an
    // all-zero dimension, is replaced by a divisor of 1.
    const float spread = m_sumSq[d] - m_sum[d] * mean;
    m_sumSq[d] = spread > 0.0f ? std::sqrt(spread / static_cast<float>(n - 1)) : 1.0f;
    m_sum[d] = mean;
  }
  out.resize(n * dim * 4);
  for (size_t f = 0; f < n; ++f) {
    for (size_t d = 0; d < dim; ++d) {
      const float y = (m_frames[f * dim + d] - m_sum[d]) / m_sumSq[d];
      std::memcpy(&out[(f * dim + d) * 4], &y, 4);
    }
  }
  return 0;
}

HalfOnlineCms::HalfOnlineCms(int dim, int window) : m_dim(dim), m_window(window), m_sum(dim), m_sumSq(dim) {
  Reset();
}

int HalfOnlineCms::Reset() {
  m_output = 0;
  m_accumulated = 0;
  m_frames = 0;
  m_base = 0;
  m_store.clear();
  std::fill(m_sum.begin(), m_sum.end(), 0.0f);
  std::fill(m_sumSq.begin(), m_sumSq.end(), 0.0f);
  return 0;
}

int HalfOnlineCms::Extract(const std::string& in, std::string& out) {
  out.clear();
  const size_t dim = static_cast<size_t>(m_dim);
  // A row is needed until it has been both output and added to the sums, hence the smaller
  // counter. The sums still include the dropped rows.
  DropOldRows(&m_store, &m_base, std::min(m_output, m_accumulated), m_dim);
  const int64_t added = static_cast<int64_t>(in.size() / (4 * dim));
  const size_t at = m_store.size();
  m_store.resize(at + static_cast<size_t>(added) * dim);
  CopyFloats(in, 0, m_store.data() + at, static_cast<size_t>(added) * dim);
  m_frames += added;
  const int64_t n = m_frames;
  const int64_t ready = in.empty() ? n : std::max<int64_t>(0, n - m_window);
  if (ready <= m_output) return 0;
  out.resize(static_cast<size_t>(ready - m_output) * dim * 4);
  size_t o = 0;
  for (int64_t t = m_output; t < ready; ++t) {
    // Frame t is normalised by frames 0 .. t + window - 1, cut at the last frame in the flush.
    // With window 3 and 10 frames, frames 0 .. 6 go out, frame 6 using 0 .. 8; the flush then
    // releases 7 .. 9, all using 0 .. 9.
    const int64_t bound = std::min(n, t + m_window);
    for (; m_accumulated < bound; ++m_accumulated) {
      const float* x = &m_store[static_cast<size_t>(m_accumulated - m_base) * dim];
      for (size_t d = 0; d < dim; ++d) {
        m_sum[d] += x[d];
        m_sumSq[d] += x[d] * x[d];
      }
    }
    const float count = static_cast<float>(m_accumulated);
    const float* x = &m_store[static_cast<size_t>(t - m_base) * dim];
    for (size_t d = 0; d < dim; ++d) {
      const float mean = m_sum[d] / count;
      float sigma = 1.0f;
      if (m_accumulated >= 2) {
        const float var = (m_sumSq[d] - m_sum[d] * mean) / (count - 1.0f);
        // A spread lost to rounding (below zero) counts as none.
        sigma = var > 0.0f ? std::sqrt(var) : 0.0f;
        // Dividing by a tiny sigma would blow rounding noise up, so a nearly constant value is
        // only centred.
        if (sigma < 1e-5f) sigma = 1.0f;
      }
      const float y = (x[d] - mean) / sigma;
      std::memcpy(&out[o], &y, 4);
      o += 4;
    }
  }
  m_output = ready;
  return 0;
}

Hlda::Hlda(int inDim, int outDim, const double* matrix)
    : m_inDim(inDim),
      m_outDim(outDim),
      m_matrix(matrix, matrix + static_cast<size_t>(inDim) * outDim),
      m_inFrame(inDim),
      m_outFrame(outDim) {}

int Hlda::Extract(const std::string& in, std::string& out) {
  out.clear();
  const size_t d = static_cast<size_t>(m_inDim), e = static_cast<size_t>(m_outDim);
  const size_t frames = in.size() / (4 * d);
  // The work frames belong to the object, so one instance must not run Extract on two threads at
  // once.
  float* x = m_inFrame.data();
  float* y = m_outFrame.data();
  for (size_t f = 0; f < frames; ++f) {
    CopyFloats(in, f * d, x, d);
    // Four outputs at a time, each summed in its own order (the sums' rounding stays that of one
    // output after another).
    size_t j = 0;
    // With 39 outputs, 36 go through this loop and 3 through the next. Every addition is rounded
    // to float; summing in double throughout would change the low bits.
    for (; j + 4 <= e; j += 4) {
      const double *r0 = &m_matrix[j * d], *r1 = r0 + d, *r2 = r1 + d, *r3 = r2 + d;
      float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
      for (size_t i = 0; i < d; ++i) {
        const double v = x[i];
        s0 = static_cast<float>(s0 + v * r0[i]);
        s1 = static_cast<float>(s1 + v * r1[i]);
        s2 = static_cast<float>(s2 + v * r2[i]);
        s3 = static_cast<float>(s3 + v * r3[i]);
      }
      y[j] = s0;
      y[j + 1] = s1;
      y[j + 2] = s2;
      y[j + 3] = s3;
    }
    for (; j < e; ++j) {
      const double* row = &m_matrix[j * d];
      float sum = 0.0f;
      for (size_t i = 0; i < d; ++i) sum = static_cast<float>(sum + static_cast<double>(x[i]) * row[i]);
      y[j] = sum;
    }
    AppendFloats(out, y, e);
  }
  return 0;
}

}  // namespace FeatExtractor
}  // namespace UL_SR
