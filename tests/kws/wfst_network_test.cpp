// The WFST network's text and the WFST decoder's rules that the built-in models do not reach.
#include <gtest/gtest.h>

#include <string>

#include "kws/DecConfig.h"
#include "kws/DecNetWfst.h"
#include "kws/DecoderWfst.h"

namespace {

std::string Graph(const std::string& edges, const std::string& insyms = "", const std::string& outsyms = "") {
  return edges + "<WfstInsyms>\n" + insyms + "<WfstOutsyms>\n" + outsyms + "<WfstGraph>\n";
}

TEST(WfstNetwork, GraphCountsAreOneToFifteen) {
  for (const char* count : {"0", "16", "-1", "x", ""}) {
    kws::DecNetWfst net;
    EXPECT_EQ(net.BuildText(std::string(count) + "\n" + Graph("0 1 1 0\n")), -1) << count;
  }
  std::string fifteen = "15\n";
  for (int i = 0; i < 15; ++i) fifteen += Graph("0 1 1 0\n");
  kws::DecNetWfst net;
  EXPECT_EQ(net.BuildText(fifteen), 0);
  EXPECT_EQ(net.GraphCount(), 15);
  // Fewer graphs than the count: the missing ones are parsed from the exhausted text, empty.
  EXPECT_EQ(net.BuildText("3\n" + Graph("0 1 1 0\n")), 0);
  EXPECT_EQ(net.Graph(2).edges.size(), 0u);
}

TEST(WfstNetwork, EdgesSymbolsAndTheirIndexes) {
  kws::DecNetWfst net;
  const std::string text = "1\n" +
                           Graph("0 1 2 3 9\n1 2 3 4\n1 2 3\nnot an edge\n2 1 0 0\n2 0 0 0 -5\n4 3 0 0\n2 5 0 0\n"
                                 "0 32767 1 0\n",
                                 "<eps> 0\na|15|7 1\nb|-21|3 2\nbig|0|0 32768\ntop|0|2 32767\nshort\n",
                                 "<eps> 0\nKEY 1\nKEY<halfpos> 2\n");
  ASSERT_EQ(net.BuildText(text), 0);
  const kws::WfstGraph& g = net.Graph(0);
  ASSERT_EQ(g.edges.size(), 7u);
  EXPECT_EQ(g.edges[0].weight, 9);
  EXPECT_EQ(g.edges[1].weight, 0);  // four numbers: weight 0; three numbers: no edge
  EXPECT_EQ(g.edges[3].weight, -5);
  EXPECT_EQ(g.maxNode, 32767);
  EXPECT_EQ(g.epsilon, (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(g.specialEpsilon, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(g.labelled, (std::vector<int32_t>{0, 1, 6}));
  EXPECT_EQ(g.first[1], 1);
  EXPECT_EQ(g.Output(1), 7);
  EXPECT_EQ(g.first[2], -2);
  EXPECT_EQ(g.Output(2), 3);
  EXPECT_EQ(g.maxIn, 32767);  // id 32768 skipped, 32767 stored
  EXPECT_EQ(g.Output(32767), 2);
  EXPECT_EQ(g.OutSym(2), "KEY<halfpos>");
  EXPECT_EQ(g.OutSym(99), "");

  for (const std::string& bad : {std::string("0 32768 1 0\n"), std::string("0 1 -1 0\n"), std::string("-1 1 1 0\n")}) {
    EXPECT_EQ(net.BuildText("1\n" + Graph(bad)), -1) << bad;
  }
  EXPECT_EQ(net.BuildText("1\n" + Graph("0 1 1 0\n", "nobar 1\n")), -1);
  EXPECT_EQ(net.BuildText("1\n" + Graph("0 1 1 0\n", "one|5 1\n")), -1);
  EXPECT_EQ(net.BuildText("1\n" + Graph("0 1 1 0\n", "<eps> 1\n")), 0);
}

TEST(WfstDecoder, TransitionThresholdAndInitChecks) {
  struct Case {
    int given, kept;
  } cases[] = {{-1, 20}, {101, 20}, {0, 0}, {100, 100}};
  for (const Case& c : cases) {
    kws::Config config;
    config.tranThres = c.given;
    kws::DecoderWfst d;
    EXPECT_EQ(d.SetParam(config), 0);
    EXPECT_EQ(d.TranThres(), c.kept);
  }
  kws::Config off;
  off.finishSoon = false;
  kws::DecoderWfst d;
  d.SetParam(off);
  EXPECT_EQ(d.FinishSoonFrames(), 0);
  kws::DecNetWfst net;
  ASSERT_EQ(net.BuildText("1\n" + Graph("0 32767 1 0\n")), 0);
  EXPECT_EQ(d.Init(nullptr, nullptr), -1);
}

}  // namespace
