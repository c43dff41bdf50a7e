// The large room's traffic with its access address: the dispatch of each received datagram by its
// first bytes (large-room signalling, voice, in-room service replies), the received voice handed to
// the facade, the engine's voice sent, and the receiver switched on and off.
#include <cstring>

#include "pb_gen/interact_live_access_client.pb.h"
#include "src/big_room_agent.h"
#include "src/proto/cdnv_proto_reciver.h"
#include "src/proto/wire_bytes.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace live = interact_live::access_client;

namespace {

// The largest payload whose packet (prefix and 22-byte header) fits a datagram of a room socket.
constexpr int kMaxVoicePayload = static_cast<int>(kCDNVMaxDatagram - kCDNVPrefixSize - kCDNVLiveDataHeadSize);

// Process-wide: the first received packet and every hundredth logged.
std::atomic<uint64_t> g_voiceReceived{0};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Task thread: the dispatch.

void BigRoomAgent::HandleDatagram(const uint8_t* data, int length) {
  // Cleared for each datagram and set again by DealWithData once a voice head unpacks, so after
  // the call it tells whether this datagram carried voice.
  m_bContinueRecv = false;
  Q_StreamStat(m_roomName.c_str(), 1, 0);
  if (data == nullptr || length <= 0) return;
  // Reading the magic takes two bytes; a one-byte datagram gets 0 instead of a read past its end.
  const uint16_t magic = length >= 2 ? GetBE16(data) : 0;
  if (magic == kCDNVMagicLiveSignal || magic == kCDNVMagicLiveData) {
    DealWithCDNPkg(data, length);
    return;
  }
  if (HandleServicePacket(data, length)) return;
  NV_LOG_FIRST(20, 5, "DealWithPkg Get A package with error magic number!");
  m_unrecognised.fetch_add(1);
}

void BigRoomAgent::DealWithCDNPkg(const uint8_t* data, int length) {
  CDNVPacketView view;
  // A datagram that does not split is dropped here, with no stat and no addition to
  // m_unrecognised.
  if (!SplitRoomDatagram(data, length, kCDNVMagicLiveSignal, &view)) return;
  if (view.kind == CDNVPacketKind::kLiveSignal) {
    DealWithSignal(view);
  } else {
    DealWithData(view);
  }
}

// Decodes the head first, since its command decides which message the body is parsed as. A body
// that fails to parse ends the handling, so no reply is acted on with half-filled fields.
void BigRoomAgent::DealWithSignal(const CDNVPacketView& view) {
  const char* stream = m_roomName.c_str();
  live::InteractLiveAccessClientSignalHead head;
  if (!ReadSignalHead(view, &head)) return;
  // Keeps the last non-zero error: a later signal with error 0 does not clear it.
  if (head.error_no() != 0) m_stat.m_lastSignalValue = head.error_no();
  const uint8_t* body = view.body;
  const int32_t bodyLength = static_cast<int32_t>(view.bodyLength);
  // Bodies are plain; each is parsed whole (a body with bytes that do not parse is dropped).
  auto parse = [&](google::protobuf::MessageLite* message, const char* error) {
    if (CDNVProtoMgr::ParseMessage(message, body, bodyLength)) return true;
    Q_StreamStat(stream, 2, 0);
    NV_LOG_FIRST(20, 5, "%s", error);
    return false;
  };
  switch (head.cmdtype()) {
    case live::INTERACT_LIVE_CMD_CHECKIN_RSP: {
      LOGI("Got VOIP_CMD_CHECKIN_RSP Package");
      live::InteractLiveCheckInRsp rsp;
      if (parse(&rsp, "CDNVProtoMgr::UnpackCheckinRsp Error!")) DealCheckinReply(rsp.clientip(), rsp.client_port());
      return;
    }
    case live::INTERACT_LIVE_CMD_CHECKIN_READY: {
      LOGI("Got VOIP_CMD_CHECKIN_READY Package");
      // Cleared before the body is parsed, so the arrival of the ready signal is enough, whatever
      // its body holds.
      m_checkinSendMs = 0;
      live::InteractLiveCheckInReady ready;  // its check-in count is not used
      if (parse(&ready, " CDNVProtoMgr::UnpackCheckinReady Error")) DealCheckinReady();
      return;
    }
    case live::INTERACT_LIVE_CMD_VERIFY_REQ: {
      LOGI("Got VOIP_CMD_VERIFY_REQ Package");
      live::InteractLiveVerifyIpReq req;
      if (parse(&req, " CDNVProtoMgr::UnpackVerifyReq Error")) AnswerVerify(req.clientip(), req.client_port());
      return;
    }
    case live::INTERACT_LIVE_CMD_HEARTBEAT_RSP: {
      LOGI("Got INTERACT_LIVE_CMD_HEARTBEAT_RSP Package");
      live::InteractLiveHeartbeatRsp rsp;
      if (!parse(&rsp, " CDNVProtoMgr::UnpackHBRsp Error")) return;
      // The heartbeat's answer time, from the send and reply stamps.
      m_stat.m_statReplyTime = RoomStatBlock::Now();
      m_stat.AddRtt(m_stat.m_statReplyTime, m_stat.m_statTime);
      return;
    }
    case live::INTERACT_LIVE_CMD_CHANGEROLE_RSP: {
      LOGI("Got INTERACT_LIVE_CMD_CHANGEROLE_RSP Package");
      live::InteractLiveChangeRoleRsp rsp;
      // The role comes from the body but the outcome from the head's error number, so DealRoleRsp
      // needs both.
      if (parse(&rsp, " CDNVProtoMgr::UnpackRoleRsp Error")) DealRoleRsp(rsp.role(), head.error_no());
      return;
    }
    case live::INTERACT_LIVE_CMD_AUDIO_OPEN_RSP:
    case live::INTERACT_LIVE_CMD_AUDIO_CLOSE_RSP:
      return;  // the receiver's replies change nothing
    default:
      // An unknown command adds to m_unrecognised as well as the stat; a known command with a bad
      // body adds to the stat alone.
      Q_StreamStat(stream, 2, 0);
      NV_LOG_FIRST(20, 5, "Error Signal Message!");
      m_unrecognised.fetch_add(1);
      return;
  }
}

// Reports the join between the begin and end steps. If BeginCheckinReady returns false in any
// status other than check-in two, the end step still runs but nobody is notified.
void BigRoomAgent::DealCheckinReady() {
  if (BeginCheckinReady()) {
    NotifyJoinResult(kRoomJoined, m_roomName.c_str(), GetMemberId());
  } else if (m_nStatus.load() == STATUS_CHECK_2) {
    return;  // no notify: the room stays in check-in two until the join time-out
  }
  EndCheckinReady();
}

void BigRoomAgent::DealWithData(const CDNVPacketView& view) {
  CDNVProtoDataPkg pkt;
  if (!CDNVProtoMgr::UnpackDataPkg(view.head, view.headLength, &pkt.m_liveHead)) {
    Q_StreamStat(m_roomName.c_str(), 2, 0);
    NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackDataPkg");
    m_unrecognised.fetch_add(1);
    return;
  }
  // The payload pointer is taken from the view without a copy here, so the datagram's buffer must
  // stay valid until DealDataPkg returns.
  pkt.m_payload = view.body;
  pkt.m_payloadLength = static_cast<int32_t>(view.bodyLength);
  pkt.m_flavour = kCDNVFlavourLive;
  // The kind handed to the facade is the last package type shifted by 2: type 0 goes out as 2,
  // type 1 as 3.
  pkt.m_dataKind = static_cast<uint32_t>(m_lastPackageType + 2);
  // Set before DealDataPkg, so it stays true even when the voice is then dropped, for example
  // because the speaker is off.
  m_bContinueRecv = true;
  DealDataPkg(pkt);
}

// Counts the packet first, then tests the reasons to drop it, and last hands it to the notify.
// Each drop sends stat 4 and each packet passed on sends stat 5.
void BigRoomAgent::DealDataPkg(const CDNVProtoDataPkg& pkt) {
  const char* stream = m_roomName.c_str();
  const uint32_t sender = pkt.m_liveHead.memberid;
  const uint32_t seq = pkt.m_liveHead.seq;
  const int length = pkt.m_payloadLength;
  // fetch_add returns the count before this packet, so packets 1, 101, 201 and so on are logged.
  if (g_voiceReceived.fetch_add(1) % 100 == 0) LOGI("BigRoomAgent Get Voice Data 100 Package with Length %d", length);
  ++m_stat.m_secondRecvCount;
  m_stat.m_lastVoiceRecvSec = RoomStatBlock::NowSeconds();
  // Fed before any drop test: a packet discarded below did arrive, and leaving its sequence number
  // out would make it look lost.
  m_stat.m_loss.Add(seq);
  Q_StreamStat(stream, 6, static_cast<int>(seq));
  if (length < 4) {
    Q_StreamStat(stream, 4, 0);
    LOGD("DealDataPkg with lenght <4 lenght:%d", length);
    return;
  }
  if (!m_bSpeakerOn.load()) {
    Q_StreamStat(stream, 4, 0);
    return;
  }
  IRoomAgentNotify* notify = Notify();
  if (notify == nullptr) {
    Q_StreamStat(stream, 4, 0);
    NV_LOG_FIRST(20, 5, "_notify is NULL");
    return;
  }
  // Drops the member's own voice when it comes back from the room, and the voice of members that
  // were muted locally.
  if (sender == m_memberId.load() || IsMemberForbidden(sender)) {
    Q_StreamStat(stream, 4, 0);
    return;
  }
  Q_StreamStat(stream, 5, 0);
  LOGD("Pass to Kiv with lenght %d", length);
  ++m_stat.m_voiceReceived;
  // Loaded once so both halves passed below belong to the same room id. An id of 0x100000002 is
  // passed as low half 2 and high half 1.
  const uint64_t roomId = m_roomId.load();
  notify->OnRecvVoiceData(pkt.m_payload, length, static_cast<uint32_t>(roomId), static_cast<uint32_t>(roomId >> 32),
                          static_cast<int>(sender), static_cast<int>(seq), static_cast<int>(pkt.m_dataKind));
  // Moves after the notify has returned, while m_voiceReceived moved before the call.
  ++m_stat.m_receivedCount;
}

// ---------------------------------------------------------------------------------------------
// Voice out (the engine's capture thread) and the receiver (task thread).

int BigRoomAgent::SendVoice(const void* data, int length) {
  const char* stream = m_roomName.c_str();
  // Voice goes out while the room is ready and while a role request waits.
  const int32_t status = m_nStatus.load();
  // Both comparisons use the one loaded status. With two loads, a change from ROLE_REQ to READY
  // between them could fail both tests and refuse a valid frame.
  const int refused =
      VoiceSendRefusal(data, length, kMaxVoicePayload, status == STATUS_READY || status == STATUS_ROLE_REQ);
  if (refused != 0) return refused;
  // The sequence number is drawn after the refusal test, so a refused frame uses none, while one
  // that fails in packing or sending has used its number up.
  CDNVProtoDataPkg pkt(m_roomId.load(), m_memberId.load(), NextVoiceSeq(), static_cast<const uint8_t*>(data), length,
                       static_cast<uint32_t>(m_roomMode.load()), kCDNVFlavourLive, m_busId);
  if (!pkt.Pack()) {
    Q_StreamStat(stream, 102, 0);
    LOGE("Pack Voice Data Pakcage  Error");
    return 125;
  }
  const int rc = Send(pkt.GetData(), static_cast<int>(pkt.GetLength()), 0, 0, 2);
  if (rc != 0) {
    Q_StreamStat(stream, 102, 0);
    return rc;
  }
  // Reached when Send returned 0, so failed frames are not counted as sent.
  CountVoiceSent(length, 5);
  return 0;
}

void BigRoomAgent::EnableReceiverRoutine(int32_t, int32_t enable, void* data) {
  // Before a join has started the request is dropped, not kept for later.
  if (!m_bJoinStarted.load()) return;
  const char* text = enable ? "enable" : "disable";
  if (data != nullptr) {
    // The data must hold a whole key. Without data, the key of the previous call stays in use for
    // the requests below.
    memcpy(&m_receiverKey, data, sizeof(m_receiverKey));
    // The copied name may fill its array to the last byte; the forced terminator keeps later
    // string reads inside it.
    m_receiverKey.name[sizeof(m_receiverKey.name) - 1] = '\0';
    Q_SubReturn(&m_receiverKey, "EnableReciver", 0, 5, "%s", text);
  }
  // DealWithSignal ignores the replies, so nothing here resends a lost request; sending three
  // copies covers the loss of two.
  for (int i = 0; i < 3; ++i) {
    if (enable) {
      CDNVProtoOpenVoiceReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort,
                                m_receiverKey.id, kCDNVFlavourLive, m_busId);
      SendSignal(&req);
    } else {
      CDNVProtoCloseVoiceReqReq req(m_roomId.load(), m_memberId.load(), m_openId, m_clientIp, m_clientPort,
                                    m_receiverKey.id, kCDNVFlavourLive, m_busId);
      SendSignal(&req);
    }
  }
}

}  // namespace zorvan
