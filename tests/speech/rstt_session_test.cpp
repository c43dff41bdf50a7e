// The real-time speech-to-text sessions against the loopback recognition service, on a clock the
// test moves: the entry layer's refusals and ids, chunking and sequence offsets, the request
// forms, the end-reply interpretation, the 10 s inactivity time-out, a slow service, and workers
// that end after their session went away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/RSTTAPI/RSTTAPI.h"
#include "src/RSTTAPI/rstt_proxy.h"
#include "src/RSTTAPI/rstt_session.h"
#include "tests/support/rstt_service_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/settings.h"

namespace {

using nvtest::HttpAnswer;
using nvtest::RsttServiceFixture;
using zorvan::RSTTAPIHTTPProxy;
using zorvan::RSTTAPISessionMgr;

// Records each result as "id status text path start stop".
class Results : public zorvan::RSTTAPISessionNotify {
 public:
  // Results can arrive on a proxy's worker thread or on the test's own tick, so the append happens
  // under the lock. Text and path are joined as C strings and must not be null. An empty text
  // leaves two blanks in a row, as in "5 1  /rec/quiet", and the time-out test relies on that.
  void OnRSTTAPIResult(int id, int status, const char* text, const char* path, uint32_t start,
                       uint32_t stop) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(std::to_string(id) + " " + std::to_string(status) + " " + text + " " + path + " " +
                    std::to_string(start) + " " + std::to_string(stop));
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
  // Polls in real time, not on the manual clock, because the workers run on real threads. At the
  // deadline it returns whatever has arrived instead of failing, so callers must check the size
  // themselves. The lock is released before each sleep, or a worker could not deliver its result.
  std::vector<std::string> Wait(size_t n, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (lines.size() >= n || std::chrono::steady_clock::now() >= end) return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// The values count up from first and wrap at 256, so Bytes(40, 3) holds 3 to 42. Frames with
// different first values differ in content, which shows up a chunk that was put together in the
// wrong order.
std::string Bytes(int n, uint8_t first) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>(first + i);
  return out;
}

class RsttSessions : public ::testing::Test {
 protected:
  void SetUp() override { service.RouteLibraryHere(); }
  // The order matters. The clock jump puts sessions past their inactivity limit so that the tick
  // can remove them, and the release frees workers still held by a stalled reply, without which
  // the wait could run out. All this must precede the destruction of results, which sessions still
  // point to.
  void TearDown() override {
    // Every session of the test leaves, and its worker ends, before the next one runs.
    clock.AdvanceMs(60000);
    RSTTAPI_ClearStoppedSessions();
    service.http().ReleaseStalls();
    EXPECT_TRUE(RSTTAPIHTTPProxy::WaitForWorkers(10000));
    zorvan::ClearAllSettings();
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one. A failed creation therefore still hands its id back to the test.
  int NewSession(const char* path = "/rec/a.opus") {
    const int id = RSTTAPI_CreateSession(&results, path);
    EXPECT_GT(id, 0);
    EXPECT_EQ(RSTTAPI_StartSession(id), 0);
    return id;
  }
  // Tests call this to be sure that a request has reached the service before they move the clock,
  // release a stall or detach a notify. Without that wait the outcome would depend on how fast the
  // worker runs.
  std::vector<RsttServiceFixture::Request> WaitRequests(size_t n) {
    EXPECT_TRUE(service.WaitForRequests(n, 10000)) << "only " << service.Requests().size();
    return service.Requests();
  }

  // Members are destroyed in reverse order, so the clock outlives both the service and the
  // results.
  nvtest::ManualClock clock;
  RsttServiceFixture service;
  Results results;
};

TEST_F(RsttSessions, EntryLayerRefusesWithoutNotifyOrServiceAndNumbersSessions) {
  {
    nvtest::LogCapture log;
    EXPECT_EQ(RSTTAPI_CreateSession(nullptr, "/rec/a"), -1);
    // The streamed part is evaluated only when the check fails, and then there is at least one
    // line, so index 0 is valid.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
  }
  const int first = RSTTAPI_CreateSession(&results, "/rec/a");
  const int second = RSTTAPI_CreateSession(&results, "/rec/b");
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(RSTTAPI_StopSession(first + 100), -1) << "unknown id";

  // The app id becomes part of the query string of the requests. An empty one, one with a capital
  // letter, one that is too short and one containing '&' are all refused.
  for (const char* bad : {"", "Upper000000000000000", "short", "nimbreltestrstt00001&x"}) {
    zorvan::SetSetting("rstt.app-id", bad);
    EXPECT_EQ(RSTTAPI_CreateSession(&results, "/rec/c"), -1) << "app id " << bad;
    // The session numbered first was created while the app id was good, yet it cannot start now:
    // the setting is checked on the call itself and not just at creation.
    EXPECT_EQ(RSTTAPI_StartSession(first), -1) << "not ready: every call refuses";
  }
  // The app id is made valid again first, so that in the next loop the host alone can cause the
  // refusal.
  zorvan::SetSetting("rstt.app-id", RsttServiceFixture::kAppId);
  for (const char* bad : {"", "host/path", "user@host", "host:port"}) {
    zorvan::SetSetting("rstt.host", bad);
    EXPECT_EQ(RSTTAPI_CreateSession(&results, "/rec/c"), -1) << "host " << bad;
  }
  service.RouteLibraryHere();
  // Eight creations were refused above, four for the app id and four for the host, and none of
  // them used up a number: the next id directly follows second.
  EXPECT_EQ(RSTTAPI_CreateSession(&results, "/rec/c"), second + 1) << "ids are never reused";
}

TEST_F(RsttSessions, VoiceIsChunkedWithByteOffsetsAndTheEndReplyIsReported) {
  const int id = NewSession("/rec/chunks.opus");
  ASSERT_EQ(RSTTAPI_SetRsttType(id, 0), 0);
  // 20 frames of 40 bytes for 1280 PCM bytes each: the 19th would pass 24000 PCM bytes.
  std::string sent;
  // 18 frames make 18 * 1280 = 23040 PCM bytes and a 19th would make 24320, so the first chunk
  // closes with 18 * 40 = 720 encoded bytes. The last two frames, 80 bytes, stay buffered until
  // the stop sends them.
  for (int k = 0; k < 20; ++k) {
    const std::string frame = Bytes(40, static_cast<uint8_t>(k));
    sent += frame;
    ASSERT_EQ(RSTTAPI_UploadSessionVoice(id, frame.data(), 40, 1280), 0);
  }
  // The manual clock stands still otherwise, so the reported start and stop times lie exactly 300
  // ms apart.
  clock.AdvanceMs(300);
  ASSERT_EQ(RSTTAPI_StopSession(id), 0);
  EXPECT_EQ(RSTTAPI_StopSession(id), 0) << "a second stop changes nothing";
  const std::vector<std::string> got = results.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::to_string(id) + " 0 hello world /rec/chunks.opus " + std::to_string(clock.MonotonicNs() / 1000000 - 300) + " " +
                        std::to_string(clock.MonotonicNs() / 1000000));

  // The result is produced by the end reply, and the end request goes out last, so by now all four
  // requests are recorded: the start, two chunks and the end. A second end request from the
  // repeated stop would make it five.
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string url = "/cgi-bin/lumovoicereco?platform=ios&appid=" + std::string(RsttServiceFixture::kAppId) +
                          "&cmd=6&voice_id=";
  EXPECT_EQ(requests[0].target, "/cgi-bin/lumovoicereco?cmd=1&appid=" + std::string(RsttServiceFixture::kAppId));
  EXPECT_EQ(requests[0].headerLines, (std::vector<std::string>{"Content-Type:text/html", "Connection:keep-alive"}));
  EXPECT_EQ(requests[0].bodyBytes, 0u);
  // The voice id is not known beforehand, so it is taken from the first chunk and then required in
  // the address of all three stream requests. The count guards at(), which throws on a missing
  // key.
  const std::string voiceId = requests[1].query.count("voice_id") ? requests[1].query.at("voice_id") : "";
  EXPECT_EQ(voiceId.size(), 32u);
  const struct {
    int seq, len;
    std::string voice;
    bool end;
  } expected[] = {{0, 720, sent.substr(0, 720), false}, {720, 80, sent.substr(720), false}, {800, 0, "", true}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = requests[i + 1];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.target, url + voiceId);
    EXPECT_EQ(r.headerLines, (std::vector<std::string>{"Content-Type:application/octet-stream",
                                                       "Accept-Language:zh-CN", "Connection:keep-alive"}))
        << "exactly the three lines, every time";
    EXPECT_TRUE(r.bodyMarked);
    EXPECT_EQ(r.voice, expected[i].voice);
    // A copy, because operator[] is not available on the const request and inserts an empty value
    // for a missing key. An absent timestamp therefore passes like an empty one, while guid is
    // tested with count to tell absent from present.
    auto p = r.params;
    EXPECT_EQ(p["seq"], std::to_string(expected[i].seq));
    EXPECT_EQ(p["len"], std::to_string(expected[i].len));
    EXPECT_EQ(p["appid"], RsttServiceFixture::kAppId);
    EXPECT_EQ(p["voice_encode_type"], "4") << "type 0";
    EXPECT_EQ(p["end"], expected[i].end ? "1" : "0");
    EXPECT_EQ(p["timestamp"], "");
    EXPECT_EQ(p.count("guid"), expected[i].end ? 1u : 0u);
    EXPECT_EQ(p["samples_per_sec"], "16000");
  }
  // Until this tick the finished session can still be found, which is why the repeated stop above
  // returned 0; afterwards its id is unknown and gives -1.
  RSTTAPI_ClearStoppedSessions();
  EXPECT_EQ(RSTTAPI_StopSession(id), -1) << "a finished session leaves on the next tick";
}

TEST_F(RsttSessions, LimitsEndTheSessionAsAStopWould) {
  // Frames of 24000 PCM bytes send their predecessor as a chunk, which names the stream; then a
  // chunk that would reach 8000 encoded bytes, or a stream past 2097152 PCM bytes, stops it.
  const struct {
    const char* name;
    int fillBytes, fillPcm, fills;
    // In the first case the second frame's 100 bytes and three fills make 6100, and a fourth would
    // make 8100, so 6100 bytes go out at the stop. In the second case 87 frames make 2088000 PCM
    // bytes and the 88th makes 2112000, past 2097152, with one 100-byte frame buffered.
    size_t lastChunk;
  } cases[] = {{"8000 encoded bytes", 2000, 0, 4, 100 + 3 * 2000}, {"PCM limit", 100, 24000, 100, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one Results object, so each waits for one line more than the earlier ones
    // left behind.
    const size_t seen = results.Lines().size();
    const int id = NewSession();
    const std::string frame = Bytes(100, 1), fill = Bytes(c.fillBytes, 2);
    RSTTAPI_UploadSessionVoice(id, frame.data(), 100, 24000);
    RSTTAPI_UploadSessionVoice(id, frame.data(), 100, 24000);
    // Return values are not checked here, since in the second case the limit is reached before the
    // loop ends and the remaining uploads meet a session that is already stopping.
    for (int k = 0; k < c.fills; ++k) RSTTAPI_UploadSessionVoice(id, fill.data(), c.fillBytes, c.fillPcm);
    ASSERT_EQ(results.Wait(seen + 1).size(), seen + 1);
    const auto requests = service.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_TRUE(requests.back().IsEnd());
    EXPECT_EQ(requests[requests.size() - 2].voice.size(), c.lastChunk) << "the chunk buffered at the stop";
    EXPECT_EQ(RSTTAPI_StopSession(id), 0) << "already stopping";
    RSTTAPI_ClearStoppedSessions();
  }
}

TEST(RsttEndReply, IsReadAsTheServiceMeantIt) {
  // With code 0 the body decides: a final reply gives its sentences joined, and one sentence
  // without text spoils the whole reply (status 3). 30304 keeps the session going, while 30604
  // ends it with status 0 and no text even if sentences are present. With another code the body
  // does not count: 2 gives status 1, 12 gives 2 and 1 gives 3.
  const struct {
    int code;
    const char* body;
    bool ends;
    int status;
    const char* text;
  } cases[] = {
      {0, R"({"ret":0,"is_final_res":1,"res":{"sentences":[{"text":"ab"},{"text":""},{"text":"c"}]}})", true, 0,
       "abc"},
      {0, R"({"ret":0,"is_final_res":1,"res":{"sentences":[]}})", true, 0, ""},
      {0, R"({"ret":0,"is_final_res":1,"res":{"sentences":[{"text":"a"},{"other":1}]}})", true, 3, ""},
      {0, R"({"ret":0,"is_final_res":1,"res":{}})", true, 3, ""},
      {0, R"({"ret":0,"is_final_res":1})", true, 3, ""},
      {0, R"({"ret":0,"is_final_res":0,"ack_offset":720})", false, 0, ""},
      {0, R"({"ret":0,"ack_offset":720})", false, 0, ""},
      {0, R"({"ret":30304})", false, 0, ""},
      {0, R"({"ret":30604,"is_final_res":1,"res":{"sentences":[{"text":"x"}]}})", true, 0, ""},
      {0, R"({"ret":5})", true, 3, ""},
      {0, R"({"ret":"0"})", true, 3, ""},
      {0, R"({"msg":"no ret"})", true, 3, ""},
      {0, "<html>busy</html>", true, 3, ""},
      {0, "", true, 3, ""},
      {2, R"({"ret":0})", true, 1, ""},
      {12, "", true, 2, ""},
      {1, "", true, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const zorvan::RsttReplyOutcome out = zorvan::ReadRsttEndReply(c.code, c.body, std::strlen(c.body));
    EXPECT_EQ(out.ends, c.ends);
    // For replies that do not end the session, the status and text in the table are fillers and
    // are not compared.
    if (c.ends) {
      EXPECT_EQ(out.status, c.status);
      EXPECT_EQ(out.text, c.text);
    }
    EXPECT_FALSE(out.setsTimestamp);
  }
  // A time stamp is taken only while it stays a short token.
  const std::string longStamp(zorvan::kMaxTimestampChars + 1, '7');
  // An empty stamp counts as taken, so it can replace an earlier one. The long stamp is one
  // character over the limit, the shortest length that is refused. Refusing a stamp does not end
  // the session, as the loop checks for each entry.
  const struct {
    std::string stamp;
    bool taken;
  } stamps[] = {{"1767225600.123", true}, {"", true}, {"2026-01-01T00:00:00", true},
                {"1&end=1", false},       {"a b", false}, {longStamp, false}};
  for (const auto& s : stamps) {
    const std::string body = "{\"ret\":0,\"timestamp\":\"" + s.stamp + "\"}";
    const zorvan::RsttReplyOutcome out = zorvan::ReadRsttEndReply(0, body.data(), body.size());
    EXPECT_FALSE(out.ends) << body;
    EXPECT_EQ(out.setsTimestamp, s.taken) << body;
    if (s.taken) {
      EXPECT_EQ(out.timestamp, s.stamp);
    }
  }
}

TEST(RsttEndReply, ArrivingAfterTheSessionStoppedOnlyLogs) {
  Results results;
  zorvan::RSTTAPISession session(7);
  session.Init("app", "", "/rec/x", "", &results);  // no endpoint: its proxy never connects
  zorvan::HttpResponse reply;
  reply.status = 200;
  reply.body = R"({"ret":0,"is_final_res":1,"res":{"sentences":[{"text":"hi"}]}})";
  // The reply is handed straight to the session, with no worker involved, so this one thread does
  // everything and results.lines can be read below without the lock.
  session.onDidRecvResopnse(0, reply);
  // Capturing starts after the first reply, so the logged line can only come from the two late
  // ones, one successful and one failed.
  nvtest::LogCapture log;
  session.onDidRecvResopnse(0, reply);
  session.onDidRecvResopnse(2, reply);
  EXPECT_EQ(results.lines, (std::vector<std::string>{"7 0 hi /rec/x 0 0"}));
  EXPECT_TRUE(log.Contains("session already stopped."));
  EXPECT_EQ(session.GetState(), zorvan::RSTTAPISession::kStopped);
}

TEST_F(RsttSessions, InactiveSessionsTimeOutAfterTenSeconds) {
  // Stop right after Start sends nothing (-1); the session times out 10 s after its last activity.
  const int quiet = NewSession("/rec/quiet");
  EXPECT_EQ(RSTTAPI_StopSession(quiet), -1);
  // A session whose end reply does not come in time (the service stalls it).
  service.ScriptEnd({[] {
    HttpAnswer a(200, R"({"ret":0,"is_final_res":1,"res":{"sentences":[{"text":"late"}]}})");
    // The service holds this reply back until ReleaseStalls, which leaves the session waiting for
    // its end.
    a.stallMs = -1;
    return a;
  }()});
  clock.AdvanceMs(5000);
  const int slow = NewSession("/rec/slow");
  const std::string frame = Bytes(100, 1);
  // Two frames are needed: the first alone would only be buffered, and a stop without a chunk sent
  // returns -1, as for the quiet session. The second pushes the first out, so this stop has a
  // stream to end.
  RSTTAPI_UploadSessionVoice(slow, frame.data(), 100, 24000);
  RSTTAPI_UploadSessionVoice(slow, frame.data(), 100, 24000);
  ASSERT_EQ(RSTTAPI_StopSession(slow), 0);
  WaitRequests(5);  // two starts, two chunks, the end

  // The quiet session is now 5000 + 4999 = 9999 ms old, one short of the limit; the next step
  // reaches 10000 exactly, which already counts as timed out.
  clock.AdvanceMs(4999);
  RSTTAPI_ClearStoppedSessions();
  EXPECT_TRUE(results.Lines().empty());
  clock.AdvanceMs(1);
  RSTTAPI_ClearStoppedSessions();
  std::vector<std::string> got = results.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  // The text before the path is "id 1 " with nothing after the blank, so the time-out is reported
  // as status 1 with an empty text.
  EXPECT_EQ(got[0].substr(0, got[0].find(" /")), std::to_string(quiet) + " 1 ");
  EXPECT_EQ(RSTTAPI_StopSession(quiet), -1) << "removed in the tick that timed it out";
  RSTTAPI_ClearStoppedSessions();
  RSTTAPI_ClearStoppedSessions();
  EXPECT_EQ(results.Lines().size(), 1u) << "reported once";

  // The slow session was last active at 5000, so it expires at 15000. Its stop does not exempt it
  // from the limit while the end reply is outstanding.
  clock.AdvanceMs(5000);
  RSTTAPI_ClearStoppedSessions();
  got = results.Wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].substr(0, got[1].find(" /")), std::to_string(slow) + " 1 ");
  // Its worker stops (the stalled transfer is aborted) and never reaches the freed session.
  EXPECT_TRUE(RSTTAPIHTTPProxy::WaitForWorkers(10000));
  // The held reply is let go only after the session was removed; the count below must stay at 2,
  // so its "late" text is not reported.
  service.http().ReleaseStalls();
  EXPECT_EQ(results.Lines().size(), 2u);
}

TEST_F(RsttSessions, SlowServiceDropsTheOldestWaitingChunks) {
  HttpAnswer stalled(200, R"({"ret":0})");
  stalled.stallMs = -1;
  service.ScriptChunks({stalled, HttpAnswer(200, R"({"ret":0})")});
  const int id = NewSession();
  // Frames of 24000 PCM bytes: every frame after the first sends its predecessor as a chunk.
  const int frames = 2 + static_cast<int>(RSTTAPIHTTPProxy::kMaxQueuedChunks) + 8;
  auto upload = [&](int k) {
    const std::string frame = Bytes(100, static_cast<uint8_t>(k));
    RSTTAPI_UploadSessionVoice(id, frame.data(), 100, 24000);
  };
  upload(0);
  upload(1);
  // The worker must have taken chunk 0 out of the queue before more are added, or it would occupy
  // a place there and change which chunks are dropped.
  WaitRequests(2);  // the start, and the first chunk held by the service
  for (int k = 2; k < frames; ++k) upload(k);
  std::shared_ptr<zorvan::RSTTAPISession> session = RSTTAPISessionMgr::GetInstance().FindSession(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->DroppedChunks(), 8);
  service.http().ReleaseStalls();
  WaitRequests(2 + RSTTAPIHTTPProxy::kMaxQueuedChunks);  // the queue drained before the stop adds to it
  ASSERT_EQ(RSTTAPI_StopSession(id), 0);
  const std::vector<std::string> got = results.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(" 0 hello world "), std::string::npos) << got[0];
  const auto requests = service.Requests();
  // start, chunk 0, the 32 newest waiting chunks, the last buffered one and the end.
  ASSERT_EQ(requests.size(), 2u + RSTTAPIHTTPProxy::kMaxQueuedChunks + 2u);
  EXPECT_EQ(requests[1].params.at("seq"), "0");
  // Dropped chunks still count in the offset: the next one sent is chunk 9, at 100 * 9 = 900, so
  // the gap of 800 bytes is visible to the service. The end request likewise carries 100 * 42 =
  // 4200, the length of everything uploaded.
  EXPECT_EQ(requests[2].params.at("seq"), std::to_string(100 * (1 + 8))) << "chunks 1..8 were dropped";
  EXPECT_EQ(requests.back().params.at("seq"), std::to_string(100 * frames));
}

TEST_F(RsttSessions, NoResultReachesANotifyThatWasDetached) {
  service.ScriptEnd({[] {
    HttpAnswer a = RsttServiceFixture::FinalAnswer({"gone"});
    a.stallMs = -1;
    return a;
  }()});
  auto owner = std::make_unique<Results>();
  const int id = RSTTAPI_CreateSession(owner.get(), "/rec/d");
  RSTTAPI_StartSession(id);
  const std::string frame = Bytes(100, 1);
  RSTTAPI_UploadSessionVoice(id, frame.data(), 100, 24000);
  RSTTAPI_UploadSessionVoice(id, frame.data(), 100, 24000);
  EXPECT_EQ(RSTTAPI_StopSession(id), 0);
  // Start, first chunk, buffered chunk and end: once the fourth request is in, the stalled end
  // reply is the only thing outstanding.
  WaitRequests(4);
  // Detaching must come before the owner is freed, because the session keeps using the notify
  // pointer it was created with until then.
  RSTTAPI_DetachNotify(owner.get());
  owner.reset();  // the node is gone; the reply comes afterwards
  service.http().ReleaseStalls();
  EXPECT_TRUE(RSTTAPIHTTPProxy::WaitForWorkers(10000));
  RSTTAPI_ClearStoppedSessions();
  // The -1 shows that the reply was still processed and stopped the session, although there was
  // nobody left to tell.
  EXPECT_EQ(RSTTAPI_StopSession(id), -1) << "the session ended and left";
}

TEST(RsttProxy, AddressesAndTheEndOfItsWorker) {
  EXPECT_EQ(RSTTAPIHTTPProxy::HttpsUrl("http://h.test/cgi-bin/x"), "https://h.test/cgi-bin/x");
  EXPECT_EQ(RSTTAPIHTTPProxy::HttpsUrl("h.test/x"), "https://h.test/x");
  EXPECT_EQ(RSTTAPIHTTPProxy::TaskUrl(1, "https://h/p", "id", "v"), "https://h/p?cmd=1&appid=id");
  EXPECT_EQ(RSTTAPIHTTPProxy::TaskUrl(3, "https://h/p", "id", "v"), "https://h/p?platform=ios&appid=id&cmd=6&voice_id=v");
  // An address is cut at 1023 characters, however long the voice id is.
  EXPECT_EQ(RSTTAPIHTTPProxy::TaskUrl(2, "https://h/p", "id", std::string(2000, 'v')).size(), 1023u);

  // Nothing listens: each request fails at once; after the end task the worker ends and refuses.
  zorvan::SetSetting("http.connect-to", "closed.test:443:127.0.0.1:" + std::to_string(nvtest::HttpFixture::UnusedPort()));
  RSTTAPIHTTPProxy proxy;
  ASSERT_EQ(proxy.Init(-5, "id", "http://closed.test/p"), 0);
  // A send returns 0 once the task is accepted. That the transfer then fails does not show here,
  // which is why these calls succeed with nothing listening.
  EXPECT_EQ(proxy.SendStartReq(), 0);
  EXPECT_EQ(proxy.SendChunkReq("v", "x", 1), 0);
  // One byte over the task size is the smallest body refused. The temporary string lives until the
  // call has returned, so passing its data is valid.
  EXPECT_EQ(proxy.SendChunkReq("v", std::string(RSTTAPIHTTPProxy::kTaskBytes + 1, 'x').data(),
                               RSTTAPIHTTPProxy::kTaskBytes + 1),
            -1)
      << "a body must fit a task";
  EXPECT_EQ(proxy.SendEndReq("v", "e", 1), 0);
  EXPECT_TRUE(RSTTAPIHTTPProxy::WaitForWorkers(10000));
  EXPECT_FALSE(proxy.IsRunning());
  EXPECT_EQ(proxy.SendChunkReq("v", "x", 1), -1);
  // This is a plain TEST without the fixture's TearDown, so the redirected connection has to be
  // cleared by hand or later tests would inherit it.
  zorvan::ClearAllSettings();
}

}  // namespace
