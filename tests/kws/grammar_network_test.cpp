// The keyword grammar network: generated keyword rules, slot definitions and list files, the
// sharing of the lexical networks, and the grammar tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kws/AmMap.h"
#include "kws/DecConfig.h"
#include "kws/DecNet.h"
#include "kws/PronDict.h"
#include "kws/resource_file.h"
#include "tests/support/test_support.h"
#include "tools/kws_model/model_writer.h"

namespace {

class GrammarNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    kwsmodel::ModelDesc d;
    d.wfstMode = false;
    d.grammar.phones = {"*", "sp", "sil", "a", "b", "c"};
    d.grammar.dictionary = {{"abc", {"a", "b", "c"}}, {"abb", {"a", "b", "b"}}, {"c", {"c"}}, {"ab", {"a", "b"}}};
    // Every phone in silence; the loosened search finds these for any context.
    for (const char* p : {"sil", "a", "b", "c"}) d.grammar.hmms.push_back({p, {{"sil", {"sil"}}}, {0, 1, 2}, {}});
    d.grammar.hmms.push_back({"sil", {{"", {""}}}, {0, 0, 0}, {}});
    d.grammar.hmms.push_back({"sp", {{"", {""}}}, {0}, {}});
    bytes = kwsmodel::Write(d);
    kws::ResourceFile f;
    f.Assign(bytes.data(), bytes.size());
    kws::Config c;
    ASSERT_EQ(c.Read(&f), 0);
    ASSERT_EQ(dict.Read(&f), 0);
    ASSERT_EQ(map.Load(&f), 0);
  }
  int Build(const std::string& text, const char* keywords = nullptr, int graphType = 0, bool twoFilter = false) {
    net.Init(&map, &dict);
    kws::Config c;
    c.gramGraphType = graphType;
    c.twoFilter = twoFilter;
    net.SetParam(c);
    return net.BuildGrammarText(text, dir.path().c_str(), keywords);
  }
  static int Children(const kws::LexNode* n) {
    int k = 0;
    for (const kws::LexNode* c = n ? n->down : nullptr; c; c = c->next) ++k;
    return k;
  }

  std::vector<uint8_t> bytes;
  kws::PronDict dict;
  kws::CAMMapping map;
  kws::DecNet net;
  nvtest::TempDir dir;
};

TEST_F(GrammarNetwork, KeywordRulesGoAroundTheSection) {
  const std::string section = "$SIL = sil;\n$SIL_END = sil;\n#\n($SIL $SIL_END)";
  kws::Config c;
  c.gramGraphType = 1;
  c.twoFilter = false;
  net.SetParam(c);
  EXPECT_EQ(net.GenKeywordGrammar(section, "ab\nabc\n"),
            "$NewKeyWord_END1 = ab;\n$NewKeyWord_END2 = abc;\n" + section +
                "\n($SIL $NewKeyWord_END1 $SIL_END);\n($SIL $NewKeyWord_END2 $SIL_END);\n");
  c.twoFilter = true;
  net.SetParam(c);
  const std::string split = net.GenKeywordGrammar("", "abcdefg");
  EXPECT_NE(split.find("$NewKeyWordPre1 = abcd;\n$NewKeyWordSuf1 = efg;\n$phn_SELFLOOP_REJECT1 = a1 | a2 |"),
            std::string::npos);
  EXPECT_NE(split.find("| zh;\n"), std::string::npos);
  EXPECT_NE(split.find("($SIL $phn_SELFLOOP_REJECT1 $NewKeyWordSuf1 $SIL);\n($SIL $NewKeyWordPre1 "
                       "$phn_SELFLOOP_REJECT1 $SIL);\n"),
            std::string::npos);
  EXPECT_EQ(net.GenKeywordGrammar("", "abcde"), "$NewKeyWord_END1 = abcde;\n($SIL $NewKeyWord_END1 $SIL_END);\n");
  c.gramGraphType = 2;
  net.SetParam(c);
  EXPECT_EQ(net.GenKeywordGrammar("", "abc"), "$NewKeyWord_END1 = abc | ab | a;\n($SIL $NewKeyWord_END1 $SIL_END);\n");
  c.gramGraphType = 0;
  net.SetParam(c);
  EXPECT_EQ(net.GenKeywordGrammar(section, "ab"), section);
}

TEST_F(GrammarNetwork, SlotsShareBeginningsAndEndings) {
  ASSERT_EQ(Build("$SIL = sil;\n$W_END = abc |\n abb;\n$SAME = abc | abc;\n$SIL_END = sil;\n#\n"
                  "($SIL $W_END $SIL_END)\n($SIL $NOPE $SIL_END)\n# a comment\n($SIL $SAME)\n"),
            0);
  const kws::Slot* w = net.FindSlot("$W_END");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->phrases, 2);  // the definition went on over the next line
  EXPECT_TRUE(w->end);
  EXPECT_EQ(w->firstLayer, 1);  // a-b shared
  EXPECT_EQ(w->lastLayer, 2);   // b-c and b-b
  const kws::Slot* same = net.FindSlot("$SAME");
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->firstLayer, 1);
  EXPECT_EQ(Children(same->head->down), 2);  // identical phrases: one own node each
  EXPECT_EQ(same->lastLayer, 1);
  EXPECT_TRUE(net.FindSlot("$SIL")->silence);
  // The line naming $NOPE is dropped; the others share their first node ($SIL).
  EXPECT_EQ(net.GrammarCount(), 2);
  const kws::GrammarNode* root = net.Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->sibling, nullptr);
  ASSERT_NE(root->child, nullptr);
  // The end slot's node carries a tail though a slot follows it; the last nodes carry one.
  const kws::GrammarNode* toW = root->child;
  ASSERT_EQ(toW->link->to, w);
  ASSERT_NE(toW->tail, nullptr);
  EXPECT_EQ(toW->tail->grammar, 0);
  ASSERT_NE(toW->child, nullptr);
  EXPECT_NE(toW->child->tail, nullptr);
  ASSERT_NE(toW->sibling, nullptr);
  EXPECT_EQ(toW->sibling->tail->grammar, 1);
  // Links resolve the word edges: one list per last-layer node of the source.
  const kws::SlotLink* out = net.FindSlotLink(w, net.FindSlot("$SIL_END"));
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->lists.size(), 2u);
  for (const auto& list : out->lists) {
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0]->up, nullptr);
    EXPECT_EQ(list[0]->up->last, 3);  // with the short pause
  }
}

TEST_F(GrammarNetwork, DefinitionErrorsAndMissingMarkers) {
  // No "#": the definitions run to the end and no grammar line is read.
  EXPECT_EQ(Build("$SIL = sil;\n($SIL)\n"), 0);
  EXPECT_EQ(net.GrammarCount(), 0);
  EXPECT_EQ(Build("$SIL = sil | ab\n#\n"), -1);        // no "|" or ";" after an item
  EXPECT_EQ(Build("$SIL = sil |\n"), -1);             // the text ends inside the definition
  EXPECT_EQ(Build("$X = [missing.txt];\n#\n"), -1);
  EXPECT_EQ(Build("$" + std::string(70, 'X') + " = sil;\n#\n"), -1);
  // A phrase without pronunciation is dropped; the slot stays.
  EXPECT_EQ(Build("$SIL = sil | zzz;\n#\n($SIL)\n"), 0);
  EXPECT_EQ(net.FindSlot("$SIL")->phrases, 1);
}

TEST_F(GrammarNetwork, ListFilesAreNamesInTheModelFolder) {
  dir.Write("words.txt", "abc\r\nabb\n\n" + std::string(70, ' ') + "\nc\n");
  ASSERT_EQ(Build("$L_END = [words.txt];\n#\n($L_END)\n"), 0);
  EXPECT_EQ(net.FindSlot("$L_END")->phrases, 3);
  for (const char* bad : {"../words.txt", "/etc/hostname", "sub/words.txt", "..", "a\\b"}) {
    EXPECT_EQ(Build(std::string("$L = [") + bad + "];\n#\n"), -1) << bad;
  }
  // The keyword list fills "$BeUpdatedNameSlot" (an empty list: an empty slot).
  ASSERT_EQ(Build("$K_END = [$BeUpdatedNameSlot];\n#\n($K_END)\n", "abc\nab\n"), 0);
  EXPECT_EQ(net.FindSlot("$K_END")->phrases, 2);
  ASSERT_EQ(Build("$K_END = [$BeUpdatedNameSlot];\n#\n($K_END)\n"), 0);
  EXPECT_EQ(net.FindSlot("$K_END")->phrases, 0);
}

}  // namespace
