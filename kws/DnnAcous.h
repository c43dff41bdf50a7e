// The recogniser's acoustic model: a fixed-point network that turns feature frames into one score
// per network output (a tied HMM state) and frame: log posterior minus log prior in the units of
// LogMath (higher is better). Inputs are int16 (feature x 100), first-layer weights int16, later
// weights int8, accumulators 32-bit, hidden activations 8-bit (a sigmoid looked up in 255
// thresholds); the output layer is linear and scaled, then normalised as a softmax in the log
// domain. One evaluation serves a pair of frames; Forward computes the pairs of one ten-frame
// block and GetScore reads them.
//
// Two layouts, chosen by the first layer's width:
//   time-delay (width <= 600): exactly four layers; layer 0 sees five frames (width = 5 x the
//     feature dimension), layers 1..3 two earlier outputs of the layer below (width = 2 x the
//     hidden width, all hidden layers as wide as layer 0); the outputs of a pair starting at frame
//     c depend on frames c-20 .. c+10, and rings keep the hidden outputs across calls;
//   spliced (width > 600): any depth of at least two; layer 0 sees 11 frames (width a multiple of
//     11) or 16 frames around the pair, each later layer the whole output of the one below.
//
// Model section (little-endian, no padding):
//   4 unused bytes; i32 feature dimension; i32 output count G; G f32 log priors (natural log);
//   i32 layer count L; L x {i32 rows, i32 cols, u8 softmax flag (only on the last layer), f32
//   scale}; i32 weight count of all layers, then the int8 weights of layers 1..L-1 (row-major);
//   i32 bias count of all layers, then the i32 biases of layers 1..L-1; layer 0's int16 weights
//   and i32 biases; i32 HMM count H, i32 state-index count S; H x i32 state counts, H x i32 first
//   indices, H x i32 transition indices, H x i32 ids, H x i32 second ids; S x i32 state indices;
//   H x 64-byte names.
// Every count is checked against the bytes of the section and the layers against their layout;
// a model that fails a check is refused. Nothing is allocated after Load.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kws {

class LogMath;
class ResourceFile;

struct DnnLayer {
  int32_t nOutNum = 0;  // rows
  int32_t nInNum = 0;   // cols
  uint8_t bSoftmax = 0;
  const int8_t* pWeight = nullptr;  // layers after the first
  const int32_t* pBias = nullptr;
  float fScale = 0.0f;              // accumulator scale: the file's scale / 127 / 255
  int32_t pThreshold[255] = {};     // ascending
  int8_t* pRing = nullptr;          // time-delay layout: 100 slots of rows bytes
};

struct HmmModel {
  char szName[64] = {};
  int32_t m_nStatesNum = 0;
  int32_t m_nGmmIndsStart = 0;
  int32_t m_nTransMatrixInds = 0;
  int32_t m_id = 0;
  int32_t m_id2 = 0;
};

class DnnAcous {
 public:
  static constexpr int kTimeDelayMaxInput = 600;
  static constexpr int kRingSlots = 100;
  static constexpr int kMaxLayers = 16;
  static constexpr int kMaxWidth = 65536;

  explicit DnnAcous(const LogMath* logMath) : m_pLogMath(logMath) {}
  DnnAcous(const DnnAcous&) = delete;
  DnnAcous& operator=(const DnnAcous&) = delete;
  ~DnnAcous() { Release(); }

  // Reads the section at the stream's position; 0, or -1 (everything released). name goes into
  // the failure lines.
  int Load(ResourceFile* stream, const char* name = "");
  void Release();
  // Every cached score forgotten (at each utterance start).
  void ResetCache();
  // Computes the pairs of t's ten-frame block up to t. rows holds rowCount frames of FeatDim()
  // floats; frames below 0 read frame 0, frames past the last row read the last row. Returns 0.
  int Forward(const float* const* rows, int rowCount, int t);
  // The score of output s for frame t of the block last computed.
  int32_t GetScore(int t, int s);

  int FeatDim() const { return m_nFeatDim; }
  int GmmNum() const { return m_nGmmNum; }
  int LayerCount() const { return m_nDnnLayerNum; }
  const DnnLayer& Layer(int i) const { return m_pDnnLayer[static_cast<size_t>(i)]; }
  bool TimeDelay() const { return m_bTimeDelay; }
  int PairCount() const { return m_nPairNum; }
  int HmmCount() const { return m_nHmmNum; }
  const HmmModel& Hmm(int i) const { return m_pHmm[static_cast<size_t>(i)]; }
  // After Forward: output-layer value (before normalisation) of pair k and output r.
  float OutputValue(int k, int r) const { return m_pVecDnnOutput[static_cast<size_t>(k * m_nGmmNum + r)]; }

 private:
  bool LoadLogPrior(ResourceFile* s);
  bool LoadDnnLayerPara(ResourceFile* s);
  bool LoadHmm(ResourceFile* s);
  bool CheckLayout();
  void ConvertInputs(const float* const* rows, int rowCount, int b);
  void Hidden(const DnnLayer& layer, int i, const int8_t* in, int8_t* out) const;
  void HiddenFirst(int k, int8_t* out) const;
  void OutputLayer(const DnnLayer& layer, int k, const int8_t* in);
  int8_t* RingSlot(int layer, int position);

  int32_t m_nFeatDim = 0;
  bool m_bTimeDelay = true;
  std::vector<HmmModel> m_pHmm;
  int32_t m_nHmmNum = 0;
  std::vector<int32_t> m_pGmmInds;
  int32_t m_nGmmIdxNum = 0;
  int32_t m_nGmmNum = 0;
  std::vector<float> m_pLogPrioriCount;
  std::vector<int32_t> m_pLogPrior;
  std::vector<DnnLayer> m_pDnnLayer;
  int32_t m_nDnnLayerNum = 0;
  std::vector<int16_t> m_pFirstLayerWeight;
  std::vector<int32_t> m_pFirstLayerBias;
  std::vector<int8_t> m_pOtherLayerWeightBuffer;
  int32_t m_nOtherLayerWeightAlloc = 0;
  std::vector<int32_t> m_pOtherLayerBiasBuffer;
  int32_t m_nOtherLayerBiasAlloc = 0;
  const LogMath* m_pLogMath;
  int32_t m_nPairNum = 0;
  std::vector<int32_t> m_pCacheTag;
  std::vector<int32_t> m_pCacheVal;
  std::vector<int16_t> m_pVecDnnInput;
  std::vector<float> m_pVecDnnOutput;
  std::vector<int32_t> m_pVecDnnOutputFixedPoint;
  std::vector<int8_t> m_pVecTmpIn;
  std::vector<int8_t> m_pVecTmpOut;
  std::vector<int32_t> m_pSoftMaxSumLogFixedPoint;
  std::string m_name;
  int m_maxHidden = 0;  // widest hidden layer
};

// The frames a decoder takes when an utterance's features grew from `from` to `to` frames: ten
// behind the features (the model looks ten ahead), a block of ten at a time, each after the
// model's forward pass for it (the first block after the passes that fill the time-delay rings
// for frames before 0), and at the end of the utterance (last) the frames that remain. step(f)
// returns -1 (stop: failure), 1 (stop: found) or anything else (go on); the result is the value
// that stopped, else 0.
template <class Step>
int DecodeSchedule(DnnAcous* model, const float* const* rows, int rowCount, int from, int to, bool last, Step step) {
  const int end = to - 10 > 0 ? to - 10 : 0;
  const int start = from - 10 > 0 ? from - 10 : 0;
  auto frames = [&](int first, int stop) {
    for (int f = first; f < stop; ++f) {
      const int r = step(f);
      if (r == -1 || r == 1) return r;
    }
    return 0;
  };
  for (int b = (start + 9) / 10 * 10; b < end; b += 10) {
    if (b == 0) {
      for (int t : {-21, -11, -1}) model->Forward(rows, rowCount, t);
      continue;
    }
    model->Forward(rows, rowCount, b - 1);
    if (const int r = frames(b - 10, b)) return r;
  }
  if (!last || end <= 0) return 0;
  model->Forward(rows, rowCount, end - 1);
  return frames((end - 1) / 10 * 10, end);
}

}  // namespace kws
