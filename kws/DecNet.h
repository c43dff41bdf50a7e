// The keyword grammar network of grammar mode, built from the grammar section of the model file
// (u32 length, scrambled text of at most 16383 bytes with the generated keyword rules):
//
//   $NAME = phrase | phrase | ... ;     slots (a definition may go on over further lines; an item
//   $NAME = [listfile] ;                "[name]" reads the items from a file in the model folder,
//   #                                   or from the keyword list for "[$BeUpdatedNameSlot]")
//   ($SIL $NAME_END $SIL_END)           grammar lines: paths of slots
//
// Slot names carry their kind: "_CONTENT", "_REJECT" (items are phone names: a phone loop),
// "_SELFLOOP", "_END" (a grammar path may end after it); "$SIL" and "$SIL_END" are silence slots.
// Each phrase becomes HMM sequences through the dictionary and the triphone map; the sequences of a
// slot share their beginnings (head side) and endings (tail side); the boundary triphones between
// slots are resolved into link records; grammar lines share their beginnings in a tree whose
// nodes name the grammar line a path ends.
//
// Lexical network of a slot: head-side nodes hang from the head through down (first child) and
// next (sibling); a phrase's own node carries its text. Tail-side nodes point down towards the
// tail; the nodes of one layer form a ring through next, and back leads to the ring of the layer
// before. Once the slot is complete every last-layer node's down is a leaf holding its number.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kws/AmMap.h"
#include "kws/RecogList.h"

namespace kws {

class Config;
class PronDict;
class ResourceFile;

struct LexNode {
  LexNode* down = nullptr;
  LexNode* next = nullptr;
  AmModel model;
  const char* phrase = nullptr;  // head side: the phrase that got its own path here
  LexNode* back = nullptr;       // tail side: the ring of the layer before
  int leaf = -1;                 // a leaf: the number of the last-layer node above it
  bool tailSide = false;
};

struct Slot {
  std::string name;
  LexNode* head = nullptr;
  LexNode* tail = nullptr;
  int phrases = 0, firstLayer = 0, lastLayer = 0, nodes = 0, refs = 0;
  bool content = false, reject = false, selfLoop = false, end = false, silence = false;
  std::vector<LexNode*> lastNodes;  // by number
};

struct LinkNode {
  const HmmRecord* up = nullptr;    // the source slot's last model for this target (with short pause)
  const HmmRecord* down = nullptr;  // the target slot's first model for this source
  LexNode* target = nullptr;        // the target slot's first-layer node
};

struct SlotLink {
  Slot* from = nullptr;  // null: the grammar start
  Slot* to = nullptr;    // null: the grammar end
  std::vector<std::vector<LinkNode*>> lists;  // one when from is null, else per last-layer node
};

struct TailInfo {
  uint16_t grammar = 0;
  SlotLink* endLink = nullptr;
};

struct GrammarNode {
  GrammarNode* child = nullptr;
  GrammarNode* sibling = nullptr;
  SlotLink* link = nullptr;
  TailInfo* tail = nullptr;
};

struct PhraseItem {
  const char* phrase = nullptr;
  std::vector<AmModel> models;  // up to 200
};

class DecNet {
 public:
  static constexpr int kMaxText = 16383;
  static constexpr int kMaxGrammarSlots = 50;
  static constexpr int kMaxSlotName = 63;
  static constexpr int kMaxItemsPerPhrase = 100;

  DecNet() = default;
  DecNet(const DecNet&) = delete;
  DecNet& operator=(const DecNet&) = delete;
  ~DecNet() { Release(); }

  int Init(CAMMapping* map, PronDict* dict);
  int SetParam(const Config& config);
  // Reads the grammar section; folder holds the list files; keywords (may be null) one per line.
  int BuildGrammar(ResourceFile* stream, const char* folder, const char* keywords);
  // The same from an unscrambled text.
  int BuildGrammarText(const std::string& text, const char* folder, const char* keywords);
  void Release();

  // What the grammar decoder reads.
  GrammarNode* Root() const { return m_root; }
  const SList<Slot>& Slots() const { return m_slots; }
  const SList<SlotLink>& Links() const { return m_links; }
  int GrammarCount() const { return m_grammars; }
  // The link of an existing pair (the self-loop links are made with the network); null when none.
  SlotLink* FindSlotLink(const Slot* from, const Slot* to) const;
  Slot* FindSlot(const char* name) const;
  // The generated keyword rules in front of the section text and its grammar lines after it.
  std::string GenKeywordGrammar(const std::string& text, const char* keywords) const;

 private:
  int ParseSlot(const char** cursor);
  int FillSlotFromList(Slot* slot, const std::string& list);
  // One item of a slot (a phrase, or a phone name of a reject slot); -1 ends the build.
  int AddItem(Slot* slot, const char* item);
  bool AddPhrase(const char* phrase, std::vector<PhraseItem>* items, int max);
  LexNode* AddContent(Slot* slot, std::vector<PhraseItem>& items);
  LexNode* MergeHead(Slot* slot, const std::vector<AmModel>& pos, const char* phrase, int* p);
  bool MergeTail(Slot* slot, const std::vector<AmModel>& pos, LexNode* own, int p);
  LexNode* LabelLastLayer(Slot* slot);
  bool AddGrammar(const std::vector<std::string>& names);
  SlotLink* GetSlotLink(Slot* from, Slot* to);
  bool LinkSlots(SlotLink* link, Slot* from, Slot* to);
  LinkNode* MakeLinkNode(AmModel up, AmModel down, LexNode* target);
  LexNode* NewNode(Slot* slot);

  CAMMapping* m_map = nullptr;
  PronDict* m_dict = nullptr;
  GrammarNode* m_root = nullptr;
  SList<Slot> m_slots;
  SList<SlotLink> m_links;
  MemManage m_store;
  int m_grammars = 0;
  std::string m_folder;
  const char* m_keywords = nullptr;
  bool m_twoFilter = true;
  int m_twoFilterThres = 6;
  int m_graphType = 0;

  std::deque<Slot> m_slotPool;
  std::deque<LexNode> m_nodePool;
  std::deque<SlotLink> m_linkPool;
  std::deque<LinkNode> m_linkNodePool;
  std::deque<GrammarNode> m_grammarPool;
  std::deque<TailInfo> m_tailPool;
};

}  // namespace kws
