// The recogniser's small parts: log arithmetic, lists, the monophone list, the phrase pool and
// the decoder configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kws/DecConfig.h"
#include "kws/LogMath.h"
#include "kws/Monophone.h"
#include "kws/RecogList.h"
#include "kws/resource_file.h"

namespace {

using kws::LogMath;

TEST(LogMath, TheRecognisersTableAndArithmetic) {
  const LogMath m(1.00001, 12, true);
  ASSERT_TRUE(m.Valid());
  EXPECT_EQ(m.LogZero(), -131072);
  EXPECT_EQ(m.TableSize(), 256);
  EXPECT_EQ(m.TableWidth(), 1);
  // Entry 0 is what adding two equal values contributes, ln 2. One unit is about 0.04096 nats, so
  // 0.6931 / 0.04096 = 16.9, rounded to 17.
  EXPECT_EQ(m.TableEntry(0), 17);
  for (int i = 1; i < m.TableSize(); ++i) EXPECT_LE(m.TableEntry(i), m.TableEntry(i - 1)) << i;
  EXPECT_EQ(m.TableEntry(255), 0);
  // A value at or below LogZero stands for probability zero, so the sum is the other operand
  // unchanged.
  EXPECT_EQ(m.Add(m.LogZero(), 500), 500);
  EXPECT_EQ(m.Add(500, m.LogZero() - 7), 500);
  EXPECT_EQ(m.Add(-300, -300), -300 + 17);
  EXPECT_EQ(m.Add(1000, 1000 + 4000), 5000);  // beyond the table: the larger one
  // One unit is 4096 x ln(1.00001) nats; ln 0.5 is about -16.9 units.
  EXPECT_EQ(m.ToFixed(std::log(0.5)), static_cast<int32_t>(std::trunc(std::log(0.5) / std::log(1.00001))) >> 12);
  // Values too large for 32 bits are limited before the shift, giving 524287 and -524288 at the
  // two ends.
  EXPECT_EQ(m.ToFixed(1e30), INT32_MAX >> 12);
  EXPECT_EQ(m.ToFixed(-1e30), INT32_MIN >> 12);
  // ln 1 is 0, so base 1 has no usable unit to divide by.
  EXPECT_FALSE(LogMath(1.0, 12, true).Valid());
}

TEST(RecogList, RemovalsKeepTheListsConsistent) {
  int a = 1, b = 2, c = 3;
  kws::DList<int> d;
  auto* only = d.AddNewest(&a);
  // Removing the only cell has to reset both ends, or one would still point to the removed cell.
  d.Remove(only);
  EXPECT_EQ(d.Oldest(), nullptr);
  EXPECT_EQ(d.Newest(), nullptr);
  EXPECT_EQ(d.Count(), 0);
  // From oldest to newest the list grows as 1, then 1 2, then 1 3 2 after the insertion next to x,
  // then 2 1 3 2.
  auto* x = d.AddNewest(&a);
  d.AddNewest(&b);
  ASSERT_EQ(d.InsertNewer(x, &c), 0);
  d.AddOldest(&b);
  std::string order;
  for (auto* cell = d.Oldest(); cell; cell = cell->newer) order += std::to_string(*cell->data);
  EXPECT_EQ(order, "2132");
  d.Remove(d.Newest());
  EXPECT_EQ(*d.Newest()->data, 3);

  kws::SList<int> s, other;
  s.AddTail(&a);
  auto* foreign = other.AddTail(&b);
  // A cell of another list is refused, and that list keeps its count.
  EXPECT_FALSE(s.Remove(foreign));
  EXPECT_EQ(other.Count(), 1);
  // Append moves the cells over and leaves the source empty, so no cell belongs to two lists.
  s.Append(&other);
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(other.Count(), 0);
  // Removing the tail must move Tail back to the cell before it, here the head.
  EXPECT_TRUE(s.Remove(s.Tail()));
  EXPECT_EQ(s.Tail(), s.Head());
}

TEST(Monophone, SpecialPhonesAndEmptyNames) {
  // The explicit size of 13 keeps the NULs inside the string; without it the text would end after
  // "sil".
  const std::string names("sil\0sp\0\0*\0a1\0", 13);
  kws::ResourceFile f;
  f.Assign(names.data(), names.size());
  kws::Monophone m;
  // The result counts the empty name between "sp" and "*", but Count does not. The empty name
  // takes no number either: "*" is 3 and "a1" is 4, counting from 1.
  EXPECT_EQ(m.ReadFromStream(&f, names.size()), 5);
  EXPECT_EQ(m.Count(), 4);
  EXPECT_EQ(m.Sil(), 1);
  EXPECT_EQ(m.Sp(), 2);
  EXPECT_EQ(m.Star(), 3);
  EXPECT_EQ(m.Find("a1"), 4);
  const std::string noStar("sil\0sp\0a1\0", 10);
  f.Assign(noStar.data(), noStar.size());
  // A list without "*" is refused as a whole, and the names from the previous read are gone as
  // well.
  EXPECT_EQ(m.ReadFromStream(&f, noStar.size()), 0);
  EXPECT_EQ(m.Count(), 0);
  // At most byteCount bytes, never past the end.
  f.Assign(names.data(), names.size());
  EXPECT_EQ(m.ReadFromStream(&f, 7), 0);  // "sil", "sp" only
  f.Assign(names.data(), 10);
  EXPECT_EQ(m.ReadFromStream(&f, 1000), 4);
}

TEST(MemManage, BlocksOfTenKilobytes) {
  kws::MemManage pool;
  const char* first = pool.AddString("ab");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "ab");
  EXPECT_EQ(pool.Blocks(), 1u);
  // With its terminator this text takes 10240 bytes, a whole block. The first block already holds
  // "ab", so a second one is needed. One character more fits no block and gives null.
  const std::string big(10239, 'x');
  const char* stored = pool.AddString(big.c_str());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(pool.Blocks(), 2u);
  EXPECT_STREQ(first, "ab");  // earlier texts stay where they are
  EXPECT_EQ(pool.AddString(std::string(10240, 'y').c_str()), nullptr);
  pool.Clear();
  EXPECT_EQ(pool.Blocks(), 0u);
}

std::string Section(const std::string& text) {
  kws::ResourceWriter w;
  w.PutScrambledText(text);
  return std::string(w.Bytes().begin(), w.Bytes().end());
}

TEST(DecoderConfig, LinesKeysAndLimits) {
  {
    kws::Config c;
    const std::string empty = Section("");
    kws::ResourceFile f;
    f.Assign(empty.data(), empty.size());
    EXPECT_EQ(c.Read(&f), 0);
    EXPECT_TRUE(c.finishSoon);
    EXPECT_EQ(c.nBeamNum, 10000);
    EXPECT_DOUBLE_EQ(c.prunThres, 7000.0);
  }
  {
    kws::Config c;
    // A colon, a tab or a blank may separate key and value. When a key is repeated the later line
    // wins, and an unknown key is passed over without failing the read.
    const std::string text =
        "# comment\n\n   \nprunThres: 6500.5\r\nnBest\t3\nnBest 4\n_DECODE_BY_WFST_ : 1\nunknownKey 5\n"
        "nGbgNum 12abc\ngbgPenal xyz\nfeature_name FBank_16k_E_Pitch_Diff2_Offline_120\nfeature_remove_zero 1\n";
    const std::string section = Section(text);
    kws::ResourceFile f;
    f.Assign(section.data(), section.size());
    ASSERT_EQ(c.Read(&f), 0);
    EXPECT_DOUBLE_EQ(c.prunThres, 6500.5);
    EXPECT_EQ(c.nBest, 4);
    EXPECT_TRUE(c.decodeByWfst);
    EXPECT_EQ(c.nGbgNum, 12);
    // Text that is no number reads as 0 and does not fail, unlike in the typed readers of the
    // configuration tree.
    EXPECT_EQ(c.gbgPenal, 0.0f);
    // Keys starting with "feature_" go into the feature tree without that prefix.
    EXPECT_STREQ(c.featureTree.get_value("name"), "FBank_16k_E_Pitch_Diff2_Offline_120");
    EXPECT_STREQ(c.featureTree.get_value("remove_zero"), "1");
    EXPECT_TRUE(f.AtEnd());
  }
  // An nBest of 10 is the default and shows that no nBest line was taken. The text may have 10240
  // characters; one more is refused.
  struct Case {
    std::string section;
    int result;
    int nBest;
  } cases[] = {
      {Section(std::string(10240, '#')), 0, 10},
      {Section(std::string(10241, '#')), -1, 10},
      {Section("nBest 3\n:\n"), -1, 3},  // a line of separators has no key; earlier lines stay
      {Section("nBest 3").substr(0, 6), -1, 10},  // short section
      {Section(std::string(1500, 'k') + "\nnBest 3\n"), 0, 10},  // an over-long line ends the text
  };
  for (const Case& k : cases) {
    kws::Config c;
    kws::ResourceFile f;
    f.Assign(k.section.data(), k.section.size());
    EXPECT_EQ(c.Read(&f), k.result) << k.section.size();
    EXPECT_EQ(c.nBest, k.nBest) << k.section.size();
  }
}

}  // namespace
