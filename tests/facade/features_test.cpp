// Effects and background music, member voice control and per-player volumes, room members and
// the messaging-app features, magic voice, detection switches and the reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/facade/rt_fixture.h"
#include "tests/support/test_support.h"

using nvtest::RtFacadeTest;
using nvtest::ScriptedAgent;

TEST_F(RtFacadeTest, EffectAndMusicOperationsSendOneCommandEach) {
  using Call = std::function<int()>;
  struct Case {
    const char* name;
    Call call;
    int command;
    intptr_t value;
  };
  nimbrel_voice::NimbrelVoiceEngine* e = engine.get();
  const Case cases[] = {
      {"SetVoiceEffects", [e] { return e->SetVoiceEffects(3); }, 6110, 3},
      {"EnableReverb", [e] { return e->EnableReverb(true); }, 6112, 1},
      {"SetReverbMode", [e] { return e->SetReverbMode(2); }, 6113, 2},
      {"GetVoiceIdentify", [e] { return e->GetVoiceIdentify(); }, 6114, 0},
      {"SetBGMPath", [e] { return e->SetBGMPath("/music.mp3"); }, 6000, 0},
      {"StartBGMPlay", [e] { return e->StartBGMPlay(); }, 6001, 1},
      {"StopBGMPlay", [e] { return e->StopBGMPlay(); }, 6001, 0},
      {"PauseBGMPlay", [e] { return e->PauseBGMPlay(); }, 6002, 1},
      {"ResumeBGMPlay", [e] { return e->ResumeBGMPlay(); }, 6002, 0},
      {"EnableNativeBGMPlay", [e] { return e->EnableNativeBGMPlay(true); }, 6003, 1},
      {"SetBGMVol", [e] { return e->SetBGMVol(40); }, 6004, 40},
      {"GetBGMPlayState", [e] { return e->GetBGMPlayState(); }, 6005, 0},
      {"EnableKeyWordsDetect", [e] { return e->EnableKeyWordsDetect(true); }, 9002, 1},
      {"SetCivilBinPath", [e] { return e->SetCivilBinPath("/civil.bin"); }, 8708, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), NV_ERR_NOT_INIT) << c.name;
  EXPECT_EQ(engine->SetBGMPath(nullptr), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->SetCivilBinPath(nullptr), NV_ERR_PARAM_NULL);
  InitEngine();
  for (const Case& c : cases) {
    kiv->invokes.clear();
    kiv->answers[c.command] = 77;
    EXPECT_EQ(c.call(), 77) << c.name;  // the engine's answer, unchanged
    ASSERT_EQ(kiv->invokes.size(), 1u) << c.name;
    EXPECT_EQ(kiv->invokes[0].id, c.command) << c.name;
    EXPECT_EQ(kiv->invokes[0].p1, c.value) << c.name;
  }
  // Effect and reverb modes outside those the engine has are refused without a command; the
  // ends of the ranges pass (-1 and 9 switch the effects off).
  const struct {
    int (nimbrel_voice::NimbrelVoiceEngine::*call)(int);
    int value;
    int result;
  } modes[] = {
      {&nimbrel_voice::NimbrelVoiceEngine::SetVoiceEffects, -1, 77},
      {&nimbrel_voice::NimbrelVoiceEngine::SetVoiceEffects, 9, 77},
      {&nimbrel_voice::NimbrelVoiceEngine::SetVoiceEffects, -2, NV_ERR_PARAM_INVALID},
      {&nimbrel_voice::NimbrelVoiceEngine::SetVoiceEffects, 10, NV_ERR_PARAM_INVALID},
      {&nimbrel_voice::NimbrelVoiceEngine::SetVoiceEffects, 9999, NV_ERR_PARAM_INVALID},
      {&nimbrel_voice::NimbrelVoiceEngine::SetReverbMode, 0, 77},
      {&nimbrel_voice::NimbrelVoiceEngine::SetReverbMode, 5, 77},
      {&nimbrel_voice::NimbrelVoiceEngine::SetReverbMode, -1, NV_ERR_PARAM_INVALID},
      {&nimbrel_voice::NimbrelVoiceEngine::SetReverbMode, 6, NV_ERR_PARAM_INVALID},
      {&nimbrel_voice::NimbrelVoiceEngine::SetReverbMode, -9999, NV_ERR_PARAM_INVALID},
  };
  for (const auto& m : modes) {
    kiv->invokes.clear();
    EXPECT_EQ((e->*m.call)(m.value), m.result) << m.value;
    EXPECT_EQ(kiv->invokes.size(), m.result == 77 ? 1u : 0u) << m.value;
  }
}

TEST_F(RtFacadeTest, ForbiddingMembersFindsTheRoom) {
  EXPECT_TRUE(engine->IsMemberBeForbidVoice(3));  // before Init
  InitRealtime();
  EXPECT_EQ(engine->ForbidMemberVoice(-1, true, ""), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->ForbidMemberVoice(3, true, nullptr), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->ForbidMemberVoice(3, true, std::string(128, 'r').c_str()), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->ForbidMemberVoice(3, true, ""), NV_ERR_REALTIME_STATE);  // no current room
  EXPECT_EQ(engine->ForbidMemberVoice(3, true, "nowhere"), NV_ERR_ROOM_NOT_EXIST);
  ScriptedAgent* agent = JoinTeam("r");
  EXPECT_EQ(engine->ForbidMemberVoice(3, true, ""), 0);
  EXPECT_EQ(engine->ForbidMemberVoice(4, true, "r"), 0);
  EXPECT_EQ(agent->forbidden, (std::vector<uint32_t>{3, 4}));
  EXPECT_TRUE(engine->IsMemberBeForbidVoice(4));
  EXPECT_FALSE(engine->IsMemberBeForbidVoice(5));

  int ids[300];
  for (int i = 0; i < 300; ++i) ids[i] = 100000 + i;
  EXPECT_EQ(engine->SetAudience(nullptr, 1, ""), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->SetAudience(ids, -1, ""), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->SetAudience(ids, 300, ""), 0);  // the trace shows a part; the room gets all
  EXPECT_EQ(agent->audience.size(), 300u);
  EXPECT_EQ(agent->audience.back(), 100299);
  EXPECT_EQ(engine->SetAudience(ids, 0, "r"), 0);
  EXPECT_TRUE(agent->audience.empty());

  ASSERT_EQ(engine->QuitRoom("r", 10000), 0);
  engine->m_nRealtimeState = 0;
  registry.agents.clear();
  ASSERT_EQ(engine->EnableMultiRoom(true), 0);
  EXPECT_EQ(engine->ForbidMemberVoice(3, true, ""), NV_ERR_ROOM_NOT_EXIST);  // "" names a room here
  EXPECT_FALSE(engine->IsMemberBeForbidVoice(3));
}

TEST_F(RtFacadeTest, PlayerVolumesWaitForTheMemberIdAndFollowItsChanges) {
  InitRealtime();
  int volume = 0;
  EXPECT_EQ(engine->GetPlayerVolume("friend", &volume), 0);
  EXPECT_EQ(volume, 100);
  EXPECT_EQ(engine->SetPlayerVolume(nullptr, 50), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->SetPlayerVolume("friend", 40), 0);  // not in a room yet
  EXPECT_TRUE(kiv->memberVolumes.empty());
  EXPECT_EQ(engine->GetPlayerVolume("friend", &volume), 0);
  EXPECT_EQ(volume, 40);

  ScriptedAgent* agent = JoinTeam("r");
  zorvan::RoomMemberInfo member;
  member.memberId = 12;
  member.openId = "friend";
  agent->members = {member};
  EXPECT_EQ(engine->SetPlayerVolume("friend", 60), 0);
  EXPECT_EQ(kiv->memberVolumes, (std::vector<std::pair<int, int>>{{12, 60}}));

  // The room learns a new member id for the player: the volume moves, the old id is reset.
  kiv->memberVolumes.clear();
  agent->notify->UpdateMemVol_Mem("friend", 13);
  EXPECT_EQ(kiv->memberVolumes, (std::vector<std::pair<int, int>>{{13, 60}, {12, 100}}));
  EXPECT_FALSE(engine->UpdateMemVol_Mem("friend", 13));
  EXPECT_FALSE(engine->UpdateMemVol_Mem("stranger", 1));
  EXPECT_TRUE(engine->ClearPlayerVolumes());
  EXPECT_EQ(engine->GetPlayerVolume("friend", &volume), 0);
  EXPECT_EQ(volume, 100);
}

TEST_F(RtFacadeTest, RoomMembersAreCopiedWithinTheCallersRecords) {
  InitRealtime();
  EXPECT_EQ(engine->GetRoomMembers("r", nullptr, 0), -1);
  ScriptedAgent* agent = JoinTeam("r");
  for (int i = 0; i < 5; ++i) {
    zorvan::RoomMemberInfo member;
    member.memberId = static_cast<uint32_t>(i + 1);
    member.openId = i == 4 ? std::string(200, 'o') : "player" + std::to_string(i);
    agent->members.push_back(member);
  }
  EXPECT_EQ(engine->GetRoomMembers("r", nullptr, 0), 5);
  NimbrelVoiceRoomMember records[5];
  nvtest::LogCapture logs;
  EXPECT_EQ(engine->GetRoomMembers("r", records, 3), -1);
  EXPECT_TRUE(logs.Contains("GetRoomMembers len < members, len=3, memberscount=5"));
  ASSERT_EQ(engine->GetRoomMembers("r", records, 5), 5);
  EXPECT_EQ(records[0].memberId, 1);
  EXPECT_STREQ(records[0].openId, "player0");
  EXPECT_EQ(std::string(records[4].openId), std::string(127, 'o'));

  // A large room keeps no member list.
  ASSERT_EQ(registry.CreateRoomAgent(2, "big") != nullptr, true);
  EXPECT_EQ(engine->GetRoomMembers("big", records, 5), 0);
}

TEST_F(RtFacadeTest, MessagingAppFeaturesNeedTheEngineAndTheRoom) {
  EXPECT_EQ(engine->QueryLumoMembers("r"), NV_ERR_NO_INSTANCE);
  EXPECT_EQ(engine->QueryUserInfo("r", 1, "q"), NV_ERR_NO_INSTANCE);
  EXPECT_EQ(engine->UpdateSelfInfo("r", "me"), NV_ERR_NO_INSTANCE);
  EXPECT_EQ(engine->EnableLumoMiniApp("r", true), NV_ERR_NO_INSTANCE);
  InitRealtime();
  EXPECT_EQ(engine->QueryUserInfo("r", 1, "q"), NV_ERR_ROOM_NOT_EXIST);
  EXPECT_EQ(engine->UpdateSelfInfo("r", "me"), NV_ERR_ROOM_NOT_EXIST);
  EXPECT_EQ(engine->EnableLumoMiniApp("r", true), NV_ERR_ROOM_NOT_EXIST);
  ScriptedAgent* agent = JoinTeam("r");
  PollAll();
  agent->queryResult = 180;
  EXPECT_EQ(engine->QueryUserInfo("r", 1, "q"), NV_ERR_QUERY_USER_INFO);  // mini-app switch off
  agent->queryResult = 122;
  EXPECT_EQ(engine->QueryUserInfo("r", 1, nullptr), NV_ERR_SERVICE_DATA);
  agent->queryResult = 0;
  EXPECT_EQ(engine->QueryUserInfo("r", 1, "q"), 0);
  EXPECT_EQ(engine->UpdateSelfInfo("r", "me"), 0);
  EXPECT_TRUE(agent->Called("UpdateSelfInfo"));
  EXPECT_EQ(engine->EnableLumoMiniApp("r", true), 0);
  EXPECT_TRUE(agent->Called("EnableLumoMiniApp"));

  agent->memberInfo = "";
  EXPECT_EQ(engine->QueryLumoMembers("r"), 0);
  agent->notify->OnQueryUserInfo(604, "r", "");
  const uint16_t talking[] = {3, 9};
  agent->notify->OnLumoMemberVoice("r", talking, 2);
  agent->notify->OnLumoMemberVoice("r", nullptr, 0);
  EXPECT_EQ(PollAll(), (std::vector<std::string>{"OnQueryLumoMembers(45059,r,(null),0)",
                                                  "OnQueryUserInfo(45061,r,4294967295,,)",
                                                  "OnLumoMemberVoice(r,2,3:1,9:1)", "OnLumoMemberVoice(r,0)"}));
  // Info updates go to the C# bridge only (code 26).
  agent->notify->OnUpdateUserInfo(600, "r", 7);
  agent->notify->OnUpdateUserInfo(601, "r", 7);
  nimbrel_voice::PollMessage message;
  for (int expected : {45057, 45058}) {
    ASSERT_TRUE(engine->Queue().Pop(message));
    EXPECT_EQ(message.what, 26);
    EXPECT_EQ(message.arg1, expected);
    EXPECT_EQ(message.arg2, 7);
  }
}

TEST_F(RtFacadeTest, MagicVoiceAndItsResult) {
  InitRealtime();
  EXPECT_EQ(engine->EnableMagicVoice("r", "", true), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->EnableMagicVoice("r", nullptr, true), NV_ERR_PARAM_NULL);
  EXPECT_EQ(engine->EnableMagicVoice("r", "robot", true), NV_ERR_ROOM_NOT_EXIST);
  ScriptedAgent* agent = JoinTeam("r");
  PollAll();
  EXPECT_EQ(engine->EnableMagicVoice("r", "robot", true), 0);
  EXPECT_TRUE(agent->Called("EnableMagicVoice"));
  agent->notify->OnEnableMagicVoice("r", "robot", true, 0, nullptr);
  agent->notify->OnEnableMagicVoice("r", "robot", false, 3, nullptr);
  EXPECT_EQ(PollAll(), (std::vector<std::string>{"OnEnableMagicVoice(53249,r,robot,1)",
                                                  "OnEnableMagicVoice(53250,r,robot,0)"}));
}

TEST_F(RtFacadeTest, CivilVoiceRegistersThePlayerOutsideRoomsUnderAFixedMemberId) {
  nvtest::LogCapture logs;
  InitEngine();
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  EXPECT_EQ(engine->EnableCivilVoice(true), 0);
  EXPECT_EQ(engine->m_nMemberId, 9999);
  EXPECT_TRUE(logs.Contains("open id = player,memid = 9999."));
  EXPECT_EQ(kiv->Values(8707), std::vector<intptr_t>{1});
}

TEST_F(RtFacadeTest, RoomReportsAreSampledByTheConfiguredPercentage) {
  for (int percent : {0, 100}) {
    registry.agents.clear();
    engine.reset(new nvtest::RtEngine(&registry));
    AnswerConfig("{\"qos_percent\":" + std::to_string(percent) + "}");
    InitRealtime();
    ScriptedAgent* agent = JoinTeam("r" + std::to_string(percent));
    ASSERT_EQ(engine->QuitRoom(agent->name.c_str(), 10000), 0);
    // The link report is never sampled; the engine reports are.
    EXPECT_TRUE(agent->Called("GetRoomKqos(0)")) << percent;
    EXPECT_EQ(agent->Called("GetKivKqos(ex)"), percent == 100) << percent;
    EXPECT_EQ(agent->Called("GetKivKqos"), percent == 0) << percent;
    EXPECT_EQ(agent->Called("GetKivJBKqos"), percent == 100) << percent;
    EXPECT_EQ(agent->Called("GetKivLumoKqos"), percent == 100) << percent;
  }
}

TEST_F(RtFacadeTest, TheConfigurationAnswerIsAppliedAndReportedOnce) {
  InitRealtime();
  nvtest::LogCapture logs;
  AnswerConfig("{\"disable_kqos_file\":1}");  // reaches OnConfig through the fetcher's notify
  EXPECT_TRUE(logs.Contains("OnConfig:0"));
  EXPECT_EQ(registry.kqosValues, std::vector<int>{1});
  EXPECT_EQ(kiv->Values(8400).size(), 1u);
  // The first report of the process used the single configuration-state report.
  EXPECT_TRUE(engine->m_bConfigStateReported.load());
}
