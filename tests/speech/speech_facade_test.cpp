// The speech calls of the engine object against the loopback speech service: their refusals in
// order, the recorded requests (address, headers, body, token), the results through Poll, the
// transfer failures, the key-value reports, and streamed text-to-speech pulled as the render side
// pulls it.
#include "tests/speech/speech_facade_fixture.h"

namespace {

using namespace nvtest::speech;

// Calls are made with several faults at once, so the returned code shows which check comes first.
// The test then removes one obstacle after another: Init, the mode, the message key, the arguments
// and finally the state of the engine.
TEST_F(SpeechFacade, CallsAreRefusedInTheirOrder) {
  EXPECT_EQ(engine->SpeechTranslate(nullptr, 0, 1, 0, 1), NV_ERR_NOT_INIT) << "Init is checked first";
  EXPECT_EQ(engine->TextToSpeech(nullptr, 0, 0, 1), NV_ERR_NOT_INIT);
  EXPECT_EQ(engine->TextToStreamSpeechStart(nullptr, nullptr, 1), NV_ERR_NOT_INIT);
  EXPECT_EQ(engine->TextToStreamSpeechStop(), NV_ERR_NOT_INIT);
  // SpeechToText looks at the mode before anything else, so even without Init it answers with the
  // mode error where the other calls report the missing Init.
  EXPECT_EQ(engine->SpeechToText("f", 5000, 0), NV_ERR_MODE) << "mode -1 before SetMode";
  ASSERT_EQ(engine->Init(), 0);
  // Init alone is not enough for streamed speech: while no mode has been set, both stream calls
  // answer that they are not supported.
  EXPECT_EQ(engine->TextToStreamSpeechStart("hi", "v", 5000), NV_ERR_NOT_SUPPORTED);
  EXPECT_EQ(engine->TextToStreamSpeechStop(), NV_ERR_NOT_SUPPORTED);
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  EXPECT_EQ(engine->SpeechTranslate(nullptr, 0, 1, 0, 1), NV_ERR_NEED_MESSAGE_KEY) << "the key before the arguments";
  EXPECT_EQ(engine->TextToSpeech(nullptr, 0, 0, 1), NV_ERR_NEED_MESSAGE_KEY);
  EXPECT_EQ(engine->SpeechToText("f", 5000, 0), NV_ERR_MODE);
  // SpeechToText needs this mode to get as far as the key check; in the messages mode just before
  // it was turned away for the mode.
  ASSERT_EQ(engine->SetMode(NV_MODE_RSTT), 0);
  EXPECT_EQ(engine->SpeechToText("f", 5000, 0), NV_ERR_NEED_MESSAGE_KEY);
  // The flag is set directly in place of obtaining a key, which makes the argument checks
  // reachable.
  engine->m_bAuthKey = true;

  const std::string text255(255, 't'), text256(256, 't');
  // The calls run while the table is being initialized, from top to bottom, so their order here
  // fixes the order of the reports read below. Time-outs from 5000 to 60000 are accepted, and the
  // rows try values just outside. SpeechToText answers a bad time-out with a different code than
  // the other calls do.
  const struct {
    const char* name;
    int result;
    int expected;
  } cases[] = {
      {"translate, null file id before the time-out", engine->SpeechTranslate(nullptr, 0, 1, 0, 70000),
       NV_ERR_PARAM_NULL},
      {"translate, time-out 4999", engine->SpeechTranslate("f", 0, 1, 0, 4999), NV_ERR_PARAM_NULL},
      {"translate, time-out 60001", engine->SpeechTranslate("f", 0, 1, 0, 60001), NV_ERR_PARAM_NULL},
      {"speech-to-text, bad time-out before the null file id", engine->SpeechToText(nullptr, 70000, 0),
       NV_ERR_PARAM_INVALID},
      {"speech-to-text, empty file id", engine->SpeechToText("", 5000, 0), NV_ERR_PARAM_NULL},
      {"tts, empty text", engine->TextToSpeech("", 0, 0, 5000), NV_ERR_PARAM_NULL},
      {"tts, time-out 60001", engine->TextToSpeech("hi", 0, 0, 60001), NV_ERR_PARAM_NULL},
      {"stream, null text", engine->TextToStreamSpeechStart(nullptr, "v", 5000), NV_ERR_PARAM_NULL},
      {"stream, 256 bytes", engine->TextToStreamSpeechStart(text256.c_str(), "v", 5000), NV_ERR_PARAM_INVALID},
      {"stream, empty voice type", engine->TextToStreamSpeechStart("hi", "", 5000), NV_ERR_PARAM_NULL},
      {"stream, time-out 4999", engine->TextToStreamSpeechStart("hi", "v", 4999), NV_ERR_PARAM_NULL},
      {"stream stop, nothing runs", engine->TextToStreamSpeechStop(), NV_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  // The refusals after the message key are reported (report 0: file speech translation).
  for (const char* item : {"&sfid1=f&", "&lang=zh$en&", "&action=stt&", "&error=4097$0&"})
    EXPECT_NE(KvItems(300, 2).find(item), std::string::npos) << item << " in " << KvItems(300, 2);
  // Report 0 of log id 300 belongs to the null file id, which is written as "null". The two bad
  // time-outs follow as 1 and 2, so index 2 above is the call with 60001. The call refused for the
  // missing key left no report, or these indexes would be shifted.
  EXPECT_NE(KvItems(300, 0).find("&sfid1=null&"), std::string::npos) << KvItems(300, 0);
  // Index 1 is the call with the bad time-out; the empty text before it was report 0.
  EXPECT_NE(KvItems(303, 1).find("&error=4097$0&"), std::string::npos) << KvItems(303, 1);
  EXPECT_NE(KvItems(303, 1).find("&lang=zh&"), std::string::npos) << KvItems(303, 1);

  engine->m_bRecording = true;
  EXPECT_EQ(engine->SpeechToText("f", 5000, 0), NV_ERR_RECORDING);
  engine->m_bRecording = false;
  registry.answer = zorvan::kVisterSttBusy;
  // The file id is trimmed before it is passed on, and 60000 is still a valid time-out. The
  // registry's busy answer is translated into the engine's own code.
  EXPECT_EQ(engine->SpeechToText(" f-7\n", 60000, 0), NV_ERR_STT_BUSY);
  // A single entry also proves that none of the SpeechToText calls refused earlier got as far as
  // the registry.
  EXPECT_EQ(registry.fileIds, std::vector<std::string>{"f-7"});

  // Opening the speaker is made to fail, so a text of exactly 255 bytes passes the argument checks
  // and still starts no transfer. That keeps the request list empty for the last check.
  kiv->enableSpeakerResult = 5;
  EXPECT_EQ(engine->TextToStreamSpeechStart(text255.c_str(), "v", 5000), NV_ERR_SPEAKER) << "255 bytes are taken";
  EXPECT_TRUE(service.Requests().empty()) << "no refused call reaches the service";
}

TEST_F(SpeechFacade, FileSpeechTranslationSignedToTheRegionHostAndItsResult) {
  Ready();
  // The region is taken from the front of the access address: "sg" here turns the speech host into
  // sg.speech.nimbrel.test, whereas the tests that set no server use speech.nimbrel.test.
  ASSERT_EQ(engine->SetServerInfo("udp://sg.access.nimbrel.test:10001"), 0);
  HttpAnswer reply(200, "{\"retCode\":0,\"data\":{\"sourceText\":\"a\",\"targetText\":\"b|c\",\"fileId\":\"f\","
                        "\"duration\":3}}");
  // Holding the reply keeps the first request in flight, so that the second call is certain to
  // find the client busy.
  reply.stallMs = -1;
  service.Script(kTranslatePath, {reply});
  // The blank and the line break around the id are removed before sending. The numbers 0, 1 and 2
  // become "zh", "en" and "sts" in the body.
  ASSERT_EQ(engine->SpeechTranslate(" abc\n", 0, 1, 2, 5000), 0);
  ASSERT_TRUE(service.WaitForRequests(1, 5000));
  EXPECT_EQ(engine->SpeechTranslate("x", 0, 1, 2, 5000), NV_ERR_HTTP_BUSY) << "one request at a time";
  service.http().ReleaseStalls();
  // The '|' inside the translated text has to come through whole, and must not be taken for a
  // separator between the fields of the result.
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnSpeechTranslate(40961,a,b|c,f,3)"});

  const std::vector<SpeechServiceFixture::Request> requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kTranslatePath);
  EXPECT_EQ(requests[0].host, "sg.speech.nimbrel.test");
  EXPECT_TRUE(requests[0].signatureOk) << requests[0].authorization;
  // The parsed tree belongs to the test and is freed after the last look at it; Str returns
  // copies, so nothing points into it afterwards.
  cJSON* payload = cJSON_Parse(requests[0].payload.c_str());
  EXPECT_EQ(Str(payload, "appId"), "app-1");
  EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(payload, "ts"))) << requests[0].payload;
  cJSON_Delete(payload);
  // The body is compared byte for byte, including the blank before "action", so any change in how
  // it is put together shows up here.
  EXPECT_EQ(requests[0].body,
            "{\"appid\":\"app-1\",\"openid\":\"player-1\",\"srcLang\":\"zh\",\"targetLang\":\"en\",\"fileId\":\"abc\", "
            "\"action\":\"sts\"}");
  EXPECT_NE(KvItems(300, 0).find("&sfid1=x&"), std::string::npos) << "the busy refusal: " << KvItems(300, 0);
  // The busy refusal was reported while the first request was still waiting, so it is number 0 and
  // the completed translation is number 1. tfid and duration come from the reply, sfid1 from the
  // call.
  const std::string report = KvItems(300, 1);
  for (const char* item : {"&sfid1=abc&", "&lang=zh$en&", "&action=sts&", "&error=40961$0&", "&tfid=f&", "&duration=3&"})
    EXPECT_NE(report.find(item), std::string::npos) << item << " in " << report;

  // The client is free again once the reply was handled.
  service.Script(kTranslatePath, {{200, "{\"retCode\":0,\"data\":{\"sourceText\":\"s\"}}"}});
  // The game can see a result shortly before the client clears its busy flag, so calling again
  // without this wait could be refused as busy.
  WaitFree(engine->m_speechTranslateHttp);
  ASSERT_EQ(engine->SpeechTranslate("", 0, 1, 0, 5000), 0) << "an empty file id is sent";
  // Fields missing from the reply become empty strings and a duration of 0; sourceText alone is
  // enough for success.
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnSpeechTranslate(40961,s,,,0)"});
}

TEST_F(SpeechFacade, FailedTransfersAndRefusingServicesEachGiveTheirCode) {
  Ready();
  HttpAnswer cut(200, "{\"retCode\":0,\"data\":{\"sourceText\":\"abcdefgh\"}}");
  // The body breaks off after 10 bytes. This must count as a failed transfer (40962) and not as a
  // reply that could not be read (40964).
  cut.cutAfter = 10;
  const std::string huge = "{\"retCode\":0,\"data\":{\"sourceText\":\"" + std::string(70000, 'x') + "\"}}";
  // Three failures are told apart: 40962 when the transfer did not complete or the reply was too
  // long, 40963 when the service answered with its own error, and 40964 when the reply could not
  // be used. The number after '$' in the report is the service's retCode, as in "40963$5", and 0
  // otherwise.
  const struct {
    const char* name;
    HttpAnswer answer;
    const char* result;
    const char* error;
  } cases[] = {
      {"service error", {200, "{\"retCode\":5}"}, "OnSpeechTranslate(40963,,,,0)", "40963$5"},
      {"not json, whatever the status", {502, "<html>bad gateway</html>"}, "OnSpeechTranslate(40964,,,,0)", "40964$0"},
      {"no sourceText", {200, "{\"retCode\":0,\"data\":{\"targetText\":\"x\"}}"}, "OnSpeechTranslate(40964,,,,0)",
       "40964$0"},
      {"cut mid-body", cut, "OnSpeechTranslate(40962,,,,0)", "40962$0"},
      {"longer than the bound", {200, huge}, "OnSpeechTranslate(40962,,,,0)", "40962$0"},
  };
  // Each case sends exactly one report, so the counter doubles as the index of the report
  // belonging to the current case.
  size_t reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.Script(kTranslatePath, {c.answer});
    WaitFree(engine->m_speechTranslateHttp);
    ASSERT_EQ(engine->SpeechTranslate("f", 0, 1, 0, 5000), 0);
    EXPECT_EQ(PollFor(1), std::vector<std::string>{c.result});
    const std::string report = KvItems(300, reports++);
    EXPECT_NE(report.find(std::string("&error=") + c.error + "&"), std::string::npos) << report;
  }

  // A stalled service ends with the failure code within the call's time-out.
  HttpAnswer stall(200, "{}");
  stall.stallMs = -1;
  service.Script(kTtsPath, {stall});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(engine->TextToSpeech("hi", 1, 0, 5000), 0);
  // Polling goes on for 9 s, longer than the call's 5 s time-out, so a result that comes late is
  // still received and then fails the upper limit below.
  EXPECT_EQ(PollFor(1, 9000), std::vector<std::string>{"OnTextToSpeech(40962,hi,1,)"});
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The lower limit shows that the stall really lasted until the time-out and the call did not
  // fail early for another reason; 100 ms are allowed for timer differences.
  EXPECT_GE(ms.count(), 4900);
  EXPECT_LT(ms.count(), 7000);
  service.http().ReleaseStalls();

  // Nothing listens: the connection fails, and the failure is reported, never 0.
  zorvan::SetSetting("http.connect-to", std::string(SpeechServiceFixture::kHost) + ":443:127.0.0.1:" +
                                            std::to_string(nvtest::HttpFixture::UnusedPort()));
  // The setting was changed after the stalled call, and the client must have finished with that
  // call before the next one can try the closed port.
  WaitFree(engine->m_ttsHttp);
  ASSERT_EQ(engine->TextToSpeech("hi", 1, 0, 5000), 0);
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnTextToSpeech(40962,hi,1,)"});
}

TEST_F(SpeechFacade, TextToSpeechSendsItsTextCutOnACharacterAndReportsTheFile) {
  Ready(NV_MODE_MESSAGES);
  // Two replies are scripted at once: the first names a file, the second has an empty data object
  // and serves the second call below.
  service.Script(kTtsPath, {{200, "{\"retCode\":0,\"data\":{\"fileId\":\"tts-1\"}}"}, {200, "{\"retCode\":0,\"data\":{}}"}});
  std::string text;
  while (text.size() < 300) text += "\xE4\xB8\xAD";  // 3-byte characters: 255 is a boundary
  text = "ab" + text;                                // now it is not: 85 characters and 2 bytes
  ASSERT_EQ(engine->TextToSpeech(text.c_str(), 20, 7, 60000), 0);
  // At most 255 bytes are sent and a character is never split: 2 + 84 * 3 = 254 fits, while an
  // 85th character would need 257. The callback below carries the same shortened text, not the one
  // passed in.
  const std::string sent = text.substr(0, 254);
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnTextToSpeech(40961," + sent + ",20,tts-1)"});
  const std::vector<SpeechServiceFixture::Request> requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, "speech.nimbrel.test");
  EXPECT_TRUE(requests[0].signatureOk);
  // Language 20 has no name, so "lang" is sent empty instead of the call being refused, while the
  // callback still returns the number 20.
  EXPECT_EQ(requests[0].body,
            "{\"appid\":\"app-1\",\"openid\":\"player-1\",\"lang\":\"\",\"text\":\"" + sent + "\",\"voiceType\":7}");
  for (const char* item : {"&fid1=tts-1&", "&lang=&", "&error=40961$0&"})
    EXPECT_NE(KvItems(303, 0).find(item), std::string::npos) << item << " in " << KvItems(303, 0);

  WaitFree(engine->m_ttsHttp);
  ASSERT_EQ(engine->TextToSpeech("hi", 1, 0, 60000), 0);
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnTextToSpeech(40961,hi,1,)"});
  const std::string second = KvItems(303, 1);
  EXPECT_NE(second.find("&fid1=&"), std::string::npos) << "no file id, no fid item: " << second;

  // Text translation has no request of its own; a reply reaches the game's queue and the report.
  zorvan::HttpResponse reply;
  reply.body = "{\"retCode\":0,\"data\":{\"text\":\"hola\"}}";
  // The reply is given directly to the client, which then queues its message on this same thread,
  // so it can be popped at once without waiting.
  engine->m_tttHttp.onDidRecvResopnse(0, reply);
  nimbrel_voice::PollMessage message;
  // The message is taken from the queue before Poll sees it, so its raw number, code and data can
  // be checked. Data() is read as a C string and so has to end with a zero byte.
  ASSERT_TRUE(engine->Queue().Pop(message));
  EXPECT_EQ(message.what, 22);
  EXPECT_EQ(message.arg1, 40961);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.Data())), "-1|-1|hola");
  EXPECT_NE(KvItems(304, 0).find("&error=40961$0&"), std::string::npos) << KvItems(304, 0);
}

TEST_F(SpeechFacade, StreamedSpeechIsQueuedForTheRenderSideAndEndsOnce) {
  Ready(NV_MODE_REALTIME);
  const std::vector<std::string> packets = {std::string(80, 'a'), std::string(3, 'b'), std::string(200, 'c')};
  const std::string body = SpeechServiceFixture::StreamBody(packets);
  // The answer is cut at body offsets 2, 90, 91 and 95, which do not match the packet borders. The
  // first cut lies inside the record of the 80-byte packet, so the client has to join pieces
  // before it can queue that packet.
  service.Script(kStreamPath, {SpeechServiceFixture::StreamAnswer(body, {2, 90, 91, 95})});
  // The quotation marks test the escaping: they are escaped in the request's JSON, but the
  // callback returns the text as it was given.
  ASSERT_EQ(engine->TextToStreamSpeechStart("hello \"you\"", "female-1", 5000), 0);
  EXPECT_TRUE(kiv->speakerOn) << "the speaker is opened for the stream";
  ASSERT_TRUE(service.WaitForRequests(1, 5000));
  // Playing out: a new stream waits for this one's audio.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits until the render side has been handed a queue. Nobody has pulled from it yet, so the
  // stream still counts as active, although its transfer may be complete.
  while (engine->m_ttsStreamHttp.IsStopping() || (kiv->queue.load() == nullptr &&
                                                  std::chrono::steady_clock::now() < until))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(engine->TextToStreamSpeechStart("again", "v", 5000), NV_ERR_HTTP_BUSY);
  // Draining the queue is what lets the stream finish. The packets must come out whole and in
  // order despite the cuts, followed by the zero-length end marker at which PullAll returns.
  EXPECT_EQ(PullAll(), packets);
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnTextToStreamSpeech(4096,hello \"you\",0)"});
  EXPECT_EQ(kiv->starts.load(), 1);
  int format[2] = {0, 0};
  kiv->queue.load()->GetFormat(&format[0], &format[1]);
  // Both values are checked in one number: 16000 * 10 + 1 = 160001, so the format is 16000 and 1.
  EXPECT_EQ(format[0] * 10 + format[1], 160001);

  const std::vector<SpeechServiceFixture::Request> requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, "speech.nimbrel.test");
  EXPECT_EQ(requests[0].contentType, "application/octet-stream");
  EXPECT_TRUE(requests[0].signatureOk);
  // The token for streamed speech carries "exp", while the one for file translation was checked
  // for "ts".
  EXPECT_NE(requests[0].payload.find("{\"appId\":\"app-1\",\"exp\":"), std::string::npos) << requests[0].payload;
  EXPECT_EQ(requests[0].body,
            "{\"appid\":\"app-1\",\"openId\":\"player-1\",\"text\":\"hello \\\"you\\\"\",\"voiceType\":\"female-1\"}");
  // Stopping a stream that has already ended succeeds without touching the speech engine, hence
  // the stop count of 0.
  EXPECT_EQ(engine->TextToStreamSpeechStop(), NV_OK) << "already stopped";
  EXPECT_EQ(kiv->stops.load(), 0);
  EXPECT_EQ(KvCount(300) + KvCount(303), 0u) << "streamed speech is not reported";
}

TEST_F(SpeechFacade, StreamRepliesThatAreNoAudioFail) {
  Ready(NV_MODE_REALTIME);
  HttpAnswer chunkedError(500, "");
  // The JSON is split in the middle over two chunks, so the error code 1001 can only be found if
  // the pieces are joined before parsing.
  chunkedError.chunks = {"{\"retCode\":", "1001}"};
  HttpAnswer stall(200, "");
  stall.stallMs = -1;
  // Every case ends in 4101, and the last number tells them apart: the service's retCode if there
  // is one, 1 for a page that is not JSON, and 0 when nothing was received.
  const struct {
    const char* name;
    HttpAnswer answer;
    const char* result;
  } cases[] = {
      {"json without chunks", {200, "{\"retCode\":1001}"}, "OnTextToStreamSpeech(4101,t,1001)"},
      {"html page", {503, "<html>down</html>"}, "OnTextToStreamSpeech(4101,t,1)"},
      {"chunked error answer", chunkedError, "OnTextToStreamSpeech(4101,t,1001)"},
      {"empty answer", {200, ""}, "OnTextToStreamSpeech(4101,t,0)"},
      {"stalled until the time-out", stall, "OnTextToStreamSpeech(4101,t,0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.Script(kStreamPath, {c.answer});
    ASSERT_EQ(engine->TextToStreamSpeechStart("t", "v", 5000), 0);
    EXPECT_EQ(PollFor(1, 9000), std::vector<std::string>{c.result});
    EXPECT_EQ(kiv->starts.load(), 0) << "no playback starts";
    // Once the result has been polled the client must be free, since the next round starts a
    // stream without waiting.
    EXPECT_FALSE(engine->m_ttsStreamHttp.IsRunning());
  }
  service.http().ReleaseStalls();
}

// 100 MB replies: announced by their length (no audio stream) and chunked audio of well-formed
// one-byte packets. Each stream fails at its bound (4101); the process keeps its memory, the
// queue no more than its bound.
TEST_F(SpeechFacade, StreamRepliesPastTheirBoundFail) {
  Ready(NV_MODE_REALTIME);
  HttpAnswer chunked = SpeechServiceFixture::StreamAnswer("", {});
  // The prepared chunks are removed so that the answer consists of the flood alone: a body holding
  // one single-byte packet, to be sent up to 100 * 1048576 bytes.
  chunked.chunks.clear();
  chunked.body = SpeechServiceFixture::StreamBody({"x"});
  chunked.floodBytes = 100u << 20;
  chunked.floodChunked = true;
  // Copied from the chunked answer so that the two differ only in how the length is conveyed; just
  // the chunked one is treated as audio.
  HttpAnswer announced = chunked;
  announced.floodChunked = false;
  service.Script(kStreamPath, {announced, chunked});
  // Measured before the first stream, so the limit below covers the growth from both replies
  // together.
  const size_t before = nvtest::ResidentBytes();
  for (const char* text : {"announced", "chunked"}) {
    ASSERT_EQ(engine->TextToStreamSpeechStart(text, "v", 30000), 0);
    EXPECT_EQ(PollFor(1, 30000), std::vector<std::string>{"OnTextToStreamSpeech(4101," + std::string(text) + ",0)"});
  }
  EXPECT_EQ(kiv->starts.load(), 1) << "the chunked reply started playback";
  EXPECT_GT(engine->m_ttsStreamHttp.DroppedChunks(), 0) << "the queue filled to its bound";
  EXPECT_LT(nvtest::ResidentBytes(), before + nvtest::ResidentAllowance(5u << 20));
  kiv->queue.load()->Reset();
  EXPECT_FALSE(engine->m_ttsStreamHttp.IsRunning());
}

TEST_F(SpeechFacade, StoppingMidStreamEndsTransferAndPlayback) {
  Ready(NV_MODE_REALTIME);
  std::vector<std::string> packets(50, std::string(60, 'p'));
  const std::string body = SpeechServiceFixture::StreamBody(packets);
  std::vector<size_t> cuts;
  // The 50 packets alone take 3000 bytes, so cutting every 64 bytes gives at least 46 cuts. With
  // so many small pieces the stop below falls in the middle of the transfer.
  for (size_t at = 64; at < body.size(); at += 64) cuts.push_back(at);
  service.Script(kStreamPath, {SpeechServiceFixture::StreamAnswer(body, cuts, 100)});
  ASSERT_EQ(engine->TextToStreamSpeechStart("long", "v", 30000), 0);
  char buffer[256];
  int length = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The length goes in as the size of the buffer and comes back as the size of the packet, so it
    // has to be set again before every Pop.
    length = sizeof(buffer);
  } while ((!kiv->queue.load() || !kiv->queue.load()->Pop(buffer, &length)) &&
           std::chrono::steady_clock::now() < until);
  ASSERT_EQ(length, 60) << "the first packet plays";
  const auto stopAt = std::chrono::steady_clock::now();
  EXPECT_EQ(engine->TextToStreamSpeechStop(), NV_OK);
  EXPECT_EQ(kiv->stops.load(), 1) << "playback stops at once";
  length = sizeof(buffer);
  EXPECT_FALSE(kiv->queue.load()->Pop(buffer, &length)) << "nothing is left to play";
  // A stream stopped by the game ends with 4096, the same code as one that played to its end, and
  // not with the failure code 4101.
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnTextToStreamSpeech(4096,long,0)"});
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt).count(),
            2000)
      << "the transfer ends soon after the stop";
  ASSERT_FALSE(engine->m_ttsStreamHttp.IsRunning());  // no request in flight: nothing more can come
  length = sizeof(buffer);
  EXPECT_FALSE(kiv->queue.load()->Pop(buffer, &length)) << "no later piece is queued";
  // Polls for another 300 ms to catch a second result, which the aborted transfer might otherwise
  // add to the one from the stop.
  EXPECT_TRUE(PollFor(1, 300).empty()) << "one result per stream";

  // A chunk longer than the render buffer is dropped there; the next one plays.
  service.Script(kStreamPath, {SpeechServiceFixture::StreamAnswer(
                                  SpeechServiceFixture::StreamBody({std::string(300, 'x'), "y"}), {})});
  ASSERT_EQ(engine->TextToStreamSpeechStart("next", "v", 5000), 0);
  std::vector<std::string> played;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    length = sizeof(buffer);
    if (kiv->queue.load()->Pop(buffer, &length)) {
      // A successful Pop with length 0 is the end marker, not an empty packet, and it must not be
      // recorded as played.
      if (length == 0) break;
      played.emplace_back(buffer, static_cast<size_t>(length));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(played, std::vector<std::string>{"y"});
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnTextToStreamSpeech(4096,next,0)"});

  // While nobody pulls, the queue holds at most its bound, every packet counted with its entry:
  // the rest is dropped.
  using nimbrel_voice::TTSStreamHttp;
  const std::vector<std::string> tiny(50000, "z");
  // Each one-byte packet costs 1 + kQueueEntryBytes against the limit, so the number kept is the
  // limit divided by that sum, rounded down. Counting the data alone would let many more tiny
  // packets in.
  const int kept = static_cast<int>(TTSStreamHttp::kMaxQueuedBytes / (1 + TTSStreamHttp::kQueueEntryBytes));
  service.Script(kStreamPath, {SpeechServiceFixture::StreamAnswer(SpeechServiceFixture::StreamBody(tiny), {})});
  ASSERT_EQ(engine->TextToStreamSpeechStart("big", "v", 10000), 0);
  const auto full = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (engine->m_ttsStreamHttp.DroppedChunks() < 50000 - kept && std::chrono::steady_clock::now() < full)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above also ends at its deadline, so the exact count is checked here: neither fewer
  // nor more packets may have been dropped.
  EXPECT_EQ(engine->m_ttsStreamHttp.DroppedChunks(), 50000 - kept);
  // Nobody pulls this queue, so the stream could not play out; the stop discards the audio and
  // lets the result arrive.
  EXPECT_EQ(engine->TextToStreamSpeechStop(), NV_OK);
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnTextToStreamSpeech(4096,big,0)"});
}

TEST_F(SpeechFacade, FileSpeechToTextResultsAreLoggedAndBecomeMessageEight) {
  Ready(NV_MODE_RSTT);
  nvtest::LogCapture log;
  // The results are handed in directly, without the service. 332 is success and becomes 16385,
  // while 331, 330 and 421 each have a code of their own. 420 has none and gives 0, but it is
  // still delivered, with the null file id turned into an empty string.
  engine->OnSTT(332, "f-1", "hello");
  engine->OnSTT(331, "f-2", nullptr);
  engine->OnSTT(330, "f-3", nullptr);
  engine->OnSTT(421, "f-4", nullptr);
  engine->OnSTT(420, nullptr, nullptr);
  // A missing text stays null all the way to the game, shown as "(null)", and the five messages
  // keep the order in which they were queued.
  EXPECT_EQ(PollFor(5), (std::vector<std::string>{"OnSpeechToText(16385,f-1,hello)", "OnSpeechToText(16386,f-2,(null))",
                                                   "OnSpeechToText(16387,f-3,(null))",
                                                   "OnSpeechToText(4100,f-4,(null))", "OnSpeechToText(0,,(null))"}));
  for (int status : {332, 331, 330, 421, 420})
    EXPECT_TRUE(log.Contains("OnSTT: status:" + std::to_string(status))) << status;
}

TEST_F(SpeechFacade, RealTimeSpeechToTextResultsBecomeMessageTen) {
  Ready(NV_MODE_RSTT);
  engine->OnRSTT(0, 0, "hello", "/rec/1.opus", 1000, 3000);
  engine->OnRSTT(1, 1, nullptr, "/rec/2.opus", 0, 0);
  // The codes do not follow the order of the inputs: 2 becomes 20484 and 3 becomes 20483. A
  // mapping that simply added an offset would swap the two.
  engine->OnRSTT(2, 2, nullptr, "/rec/3.opus", 0, 0);
  // A text that comes with a failure is not passed on: the game sees "(null)" here although
  // "ignored" was given.
  engine->OnRSTT(3, 3, "ignored", "/rec/4.opus", 0, 0);
  // An unknown status gives code 0 instead of being dropped, and the null path reaches the game as
  // an empty string.
  engine->OnRSTT(9, 9, nullptr, nullptr, 0, 0);
  EXPECT_EQ(PollFor(5), (std::vector<std::string>{"OnStreamSpeechToText(20481,0,hello,/rec/1.opus)",
                                                   "OnStreamSpeechToText(20482,0,(null),/rec/2.opus)",
                                                   "OnStreamSpeechToText(20484,0,(null),/rec/3.opus)",
                                                   "OnStreamSpeechToText(20483,0,(null),/rec/4.opus)",
                                                   "OnStreamSpeechToText(0,0,(null),)"}));
}

}  // namespace
