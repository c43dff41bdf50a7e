// The transient suppressor's detector: rates how likely a 10 ms chunk holds a transient (a key
// click, a knock), 0 .. 1. A three-level wavelet packet tree (Daubechies-8 filters) splits the
// chunk into eight bands; each band's magnitudes are compared with their running mean and mean
// square over about 30 ms; the sum of the squared deviations, in units of the running mean
// square, is mapped through a squared raised cosine onto 0 .. 1 (16 and above rate 1). The first
// three chunks rate 0. Everything is allocated at construction.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace audiodsp {

class FIRFilter {
 public:
  virtual ~FIRFilter() = default;
  virtual void Filter(const float* in, size_t length, float* out) = 0;
};

// A float FIR filter with history: out[i] = sum c[k] * x[i - k], earlier inputs from the calls
// before.
class FIRFilterC : public FIRFilter {
 public:
  FIRFilterC(const float* coefficients, size_t count);
  void Filter(const float* in, size_t length, float* out) override;

 private:
  size_t m_nCount;
  size_t m_nStateLength;
  std::unique_ptr<float[]> m_coefficients;  // reversed
  std::unique_ptr<float[]> m_state;         // the last m_nStateLength inputs, oldest first
  std::vector<float> m_work;                // state followed by the newest inputs
};

// Running mean and mean square over a window of values (zeros at the start).
class RunningMoments {
 public:
  explicit RunningMoments(size_t window);
  void Calculate(const float* in, size_t n, float* first, float* second);

 private:
  size_t m_nWindow;
  std::vector<float> m_queue;  // a ring of the last m_nWindow values
  size_t m_nOldest = 0;
  float m_fSum = 0.0f;
  float m_fSumOfSquares = 0.0f;
};

class WaveletTree {
 public:
  static constexpr int kLevels = 3;
  static constexpr int kLeaves = 8;
  explicit WaveletTree(size_t dataLength);
  // 0, or -1 for null data or another length.
  int Update(const float* data, size_t length);
  // Leaf j (0..7) of the last update.
  const float* Leaf(int j) const { return m_nodes[kLeaves + j].data.get(); }
  size_t LeafLength() const { return m_nodes[kLeaves].length; }

 private:
  struct Node {
    std::unique_ptr<float[]> data;  // 2 * length + 1
    size_t length = 0;
    std::unique_ptr<FIRFilterC> filter;
    int Update(const float* parent, size_t parentLength);
  };
  size_t m_nDataLength;
  Node m_nodes[2 * kLeaves];  // node 0 unused; node i has children 2i and 2i + 1
};

class ClickDetector {
 public:
  explicit ClickDetector(int sampleRate);
  // The chunk's rating, or -1 for a null chunk (the chunk length is ChunkSamples()).
  float Detect(const float* data);
  size_t ChunkSamples() const { return m_nChunkSamples; }
  bool UsingReference() const { return m_bUsingReference; }

 private:
  size_t m_nChunkSamples;
  WaveletTree m_tree;
  size_t m_nLeafLength;
  std::vector<std::unique_ptr<RunningMoments>> m_moments;
  std::vector<float> m_first, m_second;
  float m_lastFirst[WaveletTree::kLeaves] = {};
  float m_lastSecond[WaveletTree::kLeaves] = {};
  int m_nStartupChunks = 3;
  bool m_bUsingReference = false;
};

}  // namespace audiodsp
