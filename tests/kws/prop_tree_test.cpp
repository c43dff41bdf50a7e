// The configuration tree and loader, the recogniser's text helpers and the model-file reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kws/prop_tree.h"
#include "kws/recog_helpers.h"
#include "kws/resource_file.h"
#include "tests/support/test_support.h"

namespace {

using base_tools::prop_tree;
namespace configure = base_tools::configure;

std::string Value(prop_tree& t, const char* key) {
  const char* v = t.get_value(key);
  return v ? v : "<none>";
}

TEST(PropTree, CategoryLinesAndRelativeKeys) {
  prop_tree t;
  // The line "[]" leads back to the root, so "last" is stored beside "top" and not under
  // "sec.sub". The comment after "deep=x" is cut although no blank precedes it.
  ASSERT_TRUE(configure::load_configure_str(&t, "top = 1\n[sec]\n key = value \n\n[sec.sub]\ndeep=x#comment\n[]\nlast = 2\n"));
  EXPECT_EQ(Value(t, "/sec.key"), "value");
  EXPECT_EQ(Value(t, "/sec.sub.deep"), "x");
  EXPECT_EQ(Value(t, "top"), "1");
  EXPECT_EQ(Value(t, "last"), "2");
  ASSERT_TRUE(configure::select_category(&t, "/sec"));
  // A key without a leading slash is looked up from the selected category, one with a slash from
  // the root. That is why "/top" is still found while "/sec" is selected.
  EXPECT_EQ(Value(t, "key"), "value");
  EXPECT_EQ(Value(t, "sub.deep"), "x");
  EXPECT_EQ(Value(t, "/top"), "1");
  EXPECT_FALSE(configure::select_category(&t, "/nothing"));
  EXPECT_EQ(Value(t, "key"), "value") << "a failed selection keeps the category";
  // Children are listed newest first.
  ASSERT_TRUE(configure::select_category(&t, "/"));
  base_tools::prop_iterator it;
  configure::first_child(&t, &it);
  std::vector<std::string> names;
  while (const char* n = t.next_child(it)) names.push_back(n);
  // "sec" appears once although two category lines, "[sec]" and "[sec.sub]", pass through it.
  EXPECT_EQ(names, (std::vector<std::string>{"last", "sec", "top"}));
}

TEST(PropTree, RefusedLines) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"=value\n", false},            // nothing before "="
      {"no equals sign\n", false},
      {"[sec]#comment\nk=v\n", true}, // comment right after "]"
      {"[sec] #comment\n", false},    // a blank before the comment: not a category line
      {"a..b = 1\n", false},          // empty path component
      {"[a..b]\n", false},
      {" = 1\n", false},              // empty key
      {"# only a comment\n\n\r\n", true},
  };
  for (const Case& c : cases) {
    // Each case gets a tree of its own, so nothing stored by an earlier case can affect a later
    // one.
    prop_tree t;
    EXPECT_EQ(configure::load_configure_str(&t, c.text), c.ok) << c.text;
  }
}

TEST(PropTree, FileLoaderTrimsBeforeCuttingComments) {
  nvtest::TempDir dir;
  // The blanks at the line's ends go first, then the comment. For the last line this leaves
  // "[sec2] " with a blank after the bracket, so it is not a category line, and having no "=" it
  // is refused.
  dir.Write("a.cfg", "  [sec]   \n\tkey = 5   # five\r\n[sec2] # refused\n");
  prop_tree t;
  EXPECT_FALSE(configure::load_configure(&t, dir.File("a.cfg").c_str()));
  EXPECT_EQ(Value(t, "/sec.key"), "5") << "what was stored before the failing line stays";
  // With "k = " the line has 4104 characters, which is more than the file loader takes, so the
  // load fails instead of storing a shortened value.
  dir.Write("b.cfg", "[s]\nk = " + std::string(4100, 'x') + "\n");
  EXPECT_FALSE(configure::load_configure(&t, dir.File("b.cfg").c_str()));
  EXPECT_FALSE(configure::load_configure(&t, dir.File("missing.cfg").c_str()));
  EXPECT_FALSE(configure::load_configure(&t, nullptr));
  dir.Write("c.cfg", "[s]\nk = 7");  // no line end at the end of the file
  EXPECT_TRUE(configure::load_configure(&t, dir.File("c.cfg").c_str()));
  EXPECT_EQ(Value(t, "/s.k"), "7");
}

TEST(PropTree, TypedReadersCheckNumbers) {
  prop_tree t;
  // The number readers take the leading number and ignore what follows: "12abc" gives 12 and
  // "2.5e1x" gives 25. Text without a leading number, values outside the type's range (99999999999
  // for an int, 1e60 for a float), nan and inf all make them return false.
  ASSERT_TRUE(configure::load_configure_str(
      &t, "a = 12abc\nb = abc\nc = 99999999999\nd = -7\ne = 2.5e1x\nf = 1e60\ng = nan\nh = inf\nempty =\n"));
  int i = 0;
  float f = 0;
  EXPECT_TRUE(configure::get_int(&t, "a", &i));
  EXPECT_EQ(i, 12);
  EXPECT_FALSE(configure::get_int(&t, "b", &i));
  EXPECT_FALSE(configure::get_int(&t, "c", &i)) << "out of the int range";
  EXPECT_TRUE(configure::get_int(&t, "d", &i));
  EXPECT_EQ(i, -7);
  EXPECT_FALSE(configure::get_int(&t, "empty", &i));
  EXPECT_FALSE(configure::get_int(&t, "missing", &i));
  EXPECT_TRUE(configure::get_float(&t, "e", &f));
  EXPECT_FLOAT_EQ(f, 25.0f);
  EXPECT_FALSE(configure::get_float(&t, "f", &f)) << "beyond a float";
  EXPECT_FALSE(configure::get_float(&t, "g", &f));
  EXPECT_FALSE(configure::get_float(&t, "h", &f));
  // An empty value still counts as present for the text reader, whereas get_int fails on the same
  // key.
  const char* text = nullptr;
  EXPECT_TRUE(configure::get_cstr(&t, "empty", &text));
  EXPECT_STREQ(text, "");
  // A failed get_string empties its target, so a default put there before the call is lost.
  // Callers must set defaults after checking the result.
  std::string s = "old";
  EXPECT_FALSE(configure::get_string(&t, "missing", &s));
  EXPECT_EQ(s, "");
}

TEST(PropTree, AddPropKeepsAValueUnlessOverwriting) {
  prop_tree t;
  EXPECT_TRUE(configure::add_prop(&t, "/x.y", "1", false));
  // The result tells whether the value was stored; false here means the existing "1" was kept.
  EXPECT_FALSE(configure::add_prop(&t, "/x.y", "2", false));
  EXPECT_EQ(Value(t, "/x.y"), "1");
  EXPECT_TRUE(configure::add_prop(&t, "/x.y", "3", true));
  EXPECT_EQ(Value(t, "/x.y"), "3");
  EXPECT_FALSE(configure::add_prop(&t, nullptr, "1", true));
  t.clear();
  EXPECT_EQ(Value(t, "/x.y"), "<none>");
  EXPECT_FALSE(t.set_category("", true));
}

// The path below is 20001 levels deep. Freeing it with one call per level could exhaust the stack,
// and that would only show when t goes out of scope, after the last check.
TEST(PropTree, DeepAndWideTreesAreFreedWithoutRecursion) {
  prop_tree t;
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "a.";
  deep += "a";
  EXPECT_TRUE(t.add_relative_prop(deep.c_str(), "v", true));
  for (int i = 0; i < 3000; ++i) t.add_relative_prop(("k" + std::to_string(i)).c_str(), "v", true);
  EXPECT_EQ(Value(t, "k2999"), "v");
}

TEST(Tokenizer, SplitsAtSeparatorsWithoutEmptyTokens) {
  // A length of -1 means the text runs up to its terminating NUL. A run of separators counts as
  // one, so "\r\n\r\n" yields no empty token between "one" and "two".
  base_tools::cstr_tokenizer tok("one\r\n\r\ntwo\n", -1);
  tok.set_separators("\r\n");
  std::vector<std::string> got;
  while (char* w = tok.next()) got.push_back(w);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
  const char withNul[] = {'a', '\0', 'b', ' ', ' ', 'c'};
  // With an explicit length a NUL inside the text does not end it but separates tokens like a
  // blank, so "b" and "c" are still reached. The separators here are the default ones.
  base_tools::cstr_tokenizer tok2(withNul, 6);
  got.clear();
  while (char* w = tok2.next()) got.push_back(w);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  base_tools::cstr_tokenizer empty(nullptr, -1);
  EXPECT_EQ(empty.next(), nullptr);
}

TEST(Tokenizer, TrimHelpers) {
  // The helpers change the text in place, so they need writable arrays and not string literals.
  // str_trim returns the new length, 9 for "text here", and 0 when only blanks were there.
  char a[] = "\t  text here \r\n";
  EXPECT_EQ(base_tools::str_trim(a, "\t \r\n", -1), 9);
  EXPECT_STREQ(a, "text here");
  char b[] = "   ";
  EXPECT_EQ(base_tools::str_trim(b, " ", -1), 0);
  EXPECT_STREQ(b, "");
  char c[] = "x \t\r\n";
  base_tools::trim_right(c);
  EXPECT_STREQ(c, "x");
}

TEST(RecogHelpers, ReadTextLine) {
  char line[16];
  const char* text = "first  \r\n\n  \nsecond\t";
  const char* cursor = text;
  ASSERT_NE(kws::ReadTextLine(line, sizeof(line), &cursor), nullptr);
  EXPECT_STREQ(line, "first");
  // The cursor moves past each line that is read. Lines with nothing but blanks are skipped, so
  // the second call already gives "second"; null then means that no text is left.
  ASSERT_NE(kws::ReadTextLine(line, sizeof(line), &cursor), nullptr);
  EXPECT_STREQ(line, "second");
  EXPECT_EQ(kws::ReadTextLine(line, sizeof(line), &cursor), nullptr);
  const char* empty = "";
  EXPECT_EQ(kws::ReadTextLine(line, sizeof(line), &empty), nullptr);
  EXPECT_EQ(kws::ReadTextLine(line, sizeof(line), nullptr), nullptr);
  // A line of capacity characters is refused; one of capacity - 1 fits.
  std::string fits(15, 'a'), refused(16, 'b');
  const char* c1 = fits.c_str();
  EXPECT_NE(kws::ReadTextLine(line, sizeof(line), &c1), nullptr);
  // The refusal is reported on standard output, so the capture has to start before the call. The
  // buffer is emptied too, and no part of the refused line can be mistaken for a result.
  testing::internal::CaptureStdout();
  const char* c2 = refused.c_str();
  EXPECT_EQ(kws::ReadTextLine(line, sizeof(line), &c2), nullptr);
  EXPECT_STREQ(line, "");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("the grammar length exceed the max buf len, fail"),
            std::string::npos);
}

TEST(RecogHelpers, LogPrefixesAndTextPredicates) {
  testing::internal::CaptureStdout();
  kws::RecogLog("/a/b/file.cpp", 12, kws::kRecogError)("open the resource file %s fail", "x.bin");
  kws::RecogLog("file.cpp", 3, kws::kRecogInfo)("n=%d", 4);
  // Levels other than error and info get no prefix. Each message gets a line end, and the prefix
  // shows the file name without its folders.
  kws::RecogLog("file.cpp", 3, 7)("plain");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR(file.cpp,12)open the resource file x.bin fail\nINFO(file.cpp,3)n=4\nplain\n");
  char s[] = "  word rest";
  EXPECT_EQ(kws::SkipBlanks(s), s + 2);
  // The word starts at s + 2 and the next blank is at s + 6. From s + 7 only "rest" remains, which
  // has no blank, so the result is null.
  EXPECT_EQ(kws::FindBlank(s + 2), s + 6);
  EXPECT_EQ(kws::FindBlank(s + 7), nullptr);
  EXPECT_TRUE(kws::IsAsciiLetter('q'));
  EXPECT_FALSE(kws::IsAsciiLetter('1'));
  float** m = kws::Alloc2D<float>(3, 4);
  ASSERT_NE(m, nullptr);
  // The rows lie in one block: row 2 starts 2 x 4 = 8 elements after row 0. The elements start as
  // zero, and a dimension of 0 gives null.
  EXPECT_EQ(m[2] - m[0], 8);
  EXPECT_EQ(m[2][3], 0.0f);
  kws::Free2D(m);
  EXPECT_EQ(kws::Alloc2D<double>(0, 4), nullptr);
}

TEST(ResourceFile, ReadsAreCheckedAgainstTheBytes) {
  kws::ResourceWriter w;
  w.PutU32(0xA1B2C3D4u);
  w.PutU16(0x1234);
  // 1.5 and -2.25 are exact in binary, so the values read back can be compared with plain
  // equality.
  w.PutF32(1.5f);
  w.PutF64(-2.25);
  w.PutScrambledText("key 1");
  kws::ResourceFile r;
  r.Assign(w.Bytes().data(), w.Bytes().size());
  uint32_t u = 0;
  uint16_t h = 0;
  float f = 0;
  double d = 0;
  std::string text;
  ASSERT_TRUE(r.ReadU32(&u) && r.ReadU16(&h) && r.ReadF32(&f) && r.ReadF64(&d));
  EXPECT_EQ(u, 0xA1B2C3D4u);
  EXPECT_EQ(h, 0x1234);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -2.25);
  // A refused read must not move the position: the next call, with a higher limit, reads the same
  // text from its start.
  EXPECT_FALSE(r.ReadScrambledText(4, &text)) << "longer than allowed";
  ASSERT_TRUE(r.ReadScrambledText(10240, &text));
  EXPECT_EQ(text, "key 1");
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.ReadU16(&h));
  // A length beyond the bytes present.
  kws::ResourceWriter cut;
  cut.PutU32(100);
  cut.PutBytes("abc", 3);
  r.Assign(cut.Bytes().data(), cut.Bytes().size());
  EXPECT_FALSE(r.ReadScrambledText(10240, &text));
  // The length field claims 100 bytes and 3 follow. The position is back at 0, before the length
  // field, and not just after it.
  EXPECT_EQ(r.Position(), 0u);
  nvtest::TempDir dir;
  ASSERT_TRUE(w.WriteFile(dir.File("m.bin").c_str()));
  kws::ResourceFile file;
  ASSERT_TRUE(file.Open(dir.File("m.bin").c_str()));
  EXPECT_EQ(file.Size(), w.Bytes().size());
  EXPECT_FALSE(file.Open(dir.File("none.bin").c_str()));
}

}  // namespace
