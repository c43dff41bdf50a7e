/*
 * Takes an engine object through application info, Init, command dispatch, server choice and
 * Uninit, using a test audio engine and a test registry that record the calls made on them. The
 * fixture's engine starts uninitialised; InitEngine brings it up and leaves kiv pointing at the
 * audio engine in use. Results are read from those records, from the engine's own members and from
 * shared objects such as XBAppInfo and XBReporter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/NimbrelVoiceAdapters.h"
#include "src/report_context.h"
#include "src/xb_reporter.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/test_support.h"

using nvtest::FacadeTest;

TEST(ParseServerUrl, TakesTheRegionFromTheStartOfTheUrl) {
  struct Case {
    const char* url;
    const char* word;
    int code;
  };
  const Case cases[] = {
      {"udp://de.access.example:10001", "de", 276},
      {"udp://tw.x", "tw", 158},
      {"udp://eu.x", "eu", 999},
      {"udp://capi.example:1", "capi", 156},
      {"udp://sgp.example", "sg", 702},
      {"udp://zz.example", "cn", 156},
      {"udp://de", "cn", 156},
      {"tcp://de.example", "cn", 156},
      {"", "cn", 156},
      {nullptr, "cn", 156},
  };
  for (const Case& c : cases) {
    std::string word;
    int code = 0;
    nimbrel_voice::ParseServerUrl(c.url, &word, &code);
    EXPECT_EQ(word, c.word) << (c.url ? c.url : "null");
    EXPECT_EQ(code, c.code) << (c.url ? c.url : "null");
  }
}

TEST_F(FacadeTest, InitNeedsTheApplicationInfoFirst) {
  EXPECT_EQ(engine->Init(), NV_ERR_NEED_SETAPPINFO);
  EXPECT_EQ(engine->SetAppInfo(nullptr, "key", "player"), NV_ERR_PARAM_NULL);
  // An empty player id is refused just like a null application id, and Init goes on asking for the
  // information after both.
  EXPECT_EQ(engine->SetAppInfo("app", "key", ""), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->Init(), NV_ERR_NEED_SETAPPINFO);
  EXPECT_EQ(engine->SetNotify(&notify), NV_ERR_NOT_INIT);
  EXPECT_EQ(engine->SetServerInfo(nullptr), NV_ERR_PARAM_NULL);
  EXPECT_EQ(XBAppInfo::GetInstance().AppId(), "app");  // the refused texts stay stored
  // The reporter learns the application id only from an accepted call, unlike the store checked
  // above.
  EXPECT_EQ(XBReporter::GetInstance().GetAppID(), "");
  EXPECT_EQ(engine->SetAppInfo("app", "key", "player"), 0);
  EXPECT_EQ(XBReporter::GetInstance().GetAppID(), "app");
  EXPECT_EQ(nimbrel_voice::GetReportTexts().openId, "player");
}

TEST_F(FacadeTest, InitWiresTheAudioEngineAdaptersAndRegistry) {
  InitEngine();
  EXPECT_TRUE(engine->IsInitialised());
  EXPECT_EQ(engine->AudioEngine(), kiv);
  const std::vector<std::string> wiring = {"InitEngine", "SetPlayCallback", "SetNetworkSink", "SetNotify",
                                           "SetGraphNotify"};
  std::vector<std::string> calls = kiv->Calls();
  auto at = calls.begin();
  for (const std::string& step : wiring) {
    // Each search starts at the previous hit, so the steps must come in this order while other
    // calls may lie between them. A missing step leaves the position at the end, and the steps
    // after it then fail as well.
    at = std::find(at, calls.end(), step);
    EXPECT_NE(at, calls.end()) << step << " missing or out of order";
  }
  EXPECT_TRUE(kiv->Called("SetRecDataNotify"));
  EXPECT_EQ(kiv->playCallback, &nimbrel_voice::g_PlayAudioFile_Callback);
  EXPECT_EQ(kiv->speechNotify, static_cast<ZorvanKiv::ISpeechNotify*>(engine.get()));
  EXPECT_EQ(kiv->graphNotify, static_cast<CProcessingGraphNotify*>(engine.get()));
  EXPECT_EQ(kiv->recDataNotify, static_cast<ZorvanKiv::IRecDataNotify*>(engine.get()));
  ASSERT_NE(kiv->networkSink, nullptr);
  std::vector<int> ids;
  for (const auto& call : kiv->invokes) ids.push_back(call.id);
  EXPECT_EQ(ids, (std::vector<int>{7000, 6109, 8706, 8800, 9006}));
  // Index 1 is command 6109. Its p3 takes pointers of unrelated types, so the cast picks the
  // address of this one base, which can differ from the start of the engine object.
  EXPECT_EQ(kiv->invokes[1].p3, static_cast<ZorvanKiv::IRSTTNotify*>(engine.get()));
  EXPECT_EQ(registry.engine, kiv);
  ASSERT_NE(registry.notify, nullptr);
  EXPECT_NE(registry.busyProbe, nullptr);

  // Capturing starts after the first Init, so the line found below can only come from the second.
  nvtest::LogCapture log;
  EXPECT_EQ(engine->Init(), 0);  // a second Init does nothing
  EXPECT_TRUE(log.Contains("NimbrelVoiceEngine::Init  have Inited"));
  EXPECT_EQ(engine->AudioEngine(), kiv);

  EXPECT_EQ(engine->SetNotify(nullptr), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->SetNotify(&notify), 0);
  // The notify object reaches the audio engine as the pointer of command 6009.
  EXPECT_EQ(kiv->invokes.back().id, 6009);
  EXPECT_EQ(kiv->invokes.back().p3, &notify);
}

TEST_F(FacadeTest, InitFailsWithoutAWorkingAudioEngine) {
  ASSERT_EQ(engine->SetAppInfo("app", "key", "player"), 0);
  // Two ways to fail are tried: no audio engine at all, and one whose InitEngine answers -1. Both
  // give the same code, and neither may leave the engine object marked as initialised.
  nvtest::SetNextSpeechEngine(nullptr);
  EXPECT_EQ(engine->Init(), NV_ERR_INIT_FAILED);
  auto* failing = new nvtest::NullSpeechEngine();
  failing->initEngineResult = -1;
  nvtest::SetNextSpeechEngine(failing);
  EXPECT_EQ(engine->Init(), NV_ERR_INIT_FAILED);
  EXPECT_FALSE(engine->IsInitialised());
  EXPECT_EQ(engine->SetNotify(&notify), NV_ERR_NOT_INIT);
  InitEngine();  // a later Init starts again with a new engine
  EXPECT_EQ(engine->AudioEngine(), kiv);
}

TEST_F(FacadeTest, InvokeSetsFacadeSwitchesAndForwardsTheRest) {
  EXPECT_EQ(engine->invoke(3, 1, 0, nullptr), 0);  // accepted before Init
  EXPECT_TRUE(zorvan::GetSocketPairSwitch());
  EXPECT_EQ(engine->invoke(1, 0, 0, nullptr), NV_ERR_NOT_INIT);
  EXPECT_EQ(engine->SetBitRate(16000), NV_ERR_NOT_INIT);
  EXPECT_EQ(engine->SetLogCallBack(nullptr), NV_ERR_NOT_INIT);
  InitEngine();
  EXPECT_FALSE(zorvan::GetSocketPairSwitch());  // Init clears it first thing

  EXPECT_EQ(engine->invoke(1, 0, 0, nullptr), 0);
  EXPECT_FALSE(engine->m_bJoinBroadcast);
  EXPECT_EQ(engine->invoke(9004, 1, 0, nullptr), 0);
  EXPECT_TRUE(engine->m_bTranslateAllowed);
  EXPECT_EQ(engine->invoke(7002, 5, 0, nullptr), 0);
  EXPECT_EQ(engine->m_nMessageSetting, 5);
  // Empties the record of what Init sent, so the later check sees only what the commands in
  // between caused.
  kiv->invokes.clear();
  EXPECT_EQ(engine->invoke(6105, 1, 0, nullptr), 0);
  EXPECT_TRUE(kiv->micOn);
  // The two failures are told apart: a microphone that cannot be switched on is reported as a
  // permission problem, a speaker as a fault of the audio engine.
  kiv->enableMicResult = -1;
  kiv->enableSpeakerResult = -1;
  EXPECT_EQ(engine->invoke(6105, 1, 0, nullptr), NV_ERR_MIC_PERMISSION);
  EXPECT_EQ(engine->invoke(6106, 1, 0, nullptr), NV_ERR_AUDIO_ENGINE);
  EXPECT_TRUE(kiv->invokes.empty());  // facade commands never reach the engine's Invoke

  int value = 0;
  // A command the facade does not handle itself is passed on unchanged, with the sign of -7 and
  // the pointer kept.
  EXPECT_EQ(engine->invoke(8500, -7, 9, &value), 0);
  ASSERT_EQ(kiv->invokes.size(), 1u);
  EXPECT_EQ(kiv->invokes[0].id, 8500);
  EXPECT_EQ(kiv->invokes[0].p1, -7);
  EXPECT_EQ(kiv->invokes[0].p2, 9);
  EXPECT_EQ(kiv->invokes[0].p3, &value);
  EXPECT_EQ(engine->SetBitRate(16000), 0);
  EXPECT_EQ(kiv->invokes.back().id, 5004);
  EXPECT_EQ(kiv->invokes.back().p1, 16000);
}

TEST_F(FacadeTest, ServerInfoPicksTheRegionalReportEndpoints) {
  // The built-in endpoints: without the loopback names that test programs start with (nothing
  // connects to them here).
  struct BuiltInQosHosts {
    const char* names[4] = {"NIMBREL_QOS_HOST_CN", "NIMBREL_QOS_HOST_TW", "NIMBREL_QOS_HOST_GLOBAL", "NIMBREL_QOS_PORT"};
    std::string kept[4];
    BuiltInQosHosts() {
      for (int i = 0; i < 4; ++i) {
        const char* v = getenv(names[i]);
        // Copied before the variable is removed, because the pointer from getenv need not stay
        // valid after unsetenv.
        kept[i] = v ? v : "";
        unsetenv(names[i]);
      }
    }
    // Runs when the test ends, also after a failed check, so later tests in this program get their
    // own host names back.
    ~BuiltInQosHosts() {
      for (int i = 0; i < 4; ++i)
        if (!kept[i].empty()) setenv(names[i], kept[i].c_str(), 1);
    }
  } builtIn;
  // One call has to bring the region to several places: the engine's number, the report address,
  // both HTTP clients and the report context.
  EXPECT_EQ(engine->SetServerInfo("udp://tw.access.example:10001"), 0);
  EXPECT_EQ(engine->m_nRegion, 158);
  EXPECT_NE(XBReporter::GetInstance().GetReportUrl().find("qos-tw"), std::string::npos);
  EXPECT_NE(XBReporter::GetInstance().GetReportUrl().find(":8011"), std::string::npos);
  EXPECT_EQ(engine->m_speechTranslateHttp.Region(), "tw");
  EXPECT_EQ(engine->m_tttHttp.Region(), "tw");
  EXPECT_EQ(zorvan::ReportContext::Get().GetRegion(), 158);
  // An unknown host name falls back to 156 and replaces the tw endpoint set before; it does not
  // keep the earlier region.
  EXPECT_EQ(engine->SetServerInfo("udp://somewhere.example:10001"), 0);
  EXPECT_EQ(engine->m_nRegion, 156);
  EXPECT_NE(XBReporter::GetInstance().GetReportUrl().find("qos-cn"), std::string::npos);
}

TEST_F(FacadeTest, UninitStopsTheEngineAndTheRegistryUntilTheNextInit) {
  InitEngine();
  registry.termResult = 0;
  EXPECT_EQ(engine->Uninit(), 0);
  EXPECT_TRUE(kiv->Called("StopEngine"));
  EXPECT_TRUE(registry.Called("Term"));
  EXPECT_EQ(engine->SetNotify(&notify), NV_ERR_NOT_INIT);
  EXPECT_EQ(engine->Poll(), NV_ERR_NOT_INIT);
  // InitEngine points kiv at the new audio engine, so the old address is kept for the comparison.
  // It is only compared, not followed.
  nvtest::NullSpeechEngine* first = kiv;
  InitEngine();
  EXPECT_NE(engine->AudioEngine(), first);
  EXPECT_EQ(engine->Deinit(), 0);
  EXPECT_TRUE(engine->IsInitialised());  // Deinit releases nothing
}

TEST_F(FacadeTest, AdaptersPassRoomVoiceAndCapturedPacketsOnlyWhileSwitchedOn) {
  InitEngine();
  nimbrel_voice::CDNVRoomNotify room(kiv, engine.get());
  room.OnRecvVoiceData("abcd", 4, 1, 2, 7, 9, 0);
  // A null packet is dropped even though its length says 4. Of the three packets only the first
  // reaches the audio engine, as the last arrives with receiving switched off.
  room.OnRecvVoiceData(nullptr, 4, 1, 2, 7, 9, 0);
  room.SetReceive(false);
  room.OnRecvVoiceData("efgh", 4, 1, 2, 7, 9, 0);
  EXPECT_EQ(kiv->receivedPackets, std::vector<std::string>{"abcd"});

  nimbrel_voice::KivNetNotify net(engine.get());
  net.SetSend(false);
  int bad = 0, ignored = 0;
  // With sending switched off the call still returns 0. The caller learns of it through the fifth
  // argument, which becomes 1, while the sixth stays 0.
  EXPECT_EQ(net.SendPacket("abcd", 4, 1, 0, &bad, &ignored), 0);
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(ignored, 0);

  nvtest::LogCapture log;
  nimbrel_voice::g_PlayAudioFile_Callback(0);  // no engine object was created through the exports
  EXPECT_TRUE(log.Contains("PlayAudioFile_CallBack but g_pEngine is null"));
}

TEST_F(FacadeTest, PlugInFaceForwardsToTheEngineOperations) {
  // The calls go through the interface pointer, so they check what a plug-in user reaches. No Init
  // has run, so the operations must answer with the engine's own not-initialised code.
  Nimbrel::ExtensionPlugin::IVoiceExtensionPlugin* plugin = engine.get();
  EXPECT_STREQ(plugin->GetVersion(), "2.8.0.236123644");
  EXPECT_EQ(plugin->GetMode(), NV_MODE_UNSET);
  EXPECT_EQ(plugin->OpenMic(), NV_ERR_NOT_INIT);
  EXPECT_EQ(plugin->QuitRoom("room", 5000), NV_ERR_NOT_INIT);
}
