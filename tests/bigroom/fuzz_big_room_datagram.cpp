// Any datagram from the access address through the large-room agent's dispatcher, in a status the
// input picks. The input is shaped so that most of it reaches the handlers behind the framing:
//
//   byte 0: bits 0-1 the shape, bits 2-3 the agent's status (ready, role request, check-in one,
//           check-in two)
//   shape 0, raw:       the datagram is the rest of the input
//   shape 1, signal:    byte 1 the command, bytes 2-5 the head's error number (little-endian),
//                       the rest the body (a large-room signalling packet is framed around them)
//   shape 2, voice:     bytes 1-4 the sender, 5-8 the sequence, the rest the payload
//   shape 3, service:   byte 1 picks the tag (RTCP, translation, magic voice, translated text);
//                       RTCP: bytes 2-9 the configuration version, the rest the configuration
//                       text inside a reply; others: the rest is the message
//
// The seeds in fuzz_seeds/ follow this layout. Nothing may be read past the bytes given, and no
// datagram leaves the process: a redirect of the configuration is only recorded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pb_gen/interact_live_access_client.pb.h"
#include "pb_gen/qos_client_data.pb.h"
#include "pb_gen/trans_qos.pb.h"
#include "src/big_room_agent.h"
#include "src/proto/cdnv_proto.h"
#include "src/proto/cdnv_proto_data.h"
#include "src/proto/wire_bytes.h"
#include "src/task_object.h"
#include "tests/teamroom/teamroom_support.h"

namespace {

using namespace zorvan;
namespace live = interact_live::access_client;

// The agent in the status the input picks; a configuration's redirect goes nowhere.
class FuzzRoom : public BigRoomAgent {
 public:
  explicit FuzzRoom(TaskObject* task) : BigRoomAgent(task) {}
  void Place(int32_t status) {
    m_bJoinStarted.store(true);
    m_handshake.store(status == STATUS_READY || status == STATUS_ROLE_REQ ? kHandshakeJoined : kHandshakeIdle);
    m_nStatus.store(status);
    m_roomId.store(77);
    m_memberId.store(5);
  }

 protected:
  bool RedirectTo(const std::string&) override { return true; }
};

std::string Framed(const CDNVProto& packet) {
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
}

std::string Shape(const uint8_t* data, size_t size) {
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (data[0] & 3) {
    case 1: {
      if (n < 5) return std::string();
      live::InteractLiveAccessClientSignalHead head;
      head.set_cmdtype(rest[0]);
      head.set_busid(7);
      head.set_roomid(77);
      head.set_memberid(5);
      head.set_error_no(static_cast<int32_t>(GetLE32(rest + 1)));
      // Prefix, head and the body bytes as they are (the check byte is not verified).
      const std::string headBytes = head.SerializeAsString();
      std::string out(kCDNVPrefixSize, '\0');
      PutMagicHead(reinterpret_cast<uint8_t*>(&out[0]),
                   CDNVMagicHead{kCDNVMagicLiveSignal, 0, static_cast<uint16_t>(headBytes.size())});
      return out + headBytes + std::string(reinterpret_cast<const char*>(rest + 5), n - 5);
    }
    case 2: {
      if (n < 8) return std::string();
      CDNVProtoDataPkg packet(77, GetLE32(rest), GetLE32(rest + 4), rest + 8, static_cast<int32_t>(n - 8), 1,
                              kCDNVFlavourLive, 7);
      return packet.Pack() ? Framed(packet) : std::string();
    }
    case 3: {
      if (n < 1) return std::string();
      static const uint32_t kTags[] = {kServiceTagRtcp, kServiceTagTranslate, kServiceTagMagicVoice,
                                       kServiceTagTranslateText};
      const uint32_t tag = kTags[rest[0] % 4];
      std::string out(4, '\0');
      PutLE32(reinterpret_cast<uint8_t*>(&out[0]), tag);
      if (tag != kServiceTagRtcp) return out + std::string(reinterpret_cast<const char*>(rest + 1), n - 1);
      if (n < 9) return std::string();
      trans_qos::QosClientDataRsp rsp;
      rsp.set_version(1);
      rsp.set_configversion((static_cast<uint64_t>(GetLE32(rest + 5)) << 32) | GetLE32(rest + 1));
      rsp.set_data(std::string(reinterpret_cast<const char*>(rest + 9), n - 9));
      std::string control(4, '\0');
      PutLE32(reinterpret_cast<uint8_t*>(&control[0]), 1);
      trans_qos::QosMsg message;
      message.mutable_qos_rsp()->set_qos_ctl(control + rsp.SerializeAsString());
      return out + message.SerializeAsString();
    }
    default:
      return std::string(reinterpret_cast<const char*>(rest), n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kCDNVMaxDatagram) return 0;
  static TaskObject task;  // never started: what the agent posts stays in its ring
  static const int32_t kStatuses[] = {STATUS_READY, STATUS_ROLE_REQ, STATUS_CHECK_1, STATUS_CHECK_2};
  const std::string datagram = Shape(data, size);
  if (datagram.empty() || datagram.size() > kCDNVMaxDatagram) return 0;
  RoomAgent::LatestRoomConfigVersion().store(0);  // every configuration is new
  nvtest::RoomEvents notify;  // keeps copies of every text and payload handed over
  FuzzRoom agent(&task);
  agent.SetRoomName("fuzz");
  agent.SetNotify(&notify);
  agent.Place(kStatuses[(data[0] >> 2) & 3]);
  agent.HandleDatagram(reinterpret_cast<const uint8_t*>(datagram.data()), static_cast<int>(datagram.size()));
  return 0;
}
