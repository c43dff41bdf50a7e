// Team-room joins and quits against the loopback access and team-room servers: the main road,
// the refusals of the join call and the failure codes of the join.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/cdnv_vister.h"
#include "src/proto/access_cs_pkg.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/test_support.h"
#include "tests/teamroom/teamroom_support.h"

using namespace zorvan;
using nvtest::DirectRoom;

namespace {

// The loopback pair behind each test here, with app1/key1 as the one registered business. The
// access server is declared first, so it is built before the team-room server that serves its
// joins and destroyed after it.
struct Servers {
  Servers() {
    access.AddBusiness("app1", "key1");
    rooms.ServeJoinsOf(access);
  }
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
};

// Matches on open id, member id and status together. A member still joining or already gone does
// not count, so the negated call also serves to wait for a departure.
bool HasMember(DirectRoom& room, const std::string& openId, uint32_t memberId) {
  for (const RoomMemberInfo& m : room.Members()) {
    if (m.openId == openId && m.memberId == memberId && m.status == kMemberInRoom) return true;
  }
  return false;
}

}  // namespace

TEST(TeamRoomJoin, TwoMembersJoinSeeEachOtherAndOneQuits) {
  Servers s;
  DirectRoom a("team-1");
  DirectRoom b("team-1");
  ASSERT_TRUE(a.JoinAndWait(s.access.Url(), "alice"));
  ASSERT_TRUE(b.JoinAndWait(s.access.Url(), "bob"));
  // Asking again for a name that has already joined must give back the seat of that join; the
  // member id comparisons below rest on it.
  const auto seatA = s.rooms.Assign("team-1", "alice");
  const auto seatB = s.rooms.Assign("team-1", "bob");
  EXPECT_EQ(a.events.joins[0].second, seatA.memberId);
  EXPECT_EQ(b.events.joins[0].second, seatB.memberId);
  EXPECT_EQ(a.agent->GetMemberId(), seatA.memberId);
  EXPECT_TRUE(a.agent->IsJoined());
  EXPECT_EQ(a.agent->Status(), STATUS_READY);

  // b learnt of a from the ready message; a learns of b from b's relayed 519.
  EXPECT_TRUE(HasMember(b, "alice", static_cast<uint32_t>(seatA.memberId)));
  EXPECT_TRUE(HasMember(b, "bob", static_cast<uint32_t>(seatB.memberId)));
  ASSERT_TRUE(a.TickUntil([&] { return HasMember(a, "bob", static_cast<uint32_t>(seatB.memberId)); }));
  EXPECT_EQ(a.Members().size(), 2u);
  // The event and the list differ here: the last member event for bob carries kMemberJoining,
  // while the member list already shows him as kMemberInRoom.
  EXPECT_TRUE(a.events.Read([&] {
    return !a.events.members.empty() && a.events.members.back().status == static_cast<int>(kMemberJoining) &&
           a.events.members.back().openId == "bob";
  }));

  // Quit: the quit request goes twice to the access server, the quit completes on the next tick
  // whether or not it was answered, and b sees a leave.
  TraceKey quitKey("quit", 2);
  EXPECT_EQ(a.agent->QuitRoom(&quitKey, "team-1", 5000), 0);
  // The first call only starts the quit, so a second one before it has completed is turned away
  // with its own code.
  EXPECT_EQ(a.agent->QuitRoom(&quitKey, "team-1", 5000), kRoomQuitRunning);
  a.Pump();
  EXPECT_EQ(a.agent->Status(), STATUS_QUIT);
  EXPECT_TRUE(s.access.WaitForRequests(2, 2000, kAccessCmdQuitRoomReq));
  // Pump alone moves the status to STATUS_QUIT but must not report a result. The result and
  // STATUS_FIN come with the Tick below.
  EXPECT_TRUE(a.events.quits.empty());
  a.Tick();
  EXPECT_EQ(a.events.Read([&] { return a.events.quits; }), std::vector<int>{kRoomQuitDone});
  EXPECT_EQ(a.agent->Status(), STATUS_FIN);
  EXPECT_FALSE(a.agent->IsInRoom());
  EXPECT_EQ(a.agent->GetRoomMembers(nullptr, 0), 0);
  ASSERT_TRUE(b.TickUntil([&] { return !HasMember(b, "alice", static_cast<uint32_t>(seatA.memberId)); }));
  EXPECT_EQ(b.events.Read([&] { return b.events.members.back().status; }), static_cast<int>(kMemberGone));
  // The server's view must agree: with alice gone, bob's id is the only one left in the room.
  EXPECT_EQ(s.rooms.Present(seatA.roomId), std::vector<uint32_t>{static_cast<uint32_t>(seatB.memberId)});
}

TEST(TeamRoomJoin, CallsAreRefusedSynchronously) {
  nvtest::LogCapture log;
  Servers s;
  DirectRoom room("r");
  TraceKey key("join", 1);
  // Held in a named string because the table below stores its c_str() pointers; a temporary would
  // leave them dangling.
  const std::string url = s.access.Url();
  struct Case {
    const char* name;
    const char* url;
    const char* businessId;
    const char* businessKey;
    const char* openId;
    const char* roomName;
  } nulls[] = {
      {"url", nullptr, "app1", "key1", "me", "r"},       {"business id", url.c_str(), nullptr, "key1", "me", "r"},
      {"business key", url.c_str(), "app1", nullptr, "me", "r"}, {"open id", url.c_str(), "app1", "key1", nullptr, "r"},
      {"room name", url.c_str(), "app1", "key1", "me", nullptr},
  };
  // Each row leaves out exactly one argument and keeps the others valid, so a refusal can only
  // come from the one named in the trace.
  for (const Case& c : nulls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(room.agent->JoinTeamRoom(&key, c.url, c.businessId, c.businessKey, c.openId, c.roomName, 5000),
              kRoomNullArgument);
  }
  // With all texts valid, a null pointer followed by a count of 1 is refused with the same code.
  EXPECT_EQ(room.agent->JoinTeamRoom(&key, url.c_str(), "app1", "key1", "me", "r", 5000, nullptr, 1), kRoomNullArgument);
  EXPECT_TRUE(log.Contains("JoinTeamRoom with NULL roomName"));
  // Texts of up to 511 characters pass; a longer one is refused rather than cut.
  const std::string longId(512, 'x');
  // At 512 characters this is one past the limit, and it gets the null-argument code although the
  // pointer is valid. The accepted join below uses 511, the other side of the boundary.
  EXPECT_EQ(room.agent->JoinTeamRoom(&key, url.c_str(), "app1", "key1", longId.c_str(), "r", 5000), kRoomNullArgument);
  EXPECT_EQ(room.agent->QuitRoom(&key, "r", 5000), kRoomNotJoined);
  // The room is not joined here either, yet the code differs from the line above: the null name is
  // reported ahead of the missing join.
  EXPECT_EQ(room.agent->QuitRoom(&key, nullptr, 5000), kRoomNullArgument);
  // A refusal must not leave the agent marked as joining, or the valid join that follows would get
  // kRoomAlreadyJoining.
  EXPECT_FALSE(room.agent->IsJoinStarted());

  EXPECT_EQ(room.Join(url, std::string(511, 'y')), 0);
  EXPECT_EQ(room.agent->JoinTeamRoom(&key, url.c_str(), "app1", "key1", "me", "r", 5000), kRoomAlreadyJoining);
  EXPECT_TRUE(log.Contains("Alread in Room"));
  EXPECT_TRUE(room.TickUntil([&] { return s.access.RequestCount(kAccessCmdJoinRoomReq) > 0; }));
}

// Each refused or unusable join ends in exactly one join result and leaves the agent idle, ready
// for another join.
TEST(TeamRoomJoin, FailedJoinsReportTheirCodeAndReturnToIdle) {
  // One way for a join to fail: setup scripts the servers before the join, badUrl swaps in an
  // address that cannot be opened, and code is the single result expected.
  struct Case {
    const char* name;
    std::function<void(Servers&)> setup;
    std::string businessId;
    std::string businessKey;
    bool badUrl;
    int code;
  };
  // Well-formed information with an address, but of the large-room type. The next text is the
  // reverse: the right type with an empty address list.
  const std::string largeInfo =
      "{\"version\":\"0.1.1\",\"type\":\"large_room_info\",\"info\":{\"room_id\":\"1\",\"room_key\":\"2\","
      "\"member_id\":\"3\",\"access_ip\":[\"udp://127.0.0.1:9\"],\"cdn_business_id\":\"1\",\"role\":\"1\"}}";
  const std::string noAddressInfo =
      "{\"version\":\"0.1.1\",\"type\":\"room_info\",\"info\":{\"room_id\":\"1\",\"room_key\":\"2\","
      "\"member_id\":\"3\",\"access_ip\":[]}}";
  // The returned function captures the text by value because it runs later, from the table, when a
  // temporary such as the one made from "{room" no longer exists.
  auto raw = [](const std::string& info) {
    return [info](Servers& s) {
      nvtest::AccessReplyScript script;
      script.rawInfo = true;
      script.info = info;
      s.access.SetReply(kAccessCmdJoinRoomReq, script);
    };
  };
  const Case cases[] = {
      {"unknown business", [](Servers&) {}, "nobody", "key1", false, kRoomBusinessNotFound},
      {"bad signature", [](Servers&) {}, "app1", "wrong", false, kRoomApiError},
      {"server error", [](Servers& s) {
         nvtest::AccessReplyScript script;
         script.errCode = 1500;
         s.access.SetReply(kAccessCmdJoinRoomReq, script);
       }, "app1", "key1", false, kRoomApiError},
      {"large-room information", raw(largeInfo), "app1", "key1", false, kRoomApiError},
      {"no access address", raw(noAddressInfo), "app1", "key1", false, kRoomApiError},
      {"not json", raw("{room"), "app1", "key1", false, kRoomApiError},
      {"another reply command", [](Servers& s) {
         nvtest::AccessReplyScript script;
         script.replyCmd = kAccessCmdJoinLargeRoomRsp;
         s.access.SetReply(kAccessCmdJoinRoomReq, script);
       }, "app1", "key1", false, kRoomApiError},
      {"connection not opened", [](Servers&) {}, "app1", "key1", true, kRoomNetworkError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh servers for each case, so a scripted reply cannot leak into the next one.
    Servers s;
    c.setup(s);
    DirectRoom room("r");
    TraceKey key("join", 1);
    // The bad address has no port. The join call still returns 0 for it; the failure arrives later
    // as a join result, like the others.
    const std::string url = c.badUrl ? "udp://127.0.0.1" : s.access.Url();
    ASSERT_EQ(room.agent->JoinTeamRoom(&key, url.c_str(), c.businessId.c_str(), c.businessKey.c_str(), "me", "r",
                                       5000),
              0);
    room.Pump();
    room.TickUntil([&] { return !room.JoinCodes().empty(); });
    EXPECT_EQ(room.JoinCodes(), std::vector<int>{c.code});
    EXPECT_EQ(room.agent->Status(), STATUS_IDLE);
    EXPECT_FALSE(room.agent->IsJoinStarted());
    EXPECT_FALSE(room.agent->IsJoined());
    EXPECT_STREQ(room.agent->GetRoomName(), "r");
    // Further ticks give a wrongly repeated result the chance to show up before the count is
    // checked.
    for (int i = 0; i < 5; ++i) room.Tick();
    EXPECT_EQ(room.JoinCodes().size(), 1u) << "one result only";
    // Only the acceptance of the new join is checked, as the scripted reply of the case is still
    // in place.
    EXPECT_EQ(room.Join(s.access.Url(), "me"), 0) << "a new join may follow";
  }
}

TEST(TeamRoomJoin, MalformedJoinReplyIsAnApiError) {
  Servers s;
  nvtest::AccessReplyScript silent;
  // The server's own answer is suppressed so that the bytes sent by hand below are the reply the
  // join gets.
  silent.silent = true;
  s.access.SetReply(kAccessCmdJoinRoomReq, silent);
  DirectRoom room("r");
  ASSERT_EQ(room.Join(s.access.Url(), "me"), 0);
  room.Tick();
  // The request must have arrived first, since the garbage goes to the last client the server
  // heard from.
  ASSERT_TRUE(s.access.WaitForRequests(1, 2000, kAccessCmdJoinRoomReq));
  // The length is given because the text starts with a zero byte: 2 bytes plus the 7 of "garbage"
  // make 9. Without it the string would end at once and be empty.
  ASSERT_TRUE(s.access.SendToLastClient(std::string("\x00\x01garbage", 9)));
  room.TickUntil([&] { return !room.JoinCodes().empty(); });
  EXPECT_EQ(room.JoinCodes(), std::vector<int>{kRoomApiError});
}

// Through the facade: a room joined, the engine shut down and started again. The registry deletes
// the old rooms when it starts again, so the facade must not keep pointing at them: the next poll
// (which asks the current room for its talking members) and the next join work.
TEST(TeamRoomJoin, UninitAndInitAgainKeepNoPointerToTheOldRooms) {
  Servers servers;
  CDNVister registry;
  nvtest::SetNextSpeechEngine(new nvtest::NullSpeechEngine());
  {
    nvtest::TestEngine engine(&registry);
    nvtest::RecordingNotify notify;
    // Clears the recorded calls first, so the second join is judged by its own callback and not by
    // the first one's. A failing ASSERT in here leaves only the lambda, not the test.
    auto joinAndWait = [&] {
      notify.calls.clear();
      ASSERT_EQ(engine.JoinTeamRoom("r", 10000), 0);
      EXPECT_TRUE(nvtest::WaitUntil([&] {
        engine.Poll();
        return !notify.calls.empty();
      }));
      EXPECT_EQ(notify.calls, std::vector<std::string>{"OnJoinRoom(8193,r,1)"});
    };
    ASSERT_EQ(engine.SetAppInfo("app1", "key1", "player1"), 0);
    ASSERT_EQ(engine.SetServerInfo(servers.access.Url().c_str()), 0);
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(engine.SetNotify(&notify), 0);
    ASSERT_EQ(engine.SetMode(NV_MODE_REALTIME), 0);
    joinAndWait();

    ASSERT_EQ(engine.Uninit(), 0);
    // One speech engine is supplied ahead of each Init, so the restart needs a second one.
    nvtest::SetNextSpeechEngine(new nvtest::NullSpeechEngine());
    ASSERT_EQ(engine.Init(), 0);
    // Polled before any new join, while the only room the facade has known belongs to the earlier
    // run.
    EXPECT_EQ(engine.Poll(), 0);
    ASSERT_EQ(engine.SetNotify(&notify), 0);
    // Only the notify object was set again; application, server and mode are expected to survive
    // Uninit, and the callback must be the same as the first time.
    joinAndWait();
  }
  // Done after the inner block, so the engine is destroyed before the factory is cleared and the
  // registry it points to is terminated.
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
  registry.Term();
}
