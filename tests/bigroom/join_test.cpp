// Large-room joins against the loopback access server and the loopback room server in its large
// mode: the main road with what check-in carries, the failure codes of the join, the signed and
// the token forms of the join request, and the calls refused at once.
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

// The role and the trace id are followed along the whole path: join request, check-ins, agent and
// room server. The seat is asked of the room server after the join, so the member id in the join
// event is compared with the server's own answer for the same room and name.
TEST(BigRoomJoin, JoinsWithItsRoleThroughBothCheckins) {
  nvtest::LargeServers s;
  DirectBigRoom room("live-1");
  ASSERT_TRUE(room.JoinAndWait(s.access.Url(), "alice", nvtest::kAudience));
  const auto seat = s.rooms.Assign("live-1", "alice");
  EXPECT_EQ(room.events.joins[0].second, seat.memberId);
  EXPECT_TRUE(room.agent->IsJoined());
  EXPECT_EQ(room.agent->Status(), STATUS_READY);
  EXPECT_FALSE(room.agent->IsUseOstrin());
  EXPECT_EQ(room.agent->Role(), nvtest::kAudience);

  const auto joins = s.access.Requests();
  ASSERT_FALSE(joins.empty());
  EXPECT_EQ(joins[0].cmd, kAccessCmdJoinLargeRoomReq);
  EXPECT_EQ(joins[0].role, nvtest::kAudience);
  EXPECT_EQ(joins[0].traceId, 11u) << "the join's trace id";
  EXPECT_TRUE(joins[0].signatureOk) << "token time 0: signed with the business key";

  // Check-in one: no address yet; check-in two: the address of the check-in reply. Both carry the
  // join's trace id, the cdn business id and the role.
  const auto checkins = s.rooms.LargeSignals(live::INTERACT_LIVE_CMD_CHECKIN_REQ);
  // Two is only a lower bound, as a check-in may reach the server more than once. The first entry
  // therefore stands for check-in one and the last for check-in two, and no fixed index past the
  // first is used.
  ASSERT_GE(checkins.size(), 2u);
  EXPECT_EQ(checkins.front().clientIp, 0u);
  EXPECT_EQ(checkins.front().clientPort, 0u);
  EXPECT_EQ(checkins.back().clientIp, 0x7F000001u);
  EXPECT_NE(checkins.back().clientPort, 0u);
  for (const auto& c : checkins) {
    EXPECT_EQ(c.sn, 11u);
    EXPECT_EQ(c.busId, nvtest::TeamRoomServerFixture::kLargeBusinessId);
    EXPECT_EQ(c.role, nvtest::kAudience);
  }
  EXPECT_EQ(s.rooms.RoleOf(seat.roomId, static_cast<uint32_t>(seat.memberId)), nvtest::kAudience);
}

// Join itself returns 0 in these cases. The failure comes later as a join event, so the room has
// to be ticked until one shows up.
TEST(BigRoomJoin, FailedJoinsReportTheirCodeAndLeaveTheRoomIdle) {
  // Complete room information of the team type, with an address and all its ids, so that the join
  // fails on the room's type and not on a missing field.
  const std::string teamRoomInfo =
      "{\"version\":\"0.1.1\",\"type\":\"room_info\",\"info\":{\"room_id\":\"5\",\"room_key\":\"6\","
      "\"member_id\":\"7\",\"access_ip\":[\"udp://127.0.0.1:1\"],\"business_id\":\"app1\",\"open_id\":\"me\"}}";
  // The reply is filled by position, so a field added or moved in AccessReplyScript shifts the
  // rows below. Three rows end in the same kRoomApiError; only the log text tells which check
  // refused the reply.
  struct Case {
    const char* name;
    nvtest::AccessReplyScript reply;
    bool knownBusiness;
    int code;
    const char* log;
  } cases[] = {
      {"business not found", {}, false, kRoomBusinessNotFound, "can't find the business"},
      {"server error", {false, 5, "busy"}, true, kRoomApiError, "stBody.stJoin_largeroom_rsp.iErr_code: busy"},
      {"reply of another command", {false, 0, "ok", false, kAccessCmdJoinRoomRsp}, true, kRoomApiError,
       "RecvJoinLargeRoomRsp with unexpected cmd 2"},
      {"team room information", {false, 0, "ok", false, -1, true, teamRoomInfo}, true, kRoomApiError,
       "Not the large room, get room type is 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvtest::LogCapture log;
    // The server and the log capture are made anew for each case, so a business registered or a
    // line logged for one case cannot satisfy the next.
    nvtest::AccessServerFixture access;
    if (c.knownBusiness) access.AddBusiness("app1", "key1");
    access.SetReply(kAccessCmdJoinLargeRoomReq, c.reply);
    DirectBigRoom room("live");
    ASSERT_EQ(room.Join(access.Url(), "me", nvtest::kSpeaker), 0);
    ASSERT_TRUE(room.TickUntil([&] { return !room.JoinCodes().empty(); }));
    // The whole list is compared, not just its first entry: a success before the failure or a code
    // reported twice would fail here.
    EXPECT_EQ(room.JoinCodes(), std::vector<int>{c.code});
    EXPECT_TRUE(log.Contains(c.log));
    EXPECT_EQ(room.agent->Status(), STATUS_IDLE);
    EXPECT_FALSE(room.agent->IsJoinStarted());
    EXPECT_FALSE(room.agent->IsInRoom() && room.agent->IsJoined());
  }
}

TEST(BigRoomJoin, TokenFormCarriesTheTokenAndTheLowWordOfItsTime) {
  nvtest::LargeServers s;
  s.access.SetExpectedToken("tok-1");
  DirectBigRoom room("live");
  // The token time needs 33 bits. The request carries only the low 32, so 0x100000007 arrives as
  // 7, a value that a time cut off at the wrong end would not give.
  ASSERT_EQ(room.Join(s.access.Url(), "me", nvtest::kSpeaker, 10000, "tok-1", 0x100000007ll), 0);
  ASSERT_TRUE(room.TickUntil([&] { return !room.JoinCodes().empty(); }));
  EXPECT_EQ(room.JoinCodes(), std::vector<int>{kRoomJoined});
  // at(0) throws when no request was recorded, which gtest reports as a failure, where plain
  // indexing would read past the end.
  const auto req = s.access.Requests().at(0);
  EXPECT_EQ(req.token, "tok-1");
  EXPECT_EQ(req.time, 7u);
}

TEST(BigRoomJoin, CallsAreRefusedAtOnce) {
  nvtest::LogCapture log;
  nvtest::LargeServers s;
  DirectBigRoom room("live");
  TraceKey key("join", 1);
  const std::string url = s.access.Url();
  EXPECT_EQ(room.agent->JoinNationalRoom(&key, nullptr, "app1", "key1", "me", "live", 1, 5000), kRoomNullArgument);
  EXPECT_EQ(room.agent->JoinNationalRoom(&key, url.c_str(), "app1", "key1", "me", "live", 1, 5000, nullptr, 1),
            kRoomNullArgument);
  EXPECT_TRUE(log.Contains("JoinNationalRoom with NULL roomName"));
  EXPECT_EQ(room.agent->JoinTeamRoom(&key, url.c_str(), "app1", "key1", "me", "live", 5000), 0) << "ignored";
  EXPECT_EQ(room.agent->QuitRoom(&key, "live", 5000), kRoomNotJoined);
  EXPECT_EQ(room.agent->ChangeRole(1), kRoomNotJoined);
  // This also covers the team-room join above: it returned 0, yet it must not have started a join.
  EXPECT_FALSE(room.agent->IsJoinStarted());

  // During the join (waiting for the access server, then for check-in one's reply): a second
  // join, and a role change, which would take the room out of the join's steps.
  nvtest::AccessReplyScript quiet;
  // A silent access server holds the join in STATUS_JOIN, so the refusals can be checked without
  // racing against a reply.
  quiet.silent = true;
  s.access.SetReply(kAccessCmdJoinLargeRoomReq, quiet);
  ASSERT_EQ(room.Join(url, "me", nvtest::kAudience), 0);
  EXPECT_EQ(room.Join(url, "me", nvtest::kAudience), kRoomAlreadyJoining);
  // Join only starts the work; the status is looked at after a tick has run.
  room.Tick();
  ASSERT_EQ(room.agent->Status(), STATUS_JOIN);
  EXPECT_EQ(room.agent->ChangeRole(nvtest::kSpeaker), kRoomNotJoined);
  s.access.SetReply(kAccessCmdJoinLargeRoomReq, nvtest::AccessReplyScript());
  // This has to be in place before the ticks below bring the room to check-in one. Otherwise a
  // reply could carry it on to check-in two before the role change is tried.
  s.rooms.DropCheckins(0, 1000);
  ASSERT_TRUE(room.TickUntil([&] { return room.agent->Status() == STATUS_CHECK_1; }, 8000));
  EXPECT_EQ(room.agent->ChangeRole(nvtest::kSpeaker), kRoomNotJoined);
  // The refused role change must leave no trace: further ticks keep the room in check-in one, no
  // join code is reported for the refused second join, and no role request reaches the server.
  for (int i = 0; i < 5; ++i) room.Tick();
  EXPECT_EQ(room.agent->Status(), STATUS_CHECK_1);
  EXPECT_FALSE(room.agent->IsJoined());
  EXPECT_TRUE(room.JoinCodes().empty());
  EXPECT_TRUE(s.rooms.LargeSignals(live::INTERACT_LIVE_CMD_CHANGEROLE_REQ).empty());
}
