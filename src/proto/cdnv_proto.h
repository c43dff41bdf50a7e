// CDNV packets exchanged with a room's access address: the five-byte prefix (magic, CRC-8 check
// byte, head length), the packet base class and the signalling base class that frames a protobuf
// head and body. Team rooms (flavour 1) encipher the body with RC4 keyed by the room key; large
// rooms (flavour 2) send it plain.
#pragma once
#include <cstdint>
#include <string>

#include "pb_gen/interact_live_access_client.pb.h"
#include "pb_gen/voip_client_2_access_protocol.pb.h"

namespace zorvan {

typedef uint32_t CDNVFlavour;
constexpr CDNVFlavour kCDNVFlavourTeam = 1;
constexpr CDNVFlavour kCDNVFlavourLive = 2;

constexpr uint16_t kCDNVMagicTeamSignal = 0x2828;
constexpr uint16_t kCDNVMagicTeamData = 0x2929;
constexpr uint16_t kCDNVMagicTeamDataTargets = 0x5858;  // received only
constexpr uint16_t kCDNVMagicLiveSignal = 0x3536;
constexpr uint16_t kCDNVMagicLiveData = 0x3738;

constexpr uint32_t kCDNVPrefixSize = 5;
// The receive buffer of the room agents: no datagram on a room socket is longer.
constexpr uint32_t kCDNVMaxDatagram = 10240;

// The five-byte prefix; fields in host order here, big-endian on the wire.
struct CDNVMagicHead {
  uint16_t magic;
  uint8_t crc;
  uint16_t head_len;
};

// Writes the five prefix bytes.
void PutMagicHead(uint8_t* out, const CDNVMagicHead& head);

// CRC-8/MAXIM: reflected polynomial 0x8C, initial value 0, no final xor. "123456789" gives 0xA1.
uint8_t CDNVProtoCrc8(const uint8_t* data, uint16_t length);

// Returns the process-wide signalling sequence number and advances it (the first call gives 0).
uint32_t NextSignalSeq();

// An in-room service packet: the 32-bit tag (little-endian) followed by the message. Required
// fields are not tested: a request that lacks one goes out without it.
void PackServicePacket(uint32_t tag, const google::protobuf::MessageLite& message, std::string* out);

// Stores a 64-bit room key as the eight RC4 key bytes, least significant byte first.
void RoomKeyToBytes(uint64_t roomKey, uint8_t out[8]);

// Sets clientip and client_port of a body message.
template <class Body>
void SetClientAddress(Body* body, uint32_t clientIp, uint32_t clientPort) {
  body->set_clientip(clientIp);
  body->set_client_port(clientPort);
}

class CDNVProto {
 public:
  CDNVProto();
  virtual ~CDNVProto() = default;
  // False only for a packet that may not be sent (the check-in response).
  virtual bool Check() { return true; }
  // Builds the datagram from the fields; classes that are only received build nothing.
  virtual bool Pack() { return true; }
  // Parses a received (already deciphered) body into the object.
  virtual bool Unpack(const uint8_t* body, int32_t length) { return true; }

  const uint8_t* GetData() const { return reinterpret_cast<const uint8_t*>(m_packet.data()); }
  uint32_t GetLength() const { return static_cast<uint32_t>(m_packet.size()); }
  // Exchanges the datagram's storage with the caller's: a sender that keeps one string and
  // lends it to every packet allocates nothing once it is large enough.
  void SwapBuffer(std::string& storage) { m_packet.swap(storage); }

  // The prefixes of the last pack (host order).
  CDNVMagicHead m_teamPrefix;
  CDNVMagicHead m_livePrefix;

 protected:
  std::string m_packet;
};

class CDNVProtoSignal : public CDNVProto {
 public:
  // Team-room head with cmdtype 1, version 1 and every id zero; used by the receiving classes.
  explicit CDNVProtoSignal(CDNVFlavour flavour);
  // Sets the head of the given flavour: team cmdtype 1, version 1, roomid, memberid, uin, sn,
  // error_no 0; large cmdtype 1, version 0, busid, roomid, memberid, uin, sn.
  CDNVProtoSignal(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t sn,
                  CDNVFlavour flavour, uint32_t busId);

  void SetRoomKey(uint64_t roomKey) { RoomKeyToBytes(roomKey, m_key); }
  // Overwrites cmdtype in the head of the object's flavour (0: the class has none for it).
  void SetCmdType(uint32_t teamCmd, uint32_t liveCmd);

  da::voip::client_2_access::VoipClient2AccessHead m_teamHead;
  interact_live::access_client::InteractLiveAccessClientSignalHead m_liveHead;
  CDNVFlavour m_flavour;
  uint8_t m_key[8];

 protected:
  // Frames the flavour's head and the body into the packet string: flavour 1 with magic 0x2828
  // and the body enciphered with the key bytes, flavour 2 with magic 0x3536 and a plain body.
  // False for another flavour or a head longer than the 16-bit head length can state.
  bool PackSignal(CDNVFlavour flavour, const google::protobuf::MessageLite& body);
  // PackSignal for the two-flavour classes: picks the body of the object's flavour.
  bool PackEither(const google::protobuf::MessageLite& teamBody, const google::protobuf::MessageLite& liveBody);
  // PackSignal for the large-room-only classes: flavour 1 builds nothing and succeeds.
  bool PackLiveOnly(const google::protobuf::MessageLite& liveBody);
};

}  // namespace zorvan
