/*
 * Plays the server side of voice rooms over UDP on loopback: a single thread polls the sockets,
 * splits each datagram, updates the room it belongs to, answers or relays it, and logs it for the
 * test. A client first gets a seat (room id, key, member number) through Assign, usually by way of
 * an access server's join answer, and becomes present only once it checks in over UDP. m_rooms->mu
 * guards rooms and scripted behaviour, m_logMu guards the logs; the server thread takes the second
 * while holding the first, so code added here must not take them in reverse. Test-side methods
 * copy results out or wait on m_logCv.
 */
#include "tests/support/team_room_server_fixture.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "pb_gen/interact_live_access_client.pb.h"
#include "pb_gen/voip_client_2_access_protocol.pb.h"
#include "src/proto/access_cs_pkg.h"
#include "src/proto/cdnv_proto.h"
#include "src/proto/cdnv_proto_data.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "src/proto/wire_bytes.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/udp_peer_fixture.h"

namespace nvtest {

namespace pb = da::voip::client_2_access;
namespace live = interact_live::access_client;

namespace {

// Monotonic, so a change of the wall clock neither stretches a wait nor reorders arrival times.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A signalling packet of either room kind, of any command, with the head and body it is given.
class ServerSignal : public zorvan::CDNVProtoSignal {
 public:
  ServerSignal(const pb::VoipClient2AccessHead& head, const google::protobuf::MessageLite& body)
      : CDNVProtoSignal(zorvan::kCDNVFlavourTeam), m_body(body) {
    m_teamHead = head;
  }
  ServerSignal(const live::InteractLiveAccessClientSignalHead& head, const google::protobuf::MessageLite& body)
      : CDNVProtoSignal(zorvan::kCDNVFlavourLive), m_body(body) {
    m_liveHead = head;
  }
  // The flavour set by the constructor that was chosen decides the room kind, so one class serves
  // both heads.
  bool Pack() override { return PackSignal(m_flavour, m_body); }
  // Gives an empty string when packing fails; SendTo drops empty strings, so such a failure shows
  // up as no datagram at all.
  std::string Bytes() {
    if (!Pack()) return std::string();
    return std::string(reinterpret_cast<const char*>(GetData()), GetLength());
  }

 private:
  // Only a reference is kept, so the body must outlive the packet. PackServerSignal packs before
  // it returns, which makes a temporary body in the call fine.
  const google::protobuf::MessageLite& m_body;
};

// Answers pass the sn of the request they belong to; packets the fixture starts itself pass 0.
pb::VoipClient2AccessHead Head(const uint64_t roomId, uint32_t cmd, uint32_t memberId, const std::string& openId,
                               uint32_t sn) {
  pb::VoipClient2AccessHead head;
  head.set_cmdtype(cmd);
  head.set_version(1);
  head.set_roomid(roomId);
  head.set_memberid(memberId);
  head.set_uin(openId);
  head.set_sn(sn);
  head.set_error_no(0);
  return head;
}

// The member's address as one number: IPv4 (host order) in the high word, the port below.
uint64_t IpPort(const sockaddr_in& a) {
  return (static_cast<uint64_t>(ntohl(a.sin_addr.s_addr)) << 32) | ntohs(a.sin_port);
}

}  // namespace

std::string TeamRoomServerFixture::PackServerSignal(const pb::VoipClient2AccessHead& head,
                                                    const google::protobuf::MessageLite& body, uint64_t roomKey) {
  ServerSignal packet(head, body);
  // Must come before Bytes, since that call does the packing.
  packet.SetRoomKey(roomKey);
  return packet.Bytes();
}

// Unlike the team overload, this one takes no room key and sets none.
std::string TeamRoomServerFixture::PackServerSignal(const live::InteractLiveAccessClientSignalHead& head,
                                                    const google::protobuf::MessageLite& body) {
  ServerSignal packet(head, body);
  return packet.Bytes();
}

// Both sides are in network order, so equality needs no conversion.
bool TeamRoomServerFixture::SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Repeatable: the same room name and open id get the same seat each time, so a test may ask for a
// seat before or after the client joins.
TeamRoomServerFixture::Seat TeamRoomServerFixture::Rooms::Assign(const std::string& roomName,
                                                                 const std::string& openId, bool large) {
  std::lock_guard<std::mutex> lock(mu);
  Room& room = byName[roomName];
  // Id 0 marks an entry that the lookup above has just created. The large flag is therefore fixed
  // by the first call for a name, and later calls can't change it.
  if (room.id == 0) {
    room.large = large;
    room.id = nextRoomId++;
    // The product wraps modulo 2^64, and as the multiplier is odd, different ids give different
    // keys. Room id 1 gets 0x9F357ABD7A4C7B1D.
    room.key = 0x0102030405060708ull ^ (room.id * 0x9E3779B97F4A7C15ull);
  }
  auto seat = room.seats.find(openId);
  // The member counter moves only for a new open id, so a member who leaves and joins again keeps
  // the old number.
  if (seat == room.seats.end()) seat = room.seats.emplace(openId, room.nextMember++).first;
  Seat out;
  out.roomId = room.id;
  out.roomKey = room.key;
  out.memberId = static_cast<int32_t>(seat->second);
  return out;
}

// Opens one socket per address, with at least one address even if zero or less is asked for.
// Throws std::runtime_error when a socket can't be made or bound.
TeamRoomServerFixture::TeamRoomServerFixture(int addressCount) : m_rooms(std::make_shared<Rooms>()) {
  if (addressCount < 1) addressCount = 1;
  for (int i = 0; i < addressCount; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("team-room fixture socket");
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // The port is still 0 here, so the system picks a free one and getsockname reads it back. Test
    // programs running side by side thus don't collide on a fixed port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(fd);
      throw std::runtime_error("team-room fixture bind");
    }
    m_sockets.push_back(fd);
    m_ports.push_back(ntohs(addr.sin_port));
    m_rooms->urls.push_back("udp://127.0.0.1:" + std::to_string(m_ports.back()));
  }
  // The server thread indexes both lists by address, so they need their full size before it
  // starts.
  m_silent.assign(m_sockets.size(), false);
  m_dropCheckins.assign(m_sockets.size(), 0);
  // Started last, because Run uses the sockets and lists filled above without waiting for
  // anything.
  m_thread = std::thread([this] { Run(); });
}

// The order matters: the thread must have ended before its sockets are closed, or it would poll
// descriptors that may already belong to something else. Run looks at m_stop at least about every
// 20 ms when idle, so the join is short.
TeamRoomServerFixture::~TeamRoomServerFixture() {
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  for (int fd : m_sockets) close(fd);
}

// An index out of range, negative ones included, throws std::out_of_range.
std::string TeamRoomServerFixture::Url(int address) const {
  return "udp://127.0.0.1:" + std::to_string(m_ports.at(static_cast<size_t>(address)));
}

// Read without the lock: the constructor fills the list before the thread starts and nothing here
// changes it later.
std::vector<std::string> TeamRoomServerFixture::Urls() const { return m_rooms->urls; }

TeamRoomServerFixture::Seat TeamRoomServerFixture::Assign(const std::string& roomName, const std::string& openId) {
  return m_rooms->Assign(roomName, openId);
}

// Fills a join answer with the seat of the requesting member. For a command that isn't a join it
// returns false and leaves info untouched.
bool TeamRoomServerFixture::AnswerJoin(Rooms& rooms, const AccessLoggedRequest& request, RoomInfoScript* info,
                                       const std::vector<std::string>* addresses) {
  const bool large = request.cmd == zorvan::kAccessCmdJoinLargeRoomReq;
  if (request.cmd != zorvan::kAccessCmdJoinRoomReq && !large) return false;
  const Seat seat = rooms.Assign(request.roomName, request.openId, large);
  // Only large rooms carry a business id and echo the requested role; for ordinary rooms these two
  // fields stay as the script set them.
  if (large) {
    info->cdnBusinessId = static_cast<int32_t>(kLargeBusinessId);
    info->role = static_cast<int32_t>(request.role);
  }
  info->roomId = seat.roomId;
  info->roomKey = seat.roomKey;
  info->memberId = seat.memberId;
  // Addresses already scripted win, then the caller's list if it isn't empty, then the fixture's
  // own sockets.
  if (info->accessIps.empty()) info->accessIps = addresses && !addresses->empty() ? *addresses : rooms.urls;
  return true;
}

void TeamRoomServerFixture::ServeJoinsOf(AccessServerFixture& access, const std::vector<std::string>& addresses) {
  // The answers keep the rooms alive, so the two servers may end in any order.
  std::shared_ptr<Rooms> rooms = m_rooms;
  // Both captures are copies because the provider runs long after this call has returned. An empty
  // address list makes AnswerJoin fall back to the fixture's own addresses.
  access.SetRoomInfoProvider([rooms, addresses](const AccessLoggedRequest& request, RoomInfoScript* info) {
    AnswerJoin(*rooms, request, info, &addresses);
  });
}

// Takes the rooms lock because Handle holds it for a whole datagram, so the switch never lands
// halfway through one. A silent address still logs what arrives; it just stops answering and
// relaying.
void TeamRoomServerFixture::SetSilent(int address, bool silent) {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  m_silent.at(static_cast<size_t>(address)) = silent;
}

// Sets the number of check-ins to swallow, replacing what was left of an earlier count. With 2,
// the first two are logged without an answer and the third is answered. Both steps of the check-in
// count.
void TeamRoomServerFixture::DropCheckins(int address, int count) {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  m_dropCheckins.at(static_cast<size_t>(address)) = count;
}

// The rate goes unchanged into each later answer to a statistics request.
void TeamRoomServerFixture::SetUpLossRate(uint32_t rate) {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  m_upLossRate = rate;
}

void TeamRoomServerFixture::SetRoleError(int32_t errorNo) {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  m_roleError = errorNo;
}

// The caller must hold m_rooms->mu, both for the search and for as long as it uses the pointer.
// The map is keyed by name, hence the walk over all rooms.
TeamRoomServerFixture::Room* TeamRoomServerFixture::RoomById(uint64_t id) {
  for (auto& entry : m_rooms->byName) {
    if (entry.second.id == id) return &entry.second;
  }
  return nullptr;
}

// Builds a packet without sending it, for a test to pass on or alter. An unknown room isn't
// refused: the packet is then packed with key 0.
std::string TeamRoomServerFixture::SignalPacket(uint64_t roomId, uint32_t cmd, uint32_t memberId,
                                                const std::string& openId,
                                                const google::protobuf::MessageLite& body) const {
  uint64_t key = 0;
  {
    // Held only while the key is copied, so packing runs outside the lock.
    std::lock_guard<std::mutex> lock(m_rooms->mu);
    for (const auto& entry : m_rooms->byName) {
      if (entry.second.id == roomId) key = entry.second.key;
    }
  }
  return PackServerSignal(Head(roomId, cmd, memberId, openId, 0), body, key);
}

// True means that the member was present, not that the datagram arrived. It leaves from the socket
// the member checked in on, so its source is the address the client talks to.
bool TeamRoomServerFixture::SendToMember(uint64_t roomId, uint32_t memberId, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  Room* room = RoomById(roomId);
  if (room == nullptr) return false;
  auto peer = room->present.find(memberId);
  if (peer == room->present.end()) return false;
  SendTo(peer->second.address, peer->second.from, bytes);
  return true;
}

// Sends from a fresh socket on a port the system picks, so the client sees a source that is none
// of the fixture's addresses.
bool TeamRoomServerFixture::SendToMemberFromElsewhere(uint64_t roomId, uint32_t memberId, const std::string& bytes) {
  sockaddr_in to = {};
  {
    std::lock_guard<std::mutex> lock(m_rooms->mu);
    Room* room = RoomById(roomId);
    if (room == nullptr) return false;
    auto peer = room->present.find(memberId);
    if (peer == room->present.end()) return false;
    // The address is copied so that the lock is free again before the socket calls below.
    to = peer->second.from;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // True only if the whole datagram was handed over; a failed bind skips the send.
  const bool sent = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0 &&
                    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
                        static_cast<ssize_t>(bytes.size());
  close(fd);
  return sent;
}

// The function runs on the server thread with m_rooms->mu held, so it must not call back into
// methods that take this lock, such as SendToMember or Present. Returning an empty string sends no
// answer.
void TeamRoomServerFixture::AnswerServices(std::function<std::string(const RoomServicePacket&)> answer) {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  m_serviceAnswer = std::move(answer);
}

// Asks a present member to confirm the address the server sees for it. The numbers the client
// sends back end up in clientIp and clientPort of the logged VOIP_CMD_VERIFY_RSP.
bool TeamRoomServerFixture::SendVerifyRequest(uint64_t roomId, uint32_t memberId) {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  Room* room = RoomById(roomId);
  if (room == nullptr) return false;
  auto peer = room->present.find(memberId);
  if (peer == room->present.end()) return false;
  // Large rooms use another packet format; that helper is called with the lock already held.
  if (room->large) return SendLargeVerifyRequest(*room, peer->first, peer->second);
  pb::VoipVerifyIpReq body;
  // Converted to host order, the same form the check-in answer uses, so a test can compare the two
  // directly.
  body.set_clientip(ntohl(peer->second.from.sin_addr.s_addr));
  body.set_client_port(ntohs(peer->second.from.sin_port));
  SendTo(peer->second.address, peer->second.from,
         PackServerSignal(Head(room->id, pb::VOIP_CMD_VERIFY_REQ, memberId, peer->second.openId, 0), body, room->key));
  return true;
}

std::vector<TeamRoomSignal> TeamRoomServerFixture::Signals() const {
  std::lock_guard<std::mutex> lock(m_logMu);
  return m_signals;
}

// Counts ordinary-room signals only. A negative address counts across all addresses.
size_t TeamRoomServerFixture::SignalCount(uint32_t cmd, int address) const {
  std::lock_guard<std::mutex> lock(m_logMu);
  size_t n = 0;
  for (const auto& s : m_signals) n += (!s.large && s.cmd == cmd && (address < 0 || s.address == address)) ? 1 : 0;
  return n;
}

// n is the total since the last ClearLog, not the number of new arrivals, so signals already
// logged satisfy the wait at once. The count is repeated here because SignalCount would lock
// m_logMu a second time.
bool TeamRoomServerFixture::WaitForSignals(uint32_t cmd, size_t n, int timeoutMs, int address) const {
  std::unique_lock<std::mutex> lock(m_logMu);
  return m_logCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t count = 0;
    for (const auto& s : m_signals) {
      count += (!s.large && s.cmd == cmd && (address < 0 || s.address == address)) ? 1 : 0;
    }
    return count >= n;
  });
}

std::vector<TeamRoomSignal> TeamRoomServerFixture::LargeSignals(uint32_t cmd) const {
  std::lock_guard<std::mutex> lock(m_logMu);
  std::vector<TeamRoomSignal> out;
  for (const auto& s : m_signals) {
    if (s.large && s.cmd == cmd) out.push_back(s);
  }
  return out;
}

// Same total-since-ClearLog rule as WaitForSignals, but for signals of the large-room kind.
bool TeamRoomServerFixture::WaitForLargeSignals(uint32_t cmd, size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_logMu);
  return m_logCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t count = 0;
    for (const auto& s : m_signals) count += (s.large && s.cmd == cmd) ? 1 : 0;
    return count >= n;
  });
}

std::vector<TeamRoomVoice> TeamRoomServerFixture::Voices() const {
  std::lock_guard<std::mutex> lock(m_logMu);
  return m_voices;
}

bool TeamRoomServerFixture::WaitForVoices(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_logMu);
  return m_logCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_voices.size() >= n; });
}

// An unknown room gives an empty list, the same as a room nobody has checked in to.
std::vector<uint32_t> TeamRoomServerFixture::Present(uint64_t roomId) const {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  std::vector<uint32_t> out;
  for (const auto& entry : m_rooms->byName) {
    if (entry.second.id != roomId) continue;
    for (const auto& peer : entry.second.present) out.push_back(peer.first);
  }
  return out;
}

// Gives 0 for an unknown room or an absent member, so 0 alone doesn't prove that the member is
// there.
uint32_t TeamRoomServerFixture::RoleOf(uint64_t roomId, uint32_t memberId) const {
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  for (const auto& entry : m_rooms->byName) {
    if (entry.second.id != roomId) continue;
    auto peer = entry.second.present.find(memberId);
    if (peer != entry.second.present.end()) return peer->second.role;
  }
  return 0;
}

// Polls every 2 ms, since changes of presence have no condition variable of their own. The count
// must equal n exactly, which lets a test wait for departures as well as arrivals.
bool TeamRoomServerFixture::WaitForPresent(uint64_t roomId, size_t n, int timeoutMs) const {
  const uint64_t end = SteadyMs() + static_cast<uint64_t>(timeoutMs);
  while (Present(roomId).size() != n) {
    if (SteadyMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Afterwards the WaitFor calls count from zero again. Rooms, present members and the malformed
// counter stay as they are.
void TeamRoomServerFixture::ClearLog() {
  std::lock_guard<std::mutex> lock(m_logMu);
  m_signals.clear();
  m_voices.clear();
  m_services.clear();
}

void TeamRoomServerFixture::Run() {
  std::vector<pollfd> fds;
  for (int fd : m_sockets) fds.push_back(pollfd{fd, POLLIN, 0});
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  std::vector<uint8_t> buf(65536);
  while (!m_stop.load()) {
    // Counted before each poll, also when nothing arrives, so the number keeps moving on an idle
    // server; Sync relies on this counter.
    m_passes.fetch_add(1);
    // The 20 ms limit is what lets the loop notice m_stop without traffic. Timeouts and failed
    // polls both go round again, as revents says nothing useful then.
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      sockaddr_in from = {};
      socklen_t fromLength = sizeof(from);
      // Reads one datagram per ready socket and pass. Others stay queued, and the next poll
      // returns at once for them, so no address starves the rest.
      const ssize_t n =
          recvfrom(fds[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n > 0 && from.sin_family == AF_INET) Handle(static_cast<int>(i), buf.data(), static_cast<size_t>(n), from);
    }
  }
}

// Empty input comes from a failed pack or a service function that has no answer; without this
// check it would go out as an empty datagram. The result of sendto is ignored, as with any lost
// UDP packet.
void TeamRoomServerFixture::SendTo(int address, const sockaddr_in& to, const std::string& bytes) {
  if (bytes.empty()) return;
  sendto(m_sockets[static_cast<size_t>(address)], bytes.data(), bytes.size(), 0,
         reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void TeamRoomServerFixture::Reply(int address, const sockaddr_in& to, const Room& room, uint32_t cmd,
                                  uint32_t memberId, const std::string& openId, uint32_t sn,
                                  const google::protobuf::MessageLite& body) {
  SendTo(address, to, PackServerSignal(Head(room.id, cmd, memberId, openId, sn), body, room.key));
}

// Sorts a datagram by kind and hands it on. What can't be tied to a known room and sender raises
// m_malformed and isn't logged.
void TeamRoomServerFixture::Handle(int address, const uint8_t* data, size_t length, const sockaddr_in& from) {
  zorvan::CDNVPacketView view;
  if (!zorvan::CDNVProtoMgr::SplitDatagram(data, static_cast<uint32_t>(length), &view)) {
    m_malformed.fetch_add(1);
    return;
  }
  // Held until the datagram is fully handled, so the helpers called below must not lock it again.
  std::lock_guard<std::mutex> lock(m_rooms->mu);
  if (view.kind == zorvan::CDNVPacketKind::kTeamData) {
    zorvan::CDNVTeamDataHead head;
    zorvan::CDNVProtoMgr::UnpackDataPkg(view.head, view.headLength, &head);
    Room* room = RoomById(head.roomid);
    if (room == nullptr) {
      m_malformed.fetch_add(1);
      return;
    }
    HandleVoice(address, *room, view, from);
    return;
  }
  if (view.kind == zorvan::CDNVPacketKind::kLiveData || view.kind == zorvan::CDNVPacketKind::kLiveSignal) {
    HandleLarge(address, view, from);
    return;
  }
  if (view.kind == zorvan::CDNVPacketKind::kService) {
    HandleService(address, view, from);
    return;
  }
  if (view.kind != zorvan::CDNVPacketKind::kTeamSignal) {
    m_malformed.fetch_add(1);
    return;
  }
  pb::VoipClient2AccessHead head;
  Room* room = nullptr;
  // If the head can't be read, room stays null and SignalOfSeated does the counting as malformed.
  if (zorvan::CDNVProtoMgr::UnpackSignalHead(view.head, static_cast<int32_t>(view.headLength), &head)) {
    room = RoomById(head.roomid());
  }
  TeamRoomSignal logged;
  if (!SignalOfSeated(address, room, false, head.uin(), head.memberid(), head.cmdtype(), head.sn(), &logged)) return;
  // Handled before it is logged, so that a test woken by the log entry finds the reply sent and
  // the room updated. After waiting for the final check-in, for instance, Present already lists
  // the member.
  HandleSignal(address, *room, head, view.body, view.bodyLength, from, &logged);
  LogSignal(logged);
}

// Checks that the open id has a seat in the room under this very member number, then fills the
// fields common to all commands. Being present isn't required, since a check-in comes before that.
// A large-room signal for an ordinary room is refused.
bool TeamRoomServerFixture::SignalOfSeated(int address, const Room* room, bool large, const std::string& uin,
                                           uint32_t memberId, uint32_t cmd, uint32_t sn, TeamRoomSignal* logged) {
  if (room == nullptr || (large && !room->large)) {
    m_malformed.fetch_add(1);
    return false;
  }
  auto seat = room->seats.find(uin);
  if (seat == room->seats.end() || seat->second != memberId) {
    m_malformed.fetch_add(1);
    return false;
  }
  logged->large = large;
  logged->cmd = cmd;
  logged->address = address;
  logged->roomId = room->id;
  logged->memberId = memberId;
  logged->openId = uin;
  logged->sn = sn;
  logged->arrivalMs = SteadyMs();
  return true;
}

// The sender is identified by its source address and the socket it wrote to, compared with the
// present members. A service packet from someone who hasn't checked in therefore counts as
// malformed.
void TeamRoomServerFixture::HandleService(int address, const zorvan::CDNVPacketView& view, const sockaddr_in& from) {
  for (const auto& entry : m_rooms->byName) {
    for (const auto& peer : entry.second.present) {
      if (peer.second.address != address || !SameAddress(peer.second.from, from)) continue;
      RoomServicePacket logged;
      logged.address = address;
      logged.roomId = entry.second.id;
      logged.memberId = peer.first;
      logged.tag = view.serviceTag;
      logged.message.assign(reinterpret_cast<const char*>(view.body), view.bodyLength);
      // Must come before the log step, which moves the packet away.
      if (m_serviceAnswer) SendTo(address, from, m_serviceAnswer(logged));
      {
        std::lock_guard<std::mutex> logLock(m_logMu);
        m_services.push_back(std::move(logged));
      }
      m_logCv.notify_all();
      return;
    }
  }
  m_malformed.fetch_add(1);
}

std::vector<RoomServicePacket> TeamRoomServerFixture::ServicePackets(uint32_t tag) const {
  std::lock_guard<std::mutex> lock(m_logMu);
  std::vector<RoomServicePacket> out;
  for (const auto& p : m_services) {
    if (p.tag == tag) out.push_back(p);
  }
  return out;
}

// n is again a total since the last ClearLog, here per tag.
bool TeamRoomServerFixture::WaitForServicePackets(uint32_t tag, size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_logMu);
  return m_logCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t count = 0;
    for (const auto& p : m_services) count += p.tag == tag ? 1 : 0;
    return count >= n;
  });
}

void TeamRoomServerFixture::LogSignal(const TeamRoomSignal& logged) {
  {
    std::lock_guard<std::mutex> logLock(m_logMu);
    m_signals.push_back(logged);
  }
  // Waiters with different conditions share m_logCv, so waking just one could pick a thread whose
  // condition is still false.
  m_logCv.notify_all();
}

void TeamRoomServerFixture::LogVoice(TeamRoomVoice logged) {
  {
    std::lock_guard<std::mutex> logLock(m_logMu);
    m_voices.push_back(std::move(logged));
  }
  m_logCv.notify_all();
}

// Runs under m_rooms->mu and fills the command-specific fields of the log entry. A body that can't
// be unpacked gets no answer, yet the signal is still logged with those fields at their defaults.
void TeamRoomServerFixture::HandleSignal(int address, Room& room, const pb::VoipClient2AccessHead& head,
                                         const uint8_t* body, uint32_t bodyLength, const sockaddr_in& from,
                                         TeamRoomSignal* logged) {
  // The unpacker takes the key in two halves: 0x9F357ABD7A4C7B1D gives low 0x7A4C7B1D and high
  // 0x9F357ABD.
  const uint32_t keyLow = static_cast<uint32_t>(room.key);
  const uint32_t keyHigh = static_cast<uint32_t>(room.key >> 32);
  const int32_t n = static_cast<int32_t>(bodyLength);
  const bool silent = m_silent[static_cast<size_t>(address)];
  const uint32_t memberId = head.memberid();
  const std::string& openId = head.uin();
  switch (head.cmdtype()) {
    case pb::VOIP_CMD_CHECKIN_REQ: {
      pb::VoipCheckInReq req;
      if (!zorvan::CDNVProtoMgr::UnpackTeamBody(body, n, &req, keyLow, keyHigh)) break;
      logged->clientIp = req.clientip();
      logged->clientPort = req.client_port();
      int& drop = m_dropCheckins[static_cast<size_t>(address)];
      // A silent address uses up the drop count too, so the two settings don't add up one after
      // the other.
      if (silent || drop > 0) {
        if (drop > 0) --drop;
        break;
      }
      // Check-in has two steps. A request with a zero address is told the address the server sees;
      // one that names an address gets the ready answer below and makes the member present.
      if (req.clientip() == 0 && req.client_port() == 0) {
        pb::VoipCheckInRsp rsp;
        rsp.set_clientip(ntohl(from.sin_addr.s_addr));
        rsp.set_client_port(ntohs(from.sin_port));
        Reply(address, from, room, pb::VOIP_CMD_CHECKIN_RSP, memberId, openId, head.sn(), rsp);
        break;
      }
      pb::VoipCheckInReady ready;
      ready.set_checkin_cnt(2);
      // The list is built before the sender is entered. The id check still matters for a repeated
      // check-in, where the sender is already present.
      for (const auto& peer : room.present) {
        if (peer.first == memberId) continue;
        pb::MemInfo* m = ready.add_mem_list();
        m->set_memberid(peer.first);
        m->set_member_ipport(IpPort(peer.second.from));
        m->set_uin(peer.second.openId);
      }
      // Creates the entry or overwrites its address, so a member who checks in again from another
      // port or on another socket is reached there from now on.
      Peer& self = room.present[memberId];
      self.address = address;
      self.from = from;
      self.openId = openId;
      Reply(address, from, room, pb::VOIP_CMD_CHECKIN_READY, memberId, openId, head.sn(), ready);
      break;
    }
    case pb::VOIP_CMD_CYCLE_STAT_REQ: {
      pb::VoipStatReq req;
      if (!zorvan::CDNVProtoMgr::UnpackTeamBody(body, n, &req, keyLow, keyHigh)) break;
      logged->lossRate = req.lossrate();
      logged->rtt = req.rtt();
      // Comes after the logging, so a test can still read the reported figures of a silent
      // address.
      if (silent) break;
      pb::VoipStatRsp rsp;
      rsp.set_uplossrate(m_upLossRate);
      Reply(address, from, room, pb::VOIP_CMD_CYCLE_STAT_RSP, memberId, openId, head.sn(), rsp);
      break;
    }
    // This closes an exchange that SendVerifyRequest began, so nothing is sent back.
    case pb::VOIP_CMD_VERIFY_RSP: {
      pb::VoipVerifyIpRsp rsp;
      if (!zorvan::CDNVProtoMgr::UnpackTeamBody(body, n, &rsp, keyLow, keyHigh)) break;
      logged->clientIp = rsp.clientip();
      logged->clientPort = rsp.client_port();
      break;
    }
    case pb::VOIP_CMD_AUDIO_OPEN_REQ:
    case pb::VOIP_CMD_AUDIO_CLOSE_REQ: {
      pb::OpenVoiceReq req;  // the close request has the same fields
      if (!zorvan::CDNVProtoMgr::UnpackTeamBody(body, n, &req, keyLow, keyHigh)) break;
      logged->clientIp = req.clientip();
      logged->clientPort = req.client_port();
      if (silent) break;
      pb::OpenVoiceRsp rsp;
      rsp.set_clientip(req.clientip());
      rsp.set_client_port(req.client_port());
      // Open and close share this code and differ only in the answer's command.
      const uint32_t answer =
          head.cmdtype() == pb::VOIP_CMD_AUDIO_OPEN_REQ ? pb::VOIP_CMD_AUDIO_OPEN_RSP : pb::VOIP_CMD_AUDIO_CLOSE_RSP;
      Reply(address, from, room, answer, memberId, openId, head.sn(), rsp);
      break;
    }
    case pb::VOIP_CMD_COORDINATE_REQ: {
      pb::CoordinateReq req;
      if (!zorvan::CDNVProtoMgr::UnpackTeamBody(body, n, &req, keyLow, keyHigh)) break;
      logged->x = req.x();
      logged->y = req.y();
      logged->z = req.z();
      logged->r = req.r();
      if (silent) break;
      Reply(address, from, room, pb::VOIP_CMD_COORDINATE_RSP, memberId, openId, head.sn(), pb::CoordinateRsp());
      break;
    }
    case pb::VOIP_CMD_SYNCHRONIZE_MEMINFO: {
      pb::SynchronizeMemInfo sync;
      if (!zorvan::CDNVProtoMgr::UnpackTeamBody(body, n, &sync, keyLow, keyHigh)) break;
      logged->status = sync.status();
      for (const pb::MemInfo& d : sync.dst_member()) logged->destinations.push_back(d.memberid());
      auto sender = room.present.find(memberId);
      // Only a member that is present and writes from its checked-in address is relayed or
      // removed. Otherwise the signal is just logged, with its destinations.
      if (sender == room.present.end() || !SameAddress(sender->second.from, from)) break;
      if (!silent) {
        // Relayed with the sender as its source member, to the listed members or to all others.
        if (!sync.has_src_member()) {
          // Filled in only when the sender left it out; a source member given in the request is
          // passed on as it came.
          sync.mutable_src_member()->set_memberid(memberId);
          sync.mutable_src_member()->set_member_ipport(IpPort(from));
          sync.mutable_src_member()->set_uin(openId);
        }
        // Packed once for all receivers with the sender's own head, so they see its command,
        // member id and sn.
        const std::string relay = PackServerSignal(head, sync, room.key);
        for (const auto& peer : room.present) {
          if (peer.first == memberId) continue;
          // An empty destination list means everyone else: with members 1, 2 and 3 present and 1
          // sending, an empty list reaches 2 and 3, while a list of 3 reaches only 3.
          bool listed = sync.dst_member_size() == 0;
          for (const pb::MemInfo& d : sync.dst_member()) listed = listed || d.memberid() == peer.first;
          if (listed) SendTo(peer.second.address, peer.second.from, relay);
        }
      }
      // Status 521 takes the member out after the relay, so the others still hear of it, and even
      // on a silent address. The seat stays, so a new check-in with the same number works.
      if (sync.status() == 521) room.present.erase(memberId);
      break;
    }
    default:
      break;
  }
}

// Stricter than for signals: a seat isn't enough, the member must be present and write from its
// checked-in address. Voice sent before check-in or after leaving counts as malformed.
bool TeamRoomServerFixture::VoiceOfSeated(int address, const Room& room, const zorvan::CDNVPacketView& view,
                                          uint32_t memberId, uint32_t seq, uint8_t mode, const sockaddr_in& from,
                                          TeamRoomVoice* logged) {
  auto sender = room.present.find(memberId);
  if (sender == room.present.end() || !SameAddress(sender->second.from, from)) {
    m_malformed.fetch_add(1);
    return false;
  }
  logged->address = address;
  logged->roomId = room.id;
  logged->memberId = static_cast<uint16_t>(memberId);
  logged->seq = seq;
  logged->mode = mode;
  logged->headLength = static_cast<uint16_t>(view.headLength);
  logged->payload.assign(reinterpret_cast<const char*>(view.body), view.bodyLength);
  return true;
}

void TeamRoomServerFixture::HandleVoice(int address, Room& room, const zorvan::CDNVPacketView& view,
                                        const sockaddr_in& from) {
  zorvan::CDNVTeamDataHead head;
  zorvan::CDNVProtoMgr::UnpackDataPkg(view.head, view.headLength, &head);
  TeamRoomVoice logged;
  if (!VoiceOfSeated(address, room, view, head.memberid, head.seq, head.mode, from, &logged)) return;
  // Receiver ids follow the 16-byte data head when the sender names them.
  for (uint32_t i = 0; i < (view.headLength - zorvan::kCDNVTeamDataHeadSize) / 2; ++i) {
    logged.targets.push_back(zorvan::GetBE16(view.head + zorvan::kCDNVTeamDataHeadSize + 2 * i));
  }
  if (!m_silent[static_cast<size_t>(address)]) {
    // Relayed as a plain packet under the sender's member id and sequence.
    zorvan::CDNVProtoDataPkg relay(room.id, head.memberid, head.seq, view.body,
                                   static_cast<int32_t>(view.bodyLength), head.mode == 4 ? 0 : head.mode,
                                   zorvan::kCDNVFlavourTeam, 0);
    // Mode 4 goes out as mode 0, other modes unchanged. If packing fails nothing is relayed, but
    // the voice is still logged.
    if (relay.Pack()) {
      const std::string bytes(reinterpret_cast<const char*>(relay.GetData()), relay.GetLength());
      for (const auto& peer : room.present) {
        if (peer.first == head.memberid) continue;
        // As with member sync, no named receivers means everyone but the sender.
        bool listed = logged.targets.empty();
        for (uint16_t t : logged.targets) listed = listed || t == peer.first;
        if (listed) SendTo(peer.second.address, peer.second.from, bytes);
      }
    }
  }
  // Logged last, so once WaitForVoices returns for this packet its relays have been sent; silent
  // addresses log too.
  LogVoice(std::move(logged));
}

// Passes on the pass counter that Run raises before each poll, so it needs the server thread to be
// running.
bool TeamRoomServerFixture::Sync(int timeoutMs) const { return WaitUntilRead(m_sockets, m_passes, timeoutMs); }

}  // namespace nvtest
