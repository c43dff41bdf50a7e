// The pronunciation dictionary (segmentation, pronunciation lists) and the triphone map (context
// trees, the loosened-context search, the lookup cache), read from sections the model writer made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kws/AmMap.h"
#include "kws/DecConfig.h"
#include "kws/PronDict.h"
#include "kws/resource_file.h"
#include "tools/kws_model/model_writer.h"

namespace {

using kwsmodel::GrammarParts;

// The dictionary and map sections of a grammar-mode model.
struct Sections {
  std::vector<uint8_t> bytes;
  kws::PronDict dict;
  kws::CAMMapping map;
  bool ok = false;
  explicit Sections(const GrammarParts& g) {
    kwsmodel::ModelDesc d;
    d.wfstMode = false;
    d.grammar = g;
    bytes = kwsmodel::Write(d);
    kws::ResourceFile f;
    f.Assign(bytes.data(), bytes.size());
    kws::Config c;
    ok = !bytes.empty() && c.Read(&f) == 0 && dict.Read(&f) == 0 && map.Load(&f) == 0;
  }
};

GrammarParts Parts(std::vector<kwsmodel::Pron> words) {
  GrammarParts g;
  g.phones = {"*", "sp", "sil", "a", "b", "c", "n1", "n2"};
  g.dictionary = std::move(words);
  g.hmms = {{"sp", {{"", {""}}}, {0}, {}}};
  return g;
}

// The phone names of each entry, words separated by "|".
std::vector<std::string> Names(const kws::PronDict& dict, const std::vector<kws::PronEntry>& list) {
  std::vector<std::string> out;
  for (const kws::PronEntry& e : list) {
    std::string s;
    for (int i = 0; i < e.Count(); ++i) {
      s += dict.Phones().Name(e.Phone(i));
      if (i + 1 < e.Count()) s += e.WordEnd(i) ? "|" : " ";
    }
    out.push_back(s);
  }
  return out;
}

TEST(PronDict, SegmentationsAndTheirPronunciations) {
  const std::string one = kws::DigitToNumeral('1'), two = kws::DigitToNumeral('2');
  EXPECT_EQ(one, "\xD2\xBB");
  Sections s(Parts({{"ab", {"a", "b"}},
                    {"bc", {"b", "c"}},
                    {"a", {"a"}},
                    {"c", {"c"}},
                    {one, {"n1"}},
                    {two, {"n2"}},
                    {"x", {"a"}},
                    {"x", {"b"}},
                    {"y", {"a", "a"}},
                    {"y", {"b", "b"}},
                    {"y", {"c", "c"}}}));
  ASSERT_TRUE(s.ok);
  std::vector<int> cuts;
  ASSERT_TRUE(s.dict.CutFront("AB12", &cuts));
  EXPECT_EQ(cuts, (std::vector<int>{0, 2, 3, 4}));
  std::vector<kws::PronEntry> list;
  EXPECT_EQ(s.dict.GetPhraseProns("AB12", &list, 100), 1);
  EXPECT_EQ(Names(s.dict, list), (std::vector<std::string>{"a b|n1|n2"}));

  // abc: ab + c from the front, a + bc from the back; both are kept.
  ASSERT_TRUE(s.dict.CutFront("abc", &cuts));
  EXPECT_EQ(cuts, (std::vector<int>{0, 2, 3}));
  ASSERT_TRUE(s.dict.CutBack("abc", &cuts));
  EXPECT_EQ(cuts, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(s.dict.GetPhraseProns("abc", &list, 100), 2);
  EXPECT_EQ(Names(s.dict, list), (std::vector<std::string>{"a b|c", "a|b c"}));
  EXPECT_EQ(s.dict.GetPhraseProns("ab", &list, 100), 1);  // one segmentation, once

  // Pronunciations multiply, the later word's first: x (2) then y (3) gives 6; blanks and commas
  // are units without pronunciations.
  EXPECT_EQ(s.dict.GetPhraseProns("x, y", &list, 100), 6);
  EXPECT_EQ(Names(s.dict, list), (std::vector<std::string>{"a|a a", "b|a a", "a|b b", "b|b b", "a|c c", "b|c c"}));
  EXPECT_EQ(s.dict.GetPhraseProns("abd", &list, 100), -1);  // "d" is no word
  EXPECT_EQ(s.dict.GetPhraseProns(std::string(300, 'a').c_str(), &list, 100), -1);
}

TEST(AmMap, ContextTreesAndTheirUnpacking) {
  struct Case {
    std::vector<uint8_t> packed;
    bool ok;
    std::vector<uint8_t> out;
  } cases[] = {
      {{1, 2, 0xFD}, true, {2, 1, 2, 1}},       // 0xFD doubles what came before; then reversed
      {{1, 0xFE, 2, 0xFF}, true, {2, 1}},        // 0xFE and 0xFF add nothing
      {{1, 0x80, 0x80, 0x80}, false, {}},        // 127^3 copies pass the bound
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(kws::UnpackContextTree(c.packed.data(), c.packed.size(), &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(AmMap, LookupsLoosenTheContextAndNeverMixTriphones) {
  GrammarParts g = Parts({{"ab", {"a", "b"}}});
  g.phones = {"*", "sp", "sil", "a", "b", "c1"};
  g.hmms = {{"sp", {{"", {""}}}, {0}, {}},
            {"b", {{"", {"sil"}}}, {1, 2}, {}},       // (-, b, sil)
            {"a", {{"a", {"sil"}}, {"sil", {"b"}}}, {3, 4, 5}, {}},  // (a, a, sil), (sil, a, b)
            {"c1", {{"b", {"a"}}}, {6}, {}}};         // a final: its left context is loosened
  Sections s(g);
  ASSERT_TRUE(s.ok);
  const int sil = 3, a = 4, b = 5, c1 = 6;
  // 0 0 0: the all-zero record.
  const kws::AmModel zero = s.map.GetHMM(0, 0, 0, false);
  ASSERT_NE(zero.hmm, nullptr);
  EXPECT_EQ(zero.hmm->last, 0);
  EXPECT_EQ(zero.hmm->states[0], 0);
  // An open context gives the deferred code.
  EXPECT_EQ(s.map.GetHMM(1, a, b, false).deferred, 1 | a << 8 | b << 16);
  // (0, b, sil) and (a, a, sil) would share one key of the form ((m-2)(P-2) + l-2)(P-2) + r-2.
  const kws::AmModel first = s.map.GetHMM(0, b, sil, false);
  const kws::AmModel second = s.map.GetHMM(a, a, sil, false);
  ASSERT_NE(first.hmm, nullptr);
  ASSERT_NE(second.hmm, nullptr);
  EXPECT_EQ(first.hmm->states[0], 1);
  EXPECT_EQ(second.hmm->states[0], 3);
  EXPECT_EQ(s.map.GetHMM(0, b, sil, false).hmm, first.hmm);  // cached
  // With the short pause appended.
  const kws::AmModel withSp = s.map.GetHMM(sil, a, b, true);
  ASSERT_NE(withSp.hmm, nullptr);
  EXPECT_EQ(withSp.hmm->last, 3);
  EXPECT_EQ(withSp.hmm->states[3], s.map.SpState());
  // Loosened: the final c1 known only as (b, c1, a) serves (sil, c1, sil); an unknown centre none.
  EXPECT_EQ(s.map.GetHMMStates(sil, c1, sil), 3);
  EXPECT_EQ(s.map.GetHMMStates(a, sil, a), -1);
  EXPECT_EQ(s.map.GetHMMStates(a, 40, a), -1);
  EXPECT_TRUE(s.map.GetHMM(0, 40, 0, false).None());
  EXPECT_EQ(s.map.MaxState(), 6);
}

}  // namespace
