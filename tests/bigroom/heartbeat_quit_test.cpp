// The large room's heartbeat (every 3 s of whole seconds, also after the quit), the quit (three
// exit requests, two quit requests, done on the next tick) and the offline rule, with the manual
// clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pb_gen/interact_live_access_client.pb.h"
#include "src/proto/access_cs_pkg.h"
#include "tests/bigroom/bigroom_support.h"
#include "tests/support/test_support.h"

using namespace zorvan;
using nvtest::DirectBigRoom;
namespace live = interact_live::access_client;

namespace {

class BigRoomClock : public ::testing::Test {
 protected:
  // Joins with the manual clock running along with the ticks.
  void Join(DirectBigRoom& room, const std::string& url) {
    room.betweenTicks = [&] { Advance(5); };
    ASSERT_TRUE(room.JoinAndWait(url, "me", nvtest::kSpeaker));
    room.betweenTicks = nullptr;
  }
  void Advance(int64_t ms) {
    clock.AdvanceMs(static_cast<uint64_t>(ms));
    now += ms;
  }
  // Ticks every 250 ms up to `ms`; the manual times at which further heartbeats reached the
  // server are added to `beats`.
  void RunTo(DirectBigRoom& room, nvtest::TeamRoomServerFixture& rooms, int64_t ms, std::vector<int64_t>* beats) {
    size_t seen = rooms.LargeSignals(live::INTERACT_LIVE_CMD_HEARTBEAT_REQ).size();
    while (now < ms) {
      Advance(250);
      room.Tick();
      nvtest::Settle();
      for (const size_t n = rooms.LargeSignals(live::INTERACT_LIVE_CMD_HEARTBEAT_REQ).size(); seen < n; ++seen) {
        beats->push_back(now);
      }
    }
  }
  nvtest::ManualClock clock;  // the wall clock starts on a whole second
  int64_t now = 0;
};

}  // namespace

TEST_F(BigRoomClock, HeartbeatsGoOutThreeSecondsApartAlsoAfterTheQuit) {
  nvtest::LargeServers s;
  DirectBigRoom room("live");
  Join(room, s.access.Url());
  std::vector<int64_t> beats;
  RunTo(room, s.rooms, 10000, &beats);
  ASSERT_GE(beats.size(), 3u);
  for (size_t i = 1; i < beats.size(); ++i) EXPECT_EQ(beats[i] - beats[i - 1], 3000) << i;
  const auto sent = s.rooms.LargeSignals(live::INTERACT_LIVE_CMD_HEARTBEAT_REQ);
  EXPECT_EQ(sent.back().busId, nvtest::TeamRoomServerFixture::kLargeBusinessId);
  EXPECT_EQ(sent.back().clientIp, 0x7F000001u) << "the address of the check-in reply";
  EXPECT_NE(sent[0].sn, sent[1].sn) << "the room's signalling counter";

  // After the quit the room waits in status 10 and keeps sending them.
  ASSERT_EQ(room.Quit(), 0);
  room.Tick();
  ASSERT_EQ(room.agent->Status(), STATUS_FIN);
  const size_t before = beats.size();
  RunTo(room, s.rooms, now + 7000, &beats);
  EXPECT_GE(beats.size(), before + 2);
  for (size_t i = before + 1; i < beats.size(); ++i) EXPECT_EQ(beats[i] - beats[i - 1], 3000) << i;
}

TEST_F(BigRoomClock, QuitSendsThreeExitsAndTwoQuitsAndIsDoneOnTheNextTick) {
  nvtest::LargeServers s;
  DirectBigRoom room("live");
  Join(room, s.access.Url());
  const uint64_t roomId = room.agent->RoomId();
  const auto member = static_cast<uint32_t>(room.agent->GetMemberId());
  ASSERT_EQ(room.Quit(33), 0);
  EXPECT_EQ(room.Quit(33), kRoomQuitRunning);
  EXPECT_EQ(room.agent->Status(), STATUS_QUIT);
  EXPECT_FALSE(room.agent->IsJoined());
  ASSERT_TRUE(s.rooms.WaitForLargeSignals(live::INTERACT_LIVE_CMD_EXIT_REQ, 3, 2000));
  ASSERT_TRUE(s.access.WaitForRequests(2, 2000, kAccessCmdQuitLargeRoomReq));
  nvtest::Settle();
  const auto exits = s.rooms.LargeSignals(live::INTERACT_LIVE_CMD_EXIT_REQ);
  EXPECT_EQ(exits.size(), 3u);
  for (const auto& e : exits) {
    EXPECT_EQ(e.sn, 33u) << "the quit's trace id";
    EXPECT_EQ(e.role, nvtest::kSpeaker);
  }
  EXPECT_EQ(s.access.RequestCount(kAccessCmdQuitLargeRoomReq), 2u);
  EXPECT_EQ(s.access.Requests().back().memberId, std::to_string(member));
  EXPECT_TRUE(s.rooms.Present(roomId).empty());
  EXPECT_TRUE(room.events.quits.empty());
  room.Tick();
  EXPECT_EQ(room.events.Read([&] { return room.events.quits; }), std::vector<int>{kRoomQuitDone});
  EXPECT_EQ(room.agent->Status(), STATUS_FIN);
  EXPECT_FALSE(room.agent->IsInRoom());
  EXPECT_EQ(room.agent->ChangeRole(1), kRoomNotJoined);
}

// Nothing from the access address for 61 s: offline, in the ready status and while a role request
// waits for its reply.
TEST_F(BigRoomClock, SilentRoomGoesOfflineAlsoWhileARoleRequestWaits) {
  for (bool roleRequest : {false, true}) {
    SCOPED_TRACE(roleRequest);
    nvtest::LargeServers s;
    DirectBigRoom room("live");
    Join(room, s.access.Url());
    s.rooms.SetSilent(0, true);
    nvtest::Settle();
    for (int i = 0; i < 5; ++i) room.Tick();
    if (roleRequest) {
      ASSERT_EQ(room.agent->ChangeRole(static_cast<int>(nvtest::kSpeaker)), 0);
      room.Tick();
      ASSERT_EQ(room.agent->Status(), STATUS_ROLE_REQ);
    }
    const int64_t quiet = now;
    while (now < quiet + 60000) {
      Advance(500);
      room.Tick();
    }
    EXPECT_TRUE(room.events.statuses.empty());
    Advance(1000);
    room.Tick();
    EXPECT_EQ(room.events.statuses, std::vector<int>{kRoomOffline});
    EXPECT_TRUE(room.agent->IsOffline());
    EXPECT_EQ(room.agent->Status(), STATUS_IDLE);
  }
}
