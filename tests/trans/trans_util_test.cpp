// The transport's small helpers: wrap-around comparisons, address text, hex dump, the
// end-of-stream test and the log sink's line limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {
namespace {

// A value is newer when a - b, taken modulo the width, is at least 1 and below the bound: 5 -
// 0xFFFFFFF0 wraps to 21. On 16 bits a distance of 0x7FFE still counts, 0x7FFF does not.
TEST(TransUtil, WrapAroundComparisons) {
  struct Row {
    uint32_t a, b;
    // Equal values tell the two kinds apart: newer is false, notOlder true.
    bool newer32, notOlder32, newer16, notOlder16;
  } rows[] = {
      {5, 0xFFFFFFF0u, true, true, true, true},       // 21 after the wrap
      {0xFFFFFFF0u, 5, false, false, false, false},
      {7, 7, false, true, false, true},
      {0x10005, 0x5, true, true, false, true},        // equal on the low 16 bits
      {0x7FFF, 0, true, true, false, false},          // exactly the 16-bit bound: neither newer
      {0x7FFFFFFFu, 0, false, false, false, false},   // exactly the 32-bit bound (and 0xFFFF on 16)
      {0x7FFE, 0, true, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a << " vs " << r.b);
    EXPECT_EQ(seqNewer32(r.a, r.b), r.newer32);
    EXPECT_EQ(seqNotOlder32(r.a, r.b), r.notOlder32);
    EXPECT_EQ(seqNewer16(r.a, r.b), r.newer16);
    EXPECT_EQ(seqNotOlder16(r.a, r.b), r.notOlder16);
  }
  // The distance wraps to 2 here; the next check shows that the 64-bit bound is excluded as well.
  EXPECT_TRUE(seqNewer64(1, ~0ull));
  EXPECT_FALSE(seqNewer64(0x7FFFFFFFFFFFFFFFull, 0));
}

TEST(TransUtil, TextsAndClamp) {
  in_addr a{};
  inet_pton(AF_INET, "10.1.2.3", &a);
  EXPECT_EQ(ipv4ToString(a.s_addr), "10.1.2.3");
  std::string out = "x";
  // The dump is appended, so the x stays, and 0xff must give two digits even where char is signed.
  hexDump("abc\xff", 4, out);
  EXPECT_EQ(out, "x616263ff");
  uint32_t v = 5;
  clampRange(v, 10, 20);
  EXPECT_EQ(v, 10u);
  v = 50;
  clampRange(v, 10, 20);
  EXPECT_EQ(v, 20u);
  v = 15;
  // Raising to lo and then cutting to hi gives 15, 30, 20; the opposite order would end at 30.
  clampRange(v, 30, 20);  // lo above hi: hi
  EXPECT_EQ(v, 20u);
}

TEST(TransUtil, EndOfStreamPacket) {
  auto packet = [](size_t n, uint8_t byte6, uint16_t h, size_t ffAt) {
    std::string p(n, '\0');
    if (n > 6) p[6] = static_cast<char>(byte6);
    if (n > 4) {
      p[3] = static_cast<char>(h >> 8);
      p[4] = static_cast<char>(h);
    }
    // The marker stops at the packet's end: 24 bytes with a start of 21 hold three of its four
    // bytes.
    for (size_t i = ffAt; i < ffAt + 4 && i < n; ++i) p[i] = '\xff';
    return p;
  };
  // With byte 6 set to 4 the marker is expected at min(h, 24) + 21, so h 40 needs 45 + 4 = 49
  // bytes.
  struct Row {
    const char* name;
    std::string p;
    bool eos;
  } rows[] = {
      {"six bytes", std::string(6, '\xff'), false},
      {"24 bytes", packet(24, 0, 0, 21), false},
      {"25 bytes, marker at 21", packet(25, 0, 0, 21), true},
      {"25 bytes, no marker", packet(25, 0, 0, 100), false},
      {"targeted, h 40 -> 24 + 21", packet(49, 4, 40, 45), true},
      {"targeted, h 10 -> 31", packet(35, 4, 10, 31), true},
      {"targeted, marker short", packet(48, 4, 40, 45), false},
  };
  for (const Row& r : rows) EXPECT_EQ(isEosPacket(r.p.data(), r.p.size()), r.eos) << r.name;
  EXPECT_FALSE(isEosPacket(nullptr, 30));
}

TEST(TransUtil, LogLineIsCutAndNeverUsedAsFormat) {
  testing::internal::CaptureStderr();
  transLog(1, std::string(5000, 'a').c_str());
  transLog(4, "%s %n %d");
  const std::string err = testing::internal::GetCapturedStderr();
  const size_t nl = err.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // The 17-character prefix counts towards the 2048, leaving at most 2031 of the 5000 letters.
  EXPECT_EQ(nl, 2048u);
  EXPECT_EQ(err.compare(0, 17, "[trans][nimvoice]"), 0);
  EXPECT_NE(err.find("[trans][nimvoice]%s %n %d\n"), std::string::npos);
}

TEST(TransUtil, LogLimiterLetsTheFirstLinesThrough) {
  LogLimiter limit(3);
  int allowed = 0;
  for (int i = 0; i < 10; ++i) allowed += limit.allow() ? 1 : 0;
  EXPECT_EQ(allowed, 3);
  // Refused calls are counted too.
  EXPECT_EQ(limit.count(), 10u);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
