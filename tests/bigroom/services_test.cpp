// The in-room services of a large room: the RTCP QoS report once per RTCP period and its reply
// with the room configuration (applied once per version, values in range only, the redirect to
// another access address), live translation with its text, and magic voice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pb_gen/interact_live_access_client.pb.h"
#include "pb_gen/magicvoice.pb.h"
#include "pb_gen/qos_client_data.pb.h"
#include "pb_gen/trans_qos.pb.h"
#include "pb_gen/translator.pb.h"
#include "pb_gen/translator_rstt.pb.h"
#include "src/proto/cdnv_proto.h"
#include "src/proto/wire_bytes.h"
#include "tests/bigroom/bigroom_support.h"
#include "tests/support/test_support.h"

using namespace zorvan;
using nvtest::DirectBigRoom;
namespace live = interact_live::access_client;

namespace {

using nvtest::RtcpReply;
using nvtest::Service;

// Runs a joined room on a clock that moves only when a test moves it, so an RTCP period passes
// just where RtcpPass makes it pass. Deliver addresses its datagrams with roomId and member, so
// these must be set first, by Join or by the test itself.
class BigRoomServices : public ::testing::Test {
 protected:
  // The clock runs 5 ms per tick during the join only; once the hook is cleared, ticks leave the
  // time alone. A failing ASSERT ends this helper, not the test that called it.
  void Join(DirectBigRoom& room, nvtest::LargeServers& s) {
    room.betweenTicks = [&] { clock.AdvanceMs(5); };
    ASSERT_TRUE(room.JoinAndWait(s.access.Url(), "me", nvtest::kSpeaker));
    room.betweenTicks = nullptr;
    roomId = room.agent->RoomId();
    member = static_cast<uint32_t>(room.agent->GetMemberId());
  }
  // One pass of the registry's ticks in which the RTCP period has passed.
  void RtcpPass(DirectBigRoom& room) {
    // The first call sees the clock before the jump, the second one 11 s later. The loss record
    // checked next shows that the period has passed, and the room's tick must fall between this
    // second begin and the end call.
    RoomAgent::OnBeginIterAgent(nullptr);
    clock.AdvanceMs(11000);
    RoomAgent::OnBeginIterAgent(nullptr);
    ASSERT_NE(RoomAgent::FetchedLossRecord(), nullptr);
    room.Tick();
    RoomAgent::OnEndIterAgent();
  }
  // Hands a datagram to the room and ticks until it has read it.
  void Deliver(nvtest::LargeServers& s, DirectBigRoom& room, const std::string& bytes) {
    ASSERT_TRUE(s.rooms.SendToMember(roomId, member, bytes));
    // ReadThrough gets a way to send more bytes along the same path, behind the datagram, so the
    // test goes on only after the room has read that far.
    ASSERT_TRUE(room.ReadThrough([&](const std::string& b) { return s.rooms.SendToMember(roomId, member, b); }));
  }
  // gtest makes a new fixture for each test, so each one asks for its own wall time. The latest
  // configuration version, by contrast, is static in RoomAgent and carries over from test to test,
  // which is why versions here are counted from its current value.
  nvtest::ManualClock clock{1000000000ull, nvtest::NextServiceWallUs()};
  uint64_t roomId = 0;
  uint32_t member = 0;
};

}  // namespace

TEST_F(BigRoomServices, RtcpReportCarriesTheRoomAndTheReplySetsTheRoomConfigurationOnce) {
  nvtest::LargeServers s;
  DirectBigRoom room("live");
  Join(room, s);
  s.rooms.SetSilent(0, true);  // no heartbeat replies in between
  RtcpPass(room);
  ASSERT_TRUE(s.rooms.WaitForServicePackets(kServiceTagRtcp, 1, 2000));
  trans_qos::QosMsg report;
  ASSERT_TRUE(report.ParseFromString(s.rooms.ServicePackets(kServiceTagRtcp)[0].message));
  EXPECT_EQ(report.qos_req().member().roomid(), roomId);
  EXPECT_EQ(report.qos_req().member().memberid(), member);
  EXPECT_EQ(report.qos_req().member().openid(), "me");
  const std::string& info = report.qos_req().client_info();
  ASSERT_GE(info.size(), 4u);
  // client_info is a little-endian 1 in four bytes followed by the serialized request, hence the
  // substr(4) before parsing.
  EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(info.data())), 1u);
  trans_qos::QosClientDataReq data;
  ASSERT_TRUE(data.ParseFromString(info.substr(4)));
  EXPECT_EQ(data.version(), 1u);
  EXPECT_EQ(data.room_name(), "live");
  EXPECT_FALSE(data.has_timezone()) << "before any reply";
  // No voice was sent, so the buckets are all 0; the strings also fix their number, four for
  // packets and seven for frames.
  EXPECT_EQ(data.data().net_continuous_loss_pkg_distribution(), "0|0|0|0");
  EXPECT_EQ(data.data().eng_continuous_loss_frame_distribution(), "0|0|0|0|0|0|0");
  // Presence is checked, not the value: a count has to be in the report even when it is 0.
  EXPECT_TRUE(data.data().has_net_recv_pkg_cnt() && data.data().has_eng_lost_frame_cnt());

  // A newer configuration version: the values in range reach the engine settings, once.
  const uint64_t version = RoomAgent::LatestRoomConfigVersion().load() + 5;
  // Numbers count whether quoted or bare: vad "2" becomes the first word, use_fec 1 and fec_algo
  // "6" the last two. Values out of range (ns 9, bitrate 999), text ("x"), a number too large for
  // any integer, -1e300 and the fraction 0.5 leave -1, which marks a setting as not given. One bad
  // value does not discard the good ones beside it.
  Deliver(s, room,
          RtcpReply(version, "+08:00",
                    "{\"vad\":\"2\",\"ns\":9,\"bitrate\":\"999\",\"use_fec\":1,\"fec_algo\":\"6\","
                    "\"pitch_vad_level\":\"x\",\"heart_beat_interval_s\":\"3600\","
                    "\"use_lumochat\":155555555555555555555555,\"use_vad\":-1e300,\"use_ns\":0.5}"));
  ASSERT_EQ(room.engineSettings.size(), 1u);
  ASSERT_EQ(room.engineSettings[0].size(), kRoomSettingsWords * 4u);
  EXPECT_EQ(nvtest::SettingsWords(room.engineSettings[0]),
            (std::vector<int32_t>{2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 6}));
  EXPECT_EQ(RoomAgent::LatestRoomConfigVersion().load(), version);

  // The same version again changes only the room's time zone: no settings, and the next report
  // carries the time zone.
  Deliver(s, room, RtcpReply(version, "+09:00", "{\"vad\":\"1\"}"));
  // This reply is dropped whole although its version is newer: neither the version nor the time
  // zone "+10:00" is taken, so the next report still says "+09:00".
  Deliver(s, room, RtcpReply(version + 1, "+10:00", "{\"vad\":\"1\"}", 2));  // qos_ctl without its 1
  EXPECT_EQ(room.engineSettings.size(), 1u);
  EXPECT_EQ(RoomAgent::LatestRoomConfigVersion().load(), version);
  RtcpPass(room);
  ASSERT_TRUE(s.rooms.WaitForServicePackets(kServiceTagRtcp, 2, 2000));
  ASSERT_TRUE(report.ParseFromString(s.rooms.ServicePackets(kServiceTagRtcp)[1].message));
  // ParseFromString clears the message first, so the time zone found here comes from the second
  // report and not from an earlier parse.
  ASSERT_TRUE(data.ParseFromString(report.qos_req().client_info().substr(4)));
  EXPECT_EQ(data.timezone(), "+09:00");
}

TEST_F(BigRoomServices, ARedirectMovesTheRoomToTheOtherAddressWithAHeartbeatAtOnce) {
  nvtest::AccessServerFixture access;
  access.AddBusiness("app1", "key1");
  // One room server with two addresses, so the same server sees the room before and after the
  // move. The servers are set up by hand here, and so roomId and member are filled in by hand too.
  nvtest::TeamRoomServerFixture rooms(2);
  rooms.ServeJoinsOf(access);
  DirectBigRoom room("live");
  room.betweenTicks = [&] { clock.AdvanceMs(5); };
  ASSERT_TRUE(room.JoinAndWait(access.Url(), "me", nvtest::kSpeaker));
  room.betweenTicks = nullptr;
  roomId = room.agent->RoomId();
  member = static_cast<uint32_t>(room.agent->GetMemberId());
  const uint64_t version = RoomAgent::LatestRoomConfigVersion().load() + 1;
  const std::string config = "{\"redirect_config\":{\"vs_list\":[\"" + rooms.Url(0) + "\",\"" + rooms.Url(1) + "\"]}}";
  // The version must be newer than the latest one seen in this process, or the configuration with
  // its redirect would not be applied.
  ASSERT_TRUE(rooms.SendToMember(roomId, member, RtcpReply(version, "", config)));
  nvtest::Settle();
  // The manual clock stands still during these ticks, so no heartbeat interval can run out in
  // them: the heartbeat at the second address is owed to the move.
  for (int i = 0; i < 3; ++i) room.Tick();
  EXPECT_TRUE(nvtest::WaitUntil([&] {
    // Heartbeats sent to the first address may be in the list as well, so the whole list is
    // searched.
    for (const auto& h : rooms.LargeSignals(live::INTERACT_LIVE_CMD_HEARTBEAT_REQ)) {
      if (h.address == 1) return true;
    }
    return false;
  })) << "the heartbeat after the move goes to the second address";
  // A configuration that holds nothing but a redirect still hands one block of settings to the
  // engine.
  EXPECT_EQ(room.engineSettings.size(), 1u);
}

TEST_F(BigRoomServices, TranslationAndMagicVoiceRequestsAndTheirReplies) {
  nvtest::LargeServers s;
  DirectBigRoom room("live");
  Join(room, s);
  s.rooms.SetSilent(0, true);
  // Language 1 appears in the request as "en". Type 3 appears as cmd_type 3 with the text switched
  // on, and comes back below as the text "3" of the translation event.
  EXPECT_EQ(room.agent->EnableTranslate(true, 1, 3), 0);
  EXPECT_EQ(room.agent->EnableMagicVoice(true, "robot"), 0);
  room.Tick();
  ASSERT_TRUE(s.rooms.WaitForServicePackets(kServiceTagTranslate, 2, 2000)) << "sent twice at once";
  ASSERT_TRUE(s.rooms.WaitForServicePackets(kServiceTagMagicVoice, 2, 2000));
  translator_pb::TransReq tr;
  // The partial parse accepts a message whose required fields are not all set, where
  // ParseFromString would return false.
  ASSERT_TRUE(tr.ParsePartialFromString(s.rooms.ServicePackets(kServiceTagTranslate)[0].message));
  EXPECT_EQ(tr.room_id(), roomId);
  EXPECT_EQ(tr.enable(), 1u);
  EXPECT_EQ(tr.rstt_enable(), 1u);
  EXPECT_EQ(tr.listener_lang(), "en");
  EXPECT_EQ(tr.listener_member_id(), member);
  EXPECT_EQ(tr.cmd_type(), 3u);
  magicvoice_pb::MVReq mv;
  ASSERT_TRUE(mv.ParsePartialFromString(s.rooms.ServicePackets(kServiceTagMagicVoice)[0].message));
  EXPECT_EQ(mv.magic_voice_type(), "robot");
  EXPECT_EQ(mv.enable(), 1u);
  RtcpPass(room);
  // Two packets went out at once, so the third is the repeat made by this RTCP pass.
  ASSERT_TRUE(s.rooms.WaitForServicePackets(kServiceTagTranslate, 3, 2000)) << "repeated each RTCP period";

  // Translation: the first reply of this room reaches the game, later ones and another room's not.
  translator_pb::TransResp other;
  other.set_room_id(roomId + 1);
  other.set_enable(1);
  other.set_err_code(0);
  // The other room's reply goes first on purpose: if it were taken as this room's first reply, the
  // event would carry code 0 and the real one with code 7 would be held back.
  Deliver(s, room, Service(kServiceTagTranslate, other));
  translator_pb::TransResp mine = other;
  mine.set_room_id(roomId);
  mine.set_err_code(7);
  Deliver(s, room, Service(kServiceTagTranslate, mine));
  Deliver(s, room, Service(kServiceTagTranslate, mine));
  // Text of a member, and of a forbidden member.
  room.agent->ForbidMemberVoice(50, true);
  for (uint32_t from : {49u, 50u}) {
    translator_rstt_pb::TranRstt text;
    text.set_sessionid("s1");
    text.set_seq(1);
    text.set_room_id(roomId);
    text.set_member_id(from);
    text.set_text("hola " + std::to_string(from));
    Deliver(s, room, Service(kServiceTagTranslateText, text));
  }
  // Magic voice: every reply of this room.
  magicvoice_pb::MVResp mr;
  mr.set_room_id(roomId);
  mr.set_enable(1);
  mr.set_err_code(0);
  Deliver(s, room, Service(kServiceTagMagicVoice, mr));
  mr.set_enable(0);
  Deliver(s, room, Service(kServiceTagMagicVoice, mr));

  const auto events = room.events.Read([&] { return room.events.services; });
  // Seven datagrams lead to four events: one of three translation replies, one of two texts and
  // both magic voice replies. Deliver waits for each datagram to be read, so the events stand in
  // the order of sending.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].what, "translate");
  EXPECT_EQ(events[0].code, 7);
  EXPECT_EQ(events[0].text, "3") << "the translation type";
  EXPECT_EQ(events[1].what, "text");
  EXPECT_EQ(events[1].code, 49);
  EXPECT_EQ(events[1].text, "hola 49");
  EXPECT_EQ(events[2].what, "magic");
  // The test sets no voice name in the reply, so "robot" can only come from what the agent kept of
  // the request.
  EXPECT_EQ(events[2].text, "robot");
  EXPECT_TRUE(events[2].enabled);
  EXPECT_EQ(events[3].what, "magic");
  EXPECT_FALSE(events[3].enabled);
}
