// Role changes of a joined large room: the reply's error number mapped to 500, 502 and 504, the
// role window of a request without a reply, and the request for role 1 that stays open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pb_gen/interact_live_access_client.pb.h"
#include "tests/bigroom/bigroom_support.h"
#include "tests/support/test_support.h"

using namespace zorvan;
using nvtest::DirectBigRoom;
namespace live = interact_live::access_client;

namespace {

constexpr uint32_t kGuest = 3;

}  // namespace

TEST(BigRoomRole, RepliesReachTheGameWithTheirCodesAndOnlyAChangeBecomesTheRole) {
  struct Case {
    int32_t errorNo;
    int code;
    uint32_t roleAfter;
  } cases[] = {
      {0, kRoleChanged, kGuest},
      {kRoleErrorKept, kRoleChanged, kGuest},
      {kRoleErrorFull, kRoleRefusedFull, nvtest::kAudience},
      {-1, kRoleRefused, nvtest::kAudience},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorNo);
    nvtest::LargeServers s;
    s.rooms.SetRoleError(c.errorNo);
    DirectBigRoom room("live");
    ASSERT_TRUE(room.JoinAndWait(s.access.Url(), "me", nvtest::kAudience));
    ASSERT_EQ(room.agent->ChangeRole(static_cast<int>(kGuest)), 0);
    room.Pump();
    EXPECT_EQ(room.agent->Status(), STATUS_ROLE_REQ);
    ASSERT_TRUE(room.TickUntil([&] { return !room.Roles().empty(); }));
    const nvtest::RoleEvent e = room.Roles()[0];
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.role, static_cast<int>(kGuest)) << "the reply's role";
    EXPECT_EQ(e.memberId, room.agent->GetMemberId());
    EXPECT_EQ(room.agent->Role(), c.roleAfter);
    EXPECT_EQ(room.agent->Status(), STATUS_READY);
    const auto requests = s.rooms.LargeSignals(live::INTERACT_LIVE_CMD_CHANGEROLE_REQ);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].role, kGuest);
    EXPECT_EQ(requests[0].busId, nvtest::TeamRoomServerFixture::kLargeBusinessId);

    // A reply that ends no request (the room is ready again) is not reported.
    live::InteractLiveChangeRoleRsp late;
    late.set_role(1);
    const uint64_t roomId = room.agent->RoomId();
    const auto member = static_cast<uint32_t>(room.agent->GetMemberId());
    ASSERT_TRUE(s.rooms.SendToMember(
        roomId, member, s.rooms.LargeSignalPacket(roomId, live::INTERACT_LIVE_CMD_CHANGEROLE_RSP, member, "me", late)));
    ASSERT_TRUE(room.ReadThrough([&](const std::string& b) { return s.rooms.SendToMember(roomId, member, b); }));
    EXPECT_EQ(room.Roles().size(), 1u);
  }
}

class BigRoomRoleWindow : public ::testing::Test {
 protected:
  // Ticks every 50 ms of the manual clock up to `ms` after `start`.
  void RunTo(DirectBigRoom& room, int64_t ms) {
    while (now < ms) {
      clock.AdvanceMs(50);
      now += 50;
      room.Tick();
    }
  }
  nvtest::ManualClock clock;
  int64_t now = 0;
};

// Without a reply the request is sent at most every 100 ms; a request for role 2 ends after
// 2001 ms in the ready status, without a notification; one for role 1 stays open until its reply.
TEST_F(BigRoomRoleWindow, UnansweredRequestsEndAfter2sExceptForRole1) {
  for (uint32_t role : {nvtest::kAudience, nvtest::kSpeaker}) {
    SCOPED_TRACE(role);
    nvtest::LargeServers s;
    DirectBigRoom room("live");
    room.betweenTicks = [&] {
      clock.AdvanceMs(5);
      now += 5;
    };
    ASSERT_TRUE(room.JoinAndWait(s.access.Url(), "me", kGuest));
    room.betweenTicks = nullptr;
    s.rooms.SetSilent(0, true);
    nvtest::Settle();
    ASSERT_EQ(room.agent->ChangeRole(static_cast<int>(role)), 0);
    const int64_t start = now;
    room.Tick();
    ASSERT_EQ(room.agent->Status(), STATUS_ROLE_REQ);
    RunTo(room, start + 1950);
    EXPECT_EQ(room.agent->Status(), STATUS_ROLE_REQ);
    RunTo(room, start + 2050);
    EXPECT_TRUE(s.rooms.WaitForLargeSignals(live::INTERACT_LIVE_CMD_CHANGEROLE_REQ, 10, 2000));
    nvtest::Settle();
    const size_t sent = s.rooms.LargeSignals(live::INTERACT_LIVE_CMD_CHANGEROLE_REQ).size();
    EXPECT_GE(sent, 10u);
    EXPECT_LE(sent, 14u) << "at most one every 100 ms";
    if (role != nvtest::kSpeaker) {
      EXPECT_EQ(room.agent->Status(), STATUS_READY);
      EXPECT_TRUE(room.Roles().empty());
      continue;
    }
    RunTo(room, start + 7000);
    EXPECT_EQ(room.agent->Status(), STATUS_ROLE_REQ) << "a request for role 1 stays open";
    s.rooms.SetSilent(0, false);
    room.betweenTicks = [&] {  // the request goes out again (every 100 ms) until it is answered
      clock.AdvanceMs(5);
      now += 5;
    };
    ASSERT_TRUE(room.TickUntil([&] { return !room.Roles().empty(); }));
    EXPECT_EQ(room.Roles()[0].code, kRoleChanged);
    EXPECT_EQ(room.agent->Role(), nvtest::kSpeaker);
    EXPECT_EQ(room.agent->Status(), STATUS_READY);
  }
}
