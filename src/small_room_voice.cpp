// The team room's voice: packets of the engine sent to the access address (with the custom id and
// the audience), received packets handed to the facade, and the RTT probes carried as voice.
#include "src/small_room_agent.h"

#include <cstring>

#include "src/proto/wire_bytes.h"
#include "src/small_room_agent_detail.h"
#include "utils/src/log/log.h"

namespace zorvan {

using namespace small_room;

namespace {

// The largest payload of a plain data packet that still fits one datagram.
constexpr int kMaxPlainPayload = static_cast<int>(kCDNVMaxDatagram - kCDNVPrefixSize - kCDNVTeamDataHeadSize);

// Process-wide counters (first packet and every hundredth logged; probe sequence numbers).
std::atomic<uint32_t> g_voiceReceived{0};
std::atomic<uint32_t> g_probeSeq{0};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Voice.

int SmallRoomAgent::SendVoice(const void* data, int length) {
  const char* stream = m_roomName.c_str();
  const bool sending = !IsStatus(m_nStatus.load(), {STATUS_IDLE, STATUS_JOIN, STATUS_ROOMINFO, STATUS_CHECK_1,
                                                    STATUS_CHECK_2, STATUS_QUIT, STATUS_FIN});
  // The packet, headers and all, must fit one datagram: the receiving side reads no more.
  const int refused = VoiceSendRefusal(data, length, kMaxPlainPayload, sending);
  if (refused != 0) return refused;
  const uint8_t* payload = static_cast<const uint8_t*>(data);
  int payloadLength = length;
  uint8_t extended[kBufferBytes];  // this call's own copy, only when the custom id is added
  if (m_bAppendCustomId.load() && !IsEndOfStream(data, length) && HasHeaderFlag(data, length)) {
    // The custom-id record goes where the trailer was; the trailer follows it with its length
    // grown by the record.
    if (length < kTrailerBytes) {
      Q_StreamStat(stream, 102, 0);
      return kRoomBadBuffer;
    }
    memcpy(extended, data, static_cast<size_t>(length));
    const int at = length - kTrailerBytes;
    const uint16_t areaLength = GetLE16(extended + at);
    const uint8_t trailerType = extended[at + 2];
    int written = kBufferBytes - length;
    if (!AppendVoiceExtension(extended + at, &written) || areaLength + written > 0xFFFF) {
      Q_StreamStat(stream, 102, 0);
      return kRoomBadBuffer;
    }
    PutLE16(extended + at + written, static_cast<uint16_t>(areaLength + written));
    extended[at + written + 2] = trailerType;
    payload = extended;
    payloadLength = length + written;
  }
  CDNVProtoDataPkg pkt(m_roomId.load(), m_memberId.load(), NextVoiceSeq(), payload, payloadLength,
                       static_cast<uint32_t>(m_roomMode.load()), kCDNVFlavourTeam, 0);
  // Each sending thread lends the packet one string for all its voice packets.
  thread_local std::string t_storage;
  struct Lend {
    CDNVProtoDataPkg& pkt;
    ~Lend() { pkt.SwapBuffer(t_storage); }
  } lend{pkt};
  pkt.SwapBuffer(t_storage);
  bool packed;
  {
    platform::CsLock lock(m_audienceLock);
    packed = m_audienceCount > 0 ? pkt.PackWithTargets(m_audience, m_audienceCount) : pkt.Pack();
  }
  if (!packed) {
    Q_StreamStat(stream, 102, 0);
    return kRoomBadBuffer;
  }
  if (pkt.GetLength() > kCDNVMaxDatagram) {  // grown past it by the custom id or the audience
    Q_StreamStat(stream, 102, 0);
    NV_LOG_FIRST(20, 5, "voice packet of %u bytes, custom id and audience included, passes one datagram (%u): not sent",
                 static_cast<unsigned>(pkt.GetLength()), static_cast<unsigned>(kCDNVMaxDatagram));
    return kRoomBadBuffer;
  }
  const int rc = Send(pkt.GetData(), static_cast<int>(pkt.GetLength()), 0, 0, 2);
  if (rc != 0) {
    Q_StreamStat(stream, 102, 0);
    return rc;
  }
  CountVoiceSent(length, 105);
  return 0;
}

void SmallRoomAgent::DealWithData(const CDNVPacketView& view, uint16_t magic) {
  CDNVTeamDataHead head;
  if (!CDNVProtoMgr::UnpackDataPkg(view.head, view.headLength, &head)) {
    Q_StreamStat(m_roomName.c_str(), 2, 0);
    NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackDataPkg");
    m_unrecognised.fetch_add(1);
    return;
  }
  if (magic == kCDNVMagicTeamDataTargets) {
    IRoomAgentNotify* notify = Notify();
    if (notify != nullptr) {
      // At most (10240 - 5 - 16) / 2 ids fit one datagram.
      uint16_t ids[kCDNVMaxDatagram / 2];
      const uint32_t n = view.targetCount < kCDNVMaxDatagram / 2 ? view.targetCount : kCDNVMaxDatagram / 2;
      for (uint32_t i = 0; i < n; ++i) ids[i] = GetBE16(view.targets + 2 * i);
      notify->OnLumoMemberVoice(m_roomName.c_str(), ids, static_cast<int>(n));
    }
  }
  CDNVProtoDataPkg pkt;
  pkt.m_teamHead = head;
  pkt.m_payload = view.body;
  pkt.m_payloadLength = static_cast<int32_t>(view.bodyLength);
  pkt.m_dataKind = static_cast<uint32_t>(m_lastPackageType + 2);
  m_bContinueRecv = true;
  DealDataPkg(pkt, magic);
}

void SmallRoomAgent::DealDataPkg(const CDNVProtoDataPkg& pkt, uint16_t magic) {
  const char* stream = m_roomName.c_str();
  const uint32_t sender = pkt.m_teamHead.memberid;
  const uint32_t seq = pkt.m_teamHead.seq;
  const uint8_t* p = pkt.m_payload;
  const int length = pkt.m_payloadLength;
  LOGD("Recive Data Package with length %d", length);
  if (g_voiceReceived.fetch_add(1) % 100 == 0) LOGI("Get Voice Data 100 Package with Length %d", length);
  ++m_stat.m_secondRecvCount;
  m_stat.m_lastVoiceRecvSec = NowSec();
  m_stat.m_loss.Add(seq);
  Q_StreamStat(stream, 6, static_cast<int>(seq));
  int32_t expected = STATUS_RECEIVER;
  m_nStatus.compare_exchange_strong(expected, STATUS_VERIFIED);
  if (length < 4) {
    Q_StreamStat(stream, 4, 0);
    LOGD("DealDataPkg with lenght <4 lenght:%d", length);
    return;
  }
  if (length == kRttProbeBytes) {
    dealRTTRsp(sender, p, length);
    return;
  }
  IRoomAgentNotify* notify = Notify();
  if (notify == nullptr) {
    Q_StreamStat(stream, 4, 0);
    NV_LOG_FIRST(20, 5, "_notify is NULL");
    return;
  }
  LOGD("Pass to Kiv with lenght %d", length);
  ++m_stat.m_voiceReceived;
  if (!m_bSpeakerOn.load() || IsMemberForbidden(sender) || sender == m_memberId.load()) {
    Q_StreamStat(stream, 4, 0);
    return;
  }
  const bool namesMembers = magic == kCDNVMagicTeamDataTargets;
  std::string customId;
  uint32_t target;
  if (IsEndOfStream(p, length)) {
    if (m_pMemberVoice != nullptr) m_pMemberVoice->Set(m_roomName, sender, 0);
    target = namesMembers ? kAllMembers : HashCustomId(customId, sender);
  } else if (HasHeaderFlag(p, length)) {
    if (m_pMemberVoice != nullptr) m_pMemberVoice->Set(m_roomName, sender, 1);
    const uint8_t trailerType = p[length - 1];
    if (trailerType != kTrailerCustomId) {
      DeliverVoice(pkt, sender, customId);
      return;
    }
    // The trailer: the extension area's length and type, after the area.
    const int areaLength = GetLE16(p + length - kTrailerBytes);
    if (areaLength > length - kTrailerBytes) {
      Q_StreamStat(stream, 2, 0);
      NV_LOG_FIRST(20, 5, "voice extension of %d bytes in a payload of %d bytes", areaLength, length);
      return;
    }
    FindCustomId(p + length - kTrailerBytes - areaLength, areaLength, &customId);
    target = namesMembers ? kAllMembers : (customId.empty() ? sender : HashCustomId(customId, sender));
  } else {
    if (m_pMemberVoice != nullptr) m_pMemberVoice->Set(m_roomName, sender, 1);
    target = namesMembers ? kAllMembers : sender;
  }
  DeliverVoice(pkt, target, customId);
}

// Hands one payload to the facade and counts it delivered.
void SmallRoomAgent::DeliverVoice(const CDNVProtoDataPkg& pkt, uint32_t target, const std::string& customId) {
  IRoomAgentNotify* notify = Notify();
  const uint64_t roomId = m_roomId.load();
  const uint32_t seq = pkt.m_teamHead.seq;
  Q_StreamStat(m_roomName.c_str(), 5, 0);
  notify->OnRecvVoiceData(pkt.m_payload, pkt.m_payloadLength, static_cast<uint32_t>(roomId),
                          static_cast<uint32_t>(roomId >> 32), static_cast<int>(target), static_cast<int>(seq),
                          static_cast<int>(pkt.m_dataKind));
  notify->UpdateMemVol_Mem(customId.c_str(), static_cast<int>(target));
  // Packets expected by their sequence numbers since the last one (a late one adds none).
  if (!m_bHaveRecvSeq) {
    m_stat.m_expectedCount += 1;
  } else if (seq > m_lastRecvSeq) {
    const uint32_t gap = seq - m_lastRecvSeq;
    m_stat.m_expectedCount += static_cast<int32_t>(gap < 1000 ? gap : 1000);
  }
  if (!m_bHaveRecvSeq || seq > m_lastRecvSeq) m_lastRecvSeq = seq;
  m_bHaveRecvSeq = true;
  ++m_stat.m_receivedCount;
}

void SmallRoomAgent::SendRTTReq() {
  if (m_memberId.load() != 1) return;
  const int64_t now = NowSec();
  if (now - m_lastProbeSec <= kProbePeriodSec) return;
  m_lastProbeSec = now;
  if (MsOf(m_joinStart) % 10 != 1) return;
  m_probeSeq = g_probeSeq.fetch_add(1);
  m_probeTimeMs = GetTimeMs();
  uint8_t req[kRttProbeBytes];
  req[0] = 1;
  PutLE16(req + 1, static_cast<uint16_t>(m_memberId.load()));
  PutLE32(req + 3, m_probeSeq);
  PutLE32(req + 7, static_cast<uint32_t>(m_probeTimeMs));
  PutLE32(req + 11, static_cast<uint32_t>(static_cast<uint64_t>(m_probeTimeMs) >> 32));
  SendVoice(req, kRttProbeBytes);
}

void SmallRoomAgent::dealRTTRsp(uint32_t, const uint8_t* payload, int length) {
  if (length != kRttProbeBytes) {
    LOGE("Wrong length for RTT rsp");
    return;
  }
  if (payload[0] == 1) {
    uint8_t reply[kRttProbeBytes];
    memcpy(reply, payload, sizeof(reply));
    reply[0] = 2;
    SendVoice(reply, kRttProbeBytes);
    return;
  }
  const uint32_t requester = GetLE16(payload + 1);
  const uint32_t seq = GetLE32(payload + 3);
  const int64_t sent = static_cast<int64_t>((static_cast<uint64_t>(GetLE32(payload + 11)) << 32) | GetLE32(payload + 7));
  if (requester != m_memberId.load()) {
    LOGI("Get RTT Rsp for [%d] with member[%d]", static_cast<int>(requester), static_cast<int>(m_memberId.load()));
    return;
  }
  if (seq != m_probeSeq) {
    LOGI("Get Rsp seq[%d] not current seq[%d]", static_cast<int>(seq), static_cast<int>(m_probeSeq));
    return;
  }
  // The whole 64-bit send time is taken back from now. A send time before the clock's start or
  // after now is no time of ours (and would overflow the difference): the reply is dropped.
  const int64_t now = GetTimeMs();
  if (sent < 0 || sent > now) {
    LOGE("Got a minor rtt %lld", static_cast<long long>(sent < 0 ? -1 : now - sent));
    return;
  }
  const int64_t rtt = now - sent;
  m_stat.AddRtt2(static_cast<int32_t>(rtt > INT32_MAX ? INT32_MAX : rtt));
}

}  // namespace zorvan
