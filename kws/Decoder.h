// The search of grammar mode: frame-synchronous Viterbi token passing over the keyword grammar
// network, scored by the acoustic model. A path (token) sits on one model of a slot's lexical
// network; it enters from its parent's exit score every frame, moves through its states, and is
// extended inside the slot, across slot boundaries (the link records resolve the boundary
// triphones) and out of garbage groups. Beam pruning (with a histogram that tightens it towards
// nBeamNum paths), n-best limits and recombination of equal paths keep the active set bounded.
// A keyword is reported by the finish-soon rule: for three frames in a row the best path has left
// an "_END" slot's last model (or sits at a slot-final position behind one).
//
//   SetParam (once) -> { Release -> Init -> Decode (growing frame counts)... -> GetResult }...
//
// Paths come from a pool that keeps what it freed, so a warm search allocates nothing per frame.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kws/DecNet.h"
#include "kws/RecogList.h"

namespace kws {

class Config;
class DnnAcous;

struct DecPath {
  DecPath* parent = nullptr;
  int32_t scores[6];
  GrammarNode* link = nullptr;  // the slot the path is in is this node's link's target
  LexNode* node = nullptr;
  const HmmRecord* model = nullptr;
  LinkNode* pending = nullptr;  // a slot-final model made towards a particular next slot
  const char* phrase = nullptr;
  bool extended = false;
  bool alive = false;
  bool retired = false;
  uint32_t children = 0;
  int32_t frames = 0;
  DList<DecPath>::Cell* cell = nullptr;
  DecPath* nextFree = nullptr;
};

struct Sentence {
  std::string text, action, name;
  int endFlag = -1;
  int id = -1;
  int32_t score = 0;
  std::vector<const char*> phrases;
};

class Decoder {
 public:
  static constexpr int kMaxPrunLevel = 100;
  static constexpr int kMaxGarbageGroups = 1024;
  static constexpr size_t kMaxSentenceText = 1023;

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { Release(); }

  // -1 for prunLevel outside 1..100 or nGbgNum outside 0..1024.
  int SetParam(const Config& config);
  bool Init(DecNet* net, DnnAcous* model);
  void Release();
  // As DecoderWfst::Decode; 1 when the finish-soon rule fired, else 0; -1 on failure.
  int Decode(const float* const* rows, int rowCount, int from, int to, bool last);
  // Builds the sentences of the surviving paths; their number, or -1.
  int GetResult();

  const std::vector<Sentence>& Results() const { return m_results; }
  int ActivePaths() const { return m_active.Count(); }
  int PrunStep() const { return m_prunStep; }

 private:
  int FrameStep(int t);
  void UpdatePath(DecPath* p, int t);
  int ExtendPaths();
  int ExtendInside(DecPath* p);
  int ExtendOutside(DecPath* p);
  // Paths on Z's target (or on each of its children) in the target slot, with link.
  int EnterTarget(DecPath* parent, const LinkNode* z, GrammarNode* link);
  int MakePath(DecPath* parent, LexNode* node, const HmmRecord* model, GrammarNode* link, LinkNode* pending,
               const char* phrase);
  void NBestInsert(std::vector<DecPath*>* list, DecPath* p, int n);
  void Prune();
  void FindBest();
  int BeamPrune(int64_t beam, bool counting);
  void RepeatPrune();
  void Sweep();
  bool FinishSoon();
  void Free(DecPath* p);
  DecPath* Allocate();
  void Kill(DecPath* p);

  static Slot* SlotOf(const DecPath* p) { return p->link && p->link->link ? p->link->link->to : nullptr; }
  static int32_t ExitScore(const DecPath* p);
  static int32_t BestScore(const DecPath* p);
  static bool HasScore(const DecPath* p);

  bool m_repeatPrune = false, m_stepPrune = false, m_nbestPrune = false, m_framePrune = false, m_finishSoon = false;
  int32_t m_prunLevel = 10, m_prunThres = 7000, m_prunStep = 700;
  int32_t m_hist[kMaxPrunLevel] = {};
  int32_t m_nPrunFrame = 5;
  int32_t m_finishFrames = 3;
  int32_t m_gbgPenal = -100, m_loopPenal = 0, m_phraseTailPenal = 0, m_phnTailPenal = 0;
  int32_t m_nBest = 10, m_nGbgBest = 1, m_nBeamNum = 3000, m_nGbgNum = 1;
  DList<DecPath> m_active;
  DecNet* m_net = nullptr;
  DnnAcous* m_model = nullptr;
  std::vector<Sentence> m_results;
  DecPath* m_best = nullptr;
  int32_t m_bestScore = 0;
  int32_t m_finishCounter = 0;

  // Work lists reused every frame.
  std::vector<DecPath*> m_finals;
  std::vector<std::vector<DecPath*>> m_groups;
  struct RepeatKey {
    const void* link;
    const void* node;
    const void* model;
    uint32_t age;
    DecPath* path;
  };
  std::vector<RepeatKey> m_repeat;
  std::vector<std::unique_ptr<DecPath[]>> m_blocks;
  DecPath* m_free = nullptr;
};

}  // namespace kws
