// The grammar decoder's pruning, path lifetimes and results.
#include <algorithm>
#include <cstring>

#include "kws/Decoder.h"
#include "kws/LogMath.h"
#include "kws/recog_helpers.h"

namespace kws {

// Keeps the active set small and, at the end, reads sentences back from the surviving path. Prune
// merges equal paths, finds the best score and cuts what lies too far below it. Removal takes two
// steps: Kill or the beam clears scores, and Sweep then unlinks paths, so that the list can be
// walked meanwhile. A removed path that still has children is only retired, because GetResult
// follows parent pointers, and Free returns it to the pool with its last child. NBestInsert keeps
// its list sorted with the worst at the front.
void Decoder::NBestInsert(std::vector<DecPath*>* list, DecPath* p, int n) {
  const int32_t score = ExitScore(p);
  if (list->empty()) {
    list->push_back(p);
    return;
  }
  if (ExitScore(list->front()) >= score) {
    if (static_cast<int>(list->size()) >= n) return;
    list->insert(list->begin(), p);
    return;
  }
  size_t at = list->size();
  while (at > 0 && ExitScore((*list)[at - 1]) >= score) --at;
  list->insert(list->begin() + static_cast<long>(at), p);
  // With n = 2, adding -70 to [-90, -50] gives [-90, -70, -50], and dropping the front leaves
  // [-70, -50].
  if (static_cast<int>(list->size()) > n) list->erase(list->begin());
}

void Decoder::Kill(DecPath* p) {
  for (int32_t& s : p->scores) s = kLogZeroScore;
  p->alive = false;
}

void Decoder::Free(DecPath* p) {
  while (p) {
    DecPath* parent = p->parent;
    p->nextFree = m_free;
    m_free = p;
    if (!parent) return;
    --parent->children;
    p = parent->retired && parent->children == 0 ? parent : nullptr;
  }
}

void Decoder::Sweep() {
  // Newest first: children are met before their parents, so a parent's count is already settled
  // when its turn comes.
  for (auto* c = m_active.Newest(); c;) {
    auto* older = c->older;
    DecPath* p = c->data;
    if (p->alive && !HasScore(p)) {
      bool living = false;
      // A path without scores stays while some living ancestor still has one, since a token can
      // yet reach it from there.
      for (const DecPath* q = p->parent; q && !living; q = q->parent) living = q->alive && HasScore(q);
      p->alive = living;
    }
    if (!p->alive) {
      if (p == m_best) m_best = nullptr;
      m_active.Remove(c);
      p->cell = nullptr;
      if (p->children == 0) {
        Free(p);
      } else {
        p->retired = true;
      }
    }
    c = older;
  }
}

void Decoder::FindBest() {
  m_best = nullptr;
  m_bestScore = kLogZeroScore;
  for (auto* c = m_active.Newest(); c; c = c->older) {
    const int32_t s = BestScore(c->data);
    if (!m_best || s > m_bestScore) {
      m_best = c->data;
      m_bestScore = s;
    }
  }
}

int Decoder::BeamPrune(int64_t beam, bool counting) {
  int n = 0;
  for (auto* c = m_active.Oldest(); c; c = c->newer) {
    DecPath* p = c->data;
    bool kept = false;
    int64_t dmin = INT64_MAX;
    for (int k = 0; k <= p->model->last; ++k) {
      if (p->scores[k] == kLogZeroScore) continue;
      const int64_t d = static_cast<int64_t>(m_bestScore) - p->scores[k];
      if (d > beam) {
        p->scores[k] = kLogZeroScore;
      } else {
        kept = true;
        dmin = std::min(dmin, d);
      }
    }
    if (!kept) continue;
    ++n;
    // Frames survived and the histogram are counted just in the first pass of a frame; the tighter
    // passes only cut.
    if (!counting) continue;
    ++p->frames;
    if (m_stepPrune && m_prunStep > 0) {
      // Entries 0..i for the largest i < prunLevel with d <= prunThres - (i + 1) x prunStep.
      const int64_t i = (static_cast<int64_t>(m_prunThres) - dmin) / m_prunStep - 1;
      // With m_prunThres 7000, m_prunStep 700 and dmin 1000, i is 8 - 1 = 7, so entries 0 to 7
      // count this path: a beam of 1400 keeps it and one of 700 would not.
      const int64_t top = std::min<int64_t>(i, m_prunLevel - 1);
      for (int64_t j = 0; j <= top; ++j) ++m_hist[j];
    }
  }
  Sweep();
  return n;
}

void Decoder::RepeatPrune() {
  m_repeat.clear();
  uint32_t age = 0;
  for (auto* c = m_active.Oldest(); c; c = c->newer) {
    DecPath* p = c->data;
    m_repeat.push_back(RepeatKey{p->link, p->node, p->model, age++, p});
  }
  std::sort(m_repeat.begin(), m_repeat.end(), [](const RepeatKey& a, const RepeatKey& b) {
    if (a.link != b.link) return std::less<const void*>()(a.link, b.link);
    if (a.node != b.node) return std::less<const void*>()(a.node, b.node);
    if (a.model != b.model) return std::less<const void*>()(a.model, b.model);
    return a.age < b.age;
  });
  DecPath* stored = nullptr;
  for (size_t i = 0; i < m_repeat.size(); ++i) {
    const RepeatKey& k = m_repeat[i];
    const bool sameKey = i > 0 && m_repeat[i - 1].link == k.link && m_repeat[i - 1].node == k.node &&
                         m_repeat[i - 1].model == k.model;
    if (!sameKey) {
      stored = k.path;
      continue;
    }
    if (BestScore(stored) >= BestScore(k.path)) {
      Kill(k.path);
    } else {
      Kill(stored);
      stored = k.path;
    }
  }
  Sweep();
}

void Decoder::Prune() {
  if (m_repeatPrune) RepeatPrune();
  if (m_stepPrune) std::fill(m_hist, m_hist + m_prunLevel, 0);
  FindBest();
  int n = BeamPrune(m_prunThres, true);
  if (!m_stepPrune || n <= m_nBeamNum) return;
  // Finds the first histogram level below m_nBeamNum. With a target of 3000 and counts 5000, 3500,
  // 2800, m ends at 3 and the beam becomes 7000 - 3 x 700 = 4900.
  int m = 1;
  while (m - 1 < m_prunLevel && m_hist[m - 1] >= m_nBeamNum) ++m;
  n = BeamPrune(static_cast<int64_t>(m_prunThres) - static_cast<int64_t>(m) * m_prunStep, false);
  // Tighter beams while the list holds more than twice the target; the levels bound the steps.
  while (m_active.Count() > 2 * static_cast<int64_t>(m_nBeamNum) && n > (2 * static_cast<int64_t>(m_nBeamNum)) / 3 &&
         m <= m_prunLevel) {
    ++m;
    n = BeamPrune(static_cast<int64_t>(m_prunThres) - static_cast<int64_t>(m) * m_prunStep, false);
  }
}

bool Decoder::FinishSoon() {
  if (!m_finishSoon) return false;
  const DecPath* best = m_best;
  bool holds = false;
  if (best && best->parent) {
    const Slot* parentSlot = SlotOf(best->parent);
    const LexNode* child = best->node->down;
    holds = parentSlot && parentSlot->name.find("_END") != std::string::npos &&
            (best->pending || (child && child->model.None() && child->down));
  }
  if (!holds) {
    m_finishCounter = 0;
    return false;
  }
  return ++m_finishCounter >= m_finishFrames;
}

int Decoder::GetResult() {
  m_results.clear();
  if (!m_net) return -1;
  DecPath* keep = m_best;
  if (!keep) {
    int32_t best = kLogZeroScore;
    for (auto* c = m_active.Oldest(); c; c = c->newer) {
      const int32_t s = BestScore(c->data);
      if (c->data->children == 0 && (!keep || s > best)) {
        keep = c->data;
        best = s;
      }
    }
  }
  // Ancestors of the kept path are killed too, but Sweep only retires them, so the walk below can
  // still read their phrases and links. The other hypotheses are gone for good, so later frames
  // could not go on from them.
  for (auto* c = m_active.Oldest(); c; c = c->newer) {
    if (c->data != keep) Kill(c->data);
  }
  Sweep();
  for (auto* c = m_active.Oldest(); c; c = c->newer) {
    const DecPath* p = c->data;
    if (!HasScore(p)) continue;
    Sentence s;
    s.score = BestScore(p);
    std::vector<const char*> recorded;
    for (const DecPath* h = p; h; h = h->parent) {
      const Slot* slot = SlotOf(h);
      if (h->phrase && slot) {
        // A phrase is recorded once per word it names, not once per model of it.
        if (!slot->reject && (recorded.empty() || recorded.back() != h->phrase)) recorded.push_back(h->phrase);
        // Added only at the phrase's earliest model, where the parent has another phrase, so a
        // word of several models adds its text once.
        if (slot->content && (!h->parent || h->parent->phrase != h->phrase)) {
          s.text += h->phrase;
          s.text += ' ';
        }
        if (slot->end) s.endFlag = 0;
        if (slot->name == "$NAME") s.name = h->phrase;
        if (slot->name.find("ACTION") != std::string::npos) s.action = h->phrase;
      }
      if (h->link && h->link->tail) {
        s.id = h->link->tail->grammar;
        if (slot && slot->silence && slot->end) s.endFlag = 0;
      }
    }
    // The walk went from the end to the start, so the list is read in reverse. Empty phrases and
    // sil stay out of the text but are kept in phrases.
    for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) {
      if (**it && std::strcmp(*it, "sil") != 0) s.text += *it;
      s.phrases.push_back(*it);
    }
    // Cut before the comparison, so texts that agree in their first 1023 bytes are merged.
    if (s.text.size() > kMaxSentenceText) s.text.resize(kMaxSentenceText);
    // Of equal texts the best scored stays (the later one among equals).
    bool merged = false;
    for (Sentence& r : m_results) {
      if (r.text == s.text) {
        if (s.score >= r.score) r = s;
        merged = true;
      }
    }
    if (!merged) m_results.push_back(s);
  }
  std::stable_sort(m_results.begin(), m_results.end(),
                   [](const Sentence& a, const Sentence& b) { return a.score > b.score; });
  return static_cast<int>(m_results.size());
}

}  // namespace kws
