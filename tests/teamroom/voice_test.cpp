// Team-room voice: sent through the loopback team-room server to the other members (or only to
// an audience), the custom id in the voice trailer, what the receive side delivers to the room
// notify and what it drops, and the RTT probe.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "src/proto/cdnv_proto_data.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/test_support.h"
#include "tests/teamroom/teamroom_support.h"

using namespace zorvan;
using nvtest::DirectRoom;

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

uint32_t Djb2(const std::string& text) {
  uint32_t h = 5381;
  for (char c : text) h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

class TeamRoomVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    access.AddBusiness("app1", "key1");
    rooms.ServeJoinsOf(access);
  }
  // Joins with the manual clock running along (check-in two waits 200 ms after check-in one).
  nvtest::TeamRoomServerFixture::Seat Join(DirectRoom& room, const std::string& openId) {
    room.betweenTicks = [this] { clock.AdvanceMs(5); };
    EXPECT_TRUE(room.JoinAndWait(access.Url(), openId));
    room.betweenTicks = nullptr;
    return rooms.Assign(room.agent->GetRoomName(), openId);
  }
  int Send(DirectRoom& room, const std::string& payload) {
    return room.agent->SendVoice(payload.data(), static_cast<int>(payload.size()));
  }
  std::vector<nvtest::VoiceEvent> Voices(DirectRoom& room) {
    return room.events.Read([&] { return room.events.voices; });
  }
  bool TickForVoices(DirectRoom& room, size_t n) {
    return room.TickUntil([&] { return Voices(room).size() >= n; }, 3000);
  }
  // A voice packet of another member, fed straight to the dispatcher.
  void Feed(DirectRoom& room, uint64_t roomId, uint32_t sender, const std::string& payload,
            uint16_t magic = kCDNVMagicTeamData, std::vector<uint16_t> ids = {}) {
    CDNVProtoDataPkg pkt(roomId, sender, 77, reinterpret_cast<const uint8_t*>(payload.data()),
                         static_cast<int32_t>(payload.size()), 1, kCDNVFlavourTeam, 0);
    ASSERT_TRUE(pkt.Pack());
    std::string bytes(reinterpret_cast<const char*>(pkt.GetData()), pkt.GetLength());
    if (magic == kCDNVMagicTeamDataTargets) {
      // The member-list variant: the ids (big-endian) between the header and the payload.
      std::string list;
      for (uint16_t id : ids) list += Bytes({id >> 8, id & 0xFF});
      bytes.insert(5 + kCDNVTeamDataHeadSize, list);
      bytes[0] = bytes[1] = 0x58;
      const uint16_t headLen = static_cast<uint16_t>(kCDNVTeamDataHeadSize + list.size());
      bytes[3] = static_cast<char>(headLen >> 8);
      bytes[4] = static_cast<char>(headLen & 0xFF);
    }
    room.agent->HandleDatagram(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  std::vector<nvtest::TeamRoomVoice> ServerVoices(uint16_t from) {
    std::vector<nvtest::TeamRoomVoice> out;
    for (const auto& v : rooms.Voices()) {
      if (v.memberId == from) out.push_back(v);
    }
    return out;
  }

  nvtest::ManualClock clock;
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
};

}  // namespace

TEST_F(TeamRoomVoice, VoiceReachesTheOtherMemberWithItsIdAndSequence) {
  DirectRoom idle("team-1");
  EXPECT_EQ(Send(idle, "abcd"), kRoomNotJoined);

  DirectRoom a("team-1");
  DirectRoom b("team-1");
  const auto seatA = Join(a, "alice");
  Join(b, "bob");
  const std::vector<std::string> payloads = {Bytes({0x41, 0x02, 1, 2, 3}), Bytes({0x41, 0x02, 4, 5, 6, 7}),
                                             Bytes({0xFF, 0xFF, 0xFF, 0xFF})};
  for (const std::string& p : payloads) EXPECT_EQ(Send(a, p), 0);
  ASSERT_TRUE(TickForVoices(b, 3));
  const auto got = Voices(b);
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].payload, payloads[i]);
    EXPECT_EQ(got[i].memberId, seatA.memberId);
    EXPECT_EQ(got[i].sequence, static_cast<int>(i));
    EXPECT_EQ(got[i].roomId, seatA.roomId);
    EXPECT_EQ(got[i].kind, 8) << "package type 6 of a plain socket, plus 2";
  }
  // The end-of-stream marker left the sender marked silent in the registry's table.
  EXPECT_EQ(b.memberVoice.Take("team-1"), (std::map<uint32_t, uint32_t>{{static_cast<uint32_t>(seatA.memberId), 0}}));
  EXPECT_EQ(ServerVoices(static_cast<uint16_t>(seatA.memberId))[0].headLength, kCDNVTeamDataHeadSize);
  EXPECT_TRUE(Voices(a).empty()) << "no echo of one's own voice";

  a.agent->EnableRoomMicrophone(nullptr, false);
  EXPECT_EQ(Send(a, "abcd"), kRoomMicrophoneOff);
  a.agent->EnableRoomMicrophone(nullptr, true);
  EXPECT_EQ(a.agent->SendVoice(nullptr, 4), kRoomBadBuffer);
  EXPECT_EQ(Send(a, ""), kRoomBadBuffer);
  EXPECT_EQ(Send(a, std::string(10241, 'x')), kRoomBadBuffer);
}

TEST_F(TeamRoomVoice, AudienceLimitsWhoHearsTheVoice) {
  DirectRoom a("team-1");
  DirectRoom b("team-1");
  DirectRoom c("team-1");
  const auto seatA = Join(a, "alice");
  const auto seatB = Join(b, "bob");
  const auto seatC = Join(c, "carol");
  const int idB = seatB.memberId;
  const int idC = seatC.memberId;
  const uint16_t from = static_cast<uint16_t>(seatA.memberId);

  const int one[] = {5000, idB, -1};
  EXPECT_EQ(a.agent->SetAudience(3, one), 0);
  a.Pump();
  EXPECT_EQ(Send(a, "to-b"), 0);
  const int two[] = {idB, idC, 7};
  a.agent->SetAudience(3, two);
  a.Pump();
  EXPECT_EQ(Send(a, "to-b-c-7"), 0);
  a.agent->SetAudience(0, two);
  a.Pump();
  EXPECT_EQ(Send(a, "to-all"), 0);
  ASSERT_TRUE(rooms.WaitForVoices(3, 2000));
  const auto sent = ServerVoices(from);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].mode, 4);
  EXPECT_EQ(sent[0].headLength, 18);
  EXPECT_EQ(sent[0].targets, std::vector<uint16_t>{static_cast<uint16_t>(idB)});
  EXPECT_EQ(sent[1].mode, 4);
  EXPECT_EQ(sent[1].headLength, 22);
  EXPECT_EQ(sent[1].targets.size(), 3u);
  EXPECT_EQ(sent[2].mode, 1);
  EXPECT_EQ(sent[2].headLength, 16);
  EXPECT_TRUE(sent[2].targets.empty());
  ASSERT_TRUE(TickForVoices(b, 3));
  ASSERT_TRUE(TickForVoices(c, 2));
  ASSERT_TRUE(rooms.Sync());  // what the server relayed to c has gone out
  c.Tick();
  EXPECT_EQ(Voices(c).size(), 2u);
  EXPECT_EQ(Voices(c)[0].payload, "to-b-c-7");

  // 2000 ids of which 1500 lie in 0..1023: the first 1024 valid ones are kept.
  std::vector<int> many;
  std::vector<uint16_t> kept;
  for (int i = 0; i < 2000; ++i) {
    const int id = (i % 4 == 3) ? 1024 + i : i % 1024;
    many.push_back(id);
    if (id <= 1023 && kept.size() < 1024) kept.push_back(static_cast<uint16_t>(id));
  }
  a.agent->SetAudience(static_cast<int>(many.size()), many.data());
  a.Pump();
  EXPECT_EQ(Send(a, "many"), 0);
  ASSERT_TRUE(rooms.WaitForVoices(4, 2000));
  EXPECT_EQ(ServerVoices(from).back().targets, kept);
  EXPECT_EQ(a.agent->SetAudience(1, nullptr), kRoomNullArgument);
  EXPECT_EQ(a.agent->SetAudience(-1, two), kRoomNullArgument);
}

// With the custom id switched on, the sender writes an extension record into the voice packet's
// trailer; the receiver delivers the voice under the custom id's hash and tells the facade which
// member id now stands for that player.
TEST_F(TeamRoomVoice, CustomIdTravelsInTheVoiceTrailer) {
  DirectRoom a("team-1");
  DirectRoom b("team-1");
  const auto seatA = Join(a, "alice");
  Join(b, "bob");
  a.agent->SetAppendCustomId(1);
  ASSERT_EQ(a.agent->SetCustomID("player-7"), 0);
  // Extension flag (bit 4 of the second byte), a one-byte extension area, trailer {L = 1, T = 8}.
  const std::string voice = Bytes({0x00, 0x10, 'v', 'o', 0x00, 0x01, 0x00, 0x08});
  EXPECT_EQ(Send(a, voice), 0);
  EXPECT_EQ(Send(a, Bytes({0xFF, 0xFF, 0xFF, 0xFF})), 0) << "the end-of-stream marker goes out unchanged";
  ASSERT_TRUE(TickForVoices(b, 2));
  const auto got = Voices(b);
  const std::string expected =
      Bytes({0x00, 0x10, 'v', 'o', 0x00, 0x01, 0x08, 0x00}) + "player-7" + Bytes({0x0C, 0x00, 0x08});
  EXPECT_EQ(got[0].payload, expected);
  EXPECT_EQ(static_cast<uint32_t>(got[0].memberId), Djb2("player-7"));
  EXPECT_EQ(got[1].payload, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(got[1].memberId, seatA.memberId);
  const auto volumes = b.events.Read([&] { return b.events.volumes; });
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0], std::make_pair(std::string("player-7"), static_cast<int>(Djb2("player-7"))));

  // No room left for the record in a packet that already fills the buffer.
  std::string full(10240 - 4, 'x');
  full[1] = 0x10;
  full += Bytes({0x00, 0x00, 0x00, 0x08});
  EXPECT_EQ(Send(a, full), kRoomBadBuffer);
}

// A packet, headers included, goes out only when it fits one datagram (10240 bytes, what the
// receiving side reads): a plain one carries at most 10219 payload bytes, an audience and a custom
// id leave less; a larger one is refused with 132 and sends nothing.
TEST_F(TeamRoomVoice, VoiceThatWouldPassOneDatagramIsRefused) {
  DirectRoom a("team-1");
  DirectRoom b("team-1");
  const auto seatA = Join(a, "alice");
  const auto seatB = Join(b, "bob");
  const uint16_t from = static_cast<uint16_t>(seatA.memberId);
  const auto voice = [](size_t n) { return std::string(n, 'v'); };
  EXPECT_EQ(Send(a, voice(10220)), kRoomBadBuffer);
  EXPECT_EQ(Send(a, voice(10219)), 0);
  ASSERT_TRUE(TickForVoices(b, 1));
  EXPECT_EQ(Voices(b)[0].payload, voice(10219)) << "the largest packet arrives whole";

  const int three[] = {seatB.memberId, 7, 8};  // an audience of three: 6 more header bytes
  a.agent->SetAudience(3, three);
  a.Pump();
  EXPECT_EQ(Send(a, voice(10214)), kRoomBadBuffer);
  EXPECT_EQ(Send(a, voice(10213)), 0);
  a.agent->SetAudience(0, three);
  a.Pump();

  // The custom-id record (3 + 8 bytes) grows the packet past the datagram.
  a.agent->SetAppendCustomId(1);
  ASSERT_EQ(a.agent->SetCustomID("player-7"), 0);
  const auto extended = [](size_t n) {
    std::string p(n - 4, 'x');
    p[1] = 0x10;  // the extension flag
    return p + Bytes({0x00, 0x00, 0x00, 0x08});
  };
  EXPECT_EQ(Send(a, extended(10209)), kRoomBadBuffer);
  EXPECT_EQ(Send(a, extended(10208)), 0);
  ASSERT_TRUE(rooms.WaitForVoices(3, 2000));
  ASSERT_TRUE(rooms.Sync());
  const auto sent = ServerVoices(from);
  ASSERT_EQ(sent.size(), 3u) << "nothing of the refused packets went out";
  EXPECT_EQ(sent[0].payload.size(), 10219u);
  EXPECT_EQ(sent[1].payload.size(), 10213u);
  EXPECT_EQ(sent[2].payload.size(), 10219u);
}

// What the receive side drops and how it names the sender, for packets of other members.
TEST_F(TeamRoomVoice, ReceivedVoiceIsFilteredAndNamed) {
  DirectRoom b("team-1");
  const auto seat = Join(b, "bob");
  const uint32_t own = static_cast<uint32_t>(seat.memberId);
  b.agent->ForbidMemberVoice(13, true);
  const std::string plain = Bytes({0x41, 0x02, 1, 2, 3});
  struct Case {
    const char* name;
    uint32_t sender;
    std::string payload;
    bool delivered;
    int target;  // -2: the sender itself
    std::string customId;
  } cases[] = {
      {"forbidden member", 13, plain, false, 0, ""},
      {"own member id", own, plain, false, 0, ""},
      {"shorter than four bytes", 9, Bytes({1, 2, 3}), false, 0, ""},
      {"trailer 8 without a custom id", 9, Bytes({0x00, 0x10, 'v', 0x00, 0x02, 9, 0x01, 0x00, 0x08}), true, -2, ""},
      {"trailer longer than its packet", 9, Bytes({0x00, 0x10, 'v', 0x00, 0x40, 0x00, 0x08}), false, 0, ""},
      {"custom id", 9, Bytes({0x00, 0x10, 0x00, 0x01, 0x02, 0x00, 'i', 'd', 0x06, 0x00, 0x08}), true, -3, "id"},
      {"same custom id, other sender", 10, Bytes({0x00, 0x10, 0x00, 0x01, 0x02, 0x00, 'i', 'd', 0x06, 0x00, 0x08}),
       true, -3, "id"},
      {"another trailer type", 11, Bytes({0x00, 0x10, 'v', 0x00, 0x01, 0x00, 0x05}), true, -2, ""},
      {"plain voice", 12, plain, true, -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.events.Clear();
    Feed(b, seat.roomId, c.sender, c.payload);
    const auto got = Voices(b);
    ASSERT_EQ(got.size(), c.delivered ? 1u : 0u);
    if (!c.delivered) continue;
    const int target = c.target == -2 ? static_cast<int>(c.sender) : static_cast<int>(Djb2(c.customId));
    EXPECT_EQ(got[0].memberId, target);
    EXPECT_EQ(got[0].payload, c.payload);
    EXPECT_EQ(got[0].sequence, 77);
    const auto volumes = b.events.Read([&] { return b.events.volumes; });
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], std::make_pair(c.customId, target));
  }

  // A packet that names its members: the facade hears the ids, the voice goes to every member.
  b.events.Clear();
  Feed(b, seat.roomId, 9, plain, kCDNVMagicTeamDataTargets, {3, 4, 500});
  EXPECT_EQ(b.events.Read([&] { return b.events.lumo; }), (std::vector<uint16_t>{3, 4, 500}));
  ASSERT_EQ(Voices(b).size(), 1u);
  EXPECT_EQ(Voices(b)[0].memberId, -1);

  // With the speaker off nothing is delivered.
  b.events.Clear();
  b.agent->EnableRoomSpeaker(false, nullptr);
  b.Pump();
  Feed(b, seat.roomId, 9, plain);
  EXPECT_TRUE(Voices(b).empty());
}

// Member 1 probes the RTT once a minute (when its join started at a millisecond ending in 1):
// the probe rides as a 15-byte voice payload, the other member answers it, and the round trip
// goes into the second RTT window. Probes are never delivered as voice.
TEST_F(TeamRoomVoice, RttProbeIsAnsweredAndMeasured) {
  clock.AdvanceMs(1);  // the join starts at a millisecond ending in 1
  DirectRoom a("team-1");
  DirectRoom b("team-1");
  TraceKey key("join", 1);
  ASSERT_EQ(a.agent->JoinTeamRoom(&key, access.Url().c_str(), "app1", "key1", "alice", "team-1", 10000), 0);
  a.Pump();
  // The check-in replies may all arrive within one tick, so the first check-in is seen as passed.
  ASSERT_TRUE(a.TickUntil([&] { return a.agent->Status() >= STATUS_CHECK_1; }));
  a.betweenTicks = [this] { clock.AdvanceMs(5); };
  ASSERT_TRUE(a.TickUntil([&] { return !a.JoinCodes().empty(); }));
  a.betweenTicks = nullptr;
  ASSERT_EQ(a.agent->GetMemberId(), 1);
  Join(b, "bob");

  clock.AdvanceMs(60000);
  a.Tick();  // sends the probe
  ASSERT_TRUE(rooms.WaitForVoices(1, 2000));
  ASSERT_EQ(rooms.Voices()[0].payload.size(), static_cast<size_t>(kRttProbeBytes));
  EXPECT_EQ(rooms.Voices()[0].payload[0], 1);
  ASSERT_TRUE(b.TickUntil([&] { return rooms.Voices().size() >= 2; }));  // b answers
  EXPECT_EQ(rooms.Voices()[1].payload[0], 2);
  EXPECT_EQ(rooms.Voices()[1].payload.substr(1), rooms.Voices()[0].payload.substr(1));
  clock.AdvanceMs(25);
  int32_t rtt[6] = {};
  ASSERT_TRUE(a.TickUntil([&] {
    a.agent->GetStatBlock()->ReadRtt(rtt, false);
    return rtt[3] != 0;
  }));
  EXPECT_EQ(rtt[3], 25);

  // A forged answer whose send time lies before any clock (the lowest 64-bit value) measures
  // nothing.
  std::string forged = rooms.Voices()[1].payload;
  for (int i = 7; i < 14; ++i) forged[i] = 0;
  forged[14] = '\x80';
  Feed(a, rooms.Voices()[1].roomId, rooms.Voices()[1].memberId, forged);
  int32_t after[6] = {};
  a.agent->GetStatBlock()->ReadRtt(after, false);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], rtt[i]) << i;
  EXPECT_TRUE(Voices(a).empty());
  EXPECT_TRUE(Voices(b).empty());
}
