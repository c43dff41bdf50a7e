/*
 * Checks text encodings, digests and string helpers against fixed vectors, and pins down how they
 * treat malformed, empty and oversized input. The functions differ there: Base64Decode refuses bad
 * text, Base64UrlDecode stops at the first foreign character and returns what it has, and
 * HexToBytes reads a foreign digit as zero. Digest bytes go through Hex, so a mismatch prints as
 * readable text. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "utils/src/common/encodings.h"

namespace {

using namespace zorvan;

// Writes the high nibble first: 0xBA gives 'b' from 0xBA >> 4 = 11, then 'a' from 0xBA & 15 = 10.
// The digits are lower case because the expected digests are compared as text.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"ab", "YWI="}};
  for (auto& c : cases) {
    std::string enc, dec;
    EXPECT_TRUE(Base64Encode(c.first, &enc));
    EXPECT_EQ(enc, c.second);
    EXPECT_TRUE(Base64Decode(c.second, &dec)) << c.second;
    EXPECT_EQ(dec, c.first);
  }
}

TEST(Base64, UrlFormHasNoPaddingAndStopsAtForeignCharacters) {
  EXPECT_EQ(Base64UrlEncode("ab"), "YWI");
  // The bits 11111011 11111111 split into 62, 63 and, padded with two zero bits, 60. Those are
  // '-', '_' and '8' in the URL alphabet, where the standard one would give "+/8=".
  EXPECT_EQ(Base64UrlEncode(std::string("\xfb\xff", 2)), "-_8");
  EXPECT_EQ(Base64UrlDecode("YWI="), "ab");
  EXPECT_EQ(Base64UrlDecode("-_8"), std::string("\xfb\xff", 2));
  // The two characters before the foreign byte hold 12 bits, which is one whole byte, 'a', and
  // four bits that are dropped.
  EXPECT_EQ(Base64UrlDecode(std::string("YW\x80I")), "a");
}

TEST(Base64, MalformedInputIsRefused) {
  // "Y" and "YWJjY" leave a lone last character, whose 6 bits cannot make a byte. The others hold
  // foreign bytes, or padding that stands alone, too early or once too often.
  const char* bad[] = {"Y", "YWJjY", "YW\x80j", "\xff\xff\xff\xff", "Y=Jj", "YWJ*", "YW==YWJj", "=", "YWI=="};
  for (const char* b : bad) {
    // Only the return value is checked; the test does not settle what a refused decode leaves in
    // the output.
    std::string out = "junk";
    EXPECT_FALSE(Base64Decode(b, &out)) << b;
  }
  std::string out;
  EXPECT_TRUE(Base64Decode("YWI", &out));  // an unpadded final group still decodes
  EXPECT_EQ(out, "ab");
}

TEST(Md5, KnownDigestsAndContextReuse) {
  EXPECT_EQ(Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
  // One million bytes are exactly 15625 blocks of 64, so the padding falls into a block of its
  // own.
  std::string million(1000000, 'a');
  EXPECT_EQ(Md5Hex(million.data(), million.size()), "7707d6ae4e027c70eea2a935c2296f21");
  Md5Context ctx;
  // The context needs no separate initialisation before this call, and afterwards it holds the
  // running state for "abc".
  EXPECT_STREQ(Md5HexWithContext(&ctx, "abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  // Finishing again gives the same text: the running state is untouched by Md5FinalHex.
  EXPECT_STREQ(Md5FinalHex(&ctx), "900150983cd24fb0d6963f7d28e17f72");
  // Continues from "abc", so the digest must equal that of "abcdef" taken in one go.
  Md5Update(&ctx, "def", 3);
  EXPECT_STREQ(Md5FinalHex(&ctx), Md5Hex("abcdef", 6).c_str());
}

TEST(Sha256, BitLengths) {
  uint8_t d[32];
  // The length counts bits, not bytes: 3 characters are 24.
  Sha256Bits(reinterpret_cast<const uint8_t*>("abc"), 24, d);
  EXPECT_EQ(Hex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A null pointer is accepted together with length zero and gives the digest of the empty
  // message.
  Sha256Bits(nullptr, 0, d);
  EXPECT_EQ(Hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // At 56 bytes, the marker byte and the 8-byte length no longer fit into the first 64-byte block
  // (56 + 1 + 8 = 65), so the padding spills into a second one.
  std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256Bits(reinterpret_cast<const uint8_t*>(two.data()), two.size() * 8, d);
  EXPECT_EQ(Hex(d, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // NIST bit-oriented vector: the 5-bit message 0b01101 (byte 0x68 with 5 bits used).
  uint8_t five = 0x68;
  Sha256Bits(&five, 5, d);
  EXPECT_EQ(Hex(d, 32), "d6d3e02a31a84a8caa9718ed6c2057be09db45e7823eb5079ce7a573a3760f95");
}

TEST(HmacSha256, Rfc4231Cases) {
  struct Case {
    std::string key, data, mac;
    // Number of leading MAC bytes compared. The truncated case uses 16, matching its 32 expected
    // hex digits.
    size_t truncate;
  };
  // The 131-byte key is longer than SHA-256's 64-byte block, which makes HMAC hash the key before
  // using it.
  const std::string k20(20, '\x0b'), k20aa(20, '\xaa'), k131(131, '\xaa');
  std::string k25;
  for (int i = 1; i <= 25; ++i) k25 += static_cast<char>(i);
  const Case cases[] = {
      {k20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 32},
      {k20aa, std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", 32},
      {k25, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", 32},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b", 16},
      {k131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 32},
      {k131,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
       "to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", 32},
  };
  int n = 1;
  for (const auto& c : cases) {
    uint8_t out[32];
    // Both lengths are in bits, so a 20-byte key is passed as 160.
    ASSERT_TRUE(HmacSha256(out, reinterpret_cast<const uint8_t*>(c.key.data()), c.key.size() * 8,
                           reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size() * 8));
    EXPECT_EQ(Hex(out, c.truncate), c.mac) << "case " << n;
    ++n;
  }
}

TEST(HmacSha256, RefusesKeysTooLongForItsBitCount) {
  std::string key(8192, 'k');  // 65536 bits: one more than 16 bits can carry
  uint8_t out[32] = {0};
  EXPECT_FALSE(HmacSha256(out, reinterpret_cast<const uint8_t*>(key.data()), key.size() * 8,
                          reinterpret_cast<const uint8_t*>("x"), 8));
  // 8191 * 8 = 65528 still fits into 16 bits, so this is the longest key of whole bytes that is
  // taken.
  EXPECT_TRUE(HmacSha256(out, reinterpret_cast<const uint8_t*>(key.data()), 8191 * 8,
                         reinterpret_cast<const uint8_t*>("x"), 8));
}

TEST(HexToBytes, PairsOddTailsForeignDigitsAndCapacity) {
  // The 0xEE fill makes bytes that no call has written recognisable.
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(HexToBytes("0a1F", out, sizeof(out)), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x1F);
  // Two foreign digits still count as a pair and yield one zero byte.
  EXPECT_EQ(HexToBytes("zz", out, sizeof(out)), 1);
  EXPECT_EQ(out[0], 0x00);
  // The odd last digit is dropped: "ab" becomes a byte and "c" is ignored.
  EXPECT_EQ(HexToBytes("abc", out, sizeof(out)), 1);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(HexToBytes("a", out, sizeof(out)), 0);
  EXPECT_EQ(HexToBytes("0011223344", out, sizeof(out)), -1);  // would pass the buffer
  EXPECT_EQ(out[3], 0xEE);
}

TEST(Strings, SplitTrimAndCaseSearch) {
  std::vector<std::string> v;
  SplitString("a,,b,", &v, ",");
  // An empty piece between two separators is kept, but none is added after a trailing separator.
  EXPECT_EQ(v, (std::vector<std::string>{"a", "", "b"}));
  v.clear();
  SplitString("", &v, ",");
  EXPECT_TRUE(v.empty());
  SplitString("one||two", &v, "||");
  EXPECT_EQ(v, (std::vector<std::string>{"one", "two"}));

  EXPECT_EQ(TrimString(" \tx y\r\n"), "x y");
  EXPECT_EQ(TrimString(" \n\t\v\f\r"), "");
  EXPECT_EQ(TrimString(""), "");

  const char* text = "Transfer-Encoding: chunked";
  // The result points into the searched text: "Transfer-Encoding: " is 19 characters long. Unlike
  // strstr, an empty needle finds nothing.
  EXPECT_EQ(StrCaseStr(text, "CHUNKED"), text + 19);
  EXPECT_EQ(StrCaseStr(text, ""), nullptr);
  EXPECT_EQ(StrCaseStr("", "a"), nullptr);
  EXPECT_EQ(StrCaseStr(text, "gzip"), nullptr);
}

TEST(Encodings, JsonQuoteEscapesWhatWouldEndOrBreakTheString) {
  EXPECT_EQ(JsonQuote(""), "\"\"");
  // Unescaped, the inner quote would end the string and let the rest be read as further JSON.
  EXPECT_EQ(JsonQuote("a\"],\"x\":\"b"), "\"a\\\"],\\\"x\\\":\\\"b\"");
  EXPECT_EQ(JsonQuote("back\\slash"), "\"back\\\\slash\"");
  EXPECT_EQ(JsonQuote(std::string("nl\n\x01\x7f", 5)), "\"nl\\u000a\\u0001\\u007f\"");
  EXPECT_EQ(JsonQuote("\xc3\xa9t\xc3\xa9"), "\"\xc3\xa9t\xc3\xa9\"");
}

}  // namespace
