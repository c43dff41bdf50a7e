// A loopback room server for tests and the loopback operator: the access addresses that a room
// agent talks to after its join, for team rooms and (in its large mode) large rooms. It listens on one or more UDP ports of 127.0.0.1
// (chosen by the system), keeps rooms (room id, room key, a member id per open id) and plays the
// server's side of the team-room conversation:
//
//   nvtest::AccessServerFixture access;
//   nvtest::TeamRoomServerFixture rooms(2);  // two access addresses
//   access.AddBusiness("app1", "key1");
//   rooms.ServeJoinsOf(access);  // team joins name this server's addresses and seats
//
// Check-in one is answered with the sender's address, check-in two with the ready message and
// the room's other members; statistics requests are answered, audio open and close requests
// too, coordinates are logged and answered. Member synchronisation (keep-alives included) is
// relayed to the other members, or only to the listed ones, with the sender as its source member;
// voice is relayed to the other members, or only to its targets, under the sender's member id.
// A member that announces 521 is gone. Knobs: a silent address (it logs but answers and relays
// nothing), check-ins that are not answered, the up-loss rate of the statistics answers; and
// packets of the test's own to a member (verify requests, crafted or malformed datagrams), also
// from a socket that is none of the access addresses. In-room service packets (RTCP QoS,
// translation, magic voice, avatars) of members are logged, and answered when the test gives an
// answer (AnswerServices).
//
// Large rooms (joins of large rooms at the access server name this server too): check-in one is
// answered with the sender's address, check-in two with the ready message, and the member is seen
// with the role its check-in names; heartbeats, audio open and close are answered; a role request
// is answered with the role asked for and the error number set with SetRoleError (0: the role
// changes); exit requests are logged and end the member's presence. Voice of a member whose role
// is 1 (a speaker) is relayed to every other member; voice of the audience is logged only.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google
namespace da {
namespace voip {
namespace client_2_access {
class VoipClient2AccessHead;
}
}  // namespace voip
}  // namespace da
namespace interact_live {
namespace access_client {
class InteractLiveAccessClientSignalHead;
}
}  // namespace interact_live

namespace zorvan {
struct CDNVPacketView;
}

namespace nvtest {

class AccessServerFixture;
struct AccessLoggedRequest;
struct RoomInfoScript;
class VoiceRelayFixture;

// The role whose voice a large room relays.
constexpr uint32_t kLargeRoomSpeaker = 1;

// One signalling request as the server read it.
struct TeamRoomSignal {
  bool large = false;  // a large-room request (its command numbers are the large room's)
  uint32_t cmd = 0;
  int address = 0;  // index of the access address it came to
  uint64_t roomId = 0;
  uint32_t memberId = 0;
  std::string openId;
  uint32_t sn = 0;
  uint32_t clientIp = 0;  // check-in, verify answer, audio open and close
  uint32_t clientPort = 0;
  uint32_t status = 0;                 // member synchronisation
  std::vector<uint32_t> destinations;  // member synchronisation: dst_member ids
  int64_t x = 0, y = 0, z = 0, r = 0;  // coordinates
  uint32_t lossRate = 0, rtt = 0;      // statistics
  uint32_t busId = 0;                  // large rooms: the head's cdn business id
  uint32_t role = 0;                   // large rooms: check-in, exit and role requests
  uint64_t arrivalMs = 0;              // monotonic (system clock, not the library's)
};

// One voice packet as the server read it.
struct TeamRoomVoice {
  bool large = false;
  bool relayed = false;  // large rooms: passed on to the other members (a speaker's voice)
  int address = 0;
  uint64_t roomId = 0;
  uint16_t memberId = 0;
  uint32_t seq = 0;
  uint8_t mode = 0;
  uint16_t headLength = 0;
  std::vector<uint16_t> targets;
  std::string payload;
};

// One in-room service packet (a little-endian tag and a message) from a member.
struct RoomServicePacket {
  int address = 0;
  uint64_t roomId = 0;
  uint32_t memberId = 0;
  uint32_t tag = 0;
  std::string message;  // the bytes after the tag
};

class TeamRoomServerFixture {
 public:
  struct Seat {
    uint64_t roomId = 0;
    uint64_t roomKey = 0;
    int32_t memberId = 0;
  };

  explicit TeamRoomServerFixture(int addressCount = 1);
  ~TeamRoomServerFixture();
  TeamRoomServerFixture(const TeamRoomServerFixture&) = delete;
  TeamRoomServerFixture& operator=(const TeamRoomServerFixture&) = delete;

  int AddressCount() const { return static_cast<int>(m_sockets.size()); }
  // Returns once every datagram that had reached the server when it was called has been read and
  // handled (false after timeoutMs): what a test checks did not arrive has had its chance.
  bool Sync(int timeoutMs = 3000) const;
  // "udp://127.0.0.1:<port>" of an access address.
  std::string Url(int address = 0) const;
  std::vector<std::string> Urls() const;

  // The room of a name (made on first use) and the member id of an open id in it (the same for
  // every join of that open id; member ids count from 1 per room).
  Seat Assign(const std::string& roomName, const std::string& openId);
  // Team-room and large-room joins at the access server are answered with this server's
  // addresses (unless the access server's room information names others) and the seat of the
  // joining open id. Either server may go first.
  // `addresses`, when given, are named instead of this server's own: a proxy in front of it
  // (tests/support/impairment_proxy.h) that passes each member's datagrams on from one address.
  void ServeJoinsOf(AccessServerFixture& access, const std::vector<std::string>& addresses = {});
  // The UDP port of an access address.
  uint16_t Port(int address = 0) const { return static_cast<uint16_t>(m_ports.at(static_cast<size_t>(address))); }
  // The same for rooms over the media transport (team_room_transport.cpp): the join answers
  // switch the transport on and name the relay as the one access address; the relay carries the
  // members' voice and FEC between them and hands their signalling to this server's first
  // address, as a transport-speaking room server does (large rooms as ServeJoinsOf answers them).
  void ServeTransportJoinsOf(AccessServerFixture& access, VoiceRelayFixture& relay);

  // Knobs.
  void SetSilent(int address, bool silent);
  void DropCheckins(int address, int count);
  void SetUpLossRate(uint32_t rate);
  // Large rooms: the error number of the next role answers (0: the role changes).
  void SetRoleError(int32_t errorNo);
  // Large rooms: the cdn business id that the room information names.
  static constexpr uint32_t kLargeBusinessId = 7;

  // A team-room signalling packet of the room's key, as the server sends it.
  std::string SignalPacket(uint64_t roomId, uint32_t cmd, uint32_t memberId, const std::string& openId,
                           const google::protobuf::MessageLite& body) const;
  // Sends bytes to a member that checked in; false when it is not in the room.
  bool SendToMember(uint64_t roomId, uint32_t memberId, const std::string& bytes);
  // The same from a socket of 127.0.0.1 that is not an access address.
  bool SendToMemberFromElsewhere(uint64_t roomId, uint32_t memberId, const std::string& bytes);
  // Each service packet of a member is answered with the bytes `answer` gives for it (nothing
  // for an empty text), from the address it came to. The answer runs on the server's thread and
  // must not call the fixture; null stops answering.
  void AnswerServices(std::function<std::string(const RoomServicePacket&)> answer);
  // Asks a member to verify its address (the address the member was seen at).
  bool SendVerifyRequest(uint64_t roomId, uint32_t memberId);
  // A large-room signalling packet as the server sends it (head error number `errorNo`).
  std::string LargeSignalPacket(uint64_t roomId, uint32_t cmd, uint32_t memberId, const std::string& openId,
                                const google::protobuf::MessageLite& body, int32_t errorNo = 0) const;

  // What arrived (all waits are in real time).
  std::vector<TeamRoomSignal> Signals() const;
  size_t SignalCount(uint32_t cmd, int address = -1) const;
  bool WaitForSignals(uint32_t cmd, size_t n, int timeoutMs, int address = -1) const;
  // Large-room requests of one command.
  std::vector<TeamRoomSignal> LargeSignals(uint32_t cmd) const;
  bool WaitForLargeSignals(uint32_t cmd, size_t n, int timeoutMs) const;
  std::vector<TeamRoomVoice> Voices() const;
  bool WaitForVoices(size_t n, int timeoutMs) const;
  // Service packets of members that checked in (logged, not answered).
  std::vector<RoomServicePacket> ServicePackets(uint32_t tag) const;
  bool WaitForServicePackets(uint32_t tag, size_t n, int timeoutMs) const;
  // Members that checked in and have not left, in member-id order.
  std::vector<uint32_t> Present(uint64_t roomId) const;
  // Large rooms: the role the server holds for a present member (0 when it is not present).
  uint32_t RoleOf(uint64_t roomId, uint32_t memberId) const;
  bool WaitForPresent(uint64_t roomId, size_t n, int timeoutMs) const;
  // Datagrams that were not a packet of a known room from a seated member.
  size_t MalformedCount() const { return m_malformed.load(); }
  void ClearLog();

 private:
  struct Peer {
    int address = 0;
    sockaddr_in from = {};
    std::string openId;
    uint32_t role = 0;  // large rooms
  };
  struct Room {
    bool large = false;
    uint64_t id = 0;
    uint64_t key = 0;
    std::map<std::string, uint32_t> seats;  // open id -> member id
    uint32_t nextMember = 1;
    std::map<uint32_t, Peer> present;       // member id -> where it checked in
  };
  // Rooms and seats, shared with the access server's join answers.
  struct Rooms {
    std::mutex mu;
    std::map<std::string, Room> byName;
    std::vector<std::string> urls;
    uint64_t nextRoomId = 880001;
    Seat Assign(const std::string& roomName, const std::string& openId, bool large = false);
  };
  // Fills the room information of a join (team or large) with the seat; false for other requests.
  static bool AnswerJoin(Rooms& rooms, const AccessLoggedRequest& request, RoomInfoScript* info,
                         const std::vector<std::string>* addresses = nullptr);

  void Run();
  void Handle(int address, const uint8_t* data, size_t length, const sockaddr_in& from);
  void HandleSignal(int address, Room& room, const da::voip::client_2_access::VoipClient2AccessHead& head,
                    const uint8_t* body, uint32_t bodyLength, const sockaddr_in& from, TeamRoomSignal* logged);
  void HandleVoice(int address, Room& room, const zorvan::CDNVPacketView& view, const sockaddr_in& from);
  // The log entry of a voice packet from a member that checked in at `from` (false, counted as
  // malformed, for anyone else).
  bool VoiceOfSeated(int address, const Room& room, const zorvan::CDNVPacketView& view, uint32_t memberId,
                     uint32_t seq, uint8_t mode, const sockaddr_in& from, TeamRoomVoice* logged);
  // Large rooms (room_server_large.cpp); under m_rooms->mu.
  void HandleLarge(int address, const zorvan::CDNVPacketView& view, const sockaddr_in& from);
  bool SendLargeVerifyRequest(const Room& room, uint32_t memberId, const Peer& peer);
  void HandleLargeSignal(int address, Room& room,
                         const interact_live::access_client::InteractLiveAccessClientSignalHead& head,
                         const uint8_t* body, uint32_t bodyLength, const sockaddr_in& from, TeamRoomSignal* logged);
  void HandleLargeVoice(int address, Room& room, const zorvan::CDNVPacketView& view, const sockaddr_in& from);
  void LargeReply(int address, const sockaddr_in& to, const Room& room, uint32_t cmd, uint32_t memberId,
                  const std::string& openId, uint32_t sn, const google::protobuf::MessageLite& body,
                  int32_t errorNo = 0);
  void HandleService(int address, const zorvan::CDNVPacketView& view, const sockaddr_in& from);
  // The log entry of a signalling packet from the member seated in `room` under open id `uin`
  // (large: the room must be a large one); false, counted as malformed, for anyone else.
  bool SignalOfSeated(int address, const Room* room, bool large, const std::string& uin, uint32_t memberId,
                      uint32_t cmd, uint32_t sn, TeamRoomSignal* logged);
  // A signalling packet as the server sends it, framed as the client's are (a team room's body
  // enciphered with the room key, a large room's plain).
  static std::string PackServerSignal(const da::voip::client_2_access::VoipClient2AccessHead& head,
                                      const google::protobuf::MessageLite& body, uint64_t roomKey);
  static std::string PackServerSignal(const interact_live::access_client::InteractLiveAccessClientSignalHead& head,
                                      const google::protobuf::MessageLite& body);
  static bool SameAddress(const sockaddr_in& a, const sockaddr_in& b);
  void LogSignal(const TeamRoomSignal& logged);
  void LogVoice(TeamRoomVoice logged);
  Room* RoomById(uint64_t id);  // under m_rooms->mu
  void SendTo(int address, const sockaddr_in& to, const std::string& bytes);
  void Reply(int address, const sockaddr_in& to, const Room& room, uint32_t cmd, uint32_t memberId,
             const std::string& openId, uint32_t sn, const google::protobuf::MessageLite& body);

  std::shared_ptr<Rooms> m_rooms;
  std::vector<int> m_sockets;
  std::vector<int> m_ports;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::atomic<size_t> m_malformed{0};
  std::atomic<uint64_t> m_passes{0};  // passes of the reading loop

  // Under m_rooms->mu.
  std::vector<bool> m_silent;
  std::vector<int> m_dropCheckins;
  uint32_t m_upLossRate = 0;
  int32_t m_roleError = 0;
  mutable std::mutex m_logMu;
  mutable std::condition_variable m_logCv;
  std::vector<TeamRoomSignal> m_signals;
  std::vector<TeamRoomVoice> m_voices;
  std::vector<RoomServicePacket> m_services;
  std::function<std::string(const RoomServicePacket&)> m_serviceAnswer;  // under m_rooms->mu
};

}  // namespace nvtest
