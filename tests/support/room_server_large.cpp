// The large mode of the loopback room server: check-in with the member's role, heartbeats, role
// requests with their answers, audio open and close, exits, and the relay of the speakers' voice
// to the other members.
#include <arpa/inet.h>

#include "pb_gen/interact_live_access_client.pb.h"
#include "src/proto/cdnv_proto.h"
#include "src/proto/cdnv_proto_data.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "tests/support/team_room_server_fixture.h"

namespace nvtest {

namespace live = interact_live::access_client;

namespace {

live::InteractLiveAccessClientSignalHead LargeHead(uint64_t roomId, uint32_t cmd, uint32_t memberId,
                                                  const std::string& openId, uint32_t sn, int32_t errorNo) {
  live::InteractLiveAccessClientSignalHead head;
  head.set_cmdtype(cmd);
  head.set_version(0);
  head.set_busid(TeamRoomServerFixture::kLargeBusinessId);
  head.set_roomid(roomId);
  head.set_memberid(memberId);
  head.set_uin(openId);
  head.set_sn(sn);
  head.set_error_no(errorNo);
  return head;
}

// The body of a request, parsed whole; false for one that does not parse.
template <class Body>
bool ParseBody(const uint8_t* body, uint32_t length, Body* out) {
  return zorvan::CDNVProtoMgr::ParseMessage(out, body, static_cast<int32_t>(length));
}

}  // namespace

// Builds a signal that answers no request, hence sn 0, and hands the bytes to the caller instead
// of sending them.
std::string TeamRoomServerFixture::LargeSignalPacket(uint64_t roomId, uint32_t cmd, uint32_t memberId,
                                                     const std::string& openId,
                                                     const google::protobuf::MessageLite& body, int32_t errorNo) const {
  return PackServerSignal(LargeHead(roomId, cmd, memberId, openId, 0, errorNo), body);
}

// Repeats the sn passed in, so that a reply carries the number of its request. errorNo travels in
// the head, which lets a refused request still have an ordinary reply body.
void TeamRoomServerFixture::LargeReply(int address, const sockaddr_in& to, const Room& room, uint32_t cmd,
                                       uint32_t memberId, const std::string& openId, uint32_t sn,
                                       const google::protobuf::MessageLite& body, int32_t errorNo) {
  SendTo(address, to, PackServerSignal(LargeHead(room.id, cmd, memberId, openId, sn, errorNo), body));
}

// Tells the member which IP and port the server has on record for it, sent to that same recorded
// address. The result is true without waiting for anything: the member's answer comes in later as
// a VERIFY_RSP signal, which HandleLargeSignal only logs.
bool TeamRoomServerFixture::SendLargeVerifyRequest(const Room& room, uint32_t memberId, const Peer& peer) {
  live::InteractLiveVerifyIpReq body;
  body.set_clientip(ntohl(peer.from.sin_addr.s_addr));
  body.set_client_port(ntohs(peer.from.sin_port));
  LargeReply(peer.address, peer.from, room, live::INTERACT_LIVE_CMD_VERIFY_REQ, memberId, peer.openId, 0, body);
  return true;
}

// Sorts packets by kind: live data goes to HandleLargeVoice, everything else is read as a signal.
// For signals the log entry is begun by SignalOfSeated, completed by HandleLargeSignal and stored
// last, so that it includes the fields read from the body.
void TeamRoomServerFixture::HandleLarge(int address, const zorvan::CDNVPacketView& view, const sockaddr_in& from) {
  if (view.kind == zorvan::CDNVPacketKind::kLiveData) {
    zorvan::CDNVLiveDataHead head;
    zorvan::CDNVProtoMgr::UnpackDataPkg(view.head, view.headLength, &head);
    Room* room = RoomById(head.roomid);
    // Voice for an unknown room, or for a room that is not in large mode, is counted as malformed
    // and dropped.
    if (room == nullptr || !room->large) {
      m_malformed.fetch_add(1);
      return;
    }
    HandleLargeVoice(address, *room, view, from);
    return;
  }
  live::InteractLiveAccessClientSignalHead head;
  // Stays null when the head does not unpack or names no known room. The dereference further down
  // relies on SignalOfSeated having returned true.
  Room* room = nullptr;
  if (zorvan::CDNVProtoMgr::UnpackSignalHead(view.head, static_cast<int32_t>(view.headLength), &head)) {
    room = RoomById(head.roomid());
  }
  TeamRoomSignal logged;
  if (!SignalOfSeated(address, room, true, head.uin(), head.memberid(), head.cmdtype(), head.sn(), &logged)) return;
  logged.busId = head.busid();
  HandleLargeSignal(address, *room, head, view.body, view.bodyLength, from, &logged);
  LogSignal(logged);
}

// Cases that answer copy the body's fields into the log entry before they test silent, so a muted
// address still leaves a full entry. A body that does not parse leaves its case at once: nothing
// is sent and the room does not change, but HandleLarge still logs the signal.
void TeamRoomServerFixture::HandleLargeSignal(int address, Room& room,
                                              const live::InteractLiveAccessClientSignalHead& head,
                                              const uint8_t* body, uint32_t bodyLength, const sockaddr_in& from,
                                              TeamRoomSignal* logged) {
  const bool silent = m_silent[static_cast<size_t>(address)];
  const uint32_t memberId = head.memberid();
  const std::string& openId = head.uin();
  const uint32_t sn = head.sn();
  switch (head.cmdtype()) {
    case live::INTERACT_LIVE_CMD_CHECKIN_REQ: {
      live::InteractLiveCheckInReq req;
      if (!ParseBody(body, bodyLength, &req)) break;
      logged->clientIp = req.clientip();
      logged->clientPort = req.client_port();
      logged->role = req.role();
      // A reference, so the decrement lasts: with a count of 2, two check-ins are logged but not
      // answered and the third goes on. Check-ins to a silent address use up the count too.
      int& drop = m_dropCheckins[static_cast<size_t>(address)];
      if (silent || drop > 0) {
        if (drop > 0) --drop;
        break;
      }
      // Check-in takes two steps. A request with neither IP nor port is answered with the address
      // the packet came from, and the member is not yet present. The client then repeats the
      // request with an address filled in, and that one enters it in the room.
      if (req.clientip() == 0 && req.client_port() == 0) {
        live::InteractLiveCheckInRsp rsp;
        rsp.set_clientip(ntohl(from.sin_addr.s_addr));
        rsp.set_client_port(ntohs(from.sin_port));
        LargeReply(address, from, room, live::INTERACT_LIVE_CMD_CHECKIN_RSP, memberId, openId, sn, rsp);
        break;
      }
      // Adds the member, or overwrites its entry on a repeated check-in, so that relayed voice
      // follows a client that comes back from another port.
      Peer& self = room.present[memberId];
      self.address = address;
      self.from = from;
      self.openId = openId;
      self.role = req.role();
      live::InteractLiveCheckInReady ready;
      ready.set_checkin_cnt(2);
      LargeReply(address, from, room, live::INTERACT_LIVE_CMD_CHECKIN_READY, memberId, openId, sn, ready);
      break;
    }
    case live::INTERACT_LIVE_CMD_HEARTBEAT_REQ: {
      live::InteractLiveHeartbeatReq req;
      if (!ParseBody(body, bodyLength, &req)) break;
      logged->clientIp = req.clientip();
      logged->clientPort = req.client_port();
      if (silent) break;
      live::InteractLiveHeartbeatRsp rsp;
      // Reports where this packet came from, which shows the client a changed mapping; the address
      // stored in room.present is not updated.
      rsp.set_clientip(ntohl(from.sin_addr.s_addr));
      rsp.set_client_port(ntohs(from.sin_port));
      LargeReply(address, from, room, live::INTERACT_LIVE_CMD_HEARTBEAT_RSP, memberId, openId, sn, rsp);
      break;
    }
    case live::INTERACT_LIVE_CMD_CHANGEROLE_REQ: {
      live::InteractLiveChangeRoleReq req;
      if (!ParseBody(body, bodyLength, &req)) break;
      logged->role = req.role();
      auto self = room.present.find(memberId);
      // Only a member that has checked in, and only from the address it used then, can change its
      // role; other requests get no answer.
      if (silent || self == room.present.end() || !SameAddress(self->second.from, from)) break;
      // With a scripted m_roleError the stored role stays as it was, while the reply still names
      // the requested role and carries the error in its head.
      if (m_roleError == 0) self->second.role = req.role();
      live::InteractLiveChangeRoleRsp rsp;
      rsp.set_role(req.role());
      LargeReply(address, from, room, live::INTERACT_LIVE_CMD_CHANGEROLE_RSP, memberId, openId, sn, rsp, m_roleError);
      break;
    }
    case live::INTERACT_LIVE_CMD_VERIFY_RSP: {
      live::InteractLiveVerifyIpRsp rsp;
      if (!ParseBody(body, bodyLength, &rsp)) break;
      logged->clientIp = rsp.clientip();
      logged->clientPort = rsp.client_port();
      break;
    }
    case live::INTERACT_LIVE_CMD_AUDIO_OPEN_REQ:
    case live::INTERACT_LIVE_CMD_AUDIO_CLOSE_REQ: {
      live::InteractLiveOpenVoiceReq req;  // the close request has the same fields
      if (!ParseBody(body, bodyLength, &req)) break;
      logged->clientIp = req.clientip();
      logged->clientPort = req.client_port();
      if (silent) break;
      live::InteractLiveOpenVoiceRsp rsp;
      // Echoes the address the client claimed, unlike the heartbeat, which reports the observed
      // one.
      rsp.set_clientip(req.clientip());
      rsp.set_client_port(req.client_port());
      const uint32_t answer = head.cmdtype() == live::INTERACT_LIVE_CMD_AUDIO_OPEN_REQ
                                  ? live::INTERACT_LIVE_CMD_AUDIO_OPEN_RSP
                                  : live::INTERACT_LIVE_CMD_AUDIO_CLOSE_RSP;
      LargeReply(address, from, room, answer, memberId, openId, sn, rsp);
      break;
    }
    case live::INTERACT_LIVE_CMD_EXIT_REQ: {
      live::InteractLiveExitReq req;
      if (!ParseBody(body, bodyLength, &req)) break;
      logged->clientIp = req.clientip();
      logged->clientPort = req.client_port();
      logged->role = req.role();
      auto self = room.present.find(memberId);
      // The address must match, so a late exit from an old port does not remove a member that has
      // since checked in from a new one. An exit gets no reply.
      if (self != room.present.end() && SameAddress(self->second.from, from)) room.present.erase(self);
      break;
    }
    default:
      break;
  }
}

void TeamRoomServerFixture::HandleLargeVoice(int address, Room& room, const zorvan::CDNVPacketView& view,
                                             const sockaddr_in& from) {
  zorvan::CDNVLiveDataHead head;
  zorvan::CDNVProtoMgr::UnpackDataPkg(view.head, view.headLength, &head);
  TeamRoomVoice logged;
  logged.large = true;
  // Has to come before the role lookup below, because at() throws for a member that is not
  // present.
  if (!VoiceOfSeated(address, room, view, head.memberid, head.seq, head.mode, from, &logged)) return;
  // Only a speaker is heard: the audience's voice stops here.
  const bool speaker = room.present.at(head.memberid).role == kLargeRoomSpeaker;
  // Voice from the audience or to a silent address is still logged, with relayed false.
  logged.relayed = speaker && !m_silent[static_cast<size_t>(address)];
  if (logged.relayed) {
    // Packed anew with the speaker's member id and seq and an unchanged body, so listeners can
    // tell who speaks and in what order. One packet serves all receivers.
    zorvan::CDNVProtoDataPkg relay(room.id, head.memberid, head.seq, view.body, static_cast<int32_t>(view.bodyLength),
                                   1, zorvan::kCDNVFlavourLive, kLargeBusinessId);
    if (relay.Pack()) {
      const std::string bytes(reinterpret_cast<const char*>(relay.GetData()), relay.GetLength());
      for (const auto& peer : room.present) {
        // The speaker gets no echo. Each peer is sent to through the server address it checked in
        // on, which may differ from the one the voice reached.
        if (peer.first != head.memberid) SendTo(peer.second.address, peer.second.from, bytes);
      }
    }
  }
  LogVoice(std::move(logged));
}

}  // namespace nvtest
