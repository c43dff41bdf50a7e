// Voice sent from a thread of its own (as the engine's capture thread sends it) while the room
// task thread resets the room, closes its sockets and joins again: every send either goes out or
// is refused, none races the sockets or the room's state; the game leaving a room whose task
// thread is counting the voice that arrives; and the game's report of a room at its quit while
// the task thread resets the room (all also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "src/cdnv_vister.h"
#include "src/proto/cdnv_proto_data.h"
#include "src/xb_reporter_unit.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/teamroom/teamroom_support.h"

using namespace zorvan;

TEST(TeamRoomConcurrency, VoiceSendsRaceNeitherTheResetNorTheNextJoin) {
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  access.AddBusiness("app1", "key1");
  rooms.ServeJoinsOf(access);
  CDNVister registry;
  registry.Init(nullptr);
  nvtest::RoomEvents events;
  IRoomAgent* agent = registry.CreateRoomAgent(kRoomTypeTeam, "r");
  ASSERT_NE(agent, nullptr);
  agent->SetNotify(&events);
  auto join = [&](size_t results) {
    TraceKey key("join", 1);
    // A reset still running on the task thread answers "already joining" for a moment.
    int rc = kRoomAlreadyJoining;
    EXPECT_TRUE(nvtest::WaitUntil([&] {
      rc = agent->JoinTeamRoom(&key, access.Url().c_str(), "app1", "key1", "me", "r", 10000);
      return rc != kRoomAlreadyJoining;
    }));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(nvtest::WaitUntil([&] { return events.Read([&] { return events.joins.size() == results; }); }));
  };
  join(1);

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::atomic<int> refused{0};
  std::thread capture([&] {
    const std::string payload = std::string("\x41\x02", 2) + "voice";
    while (!stop.load()) {
      const int rc = agent->SendVoice(payload.data(), static_cast<int>(payload.size()));
      (rc == 0 ? sent : refused).fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(nvtest::WaitUntil([&] { return sent.load() > 100; }));
  const uint32_t key = static_cast<RoomAgent*>(agent)->AgentKey();
  ASSERT_TRUE(registry.Post(kTaskReset, static_cast<int32_t>(key), 0, nullptr, 0));
  ASSERT_TRUE(nvtest::WaitUntil([&] { return refused.load() > 100; }));
  EXPECT_TRUE(agent->IsIdle());
  join(2);
  const int before = sent.load();
  EXPECT_TRUE(nvtest::WaitUntil([&] { return sent.load() > before + 100; }));
  stop.store(true);
  capture.join();
  EXPECT_EQ(events.Read([&] { return events.joins[1].first; }), kRoomJoined);
  EXPECT_TRUE(rooms.WaitForVoices(200, 5000));
  registry.Term();
}

// In multi-room mode the game's quit resets the room's statistics. It does so while the room's
// task thread is in the middle of counting a received voice packet: the audio engine, which the
// packet is handed to, holds the task thread there until the quit call returned. The flags are
// relaxed atomics, so that they order nothing and a reset on the game's thread shows as a race.
TEST(TeamRoomConcurrency, MultiRoomQuitWhileAVoicePacketIsCounted) {
  struct HoldingEngine : nvtest::NullSpeechEngine {
    using NullSpeechEngine::ReceiveNetPacket;
    int ReceiveNetPacket(const void*, int, uint32_t, uint32_t, int, int, int, int) override {
      arrived.store(true, std::memory_order_relaxed);
      while (!release.load(std::memory_order_relaxed)) std::this_thread::yield();
      return 0;
    }
    std::atomic<bool> arrived{false};
    std::atomic<bool> release{false};
  };
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  access.AddBusiness("app1", "key1");
  rooms.ServeJoinsOf(access);
  CDNVister registry;
  auto* kiv = new HoldingEngine();
  nvtest::SetNextSpeechEngine(kiv);
  {
    nvtest::TestEngine engine(&registry);
    nvtest::RecordingNotify notify;
    ASSERT_EQ(engine.SetAppInfo("app1", "key1", "player1"), 0);
    ASSERT_EQ(engine.SetServerInfo(access.Url().c_str()), 0);
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(engine.SetNotify(&notify), 0);
    ASSERT_EQ(engine.SetMode(NV_MODE_REALTIME), 0);
    ASSERT_EQ(engine.EnableMultiRoom(true), 0);
    auto pollFor = [&](const std::string& prefix) { return nvtest::PollUntilCall(engine, notify, prefix); };
    ASSERT_EQ(engine.JoinTeamRoom("r", 10000), 0);
    ASSERT_TRUE(pollFor("OnJoinRoom(8193"));

    // Another member's voice, sent by the server to the player.
    const auto seat = rooms.Assign("r", "player1");
    const std::string payload = std::string("\x41\x02", 2) + "voice";
    CDNVProtoDataPkg pkt(seat.roomId, 99, 77, reinterpret_cast<const uint8_t*>(payload.data()),
                         static_cast<int32_t>(payload.size()), 1, kCDNVFlavourTeam, 0);
    ASSERT_TRUE(pkt.Pack());
    ASSERT_TRUE(rooms.SendToMember(seat.roomId, static_cast<uint32_t>(seat.memberId),
                                   std::string(reinterpret_cast<const char*>(pkt.GetData()), pkt.GetLength())));
    const bool arrived = nvtest::WaitUntil([&] { return kiv->arrived.load(std::memory_order_relaxed); });
    EXPECT_TRUE(arrived);
    EXPECT_EQ(engine.QuitRoom("r", 10000), 0);
    kiv->release.store(true, std::memory_order_relaxed);
    EXPECT_TRUE(pollFor("OnQuitRoom"));
  }
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
  registry.Term();
}

// The game's quit reports the room (its statistics block, on the game's thread) while the room's
// task thread resets the block, as it does when the room goes offline at that moment: the report
// reads a copy taken under the agent's lock, which the reset holds.
TEST(TeamRoomConcurrency, AQuitReportWhileTheTaskThreadResetsTheRoom) {
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  access.AddBusiness("app1", "key1");
  rooms.ServeJoinsOf(access);
  CDNVister registry;
  registry.Init(nullptr);
  nvtest::RoomEvents events;
  IRoomAgent* agent = registry.CreateRoomAgent(kRoomTypeTeam, "r");
  ASSERT_NE(agent, nullptr);
  agent->SetNotify(&events);
  TraceKey key("join", 1);
  ASSERT_EQ(agent->JoinTeamRoom(&key, access.Url().c_str(), "app1", "key1", "me", "r", 10000), 0);
  ASSERT_TRUE(nvtest::WaitUntil([&] { return events.Read([&] { return events.joins.size() == 1u; }); }));
  ASSERT_TRUE(agent->IsJoined());

  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  std::thread game([&] {
    while (!stop.load()) {
      XBCDNVReporterUnit unit(kRoomTypeTeam);
      if (agent->GetRoomKqos(&unit, 0, 1)) reports.fetch_add(1);
    }
  });
  ASSERT_TRUE(nvtest::WaitUntil([&] { return reports.load() > 20; }));
  const uint32_t agentKey = static_cast<RoomAgent*>(agent)->AgentKey();
  ASSERT_TRUE(registry.Post(kTaskReset, static_cast<int32_t>(agentKey), 0, nullptr, 0));
  EXPECT_TRUE(nvtest::WaitUntil([&] { return agent->IsIdle(); }));
  const int before = reports.load();
  EXPECT_TRUE(nvtest::WaitUntil([&] { return reports.load() > before + 20; })) << "reports go on after the reset";
  stop.store(true);
  game.join();
  registry.Term();
}
