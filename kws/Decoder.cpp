// The grammar decoder's search: frames, the Viterbi step, and extending paths inside and across
// slots.
#include "kws/Decoder.h"

#include <cstring>

#include "kws/DecConfig.h"
#include "kws/DnnAcous.h"
#include "kws/LogMath.h"
#include "kws/recog_helpers.h"

namespace kws {

// Advances a set of paths through the grammar one frame at a time. For each frame Decode runs
// FrameStep, then Prune, then FinishSoon, in that order because the last reads the best path the
// second has found. FrameStep first creates successor paths, whose states are all empty, and then
// lets UpdatePath pull each one's entry score from its parent. ExtendInside handles steps within a
// slot and ExtendOutside steps into the next one; both end in MakePath, which appends to the
// active list, so a path stands after its parent there.
#define DEC_ERROR RecogLog("Decoder", __LINE__, kRecogError)

namespace {

constexpr int kPathBlock = 1024;

bool IsLeaf(const LexNode* n) { return n && !n->down; }

}  // namespace

int Decoder::SetParam(const Config& c) {
  if (c.prunLevel > kMaxPrunLevel || c.prunLevel < 1) {
    DEC_ERROR("prunLevel is too big");
    return -1;
  }
  if (c.nGbgNum < 0 || c.nGbgNum > kMaxGarbageGroups) {
    DEC_ERROR("nGbgNum = %d is out of [0, %d]", c.nGbgNum, kMaxGarbageGroups);
    return -1;
  }
  m_prunThres = TruncToInt(c.prunThres);
  m_prunLevel = c.prunLevel;
  m_prunStep = m_prunThres / m_prunLevel;
  m_gbgPenal = TruncToInt(c.gbgPenal);
  m_loopPenal = TruncToInt(c.loopPenal);
  m_phraseTailPenal = TruncToInt(c.phraseTailPenal);
  m_phnTailPenal = TruncToInt(c.phnTailPenal);
  m_nBest = c.nBest;
  m_nGbgBest = c.nGbgBest;
  m_nBeamNum = c.nBeamNum;
  m_nGbgNum = c.nGbgNum;
  m_nPrunFrame = c.nPrunFrame;
  m_repeatPrune = c.repeatPrune;
  m_stepPrune = c.stepPrune;
  m_nbestPrune = c.nbestPrune;
  m_framePrune = c.framePrune;
  m_finishSoon = c.finishSoon;
  m_groups.assign(static_cast<size_t>(m_nGbgNum), {});
  return 0;
}

bool Decoder::Init(DecNet* net, DnnAcous* model) {
  if (!net || !model) {
    DEC_ERROR("initialize the decoder fail");
    return false;
  }
  m_net = net;
  m_model = model;
  m_finishCounter = 0;
  m_best = nullptr;
  return true;
}

void Decoder::Release() {
  m_results.clear();
  // Kill only marks the paths; Sweep then takes them off the list. The blocks go after that, and
  // m_free must be cleared with them since it points into them.
  for (auto* c = m_active.Oldest(); c; c = c->newer) Kill(c->data);
  Sweep();
  m_active.Clear();
  m_blocks.clear();
  m_free = nullptr;
  m_best = nullptr;
  m_net = nullptr;
  m_model = nullptr;
}

DecPath* Decoder::Allocate() {
  if (!m_free) {
    std::unique_ptr<DecPath[]> block(new (std::nothrow) DecPath[kPathBlock]);
    if (!block) return nullptr;
    for (int i = kPathBlock - 1; i >= 0; --i) {
      block[i].nextFree = m_free;
      m_free = &block[i];
    }
    m_blocks.push_back(std::move(block));
  }
  DecPath* p = m_free;
  m_free = p->nextFree;
  *p = DecPath();
  for (int32_t& s : p->scores) s = kLogZeroScore;
  return p;
}

int Decoder::MakePath(DecPath* parent, LexNode* node, const HmmRecord* model, GrammarNode* link, LinkNode* pending,
                      const char* phrase) {
  // A missing node, model or link drops just this successor and returns 0; -1 is kept for running
  // out of memory, which the callers pass up.
  if (!node || !model || !link) {
    DEC_ERROR("initialize the path fail");
    return 0;
  }
  DecPath* p = Allocate();
  if (!p) {
    DEC_ERROR("alloc the path mem fail");
    return -1;
  }
  p->parent = parent;
  p->node = node;
  p->model = model;
  p->link = link;
  p->pending = pending;
  p->phrase = phrase;
  p->alive = true;
  p->cell = m_active.AddNewest(p);
  if (!p->cell) {
    p->nextFree = m_free;
    m_free = p;
    DEC_ERROR("alloc the path mem fail");
    return -1;
  }
  // This count keeps the parent's record out of the pool while a child still points to it.
  if (parent) ++parent->children;
  return 0;
}

int32_t Decoder::ExitScore(const DecPath* p) {
  const int n = p->model->last;
  // With last == 3 the final state may be skipped: scores of -50 in state 2 and -80 in state 3
  // leave with -50.
  if (n == 3) return p->scores[2] > p->scores[3] ? p->scores[2] : p->scores[3];
  return p->scores[n];
}

int32_t Decoder::BestScore(const DecPath* p) {
  int32_t best = kLogZeroScore;
  for (int k = 0; k <= p->model->last; ++k) best = p->scores[k] > best ? p->scores[k] : best;
  return best;
}

bool Decoder::HasScore(const DecPath* p) { return BestScore(p) != kLogZeroScore; }

int Decoder::Decode(const float* const* rows, int rowCount, int from, int to, bool last) {
  if (!m_net || !m_model) return -1;
  // The grammar decoder too fills the time-delay rings before its first block, so that the first
  // frames never read hidden outputs of an earlier utterance.
  return DecodeSchedule(m_model, rows, rowCount, from, to, last, [this](int f) {
    if (FrameStep(f) < 0) {
      DEC_ERROR("decode the %d-th frame fail", f);
      return -1;
    }
    Prune();
    return FinishSoon() ? 1 : 0;
  });
}

int Decoder::FrameStep(int t) {
  // First paths have no parent to enter from, so state 0 is seeded directly. This happens again
  // whenever the active set has run empty.
  if (m_active.Count() == 0) {
    if (ExtendOutside(nullptr) < 0) {
      DEC_ERROR("extend the %d-th frame fail", t);
      return -1;
    }
    for (auto* c = m_active.Oldest(); c; c = c->newer) {
      c->data->scores[0] = m_model->GetScore(t, c->data->model->states[0]);
    }
    return 0;
  }
  if (ExtendPaths() < 0) {
    DEC_ERROR("extend the pathes fail at %d-th frame", t);
    return -1;
  }
  // Newest first, so a child reads its parent's exit score of the previous frame before the parent
  // moves on to frame t.
  for (auto* c = m_active.Newest(); c; c = c->older) UpdatePath(c->data, t);
  return 0;
}

void Decoder::UpdatePath(DecPath* p, int t) {
  const HmmRecord& m = *p->model;
  int32_t* s = p->scores;
  // Going down from the last state keeps s[k - 1] at its previous-frame value when s[k] reads it.
  for (int k = m.last; k >= 1; --k) {
    const int32_t a = m_model->GetScore(t, m.states[k]);
    if (s[k] != kLogZeroScore) {
      s[k] = AddScore(s[k - 1] > s[k] ? s[k - 1] : s[k], a);
    } else if (s[k - 1] != kLogZeroScore) {
      s[k] = AddScore(s[k - 1], a);
    }
  }
  const int32_t a0 = m_model->GetScore(t, m.states[0]);
  const int32_t e = p->parent ? ExitScore(p->parent) : kLogZeroScore;
  if (e == kLogZeroScore) {
    if (s[0] != kLogZeroScore) s[0] = AddScore(s[0], a0);
    return;
  }
  int64_t v = e;
  const Slot* slot = SlotOf(p);
  if (slot && slot->reject) {
    v += m_gbgPenal;
  } else if (slot && slot->selfLoop && p->parent->pending) {
    v += m_loopPenal;
  }
  // Charged to the entry score where the phrase pointer differs from the parent's, by length: a
  // penalty of -10 and a phrase of 4 bytes add -40.
  if (slot && !slot->reject && !slot->silence && p->phrase && p->phrase != p->parent->phrase) {
    v += static_cast<int64_t>(m_phraseTailPenal) * static_cast<int64_t>(std::strlen(p->phrase));
  }
  v += m_phnTailPenal;
  const int32_t entry = AddScore(v, 0);
  if (s[0] != kLogZeroScore && s[0] > entry) {
    s[0] = AddScore(s[0], a0);
  } else {
    s[0] = AddScore(entry, a0);
  }
}

int Decoder::ExtendPaths() {
  m_finals.clear();
  for (auto& g : m_groups) g.clear();
  // Paths appended by ExtendInside are met later in this same loop, but their exit score is still
  // kLogZeroScore, so they wait.
  for (auto* c = m_active.Oldest(); c; c = c->newer) {
    DecPath* p = c->data;
    if (p->extended || ExitScore(p) == kLogZeroScore) continue;
    // Not marked as extended, so the path is tried again once it has lasted m_nPrunFrame frames.
    if (m_framePrune && p->frames < m_nPrunFrame) continue;
    const LexNode* child = p->node->down;
    if (IsLeaf(child)) {
      if (m_nbestPrune) {
        NBestInsert(&m_finals, p, m_nBest);
      } else {
        m_finals.push_back(p);
      }
    } else if (child && (!child->model.None() || !IsLeaf(child->down))) {
      if (ExtendInside(p) < 0) {
        DEC_ERROR("extend path inside slot fail");
        return -1;
      }
    }
    p->extended = true;
  }
  for (auto* c = m_active.Oldest(); c; c = c->newer) {
    DecPath* p = c->data;
    const LexNode* child = p->node->down;
    // Picks paths that stand before a model-less node leading to a leaf. The extended flag is not
    // consulted, so the same path may be chosen in several frames.
    if (!child || !child->model.None() || !IsLeaf(child->down) || ExitScore(p) == kLogZeroScore) continue;
    int group = 0;
    const Slot* slot = SlotOf(p);
    if (slot && slot->reject) {
      const size_t d = slot->name.find_first_of("0123456789");
      if (d != std::string::npos) {
        group = 0;
        for (size_t i = d; i < slot->name.size() && slot->name[i] >= '0' && slot->name[i] <= '9'; ++i) {
          // The first run of digits in the name is the group, so x12y3 gives 12. Stopping above
          // kMaxGarbageGroups prevents overflow, and the range check below then drops the path.
          group = group * 10 + (slot->name[i] - '0');
          if (group > kMaxGarbageGroups) break;
        }
      }
    }
    if (group >= m_nGbgNum) continue;
    NBestInsert(&m_groups[static_cast<size_t>(group)], p, m_nGbgBest);
  }
  for (DecPath* p : m_finals) {
    if (ExtendOutside(p) < 0) {
      DEC_ERROR("extend the path ouside the slot fail");
      return -1;
    }
  }
  for (const auto& g : m_groups) {
    for (DecPath* p : g) {
      if (ExtendOutside(p) < 0) {
        DEC_ERROR("extend the path ouside the slot fail");
        return -1;
      }
    }
  }
  return 0;
}

int Decoder::ExtendInside(DecPath* p) {
  const Slot* slot = SlotOf(p);
  const SlotLink* self = slot && slot->selfLoop ? m_net->FindSlotLink(slot, slot) : nullptr;
  for (LexNode* s = p->node->down; s; s = s->next) {
    LexNode* x = s;
    const LexNode* group = nullptr;
    if (!IsLeaf(x->down) && x->down) {
      if (!x->model.None()) {
        if (MakePath(p, x, x->model.hmm, p->link, nullptr, p->phrase ? p->phrase : x->phrase) < 0) return -1;
      } else {
        // A model-less node is stepped over: the path sits on its child but takes this node's
        // phrase.
        group = x;
        x = x->down;
      }
    }
    if (IsLeaf(x->down)) {
      // The model before a leaf depends on what follows the slot, so the leaf number k selects
      // link records and one path is made per record of each possible next slot, remembering that
      // record as pending.
      const size_t k = static_cast<size_t>(x->down->leaf);
      const char* phrase = group ? group->phrase : p->phrase;
      GrammarNode* chain = p->link->child;
      if (chain) {
        for (GrammarNode* t = chain; t; t = t->sibling) {
          if (k >= t->link->lists.size()) continue;
          for (LinkNode* z : t->link->lists[k]) {
            if (MakePath(p, x, z->up, t, z, phrase) < 0) return -1;
          }
        }
      } else if (p->link->tail && p->link->tail->endLink && k < p->link->tail->endLink->lists.size() &&
                 !p->link->tail->endLink->lists[k].empty()) {
        LinkNode* z = p->link->tail->endLink->lists[k][0];
        if (MakePath(p, x, z->up, p->link, z, phrase) < 0) return -1;
      }
      if (self && k < self->lists.size()) {
        for (LinkNode* z : self->lists[k]) {
          if (MakePath(p, x, z->up, p->link, z, phrase) < 0) return -1;
        }
      }
    }
    // Once the phrase is set, only the first child is followed.
    if (p->phrase) break;
    // A tail-side ring is never walked: its nodes are not children of this one.
    if (s->tailSide) break;
  }
  return 0;
}

int Decoder::EnterTarget(DecPath* parent, const LinkNode* z, GrammarNode* link) {
  LexNode* target = z->target;
  if (!target) return 0;
  // A record with its own entry model gives one path on the target; otherwise each child of the
  // target starts one with its own model.
  if (z->down) return MakePath(parent, target, z->down, link, nullptr, target->phrase);
  for (LexNode* c = target->down; c; c = c->next) {
    if (MakePath(parent, c, c->model.hmm, link, nullptr, c->phrase) < 0) return -1;
    if (c->tailSide) break;
  }
  return 0;
}

int Decoder::ExtendOutside(DecPath* p) {
  if (p && p->pending) {
    if (EnterTarget(p, p->pending, p->link) < 0) return -1;
    // Until now the path may have carried the link of the slot it leads to. With the successors
    // made, it takes its parent's link, so a traceback through SlotOf names the slot it was
    // reached in.
    if (p->parent) p->link = p->parent->link;
    return 0;
  }
  GrammarNode* chain = p ? p->link->child : m_net->Root();
  size_t k = 0;
  if (p) {
    const LexNode* child = p->node->down;
    // A final path without a pending record ends here: its child is itself the leaf, so
    // child->down is null.
    if (!child || !IsLeaf(child->down)) return 0;
    k = static_cast<size_t>(child->down->leaf);
  }
  for (GrammarNode* t = chain; t; t = t->sibling) {
    if (k >= t->link->lists.size()) continue;
    for (LinkNode* x : t->link->lists[k]) {
      if (EnterTarget(p, x, t) < 0) return -1;
    }
  }
  const Slot* slot = p ? SlotOf(p) : nullptr;
  if (slot && slot->selfLoop) {
    const SlotLink* self = m_net->FindSlotLink(slot, slot);
    if (self && k < self->lists.size()) {
      for (LinkNode* x : self->lists[k]) {
        if (EnterTarget(p, x, p->link) < 0) return -1;
      }
    }
  }
  return 0;
}

}  // namespace kws
