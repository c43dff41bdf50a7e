// The join's time-outs, resends, fall-over to the next access address, the built-in address
// retry and the offline rule, with the manual clock: the clock moves only where a test moves it,
// and the agent ticks on the test's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/seam.h"
#include "pb_gen/voip_client_2_access_protocol.pb.h"
#include "src/proto/access_cs_pkg.h"
#include "src/xb_config.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/test_support.h"
#include "tests/teamroom/teamroom_support.h"

using namespace zorvan;
using nvtest::DirectRoom;
namespace pb = da::voip::client_2_access;

namespace {

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

nvtest::AccessReplyScript Silent() {
  nvtest::AccessReplyScript script;
  script.silent = true;
  return script;
}

class TeamRoomTimeout : public ::testing::Test {
 protected:
  void SetUp() override { XBConfig::GetInstance().ResetForTest(); }
  void TearDown() override { XBConfig::GetInstance().ResetForTest(); }
  // Moves the manual clock to `ms` after the start of the test and ticks once.
  void At(DirectRoom& room, int64_t ms) {
    clock.AdvanceMs(static_cast<uint64_t>(ms - now));
    now = ms;
    room.Tick();
  }
  // The check-ins (requests 1) that reached each access address.
  // Lets the manual clock run along with the ticks (check-in two waits 200 ms after check-in one).
  void RunClock(DirectRoom& room) {
    room.betweenTicks = [this] {
      clock.AdvanceMs(5);
      now += 5;
    };
  }
  std::vector<size_t> Checkins(const nvtest::TeamRoomServerFixture& rooms) {
    EXPECT_TRUE(rooms.Sync());
    std::vector<size_t> out;
    for (int i = 0; i < rooms.AddressCount(); ++i) out.push_back(rooms.SignalCount(pb::VOIP_CMD_CHECKIN_REQ, i));
    return out;
  }
  nvtest::ManualClock clock;
  int64_t now = 0;
};

}  // namespace

TEST_F(TeamRoomTimeout, UnansweredJoinIsSentEveryTwoSecondsUntilTheTimeOut) {
  nvtest::AccessServerFixture access;
  access.AddBusiness("app1", "key1");
  access.SetReply(kAccessCmdJoinRoomReq, Silent());
  DirectRoom room("r");
  ASSERT_EQ(room.Join(access.Url(), "me", 6000), 0);
  for (int i = 0; i < 5; ++i) room.Tick();
  ASSERT_TRUE(access.WaitForRequests(1, 2000, kAccessCmdJoinRoomReq));
  At(room, 1999);
  ASSERT_TRUE(access.Sync());
  EXPECT_EQ(access.RequestCount(kAccessCmdJoinRoomReq), 1u) << "however fast the tick runs";
  At(room, 2000);
  EXPECT_TRUE(access.WaitForRequests(2, 2000, kAccessCmdJoinRoomReq));
  At(room, 4000);
  At(room, 6000);
  EXPECT_TRUE(room.JoinCodes().empty()) << "6000 ms is not yet more than the time-out";
  At(room, 6001);
  EXPECT_EQ(room.JoinCodes(), std::vector<int>{kRoomJoinTimeout});
  EXPECT_EQ(room.agent->Status(), STATUS_IDLE);
  EXPECT_FALSE(room.agent->IsJoinStarted());
  ASSERT_TRUE(access.Sync());
  EXPECT_EQ(access.RequestCount(kAccessCmdJoinRoomReq), 4u);
}

// A join that times out while it waits for the access server tries once more through the address
// that config.json gives, with a time-out of its own of 5000 ms.
TEST_F(TeamRoomTimeout, TimedOutJoinRetriesOnceThroughTheBuiltInAddress) {
  for (bool builtInAnswers : {true, false}) {
    SCOPED_TRACE(builtInAnswers);
    nvtest::LogCapture log;
    nvtest::AccessServerFixture first;
    nvtest::AccessServerFixture builtIn;
    nvtest::TeamRoomServerFixture rooms;
    for (auto* a : {&first, &builtIn}) a->AddBusiness("app1", "key1");
    first.SetReply(kAccessCmdJoinRoomReq, Silent());
    if (!builtInAnswers) builtIn.SetReply(kAccessCmdJoinRoomReq, Silent());
    rooms.ServeJoinsOf(builtIn);
    nvtest::TempDir dir;
    dir.Write("config.json",
              "{\"kiv\":{\"volume_scala\":{},\"delay_time\":{},\"device_config\":{}},"
              "\"cdnvister\":{\"default_ip\":{\"udp://server.info\":\"" +
                  builtIn.Url() + "\"}}}");
    XBConfig::GetInstance().SetServerInfoUrl("udp://server.info");
    XBConfig::GetInstance().InitFromFile(dir.File("config.json").c_str());
    ASSERT_EQ(XBConfig::GetInstance().GetDefaultIp(), builtIn.Url());

    DirectRoom room("r");
    now = 0;
    ASSERT_EQ(room.Join(first.Url(), "me", 6000), 0);
    room.Tick();
    ASSERT_TRUE(first.WaitForRequests(1, 2000, kAccessCmdJoinRoomReq));
    At(room, 6001);
    EXPECT_TRUE(room.JoinCodes().empty()) << "retried instead of reported";
    EXPECT_TRUE(log.Contains("try join room again ip is:" + builtIn.Url()));
    EXPECT_EQ(room.agent->Status(), STATUS_JOIN);
    if (builtInAnswers) {
      RunClock(room);
      EXPECT_TRUE(room.TickUntil([&] { return !room.JoinCodes().empty(); }));
      EXPECT_EQ(room.JoinCodes(), std::vector<int>{kRoomJoined});
      EXPECT_EQ(builtIn.RequestCount(kAccessCmdJoinRoomReq), 1u);
    } else {
      ASSERT_TRUE(room.TickUntil([&] { return builtIn.RequestCount(kAccessCmdJoinRoomReq) == 1; }));
      At(room, 6001 + 5000);
      EXPECT_TRUE(room.JoinCodes().empty());
      At(room, 6001 + 5001);
      EXPECT_EQ(room.JoinCodes(), std::vector<int>{kRoomJoinTimeout}) << "no second retry";
    }
    EXPECT_EQ(first.RequestCount(kAccessCmdJoinRoomReq), 1u);
  }
}

// Join time-out 6000 ms and three access addresses whose check-ins are never answered: the agent
// moves to the second address 2000 ms and to the third 4000 ms after the join reply was taken,
// and the join time-out, counted from the join call, ends it before the third address had its
// full 2000 ms. Check-in one goes out when the status becomes 3, again on the next tick, then at
// most once per 200 ms.
TEST_F(TeamRoomTimeout, CheckinsFallOverToTheNextAccessAddressUntilTheJoinTimesOut) {
  nvtest::AccessServerFixture access;
  access.AddBusiness("app1", "key1");
  nvtest::TeamRoomServerFixture rooms(3);
  for (int i = 0; i < 3; ++i) rooms.SetSilent(i, true);
  rooms.ServeJoinsOf(access);
  DirectRoom room("r");
  ASSERT_EQ(room.Join(access.Url(), "me", 6000), 0);
  ASSERT_TRUE(room.TickUntil([&] { return room.agent->Status() == STATUS_CHECK_1; }));
  EXPECT_EQ(Checkins(rooms), (std::vector<size_t>{1, 0, 0}));
  room.Tick();
  room.Tick();
  room.Tick();
  EXPECT_EQ(Checkins(rooms), (std::vector<size_t>{2, 0, 0}));
  At(room, 200);
  EXPECT_EQ(Checkins(rooms), (std::vector<size_t>{2, 0, 0}));
  At(room, 201);
  EXPECT_EQ(Checkins(rooms), (std::vector<size_t>{3, 0, 0}));

  At(room, 2000);
  EXPECT_EQ(room.agent->Status(), STATUS_CHECK_1);
  At(room, 2001);
  EXPECT_EQ(room.agent->Status(), STATUS_ROOMINFO) << "moved to the second address";
  // The resend stamp is not cleared by a move: the second address gets its first check-in at
  // once and the next one 200 ms after the first address's last.
  room.Tick();
  room.Tick();
  EXPECT_EQ(Checkins(rooms), (std::vector<size_t>{4, 1, 0}));
  At(room, 4000);
  EXPECT_EQ(room.agent->Status(), STATUS_CHECK_1);
  At(room, 4001);
  room.Tick();
  room.Tick();
  EXPECT_EQ(Checkins(rooms), (std::vector<size_t>{4, 2, 1}));
  At(room, 6000);
  EXPECT_TRUE(room.JoinCodes().empty());
  At(room, 6001);
  EXPECT_EQ(room.JoinCodes(), std::vector<int>{kRoomJoinTimeout});
  EXPECT_EQ(room.agent->Status(), STATUS_IDLE);
}

TEST_F(TeamRoomTimeout, CheckinsMoveOnToAnAddressThatAnswers) {
  nvtest::AccessServerFixture access;
  access.AddBusiness("app1", "key1");
  nvtest::TeamRoomServerFixture rooms(2);
  rooms.SetSilent(0, true);
  rooms.ServeJoinsOf(access);
  DirectRoom room("r");
  ASSERT_EQ(room.Join(access.Url(), "me", 6000), 0);
  ASSERT_TRUE(room.TickUntil([&] { return room.agent->Status() == STATUS_CHECK_1; }));
  At(room, 3000);
  EXPECT_EQ(room.agent->Status(), STATUS_CHECK_1);
  At(room, 3001);
  RunClock(room);
  ASSERT_TRUE(room.TickUntil([&] { return !room.JoinCodes().empty(); }));
  EXPECT_EQ(room.JoinCodes(), std::vector<int>{kRoomJoined});
  EXPECT_GE(rooms.SignalCount(pb::VOIP_CMD_CHECKIN_REQ, 1), 2u) << "check-in one and two";
}

// When every address had its share and the join time is not over yet, 224 warns once; the join
// time-out follows.
TEST_F(TeamRoomTimeout, EveryAddressFailedIsReportedOnceBeforeTheTimeOut) {
  nvtest::AccessServerFixture access;
  access.AddBusiness("app1", "key1");
  nvtest::TeamRoomServerFixture rooms(3);
  for (int i = 0; i < 3; ++i) rooms.SetSilent(i, true);
  rooms.ServeJoinsOf(access);
  DirectRoom room("r");
  ASSERT_EQ(room.Join(access.Url(), "me", 7000), 0);  // 2333 ms per address
  ASSERT_TRUE(room.TickUntil([&] { return room.agent->Status() == STATUS_CHECK_1; }));
  for (int64_t t : {2334, 2340, 4667, 4670}) At(room, t);
  EXPECT_TRUE(room.JoinCodes().empty());
  At(room, 7000);
  At(room, 7000);
  EXPECT_EQ(room.JoinCodes(), std::vector<int>{kRoomAllAccessFailed});
  At(room, 7001);
  EXPECT_EQ(room.JoinCodes(), (std::vector<int>{kRoomAllAccessFailed, kRoomJoinTimeout}));
}

TEST_F(TeamRoomTimeout, RoomThatStaysSilentForMoreThan60sGoesOffline) {
  nvtest::AccessServerFixture access;
  access.AddBusiness("app1", "key1");
  nvtest::TeamRoomServerFixture rooms;
  rooms.ServeJoinsOf(access);
  DirectRoom room("r");
  RunClock(room);
  ASSERT_TRUE(room.JoinAndWait(access.Url(), "me"));
  room.betweenTicks = nullptr;
  rooms.SetSilent(0, true);
  Settle();
  for (int i = 0; i < 5; ++i) room.Tick();
  const int64_t joined = now;
  At(room, joined + 60000);
  EXPECT_TRUE(room.events.statuses.empty());
  EXPECT_TRUE(room.agent->IsJoined());
  At(room, joined + 61000);
  EXPECT_EQ(room.events.statuses, std::vector<int>{kRoomOffline});
  EXPECT_TRUE(room.agent->IsOffline());
  EXPECT_EQ(room.agent->Status(), STATUS_IDLE);
  EXPECT_FALSE(room.agent->IsJoined());
}
