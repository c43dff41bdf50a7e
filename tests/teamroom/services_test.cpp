// The in-room services of a team room against the loopback room server: the RTCP QoS report and
// the configuration of its reply (one engine settings record per version for all rooms, a redirect
// taken only from the current access address), live translation and its text, magic voice with
// the team room's reporting rule, and the messaging-app avatars (upload, room query and the map it
// keeps, the query of one member).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pb_gen/magicvoice.pb.h"
#include "pb_gen/qos_client_data.pb.h"
#include "pb_gen/trans_qos.pb.h"
#include "pb_gen/trans_user_avatar.pb.h"
#include "pb_gen/translator.pb.h"
#include "pb_gen/translator_rstt.pb.h"
#include "pb_gen/voip_client_2_access_protocol.pb.h"
#include "src/cdnv_vister.h"
#include "src/proto/cdnv_proto.h"
#include "src/proto/wire_bytes.h"
#include "tests/facade/facade_fixture.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/task_sync.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/test_support.h"
#include "tests/teamroom/services_support.h"
#include "tests/teamroom/teamroom_support.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"

using namespace zorvan;
using nvtest::DirectRoom;
namespace av = trans_user_avatar;
namespace pb = da::voip::client_2_access;

namespace {

// The avatar requests the server read, by command.
std::vector<av::AvatarReq> AvatarRequestsOf(const nvtest::TeamRoomServerFixture& rooms, uint32_t cmd) {
  std::vector<av::AvatarReq> out;
  for (const auto& p : rooms.ServicePackets(kServiceTagAvatar)) {
    av::AvatarReq req;
    if (req.ParseFromString(p.message) && req.cmd() == cmd) out.push_back(req);
  }
  return out;
}

class TeamRoomServices : public ::testing::Test {
 protected:
  TeamRoomServices() : rooms(2) {
    access.AddBusiness("app1", "key1");
    rooms.ServeJoinsOf(access);
  }
  void Join(DirectRoom& room, const std::string& openId) {
    room.betweenTicks = [&] { clock.AdvanceMs(5); };
    ASSERT_TRUE(room.JoinAndWait(access.Url(), openId));
    room.betweenTicks = nullptr;
    roomId = room.agent->RoomId();
  }
  uint32_t Member(DirectRoom& room) { return static_cast<uint32_t>(room.agent->GetMemberId()); }
  // One pass of the registry's ticks in which the RTCP period has passed.
  void RtcpPass(DirectRoom& room) {
    RoomAgent::OnBeginIterAgent(nullptr);
    clock.AdvanceMs(11000);
    RoomAgent::OnBeginIterAgent(nullptr);
    ASSERT_NE(RoomAgent::FetchedLossRecord(), nullptr);
    room.Tick();
    RoomAgent::OnEndIterAgent();
  }
  // Hands a datagram of the first access address to the room and ticks until it has read it.
  void Deliver(DirectRoom& room, const std::string& bytes) {
    ASSERT_TRUE(rooms.SendToMember(roomId, Member(room), bytes));
    ASSERT_TRUE(ReadThrough(room));
  }
  bool ReadThrough(DirectRoom& room) {
    return room.ReadThrough([&](const std::string& b) { return rooms.SendToMember(roomId, Member(room), b); });
  }
  std::vector<nvtest::ServiceEvent> Events(DirectRoom& room) {
    return room.events.Read([&] { return room.events.services; });
  }
  std::vector<av::AvatarReq> AvatarRequests(uint32_t cmd) { return AvatarRequestsOf(rooms, cmd); }

  nvtest::ManualClock clock{1000000000ull, nvtest::NextServiceWallUs()};
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  uint64_t roomId = 0;
};

}  // namespace

TEST_F(TeamRoomServices, ANewerConfigurationReachesTheEngineOnceAndARedirectOnlyFromTheCurrentAddress) {
  DirectRoom a("team-s");
  DirectRoom b("team-s");
  Join(a, "alice");
  Join(b, "bob");
  RtcpPass(a);
  ASSERT_TRUE(rooms.WaitForServicePackets(kServiceTagRtcp, 1, 2000));
  trans_qos::QosMsg report;
  ASSERT_TRUE(report.ParseFromString(rooms.ServicePackets(kServiceTagRtcp)[0].message));
  EXPECT_EQ(report.qos_req().member().roomid(), roomId);
  EXPECT_EQ(report.qos_req().member().memberid(), Member(a));
  EXPECT_EQ(report.qos_req().member().openid(), "alice");
  trans_qos::QosClientDataReq data;
  ASSERT_TRUE(data.ParseFromString(report.qos_req().client_info().substr(4)));
  EXPECT_EQ(data.room_name(), "team-s");

  const uint64_t version = RoomAgent::LatestRoomConfigVersion().load() + 3;
  const std::string config = "{\"vad\":\"2\",\"bitrate\":500,\"redirect_config\":{\"vs_list\":[\"" + rooms.Url(0) +
                             "\",\"" + rooms.Url(1) + "\"]}}";
  const std::string reply = nvtest::RtcpReply(version, "+08:00", config);

  // From a socket that is not the room's access address: dropped before it is read.
  ASSERT_TRUE(rooms.SendToMemberFromElsewhere(roomId, Member(a), reply));
  ASSERT_TRUE(ReadThrough(a)) << "a later datagram from the access address";
  EXPECT_TRUE(a.engineSettings.empty());
  EXPECT_LT(RoomAgent::LatestRoomConfigVersion().load(), version);
  EXPECT_EQ(rooms.SignalCount(pb::VOIP_CMD_CYCLE_STAT_REQ, 1), 0u);

  // From the access address: the settings once, and the statistics request at once from the second
  // address (the clock stands still, so no periodic one is due).
  // (The room moves to the second address with it: read once the settings are there.)
  ASSERT_TRUE(rooms.SendToMember(roomId, Member(a), reply));
  ASSERT_TRUE(a.TickUntil([&] { return !a.engineSettings.empty(); }));
  ASSERT_EQ(a.engineSettings.size(), 1u);
  EXPECT_EQ(nvtest::SettingsWords(a.engineSettings[0]),
            (std::vector<int32_t>{2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}))
      << "bitrate 500 is out of range";
  EXPECT_TRUE(rooms.WaitForSignals(pb::VOIP_CMD_CYCLE_STAT_REQ, 1, 2000, 1));
  // The other room gets the same version: nothing more for the engine.
  Deliver(b, reply);
  EXPECT_TRUE(b.engineSettings.empty());
  EXPECT_EQ(RoomAgent::LatestRoomConfigVersion().load(), version);
}

TEST_F(TeamRoomServices, TranslationAndMagicVoiceRepliesFollowTheTeamRoomsRule) {
  DirectRoom room("team-t");
  Join(room, "alice");
  rooms.SetSilent(0, true);  // no statistics answers in between
  EXPECT_EQ(room.agent->EnableMagicVoice(true, ""), 0);
  EXPECT_EQ(room.agent->EnableMagicVoice(true, nullptr), 0);
  room.Tick();
  EXPECT_EQ(room.agent->EnableTranslate(true, 1, 3), 0);
  EXPECT_EQ(room.agent->EnableMagicVoice(true, "robot"), 0);
  room.Tick();
  ASSERT_TRUE(rooms.WaitForServicePackets(kServiceTagTranslate, 2, 2000)) << "sent twice at once";
  ASSERT_TRUE(rooms.WaitForServicePackets(kServiceTagMagicVoice, 2, 2000));
  ASSERT_TRUE(rooms.Sync());
  EXPECT_EQ(rooms.ServicePackets(kServiceTagMagicVoice).size(), 2u) << "an empty type changes nothing";
  magicvoice_pb::MVReq mv;
  ASSERT_TRUE(mv.ParseFromString(rooms.ServicePackets(kServiceTagMagicVoice)[0].message));
  EXPECT_EQ(mv.magic_voice_type(), "robot");
  EXPECT_EQ(mv.room_id(), roomId);

  translator_pb::TransResp tr;
  tr.set_room_id(roomId);
  tr.set_enable(1);
  tr.set_err_code(0);
  Deliver(room, nvtest::Service(kServiceTagTranslate, tr));
  Deliver(room, nvtest::Service(kServiceTagTranslate, tr));  // only logged
  room.agent->ForbidMemberVoice(50, true);
  for (uint32_t from : {49u, 50u}) {
    translator_rstt_pb::TranRstt text;
    text.set_sessionid("s1");
    text.set_seq(1);
    text.set_room_id(roomId);
    text.set_member_id(from);
    text.set_text("hola " + std::to_string(from));
    Deliver(room, nvtest::Service(kServiceTagTranslateText, text));
  }
  // Magic voice: the answer to the request; then, unasked, only a change with error code 0.
  struct Reply {
    uint32_t enable;
    int32_t error;
  } replies[] = {{1, 0}, {1, 0}, {0, 9}, {0, 0}, {0, 0}};
  for (const Reply& r : replies) {
    magicvoice_pb::MVResp mr;
    mr.set_room_id(roomId);
    mr.set_enable(r.enable);
    mr.set_err_code(r.error);
    Deliver(room, nvtest::Service(kServiceTagMagicVoice, mr));
  }
  const auto events = Events(room);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].what, "translate");
  EXPECT_EQ(events[0].text, "3");
  EXPECT_EQ(events[1].what, "text");
  EXPECT_EQ(events[1].text, "hola 49");
  EXPECT_EQ(events[2].what, "magic");
  EXPECT_TRUE(events[2].enabled);
  EXPECT_EQ(events[3].what, "magic");
  EXPECT_FALSE(events[3].enabled) << "the service switched it off";
  EXPECT_EQ(events[3].code, 0);
}

TEST_F(TeamRoomServices, AvatarsAreUploadedQueriedKeptAndForgotten) {
  DirectRoom room("team-a");
  EXPECT_EQ(room.agent->QueryUserInfo(9, "nine"), kRoomNullPackageType) << "before the messaging app";
  Join(room, "alice");
  rooms.SetSilent(0, true);
  ASSERT_EQ(room.agent->EnableLumoMiniApp(true), 0);
  EXPECT_EQ(room.agent->QueryUserInfo(9, nullptr), kRoomNullArgument);
  EXPECT_EQ(room.agent->UpdateSelfInfo(nullptr), kRoomNullArgument);
  ASSERT_EQ(room.agent->UpdateSelfInfo("me-info"), 0);
  room.Tick();
  ASSERT_TRUE(rooms.WaitForServicePackets(kServiceTagAvatar, 2, 2000));
  auto uploads = AvatarRequests(av::CMD_UPLOAD_AVATAR);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].business_id(), "app1");
  EXPECT_EQ(uploads[0].member_id(), Member(room));
  EXPECT_EQ(uploads[0].upload_member_params().member_info(), "me-info");
  EXPECT_EQ(uploads[0].upload_member_params().member_type(), static_cast<uint32_t>(av::MB_SDK));
  auto queries = AvatarRequests(av::CMD_GET_AVATAR_BY_ROOM);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].room_query_params().session_id(), 2u);
  EXPECT_EQ(queries[0].room_query_params().member_cnt_expect(), 1000u);

  // The room query goes out when more than 5 s passed, the upload when 10 s did.
  clock.AdvanceMs(5001);
  room.Tick();
  clock.AdvanceMs(4999);
  room.Tick();
  ASSERT_TRUE(rooms.WaitForServicePackets(kServiceTagAvatar, 4, 2000));
  ASSERT_TRUE(rooms.Sync());
  EXPECT_EQ(AvatarRequests(av::CMD_GET_AVATAR_BY_ROOM).size(), 2u);
  EXPECT_EQ(AvatarRequests(av::CMD_UPLOAD_AVATAR).size(), 2u);

  // Room replies: a stale session and a refusal change nothing; then two members, in member-id
  // order, each text kept as first seen.
  auto roomReply = [&](uint32_t session, int32_t ret, const std::string& info4) {
    av::AvatarResp rsp;
    rsp.set_cmd(av::CMD_GET_AVATAR_BY_ROOM);
    rsp.set_ret_code(ret);
    rsp.mutable_frag_info()->set_session_id(session);
    rsp.mutable_frag_info()->set_seq(0);
    rsp.mutable_frag_info()->set_frag_cnt(1);
    av::AvatarInfo* m7 = rsp.add_avatars();
    m7->set_member_id(7);
    m7->set_member_info("seven");
    m7->set_open_id("p7");
    av::AvatarInfo* m4 = rsp.add_avatars();
    m4->set_member_id(4);
    m4->set_member_info(info4);
    m4->set_open_id("p4");
    return nvtest::Service(kServiceTagAvatar, rsp);
  };
  Deliver(room, roomReply(2, 0, "four"));
  Deliver(room, roomReply(3, 1, "four"));
  EXPECT_STREQ(room.agent->GetMemberInfoText(), "");
  Deliver(room, roomReply(3, 0, "four"));
  Deliver(room, roomReply(3, 0, "changed"));
  const std::string expected = nvtest::EntryText(4, "p4", "four") + "$" + nvtest::EntryText(7, "p7", "seven");
  EXPECT_EQ(room.agent->GetMemberInfoText(), expected);
  // Not seen for 16 s: gone at the next room query.
  clock.AdvanceMs(16000);
  room.Tick();
  EXPECT_STREQ(room.agent->GetMemberInfoText(), "");

  // One member's information, the upload's answer.
  ASSERT_EQ(room.agent->QueryUserInfo(9, "nine"), 0);
  room.Pump();
  ASSERT_TRUE(nvtest::WaitUntil([&] { return AvatarRequests(av::CMD_GET_AVATAR_BY_USER).size() == 1; }));
  const av::AvatarReq byUser = AvatarRequests(av::CMD_GET_AVATAR_BY_USER)[0];
  EXPECT_EQ(byUser.member_id(), 9u);
  EXPECT_EQ(byUser.open_id(), "nine");
  av::AvatarResp user;
  user.set_cmd(av::CMD_GET_AVATAR_BY_USER);
  user.set_ret_code(0);
  av::AvatarInfo* nine = user.add_avatars();
  nine->set_member_id(9);
  nine->set_member_info("blob");
  nine->set_open_id("nine");
  Deliver(room, nvtest::Service(kServiceTagAvatar, user));
  user.clear_avatars();
  user.set_ret_code(3);
  Deliver(room, nvtest::Service(kServiceTagAvatar, user));
  av::AvatarResp uploaded;
  uploaded.set_cmd(av::CMD_UPLOAD_AVATAR);
  uploaded.set_ret_code(5);  // reported as uploaded whatever the code
  Deliver(room, nvtest::Service(kServiceTagAvatar, uploaded));
  const auto events = Events(room);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what, "user");
  EXPECT_EQ(events[0].code, 604);
  EXPECT_EQ(events[0].text, nvtest::EntryText(9, "nine", "blob"));
  EXPECT_EQ(events[1].code, 605);
  EXPECT_EQ(events[1].text, "");
  EXPECT_EQ(events[2].what, "upload");
  EXPECT_EQ(events[2].code, 600);
}

namespace {

// Counts the room settings commands it is given (from the registry's task thread).
struct SettingsEngine : nvtest::NullSpeechEngine {
  int Invoke(int id, intptr_t, int, void*) override {
    if (id == 8701) settings.fetch_add(1);
    return 0;
  }
  std::atomic<int> settings{0};
};

// The service's answers: a new room configuration to every RTCP report, each request of
// translation and magic voice granted, and the avatars of member 4 ("p4").
std::string Answer(const nvtest::RoomServicePacket& p, uint64_t version) {
  switch (p.tag) {
    case kServiceTagRtcp:
      return nvtest::RtcpReply(version, "+01:00", "{\"ns\":\"1\"}");
    case kServiceTagTranslate: {
      translator_pb::TransResp rsp;
      rsp.set_room_id(p.roomId);
      rsp.set_enable(1);
      rsp.set_err_code(0);
      return nvtest::Service(p.tag, rsp);
    }
    case kServiceTagMagicVoice: {
      magicvoice_pb::MVResp rsp;
      rsp.set_room_id(p.roomId);
      rsp.set_enable(1);
      rsp.set_err_code(0);
      return nvtest::Service(p.tag, rsp);
    }
    case kServiceTagAvatar: {
      av::AvatarReq req;
      if (!req.ParseFromString(p.message)) return std::string();
      av::AvatarResp rsp;
      rsp.set_cmd(req.cmd());
      rsp.set_ret_code(0);
      if (req.cmd() == av::CMD_GET_AVATAR_BY_ROOM) {
        rsp.mutable_frag_info()->set_session_id(req.room_query_params().session_id());
        rsp.mutable_frag_info()->set_seq(0);
        rsp.mutable_frag_info()->set_frag_cnt(1);
      }
      if (req.cmd() != av::CMD_UPLOAD_AVATAR) {
        av::AvatarInfo* info = rsp.add_avatars();
        info->set_member_id(4);
        info->set_member_info("lumo-4");
        info->set_open_id("p4");
      }
      return nvtest::Service(p.tag, rsp);
    }
    default:
      return std::string();
  }
}

}  // namespace

TEST(TeamRoomServicesFacade, TwoRoomsApplyOneConfigurationAndTheRepliesReachTheGameThroughPoll) {
  nvtest::ManualClock clock{1000000000ull, nvtest::NextServiceWallUs()};
  zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  access.AddBusiness("app1", "key1");
  rooms.ServeJoinsOf(access);
  const uint64_t version = RoomAgent::LatestRoomConfigVersion().load() + 1;
  rooms.AnswerServices([version](const nvtest::RoomServicePacket& p) { return Answer(p, version); });
  CDNVister registry;
  nvtest::TaskSync sync(registry);
  SettingsEngine* kiv = new SettingsEngine();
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
    // The joins on a clock that runs (the check-ins are resent on it).
    std::atomic<bool> joined{false};
    std::thread running([&] {
      while (!joined.load()) {
        clock.AdvanceMs(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    ASSERT_EQ(engine.JoinTeamRoom("r1", 10000), 0);
    const bool joins = pollFor("OnJoinRoom(8193,r1") && engine.JoinTeamRoom("r2", 10000) == 0 &&
                       pollFor("OnJoinRoom(8193,r2");
    joined.store(true);
    running.join();
    ASSERT_TRUE(joins);

    // The RTCP period passes: both rooms report, both get the new version, the engine is set once.
    clock.AdvanceMs(11000);
    ASSERT_TRUE(rooms.WaitForServicePackets(kServiceTagRtcp, 2, 5000));
    ASSERT_TRUE(nvtest::WaitUntil([&] { return kiv->settings.load() >= 1; }));
    // Both replies have been read once a later datagram from the same address has been: a
    // packet of an unknown tag, which each room counts.
    ASSERT_TRUE(rooms.Sync()) << "both replies sent";
    for (const char* name : {"r1", "r2"}) {
      RoomUse use;
      const RoomAgent* agent = static_cast<RoomAgent*>(registry.GetRoomAgent(name));
      ASSERT_NE(agent, nullptr) << name;
      const uint32_t before = agent->UnrecognisedCount();
      const auto seat = rooms.Assign(name, "player1");
      ASSERT_TRUE(rooms.SendToMember(seat.roomId, static_cast<uint32_t>(seat.memberId), "abcd"));
      ASSERT_TRUE(nvtest::WaitUntil([&] { return agent->UnrecognisedCount() > before; })) << name;
    }
    ASSERT_TRUE(sync.RoundTrip()) << "the settings tasks they posted have run";
    EXPECT_EQ(kiv->settings.load(), 1);

    ASSERT_EQ(engine.EnableTranslate("r1", true, 1, static_cast<RealTimeTranslateType>(1)), 0);
    EXPECT_TRUE(pollFor("OnEnableTranslate(49153,r1"));
    ASSERT_EQ(engine.EnableMagicVoice("r1", "robot", true), 0);
    EXPECT_TRUE(pollFor("OnEnableMagicVoice(53249,r1,robot,1"));
    const auto seat = rooms.Assign("r1", "player1");
    translator_rstt_pb::TranRstt text;
    text.set_sessionid("s9");
    text.set_seq(3);
    text.set_room_id(seat.roomId);
    text.set_member_id(4);
    text.set_text("bonjour");
    ASSERT_TRUE(rooms.SendToMember(seat.roomId, static_cast<uint32_t>(seat.memberId),
                                   nvtest::Service(kServiceTagTranslateText, text)));
    EXPECT_TRUE(pollFor("OnRealTimeTranslateText(r1,4,s9,3,bonjour)"));

    ASSERT_EQ(engine.EnableLumoMiniApp("r1", true), 0);
    ASSERT_EQ(engine.UpdateSelfInfo("r1", "me"), 0);
    ASSERT_EQ(engine.QueryUserInfo("r1", 4, "p4"), 0);
    EXPECT_TRUE(pollFor("OnQueryUserInfo(45061,r1,4,p4,lumo-4)"));
    // The room query's answer fills the member list the game asks for.
    EXPECT_TRUE(nvtest::WaitUntil([&] {
      engine.QueryLumoMembers("r1");
      engine.Poll();
      return !notify.calls.empty() && notify.calls.back() == "OnQueryLumoMembers(45059,r1,list,1)";
    }));
    EXPECT_FALSE(AvatarRequestsOf(rooms, av::CMD_UPLOAD_AVATAR).empty());
  }
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
  registry.Term();
  zorvan::ClearAllSettings();
}
