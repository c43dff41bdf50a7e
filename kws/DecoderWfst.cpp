// The WFST decoder.
#include "kws/DecoderWfst.h"

#include <string>

#include "kws/DecConfig.h"
#include "kws/DecNetWfst.h"
#include "kws/DnnAcous.h"
#include "kws/LogMath.h"
#include "kws/recog_helpers.h"

namespace kws {

// Searches the current graph of a WFST network for keywords, carrying the best token of each state
// from frame to frame in two alternating banks. Init has to succeed before Decode, which lets
// DecodeSchedule run the model's forward passes and hand each due frame to FrameStep. FrameStep
// reads one bank, fills the other, swaps them and judges the best token's label. GetResult settles
// the answer from the recorded label or from state 7.
#define WDEC_ERROR RecogLog("DecoderWfst", __LINE__, kRecogError)

// Without finishSoon the required frame count becomes 0, which turns off the keyword branch of
// FrameStep: Decode then never returns 1, and a whole keyword is settled only in GetResult.
int DecoderWfst::SetParam(const Config& config) {
  if (!config.finishSoon) m_finishFrames = 0;
  m_confidence = config.getConfidence;
  m_tranThres = config.tranThres;
  m_acousByFrame = config.getAcousByFrame;
  if (m_tranThres < 0 || m_tranThres > 100) {
    RecogLog("DecoderWfst", __LINE__, kRecogWarn)("nTranThres = %d is out [0, 100], we set nTranThres = 20",
                                                  m_tranThres);
    m_tranThres = 20;
  }
  RecogLog("DecoderWfst", __LINE__, kRecogInfo)("the threshold is %d", m_tranThres);
  return 0;
}

// Clears states 0..m_lastState only, so Init sets m_lastState before calling this. kLogZeroScore
// marks a state that no path has reached.
void DecoderWfst::Reset(int bank) {
  Token* t = m_tokens.data() + static_cast<size_t>(bank) * kMaxStates;
  for (int s = 0; s <= m_lastState; ++s) t[s] = Token{kLogZeroScore, false, -1};
}

int DecoderWfst::Init(const DecNetWfst* net, DnnAcous* model) {
  if (!net || !model || net->GraphCount() < 1) {
    WDEC_ERROR("initialize the wfst decoder fail");
    return -1;
  }
  const WfstGraph& g = net->Graph(net->Current());
  // States are indexed 0..maxNode, so 32767 is the highest node number a bank can hold.
  if (g.maxNode >= kMaxStates) {
    WDEC_ERROR("too many wfst node");
    return -1;
  }
  m_net = net;
  m_graph = &g;
  m_model = model;
  if (m_tokens.empty()) m_tokens.assign(2 * static_cast<size_t>(kMaxStates), Token{kLogZeroScore, false, -1});
  m_arcOutput.resize(g.labelled.size());
  for (size_t i = 0; i < g.labelled.size(); ++i) {
    // Entry i belongs to labelled arc i; FrameStep walks both lists with the same index.
    m_arcOutput[i] = static_cast<uint16_t>(g.Output(g.edges[static_cast<size_t>(g.labelled[i])].in));
  }
  m_lastState = g.maxNode;
  Reset(0);
  Reset(1);
  m_cur = 0;
  m_nxt = 1;
  m_tokens[0].score = 0;
  m_keywordFrames = 0;
  m_halfSeen = false;
  m_keyword = -1;
  m_lastFrame = 0;
  return 0;
}

bool DecoderWfst::IsHalfPos(int label) const {
  return label != -1 && m_graph->OutSym(label).find("<halfpos>") != std::string::npos;
}

bool DecoderWfst::IsKeyword(int label) const {
  return label != -1 && m_graph->OutSym(label).find("<halfpos>") == std::string::npos;
}

int DecoderWfst::FrameStep(int t) {
  const WfstGraph& g = *m_graph;
  Token* cur = m_tokens.data() + static_cast<size_t>(m_cur) * kMaxStates;
  Token* nxt = m_tokens.data() + static_cast<size_t>(m_nxt) * kMaxStates;
  Reset(m_nxt);
  const WfstEdge* edges = g.edges.data();
  for (size_t i = 0; i < g.labelled.size(); ++i) {
    const WfstEdge& e = edges[g.labelled[i]];
    const Token& src = cur[e.from];
    if (src.score == kLogZeroScore) continue;
    const int32_t cand = AddScore(AddScore(src.score, m_model->GetScore(t, m_arcOutput[i])), e.weight);
    Token& dst = nxt[e.to];
    // On a tie the arc that came first in the list keeps the state.
    if (dst.score >= cand) continue;
    dst.score = cand;
    dst.filler = src.filler;
    if (e.from == 2 || e.from == 4) {
      dst.filler = true;
    } else if (e.from == 5) {
      dst.filler = false;
    }
    dst.label = e.out > 0 ? e.out : src.label;
    if (dst.filler) dst.label = -1;
  }
  // These arcs consume no frame, so they work inside the new bank. Each list is walked once: a
  // chain of arcs carries a token through only if its arcs are listed in path order.
  for (int list = 0; list < 2; ++list) {
    const std::vector<int32_t>& arcs = list == 0 ? g.epsilon : g.specialEpsilon;
    for (int32_t a : arcs) {
      const WfstEdge& e = edges[a];
      const Token& src = nxt[e.from];
      if (src.score == kLogZeroScore) continue;
      const int32_t cand = AddScore(src.score, e.weight);
      Token& dst = nxt[e.to];
      if (cand <= dst.score) continue;
      dst = src;
      dst.score = cand;
      if (e.from == 2 || e.from == 4) dst.filler = true;
      if (dst.filler) dst.label = -1;
    }
  }
  m_bestScore = nxt[0].score;
  m_bestState = 0;
  for (int s = 1; s <= m_lastState; ++s) {
    if (nxt[s].score > m_bestScore) {
      m_bestScore = nxt[s].score;
      m_bestState = s;
    }
  }
  const int label = nxt[m_bestState].label;
  int result = 0;
  if (!m_halfSeen && IsHalfPos(label)) {
    m_halfSeen = true;
    m_keyword = label;
    result = 2;
  } else if (m_finishFrames > 0) {
    if (IsKeyword(label)) {
      // A keyword must stay the best label for m_finishFrames frames in a row; another keyword
      // restarts the count at 1, and a frame without one sets it to 0.
      if (label == m_keyword) {
        ++m_keywordFrames;
      } else {
        m_keywordFrames = 1;
        m_keyword = label;
      }
      if (m_keywordFrames >= m_finishFrames) result = 1;
    } else {
      m_keywordFrames = 0;
    }
  }
  m_cur = 1 - m_cur;
  m_nxt = 1 - m_nxt;
  return result;
}

int DecoderWfst::Decode(const float* const* rows, int rowCount, int from, int to, bool last) {
  if (!m_graph || !m_model) return -1;
  m_lastFrame = to - 10 > 0 ? to - 10 : 0;
  bool half = false;
  const int r = DecodeSchedule(m_model, rows, rowCount, from, to, last, [this, &half](int f) {
    const int step = FrameStep(f);
    if (step < 0) {
      WDEC_ERROR("decode the %d-th frame fail", f);
      return -1;
    }
    // A half position does not stop the schedule, so a keyword found later in the same call wins
    // and 1 is returned instead of 2.
    if (step == 2) half = true;
    return step;
  });
  return r != 0 ? r : (half ? 2 : 0);
}

int DecoderWfst::GetResult() {
  if (!m_graph) return 0;
  // A recorded half position is no whole keyword, so state 7's label may still replace it.
  if (!IsKeyword(m_keyword)) {
    const int label = m_lastState >= 7 ? CurrentToken(7).label : -1;
    if (label != -1) m_keyword = label;
  }
  return IsKeyword(m_keyword) ? 1 : 0;
}

}  // namespace kws
