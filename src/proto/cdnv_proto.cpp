#include "src/proto/cdnv_proto.h"

#include <atomic>

#include "src/proto/rc4.h"
#include "src/proto/wire_bytes.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {
std::atomic<uint32_t> g_signalSeq{0};
}

uint8_t CDNVProtoCrc8(const uint8_t* data, uint16_t length) {
  uint8_t crc = 0;
  if (data == nullptr) return 0;
  for (uint16_t i = 0; i < length; ++i) {
    uint8_t b = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      bool f = ((crc ^ b) & 1) != 0;
      crc >>= 1;
      if (f) crc ^= 0x8C;
      b >>= 1;
    }
  }
  return crc;
}

void PutMagicHead(uint8_t* out, const CDNVMagicHead& head) {
  PutBE16(out, head.magic);
  out[2] = head.crc;
  PutBE16(out + 3, head.head_len);
}

uint32_t NextSignalSeq() { return g_signalSeq.fetch_add(1, std::memory_order_relaxed); }

void PackServicePacket(uint32_t tag, const google::protobuf::MessageLite& message, std::string* out) {
  const size_t size = message.ByteSizeLong();
  out->assign(4 + size, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&(*out)[0]);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(tag >> (8 * i));
  message.SerializeWithCachedSizesToArray(p + 4);
}

void RoomKeyToBytes(uint64_t roomKey, uint8_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(roomKey >> (8 * i));
}

CDNVProto::CDNVProto()
    : m_teamPrefix{kCDNVMagicTeamSignal, 0, 0}, m_livePrefix{kCDNVMagicLiveSignal, 0, 0} {}

CDNVProtoSignal::CDNVProtoSignal(CDNVFlavour flavour) : m_flavour(flavour), m_key{} {
  m_teamHead.set_cmdtype(1);
  m_teamHead.set_version(1);
  m_teamHead.set_roomid(0);
  m_teamHead.set_memberid(0);
  m_teamHead.set_uin("");
  m_teamHead.set_sn(0);
  m_teamHead.set_error_no(0);
}

CDNVProtoSignal::CDNVProtoSignal(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t sn,
                                 CDNVFlavour flavour, uint32_t busId)
    : m_flavour(flavour), m_key{} {
  if (flavour == kCDNVFlavourTeam) {
    m_teamHead.set_cmdtype(1);
    m_teamHead.set_version(1);
    m_teamHead.set_roomid(roomId);
    m_teamHead.set_memberid(memberId);
    m_teamHead.set_uin(uin);
    m_teamHead.set_sn(sn);
    m_teamHead.set_error_no(0);
  } else if (flavour == kCDNVFlavourLive) {
    m_liveHead.set_cmdtype(1);
    m_liveHead.set_version(0);
    m_liveHead.set_busid(busId);
    m_liveHead.set_roomid(roomId);
    m_liveHead.set_memberid(memberId);
    m_liveHead.set_uin(uin);
    m_liveHead.set_sn(sn);
  }
}

void CDNVProtoSignal::SetCmdType(uint32_t teamCmd, uint32_t liveCmd) {
  if (m_flavour == kCDNVFlavourTeam && teamCmd != 0) m_teamHead.set_cmdtype(teamCmd);
  if (m_flavour == kCDNVFlavourLive && liveCmd != 0) m_liveHead.set_cmdtype(liveCmd);
}

bool CDNVProtoSignal::PackSignal(CDNVFlavour flavour, const google::protobuf::MessageLite& body) {
  const google::protobuf::MessageLite* head;
  CDNVMagicHead* prefix;
  if (flavour == kCDNVFlavourTeam) {
    head = &m_teamHead;
    prefix = &m_teamPrefix;
  } else if (flavour == kCDNVFlavourLive) {
    head = &m_liveHead;
    prefix = &m_livePrefix;
  } else {
    return false;
  }
  const size_t headLen = head->ByteSizeLong();
  const size_t bodyLen = body.ByteSizeLong();
  if (headLen > 0xFFFF) {
    LOGE("signalling head of %zu bytes does not fit its length field", headLen);
    return false;
  }
  std::string packet(kCDNVPrefixSize + headLen + bodyLen, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&packet[0]);
  head->SerializeWithCachedSizesToArray(p + kCDNVPrefixSize);
  uint8_t* bodyBytes = p + kCDNVPrefixSize + headLen;
  body.SerializeWithCachedSizesToArray(bodyBytes);
  if (flavour == kCDNVFlavourTeam) {
    RC4State rc4;
    RC4SetKey(&rc4, sizeof(m_key), m_key);
    RC4Crypt(&rc4, static_cast<uint32_t>(bodyLen), bodyBytes, bodyBytes);
  }
  prefix->magic = flavour == kCDNVFlavourTeam ? kCDNVMagicTeamSignal : kCDNVMagicLiveSignal;
  prefix->head_len = static_cast<uint16_t>(headLen);
  // The check byte's length parameter is 16 bits wide: only the low 16 bits of a longer
  // length are covered.
  prefix->crc = CDNVProtoCrc8(p + kCDNVPrefixSize, static_cast<uint16_t>(headLen + bodyLen));
  PutMagicHead(p, *prefix);
  m_packet.swap(packet);
  return true;
}

bool CDNVProtoSignal::PackEither(const google::protobuf::MessageLite& teamBody,
                                 const google::protobuf::MessageLite& liveBody) {
  if (m_flavour == kCDNVFlavourTeam) return PackSignal(kCDNVFlavourTeam, teamBody);
  if (m_flavour == kCDNVFlavourLive) return PackSignal(kCDNVFlavourLive, liveBody);
  return false;
}

bool CDNVProtoSignal::PackLiveOnly(const google::protobuf::MessageLite& liveBody) {
  if (m_flavour == kCDNVFlavourTeam) return true;
  if (m_flavour == kCDNVFlavourLive) return PackSignal(kCDNVFlavourLive, liveBody);
  return false;
}

}  // namespace zorvan
