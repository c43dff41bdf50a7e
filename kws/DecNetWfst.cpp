// The WFST network's text.
#include "kws/DecNetWfst.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kws/recog_helpers.h"
#include "kws/resource_file.h"

namespace kws {

// Turns a text section into a list of graphs that can be looked up by index. Build unscrambles the
// section and BuildText reads the graph count, then hands one shared cursor to ParseGraph per
// graph, so each call must stop exactly where the next graph begins. ParseGraph collects edges
// first, then both symbol tables, and derives the edge lists and the per-symbol output numbers
// last, when the tables are complete. A negative result anywhere ends the build.
#define WFST_ERROR RecogLog("DecNetWfst", __LINE__, kRecogError)
#define WFST_WARN RecogLog("DecNetWfst", __LINE__, kRecogWarn)
#define WFST_INFO RecogLog("DecNetWfst", __LINE__, kRecogInfo)

namespace {

// Reads a decimal int32 at *p (after blanks); false when there is none or it overflows.
bool ReadInt(const char** p, int32_t* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  // strtoll would also skip line breaks and other blanks, so the first character is checked here;
  // a lone sign passes this test and fails below because end stays at s.
  if (!(*s == '-' || *s == '+' || (*s >= '0' && *s <= '9'))) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  *p = end;
  return true;
}

// The next line into buf; false at the end of the text. An over-long line is an error (*bad).
bool NextLine(char* buf, const char** cursor, bool* bad) {
  if (ReadTextLine(buf, 1024, cursor)) return true;
  if (**cursor) *bad = true;
  return false;
}

bool InRange(int32_t v) { return v >= 0 && v < WfstGraph::kMaxIds; }

}  // namespace

const std::string& WfstGraph::OutSym(int32_t id) const {
  static const std::string kNone;
  return id >= 0 && static_cast<size_t>(id) < outSyms.size() ? outSyms[static_cast<size_t>(id)] : kNone;
}

int DecNetWfst::Build(ResourceFile* stream) {
  std::string text;
  if (!stream || !stream->ReadScrambledText(UINT32_MAX, &text)) {
    WFST_ERROR("read the wfst section fail");
    return -1;
  }
  return BuildText(text);
}

int DecNetWfst::BuildText(const std::string& section) {
  // Copying through c_str() cuts the text at its first NUL, and the cursor points into this copy,
  // which must live until the last graph is parsed.
  const std::string text(section.c_str());
  const char* cursor = text.c_str();
  char line[1024];
  int32_t count = 0;
  if (ReadTextLine(line, sizeof(line), &cursor)) {
    const char* p = line;
    if (!ReadInt(&p, &count)) count = 0;
  }
  if (count < 1 || count > kMaxGraphs) {
    WFST_ERROR("graph num isn't in range [1, %s]", "15");
    return -1;
  }
  m_count = count;
  m_graphs.assign(static_cast<size_t>(count), WfstGraph());
  for (WfstGraph& g : m_graphs) {
    if (ParseGraph(&g, &cursor) < 0) return -1;
  }
  return 0;
}

int DecNetWfst::ParseGraph(WfstGraph* g, const char** cursor) {
  *g = WfstGraph();
  char line[1024];
  bool bad = false;
  while (NextLine(line, cursor, &bad) && std::strcmp(line, "<WfstInsyms>") != 0) {
    const char* p = line;
    int32_t v[5] = {0, 0, 0, 0, 0};
    int n = 0;
    while (n < 5 && ReadInt(&p, &v[n])) ++n;
    // Lines with fewer than four numbers are passed over, while four good numbers with a bad fifth
    // still make an edge of weight 0.
    if (n < 4) continue;
    if (!InRange(v[0]) || !InRange(v[1]) || !InRange(v[2]) || !InRange(v[3])) {
      WFST_ERROR("wfst format error: %s", line);
      return -1;
    }
    WfstEdge e;
    e.from = v[0];
    e.to = v[1];
    e.in = v[2];
    e.out = v[3];
    e.weight = n == 5 ? v[4] : 0;
    g->edges.push_back(e);
    if (e.from > g->maxNode) g->maxNode = e.from;
    if (e.to > g->maxNode) g->maxNode = e.to;
  }
  WFST_INFO("edge size = %d max node id = %d", static_cast<int>(g->edges.size()), g->maxNode);
  for (int table = 0; table < 2 && !bad; ++table) {
    const char* endTag = table == 0 ? "<WfstOutsyms>" : "<WfstGraph>";
    std::vector<std::string>& syms = table == 0 ? g->inSyms : g->outSyms;
    int32_t& maxId = table == 0 ? g->maxIn : g->maxOut;
    // The end tag is consumed here, so after the second table the cursor stands on the next
    // graph's first line.
    while (NextLine(line, cursor, &bad) && std::strcmp(line, endTag) != 0) {
      const char* p = line;
      while (*p == ' ' || *p == '\t') ++p;
      const char* nameEnd = p;
      while (*nameEnd && *nameEnd != ' ' && *nameEnd != '\t') ++nameEnd;
      const size_t len = static_cast<size_t>(nameEnd - p);
      int32_t id = 0;
      const char* q = nameEnd;
      if (len == 0 || len > 63 || !ReadInt(&q, &id)) continue;
      if (!InRange(id)) {
        WFST_WARN("label id = %d is out array size", id);
        continue;
      }
      if (id > maxId) maxId = id;
      // The table grows to the id, leaving empty names in the gaps: id 5 in an empty table gives
      // six entries. A repeated id keeps the last name.
      if (syms.size() <= static_cast<size_t>(id)) syms.resize(static_cast<size_t>(id) + 1);
      syms[static_cast<size_t>(id)].assign(p, len);
    }
  }
  if (bad) {
    WFST_ERROR("the wfst line is longer than 1023 characters");
    return -1;
  }
  WFST_INFO("max in id = %d max out id = %d", g->maxIn, g->maxOut);
  for (size_t i = 0; i < g->edges.size(); ++i) {
    const WfstEdge& e = g->edges[i];
    if (e.in == 0) {
      g->epsilon.push_back(static_cast<int32_t>(i));
      if ((e.from == 2 && (e.to == 1 || e.to == 0)) || (e.from == 4 && e.to == 3)) {
        g->specialEpsilon.push_back(static_cast<int32_t>(i));
      }
    } else {
      g->labelled.push_back(static_cast<int32_t>(i));
    }
  }
  g->output.assign(g->inSyms.size(), 0);
  g->first.assign(g->inSyms.size(), 0);
  // Id 0 marks an epsilon edge above, so its name needs no numbers and its entries stay 0.
  for (size_t id = 1; id < g->inSyms.size(); ++id) {
    const std::string& name = g->inSyms[id];
    if (name.empty() || name == "<eps>") continue;
    const size_t bar = name.find('|');
    const char* p = bar == std::string::npos ? nullptr : name.c_str() + bar + 1;
    int32_t a = 0, b = 0;
    // A name x|37|5 gives a = 37 and b = 5, so first becomes 3 and output 5. Each ReadInt stops on
    // the character after its number, which must be a bar after the first.
    if (!p || !ReadInt(&p, &a) || *p != '|' || (++p, !ReadInt(&p, &b))) {
      WFST_ERROR("wfst format error: %s", name.c_str());
      return -1;
    }
    g->first[id] = a / 10;
    g->output[id] = b;
  }
  return 0;
}

}  // namespace kws
