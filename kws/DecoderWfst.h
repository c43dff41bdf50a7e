// The search of WFST mode: a dense Viterbi pass over the current graph of the WFST network, one
// token per state and frame, scored by the acoustic model. States 2 and 4 are filler states (arcs
// leaving them put a token in filler, arcs leaving 5 take it out), state 7 gives the label at the
// end of the utterance. The best token's output label tells the result: a label whose symbol holds
// "<halfpos>" is the middle of a keyword (reported once per utterance), any other a keyword.
//
//   SetParam (once) -> { Init -> Decode (growing frame counts)... -> GetResult }...
//
// Frames are decoded ten behind the features (the model looks ten frames ahead). Nothing is
// allocated per frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kws {

class Config;
class DecNetWfst;
class DnnAcous;
struct WfstGraph;

class DecoderWfst {
 public:
  static constexpr int kMaxStates = 32768;

  struct Token {
    int32_t score;
    bool filler;
    int32_t label;
  };

  int SetParam(const Config& config);
  int Init(const DecNetWfst* net, DnnAcous* model);
  // rows holds the frames of the utterance (rowCount rows); from and to the frame counts before
  // and after the new features; last at the utterance end. 1 when a keyword was recognised, 2 when
  // a half position was passed, else 0; -1 on failure.
  int Decode(const float* const* rows, int rowCount, int from, int to, bool last);
  // 1 when a keyword label is known (taking state 7's label when none was recorded), else 0.
  int GetResult();

  int KeywordLabel() const { return m_keyword; }
  int TranThres() const { return m_tranThres; }
  int FinishSoonFrames() const { return m_finishFrames; }
  const Token& CurrentToken(int state) const { return m_tokens[static_cast<size_t>(m_cur * kMaxStates + state)]; }

 private:
  int FrameStep(int t);
  bool IsHalfPos(int label) const;
  bool IsKeyword(int label) const;
  void Reset(int bank);

  const DecNetWfst* m_net = nullptr;
  const WfstGraph* m_graph = nullptr;
  DnnAcous* m_model = nullptr;
  int m_finishFrames = 1;
  int m_confidence = 0;
  int m_tranThres = 20;
  int m_acousByFrame = 2;
  std::vector<Token> m_tokens;  // two banks of kMaxStates
  std::vector<int32_t> m_arcOutput;  // network output of each labelled arc's input
  int m_lastFrame = 0;
  int m_lastState = 0;
  int m_cur = 0, m_nxt = 1;
  int32_t m_bestScore = 0;
  int m_bestState = 0;
  int m_keywordFrames = 0;
  bool m_halfSeen = false;
  int m_keyword = -1;
};

}  // namespace kws
