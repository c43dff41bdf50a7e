// The grammar network's slots: phrases to HMM sequences, and the lexical network that shares
// their beginnings and endings.
#include "kws/DecNet.h"

#include <cstring>

#include "kws/DecConfig.h"
#include "kws/PronDict.h"
#include "kws/recog_helpers.h"

namespace kws {

// Turns phrases into model sequences and stores the sequences of a slot in one graph shared from
// both ends. AddPhrase gets pronunciations from the dictionary and models from the triphone map.
// AddContent passes each sequence to MergeHead, which walks it from the front until it makes the
// phrase's own node, then to MergeTail, which builds the rest from the back and hooks it under
// that node. LabelLastLayer closes the slot after its last phrase. Init must run before phrases
// are added.
#define NET_ERROR RecogLog("DecNet", __LINE__, kRecogError)
#define NET_WARN RecogLog("DecNet", __LINE__, kRecogWarn)

int DecNet::Init(CAMMapping* map, PronDict* dict) {
  if (!map || !dict) {
    NET_ERROR("the decoder network initialize fail");
    return -1;
  }
  Release();
  m_map = map;
  m_dict = dict;
  return 0;
}

// GenKeywordGrammar reads these values, so they must be set before the grammar is built.
int DecNet::SetParam(const Config& config) {
  m_twoFilter = config.twoFilter;
  m_twoFilterThres = config.twoFilterThres;
  m_graphType = config.gramGraphType;
  return 0;
}

// Keeps m_map, m_dict and the values from SetParam, so another build can follow; node, slot and
// link pointers obtained earlier are dead afterwards.
void DecNet::Release() {
  m_root = nullptr;
  m_slots.Clear();
  m_links.Clear();
  m_store.Clear();
  m_grammars = 0;
  m_folder.clear();
  m_keywords = nullptr;
  m_slotPool.clear();
  m_nodePool.clear();
  m_linkPool.clear();
  m_linkNodePool.clear();
  m_grammarPool.clear();
  m_tailPool.clear();
}

LexNode* DecNet::NewNode(Slot* slot) {
  m_nodePool.emplace_back();
  if (slot) ++slot->nodes;
  return &m_nodePool.back();
}

Slot* DecNet::FindSlot(const char* name) const {
  for (auto* c = m_slots.Head(); c; c = c->next) {
    if (name && c->data->name == name) return c->data;
  }
  return nullptr;
}

// Appends one item per pronunciation, at most max. If a model is missing, all items of this phrase
// are taken back and the result is false; items that were there before stay.
bool DecNet::AddPhrase(const char* phrase, std::vector<PhraseItem>* items, int max) {
  if (!phrase || !*phrase || max < 1) {
    NET_WARN("the input phrase is NULL or the expected num is zero");
    return false;
  }
  std::string text(phrase);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text.erase(0, start);
  if (text.empty()) {
    NET_WARN("the input phrase %s has no content", phrase);
    return false;
  }
  const char* stored = m_store.AddString(text.c_str());
  if (!stored) {
    NET_ERROR("add phrase to dict mem fail");
    return false;
  }
  const Monophone& phones = m_dict->Phones();
  const int sil = phones.Sil(), star = phones.Star();
  if (text == "sil") {
    PhraseItem item;
    item.phrase = stored;
    const AmModel m = m_map->GetHMM(0, sil, 0, false);
    if (m.None()) {
      NET_WARN("get the model of the sil fail");
      return false;
    }
    item.models.push_back(m);
    items->push_back(item);
    return true;
  }
  std::vector<PronEntry> prons;
  if (m_dict->GetPhraseProns(stored, &prons, max) <= 0) {
    NET_WARN("can't find pron of the phrase %s", stored);
    return false;
  }
  const size_t first = items->size();
  for (const PronEntry& pron : prons) {
    if (static_cast<int>(items->size() - first) >= max) break;
    const int n = pron.Count();
    if (n == 0) continue;
    PhraseItem item;
    item.phrase = stored;
    for (int i = 0; i < n; ++i) {
      AmModel m;
      if (n == 1) {
        m = m_map->GetHMM(sil, pron.Phone(0), sil, false);
      } else {
        // The outer contexts stay open as star, because the neighbouring phrase is not known here.
        // Phones a b c ask for (star, a, b), (a, b, c) and (b, c, star).
        const int left = i == 0 ? star : pron.Phone(i - 1);
        const int right = i == n - 1 ? star : pron.Phone(i + 1);
        m = m_map->GetHMM(left, pron.Phone(i), right, pron.WordEnd(i));
      }
      if (m.None()) {
        if (n == 1) NET_WARN("get the model of the sil fail");
        items->resize(first);
        return false;
      }
      item.models.push_back(m);
    }
    items->push_back(item);
  }
  return items->size() > first;
}

LexNode* DecNet::AddContent(Slot* slot, std::vector<PhraseItem>& items) {
  slot->phrases += static_cast<int>(items.size());
  for (PhraseItem& item : items) {
    std::vector<AmModel> pos;
    // The merge steps need three positions or more, so that the phrase's own node is in neither
    // the first nor the last layer. One model m becomes {empty, m, empty}; two models a b become
    // {a, empty, b}.
    if (item.models.size() == 1) {
      pos = {AmModel(), item.models[0], AmModel()};
    } else if (item.models.size() == 2) {
      pos = {item.models[0], AmModel(), item.models[1]};
    } else {
      pos = item.models;
    }
    int p = 0;
    LexNode* own = MergeHead(slot, pos, item.phrase, &p);
    if (!own) {
      NET_ERROR("merge the head section fail at add slot");
      return nullptr;
    }
    if (!MergeTail(slot, pos, own, p)) {
      NET_ERROR("merge the tail section fail at add slot");
      return nullptr;
    }
  }
  return slot->head;
}

// Follows matching nodes from the front and labels the first node it has to make below the first
// layer; p receives its position, from 1 to k - 2. At k - 2 a node is made even if the model
// matches, so phrases with equal models still get separate own nodes.
LexNode* DecNet::MergeHead(Slot* slot, const std::vector<AmModel>& pos, const char* phrase, int* p) {
  const int k = static_cast<int>(pos.size());
  LexNode* parent = slot->head;
  for (int i = 0; i <= k - 2; ++i) {
    LexNode* last = nullptr;
    LexNode* found = nullptr;
    for (LexNode* c = parent->down; c; c = c->next) {
      if (c->model == pos[static_cast<size_t>(i)]) {
        found = c;
        break;
      }
      last = c;
    }
    // A labelled node is passed only when its phrase can move one node down; else a sibling with
    // the same model is tried, and at last a new node is made.
    while (found && found->phrase && i != k - 2) {
      // With a b c d stored, b holds the phrase and c is its tail-side child. Adding a b e f moves
      // the text down to c, makes c a head-side node and lets e become its sibling. A node
      // directly above slot->tail is left alone, since it belongs to the last layer.
      LexNode* d = found->down;
      if (d && d->tailSide && d->next == d && !d->back && d->down != slot->tail) {
        d->phrase = found->phrase;
        found->phrase = nullptr;
        d->next = nullptr;
        d->tailSide = false;
        if (d->down) d->down->back = nullptr;
        break;
      }
      last = found;
      found = found->next && found->next->model == pos[static_cast<size_t>(i)] ? found->next : nullptr;
    }
    if (found && i != k - 2) {
      parent = found;
      continue;
    }
    if (found) last = found;
    LexNode* node = NewNode(slot);
    node->model = pos[static_cast<size_t>(i)];
    if (last) {
      node->next = last->next;
      last->next = node;
    } else {
      node->next = parent->down;
      parent->down = node;
    }
    if (i == 0) {
      ++slot->firstLayer;
      parent = node;
      continue;
    }
    node->phrase = phrase;
    *p = i;
    return node;
  }
  return nullptr;
}

// Works from the last model back to position p + 1, reusing a node when its model and everything
// after it match: a b c d and x y c d share c and d.
bool DecNet::MergeTail(Slot* slot, const std::vector<AmModel>& pos, LexNode* own, int p) {
  const int k = static_cast<int>(pos.size());
  LexNode* cur = slot->tail;
  for (int i = k - 1; i > p; --i) {
    LexNode* ring = cur->back;
    LexNode* found = nullptr;
    if (ring) {
      LexNode* c = ring;
      do {
        if (c->model == pos[static_cast<size_t>(i)]) {
          found = c;
          break;
        }
        c = c->next;
      } while (c && c != ring);
    }
    if (!found) {
      found = NewNode(slot);
      found->model = pos[static_cast<size_t>(i)];
      found->tailSide = true;
      found->down = cur;
      if (!ring) {
        found->next = found;
        cur->back = found;
      } else {
        found->next = ring->next;
        ring->next = found;
      }
      if (i == k - 1) ++slot->lastLayer;
    }
    cur = found;
  }
  if (!own || cur == slot->tail) {
    NET_ERROR("the link lex node is NULL");
    return false;
  }
  own->down = cur;
  return true;
}

// Swaps the last layer's pointers to slot->tail for numbered leaves; the number also indexes
// lastNodes and the lists of a SlotLink. It must run after the last phrase, as a node added later
// would have no number. A slot without phrases passes with no last nodes.
LexNode* DecNet::LabelLastLayer(Slot* slot) {
  if (!slot->head) return nullptr;
  slot->lastNodes.clear();
  LexNode* ring = slot->tail->back;
  if (ring) {
    LexNode* c = ring;
    do {
      LexNode* leaf = NewNode(nullptr);
      leaf->leaf = static_cast<int>(slot->lastNodes.size());
      c->down = leaf;
      slot->lastNodes.push_back(c);
      c = c->next;
    } while (c && c != ring);
  }
  if (static_cast<int>(slot->lastNodes.size()) != slot->lastLayer) {
    NET_ERROR("the tail node in the slot isn't match");
    return nullptr;
  }
  return slot->head;
}

}  // namespace kws
