// A joined large room's traffic: the speaker heard by the audience and not the other way, the
// data packets that are dropped, the receive loop's burst of voice that a signalling packet
// ends, the packets that are counted as not recognised, voice by status, and the receiver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pb_gen/interact_live_access_client.pb.h"
#include "src/proto/cdnv_proto_data.h"
#include "src/task_object.h"
#include "tests/bigroom/bigroom_support.h"
#include "tests/support/test_support.h"

using namespace zorvan;
using nvtest::DirectBigRoom;
namespace live = interact_live::access_client;

namespace {

// A large-room data packet as the server relays it.
std::string DataPacket(uint64_t roomId, uint32_t sender, uint32_t seq, const std::string& payload) {
  CDNVProtoDataPkg pkt(roomId, sender, seq, reinterpret_cast<const uint8_t*>(payload.data()),
                       static_cast<int32_t>(payload.size()), 1, kCDNVFlavourLive, 7);
  EXPECT_TRUE(pkt.Pack());
  // The length is passed explicitly because a packed packet can contain zero bytes, at which a
  // plain C string would end.
  return std::string(reinterpret_cast<const char*>(pkt.GetData()), pkt.GetLength());
}

int Send(DirectBigRoom& room, const std::string& payload) {
  return room.agent->SendVoice(payload.data(), static_cast<int>(payload.size()));
}

// Joins in its constructor, where EXPECT is used because ASSERT cannot return from a constructor.
// The room and member ids are read after the join, since Feed and Signal address their packets
// with them. The servers are held by reference and must outlive this object.
struct JoinedRoom {
  explicit JoinedRoom(nvtest::LargeServers& s, uint32_t role = nvtest::kAudience) : servers(s), room("live") {
    EXPECT_TRUE(room.JoinAndWait(s.access.Url(), "me", role));
    roomId = room.agent->RoomId();
    member = static_cast<uint32_t>(room.agent->GetMemberId());
  }
  // Puts a datagram in the room's socket.
  void Feed(const std::string& bytes) { ASSERT_TRUE(servers.rooms.SendToMember(roomId, member, bytes)); }
  // Ticks until the room has read everything fed before (DirectAgent::ReadThrough).
  bool ReadThrough() {
    return room.ReadThrough([&](const std::string& b) { return servers.rooms.SendToMember(roomId, member, b); });
  }
  std::string Signal(uint32_t cmd, const google::protobuf::MessageLite& body) {
    return servers.rooms.LargeSignalPacket(roomId, cmd, member, "me", body);
  }
  nvtest::LargeServers& servers;
  DirectBigRoom room;
  uint64_t roomId = 0;
  uint32_t member = 0;
};

}  // namespace

TEST(BigRoomVoice, TheSpeakerIsHeardByTheAudienceAndNotTheOtherWay) {
  nvtest::LargeServers s;
  DirectBigRoom speaker("live");
  DirectBigRoom audience("live");
  ASSERT_TRUE(speaker.JoinAndWait(s.access.Url(), "talker", nvtest::kSpeaker));
  ASSERT_TRUE(audience.JoinAndWait(s.access.Url(), "listener", nvtest::kAudience));
  EXPECT_EQ(Send(speaker, "hello"), 0);
  EXPECT_EQ(Send(speaker, "world"), 0);
  ASSERT_TRUE(audience.TickUntil([&] { return audience.Voices().size() == 2; }));
  const auto heard = audience.Voices();
  EXPECT_EQ(heard[0].payload, "hello");
  EXPECT_EQ(heard[1].payload, "world");
  EXPECT_EQ(heard[0].memberId, speaker.agent->GetMemberId());
  // The two packets were sent back to back, so their sequence numbers must be neighbours; the
  // starting number is left open.
  EXPECT_EQ(heard[1].sequence, heard[0].sequence + 1);
  EXPECT_EQ(heard[0].roomId, speaker.agent->RoomId());

  EXPECT_EQ(Send(audience, "not heard"), 0) << "sent; the server does not pass the audience on";
  // The server has now received three voices: two from the speaker and, last, the one from the
  // audience.
  ASSERT_TRUE(s.rooms.WaitForVoices(3, 2000));
  EXPECT_FALSE(s.rooms.Voices().back().relayed);
  ASSERT_TRUE(s.rooms.Sync());  // what the server sent for it has gone out
  const uint64_t roomId = speaker.agent->RoomId();
  const auto member = static_cast<uint32_t>(speaker.agent->GetMemberId());
  // An empty list proves something only after everything sent to the speaker has been read. That
  // is why the server is synchronised first and the speaker's socket is then read through.
  ASSERT_TRUE(speaker.ReadThrough([&](const std::string& b) { return s.rooms.SendToMember(roomId, member, b); }));
  EXPECT_TRUE(speaker.Voices().empty());
}

TEST(BigRoomVoice, DataPacketsTheRoomDrops) {
  nvtest::LargeServers s;
  JoinedRoom r(s);
  // Set before anything is fed, so the packet from member 40 already meets the ban.
  r.room.agent->ForbidMemberVoice(40, true);
  struct Case {
    const char* name;
    uint32_t sender;
    std::string payload;
  } cases[] = {
      {"own member id", r.member, "abcd"},
      {"forbidden member", 40, "abcd"},
      {"payload of 3 bytes", 41, "abc"},
  };
  nvtest::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.Feed(DataPacket(r.roomId, c.sender, 1, c.payload));
  }
  // This packet comes from the same sender as the 3-byte one, so that one was dropped for its
  // length and not its sender. It has exactly 4 bytes, the shortest payload accepted. The
  // datagrams are read in order, so once it is heard the earlier three have been dealt with.
  r.Feed(DataPacket(r.roomId, 41, 2, "kept"));
  ASSERT_TRUE(r.room.TickUntil([&] { return !r.room.Voices().empty(); }));
  EXPECT_EQ(r.room.Voices().size(), 1u);
  EXPECT_EQ(r.room.Voices()[0].payload, "kept");
  EXPECT_TRUE(log.Contains("DealDataPkg with lenght <4 lenght:3"));

  // The speaker switched off: no voice, and three audio-close requests with the key's id.
  TraceKey key("speaker", 71);
  EXPECT_EQ(r.room.agent->EnableRoomSpeaker(false, &key), 0);
  r.room.Pump();
  ASSERT_TRUE(s.rooms.WaitForLargeSignals(live::INTERACT_LIVE_CMD_AUDIO_CLOSE_REQ, 3, 2000));
  for (const auto& c : s.rooms.LargeSignals(live::INTERACT_LIVE_CMD_AUDIO_CLOSE_REQ)) EXPECT_EQ(c.sn, 71u);
  EXPECT_EQ(r.room.agent->Status(), STATUS_READY);
  // Member 41 was heard a moment ago, so the switched-off speaker is the one reason for silence
  // now. The count stays at 1 from the packet before.
  r.Feed(DataPacket(r.roomId, 41, 3, "muted"));
  ASSERT_TRUE(r.ReadThrough());
  EXPECT_EQ(r.room.Voices().size(), 1u);
}

// Three data packets and a heartbeat reply: one tick handles all four and stops there; the fifth
// datagram waits for the next tick.
TEST(BigRoomVoice, ATickDrainsVoiceUntilASignallingPacket) {
  nvtest::LargeServers s;
  JoinedRoom r(s);
  nvtest::Settle();
  for (int i = 0; i < 5; ++i) r.room.Tick();  // the replies to what the join sent
  // A late reply from the server would be a signalling packet as well and would end the burst
  // early. The server is therefore silenced, and what it had already sent is read off, before the
  // counting starts.
  s.rooms.SetSilent(0, true);
  nvtest::Settle();
  for (int i = 0; i < 5; ++i) r.room.Tick();
  r.room.events.Clear();
  // The voice list was just cleared but this counter is not reset, so it is compared with its
  // value at this point.
  const uint32_t before = r.room.agent->UnrecognisedCount();
  for (uint32_t seq = 1; seq <= 3; ++seq) r.Feed(DataPacket(r.roomId, 41, seq, "v" + std::to_string(seq) + "..."));
  // The reply sits between the third and fourth voice packets, so the place where the tick stops
  // can be read from the number of voices.
  r.Feed(r.Signal(live::INTERACT_LIVE_CMD_HEARTBEAT_RSP, live::InteractLiveHeartbeatRsp()));
  r.Feed(DataPacket(r.roomId, 41, 4, "v4..."));
  nvtest::Settle();
  // The agent's own Tick is called so that exactly one pass runs between the checks: the first
  // delivers v1 to v3 and stops after the reply, the second delivers v4.
  r.room.agent->Tick(0, 0, nullptr);
  EXPECT_EQ(r.room.Voices().size(), 3u);
  r.room.agent->Tick(0, 0, nullptr);
  EXPECT_EQ(r.room.Voices().size(), 4u);
  EXPECT_EQ(r.room.agent->UnrecognisedCount(), before);
}

TEST(BigRoomVoice, PacketsThatAreNotRecognisedAreCountedAndDropped) {
  nvtest::LargeServers s;
  JoinedRoom r(s);
  // Each case is one datagram and whether it raises the counter. Literals with zero bytes get an
  // explicit length, as std::string would otherwise stop at the first zero.
  struct Case {
    const char* name;
    std::string bytes;
    bool counted;
  } cases[] = {
      {"audio open reply", r.Signal(live::INTERACT_LIVE_CMD_AUDIO_OPEN_RSP, live::InteractLiveOpenVoiceRsp()), false},
      {"audio close reply", r.Signal(live::INTERACT_LIVE_CMD_AUDIO_CLOSE_RSP, live::InteractLiveCloseVoiceRsp()),
       false},
      {"exit reply (not handled)", r.Signal(live::INTERACT_LIVE_CMD_EXIT_RSP, live::InteractLiveExitRsp()), true},
      {"data header cut short", DataPacket(r.roomId, 41, 1, "abcd").substr(0, 20), true},
      {"head longer than the datagram", std::string("\x35\x36\x00\x00\x40", 5), true},
      {"unknown service tag", std::string("\x01\x02\x03\x04payload", 11), true},
      {"three bytes", std::string("\x35\x36\x00", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeated for each case, so that no reply of the server's own lands among the fed packets and
    // disturbs the counter.
    s.rooms.SetSilent(0, true);
    nvtest::Settle();
    for (int i = 0; i < 5; ++i) r.room.Tick();
    // The counter runs on from case to case, so each one is measured against its own starting
    // value.
    const uint32_t before = r.room.agent->UnrecognisedCount();
    const size_t voices = r.room.Voices().size();
    r.Feed(c.bytes);
    // Read once a later voice packet has been delivered.
    r.Feed(DataPacket(r.roomId, 41, static_cast<uint32_t>(100 + voices), "mark"));
    // Datagrams are handled in order, so the marker's arrival shows that the packet under test has
    // been processed. Without it, an unchanged counter could just mean that the packet was still
    // waiting.
    ASSERT_TRUE(r.room.TickUntil([&] { return r.room.Voices().size() > voices; }));
    EXPECT_EQ(r.room.agent->UnrecognisedCount(), before + (c.counted ? 1 : 0));
    // A packet that is dropped must not push the room out of its ready state, whatever was wrong
    // with it.
    EXPECT_EQ(r.room.agent->Status(), STATUS_READY);
  }
  for (const auto& v : r.room.Voices()) EXPECT_EQ(v.payload, "mark") << "only the later packets are voice";
}

TEST(BigRoomVoice, VoiceGoesOutWhileReadyAndWhileARoleRequestWaits) {
  nvtest::LargeServers s;
  // Unanswered check-ins hold the room in STATUS_CHECK_1, so that sending can be tried in the
  // middle of a join. Lifting the drop further down lets the same join finish.
  s.rooms.DropCheckins(0, 1000);
  DirectBigRoom room("live");
  ASSERT_EQ(room.Join(s.access.Url(), "me", nvtest::kSpeaker), 0);
  ASSERT_TRUE(room.TickUntil([&] { return room.agent->Status() == STATUS_CHECK_1; }));
  EXPECT_EQ(Send(room, "abcd"), kRoomNotJoined) << "during check-in";
  s.rooms.DropCheckins(0, 0);
  ASSERT_TRUE(room.TickUntil([&] { return !room.JoinCodes().empty(); }));
  EXPECT_EQ(Send(room, "abcd"), 0);
  // With the server silent the role request gets no answer, so the room stays in STATUS_ROLE_REQ
  // while voice is tried.
  s.rooms.SetSilent(0, true);
  ASSERT_EQ(room.agent->ChangeRole(3), 0);
  room.Tick();
  ASSERT_EQ(room.agent->Status(), STATUS_ROLE_REQ);
  EXPECT_EQ(Send(room, "abcd"), 0);
  EXPECT_EQ(room.agent->SendVoice(nullptr, 4), kRoomBadBuffer);
  // The length is checked before sending, and the room is still waiting for its role here, so the
  // code comes from the buffer and not from the state.
  EXPECT_EQ(Send(room, std::string(10240, 'x')), kRoomBadBuffer) << "longer than a datagram";
  // The microphone switch has a result code of its own, which lets a caller tell it from a room
  // not joined.
  room.agent->EnableRoomMicrophone(nullptr, false);
  EXPECT_EQ(Send(room, "abcd"), kRoomMicrophoneOff);
}

// A large room carries many members: the game's forbidden list is bounded.
TEST(BigRoomVoice, TheForbiddenListHoldsAtMost4096Members) {
  TaskObject task;  // not started: nothing is posted
  BigRoomAgent agent(&task);
  // Multiples of 7 fill the list with distinct ids from 0 to 4095 x 7 = 28665 and leave id 1
  // unused for the refusal below.
  for (uint32_t id = 0; id < RoomAgent::kMaxForbiddenMembers; ++id) ASSERT_EQ(agent.ForbidMemberVoice(id * 7, true), 0);
  EXPECT_EQ(agent.ForbidMemberVoice(1, true), -1) << "one more is refused";
  EXPECT_FALSE(agent.IsMemberForbidden(1));
  // Forbidding a listed member again takes no new place, so it succeeds even when the list is
  // full. The check for an existing entry has to come before the check of the bound.
  EXPECT_EQ(agent.ForbidMemberVoice(7, true), 0) << "one already there";
  EXPECT_TRUE(agent.IsMemberForbidden(4095 * 7));
  // Lifting one ban frees exactly the place that id 1 was refused before, and member 7 can be
  // heard again.
  EXPECT_EQ(agent.ForbidMemberVoice(7, false), 0);
  EXPECT_EQ(agent.ForbidMemberVoice(1, true), 0) << "room again";
  EXPECT_TRUE(agent.IsMemberForbidden(1));
  EXPECT_FALSE(agent.IsMemberForbidden(7));
}
