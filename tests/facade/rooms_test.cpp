// Joining and leaving rooms, the room result handlers and the routing of captured voice, against
// the scripted registry, agents and audio engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "src/NimbrelVoiceAdapters.h"
#include "src/cdnv_vister.h"
#include "tests/facade/rt_fixture.h"
#include "tests/support/test_support.h"

using nvtest::RtFacadeTest;
using nvtest::ScriptedAgent;

TEST_F(RtFacadeTest, TeamJoinStartsTheAgentAndItsResultReachesOnJoinRoomAtTheNextPoll) {
  InitRealtime();
  ASSERT_EQ(engine->JoinTeamRoom("r", 10000), 0);
  ScriptedAgent* agent = registry.Agent("r");
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(registry.createdType, 1);
  EXPECT_EQ(agent->notify, static_cast<zorvan::IRoomAgentNotify*>(engine->m_pRoomNotify));
  EXPECT_EQ(agent->customId, "player");
  EXPECT_TRUE(agent->Called("SetAccessChoice"));
  EXPECT_TRUE(agent->Called("SetIsRspJoinroomBroadcast"));
  EXPECT_TRUE(agent->Called("JoinTeamRoom"));
  EXPECT_EQ(agent->joinAppId, "app");
  EXPECT_EQ(agent->joinAppKey, "key");
  EXPECT_EQ(agent->joinOpenId, "player");
  EXPECT_EQ(agent->joinRoom, "r");
  EXPECT_EQ(agent->joinTimeout, 10000);
  EXPECT_EQ(agent->joinUrl.compare(0, 6, "udp://"), 0);
  EXPECT_EQ(engine->m_nRealtimeState.load(), 0);  // nothing changes until the room answers

  // The room reports its check-in on the registry's task thread.
  agent->joined = true;
  kiv->invokes.clear();
  std::thread task([agent] {
    TraceKey key("JoinTeamRoom", 1);
    agent->notify->OnJoinDone(&key, zorvan::kRoomJoined, "r", 7);
  });
  task.join();
  EXPECT_TRUE(notify.calls.empty());
  EXPECT_EQ(PollAll(), std::vector<std::string>{"OnJoinRoom(8193,r,7)"});
  EXPECT_EQ(kiv->Values(6115), std::vector<intptr_t>{1});  // join statistics on
  EXPECT_EQ(kiv->ownMemberId, 7);
  EXPECT_TRUE(registry.roomActive);
  EXPECT_EQ(engine->m_nRealtimeState.load(), 2);
  EXPECT_EQ(engine->m_pTeamAgent, agent);
  EXPECT_EQ(engine->m_strRoomName, "r");
  EXPECT_EQ(engine->m_nMemberId, 7);
}

TEST_F(RtFacadeTest, JoinRefusalsReturnTheirCodes) {
  EXPECT_EQ(engine->JoinTeamRoom("r", 10000), NV_ERR_NOT_INIT);
  InitEngine();
  // The mode comes before the time-out and both before any room exists.
  EXPECT_EQ(engine->JoinTeamRoom("r", 10000), NV_ERR_MODE);
  EXPECT_EQ(engine->JoinNationalRoom("r", 1, 1), NV_ERR_MODE);
  ASSERT_EQ(engine->SetMode(NV_MODE_REALTIME), 0);
  for (int timeout : {4999, 60001, -1}) {
    EXPECT_EQ(engine->JoinTeamRoom("r", timeout), NV_ERR_PARAM_INVALID) << timeout;
    EXPECT_EQ(engine->JoinTeamRoom("r", "token", 5, timeout), NV_ERR_PARAM_INVALID) << timeout;
    EXPECT_EQ(engine->JoinRangeRoom("r", timeout), NV_ERR_PARAM_INVALID) << timeout;
    EXPECT_EQ(engine->JoinNationalRoom("r", 1, timeout), NV_ERR_PARAM_INVALID) << timeout;
    EXPECT_EQ(engine->JoinNationalRoom("r", 1, "token", 5, timeout), NV_ERR_PARAM_INVALID) << timeout;
    EXPECT_EQ(engine->QuitRoom("r", timeout), NV_ERR_PARAM_INVALID) << timeout;
  }
  EXPECT_TRUE(registry.owned.empty());
  EXPECT_EQ(engine->JoinTeamRoom("a", 5000), 0);
  EXPECT_EQ(engine->JoinTeamRoom("b", 60000), 0);  // a second team join while the first runs
  // A null or empty name makes no room, in every form of join.
  const size_t rooms = registry.owned.size();
  for (const char* room : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(engine->JoinTeamRoom(room, 10000), NV_ERR_CREATE_ROOM);
    EXPECT_EQ(engine->JoinTeamRoom(room, "token", 5, 10000), NV_ERR_CREATE_ROOM);
    EXPECT_EQ(engine->JoinRangeRoom(room, 10000), NV_ERR_CREATE_ROOM);
  }
  EXPECT_EQ(registry.owned.size(), rooms);

  // The same room again: refused by the agent while joining, by the facade once joined.
  registry.Agent("a")->joinResult = 124;
  EXPECT_EQ(engine->JoinTeamRoom("a", 10000), NV_ERR_JOIN_REFUSED);
  registry.Agent("a")->joined = true;
  EXPECT_EQ(engine->JoinTeamRoom("a", 10000), NV_ERR_ALREADY_IN_ROOM);
}

TEST_F(RtFacadeTest, OnlyOneRoomAtATimeInSingleRoomMode) {
  InitRealtime();
  JoinTeam("first");
  EXPECT_EQ(engine->JoinTeamRoom("second", 10000), NV_ERR_REALTIME_STATE);
  EXPECT_EQ(engine->JoinNationalRoom("big", 1, 10000), NV_ERR_REALTIME_STATE);
  EXPECT_EQ(engine->EnableMultiRoom(true), NV_ERR_REALTIME_STATE);
  EXPECT_EQ(engine->JoinRangeRoom("range", 10000), 0);  // range joins never check the state
  EXPECT_EQ(registry.Agent("range")->GetRoomMode(), 5);
  EXPECT_EQ(registry.Agent("range")->appendCustomId, 0);
  EXPECT_EQ(engine->EnableMultiRoom(true), NV_ERR_ALREADY_IN_ROOM);  // rooms still registered
}

TEST_F(RtFacadeTest, MultiRoomModeKeepsSixteenIndexedRooms) {
  InitRealtime();
  ASSERT_EQ(engine->EnableMultiRoom(true), 0);
  for (int i = 0; i < 17; ++i) JoinTeam("room" + std::to_string(i));
  EXPECT_EQ(engine->m_nAgentCount, 16);
  for (int i = 0; i < 16; ++i) {
    ScriptedAgent* agent = registry.Agent("room" + std::to_string(i));
    EXPECT_EQ(agent->slot, i);
    EXPECT_EQ(agent->appendCustomId, 1);  // each packet carries the player's id
  }
  EXPECT_EQ(registry.Agent("room16")->slot, -1);  // the 17th has no index and gets no voice
  EXPECT_EQ(engine->m_pTeamAgent, nullptr);       // no current agents in multi-room mode
  EXPECT_EQ(engine->m_nRealtimeState.load(), 2);
  EXPECT_EQ(engine->JoinTeamRoom("more", 10000), 0);  // team joins skip the state check
  EXPECT_EQ(engine->JoinNationalRoom("big", 1, 10000), NV_ERR_REALTIME_STATE);
  char name[32];
  EXPECT_EQ(engine->QueryRoomName(name, sizeof(name), 3), 5);
  EXPECT_STREQ(name, "room3");

  // Captured voice goes to every indexed room through the registry.
  int notSent = 0, heldBack = 0;
  engine->SendVoiceData("pkt", 3, &notSent, &heldBack);
  EXPECT_TRUE(registry.Called("SendVoiceToAll"));
  EXPECT_EQ(heldBack, 1);

  // A room that drops offline leaves the table (the registry removes it).
  registry.Agent("room3")->notify->OnStatusUpdate(230, "room3", 7);
  EXPECT_EQ(engine->QueryRoomName(name, sizeof(name), 3), 0);
  EXPECT_EQ(engine->m_nAgentCount, 15);

  // Leaving: the index is released; the devices close only with the last room.
  EXPECT_EQ(engine->QuitRoom("room0", 10000), 0);
  EXPECT_EQ(engine->m_nAgentCount, 14);
  EXPECT_FALSE(kiv->Called("StopEngine"));
  for (int i = 1; i < 16; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(engine->QuitRoom(("room" + std::to_string(i)).c_str(), 10000), 0);
  }
  EXPECT_EQ(engine->m_nAgentCount, 0);
  EXPECT_TRUE(kiv->Called("StopEngine"));
  EXPECT_FALSE(registry.roomActive);
}

TEST_F(RtFacadeTest, QuitRoomClosesTheDevicesAndReachesOnQuitRoomAfterTheRegistrysFinalQuit) {
  InitRealtime();
  ScriptedAgent* agent = JoinTeam("r");
  PollAll();
  ASSERT_EQ(engine->OpenMic(), 0);
  ASSERT_EQ(engine->OpenSpeaker(), 0);
  EXPECT_EQ(engine->QuitRoom("r", 10000), 0);
  EXPECT_FALSE(kiv->micOn);
  EXPECT_FALSE(kiv->speakerOn);
  EXPECT_TRUE(agent->Called("EnableRoomSpeaker(0)"));
  EXPECT_TRUE(kiv->Called("StopEngine"));
  EXPECT_EQ(kiv->Values(6115).back(), 0);
  EXPECT_FALSE(registry.roomActive);
  EXPECT_TRUE(agent->Called("QuitRoom"));
  EXPECT_EQ(engine->m_pTeamAgent, nullptr);
  EXPECT_EQ(engine->m_nRealtimeState.load(), 3);
  EXPECT_TRUE(PollAll().empty());

  // The room finishes its quit on the task thread; the registry removes it and reports.
  std::thread task([agent] { agent->notify->OnQuitDone(&agent->quitKey, zorvan::kRoomQuitDone, "r", 7); });
  task.join();
  EXPECT_TRUE(registry.Called("Destory"));
  EXPECT_EQ(registry.GetRoomAgent("r"), nullptr);
  EXPECT_EQ(PollAll(), std::vector<std::string>{"OnQuitRoom(8198,r)"});
  EXPECT_EQ(engine->m_nRealtimeState.load(), 0);
  EXPECT_EQ(engine->QuitRoom("r", 10000), NV_ERR_REALTIME_STATE);
}

TEST_F(RtFacadeTest, QuitRoomFindsTheOnlyRoomAndPassesTheAgentsAnswersOn) {
  struct Case {
    int agentResult;
    int expected;
  };
  for (const Case c : {Case{0, 0}, Case{140, 0}, Case{152, 0}, Case{133, NV_ERR_QUIT_REFUSED}}) {
    registry.agents.clear();
    engine.reset(new nvtest::RtEngine(&registry));
    InitRealtime();
    ScriptedAgent* agent = JoinTeam("r" + std::to_string(c.agentResult));
    agent->quitResult = c.agentResult;
    // A name the registry does not know: single-room mode quits the only room there is.
    EXPECT_EQ(engine->QuitRoom("unknown", 10000), c.expected) << c.agentResult;
    EXPECT_TRUE(agent->Called("QuitRoom"));
    EXPECT_EQ(engine->m_pTeamAgent == nullptr, c.agentResult == 0) << c.agentResult;
  }
  registry.agents.clear();
  engine->m_nRealtimeState = 2;
  EXPECT_EQ(engine->QuitRoom("none", 10000), NV_ERR_ROOM_NOT_EXIST);
}

TEST_F(RtFacadeTest, JoinResultsMapToTheGamesCodes) {
  InitRealtime();
  ASSERT_EQ(engine->JoinTeamRoom("r", 10000), 0);
  ScriptedAgent* agent = registry.Agent("r");
  struct Case {
    int status;
    const char* callback;
    bool linkReport;
  };
  const Case cases[] = {
      {220, "OnJoinRoom(8194,r,7)", true},  {223, "OnJoinRoom(8195,r,7)", true},
      {420, "OnJoinRoom(4097,r,7)", false}, {224, "OnJoinRoom(8197,r,7)", false},
      {421, "OnJoinRoom(4100,r,7)", false}, {999, "OnJoinRoom(4099,r,7)", true},
  };
  for (const Case& c : cases) {
    engine->m_nRealtimeState = 2;
    agent->Record("mark");
    agent->notify->OnJoinDone(nullptr, c.status, "r", 7);
    EXPECT_EQ(PollAll(), std::vector<std::string>{c.callback});
    EXPECT_EQ(engine->m_nRealtimeState.load(), 0) << c.status;
    std::vector<std::string> calls = agent->Calls();
    auto mark = std::find(calls.rbegin(), calls.rend(), "mark");
    EXPECT_EQ(std::find(calls.rbegin(), mark, "GetRoomKqos(1)") != mark, c.linkReport) << c.status;
  }
  EXPECT_EQ(engine->m_pTeamAgent, nullptr);
}

TEST_F(RtFacadeTest, NationalRoomsTakeTheRoleAndChangeItThroughTheCurrentAgent) {
  InitRealtime();
  EXPECT_EQ(engine->ChangeRole(2, "big"), NV_ERR_ROOM_NOT_EXIST);
  EXPECT_EQ(engine->m_nRole.load(), 2);  // stored before the room is looked for

  ASSERT_EQ(engine->JoinNationalRoom("big", 1, "secret-token", 1234, 10000), 0);
  ScriptedAgent* agent = registry.Agent("big");
  EXPECT_EQ(registry.createdType, 2);
  EXPECT_TRUE(agent->Called("JoinNationalRoom(token)"));
  EXPECT_FALSE(agent->Called("SetIsRspJoinroomBroadcast"));
  EXPECT_EQ(agent->joinRole, 1);
  EXPECT_EQ(agent->joinToken, "secret-token");
  EXPECT_EQ(agent->joinTokenTime, 1234);
  EXPECT_EQ(engine->m_nRole.load(), 1);

  agent->roomType = 2;
  agent->joined = true;
  agent->notify->OnJoinDone(nullptr, zorvan::kRoomJoined, "big", 9);
  EXPECT_EQ(engine->m_pNationalAgent, agent);

  EXPECT_EQ(engine->ChangeRole(2, ""), 0);
  agent->roleResult = 140;
  EXPECT_EQ(engine->ChangeRole(2, ""), NV_ERR_ROLE_STATE);
  agent->roleResult = 7;
  EXPECT_EQ(engine->ChangeRole(2, ""), NV_ERR_CHANGE_ROLE);

  struct Case {
    int status;
    int expectedRole;
    const char* callback;
  };
  const Case cases[] = {
      {501, 2, "OnRoleChanged(8201,big,9,5)"},
      {502, 2, "OnRoleChanged(8208,big,9,5)"},
      {700, 2, "OnRoleChanged(8210,big,9,5)"},
      {500, 5, "OnRoleChanged(8200,big,9,5)"},
  };
  PollAll();
  for (const Case& c : cases) {
    agent->notify->OnRoleChanged(c.status, "big", 9, 5);
    EXPECT_EQ(PollAll(), std::vector<std::string>{c.callback});
    EXPECT_EQ(engine->m_nRole.load(), c.expectedRole) << c.status;
  }
}

TEST_F(RtFacadeTest, TokensNeverReachTheLog) {
  nvtest::LogCapture logs;
  InitRealtime();
  ASSERT_EQ(engine->JoinTeamRoom("r", "team-secret", 77, 10000), 0);
  EXPECT_EQ(registry.Agent("r")->joinToken, "team-secret");
  registry.agents.clear();
  registry.CreateRoomAgent(2, "n");
  registry.Agent("n")->joinResult = 1;  // the failure path logs too
  EXPECT_EQ(engine->JoinNationalRoom("n", 1, "national-secret", 77, 10000), NV_ERR_JOIN_REFUSED);
  EXPECT_EQ(registry.Agent("n")->joinToken, "national-secret");
  for (const std::string& line : logs.Lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(RtFacadeTest, OfflineRoomsAndMemberStatusReachTheGame) {
  InitRealtime();
  ScriptedAgent* agent = JoinTeam("r");
  PollAll();
  agent->notify->OnRoomMemberStatus(519, "r", 3, nullptr);  // no open id: no callback
  agent->notify->OnRoomMemberStatus(520, "r", 3, "friend");
  agent->notify->OnRoomMemberStatus(521, "r", 4, "gone");
  agent->notify->OnStatusUpdate(230, "r", 7);
  EXPECT_EQ(PollAll(), (std::vector<std::string>{"OnRoomMemberInfo(32769,r,3,friend)",
                                                  "OnRoomMemberInfo(32770,r,4,gone)", "OnStatusUpdate(8199,r,7)"}));
  EXPECT_EQ(engine->m_nRealtimeState.load(), 0);
  EXPECT_EQ(engine->m_pTeamAgent, nullptr);
}

TEST_F(RtFacadeTest, CapturedVoiceGoesToTheJoinedRoomOnlyInTheRoom) {
  InitRealtime();
  int notSent = 0, heldBack = 0;
  engine->SendVoiceData("pkt", 3, &notSent, &heldBack);
  EXPECT_EQ(notSent, 1);  // no room yet
  ScriptedAgent* agent = JoinTeam("r");
  struct Case {
    int agentResult;
    int notSent;
    int heldBack;
  };
  for (const Case c : {Case{0, 0, 0}, Case{123, 0, 1}, Case{140, 1, 0}}) {
    agent->sendResult = c.agentResult;
    notSent = heldBack = 0;
    // Through the network adapter, as the engine's send path does.
    ZorvanKiv::INetworkSink* sink = kiv->networkSink;
    sink->SendPacket("pkt", 3, 1, 0, &notSent, &heldBack);
    EXPECT_EQ(notSent, c.notSent) << c.agentResult;
    EXPECT_EQ(heldBack, c.heldBack) << c.agentResult;
  }
  // Outside real-time mode the adapter sends nothing.
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  notSent = heldBack = 0;
  kiv->networkSink->SendPacket("pkt", 3, 1, 0, &notSent, &heldBack);
  EXPECT_EQ(notSent, 1);
}

TEST_F(RtFacadeTest, TranslationTextsPassTheMemberFilterForFiftySeconds) {
  nvtest::ManualClock clock;
  InitRealtime();
  ScriptedAgent* agent = JoinTeam("r");
  PollAll();
  const unsigned int listed[] = {5};
  ASSERT_EQ(engine->SetReporterInfoForAbord(listed, 1), 0);
  agent->notify->OnRealTimeTranslateText("r", 5, "s1", 1, "hello");
  agent->notify->OnRealTimeTranslateText("r", 6, "s1", 2, "dropped");
  clock.AdvanceMs(50001);
  agent->notify->OnRealTimeTranslateText("r", 6, "s1", 3, "dropped too");  // the list empties after it
  agent->notify->OnRealTimeTranslateText("r", 6, "s1", 4, "passes");
  EXPECT_EQ(PollAll(), (std::vector<std::string>{"OnRealTimeTranslateText(r,5,s1,1,hello)",
                                                  "OnRealTimeTranslateText(r,6,s1,4,passes)"}));
  ASSERT_EQ(engine->SetReporterInfoForAbord(listed, 0), 0);  // an empty list lets everyone through
  agent->notify->OnRealTimeTranslateText("r", 8, "s2", 1, "all");
  EXPECT_EQ(PollAll().size(), 1u);

  agent->notify->OnEnableTranslate("r", 3, 0, 0);
  agent->notify->OnEnableTranslate("r", 1, 5, 0);
  EXPECT_EQ(PollAll(), (std::vector<std::string>{"OnEnableTranslate(49153,r,3)", "OnEnableTranslate(49154,r,1)"}));
  EXPECT_EQ(engine->EnableTranslate("nowhere", true, 0, 3), NV_ERR_ROOM_NOT_EXIST);
  EXPECT_EQ(engine->EnableTranslate("r", true, 0, 3), 0);
  EXPECT_TRUE(agent->Called("EnableTranslate"));
}

TEST_F(RtFacadeTest, ARoomAnswerAppliesTheRemoteConfigurationAndTheTransportTurnsFecOff) {
  AnswerConfig("{\"fecconfig\":1,\"heartbeat_second\":9,\"disable_kqos_file\":1}");
  InitRealtime();
  // The engine start and real-time mode applied the answer, and the join looked at it again.
  EXPECT_EQ(registry.kqosValues, (std::vector<int>{1, 1}));
  ASSERT_EQ(engine->JoinTeamRoom("r", 10000), 0);
  EXPECT_EQ(registry.kqosValues, (std::vector<int>{1, 1, 1}));
  ScriptedAgent* agent = registry.Agent("r");
  agent->useTransport = true;
  kiv->invokes.clear();
  agent->notify->OnJoinDone(nullptr, zorvan::kRoomJoined, "r", 7);
  EXPECT_EQ(kiv->Values(7000), (std::vector<intptr_t>{1, 0}));
  EXPECT_EQ(agent->heartbeat, 9);
}

TEST_F(RtFacadeTest, ConcurrentVoiceRoomResultsAndPollsShareTheRoomBookkeeping) {
  InitRealtime();
  ScriptedAgent* agent = JoinTeam("r");
  std::atomic<bool> stop{false};
  // The engine's send path.
  std::thread sender([&] {
    int notSent = 0, heldBack = 0;
    while (!stop.load()) kiv->networkSink->SendPacket("pkt", 3, 1, 0, &notSent, &heldBack);
  });
  // The registry's task thread: the room drops out and comes back.
  std::thread task([&] {
    for (int i = 0; i < 300; ++i) {
      agent->notify->OnStatusUpdate(230, "r", 7);
      agent->notify->OnJoinDone(nullptr, zorvan::kRoomJoined, "r", 7);
      agent->notify->OnRealTimeTranslateText("r", 7, "s", static_cast<uint32_t>(i), "t");
    }
  });
  for (int i = 0; i < 600; ++i) {
    engine->Poll();
    const unsigned int ids[] = {7};
    engine->SetReporterInfoForAbord(ids, 1);
    engine->IsMemberBeForbidVoice(7);
  }
  task.join();
  stop.store(true);
  sender.join();
  EXPECT_EQ(engine->m_nRealtimeState.load(), 2);  // the last result was the rejoin
}

// Two game threads poll at once while a room's member talks: each poll reports the talking members
// it took itself, neither writes the words or the room name of the other's poll (also run under
// ThreadSanitizer).
TEST(ConcurrentPolls, EachPollTakesTheTalkingMembersForItself) {
  struct CountingNotify : nimbrel_voice::INimbrelVoiceNotify {
    void OnMemberVoice(const unsigned int* pairs, int count) override {
      for (int i = 0; i < count; ++i) {
        if (pairs[2 * i] != 7 || pairs[2 * i + 1] != 1) wrong.fetch_add(1);
      }
      reported.fetch_add(count);
    }
    std::atomic<int> reported{0};
    std::atomic<int> wrong{0};
  } notify;
  zorvan::CDNVister registry;
  nvtest::SetNextSpeechEngine(new nvtest::NullSpeechEngine());
  {
    nvtest::TestEngine engine(&registry);
    ASSERT_EQ(engine.SetAppInfo("app", "key", "player"), 0);
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(engine.SetNotify(&notify), 0);
    nvtest::NullRoomAgent team("team");
    engine.m_pTeamAgent = &team;
    engine.m_nMode = NV_MODE_REALTIME;
    std::atomic<bool> stop{false};
    std::atomic<bool> talking{false};
    std::thread talker([&] {
      while (!stop.load()) {
        registry.MemberVoice().Set("team", 7, 1);
        talking.store(true);
      }
    });
    // The polls start once the member talks: on a loaded machine they could all run before the
    // talker first did, and report nothing.
    while (!talking.load()) std::this_thread::yield();
    auto poll = [&] {
      for (int i = 0; i < 2000; ++i) engine.Poll();
    };
    std::thread game1(poll), game2(poll);
    game1.join();
    game2.join();
    stop.store(true);
    talker.join();
    EXPECT_GT(notify.reported.load(), 0);
    EXPECT_EQ(notify.wrong.load(), 0);
    engine.m_pTeamAgent = nullptr;
  }
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
}
