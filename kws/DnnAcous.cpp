// The fixed-point acoustic model: loading with every count checked, and the forward pass.
#include "kws/DnnAcous.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kws/LogMath.h"
#include "kws/recog_helpers.h"
#include "kws/resource_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kws {

// Loads a fixed-point neural network from a resource section and evaluates it in blocks of ten
// frames, one result for two neighbouring frames. Load reads priors, layers and HMM tables in file
// order and sizes the working buffers once the layout is accepted. Forward converts the features,
// runs the layers and leaves output values and their log sum for each pair; GetScore combines
// these with the priors on demand and caches the result. In the time-delay layout the hidden
// outputs live in rings between calls, so blocks have to be computed in ascending order, and
// ResetCache has to separate utterances.
#define DNN_ERROR RecogLog("DnnAcous", __LINE__, kRecogError)
#define DNN_INFO RecogLog("DnnAcous", __LINE__, kRecogInfo)

namespace {

// Where each layer of the time-delay layout writes a pair starting at frame c (c + offset), which
// two slots of the layer below it reads, and the first frame for which it is computed.
constexpr int kWriteAt[3] = {8, 6, 2};
// Row i holds the two positions layer i reads; row 0 is unused because layer 0 reads features.
// Each layer writes at the centre of what it read: layer 1 reads c + 4 and c + 8 and writes c + 6,
// layer 2 reads c - 2 and c + 6 and writes c + 2.
constexpr int kGatherAt[4][2] = {{0, 0}, {4, 8}, {-2, 6}, {-12, 2}};
// Traced back from frame 0: layer 3 at c = 0 reads layer 2 at -12, which the pair at -14 writes.
// That pair reads layer 1 at -16, written by the pair at -22, which reads layer 0 at -18, written
// by the pair at -26.
constexpr int kStartFrame[4] = {-26, -22, -14, 0};

// The low 16 bits of floor(x * 100 + 0.5).
int16_t ToInput(float x) {
  const float v = std::floor(x * 100.0f + 0.5f);
  // Beyond this bound the conversion to int64 would be undefined. The negated comparison also
  // catches NaN, which becomes 0. Values that pass but exceed 16 bits wrap: 400.0 gives 40000 and
  // is stored as -25536.
  if (!(std::fabs(v) < 9.2e18f)) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(v))));
}

// Plain 32-bit sums (wrapping) of int16 and int8 products.
int32_t Dot16(const int16_t* w, const int16_t* x, int n) {
  int i = 0;
  uint32_t acc = 0;
#if defined(__SSE2__)
  __m128i sum = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    // Each 32-bit lane wraps modulo 2^32, as the scalar loop does, so the grouping of the
    // additions cannot change the result and builds with and without SSE2 agree bit for bit.
    sum = _mm_add_epi32(sum, _mm_madd_epi16(a, b));
  }
  alignas(16) uint32_t part[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(part), sum);
  acc = part[0] + part[1] + part[2] + part[3];
#endif
  for (; i < n; ++i) acc += static_cast<uint32_t>(static_cast<int32_t>(w[i]) * x[i]);
  return static_cast<int32_t>(acc);
}

// Works like Dot16 on 16 bytes at a time. Unpacking a byte with itself and shifting right by 8
// extends its sign: 0xFE becomes 0xFEFE and then 0xFFFE, which is -2. The scalar loop takes the
// remaining n % 16 elements.
int32_t Dot8(const int8_t* w, const int8_t* x, int n) {
  int i = 0;
  uint32_t acc = 0;
#if defined(__SSE2__)
  __m128i sum = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    // Sign-extend both halves to 16 bits and multiply-add them.
    const __m128i alo = _mm_srai_epi16(_mm_unpacklo_epi8(a, a), 8), ahi = _mm_srai_epi16(_mm_unpackhi_epi8(a, a), 8);
    const __m128i blo = _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8), bhi = _mm_srai_epi16(_mm_unpackhi_epi8(b, b), 8);
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(alo, blo), _mm_madd_epi16(ahi, bhi)));
  }
  alignas(16) uint32_t part[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(part), sum);
  acc = part[0] + part[1] + part[2] + part[3];
#endif
  for (; i < n; ++i) acc += static_cast<uint32_t>(static_cast<int32_t>(w[i]) * x[i]);
  return static_cast<int32_t>(acc);
}

// Counts the thresholds that are <= acc, 0 to 255, and shifts the count to a signed byte. The
// binary search needs ascending thresholds. An acc below all of them gives -128, one that reaches
// the last gives 127, and acc = 0 gives 0 because threshold 127 is log(255 / 255) = 0.
int8_t Activation(const int32_t* thresholds, int32_t acc) {
  const int q = static_cast<int>(std::upper_bound(thresholds, thresholds + 255, acc) - thresholds);
  return static_cast<int8_t>(q - 128);
}

}  // namespace

// Brings the object back to its unloaded state, in which Forward returns at once and GetScore
// answers kScoreFloor. The layers hold raw pointers into the weight, bias and ring buffers, so
// they are cleared together with them. m_maxHidden must return to 0 because loading only ever
// raises it.
void DnnAcous::Release() {
  m_nFeatDim = 0;
  m_bTimeDelay = true;
  m_pHmm.clear();
  m_nHmmNum = 0;
  m_pGmmInds.clear();
  m_nGmmIdxNum = 0;
  m_nGmmNum = 0;
  m_pLogPrioriCount.clear();
  m_pLogPrior.clear();
  m_pDnnLayer.clear();
  m_nDnnLayerNum = 0;
  m_pFirstLayerWeight.clear();
  m_pFirstLayerBias.clear();
  m_pOtherLayerWeightBuffer.clear();
  m_nOtherLayerWeightAlloc = 0;
  m_pOtherLayerBiasBuffer.clear();
  m_nOtherLayerBiasAlloc = 0;
  m_nPairNum = 0;
  m_pCacheTag.clear();
  m_pCacheVal.clear();
  m_pVecDnnInput.clear();
  m_pVecDnnOutput.clear();
  m_pVecDnnOutputFixedPoint.clear();
  m_pVecTmpIn.clear();
  m_pVecTmpOut.clear();
  m_pSoftMaxSumLogFixedPoint.clear();
  m_maxHidden = 0;
}

// A previously loaded model is dropped first, even if the new load then fails. The log table is
// needed during loading already, since the priors are converted with it. The three loaders must
// run in this order because each continues where the one before left the stream.
int DnnAcous::Load(ResourceFile* s, const char* name) {
  Release();
  m_name = name ? name : "";
  if (!m_pLogMath || !m_pLogMath->Valid()) {
    DNN_ERROR("the DNN has no log table");
    return -1;
  }
  if (!s || !s->Skip(4) || !s->ReadI32(&m_nFeatDim) || m_nFeatDim < 1 || m_nFeatDim > kMaxWidth) {
    DNN_ERROR("read feature dimension fail");
    Release();
    return -1;
  }
  if (!LoadLogPrior(s)) {
    DNN_ERROR("Failed to load m_pLogPrioriCount into file[%s].", m_name.c_str());
    Release();
    return -1;
  }
  if (!LoadDnnLayerPara(s)) {
    DNN_ERROR("Failed to load m_pDnnLayer into file[%s].", m_name.c_str());
    Release();
    return -1;
  }
  if (!LoadHmm(s)) {
    DNN_ERROR(" Failed to load m_pHmm from file[%s].", m_name.c_str());
    Release();
    return -1;
  }
  DNN_INFO("load the DNN acoustic model successfully!");
  DNN_INFO("DNN is calculated by %s way and %d frames one time!", "normal", 2);
  return 0;
}

// The count is compared with the bytes left before anything is allocated, so a corrupt count
// cannot cause a huge allocation. Each prior is also kept in LogMath's fixed-point units, the form
// GetScore subtracts.
bool DnnAcous::LoadLogPrior(ResourceFile* s) {
  if (!s->ReadI32(&m_nGmmNum) || m_nGmmNum < 1 || m_nGmmNum > kMaxWidth ||
      static_cast<size_t>(m_nGmmNum) * 4 > s->Remaining()) {
    DNN_ERROR("Failed to load m_nGmmNum.");
    return false;
  }
  DNN_INFO("the total number of gmm is %d, the real feature size is %d", m_nGmmNum, m_nFeatDim);
  m_pLogPrioriCount.assign(static_cast<size_t>(m_nGmmNum), 0.0f);
  m_pLogPrior.assign(static_cast<size_t>(m_nGmmNum), 0);
  for (int i = 0; i < m_nGmmNum; ++i) {
    float& p = m_pLogPrioriCount[static_cast<size_t>(i)];
    if (!s->ReadF32(&p) || !std::isfinite(p)) {
      DNN_ERROR("Failed to load m_pLogPrioriCount.");
      return false;
    }
    m_pLogPrior[static_cast<size_t>(i)] = m_pLogMath->ToFixed(static_cast<double>(p));
  }
  return true;
}

// Reads the layer headers, then the weights and biases of the later layers, then those of layer 0.
// Afterwards it links the layers to their stretches, checks the layout and allocates the working
// buffers, whose sizes depend on that check.
bool DnnAcous::LoadDnnLayerPara(ResourceFile* s) {
  if (!s->ReadI32(&m_nDnnLayerNum)) {
    DNN_ERROR("Failed to load m_nDnnLayerNum.");
    return false;
  }
  DNN_INFO("the total number of dnn layer is %d", m_nDnnLayerNum);
  if (m_nDnnLayerNum < 2 || m_nDnnLayerNum > kMaxLayers) {
    DNN_ERROR("the dnn layer number %d isn't in [2, %d]", m_nDnnLayerNum, kMaxLayers);
    return false;
  }
  m_pDnnLayer.assign(static_cast<size_t>(m_nDnnLayerNum), DnnLayer());
  uint64_t otherWeights = 0, otherBiases = 0;
  for (int i = 0; i < m_nDnnLayerNum; ++i) {
    DnnLayer& l = m_pDnnLayer[static_cast<size_t>(i)];
    float scale = 0.0f;
    if (!s->ReadI32(&l.nOutNum) || !s->ReadI32(&l.nInNum) || !s->ReadBytes(&l.bSoftmax, 1) || !s->ReadF32(&scale)) {
      DNN_ERROR("Failed to load m_pDnnLayer[%d].", i);
      return false;
    }
    DNN_INFO("the layer-%d: %d * %d", i, l.nOutNum, l.nInNum);
    const bool last = i == m_nDnnLayerNum - 1;
    // Together with the next check this allows the softmax flag on the last layer and nowhere
    // else, which is what Forward assumes when it sends that layer to OutputLayer.
    if (l.bSoftmax && !last) {
      DNN_ERROR("no last layer but softmax");
      return false;
    }
    if (!l.bSoftmax && last) {
      DNN_ERROR("last layer but sigmoid");
      return false;
    }
    if (l.nOutNum < 1 || l.nOutNum > kMaxWidth || l.nInNum < 1 || l.nInNum > kMaxWidth || !std::isfinite(scale) ||
        !(scale > 0.0f)) {
      DNN_ERROR("the layer-%d: %d * %d with scale %g is out of range", i, l.nOutNum, l.nInNum,
                static_cast<double>(scale));
      return false;
    }
    l.fScale = scale / 127.0f / 255.0f;
    for (int j = 0; j < 255; ++j) {
      // This is the inverse sigmoid of (j + 0.5) / 255, so counting the thresholds reached yields
      // 255 times the sigmoid, rounded to the nearest integer. The values run from about -6.23 at
      // j = 0 through 0 at j = 127 to about 6.23 at j = 254.
      const float d = static_cast<float>(std::log(2.0 * j + 1.0) - std::log(509.0 - 2.0 * j));
      // The thresholds are moved into accumulator units, 10000 per unit for layer 0 and 1 / fScale
      // for the others. Rounding up loses nothing: an integer accumulator reaches d / fScale
      // exactly when it reaches the next integer above it.
      const float t = i == 0 ? std::ceil(d * 100.0f * 100.0f) : std::ceil(d / l.fScale);
      // The bound is the largest float below 2^31, so the cast to int32 stays in range; a tiny
      // scale is what can exceed it.
      if (!(std::fabs(t) < 2147483520.0f)) {
        DNN_ERROR("the layer-%d scale %g leaves its thresholds out of range", i, static_cast<double>(scale));
        return false;
      }
      l.pThreshold[j] = static_cast<int32_t>(t);
    }
    if (i > 0) {
      otherWeights += static_cast<uint64_t>(l.nOutNum) * static_cast<uint64_t>(l.nInNum);
      otherBiases += static_cast<uint64_t>(l.nOutNum);
    }
  }
  DnnLayer& first = m_pDnnLayer[0];
  const uint64_t firstWeights = static_cast<uint64_t>(first.nOutNum) * static_cast<uint64_t>(first.nInNum);
  int32_t weightAlloc = 0, biasAlloc = 0;
  if (!s->ReadI32(&weightAlloc)) {
    DNN_ERROR("Failed to load m_nOtherLayerWeightAlloc.");
    return false;
  }
  DNN_INFO("the total dnn weight alloc is %d", weightAlloc);
  // The count in the file covers all layers, although only the bytes of layers 1 and up follow
  // here. As it is a non-negative int32 and must match exactly, otherWeights fits an int32 too.
  if (weightAlloc < 0 || static_cast<uint64_t>(weightAlloc) != firstWeights + otherWeights ||
      otherWeights > s->Remaining()) {
    DNN_ERROR("Failed to load m_nOtherLayerWeightAlloc.");
    return false;
  }
  m_nOtherLayerWeightAlloc = static_cast<int32_t>(otherWeights);
  m_pOtherLayerWeightBuffer.assign(otherWeights, 0);
  if (!s->ReadBytes(m_pOtherLayerWeightBuffer.data(), otherWeights)) {
    DNN_ERROR("Failed to load m_pOtherLayerWeightBuffer.");
    return false;
  }
  if (!s->ReadI32(&biasAlloc)) {
    DNN_ERROR("Failed to load m_nOtherLayerBiasAlloc.");
    return false;
  }
  DNN_INFO("the total dnn bias alloc is %d", biasAlloc);
  if (biasAlloc < 0 || static_cast<uint64_t>(biasAlloc) != static_cast<uint64_t>(first.nOutNum) + otherBiases ||
      otherBiases * 4 > s->Remaining()) {
    DNN_ERROR("Failed to load m_nOtherLayerBiasAlloc.");
    return false;
  }
  m_nOtherLayerBiasAlloc = static_cast<int32_t>(otherBiases);
  m_pOtherLayerBiasBuffer.assign(otherBiases, 0);
  for (int32_t& b : m_pOtherLayerBiasBuffer) {
    if (!s->ReadI32(&b)) {
      DNN_ERROR("Failed to load m_pOtherLayerBiasBuffer.");
      return false;
    }
  }
  // With the total size checked here, the reads in the loop below cannot run past the section and
  // their results are ignored.
  if (firstWeights * 2 > s->Remaining()) {
    DNN_ERROR("Failed to load the first layer weight");
    return false;
  }
  m_pFirstLayerWeight.assign(firstWeights, 0);
  for (int16_t& w : m_pFirstLayerWeight) {
    uint16_t u = 0;
    s->ReadU16(&u);
    w = static_cast<int16_t>(u);
  }
  if (static_cast<uint64_t>(first.nOutNum) * 4 > s->Remaining()) {
    DNN_ERROR("Failed to load the first layer bias");
    return false;
  }
  m_pFirstLayerBias.assign(static_cast<size_t>(first.nOutNum), 0);
  for (int32_t& b : m_pFirstLayerBias) s->ReadI32(&b);
  // Layers 1.. take consecutive stretches; each bias absorbs 128 x its row's weights so that the
  // activations can be fed as signed bytes a - 128.
  size_t w = 0, b = 0;
  for (int i = 1; i < m_nDnnLayerNum; ++i) {
    DnnLayer& l = m_pDnnLayer[static_cast<size_t>(i)];
    l.pWeight = m_pOtherLayerWeightBuffer.data() + w;
    l.pBias = m_pOtherLayerBiasBuffer.data() + b;
    for (int r = 0; r < l.nOutNum; ++r) {
      int64_t sum = 0;
      for (int c = 0; c < l.nInNum; ++c) sum += m_pOtherLayerWeightBuffer[w + static_cast<size_t>(r) * l.nInNum + c];
      int32_t& bias = m_pOtherLayerBiasBuffer[b + static_cast<size_t>(r)];
      // Example: weights 3 and -1, activations 200 and 50, bias 10 give 600 - 50 + 10 = 560. The
      // stored bias becomes 10 + 128 * 2 = 266, the inputs become 72 and -78, and 216 + 78 + 266
      // is again 560. The sum is taken in 64 bits so that an overflow is detected rather than
      // wrapped.
      const int64_t adjusted = static_cast<int64_t>(bias) + 128 * sum;
      if (adjusted < INT32_MIN || adjusted > INT32_MAX) {
        DNN_ERROR("the bias of layer-%d row %d is out of range", i, r);
        return false;
      }
      bias = static_cast<int32_t>(adjusted);
    }
    w += static_cast<size_t>(l.nOutNum) * static_cast<size_t>(l.nInNum);
    b += static_cast<size_t>(l.nOutNum);
  }
  // GetScore uses one index for both the outputs and the priors, so the two counts have to be
  // equal.
  if (m_pDnnLayer.back().nOutNum != m_nGmmNum) {
    DNN_ERROR("the dnn output num isn't equal to gmm num");
    return false;
  }
  if (!CheckLayout()) return false;
  const size_t g = static_cast<size_t>(m_nGmmNum);
  int maxIn = 0;
  for (int i = 1; i < m_nDnnLayerNum; ++i) maxIn = std::max(maxIn, m_pDnnLayer[static_cast<size_t>(i)].nInNum);
  for (int i = 0; i + 1 < m_nDnnLayerNum; ++i) m_maxHidden = std::max(m_maxHidden, m_pDnnLayer[static_cast<size_t>(i)].nOutNum);
  // A block has at most five pairs, so the buffers sized for ten are at most half used.
  m_pCacheTag.assign(10 * g, -1);
  m_pCacheVal.assign(10 * g, 0);
  m_pVecDnnInput.assign(10 * static_cast<size_t>(first.nInNum), 0);
  m_pVecDnnOutput.assign(10 * g, 0.0f);
  m_pVecDnnOutputFixedPoint.assign(10 * g, 0);
  m_pVecTmpIn.assign(10 * static_cast<size_t>(maxIn), 0);
  if (m_bTimeDelay) {
    // Every hidden layer gets its own ring. The slot size of layer 0 serves them all because
    // CheckLayout accepted only hidden layers of equal width.
    m_pVecTmpOut.assign(static_cast<size_t>(m_nDnnLayerNum - 1) * kRingSlots * static_cast<size_t>(first.nOutNum), 0);
    for (int i = 0; i + 1 < m_nDnnLayerNum; ++i) {
      m_pDnnLayer[static_cast<size_t>(i)].pRing =
          m_pVecTmpOut.data() + static_cast<size_t>(i) * kRingSlots * static_cast<size_t>(first.nOutNum);
    }
  } else {
    m_pVecTmpOut.assign(10 * static_cast<size_t>(m_maxHidden), 0);
  }
  m_pSoftMaxSumLogFixedPoint.assign(10, 0);
  return true;
}

// Chooses the layout and verifies the widths on which the unchecked copies in Forward rely. It
// must run before the buffers are allocated, since m_bTimeDelay decides how m_pVecTmpOut is
// divided.
bool DnnAcous::CheckLayout() {
  const DnnLayer& first = m_pDnnLayer[0];
  m_bTimeDelay = first.nInNum <= kTimeDelayMaxInput;
  bool ok = true;
  if (m_bTimeDelay) {
    ok = m_nDnnLayerNum == 4 && first.nInNum == 5 * m_nFeatDim;
    for (int i = 1; ok && i < 4; ++i) {
      const DnnLayer& l = m_pDnnLayer[static_cast<size_t>(i)];
      ok = l.nInNum == 2 * first.nOutNum && (i == 3 || l.nOutNum == first.nOutNum);
    }
  } else {
    // Divisibility by 11 decides between the two splice widths. With 75 features, 825 inputs mean
    // 11 frames, while 1200 is not a multiple of 11 and is taken as 16 frames.
    const int frames = first.nInNum % 11 == 0 ? 11 : 16;
    ok = static_cast<int64_t>(first.nInNum) == static_cast<int64_t>(frames) * m_nFeatDim;
    for (int i = 1; ok && i < m_nDnnLayerNum; ++i) {
      ok = m_pDnnLayer[static_cast<size_t>(i)].nInNum == m_pDnnLayer[static_cast<size_t>(i - 1)].nOutNum;
    }
  }
  if (!ok) {
    DNN_ERROR("the dnn layers don't fit the %s layout of %d-float frames", m_bTimeDelay ? "time-delay" : "spliced",
              m_nFeatDim);
  }
  return ok;
}

bool DnnAcous::LoadHmm(ResourceFile* s) {
  if (!s->ReadI32(&m_nHmmNum) || m_nHmmNum < 0) {
    DNN_ERROR(" Failed to load m_nHmmNum.");
    return false;
  }
  DNN_INFO("the total number of hmm is %d", m_nHmmNum);
  if (!s->ReadI32(&m_nGmmIdxNum) || m_nGmmIdxNum < 0) {
    DNN_ERROR(" Failed to load m_nGmmIdxNum.");
    return false;
  }
  // Five int32 fields for each HMM plus the state indices. This one check covers all the integer
  // reads below, whose results are therefore not tested. The names are left out because they may
  // be cut short.
  const uint64_t need = 20ull * static_cast<uint64_t>(m_nHmmNum) + 4ull * static_cast<uint64_t>(m_nGmmIdxNum);
  if (need > s->Remaining()) {
    DNN_ERROR(" Failed to alloc m_pHmm, size[%lu].", static_cast<unsigned long>(need));
    return false;
  }
  m_pHmm.assign(static_cast<size_t>(m_nHmmNum), HmmModel());
  m_pGmmInds.assign(static_cast<size_t>(std::max(m_nHmmNum, m_nGmmIdxNum)), 0);
  // The section stores each field as a column over all HMMs, hence one loop for each field instead
  // of one for each model.
  for (HmmModel& h : m_pHmm) s->ReadI32(&h.m_nStatesNum);
  for (HmmModel& h : m_pHmm) s->ReadI32(&h.m_nGmmIndsStart);
  for (HmmModel& h : m_pHmm) s->ReadI32(&h.m_nTransMatrixInds);
  for (HmmModel& h : m_pHmm) s->ReadI32(&h.m_id);
  for (HmmModel& h : m_pHmm) s->ReadI32(&h.m_id2);
  for (int i = 0; i < m_nGmmIdxNum; ++i) s->ReadI32(&m_pGmmInds[static_cast<size_t>(i)]);
  // Each HMM's stretch of state indices must lie inside the table: with 10 indices, a start of 8
  // and 3 states is refused. The sum is formed in 64 bits so that large values cannot wrap past
  // the test.
  for (const HmmModel& h : m_pHmm) {
    if (h.m_nStatesNum < 0 || h.m_nGmmIndsStart < 0 ||
        static_cast<int64_t>(h.m_nGmmIndsStart) + h.m_nStatesNum > m_nGmmIdxNum) {
      DNN_ERROR(" Failed to load m_nGmmIndsStart.");
      return false;
    }
  }
  // A short read of the names is not an error.
  for (HmmModel& h : m_pHmm) {
    // With 100 bytes left the first name gets 64, the second 36 and the rest stay empty. The
    // records start zeroed, so a partial name is already terminated; the forced last byte matters
    // for a name that fills all 64.
    const size_t n = std::min<size_t>(sizeof(h.szName), s->Remaining());
    s->ReadBytes(h.szName, n);
    h.szName[sizeof(h.szName) - 1] = '\0';
  }
  return true;
}

// Frame numbers start again at 0 in each utterance, so without this a score cached for the same
// frame of the previous utterance would be returned. The tag -1 matches no frame from 0 up.
void DnnAcous::ResetCache() { std::fill(m_pCacheTag.begin(), m_pCacheTag.end(), -1); }

// Maps a frame position to its ring slot, one slot for two frames. The valid address lasts until
// the buffers are released, but its contents are overwritten by the position 200 frames later; the
// longest reach in the layout, 14 frames from write to read in layer 2's ring, is far shorter.
int8_t* DnnAcous::RingSlot(int layer, int position) {
  // Halves rounding down, also below zero, where plain division would round towards zero and let
  // -1 share a slot with 0. Position -18 gives -9 and then slot 91.
  int half = position >= 0 ? position / 2 : -((1 - position) / 2);
  int slot = half % kRingSlots;
  if (slot < 0) slot += kRingSlots;
  return m_pDnnLayer[static_cast<size_t>(layer)].pRing + static_cast<size_t>(slot) * m_pDnnLayer[0].nOutNum;
}

void DnnAcous::ConvertInputs(const float* const* rows, int rowCount, int b) {
  const int cols = m_pDnnLayer[0].nInNum;
  const int frames = cols / m_nFeatDim;
  // Time-delay input covers c + 6 to c + 10, the spliced layouts c - 5 to c + 5 or c - 10 to c +
  // 5.
  const int firstOffset = m_bTimeDelay ? 6 : (frames == 11 ? -5 : -10);
  for (int k = 0; k < m_nPairNum; ++k) {
    const int c = b + 2 * k;
    int16_t* out = m_pVecDnnInput.data() + static_cast<size_t>(k) * cols;
    for (int f = 0; f < frames; ++f) {
      int idx = c + firstOffset + f;
      if (idx < 0) idx = 0;
      // With 30 rows, frame 34 reads row 29. The upper clamp comes second so that an empty
      // utterance ends at -1, which the test below turns into zero input.
      if (idx >= rowCount) idx = rowCount - 1;
      int16_t* dst = out + static_cast<size_t>(f) * m_nFeatDim;
      if (idx < 0 || !rows) {
        std::fill(dst, dst + m_nFeatDim, 0);
        continue;
      }
      const float* src = rows[idx];
      for (int d = 0; d < m_nFeatDim; ++d) dst[d] = ToInput(src[d]);
    }
  }
}

void DnnAcous::HiddenFirst(int k, int8_t* out) const {
  const DnnLayer& l = m_pDnnLayer[0];
  const int16_t* x = m_pVecDnnInput.data() + static_cast<size_t>(k) * l.nInNum;
  for (int r = 0; r < l.nOutNum; ++r) {
    const int32_t dot = Dot16(m_pFirstLayerWeight.data() + static_cast<size_t>(r) * l.nInNum, x, l.nInNum);
    // Adding as unsigned gives defined wrapping where a signed overflow would be undefined.
    const int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(m_pFirstLayerBias[static_cast<size_t>(r)]) +
                                             static_cast<uint32_t>(dot));
    out[r] = Activation(l.pThreshold, acc);
  }
}

void DnnAcous::Hidden(const DnnLayer& l, int, const int8_t* in, int8_t* out) const {
  for (int r = 0; r < l.nOutNum; ++r) {
    const int32_t dot = Dot8(l.pWeight + static_cast<size_t>(r) * l.nInNum, in, l.nInNum);
    const int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(l.pBias[r]) + static_cast<uint32_t>(dot));
    out[r] = Activation(l.pThreshold, acc);
  }
}

// Stores the scaled value of each output for pair k, as float and in fixed point, and accumulates
// the log of the sum of their exponentials, the softmax denominator. The normalisation itself is
// left to GetScore, so outputs that no arc asks for cost no further work.
void DnnAcous::OutputLayer(const DnnLayer& l, int k, const int8_t* in) {
  const size_t at = static_cast<size_t>(k) * static_cast<size_t>(m_nGmmNum);
  // Log zero is the neutral start for a sum in the log domain.
  int32_t sum = m_pLogMath->LogZero();
  for (int r = 0; r < l.nOutNum; ++r) {
    const int32_t dot = Dot8(l.pWeight + static_cast<size_t>(r) * l.nInNum, in, l.nInNum);
    const int32_t acc = static_cast<int32_t>(static_cast<uint32_t>(l.pBias[r]) + static_cast<uint32_t>(dot));
    const float value = static_cast<float>(acc) * l.fScale;
    m_pVecDnnOutput[at + static_cast<size_t>(r)] = value;
    const int32_t fixed = m_pLogMath->ToFixed(static_cast<double>(value));
    m_pVecDnnOutputFixedPoint[at + static_cast<size_t>(r)] = fixed;
    sum = m_pLogMath->Add(sum, fixed);
  }
  m_pSoftMaxSumLogFixedPoint[static_cast<size_t>(k)] = sum;
}

int DnnAcous::Forward(const float* const* rows, int rowCount, int t) {
  if (m_pDnnLayer.empty()) return 0;
  int b;
  if (t >= 0) {
    // For t = 23 the block starts at 20 and (23 - 20 + 2) / 2 = 2 pairs are computed, at 20 and
    // 22; t = 29 gives the full five.
    b = t - t % 10;
  } else {
    // Negative frames serve only to fill the rings, which the spliced layout lacks. A negative t
    // has to be the last frame of its block: -21 gives the pairs from -30 to -22.
    if (!m_bTimeDelay) return 0;
    b = t - 9;
  }
  m_nPairNum = (t - b + 2) / 2;
  ConvertInputs(rows, rowCount, b);
  const int layers = m_nDnnLayerNum;
  if (m_bTimeDelay) {
    const int hidden = m_pDnnLayer[0].nOutNum;
    for (int i = 0; i < layers; ++i) {
      // The warm-up passes stop here: t = -21 runs layers 0 and 1, while -11 and -1 also run layer
      // 2. Some early pairs read slots not yet written for this utterance, but their results never
      // reach a pair from frame 0 on.
      if (t < kStartFrame[i]) return 0;
      const DnnLayer& l = m_pDnnLayer[static_cast<size_t>(i)];
      for (int k = 0; k < m_nPairNum; ++k) {
        const int c = b + 2 * k;
        if (i == 0) {
          HiddenFirst(k, RingSlot(0, c + kWriteAt[0]));
          continue;
        }
        int8_t* in = m_pVecTmpIn.data() + static_cast<size_t>(k) * l.nInNum;
        // The first position was usually written by an earlier pair. For layer 1 it is c + 4, left
        // by the pair at c - 4, so the first two pairs of a block depend on the previous block;
        // skipping a block would mix in old activations.
        std::memcpy(in, RingSlot(i - 1, c + kGatherAt[i][0]), static_cast<size_t>(hidden));
        std::memcpy(in + hidden, RingSlot(i - 1, c + kGatherAt[i][1]), static_cast<size_t>(hidden));
        if (i == layers - 1) {
          OutputLayer(l, k, in);
        } else {
          Hidden(l, i, in, RingSlot(i, c + kWriteAt[i]));
        }
      }
    }
    return 0;
  }
  for (int i = 0; i < layers; ++i) {
    const DnnLayer& l = m_pDnnLayer[static_cast<size_t>(i)];
    for (int k = 0; k < m_nPairNum; ++k) {
      const int8_t* in = m_pVecTmpIn.data() + static_cast<size_t>(k) * l.nInNum;
      if (i == layers - 1) {
        OutputLayer(l, k, in);
      } else if (i == 0) {
        HiddenFirst(k, m_pVecTmpOut.data() + static_cast<size_t>(k) * l.nOutNum);
      } else {
        Hidden(l, i, in, m_pVecTmpOut.data() + static_cast<size_t>(k) * l.nOutNum);
      }
    }
    if (i < layers - 1) {
      // The pairs are packed at this layer's output width, which CheckLayout made equal to the
      // next layer's input width, so the copy lands where the next pass looks.
      std::memcpy(m_pVecTmpIn.data(), m_pVecTmpOut.data(), static_cast<size_t>(m_nPairNum) * l.nOutNum);
    }
  }
  return 0;
}

// Valid only for frames of the block Forward computed last, because the frame is reduced modulo 10
// and older blocks are overwritten. Frames 26 and 27 both read pair 3 and get the same score. An
// output index out of range yields kScoreFloor.
int32_t DnnAcous::GetScore(int t, int s) {
  if (s < 0 || s >= m_nGmmNum) return kScoreFloor;
  int m = t % 10;
  if (m < 0) m += 10;
  const size_t index = static_cast<size_t>(m / 2) * static_cast<size_t>(m_nGmmNum) + static_cast<size_t>(s);
  // The tag holds the full frame number, so frame 27 does not take the value left by frame 17 in
  // the same entry.
  if (m_pCacheTag[index] != t) {
    m_pCacheTag[index] = t;
    // With an output of 500, a log sum of 900 and a log prior of -1200 the score is 500 - 900 +
    // 1200 = 800. Both terms are widened first, so neither the subtraction nor the negation can
    // overflow.
    m_pCacheVal[index] = AddScore(static_cast<int64_t>(m_pVecDnnOutputFixedPoint[index]) -
                                      m_pSoftMaxSumLogFixedPoint[static_cast<size_t>(m / 2)],
                                  -static_cast<int64_t>(m_pLogPrior[static_cast<size_t>(s)]));
  }
  return m_pCacheVal[index];
}

}  // namespace kws
