// The real-time speech services end to end through the C interface, with the real audio engine on
// the virtual sound card and one library instance for the program: in voice mode 3 a recording of
// the virtual microphone is cut into chunks that reach the loopback recognition service while the
// player still talks, and the service's text comes back through Poll when the recording ends; in
// voice mode 5 the encoded microphone goes to the loopback speech service in numbered requests as
// it is spoken, and each target language's texts come back through Poll.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "NimbrelVoice.h"
#include "platform/seam.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/game_poll.h"
#include "tests/support/rstt_service_fixture.h"
#include "tests/support/speech_service_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"

namespace {

using nvtest::PollAway;
using nvtest::PollFor;
using Polled = nvtest::PolledMessage;

size_t ChunkRequests(const nvtest::RsttServiceFixture& service) {
  size_t n = 0;
  for (const auto& r : service.Requests()) n += r.Cmd() == 6 && !r.IsEnd();
  return n;
}

// The library instance and the services it talks to, made once for the program: the speech
// service's address is taken when the instance is made.
struct Services {
  nvtest::TempDir home;
  std::string mic = home.File("mic.wav");
  nvtest::AccessServerFixture access;
  nvtest::RsttServiceFixture recognition;
  nvtest::SpeechServiceFixture speech{"key1"};
  bool ready = false;

  Services() {
    if (!nvtest::Speak("Hold the bridge until the second squad arrives from the north.", "en-us", mic)) return;
    platform::SetBaseDir(home.path());
    zorvan::SetSetting("audio.in", mic);
    // Nothing leaves 127.0.0.1: the services the library would reach point at a closed port.
    zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
    zorvan::SetSetting("log.collector-url", "https://127.0.0.1:9/evlog/report");
    access.AddBusiness("app1", "key1");
    nvtest::AuthKeyScript key;
    key.accessIps = {"udp://127.0.0.1:9", "udp://127.0.0.1:9", "udp://127.0.0.1:9", "udp://127.0.0.1:9"};
    access.SetAuthKey(key);
    recognition.RouteLibraryHere();
    speech.RouteLibraryHere();
    Polled m;
    ready = NimbrelVoice_CreateInstance() == NV_OK && NimbrelVoice_SetAppInfo("app1", "key1", "player1") == NV_OK &&
            NimbrelVoice_SetServerInfo(access.Url().c_str()) == NV_OK && NimbrelVoice_Init() == NV_OK &&
            NimbrelVoice_SetMode(NV_MODE_RSTT) == NV_OK && NimbrelVoice_ApplyMessageKey(10000) == NV_OK &&
            PollFor(NV_MSG_APPLY_MESSAGE_KEY, &m, 15000) && m.arg1 == NM_ON_MESSAGE_KEY_APPLIED;
  }
  static Services& Get() {
    static Services* services = new Services();  // the library instance outlives the tests
    return *services;
  }
};

TEST(RealtimeSpeechToText, ChunksLeaveWhileThePlayerTalksAndTheTextComesBackThroughPoll) {
  Services& s = Services::Get();
  ASSERT_TRUE(s.ready) << "espeak-ng and sox are needed, and the library must start";
  nvtest::RsttServiceFixture& service = s.recognition;
  nvtest::TempDir& home = s.home;
  service.ScriptEnd({nvtest::RsttServiceFixture::FinalAnswer({"hold the bridge ", "until the second squad arrives"})});
  ASSERT_EQ(NimbrelVoice_SetMode(NV_MODE_RSTT), NV_OK);
  Polled m;

  // About four seconds of the microphone; chunks of 0.75 s of speech leave as it is spoken.
  const std::string recording = home.File("speech.rec");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(NimbrelVoice_StartRecording(recording.c_str(), false), NV_OK);
  PollAway(4000);
  const size_t whileTalking = ChunkRequests(service);
  ASSERT_EQ(NimbrelVoice_StopRecording(), NV_OK);
  const double talkedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  ASSERT_TRUE(PollFor(NV_MSG_STREAM_SPEECH_TO_TEXT, &m, 15000));
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(m.arg1, NM_ON_RSTT_SUCC);
  EXPECT_EQ(m.arg2, 0);
  EXPECT_EQ(m.text, recording);
  EXPECT_STREQ(m.data.c_str(), "hold the bridge until the second squad arrives");

  const auto requests = service.Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests.front().Cmd(), 1);
  EXPECT_TRUE(requests.back().IsEnd());
  std::string voice;
  for (const auto& r : requests) voice += r.voice;
  EXPECT_EQ(voice, nvtest::ReadFile(recording)) << "the service got what the recording file got";
  EXPECT_GE(whileTalking, 3u) << "chunks leave while the player talks";
  std::printf(
      "real-time speech-to-text: %.1f s recorded, %zu bytes in %zu chunks (%zu before the stop), text %.0f ms "
      "after the stop\n",
      talkedSeconds, voice.size(), ChunkRequests(service), whileTalking,
      std::chrono::duration<double, std::milli>(answered - started).count() - talkedSeconds * 1000);
}

TEST(RealtimeSpeechTranslation, FramesLeaveAsTheyAreSpokenAndEachLanguageGetsItsTexts) {
  Services& s = Services::Get();
  ASSERT_TRUE(s.ready) << "espeak-ng and sox are needed, and the library must start";
  const char* const path = "/api/v1/translator/realtime";
  s.speech.Script(path, {{200, "{\"retCode\":0,\"data\":{\"duration\":200,"
                                "\"zh\":{\"retCode\":0,\"data\":{\"state\":0,\"sourceText\":\"w\",\"targetText\":\"z\"}},"
                                "\"ja\":{\"retCode\":0,\"data\":{\"state\":0,\"sourceText\":\"w\",\"targetText\":\"j\"}}}}"}});
  ASSERT_EQ(NimbrelVoice_SetMode(NV_MODE_RSTS), NV_OK);
  const int targets[] = {0, 2};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(NimbrelVoice_RSTSStartRecording(1, targets, 2, 1, 2000), NV_OK);
  Polled m;
  PollAway(3000);
  size_t whileTalking = 0;
  for (const auto& r : s.speech.Requests()) whileTalking += r.path == path;
  ASSERT_EQ(NimbrelVoice_RSTSStopRecording(), NV_OK);
  const double talkedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  Polled zh, ja;
  ASSERT_TRUE(PollFor(NV_MSG_RSTS, &zh, 15000));
  ASSERT_TRUE(PollFor(NV_MSG_RSTS, &ja, 5000));
  const auto answered = std::chrono::steady_clock::now();
  size_t requests = 0, frameBytes = 0;
  bool ended = false;
  for (const auto& r : s.speech.Requests()) {
    if (r.path != path) continue;
    ++requests;
    EXPECT_TRUE(r.signatureOk);
    const size_t at = r.body.find("\"data\":\"") + 8;
    std::string voice;
    EXPECT_TRUE(zorvan::Base64Decode(r.body.substr(at, r.body.find('"', at) - at), &voice));
    frameBytes += voice.size();
    ended = r.body.find("\"isEnd\":1") != std::string::npos;
  }
  EXPECT_TRUE(ended) << "the last request ends the session";
  EXPECT_EQ(zh.arg1, 40961);
  EXPECT_EQ(zh.text, std::string(requests, 'w'));
  EXPECT_STREQ(zh.data.c_str(), ("1|0|" + std::to_string(200 * requests) + "||" + std::string(requests, 'z')).c_str());
  EXPECT_EQ(ja.arg1, 40961);
  EXPECT_STREQ(ja.data.c_str(), ("1|2|" + std::to_string(200 * requests) + "||" + std::string(requests, 'j')).c_str());
  // 20 ms frames of 60 bytes, about ten to a request.
  EXPECT_GE(whileTalking, 8u) << "requests leave while the player talks";
  EXPECT_GE(frameBytes, static_cast<size_t>(60 * 50 * 2.5));
  std::printf(
      "real-time speech translation: %.1f s recorded, %zu requests (%zu before the stop) carrying %zu bytes "
      "(%.0f frames of 60 bytes a second), results %.0f ms after the stop\n",
      talkedSeconds, requests, whileTalking, frameBytes, frameBytes / 60.0 / talkedSeconds,
      std::chrono::duration<double, std::milli>(answered - started).count() - talkedSeconds * 1000);
}

}  // namespace
