// A large room driven by the real registry: the facade's large-room calls reach the agent and its
// results reach the game's callbacks; and the game's and the capture thread's calls while the
// task thread runs the room, changes roles and quits (both also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "src/cdnv_vister.h"
#include "tests/bigroom/bigroom_support.h"
#include "tests/facade/facade_fixture.h"

using namespace zorvan;

TEST(BigRoomFacade, JoinRoleAndQuitReachTheGame) {
  nvtest::LargeServers s;
  CDNVister registry;
  nvtest::SetNextSpeechEngine(new nvtest::NullSpeechEngine());
  {
    // The inner scope destroys the engine before the registry it points to is terminated below.
    nvtest::TestEngine engine(&registry);
    nvtest::RecordingNotify notify;
    ASSERT_EQ(engine.SetAppInfo("app1", "key1", "player1"), 0);
    ASSERT_EQ(engine.SetServerInfo(s.access.Url().c_str()), 0);
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(engine.SetNotify(&notify), 0);
    ASSERT_EQ(engine.SetMode(NV_MODE_REALTIME), 0);
    auto pollFor = [&](const std::string& prefix) { return nvtest::PollUntilCall(engine, notify, prefix); };
    // With no room joined, the refusal is the return value itself and no callback is awaited.
    EXPECT_EQ(engine.ChangeRole(1, "big"), NV_ERR_ROOM_NOT_EXIST);
    ASSERT_EQ(engine.JoinNationalRoom("big", 2, 10000), 0);
    ASSERT_TRUE(pollFor("OnJoinRoom(8193,big,1)"));
    EXPECT_EQ(s.access.Requests().at(0).role, 2u);
    ASSERT_EQ(engine.ChangeRole(3, "big"), 0);
    ASSERT_TRUE(pollFor("OnRoleChanged(8200,big,1,3)"));
    // The request is still accepted with 0; the server's refusal arrives later in the callback, as
    // code 8208 instead of 8200. The callback's last number is the role asked for, in both cases.
    s.rooms.SetRoleError(kRoleErrorFull);
    ASSERT_EQ(engine.ChangeRole(1, "big"), 0);
    ASSERT_TRUE(pollFor("OnRoleChanged(8208,big,1,1)")) << "no place for the role";
    ASSERT_EQ(engine.QuitRoom("big", 10000), 0);
    ASSERT_TRUE(pollFor("OnQuitRoom(8198,big)"));
  }
  // This is a static setting that outlives the engine, so it is cleared for the tests that follow
  // in the same process.
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
  registry.Term();
}

TEST(BigRoomConcurrency, GameAndCaptureThreadsCallWhileTheTaskThreadRunsTheRoom) {
  nvtest::LargeServers s;
  CDNVister registry;
  registry.Init(nullptr);
  nvtest::RoomEvents events;
  IRoomAgent* agent = registry.CreateRoomAgent(kRoomTypeLarge, "live");
  ASSERT_NE(agent, nullptr);
  agent->SetNotify(&events);
  TraceKey key("join", 1);
  ASSERT_EQ(agent->JoinNationalRoom(&key, s.access.Url().c_str(), "app1", "key1", "me", "live", 1, 10000), 0);
  ASSERT_TRUE(nvtest::WaitUntil([&] { return events.Read([&] { return !events.joins.empty(); }); }));
  ASSERT_EQ(events.Read([&] { return events.joins[0].first; }), kRoomJoined);

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  // The capture thread shares the agent with this thread and counts only the packets that
  // SendVoice accepted. It keeps sending until the quit has been reported, so voice calls also
  // meet a room that is being left.
  std::thread capture([&] {
    const std::string payload = "voice of the speaker";
    while (!stop.load()) {
      if (agent->SendVoice(payload.data(), static_cast<int>(payload.size())) == 0) sent.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  // The game's thread: roles, the speaker, translation and magic voice, over and over.
  for (int i = 0; i < 40; ++i) {
    // The periods of 2 and 3 go through all six pairings of role and speaker state every six
    // rounds. A round lasts about 5 ms and waits for no answer, so a new role request can meet one
    // still pending.
    agent->ChangeRole(i % 2 == 0 ? 3 : 1);
    agent->EnableRoomSpeaker(i % 3 != 0, nullptr);
    agent->EnableTranslate(i % 2 == 0, 1, 3);
    agent->EnableMagicVoice(true, i % 2 == 0 ? "robot" : "giant");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // From the start of the thread up to its join the checks are EXPECT, not ASSERT: an early return
  // would destroy a joinable std::thread and end the process.
  EXPECT_TRUE(nvtest::WaitUntil([&] { return sent.load() > 100; }));
  EXPECT_TRUE(nvtest::WaitUntil([&] { return !events.Read([&] { return events.roles.empty(); }); }));
  EXPECT_EQ(agent->QuitRoom(&key, "live", 5000), 0);
  EXPECT_TRUE(nvtest::WaitUntil([&] { return events.Read([&] { return !events.quits.empty(); }); }));
  stop.store(true);
  // The thread uses the agent, so it must have finished before the registry is terminated.
  capture.join();
  EXPECT_TRUE(s.rooms.WaitForServicePackets(kServiceTagMagicVoice, 2, 2000));
  registry.Term();
}
