// A joined team room's signalling: member synchronisation (519, 520, 521, silence), the member
// list, verify and audio open and close, what the dispatcher drops, how many datagrams a tick
// reads, and the range room's coordinates.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pb_gen/voip_client_2_access_protocol.pb.h"
#include "src/proto/cdnv_proto_data.h"
#include "src/proto/rc4.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/test_support.h"
#include "tests/teamroom/teamroom_support.h"

using namespace zorvan;
using nvtest::DirectRoom;
namespace pb = da::voip::client_2_access;

namespace {

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

class TeamRoomSignalling : public ::testing::Test {
 protected:
  void SetUp() override {
    access.AddBusiness("app1", "key1");
    rooms.ServeJoinsOf(access);
  }
  // Joins with the manual clock running along (check-in two waits 200 ms after check-in one).
  void Join(DirectRoom& room, const std::string& openId) {
    room.betweenTicks = [this] { clock.AdvanceMs(5); };
    ASSERT_TRUE(room.JoinAndWait(access.Url(), openId));
    room.betweenTicks = nullptr;
    seat = rooms.Assign("team-1", openId);
  }
  // A member-synchronisation packet from another member, as the server relays it.
  std::string Sync(uint32_t status, uint32_t memberId, const std::string& openId, uint64_t ipport = 0) {
    pb::SynchronizeMemInfo body;
    body.set_status(status);
    if (ipport != 0) {
      body.mutable_src_member()->set_memberid(memberId);
      body.mutable_src_member()->set_member_ipport(ipport);
    }
    return rooms.SignalPacket(seat.roomId, pb::VOIP_CMD_SYNCHRONIZE_MEMINFO, memberId, openId, body);
  }
  void Feed(DirectRoom& room, const std::string& bytes) {
    room.agent->HandleDatagram(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  std::vector<nvtest::MemberEvent> MemberEvents(DirectRoom& room) {
    return room.events.Read([&] { return room.events.members; });
  }
  const RoomMemberInfo* Find(const std::vector<RoomMemberInfo>& members, const std::string& openId) {
    for (const RoomMemberInfo& m : members) {
      if (m.openId == openId) return &m;
    }
    return nullptr;
  }

  nvtest::ManualClock clock;
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  nvtest::TeamRoomServerFixture::Seat seat;
};

}  // namespace

TEST_F(TeamRoomSignalling, MemberSynchronisationKeepsTheMemberList) {
  DirectRoom a("team-1");
  Join(a, "alice");
  ASSERT_EQ(MemberEvents(a).size(), 0u);

  // 519 of a newcomer: entered as 520, the facade hears 519; no answer while answering is off.
  Feed(a, Sync(kMemberJoining, 7, "ghost", 0x7F00000100001234ull));
  const auto list = a.Members();
  ASSERT_NE(Find(list, "ghost"), nullptr);
  EXPECT_EQ(Find(list, "ghost")->status, kMemberInRoom);
  EXPECT_EQ(Find(list, "ghost")->memberId, 7u);
  ASSERT_EQ(MemberEvents(a).size(), 1u);
  EXPECT_EQ(MemberEvents(a)[0].status, static_cast<int>(kMemberJoining));
  EXPECT_EQ(MemberEvents(a)[0].memberId, 7);

  // With answering on, a newcomer with a source member gets a 520 addressed to it alone.
  a.agent->SetIsRspJoinroomBroadcast(true);
  Feed(a, Sync(kMemberJoining, 8, "ghost2", 0x7F00000100004321ull));
  ASSERT_TRUE(rooms.WaitForSignals(pb::VOIP_CMD_SYNCHRONIZE_MEMINFO, 2, 2000));
  ASSERT_TRUE(rooms.Sync());
  std::vector<nvtest::TeamRoomSignal> answers;
  for (const auto& s : rooms.Signals()) {
    if (s.cmd == pb::VOIP_CMD_SYNCHRONIZE_MEMINFO && !s.destinations.empty()) answers.push_back(s);
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, kMemberInRoom);
  EXPECT_EQ(answers[0].destinations, std::vector<uint32_t>{8});

  // The same member id and status again only refreshes last seen; 521 of a stranger is reported
  // but not entered; 521 of a member removes it.
  Feed(a, Sync(kMemberInRoom, 7, "ghost"));
  Feed(a, Sync(kMemberGone, 9, "nobody"));
  Feed(a, Sync(kMemberGone, 8, "ghost2"));
  const auto events = MemberEvents(a);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].openId, "nobody");
  EXPECT_EQ(events[2].status, static_cast<int>(kMemberGone));
  EXPECT_EQ(events[3].openId, "ghost2");
  EXPECT_EQ(a.Members().size(), 2u) << "alice and ghost";
  EXPECT_EQ(Find(a.Members(), "nobody"), nullptr);

  // A member id change of a known open id is reported.
  Feed(a, Sync(kMemberInRoom, 17, "ghost"));
  EXPECT_EQ(MemberEvents(a).size(), 5u);
  EXPECT_EQ(Find(a.Members(), "ghost")->memberId, 17u);

  // The member list: the count without an array, -1 for too small an array, every member for an
  // array of the count.
  RoomMemberInfo records[2];
  EXPECT_EQ(a.agent->GetRoomMembers(nullptr, 0), 2);
  EXPECT_EQ(a.agent->GetRoomMembers(records, 1), -1);
  records[0].memberIpPort = 99;
  EXPECT_EQ(a.agent->GetRoomMembers(records, 2), 2);
  EXPECT_EQ(records[0].openId, "alice");
  EXPECT_EQ(records[0].memberId, static_cast<uint32_t>(seat.memberId));
  EXPECT_EQ(records[0].memberIpPort, 99u) << "not copied";
  EXPECT_EQ(records[1].openId, "ghost");
}

// The member list keeps at most kMaxMembers entries (the player's own included): newcomers past
// it are left out, neither entered nor reported, with one log line; known members go on being
// updated and removed, and a member that leaves makes room for the next newcomer.
TEST_F(TeamRoomSignalling, MemberListStopsAtItsCapAndTheRoomGoesOn) {
  DirectRoom a("team-1");
  Join(a, "alice");
  nvtest::LogCapture log;
  const size_t cap = SmallRoomAgent::kMaxMembers;
  for (size_t i = 0; i < cap + 50; ++i) {
    Feed(a, Sync(i % 2 ? kMemberInRoom : kMemberJoining, static_cast<uint32_t>(100 + i), "m" + std::to_string(i)));
  }
  auto members = a.Members();
  ASSERT_EQ(members.size(), cap);
  EXPECT_NE(Find(members, "alice"), nullptr);
  EXPECT_NE(Find(members, "m" + std::to_string(cap - 2)), nullptr) << "the last one that fitted";
  EXPECT_EQ(Find(members, "m" + std::to_string(cap - 1)), nullptr) << "the first one left out";
  EXPECT_EQ(MemberEvents(a).size(), cap - 1) << "only members entered are reported";
  size_t lines = 0;
  for (const std::string& line : log.Lines()) lines += line.find("member list full") != std::string::npos;
  EXPECT_EQ(lines, 1u);

  // A known member's change is still taken; one that leaves makes room for the next newcomer.
  Feed(a, Sync(kMemberInRoom, 7, "m0"));
  EXPECT_EQ(Find(a.Members(), "m0")->memberId, 7u);
  Feed(a, Sync(kMemberGone, 101, "m1"));
  Feed(a, Sync(kMemberInRoom, 2000, "late"));
  members = a.Members();
  EXPECT_EQ(members.size(), cap);
  EXPECT_EQ(Find(members, "m1"), nullptr);
  ASSERT_NE(Find(members, "late"), nullptr);
  const auto events = MemberEvents(a);
  ASSERT_EQ(events.size(), cap + 2);
  EXPECT_EQ(events.back().openId, "late");
}

// A member that stays silent for more than 10 s is reported gone and removed, at the earliest
// 10 s after the player's own check-in ready; the player's own entry stays.
TEST_F(TeamRoomSignalling, SilentMemberIsDroppedAfterTenSeconds) {
  DirectRoom a("team-1");
  Join(a, "alice");
  rooms.SetSilent(0, true);
  Feed(a, Sync(kMemberInRoom, 7, "ghost"));
  clock.AdvanceMs(6000);
  Feed(a, Sync(kMemberInRoom, 7, "ghost"));  // seen again 6 s after ready
  clock.AdvanceMs(5000);                     // 11 s after ready, 5 s after ghost was seen
  a.Tick();
  EXPECT_NE(Find(a.Members(), "ghost"), nullptr);
  clock.AdvanceMs(6000);  // ghost seen 11 s ago (whole seconds)
  a.Tick();
  EXPECT_EQ(Find(a.Members(), "ghost"), nullptr);
  ASSERT_FALSE(MemberEvents(a).empty());
  EXPECT_EQ(MemberEvents(a).back().status, static_cast<int>(kMemberGone));
  EXPECT_EQ(MemberEvents(a).back().openId, "ghost");
  EXPECT_NE(Find(a.Members(), "alice"), nullptr);
}

TEST_F(TeamRoomSignalling, VerifyAndAudioOpenAndClose) {
  DirectRoom a("team-1");
  Join(a, "alice");
  rooms.SetSilent(0, true);
  a.agent->EnableRoomSpeaker(true, nullptr);
  a.Pump();
  EXPECT_EQ(a.agent->Status(), STATUS_RECEIVER);
  a.Tick();
  a.Tick();
  ASSERT_TRUE(rooms.WaitForSignals(pb::VOIP_CMD_AUDIO_OPEN_REQ, 1, 2000));
  clock.AdvanceMs(201);
  a.Tick();
  ASSERT_TRUE(rooms.WaitForSignals(pb::VOIP_CMD_AUDIO_OPEN_REQ, 2, 2000));
  ASSERT_TRUE(rooms.Sync());
  EXPECT_EQ(rooms.SignalCount(pb::VOIP_CMD_AUDIO_OPEN_REQ), 2u) << "resent every 200 ms";

  // A verify request is answered with the address it names and ends the open wait (7).
  ASSERT_TRUE(rooms.SendVerifyRequest(seat.roomId, static_cast<uint32_t>(seat.memberId)));
  ASSERT_TRUE(a.TickUntil([&] { return a.agent->Status() == STATUS_VERIFIED; }));
  ASSERT_TRUE(rooms.WaitForSignals(pb::VOIP_CMD_VERIFY_RSP, 1, 2000));
  for (const auto& s : rooms.Signals()) {
    if (s.cmd != pb::VOIP_CMD_VERIFY_RSP) continue;
    EXPECT_EQ(s.clientIp, 0x7F000001u);
    EXPECT_NE(s.clientPort, 0u);
  }

  // With an answering server the open reply brings the room back to ready.
  rooms.SetSilent(0, false);
  a.agent->EnableRoomSpeaker(true, nullptr);
  a.Pump();
  clock.AdvanceMs(201);
  ASSERT_TRUE(a.TickUntil([&] { return a.agent->Status() == STATUS_READY; }));
  a.agent->EnableRoomSpeaker(false, nullptr);
  a.Pump();
  EXPECT_TRUE(rooms.WaitForSignals(pb::VOIP_CMD_AUDIO_CLOSE_REQ, 1, 2000));
  EXPECT_EQ(a.agent->Status(), STATUS_READY);
}

// Datagrams the dispatcher cannot use are counted and dropped; the room stays as it was.
TEST_F(TeamRoomSignalling, DispatcherDropsWhatItCannotRead) {
  nvtest::LogCapture log;
  DirectRoom a("team-1");
  Join(a, "alice");
  pb::VoipStatReq statReq;
  const std::string ownRequest = rooms.SignalPacket(seat.roomId, pb::VOIP_CMD_CYCLE_STAT_REQ, 1, "x", statReq);
  // A body that deciphers to bytes that are no message.
  std::string badBody = rooms.SignalPacket(seat.roomId, pb::VOIP_CMD_CHECKIN_READY, 1, "x", pb::VoipCheckInReady());
  uint8_t key[8];
  RoomKeyToBytes(seat.roomKey, key);
  RC4State rc4;
  RC4SetKey(&rc4, sizeof(key), key);
  uint8_t garbage[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  RC4Crypt(&rc4, sizeof(garbage), garbage, garbage);
  badBody.append(reinterpret_cast<const char*>(garbage), sizeof(garbage));
  struct Case {
    const char* name;
    std::string bytes;
    bool unrecognised;
    const char* logText;
  } cases[] = {
      {"request of the client's own", ownRequest, true, "Error Signal Message!"},
      {"head that does not parse", std::string("\x28\x28\x00\x00\x03\xff\xff\xff", 8), true,
       "CDNVProtoMgr::UnpackSignalHead Error!"},
      {"head longer than the datagram", std::string("\x28\x28\x00\x01\x00\x08", 6), true, nullptr},
      {"data header too short", std::string("\x29\x29\x00\x00\x0a", 5) + std::string(10, '\0'), true, nullptr},
      {"prefix cut short", std::string("\x29\x29\x00", 3), true, nullptr},
      {"unknown tag", "abcd", true, nullptr},
      {"a single byte", "a", true, nullptr},
      {"body that does not decipher", badBody, false, "CDNVProtoMgr::UnpackCheckinReady Error"},
      {"in-room service reply", std::string("\x29\x09\x18\x20\x01", 5), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t before = a.agent->UnrecognisedCount();
    Feed(a, c.bytes);
    EXPECT_EQ(a.agent->UnrecognisedCount(), before + (c.unrecognised ? 1 : 0));
    if (c.logText != nullptr) {
      EXPECT_TRUE(log.Contains(c.logText));
    }
    EXPECT_EQ(a.agent->Status(), STATUS_READY);
    EXPECT_TRUE(a.agent->IsJoined());
  }
  EXPECT_TRUE(a.events.Read([&] { return a.events.voices.empty() && a.events.members.empty(); }));
}

// A tick drains a burst of voice (at most 101 datagrams) but ends its reading after any other
// datagram.
TEST_F(TeamRoomSignalling, TickReadsAVoiceBurstButStopsAfterOtherDatagrams) {
  DirectRoom a("team-1");
  Join(a, "alice");
  rooms.SetSilent(0, true);
  Settle();
  for (int i = 0; i < 5; ++i) a.Tick();  // what the server sent before
  auto voice = [&](uint32_t seq) {
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CDNVProtoDataPkg pkt(seat.roomId, 9, seq, payload, sizeof(payload), 1, kCDNVFlavourTeam, 0);
    EXPECT_TRUE(pkt.Pack());
    return std::string(reinterpret_cast<const char*>(pkt.GetData()), pkt.GetLength());
  };
  auto delivered = [&] { return a.events.Read([&] { return a.events.voices.size(); }); };
  const uint32_t member = static_cast<uint32_t>(seat.memberId);
  for (uint32_t i = 0; i < 150; ++i) ASSERT_TRUE(rooms.SendToMember(seat.roomId, member, voice(i)));
  Settle();
  a.Tick();
  EXPECT_EQ(delivered(), 101u);
  a.Tick();
  EXPECT_EQ(delivered(), 150u);

  for (uint32_t i = 0; i < 3; ++i) rooms.SendToMember(seat.roomId, member, voice(200 + i));
  rooms.SendToMember(seat.roomId, member, rooms.SignalPacket(seat.roomId, pb::VOIP_CMD_CYCLE_STAT_RSP, member,
                                                             "alice", pb::VoipStatRsp()));
  for (uint32_t i = 0; i < 3; ++i) rooms.SendToMember(seat.roomId, member, voice(300 + i));
  Settle();
  a.Tick();
  EXPECT_EQ(delivered(), 153u) << "the signal ended the tick's reading";
  a.Tick();
  EXPECT_EQ(delivered(), 156u);
}

// A range room (mode 5) sends its coordinates every 3 s, and within 500 ms of the previous sync
// after an update; a team room (mode 1) never sends them.
TEST_F(TeamRoomSignalling, RangeRoomSendsItsCoordinates) {
  DirectRoom range("team-1");
  range.agent->SetRoomMode(5);
  range.agent->UpdateCoordinate(1, -2, 3, 40);
  Join(range, "alice");
  range.Tick();  // the first tick joined: the coordinates wait to be sent
  ASSERT_TRUE(rooms.Sync());
  auto coordinates = [&] {
    std::vector<nvtest::TeamRoomSignal> out;
    for (const auto& s : rooms.Signals()) {
      if (s.cmd == pb::VOIP_CMD_COORDINATE_REQ) out.push_back(s);
    }
    return out;
  };
  ASSERT_GE(coordinates().size(), 1u);
  EXPECT_EQ(coordinates()[0].x, 1);
  EXPECT_EQ(coordinates()[0].y, -2);
  EXPECT_EQ(coordinates()[0].r, 40);
  const size_t n = coordinates().size();
  clock.AdvanceMs(2999);
  range.Tick();
  ASSERT_TRUE(rooms.Sync());
  EXPECT_EQ(coordinates().size(), n);
  clock.AdvanceMs(1);
  range.Tick();
  ASSERT_TRUE(rooms.Sync());
  EXPECT_EQ(coordinates().size(), n + 1);

  range.agent->UpdateCoordinate(5, 6, 7, 8);
  clock.AdvanceMs(499);
  range.Tick();
  ASSERT_TRUE(rooms.Sync());
  EXPECT_EQ(coordinates().size(), n + 1);
  clock.AdvanceMs(1);
  range.Tick();
  ASSERT_TRUE(rooms.Sync());
  ASSERT_EQ(coordinates().size(), n + 2);
  EXPECT_EQ(coordinates().back().x, 5);
  EXPECT_EQ(coordinates().back().z, 7);

  DirectRoom team("team-2");
  const size_t before = coordinates().size();
  Join(team, "bob");
  for (int i = 0; i < 4; ++i) {
    clock.AdvanceMs(3000);
    team.Tick();
  }
  ASSERT_TRUE(rooms.Sync());
  EXPECT_EQ(coordinates().size(), before);
}
