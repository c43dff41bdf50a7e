// Voice sent from a thread of its own (as the engine's capture thread sends it) while the room
// task thread resets the room, closes its sockets and joins again: every send either goes out or
// is refused, none races the sockets or the room's state (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "src/cdnv_vister.h"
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
