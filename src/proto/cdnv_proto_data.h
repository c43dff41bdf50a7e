// The CDNV data packet: one voice packet of the engine behind a fixed numeric header. Team rooms
// use magic 0x2929 and a 16-byte header (a targeted variant adds receiver ids); large rooms use
// magic 0x3738 and a 22-byte header. The check byte covers only the room and member ids.
#pragma once
#include <cstdint>

#include "src/proto/cdnv_proto.h"

namespace zorvan {

constexpr uint32_t kCDNVTeamDataHeadSize = 16;
constexpr uint32_t kCDNVLiveDataHeadSize = 22;

// Header fields in host order (big-endian on the wire).
struct CDNVTeamDataHead {
  uint8_t version;
  uint8_t mode;
  uint64_t roomid;
  uint16_t memberid;
  uint32_t seq;
};

struct CDNVLiveDataHead {
  uint8_t version;
  uint8_t mode;
  uint64_t roomid;
  uint32_t busid;
  uint32_t memberid;
  uint32_t seq;
};

class CDNVProtoDataPkg : public CDNVProto {
 public:
  // For receiving: headers zero, no payload, flavour 0.
  CDNVProtoDataPkg();
  // For sending. A team-room packet keeps the low 16 bits of the member id and the mode only
  // when it is 1 or 5 (else 0); a large-room packet always has mode 1. The payload is not
  // copied and must outlive Pack.
  CDNVProtoDataPkg(uint64_t roomId, uint32_t memberId, uint32_t seq, const uint8_t* payload, int32_t payloadLength,
                   uint32_t mode, CDNVFlavour flavour, uint32_t busId);

  // Builds the datagram of the flavour; false for another flavour or a bad payload. Packing is
  // repeatable: the header fields stay in host order.
  bool Pack() override;
  // Team room: the targeted variant (mode 4) with n receiver ids, given in network order, between
  // header and payload. Large room: builds nothing and succeeds. False for a null list, a
  // negative count, a count the head length cannot state, or another flavour.
  virtual bool PackWithTargets(const uint16_t* targetsNetOrder, int32_t count);

  CDNVTeamDataHead m_teamHead;
  CDNVLiveDataHead m_liveHead;
  const uint8_t* m_payload;
  int32_t m_payloadLength;
  CDNVFlavour m_flavour;
  // Handed on with a received payload: 4 for packets built to send; on receipt the package type
  // of the socket plus 2.
  uint32_t m_dataKind;

 private:
  bool PayloadOk() const;
  bool PackTeam(uint8_t mode, const uint16_t* targets, int32_t count);
};

}  // namespace zorvan
