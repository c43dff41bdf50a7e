// The WFST network of WFST mode: up to 15 graphs read from a scrambled text section (u32 length,
// then the text). Text, line by line (LF or CR LF; empty lines skipped; at most 1023 characters):
//
//   <graph count 1..15>
//   per graph:  edge lines "from to in out [weight]" (weight 0 when left out)
//               <WfstInsyms>   input symbols "name id"; every name but <eps> is
//                              "label|first|second", second = the network output scoring it
//               <WfstOutsyms>  output symbols "name id" (a name with <halfpos> marks the middle of
//                              a keyword, any other names a keyword)
//               <WfstGraph>
//
// States, labels and symbol ids lie in 0..32767 (a line that names another state or label fails
// the graph; a symbol line with another id is skipped with a warning); other lines of the wrong
// shape are ignored.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kws {

class ResourceFile;

struct WfstEdge {
  int32_t from = 0, to = 0, in = 0, out = 0, weight = 0;
};

struct WfstGraph {
  static constexpr int kMaxIds = 32768;
  // By input symbol id (sized to the largest id met): the network output, and the first number / 10.
  std::vector<int32_t> output;
  std::vector<int32_t> first;
  std::vector<std::string> inSyms, outSyms;
  int32_t maxNode = 0, maxIn = 0, maxOut = 0;
  std::vector<WfstEdge> edges;
  std::vector<int32_t> epsilon, specialEpsilon, labelled;

  const std::string& OutSym(int32_t id) const;
  int32_t Output(int32_t in) const { return in >= 0 && static_cast<size_t>(in) < output.size() ? output[static_cast<size_t>(in)] : 0; }
};

class DecNetWfst {
 public:
  static constexpr int kMaxGraphs = 15;

  int Init() {
    m_current = 0;
    return 0;
  }
  int Build(ResourceFile* stream);
  // The same from an unscrambled text.
  int BuildText(const std::string& text);
  int ParseGraph(WfstGraph* graph, const char** cursor);

  int GraphCount() const { return m_count; }
  int Current() const { return m_current; }
  const WfstGraph& Graph(int i) const { return m_graphs[static_cast<size_t>(i)]; }

 private:
  int m_count = 0;
  int m_current = 0;
  std::vector<WfstGraph> m_graphs;
};

}  // namespace kws
