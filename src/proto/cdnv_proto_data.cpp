#include "src/proto/cdnv_proto_data.h"

#include <cstring>

#include "src/proto/wire_bytes.h"

namespace zorvan {

CDNVProtoDataPkg::CDNVProtoDataPkg()
    : m_teamHead{}, m_liveHead{}, m_payload(nullptr), m_payloadLength(0), m_flavour(0), m_dataKind(0) {}

CDNVProtoDataPkg::CDNVProtoDataPkg(uint64_t roomId, uint32_t memberId, uint32_t seq, const uint8_t* payload,
                                   int32_t payloadLength, uint32_t mode, CDNVFlavour flavour, uint32_t busId)
    : m_teamHead{}, m_liveHead{}, m_payload(payload), m_payloadLength(payloadLength), m_flavour(flavour),
      m_dataKind(4) {
  if (flavour == kCDNVFlavourTeam) {
    m_teamHead.version = 1;
    m_teamHead.mode = (mode == 1 || mode == 5) ? static_cast<uint8_t>(mode) : 0;
    m_teamHead.roomid = roomId;
    m_teamHead.memberid = static_cast<uint16_t>(memberId);
    m_teamHead.seq = seq;
  } else if (flavour == kCDNVFlavourLive) {
    m_liveHead.version = 1;
    m_liveHead.mode = 1;
    m_liveHead.roomid = roomId;
    m_liveHead.busid = busId;
    m_liveHead.memberid = memberId;
    m_liveHead.seq = seq;
  }
}

bool CDNVProtoDataPkg::Pack() {
  if (m_flavour == kCDNVFlavourTeam) return PackTeam(m_teamHead.mode, nullptr, 0);
  if (m_flavour != kCDNVFlavourLive) return false;
  if (!PayloadOk()) return false;
  const uint32_t payloadLength = static_cast<uint32_t>(m_payloadLength);
  // Written in place: the storage's capacity is kept (see SwapBuffer).
  m_packet.assign(kCDNVPrefixSize + kCDNVLiveDataHeadSize + payloadLength, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&m_packet[0]);
  uint8_t* h = p + kCDNVPrefixSize;
  h[0] = m_liveHead.version;
  h[1] = m_liveHead.mode;
  PutBE64(h + 2, m_liveHead.roomid);
  PutBE32(h + 10, m_liveHead.busid);
  PutBE32(h + 14, m_liveHead.memberid);
  PutBE32(h + 18, m_liveHead.seq);
  if (payloadLength > 0) memcpy(h + kCDNVLiveDataHeadSize, m_payload, payloadLength);
  uint8_t ids[12];
  memcpy(ids, h + 2, 8);
  memcpy(ids + 8, h + 14, 4);
  m_livePrefix = {kCDNVMagicLiveData, CDNVProtoCrc8(ids, sizeof(ids)), static_cast<uint16_t>(kCDNVLiveDataHeadSize)};
  PutMagicHead(p, m_livePrefix);
  return true;
}

bool CDNVProtoDataPkg::PayloadOk() const {
  return m_payloadLength >= 0 && (m_payload != nullptr || m_payloadLength == 0);
}

bool CDNVProtoDataPkg::PackWithTargets(const uint16_t* targetsNetOrder, int32_t count) {
  if (targetsNetOrder == nullptr || count < 0) return false;
  if (m_flavour == kCDNVFlavourLive) return true;
  if (m_flavour != kCDNVFlavourTeam) return false;
  if (count > static_cast<int32_t>((0xFFFF - kCDNVTeamDataHeadSize) / 2)) return false;
  m_teamHead.mode = 4;
  return PackTeam(4, targetsNetOrder, count);
}

bool CDNVProtoDataPkg::PackTeam(uint8_t mode, const uint16_t* targets, int32_t count) {
  if (!PayloadOk()) return false;
  const uint32_t payloadLength = static_cast<uint32_t>(m_payloadLength);
  const uint32_t headLen = kCDNVTeamDataHeadSize + 2u * static_cast<uint32_t>(count);
  m_packet.assign(kCDNVPrefixSize + headLen + payloadLength, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&m_packet[0]);
  uint8_t* h = p + kCDNVPrefixSize;
  h[0] = m_teamHead.version;
  h[1] = mode;
  PutBE64(h + 2, m_teamHead.roomid);
  PutBE16(h + 10, m_teamHead.memberid);
  PutBE32(h + 12, m_teamHead.seq);
  if (count > 0) memcpy(h + kCDNVTeamDataHeadSize, targets, 2u * static_cast<uint32_t>(count));
  if (payloadLength > 0) memcpy(h + headLen, m_payload, payloadLength);
  m_teamPrefix = {kCDNVMagicTeamData, CDNVProtoCrc8(h + 2, 10), static_cast<uint16_t>(headLen)};
  PutMagicHead(p, m_teamPrefix);
  return true;
}

}  // namespace zorvan
