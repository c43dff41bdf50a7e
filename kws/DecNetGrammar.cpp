// The grammar network's text: keyword rules, slot definitions, list files, grammar lines, and the
// links between slots.
#include <cstdio>
#include <cstring>

#include "kws/DecNet.h"
#include "kws/PronDict.h"
#include "kws/recog_helpers.h"
#include "kws/resource_file.h"

namespace kws {

// Builds the network from text: keyword rules are put around the grammar section, slot definitions
// are parsed up to the # line, and the lines after it become paths of slots. BuildGrammarText
// drives this with one cursor, which ParseSlot moves on before the grammar lines are read, so
// slots exist before a path names them. ParseSlot fills a slot through AddItem or
// FillSlotFromList. AddGrammar adds a path to the tree under m_root and takes its links from
// GetSlotLink, which resolves the models left open at slot edges. Init must have set the map and
// the dictionary.
#define NET_ERROR RecogLog("DecNet", __LINE__, kRecogError)
#define NET_WARN RecogLog("DecNet", __LINE__, kRecogWarn)
#define NET_INFO RecogLog("DecNet", __LINE__, kRecogInfo)

namespace {

// These names fill generated reject slots, and AddItem ends the whole build when one of them has
// no model, so the list must fit the phone set of the model file.
const char* const kLoopPhones[] = {
    "a1",   "a2",   "a3",   "a4",    "aa1",   "aa2",  "aa3",   "aa4",   "aa_en", "ae_en", "ah_en", "ak1",
    "ak2",  "ak3",  "ak4",  "ao_en", "at1",   "at2",  "at3",   "at4",   "au1",   "au2",   "au3",   "au4",
    "aw_en", "ay_en", "b",   "c",     "ch",    "d",    "e1",    "e2",    "e3",    "e4",    "ea1",   "ea2",
    "ea3",  "ea4",  "ee1",  "ee2",   "ee3",   "ee4",  "eh_en", "er2",   "er3",   "er4",   "er_en", "err1",
    "err2", "err3", "err4", "ey_en", "f",     "g",    "h",     "i1",    "i2",    "i3",    "i4",    "iaa",
    "iee",  "ih_en", "ii1",  "ii2",  "ii3",   "ii4",  "iii",   "ioo",   "iuu",   "ivv",   "ix1",   "ix2",
    "ix3",  "ix4",  "iy1",  "iy2",   "iy3",   "iy4",  "iy_en", "j",     "k",     "l",     "l_en",  "m",
    "n",    "ng",   "nn",   "o1",    "o2",    "o3",   "o4",    "ow_en", "oy_en", "p",     "q",     "r",
    "r_en", "s",    "sh",   "t",     "u1",    "u2",   "u3",    "u4",    "uh_en", "uu1",   "uu2",   "uu3",
    "uu4",  "uw_en", "v1",  "v2",    "v3",    "v4",   "v_en",  "w_en",  "x",     "z",     "zh"};

// A list file named by the grammar must be a plain file name inside the model folder.
bool IsPlainName(const std::string& name) {
  // The name comes from the grammar text and is appended to m_folder; separators and dot names
  // would lead out of that folder. The cast keeps bytes from 0x80 up from counting as control
  // characters where char is signed.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string TrimmedRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace

// Slot names carry the keyword's number, counted from 1. Definitions go in front because slot
// parsing stops at the section's # line; grammar lines go last, so the section's own lines get the
// lower grammar numbers. Without keywords, or with a graph type other than 1 or 2, the text is
// returned unchanged.
std::string DecNet::GenKeywordGrammar(const std::string& text, const char* keywords) const {
  if (!keywords || (m_graphType != 1 && m_graphType != 2)) return text;
  std::string defs, lines;
  char line[1024];
  const char* cursor = keywords;
  int k = 0;
  while (ReadTextLine(line, sizeof(line), &cursor)) {
    const std::string w(line);
    const std::string K = std::to_string(++k);
    if (m_graphType == 1) {
      defs += "$NewKeyWord_END" + K + " = " + w + ";\n";
      lines += "($SIL $NewKeyWord_END" + K + " $SIL_END);\n";
      // Sizes are in bytes. The first part gets half of them, rounded up to an even count: 6 bytes
      // give h = 3, then 4, so the parts have 4 and 2 bytes; 8 bytes are split 4 and 4. Each part
      // is paired with a phone loop in place of the other part.
      if (m_twoFilter && static_cast<int>(w.size()) >= m_twoFilterThres) {
        size_t h = w.size() / 2;
        if (h % 2) ++h;
        defs += "$NewKeyWordPre" + K + " = " + w.substr(0, h) + ";\n";
        defs += "$NewKeyWordSuf" + K + " = " + w.substr(h) + ";\n";
        defs += "$phn_SELFLOOP_REJECT" + K + " = ";
        for (size_t i = 0; i < sizeof(kLoopPhones) / sizeof(kLoopPhones[0]); ++i) {
          if (i) defs += " | ";
          defs += kLoopPhones[i];
        }
        defs += ";\n";
        lines += "($SIL $phn_SELFLOOP_REJECT" + K + " $NewKeyWordSuf" + K + " $SIL);\n";
        lines += "($SIL $NewKeyWordPre" + K + " $phn_SELFLOOP_REJECT" + K + " $SIL);\n";
      }
    } else {
      defs += "$NewKeyWord_END" + K + " = ";
      // Every byte prefix becomes an alternative, longest first: "abc" gives "abc | ab | a".
      for (size_t n = w.size(); n > 0; --n) {
        if (n != w.size()) defs += " | ";
        defs += w.substr(0, n);
      }
      defs += ";\n";
      lines += "($SIL $NewKeyWord_END" + K + " $SIL_END);\n";
    }
  }
  std::string out = defs + text;
  // Without this line break the first generated grammar line would be glued to the section's last
  // line.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + lines;
}

int DecNet::BuildGrammar(ResourceFile* stream, const char* folder, const char* keywords) {
  std::string text;
  if (!stream || !stream->ReadScrambledText(static_cast<uint32_t>(kMaxText), &text)) {
    NET_ERROR("read the grammar section fail");
    return -1;
  }
  return BuildGrammarText(text, folder, keywords);
}

// Adds to the network that is already there; Init is what empties it. The keywords text must stay
// valid during the call, because a slot may read it again through m_keywords. Slot errors end the
// build with -1, while a bad grammar line is only logged and skipped.
int DecNet::BuildGrammarText(const std::string& section, const char* folder, const char* keywords) {
  if (!m_map || !m_dict) {
    NET_ERROR("the decoder network initialize fail");
    return -1;
  }
  m_folder = folder ? folder : "";
  m_keywords = keywords;
  // A NUL inside the section ends it.
  const std::string text = GenKeywordGrammar(std::string(section.c_str()), keywords);
  // The limit applies again after the rules are added, since each split keyword brings a full copy
  // of the phone list. It also means that a line with its closing NUL fits the 16384-byte buffers
  // used below and in ParseSlot.
  if (static_cast<int>(text.size()) > kMaxText) {
    NET_ERROR("the grammar with its keyword rules is %d bytes, above %d", static_cast<int>(text.size()), kMaxText);
    return -1;
  }
  const char* cursor = text.c_str();
  int r;
  while ((r = ParseSlot(&cursor)) == 1) {
  }
  if (r < 0) {
    NET_ERROR("build the decoder network fail");
    return -1;
  }
  // Self-loop slots continue into themselves.
  for (auto* c = m_slots.Head(); c; c = c->next) {
    // Made before the grammar lines, so the link exists even if no line names the slot twice in a
    // row; FindSlotLink can only look links up, not make them.
    if (c->data->selfLoop && !GetSlotLink(c->data, c->data)) return -1;
  }
  char line[16384];
  while (ReadTextLine(line, sizeof(line), &cursor)) {
    if (std::strchr(line, '#')) continue;
    char* open = std::strchr(line, '(');
    char* close = open ? std::strchr(open, ')') : nullptr;
    if (!close) {
      NET_WARN("the grammar line \"%s\" has no (...), skipped", line);
      continue;
    }
    *close = '\0';
    std::vector<std::string> names;
    bool ok = true;
    for (char* p = open + 1; *p;) {
      while (*p == ' ' || *p == '\t') ++p;
      if (!*p) break;
      char* q = p;
      while (*q && *q != ' ' && *q != '\t') ++q;
      const std::string name(p, static_cast<size_t>(q - p));
      // A slot may be defined with up to 63 characters, but a line that uses a name above 29, or
      // more than 50 names, is skipped as a whole.
      if (name.size() > 29 || names.size() >= kMaxGrammarSlots) ok = false;
      names.push_back(name);
      p = q;
    }
    *close = ')';
    if (!ok || names.empty() || !AddGrammar(names)) {
      NET_WARN("add the grammar \"%s\" to the decoder network fail", line);
    }
  }
  NET_INFO("the slots of the decoder network is %d", m_slots.Count());
  NET_INFO("the slot's links of the decoder network is %d", m_links.Count());
  NET_INFO("the grammars of the decoder network is %d", m_grammars);
  return 0;
}

// Reads one slot definition and moves the cursor past it. Returns 1 to go on, 0 at the # line or
// the end of the text, and -1 to end the build. Lines without a $ followed by = are passed over,
// so without a # line the search would also use up the grammar lines.
int DecNet::ParseSlot(const char** cursor) {
  char line[16384];
  char* def = nullptr;
  while (ReadTextLine(line, sizeof(line), cursor)) {
    if (std::strchr(line, '#')) return 0;
    char* dollar = std::strchr(line, '$');
    if (dollar && std::strchr(dollar, '=')) {
      def = dollar;
      break;
    }
  }
  if (!def) return 0;
  char* eq = std::strchr(def, '=');
  std::string name(def, static_cast<size_t>(eq - def));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (name.size() > static_cast<size_t>(kMaxSlotName)) {
    NET_ERROR("the slot name %s is longer than %d", name.c_str(), kMaxSlotName);
    return -1;
  }
  m_slotPool.emplace_back();
  Slot* slot = &m_slotPool.back();
  slot->name = name;
  // The kinds are found as substrings and can combine: "$phn_SELFLOOP_REJECT1" is both a self-loop
  // and a reject slot, and "$SIL_END" is both silence and an end slot.
  slot->content = name.find("_CONTENT") != std::string::npos;
  slot->reject = name.find("_REJECT") != std::string::npos;
  slot->selfLoop = name.find("_SELFLOOP") != std::string::npos;
  slot->end = name.find("_END") != std::string::npos;
  slot->silence = name == "$SIL" || name == "$SIL_END";
  slot->head = NewNode(slot);
  slot->tail = NewNode(slot);
  // Head and tail carry no model, so they are left out of the node count.
  slot->nodes = 0;

  std::string rest(eq + 1);
  char more[1024];
  for (;;) {
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    rest.erase(0, i);
    if (rest.empty()) {
      if (!ReadTextLine(more, sizeof(more), cursor)) {
        NET_ERROR("the grammar of %s is wrong ,check the format", slot->name.c_str());
        return -1;
      }
      rest = more;
      continue;
    }
    if (rest[0] == '[') {
      const size_t close = rest.find(']');
      const std::string list = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      if (close == std::string::npos || FillSlotFromList(slot, list) < 0) {
        NET_ERROR("generate slot %s with list file %s fail", slot->name.c_str(), list.c_str());
        return -1;
      }
      break;
    }
    // An item runs to the next bar, or to the semicolon once no bar is left on the line. "a | b ;"
    // gives "a ", then "b ", and stops. A line may break after a bar, but not between an item and
    // the mark that closes it.
    const size_t bar = rest.find('|');
    const size_t semi = bar == std::string::npos ? rest.find(';') : std::string::npos;
    if (bar == std::string::npos && semi == std::string::npos) {
      NET_ERROR("the grammar of %s is wrong ,check the format", slot->name.c_str());
      return -1;
    }
    const size_t end = bar != std::string::npos ? bar : semi;
    if (AddItem(slot, rest.substr(0, end).c_str()) < 0) return -1;
    if (bar == std::string::npos) break;
    rest.erase(0, end + 1);
  }
  // A slot that fails here never enters m_slots, so grammar lines naming it are skipped, while
  // parsing goes on with the next definition.
  if (!LabelLastLayer(slot)) {
    NET_WARN("label the last layer of the slot \"%s\" for slot's link fail", slot->name.c_str());
    return 1;
  }
  if (!m_slots.AddTail(slot)) return -1;
  return 1;
}

// Failure weighs differently by slot kind: a phrase that can't be turned into models is logged and
// skipped with 0, but an empty or unknown phone in a reject slot returns -1 and ends the build.
int DecNet::AddItem(Slot* slot, const char* itemText) {
  std::vector<PhraseItem> items;
  if (slot->reject) {
    std::string phone = TrimmedRight(itemText);
    size_t start = 0;
    while (start < phone.size() && (phone[start] == ' ' || phone[start] == '\t')) ++start;
    phone.erase(0, start);
    if (phone.empty()) {
      NET_WARN("the input phrase %s has no content", itemText);
      return -1;
    }
    const char* stored = m_store.AddString(phone.c_str());
    if (!stored) {
      NET_ERROR("add phrase to dict mem fail");
      return -1;
    }
    const Monophone& phones = m_dict->Phones();
    const int id = phones.Find(stored);
    const int c = phone == "sil" ? 0 : phones.Sp();
    const AmModel m = m_map->GetHMM(c, id, c, false);
    if (m.None()) {
      NET_ERROR("get the model of mono sil-mono+sil fail");
      return -1;
    }
    PhraseItem item;
    item.phrase = stored;
    item.models.push_back(m);
    items.push_back(item);
  } else if (!AddPhrase(itemText, &items, kMaxItemsPerPhrase)) {
    NET_WARN("parse the content %s of the slot %s fail", itemText, slot->name.c_str());
    return 0;
  }
  if (!AddContent(slot, items)) {
    NET_ERROR("add the content model %s to the slot %s fail", itemText, slot->name.c_str());
    return -1;
  }
  return 0;
}

// The name "$BeUpdatedNameSlot" takes the items from the keyword text; with null keywords the slot
// stays empty and the result is still 0. Other names are files in m_folder.
int DecNet::FillSlotFromList(Slot* slot, const std::string& list) {
  if (!slot || list.empty()) {
    NET_ERROR("generate the slot in list file fail");
    return -1;
  }
  if (list == "$BeUpdatedNameSlot") {
    char line[1024];
    const char* cursor = m_keywords;
    while (cursor && ReadTextLine(line, sizeof(line), &cursor)) {
      const std::string item = TrimmedRight(line);
      if (!item.empty() && AddItem(slot, item.c_str()) < 0) return -1;
    }
    return 0;
  }
  if (!IsPlainName(list)) {
    NET_ERROR("the slot item list %s is no plain file name in the model folder", list.c_str());
    return -1;
  }
  const std::string path = m_folder + "/" + list;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    NET_ERROR("open the slot item list file %s fail", path.c_str());
    return -1;
  }
  char line[64];
  int result = 0;
  // An error ends the loop through result instead of returning, so the file is closed on that path
  // too.
  while (result == 0 && std::fgets(line, sizeof(line), f)) {
    const std::string item = TrimmedRight(line);
    if (!item.empty()) result = AddItem(slot, item.c_str());
  }
  std::fclose(f);
  return result;
}

// Adds one line as a path through the tree, sharing the beginning it has in common with earlier
// lines. All names are looked up before the tree is touched, so an unknown slot leaves the tree as
// it was.
bool DecNet::AddGrammar(const std::vector<std::string>& names) {
  std::vector<Slot*> slots;
  for (const std::string& n : names) {
    if (m_slots.Count() == 0) {
      NET_ERROR("the slot list is empty, can't find slot %s", n.c_str());
      return false;
    }
    Slot* s = FindSlot(n.c_str());
    if (!s) {
      NET_WARN("can't find the slot %s int the slot list", n.c_str());
      return false;
    }
    slots.push_back(s);
  }
  // The number is stored in 16 bits, so it must stay below 0xFFFF.
  if (m_grammars >= 0xFFFF) return false;
  GrammarNode** level = &m_root;
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot* from = i ? slots[i - 1] : nullptr;
    SlotLink* link = GetSlotLink(from, slots[i]);
    if (!link) {
      NET_ERROR("get the slot link of the two slots fail(%s, %s)", from ? from->name.c_str() : "",
                slots[i]->name.c_str());
      return false;
    }
    const bool lastName = i + 1 == slots.size();
    GrammarNode* last = nullptr;
    GrammarNode* found = nullptr;
    for (GrammarNode* g = *level; g; g = g->sibling) {
      // Only nodes with a child are shared, and the last name gets a new node in any case, so each
      // line has an end node with its own number. After ($SIL $A $SIL_END), the line ($SIL $B
      // $SIL) reuses the first node and adds $B as a sibling of $A.
      if (g->link == link && g->child) {
        found = g;
        break;
      }
      last = g;
    }
    if (found && !lastName) {
      level = &found->child;
      continue;
    }
    if (found) last = found;
    m_grammarPool.emplace_back();
    GrammarNode* node = &m_grammarPool.back();
    node->link = link;
    if (from) ++from->refs;
    ++slots[i]->refs;
    // A path can end at its last slot and also after an inner "_END" slot, so in ($SIL $X_END
    // $SIL_END) the last two nodes both carry the line's number. A shared node is not changed and
    // keeps the number of the line that made it.
    if (lastName || slots[i]->end) {
      SlotLink* endLink = GetSlotLink(slots[i], nullptr);
      if (!endLink) return false;
      m_tailPool.emplace_back();
      node->tail = &m_tailPool.back();
      node->tail->grammar = static_cast<uint16_t>(m_grammars);
      node->tail->endLink = endLink;
    }
    if (last) {
      node->sibling = last->sibling;
      last->sibling = node;
    } else {
      *level = node;
    }
    level = &node->child;
  }
  ++m_grammars;
  return true;
}

SlotLink* DecNet::FindSlotLink(const Slot* from, const Slot* to) const {
  for (auto* c = m_links.Head(); c; c = c->next) {
    if (c->data->from == from && c->data->to == to) return c->data;
  }
  return nullptr;
}

// Each pair of slots is resolved once and then reused by all paths. The link enters m_links only
// when complete; on failure it is still the newest entry of m_linkPool, so pop_back removes the
// right one.
SlotLink* DecNet::GetSlotLink(Slot* from, Slot* to) {
  if (SlotLink* l = FindSlotLink(from, to)) return l;
  m_linkPool.emplace_back();
  SlotLink* link = &m_linkPool.back();
  if (!LinkSlots(link, from, to) || !m_links.AddTail(link)) {
    NET_ERROR("can't find the slot's link");
    m_linkPool.pop_back();
    return nullptr;
  }
  return link;
}

// Fills one list per last-layer node of from, in leaf number order, with one entry per first-layer
// node of to: 3 last and 4 first nodes give 3 lists of 4. With to null each list holds a single
// entry without a target.
bool DecNet::LinkSlots(SlotLink* link, Slot* from, Slot* to) {
  if (!from && !to) {
    NET_ERROR("link the two slots fail");
    return false;
  }
  link->from = from;
  link->to = to;
  std::vector<LexNode*> firsts;
  if (to) {
    for (LexNode* c = to->head->down; c; c = c->next) firsts.push_back(c);
  }
  if (!from) {
    link->lists.assign(1, {});
    for (LexNode* c : firsts) {
      LinkNode* z = MakeLinkNode(AmModel(), c->model, c);
      if (!z) {
        NET_ERROR("link the two models fail");
        return false;
      }
      link->lists[0].push_back(z);
    }
    return true;
  }
  link->lists.assign(from->lastNodes.size(), {});
  for (size_t u = 0; u < from->lastNodes.size(); ++u) {
    const AmModel up = from->lastNodes[u]->model;
    if (!to) {
      LinkNode* z = MakeLinkNode(up, AmModel(), nullptr);
      if (!z) {
        NET_ERROR("link the two model fail");
        return false;
      }
      link->lists[u].push_back(z);
      continue;
    }
    for (LexNode* c : firsts) {
      LinkNode* z = MakeLinkNode(up, c->model, c);
      if (!z) {
        NET_ERROR("link the two model fail");
        return false;
      }
      link->lists[u].push_back(z);
    }
  }
  return true;
}

// Completes the edge models of both slots from each other's centre phone. An open a-b meeting an
// open c-d gives up = (a, b, c), looked up as a word end, and down = (b, c, d). If the down side
// was already resolved, up becomes (a, b, sil).
LinkNode* DecNet::MakeLinkNode(AmModel up, AmModel down, LexNode* target) {
  m_linkNodePool.emplace_back();
  LinkNode* z = &m_linkNodePool.back();
  z->target = target;
  // Resolved models stay as they are; word-edge codes take their context from the other side.
  z->up = up.hmm;
  z->down = down.hmm;
  if (!up.deferred && !down.deferred) return z;
  const int sil = m_dict->Phones().Sil();
  int ul = 0, um = 0, ur = 0, dl = 0, dm = 0, dr = 0;
  SplitTriple(up.deferred, &ul, &um, &ur);
  SplitTriple(down.deferred, &dl, &dm, &dr);
  // A deferred code must still be open on the side that faces the other slot, unless its centre is
  // silence; otherwise filling in the neighbour would overwrite a context that is already fixed.
  if ((up.deferred && ur != CAMMapping::kOpenPhone && um != sil) ||
      (down.deferred && dl != CAMMapping::kOpenPhone && dm != sil)) {
    NET_ERROR("the down model isn't correct");
    m_linkNodePool.pop_back();
    return nullptr;
  }
  // The centre phone of a resolved neighbour is unknown here: silence stands for it.
  const int upCentre = up.deferred ? um : sil;
  const int downCentre = down.deferred ? dm : sil;
  if (up.deferred) {
    const AmModel m = m_map->GetHMM(ul, um, downCentre, true);
    if (!m.hmm) {
      NET_ERROR("get the down hmm fail for(%d, %d, %d)", ul, um, downCentre);
      m_linkNodePool.pop_back();
      return nullptr;
    }
    z->up = m.hmm;
  }
  if (down.deferred) {
    const AmModel m = m_map->GetHMM(upCentre, dm, dr, false);
    if (!m.hmm) {
      NET_ERROR("get the down hmm fail for(%d, %d, %d)", upCentre, dm, dr);
      m_linkNodePool.pop_back();
      return nullptr;
    }
    z->down = m.hmm;
  }
  return z;
}

}  // namespace kws
