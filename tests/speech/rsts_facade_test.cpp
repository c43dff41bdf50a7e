// Real-time speech translation through the engine object against the loopback speech service, on
// a clock the test moves: the refusals of the start call in their order, frames cut into numbered
// requests while recording, the flush after the stop, silence while paused, the results per
// target language through Poll, a busy client until the last reply, and a slow service.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/speech/speech_facade_fixture.h"
#include "utils/src/common/encodings.h"

namespace {

using namespace nvtest::speech;

constexpr const char kRealtimePath[] = "/api/v1/translator/realtime";
// Language numbers as the start call takes them; the requests carry them as "en" and "ja", and the
// source language 0 that Start passes goes out as "zh".
constexpr int kEn = 1, kJa = 2;

// A 60-byte frame that can be told from its neighbours. The fill byte repeats every 256 frames and
// the first byte every 60, so the pair stays unique over the 500 frames used here: Frame(64) and
// Frame(320) are both filled with 0x40 but begin with 0x44 and 0x54.
std::string Frame(int k) {
  std::string f(60, static_cast<char>(k));
  f[0] = static_cast<char>(0x40 + (k % 60));
  return f;
}

// The languages text is pasted straight behind the duration, so it must be empty or begin with a
// comma, which Lang supplies. An empty one gives a successful reply that answers for no language.
std::string Reply(const std::string& languages, int duration = 0) {
  return "{\"retCode\":0,\"data\":{\"duration\":" + std::to_string(duration) + languages + "}}";
}
// One language's part of a reply, with its own retCode apart from the reply's. The texts are
// pasted in unescaped, so they must hold no quotes or backslashes.
std::string Lang(const char* code, const std::string& source, const std::string& target, const char* fileId = "",
                 int retCode = 0) {
  return std::string(",\"") + code + "\":{\"retCode\":" + std::to_string(retCode) +
         ",\"data\":{\"state\":0,\"sourceText\":\"" + source + "\",\"targetText\":\"" + target + "\",\"fileId\":\"" +
         fileId + "\"}}";
}

// Drives the engine in the encoder's and the game's place: Start, Push and Stop feed frames, Tick
// stands for the periodic frame tick, and TickToEnd collects what the service got. Frame timing
// follows the manual clock, while replies arrive in real time, so tests wait for them with
// WaitIdle or PollFor.
class RstsFacade : public SpeechFacade {
 protected:
  void SetUp() override {
    SpeechFacade::SetUp();
    Ready(NV_MODE_RSTS);
    // The answer for tests that script none of their own: success, with no texts and a duration of
    // 0.
    service.Script(kRealtimePath, {{200, Reply("")}});
  }
  // The game's start call and the encoder's start event.
  void Start(std::vector<int> targets = {kEn, kJa}, int action = 1, int flushMs = 10000) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(engine->RSTSStartRecording(0, targets.data(), static_cast<int>(targets.size()), action, flushMs), 0);
    engine->BeginRSTS();
  }
  void Push(int from, int count) {
    for (int k = from; k < from + count; ++k) {
      const std::string f = Frame(k);
      engine->RSTSProcess(f.data(), static_cast<int>(f.size()));
    }
  }
  // The encoder's stop event and the game's stop call.
  void Stop() {
    engine->EndRSTS();
    ASSERT_EQ(engine->RSTSStopRecording(), 0);
  }
  bool Tick() { return engine->m_rstsHttp.RSTSFrameTick(); }
  // Ticks (10 ms apart) until the queue is empty and once more, so that the end request went out;
  // waits for the last reply; every request of the test so far (bodies parsed).
  std::vector<cJSON*> TickToEnd() {
    // The bound of 100 ticks, one second of the manual clock, keeps a queue that never drains from
    // hanging the test.
    for (int i = 0; i < 100 && engine->m_rstsHttp.QueuedFrames() > 0; ++i) {
      clock.AdvanceMs(10);
      Tick();
    }
    // With an empty queue the loop above does not run at all, and this tick is the one that sends
    // the end request.
    clock.AdvanceMs(10);
    Tick();
    WaitIdle();
    return Bodies();
  }
  // Parses every real-time request since the test began, not just the latest session's. Each call
  // frees the previous results, so pointers from an earlier Bodies or TickToEnd must not be used
  // after it.
  std::vector<cJSON*> Bodies() {
    for (cJSON* b : parsed) cJSON_Delete(b);
    parsed.clear();
    for (const auto& r : service.Requests())
      if (r.path == kRealtimePath) parsed.push_back(cJSON_Parse(r.body.c_str()));
    return parsed;
  }
  static std::string Data(const cJSON* body) {
    std::string out;
    zorvan::Base64Decode(Str(body, "data"), &out);
    return out;
  }
  // Waits until the client is idle again (every reply handled).
  void WaitIdle() {
    // Real time, because the replies come over a real connection that the manual clock does not
    // move.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine->m_rstsHttp.IsBusy() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(engine->m_rstsHttp.IsBusy());
  }
  void TearDown() override {
    for (cJSON* b : parsed) cJSON_Delete(b);
    // Lets go of answers still held with stallMs = -1, which a test that ended early may have
    // left, before the base fixture shuts down.
    service.http().ReleaseStalls();
    SpeechFacade::TearDown();
  }

  nvtest::ManualClock clock;
  std::vector<cJSON*> parsed;
};

TEST_F(RstsFacade, StartIsRefusedInItsOrder) {
  const int targets[] = {kEn};
  engine->m_bAuthKey = false;
  // The key is missing here too, so these parameter errors must win over NV_ERR_NEED_MESSAGE_KEY.
  // The array has one entry, so 17 has to be refused from the count alone.
  EXPECT_EQ(engine->RSTSStartRecording(0, nullptr, 1, 1, 0), NV_ERR_PARAM_NULL) << "targets before the mode";
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, -1, 1, 0), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, 17, 1, 0), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, 1, 1, 0), NV_ERR_NEED_MESSAGE_KEY);
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, 1, 1, 0), NV_ERR_MODE) << "the mode before the key";
  EXPECT_EQ(engine->RSTSStopRecording(), NV_ERR_MODE);
  ASSERT_EQ(engine->SetMode(NV_MODE_RSTS), 0);
  engine->m_bAuthKey = true;
  EXPECT_EQ(engine->RSTSStopRecording(), NV_OK) << "nothing recording";
  engine->m_bRecording = true;
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, 1, 1, 0), NV_ERR_RECORDING);
  engine->m_bRecording = false;

  // Busy from the start event until the end request's reply has been handled.
  HttpAnswer held(200, Reply(Lang("en", "a", "b")));
  // Held until ReleaseStalls, which keeps the session waiting for its last reply as long as the
  // test needs.
  held.stallMs = -1;
  service.Script(kRealtimePath, {held});
  Start({kEn});
  Stop();
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, 1, 1, 0), NV_ERR_HTTP_BUSY);
  clock.AdvanceMs(10);
  EXPECT_FALSE(Tick()) << "an empty queue: the end request";
  ASSERT_TRUE(service.WaitForRequests(1, 5000));
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, 1, 1, 0), NV_ERR_HTTP_BUSY) << "awaiting the last reply";
  service.http().ReleaseStalls();
  // The fields are result code, source language, target language, source text, target text, file
  // id and duration.
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnRSTS(40961,0,1,a,b,,0)"});
  WaitIdle();
  EXPECT_EQ(Data(Bodies()[0]), std::string(reinterpret_cast<const char*>(nimbrel_voice::RSTSHttp::kSilenceFrame), 60))
      << "an end request without frames carries the silence frame";
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, 1, 1, 0), NV_OK);

  ASSERT_EQ(engine->Uninit(), 0);
  EXPECT_EQ(engine->RSTSStartRecording(0, targets, 1, 1, 0), NV_ERR_NOT_INIT);
  EXPECT_EQ(engine->RSTSStopRecording(), NV_ERR_NOT_INIT);
}

TEST_F(RstsFacade, FramesLeaveInNumberedRequestsAndTextsJoinPerLanguage) {
  // Texts are appended and durations added per language across the replies: "hel" + "lo" gives
  // hello, and 200 + 150 + 0 gives 350.
  service.Script(kRealtimePath, {{200, Reply(Lang("en", "hel", "Hal") + Lang("ja", "", "ha"), 200)},
                                 {200, Reply(Lang("en", "lo", "lo") + Lang("ja", "", "llo"), 150)},
                                 {200, Reply("")}});
  nvtest::LogCapture log;
  Start({kEn, kJa}, 1, 10000);
  // A frame every 20 ms and a tick every 10 ms: requests of 10 frames.
  for (int k = 0; k < 25; ++k) {
    Push(k, 1);
    for (int t = 0; t < 2; ++t) {
      clock.AdvanceMs(10);
      Tick();
    }
  }
  Stop();
  const std::vector<cJSON*> bodies = TickToEnd();
  ASSERT_EQ(bodies.size(), 3u);
  std::string frames;
  for (int k = 0; k < 25; ++k) frames += Frame(k);
  const std::string sid = Str(bodies[0], "SID");
  EXPECT_EQ(sid.size(), 32u);
  EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The 25 frames split into 10, 10 and 5, so the bodies hold bytes 0-599, 600-1199 and 1200-1499
  // of the voice, and only the third is marked as the end.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(bodies[i]);
    EXPECT_EQ(Str(bodies[i], "SID"), sid) << "one session";
    EXPECT_EQ(Str(bodies[i], "openId"), "player-1");
    EXPECT_EQ(Str(bodies[i], "srcLang"), "zh");
    EXPECT_EQ(Str(bodies[i], "action"), "speechTranslate");
    EXPECT_EQ(Str(bodies[i], "seq"), std::to_string(i));
    EXPECT_EQ(Str(bodies[i], "isEnd"), i == 2 ? "1" : "0");
    EXPECT_EQ(Data(bodies[i]), frames.substr(static_cast<size_t>(600 * i), i == 2 ? 300 : 600));
  }
  const auto requests = service.Requests();
  EXPECT_NE(requests[0].body.find("\"targetLang\":[\"en\",\"ja\"],"), std::string::npos) << requests[0].body;
  EXPECT_EQ(requests[0].host, SpeechServiceFixture::kHost);
  EXPECT_TRUE(requests[0].signatureOk) << requests[0].authorization;

  EXPECT_EQ(PollFor(2), (std::vector<std::string>{"OnRSTS(40961,0,1,hello,Hallo,,350)",
                                                  "OnRSTS(40961,0,2,,hallo,,350)"}));
  const std::string report = KvItems(302, 0);
  for (const char* item : {"&srclang=zh&", "&targetlang=en&", "&duration=350&", "&error=40961&", "&costdist="})
    EXPECT_NE(report.find(item), std::string::npos) << item << " in " << report;
  // The round trips of the three replies, counted in six bands.
  const size_t at = report.find("&costdist=") + 10;
  std::vector<std::string> bands;
  zorvan::SplitString(report.substr(at, report.find('&', at) - at), &bands, "$");
  ASSERT_EQ(bands.size(), 6u) << report;
  // Which band a reply falls in depends on how fast the machine is, so only the total is checked.
  int replies = 0;
  for (const std::string& b : bands) replies += std::atoi(b.c_str());
  EXPECT_EQ(replies, 3);
  EXPECT_NE(KvItems(302, 1).find("&targetlang=ja&"), std::string::npos);

  // Neither the player's voice nor the open id reached a log line.
  const std::string voice = Str(bodies[1], "data").substr(8, 24);
  // The piece searched for is 24 base64 characters from inside the second request's first frame,
  // so a line that logged only part of the data would be caught too.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("player-1"), std::string::npos) << line;
    EXPECT_EQ(line.find(voice), std::string::npos) << line;
  }
}

TEST_F(RstsFacade, AfterTheStopTheQueueFlushesWithinItsLimit) {
  // After the stop a request takes up to 15 frames, so 40 leave as 15, 15 and 10. With no time to
  // flush, the first request is already the last and the other 25 frames are dropped. An empty
  // queue still sends one silence frame.
  const struct {
    const char* name;
    int queued, flushMs;
    std::vector<size_t> frames;  // per request; the last one is the end request
  } cases[] = {
      {"40 frames, 10 s to flush", 40, 10000, {15, 15, 10}},
      {"40 frames, no time to flush: 25 dropped", 40, 0, {15}},
      {"nothing queued", 0, 10000, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bodies covers the earlier cases as well, so this case's requests begin at this index.
    const size_t before = Bodies().size();
    Start({kEn}, 0, c.flushMs);
    Push(0, c.queued);
    Stop();
    clock.AdvanceMs(1);
    const std::vector<cJSON*> bodies = TickToEnd();
    ASSERT_EQ(bodies.size(), before + c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const std::string data = Data(bodies[before + i]);
      EXPECT_EQ(data.size(), 60 * c.frames[i]) << i;
      EXPECT_EQ(Str(bodies[before + i], "isEnd"), i + 1 == c.frames.size() ? "1" : "0");
    }
    EXPECT_EQ(engine->m_rstsHttp.QueuedFrames(), 0);
    EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnRSTS(40961,0,1,,,,0)"});
    WaitIdle();
  }
}

TEST_F(RstsFacade, PausedRecordingIsFilledWithSilence) {
  Start({kEn});
  engine->m_rstsHttp.SetAppPause(true);
  // Silence is added in whole 20 ms frames. 50 ms gives two and the odd 10 ms is forgotten, since
  // 19 ms more adds nothing, but 19 + 1 completes the third. A gap of 1000 ms is not filled;
  // counting starts afresh after it, and 40 ms gives two.
  const struct {
    uint32_t advanceMs;
    int queued;
  } steps[] = {{0, 0}, {50, 2}, {19, 2}, {1, 3}, {1000, 3}, {40, 5}};
  for (const auto& s : steps) {
    clock.AdvanceMs(s.advanceMs);
    Tick();
    EXPECT_EQ(engine->m_rstsHttp.QueuedFrames(), s.queued) << "after " << s.advanceMs << " ms";
  }
  engine->m_rstsHttp.SetAppPause(false);
  Stop();
  const std::vector<cJSON*> bodies = TickToEnd();
  ASSERT_EQ(bodies.size(), 1u);
  std::string silence;
  for (int i = 0; i < 5; ++i) silence.append(reinterpret_cast<const char*>(nimbrel_voice::RSTSHttp::kSilenceFrame), 60);
  EXPECT_EQ(Data(bodies[0]), silence);
  PollFor(1);
}

TEST_F(RstsFacade, EachLanguageGetsItsOwnResultCode) {
  // The whole body would be a success with texts; cut short, it must give 40962 and none of them.
  HttpAnswer cut(200, Reply(Lang("en", "x", "y")));
  cut.cutAfter = 5;
  // A language's own retCode fails that language alone, and one the replies never mention still
  // succeeds with empty texts. A failure of the whole reply reaches every target: 40963 when the
  // service refuses, 40964 when the body cannot be read, 40962 when the transfer breaks. The file
  // id is passed on only for action 2.
  const struct {
    const char* name;
    int action;
    HttpAnswer reply;
    std::vector<std::string> results;
  } cases[] = {
      {"en refused with no text, ja never answered", 1, {200, Reply(Lang("en", "", "", "", 7))},
       {"OnRSTS(40963,0,1,,,,0)", "OnRSTS(40961,0,2,,,,0)"}},
      {"file id only for sts", 1, {200, Reply(Lang("en", "s", "t", "f1") + Lang("ja", "s", "u", "f2"))},
       {"OnRSTS(40961,0,1,s,t,,0)", "OnRSTS(40961,0,2,s,u,,0)"}},
      {"sts", 2, {200, Reply(Lang("en", "s", "t", "f1") + Lang("ja", "s", "u", "f2"))},
       {"OnRSTS(40961,0,1,s,t,f1,0)", "OnRSTS(40961,0,2,s,u,f2,0)"}},
      {"service error", 1, {200, "{\"retCode\":5}"}, {"OnRSTS(40963,0,1,,,,0)", "OnRSTS(40963,0,2,,,,0)"}},
      {"not understood", 1, {500, "<html>"}, {"OnRSTS(40964,0,1,,,,0)", "OnRSTS(40964,0,2,,,,0)"}},
      {"transfer cut", 1, cut, {"OnRSTS(40962,0,1,,,,0)", "OnRSTS(40962,0,2,,,,0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.Script(kRealtimePath, {c.reply});
    Start({kEn, kJa}, c.action);
    // Three frames are too few for a request while recording, so they leave with the end request
    // and a single reply decides the result.
    Push(0, 3);
    Stop();
    TickToEnd();
    EXPECT_EQ(PollFor(2), c.results);
    WaitIdle();
  }
}

TEST_F(RstsFacade, SlowServiceHoldsFramesBackAndDropsWhatDoesNotFit) {
  HttpAnswer held(200, Reply(""));
  held.stallMs = -1;
  service.Script(kRealtimePath, {held, {200, Reply("")}});
  Start({kEn});
  // 50 requests' worth of frames: 32 wait for replies, the queue keeps 151 frames, the rest is dropped.
  for (int i = 0; i < 50; ++i) {
    Push(10 * i, 10);
    clock.AdvanceMs(10);
    Tick();
  }
  EXPECT_EQ(engine->m_rstsHttp.QueuedFrames(), nimbrel_voice::RSTSHttp::kMaxQueuedFrames);
  // 500 pushed, 320 sent in 32 requests of ten and 151 kept leaves 29 dropped.
  EXPECT_EQ(engine->m_rstsHttp.DroppedFrames(), 500 - 320 - nimbrel_voice::RSTSHttp::kMaxQueuedFrames);
  ASSERT_TRUE(service.WaitForRequests(1, 5000));
  service.http().ReleaseStalls();
  ASSERT_TRUE(service.WaitForRequests(32, 10000));
  Stop();
  const std::vector<cJSON*> bodies = TickToEnd();
  EXPECT_EQ(Str(bodies[32], "seq"), "32") << "the held frames follow in order";
  // The queue still begins at frame 320, right behind the 320 already sent, so the drops did not
  // come from its front. The request has 15 frames, not ten, because it leaves after the stop.
  EXPECT_EQ(Data(bodies[32]), Frame(320) + Frame(321) + Frame(322) + Frame(323) + Frame(324) + Frame(325) +
                                  Frame(326) + Frame(327) + Frame(328) + Frame(329) + Frame(330) + Frame(331) +
                                  Frame(332) + Frame(333) + Frame(334));
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnRSTS(40961,0,1,,,,0)"});
}

}  // namespace
