// Voice modes, the engine start, pause and resume, the microphone and speaker, devices, volumes
// and the engine's events.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "src/NimbrelVoiceAdapters.h"
#include "tests/facade/rt_fixture.h"
#include "tests/support/test_support.h"

using nvtest::RtFacadeTest;
using nvtest::ScriptedAgent;

TEST_F(RtFacadeTest, SetModeStartsTheEngineWithTheFixedAudioSettings) {
  nvtest::LogCapture logs;
  EXPECT_EQ(engine->SetMode(NV_MODE_TRANSLATION), NV_ERR_NOT_SUPPORTED);  // refused even before Init
  EXPECT_EQ(engine->SetMode(NV_MODE_HIGHQUALITY), NV_ERR_NOT_INIT);
  EXPECT_TRUE(logs.Contains("Don't use used highquality any more, so set to realtimemode"));
  InitEngine();
  EXPECT_EQ(engine->SetMode(7), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->m_nMode.load(), NV_MODE_UNSET);
  ASSERT_EQ(engine->SetMode(NV_MODE_HIGHQUALITY), 0);
  EXPECT_EQ(engine->m_nMode.load(), NV_MODE_REALTIME);
  const std::vector<std::string> start = {"SetJitterDelay", "SetAudioFormat", "SetCodec", "EnableAGC",
                                          "EnableAEC",      "EnableNS",       "EnableVAD", "StartEngine"};
  std::vector<std::string> calls = kiv->Calls();
  auto at = calls.begin();
  for (const std::string& step : start) {
    at = std::find(at, calls.end(), step);
    EXPECT_NE(at, calls.end()) << step << " missing or out of order";
  }
  EXPECT_EQ(kiv->Values(5003), std::vector<intptr_t>{65280});
  EXPECT_EQ(kiv->Values(5009), std::vector<intptr_t>{0});
  EXPECT_TRUE(engine->m_pNetNotify->Send());
  EXPECT_TRUE(engine->m_pRoomNotify->Receive());

  // A started engine is not set up again; translation mode once the game allowed it.
  ASSERT_EQ(engine->invoke(9004, 1, 0, nullptr), 0);
  ASSERT_EQ(engine->SetMode(NV_MODE_TRANSLATION), 0);
  EXPECT_EQ(kiv->Values(5003).size(), 1u);
  EXPECT_FALSE(engine->m_pNetNotify->Send());
}

TEST_F(RtFacadeTest, SetModeRefusalsAfterTheEngineStart) {
  InitEngine();
  kiv->audioFormatResult = -1;
  EXPECT_EQ(engine->SetMode(NV_MODE_REALTIME), NV_ERR_AUDIO_ENGINE);
  kiv->audioFormatResult = 0;
  engine->m_bRecording = true;
  EXPECT_EQ(engine->SetMode(NV_MODE_MESSAGES), NV_ERR_RECORDING);
  EXPECT_TRUE(kiv->started);  // the engine stays started
  EXPECT_EQ(engine->m_nMode.load(), NV_MODE_UNSET);
}

TEST_F(RtFacadeTest, LeavingRealTimeModeKeepsTheDevicesForTheReturn) {
  InitEngine();
  // The first mode only switches the adapters; the devices are not touched.
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  EXPECT_FALSE(engine->m_pNetNotify->Send());
  EXPECT_FALSE(engine->m_pRoomNotify->Receive());
  EXPECT_FALSE(kiv->Called("EnableMic"));
  EXPECT_FALSE(kiv->Called("EnableSpeaker"));

  ASSERT_EQ(engine->SetMode(NV_MODE_REALTIME), 0);
  JoinTeam("r");
  ASSERT_EQ(engine->OpenMic(), 0);
  ASSERT_TRUE(kiv->micOn);
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  EXPECT_FALSE(kiv->micOn);
  EXPECT_FALSE(kiv->speakerOn);
  kiv->invokes.clear();
  ASSERT_EQ(engine->SetMode(NV_MODE_REALTIME), 0);
  EXPECT_TRUE(kiv->micOn);
  EXPECT_FALSE(kiv->speakerOn);
  EXPECT_EQ(kiv->Values(6010), std::vector<intptr_t>{1});
  EXPECT_TRUE(engine->m_pNetNotify->Send());
}

TEST_F(RtFacadeTest, PauseAndResumeCloseAndReopenTheDevices) {
  InitEngine();
  EXPECT_EQ(engine->Pause(), NV_ERR_AUDIO_ENGINE);  // no mode yet
  ASSERT_EQ(engine->SetMode(NV_MODE_REALTIME), 0);
  EXPECT_EQ(engine->Resume(), 0);  // not paused: nothing to do
  EXPECT_FALSE(kiv->Called("SetPhoneMode"));
  ScriptedAgent* agent = JoinTeam("r");
  ASSERT_EQ(engine->OpenMic(), 0);
  ASSERT_EQ(engine->OpenSpeaker(), 0);

  ASSERT_EQ(engine->Pause(), 0);
  EXPECT_TRUE(engine->IsPaused());
  EXPECT_FALSE(kiv->micOn);
  EXPECT_FALSE(kiv->speakerOn);
  EXPECT_TRUE(agent->Called("EnableRoomSpeaker(0)"));
  EXPECT_TRUE(engine->m_rstsHttp.IsAppPaused());
  const size_t calls = kiv->Calls().size();
  EXPECT_EQ(engine->Pause(), 0);  // already paused
  EXPECT_EQ(kiv->Calls().size(), calls);

  kiv->phoneModeResult = -1;  // only reported; the devices still reopen
  ASSERT_EQ(engine->Resume(), 0);
  EXPECT_FALSE(engine->IsPaused());
  EXPECT_TRUE(kiv->micOn);
  EXPECT_TRUE(kiv->speakerOn);
  EXPECT_FALSE(engine->m_rstsHttp.IsAppPaused());
  EXPECT_EQ(kiv->Values(9005), (std::vector<intptr_t>{1, 0}));
}

TEST_F(RtFacadeTest, PauseInMessageModeReopensTheSpeakerOnResume) {
  InitEngine();
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  kiv->speakerOn = true;  // playing a message
  ASSERT_EQ(engine->Pause(), 0);
  EXPECT_FALSE(kiv->speakerOn);
  ASSERT_EQ(engine->Resume(), 0);
  EXPECT_TRUE(kiv->speakerOn);
}

TEST_F(RtFacadeTest, TheEnginesRestartRunsOnTheGamesThreadAtTheNextCall) {
  InitRealtime();
  JoinTeam("r");
  ASSERT_EQ(engine->OpenMic(), 0);
  ASSERT_EQ(engine->Pause(), 0);
  ASSERT_EQ(engine->Resume(), 0);
  kiv->micOn = false;  // the device went away and came back
  std::thread engineThread([this] { kiv->graphNotify->OnRestartRequest(); });
  engineThread.join();
  EXPECT_FALSE(kiv->micOn);  // nothing happened on the engine's thread
  EXPECT_EQ(engine->Poll(), 0);
  EXPECT_TRUE(kiv->micOn);
  EXPECT_FALSE(engine->IsPaused());
  const size_t calls = kiv->Calls().size();
  EXPECT_EQ(engine->Poll(), 0);  // once only
  EXPECT_EQ(kiv->Calls().size(), calls);
}

TEST_F(RtFacadeTest, OpenMicNeedsARoomOrMultiRoomOrLoopRender) {
  EXPECT_EQ(engine->OpenMic(), NV_ERR_NOT_INIT);
  InitEngine();
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  EXPECT_EQ(engine->OpenMic(), NV_ERR_MODE);
  EXPECT_EQ(engine->CloseMic(), NV_ERR_MODE);
  EXPECT_EQ(engine->OpenSpeaker(), NV_ERR_MODE);
  ASSERT_EQ(engine->SetMode(NV_MODE_REALTIME), 0);
  EXPECT_EQ(engine->OpenMic(), NV_ERR_REALTIME_STATE);
  kiv->loopRender = true;
  EXPECT_EQ(engine->OpenMic(), 0);
  kiv->loopRender = false;
  kiv->micOn = false;
  ASSERT_EQ(engine->EnableMultiRoom(true), 0);
  EXPECT_EQ(engine->OpenMic(), 0);
  kiv->invokes.clear();
  EXPECT_EQ(engine->OpenMic(), 0);  // already open
  EXPECT_EQ(kiv->Values(6010), std::vector<intptr_t>{1});

  struct Case {
    int engineResult;
    int expected;
  };
  for (const Case c : {Case{200, NV_ERR_MIC_PERMISSION}, Case{201, NV_ERR_MIC_PERMISSION}, Case{-1, NV_ERR_AUDIO_ENGINE}}) {
    kiv->micOn = false;
    kiv->enableMicResult = c.engineResult;
    EXPECT_EQ(engine->OpenMic(), c.expected) << c.engineResult;
  }
}

TEST_F(RtFacadeTest, ALargeRoomListenerMayNotOpenTheMicrophone) {
  InitRealtime();
  ASSERT_EQ(engine->JoinNationalRoom("big", 2, 10000), 0);
  ScriptedAgent* agent = registry.Agent("big");
  agent->joined = true;
  agent->notify->OnJoinDone(nullptr, zorvan::kRoomJoined, "big", 3);
  EXPECT_EQ(engine->OpenMic(), NV_ERR_NOT_ANCHOR);
  agent->notify->OnRoleChanged(500, "big", 3, 1);
  EXPECT_EQ(engine->OpenMic(), 0);
}

TEST_F(RtFacadeTest, CapturingForTheGameKeepsTheMicrophoneOn) {
  InitRealtime();
  JoinTeam("r");
  ASSERT_EQ(engine->CaptureMicrophoneData(true), 0);
  EXPECT_TRUE(kiv->micOn);
  EXPECT_EQ(kiv->Values(6011), std::vector<intptr_t>{1});
  EXPECT_EQ(engine->CloseMic(), 0);
  EXPECT_TRUE(kiv->micOn);
  EXPECT_EQ(engine->QuitRoom("r", 10000), 0);
  EXPECT_FALSE(kiv->Called("StopEngine"));  // the game still captures
  ASSERT_EQ(engine->CaptureMicrophoneData(false), 0);
  EXPECT_TRUE(kiv->micOn);  // open: it stays as it is
}

TEST_F(RtFacadeTest, QueriesAnswerWithoutAndWithTheEngine) {
  EXPECT_FALSE(engine->IsMicOpen());
  EXPECT_EQ(engine->GetMicState(), -1);
  EXPECT_EQ(engine->GetSpeakerState(), -1);
  EXPECT_FALSE(engine->IsSpeaking());
  EXPECT_EQ(engine->TestMic(), NV_ERR_NOT_INIT);
  EXPECT_EQ(engine->GetSpeakerLevel(), NV_ERR_NOT_INIT);
  InitEngine();
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  EXPECT_TRUE(engine->IsSpeaking());
  EXPECT_EQ(engine->TestMic(), NV_ERR_RECORDING);
  ASSERT_EQ(engine->SetMode(NV_MODE_REALTIME), 0);
  kiv->answers = {{6111, 1}, {8401, 3}, {8512, 4}, {1018, 5}, {5010, 6}, {5011, 7}};
  EXPECT_TRUE(engine->IsSpeaking());
  EXPECT_EQ(engine->GetMicState(), 3);
  EXPECT_EQ(engine->GetSpeakerState(), 4);
  EXPECT_EQ(engine->TestMic(), 5);
  EXPECT_EQ(engine->GetMicLevel(true), 6);
  EXPECT_EQ(engine->GetSpeakerLevel(), 7);
}

TEST_F(RtFacadeTest, VolumesPostTheEnginesCommandsAndValues) {
  EXPECT_EQ(engine->SetMicVolume(50), NV_ERR_NOT_INIT);
  InitEngine();
  struct Case {
    int volume;
    int level;
  };
  const Case cases[] = {{0, 24},  {10, 24}, {11, 9}, {50, 9}, {51, 6}, {60, 6},  {61, 5},
                        {69, 5},  {70, 4},  {80, 4}, {81, 3}, {90, 3}, {91, 0}, {300, 0}, {1000, 0}};
  for (const Case& c : cases) {
    kiv->invokes.clear();
    kiv->answers[5017] = c.volume + 1;
    EXPECT_EQ(engine->SetMicVolume(c.volume), c.volume + 1);
    ASSERT_EQ(kiv->invokes.size(), 2u);
    EXPECT_EQ(kiv->invokes[0].id, 8204);
    EXPECT_EQ(kiv->invokes[0].p1, c.level) << c.volume;
    EXPECT_EQ(kiv->invokes[1].id, 5017);
    EXPECT_EQ(kiv->invokes[1].p1, c.volume);
    int stored = 0;
    EXPECT_EQ(engine->GetMicVolume(&stored), 0);
    EXPECT_EQ(stored, c.volume);  // not limited
  }
  // Volumes the engine cannot take are refused before anything is sent or stored: a microphone
  // boost above 10 (volume 1000) or a negative volume.
  for (int volume : {-1, -500, 1001, 100000, INT_MIN, INT_MAX}) {
    kiv->invokes.clear();
    EXPECT_EQ(engine->SetMicVolume(volume), NV_ERR_PARAM_INVALID) << volume;
    EXPECT_EQ(engine->SetSpeakerVolume(volume < 0 ? volume : -volume), NV_ERR_PARAM_INVALID) << volume;
    EXPECT_TRUE(kiv->invokes.empty()) << volume;
  }
  int mic = 0;
  EXPECT_EQ(engine->GetMicVolume(&mic), 0);
  EXPECT_EQ(mic, 1000);
  int speaker = 0;
  EXPECT_EQ(engine->GetSpeakerVolume(&speaker), 0);
  EXPECT_EQ(speaker, 100);
  const Case speakerCases[] = {{100000, 65535}, {150, 65535}, {100, 65535}, {50, 32767}, {1, 655}, {0, 0}};
  for (const Case& c : speakerCases) {
    kiv->invokes.clear();
    EXPECT_EQ(engine->SetSpeakerVolume(c.volume), 0);
    EXPECT_EQ(kiv->Values(5003), std::vector<intptr_t>{c.level}) << c.volume;
  }
  engine->SetSpeakerVolume(150);
  EXPECT_EQ(engine->GetSpeakerVolume(&speaker), 0);
  EXPECT_EQ(speaker, 100);
}

TEST_F(RtFacadeTest, DevicesAreListedDescribedAndSelected) {
  EXPECT_EQ(engine->GetDeviceCount(1), NV_ERR_NOT_INIT);
  InitEngine();
  kiv->mic.devices = {{L"{cap-1}", L"Microphone"}, {L"{cap-2}", L"Mikrofon \u00fc\u20ac"}};
  kiv->speaker.devices = {{L"{ren-1}", L"Speakers"}};
  EXPECT_EQ(engine->GetDeviceCount(1), 2);
  EXPECT_EQ(engine->GetDeviceCount(0), 1);
  const size_t calls = kiv->Calls().size();
  EXPECT_EQ(engine->GetDeviceCount(2), 0);  // another kind touches nothing
  EXPECT_EQ(kiv->Calls().size(), calls);

  char buffer[1024];
  std::memset(buffer, 'x', sizeof(buffer));
  ASSERT_EQ(engine->DescribleDevice(1, 1, buffer), 0);
  EXPECT_STREQ(buffer, "{cap-2}");
  EXPECT_STREQ(buffer + 512, "Mikrofon \xc3\xbc\xe2\x82\xac");
  EXPECT_EQ(buffer[511], 0);
  EXPECT_EQ(buffer[1023], 0);
  EXPECT_EQ(engine->DescribleDevice(1, -1, buffer), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->DescribleDevice(1, 0, nullptr), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->DescribleDevice(0, 5, buffer), NV_ERR_DEVICE);

  EXPECT_EQ(engine->SelectDevice(1, "{cap-2}"), 0);
  EXPECT_EQ(kiv->mic.selectedId, L"{cap-2}");
  EXPECT_EQ(engine->SelectDevice(1, "{none}"), NV_ERR_DEVICE);
  EXPECT_EQ(engine->SelectDevice(1, nullptr), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->SelectDeviceByIndex(0, 0), 0);
  int selected = -1;
  EXPECT_EQ(engine->GetSelDevice(0, &selected), 0);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(engine->GetSelDevice(0, nullptr), NV_ERR_DEVICE);

  kiv->hasControls = false;
  EXPECT_EQ(engine->GetDeviceCount(1), -1);
  EXPECT_EQ(engine->DescribleDevice(1, 0, buffer), NV_ERR_DEVICE);
  EXPECT_EQ(engine->SelectDeviceByIndex(1, 0), NV_ERR_DEVICE);
}

TEST_F(RtFacadeTest, DescriptionsLongerThanTheirHalfAreCutAtACharacter) {
  InitEngine();
  // 255 three-byte characters do not fit in 511 bytes.
  kiv->mic.devices = {{std::wstring(255, L'\u20ac'), std::wstring(255, L'\u20ac')}};
  char buffer[1024];
  ASSERT_EQ(engine->DescribleDevice(1, 0, buffer), 0);
  EXPECT_EQ(std::strlen(buffer), 510u);
  EXPECT_EQ(std::strlen(buffer + 512), 510u);
}

TEST_F(RtFacadeTest, EngineEventsReachTheGame) {
  InitRealtime();
  EXPECT_EQ(engine->GetMuteResult(), -1);
  EXPECT_EQ(engine->CheckDeviceMuteState(), 0);
  EXPECT_EQ(kiv->Values(9003).size(), 1u);
  kiv->graphNotify->OnMuteSwitchResult(5);
  EXPECT_EQ(engine->GetMuteResult(), 0);
  kiv->graphNotify->onDeviceEvent(11, "headset");
  kiv->graphNotify->onUpdateMicLevel(42);
  kiv->graphNotify->onReportKeyWords(false);
  engine->OnDeviceEvent(3, nullptr);
  const std::wstring device = L"Headset \u00fc";
  kiv->speechNotify->SpeechNotify(30, 1, reinterpret_cast<intptr_t>(device.c_str()), 0);
  kiv->speechNotify->SpeechNotify(28, 1, reinterpret_cast<intptr_t>(device.c_str()), 0);  // not a device event
  const std::wstring tooLong(600, L'a');
  kiv->speechNotify->SpeechNotify(31, 0, reinterpret_cast<intptr_t>(tooLong.c_str()), 0);
  EXPECT_EQ(PollAll(), (std::vector<std::string>{"OnMuteSwitchResult(0)", "OnEvent(11,headset)", "OnUpdateMicLevel(42)",
                                                  "OnReportPlayer(24580,(null))", "OnEvent(3,)"}));
  // The two speech-notify events are for the C# bridge only (code 29); their texts as queued.
  kiv->speechNotify->SpeechNotify(30, 1, reinterpret_cast<intptr_t>(device.c_str()), 0);
  kiv->speechNotify->SpeechNotify(31, 0, reinterpret_cast<intptr_t>(tooLong.c_str()), 0);
  nimbrel_voice::PollMessage message;
  ASSERT_TRUE(engine->Queue().Pop(message));
  EXPECT_EQ(message.what, 29);
  EXPECT_EQ(message.arg1, 30);
  EXPECT_EQ(message.arg2, 1);
  EXPECT_EQ(message.text, "Headset \xc3\xbc");
  ASSERT_TRUE(engine->Queue().Pop(message));
  EXPECT_EQ(message.text, "");

  // Device events 50 and 51 wait out a pause.
  ASSERT_EQ(engine->Pause(), 0);
  kiv->graphNotify->onDeviceEvent(50, "gone");
  kiv->graphNotify->onDeviceEvent(12, "kept");
  EXPECT_EQ(PollAll(), std::vector<std::string>{"OnEvent(12,kept)"});
}

TEST_F(RtFacadeTest, HeadsetAndBluetoothStatesWaitForTheEngine) {
  EXPECT_EQ(engine->SetHeadSetState(1), 0);
  EXPECT_EQ(engine->SetBluetoothState(1), 0);
  InitEngine();
  EXPECT_TRUE(kiv->Called("SetHeadSetState"));
  EXPECT_TRUE(kiv->Called("SetBluetoothState"));
  engine->EnableBluetoothSCO(true);
  EXPECT_EQ(kiv->Values(8600), std::vector<intptr_t>{1});
  EXPECT_EQ(engine->EnableSpeakerOn(true), 0);
  EXPECT_TRUE(kiv->Called("SetSpeakerOn"));
  EXPECT_EQ(engine->EnableLoopRender(true), 0);
  EXPECT_TRUE(kiv->started);  // loop render starts the engine
  bool loop = false;
  kiv->loopRender = true;
  engine->IsEnableLoopRender(&loop);
  EXPECT_TRUE(loop);
  nimbrel_voice::g_headsetState.store(0);
  nimbrel_voice::g_bluetoothState.store(0);
}
