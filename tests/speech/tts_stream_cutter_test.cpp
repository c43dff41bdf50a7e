// The cutting of a streamed text-to-speech body into packets under any split of its bytes, and
// the reading of replies that are no audio stream.
#include <gtest/gtest.h>

#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "src/speech_clients.h"
#include "src/tts_stream_cutter.h"
#include "tests/support/speech_service_fixture.h"

namespace {

using nimbrel_voice::TTSStreamHttp;
using nimbrel_voice::TtsStreamCutter;
using nvtest::SpeechServiceFixture;

std::vector<std::string> Cut(TtsStreamCutter& cutter, const std::string& body, const std::vector<size_t>& cuts) {
  std::vector<std::string> out;
  auto sink = [&](const uint8_t* p, int n) { out.emplace_back(reinterpret_cast<const char*>(p), n); };
  size_t from = 0;
  for (size_t at : cuts) {
    cutter.Feed(body.data() + from, static_cast<int>(at - from), sink);
    from = at;
  }
  cutter.Feed(body.data() + from, static_cast<int>(body.size() - from), sink);
  return out;
}

TEST(TtsStreamCutter, AnySplitOfTheBytesGivesThePacketsInOrder) {
  std::mt19937 random(42);
  std::vector<std::string> packets;
  for (int i = 0; i < 60; ++i) {
    const size_t n = i == 7 ? TtsStreamCutter::kMaxChunk : i % 10 == 0 ? 1 : 1 + random() % 400;
    std::string p(n, '\0');
    for (char& c : p) c = static_cast<char>(random());
    packets.push_back(p);
  }
  const std::string body = SpeechServiceFixture::StreamBody(packets);
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    // From a few large pieces to pieces of a byte or two.
    const size_t count = seed % 4 == 0 ? body.size() / 2 : 1 + (seed * 7919) % 300;
    TtsStreamCutter cutter;
    ASSERT_EQ(Cut(cutter, body, SpeechServiceFixture::RandomCuts(body.size(), seed, count)), packets) << seed;
    EXPECT_EQ(cutter.PendingBytes(), 0u);
  }
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < body.size(); ++i) everyByte.push_back(i);
  TtsStreamCutter cutter;
  EXPECT_EQ(Cut(cutter, body, everyByte), packets);
}

TEST(TtsStreamCutter, UnfinishedChunksWaitForTheirRest) {
  const std::string a(10, 'a'), b(7, 'b'), c(12, 'c');
  const std::string body = SpeechServiceFixture::StreamBody({a, b, c});
  TtsStreamCutter cutter;
  std::vector<std::string> out;
  auto sink = [&](const uint8_t* p, int n) { out.emplace_back(reinterpret_cast<const char*>(p), n); };
  EXPECT_EQ(cutter.Feed(body.data(), 3, sink), 0);
  EXPECT_EQ(cutter.PendingBytes(), 3u) << "three bytes of a length field wait";
  EXPECT_EQ(cutter.Feed(body.data() + 3, 11, sink), 1);
  // Two whole chunks and half of a third in one piece.
  TtsStreamCutter two;
  out.clear();
  const size_t half = 14 + 11 + 4 + 6;
  EXPECT_EQ(two.Feed(body.data(), static_cast<int>(half), sink), 2);
  EXPECT_EQ(out, (std::vector<std::string>{a, b}));
  EXPECT_EQ(two.PendingBytes(), 10u);
  EXPECT_EQ(two.Feed(body.data() + half, static_cast<int>(body.size() - half), sink), 1);
  EXPECT_EQ(out.back(), c);
  // Pieces that are no data are ignored.
  EXPECT_EQ(two.Feed(nullptr, 5, sink), 0);
  EXPECT_EQ(two.Feed(body.data(), 0, sink), 0);
  EXPECT_EQ(two.Feed(body.data(), -1, sink), 0);
  EXPECT_EQ(two.PendingBytes(), 0u);
}

TEST(TtsStreamCutter, AnOutOfRangeLengthDropsTheRestOfTheStream) {
  const std::string good = SpeechServiceFixture::StreamBody({"ok"});
  const std::string lengths[] = {std::string("\0\0\0\0", 4), std::string("\xFF\xFF\xFF\xFF", 4),
                                 std::string("\x01\x00\x01\x00", 4), std::string("<htm", 4)};
  for (const std::string& bad : lengths) {
    TtsStreamCutter cutter;
    std::vector<std::string> out;
    auto sink = [&](const uint8_t* p, int n) { out.emplace_back(reinterpret_cast<const char*>(p), n); };
    const std::string body = good + bad + "tail" + good;
    // Split inside the bad length field, so that it is read from the waiting bytes.
    EXPECT_EQ(cutter.Feed(body.data(), static_cast<int>(good.size()) + 2, sink), 1);
    EXPECT_EQ(cutter.Feed(body.data() + good.size() + 2, static_cast<int>(body.size() - good.size() - 2), sink), 0);
    EXPECT_TRUE(cutter.Malformed());
    EXPECT_EQ(cutter.Feed(good.data(), static_cast<int>(good.size()), sink), 0) << "later pieces are dropped";
    EXPECT_EQ(cutter.PendingBytes(), 0u);
    EXPECT_EQ(out, std::vector<std::string>{"ok"});
    cutter.Reset();
    EXPECT_EQ(cutter.Feed(good.data(), static_cast<int>(good.size()), sink), 1) << "a new stream";
  }
}

TEST(TtsStreamReply, AudioHeadersAndErrorBodies) {
  const struct {
    const char* line;
    bool audio;
  } headers[] = {{"Transfer-Encoding: chunked\r\n", true},  {"transfer-encoding: CHUNKED\r\n", true},
                 {"Transfer-Encoding: identity\r\n", true}, {"Transfer-Encoding: gzip\r\n", false},
                 {"Content-Type: chunked\r\n", false},      {"", false}};
  for (const auto& h : headers)
    EXPECT_EQ(TTSStreamHttp::MarksAudioStream(h.line, std::strlen(h.line)), h.audio) << h.line;
  const std::string line = "Transfer-Encoding: chunked";
  EXPECT_FALSE(TTSStreamHttp::MarksAudioStream(line.data(), 20)) << "only the given bytes count";

  const struct {
    const char* body;
    int detail;
  } bodies[] = {{"<HTML><body>502</body></html>", 1},
                {"{\"retCode\":1001,\"msg\":\"no voice\"}", 1001},
                {"{\"retCode\":0}", 2},
                {"{\"msg\":\"x\"}", 2},
                {"plain words", 2},
                {"", 2}};
  for (const auto& b : bodies) EXPECT_EQ(TTSStreamHttp::ErrorDetailOf(b.body, std::strlen(b.body)), b.detail) << b.body;
}

}  // namespace
