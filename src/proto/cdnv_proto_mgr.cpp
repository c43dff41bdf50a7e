#include "src/proto/cdnv_proto_mgr.h"

#include <string>

#include "src/proto/rc4.h"
#include "src/proto/wire_bytes.h"

namespace zorvan {
namespace CDNVProtoMgr {

namespace pb = da::voip::client_2_access;

bool SplitDatagram(const uint8_t* data, uint32_t length, CDNVPacketView* view) {
  if (data == nullptr || view == nullptr) return false;
  *view = CDNVPacketView{};
  const uint16_t magic = length >= 2 ? GetBE16(data) : 0;
  uint32_t minHead = 0;
  switch (magic) {
    case kCDNVMagicTeamSignal: view->kind = CDNVPacketKind::kTeamSignal; break;
    case kCDNVMagicLiveSignal: view->kind = CDNVPacketKind::kLiveSignal; break;
    case kCDNVMagicTeamData: view->kind = CDNVPacketKind::kTeamData; minHead = kCDNVTeamDataHeadSize; break;
    case kCDNVMagicTeamDataTargets:
      view->kind = CDNVPacketKind::kTeamDataTargets;
      minHead = kCDNVTeamDataHeadSize;
      break;
    case kCDNVMagicLiveData: view->kind = CDNVPacketKind::kLiveData; minHead = kCDNVLiveDataHeadSize; break;
    default:
      if (length < 4) return false;
      view->kind = CDNVPacketKind::kService;
      view->serviceTag = GetLE32(data);
      view->body = data + 4;
      view->bodyLength = length - 4;
      return true;
  }
  if (!UnpackMagicHead(data, length, &view->prefix)) return false;
  const uint32_t headLength = view->prefix.head_len;
  if (headLength > length - kCDNVPrefixSize || headLength < minHead) return false;
  view->head = data + kCDNVPrefixSize;
  view->headLength = headLength;
  view->body = view->head + headLength;
  view->bodyLength = length - kCDNVPrefixSize - headLength;
  if (view->kind == CDNVPacketKind::kTeamDataTargets) {
    view->targets = view->head + kCDNVTeamDataHeadSize;
    view->targetCount = (headLength - kCDNVTeamDataHeadSize) / 2;
  }
  return true;
}

bool UnpackMagicHead(const uint8_t* data, uint32_t length, CDNVMagicHead* out) {
  if (data == nullptr || out == nullptr || length < kCDNVPrefixSize) return false;
  out->magic = GetBE16(data);
  out->crc = data[2];
  out->head_len = GetBE16(data + 3);
  return true;
}

bool ParseMessage(google::protobuf::MessageLite* message, const void* data, int32_t length) {
  return message->ParsePartialFromArray(data, length) && message->IsInitialized();
}

bool UnpackSignalHead(const uint8_t* data, int32_t length, google::protobuf::MessageLite* message) {
  if (data == nullptr || message == nullptr || length < 0) return false;
  return ParseMessage(message, data, length);
}

bool UnpackTeamBody(const uint8_t* body, int32_t length, google::protobuf::MessageLite* message, uint32_t keyLow,
                    uint32_t keyHigh) {
  if (body == nullptr || message == nullptr || length < 0) return false;
  uint8_t key[8];
  RoomKeyToBytes((uint64_t(keyHigh) << 32) | keyLow, key);
  RC4State rc4;
  RC4SetKey(&rc4, sizeof(key), key);
  std::string plain(static_cast<size_t>(length), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&plain[0]);
  RC4Crypt(&rc4, static_cast<uint32_t>(length), body, p);
  return ParseMessage(message, p, length);
}

bool UnpackCheckinRsp(const uint8_t* body, int32_t length, pb::VoipCheckInRsp* message, uint32_t keyLow,
                      uint32_t keyHigh) {
  return UnpackTeamBody(body, length, message, keyLow, keyHigh);
}
bool UnpackCheckinReady(const uint8_t* body, int32_t length, pb::VoipCheckInReady* message, uint32_t keyLow,
                        uint32_t keyHigh) {
  return UnpackTeamBody(body, length, message, keyLow, keyHigh);
}
bool UnpackVerifyReq(const uint8_t* body, int32_t length, pb::VoipVerifyIpReq* message, uint32_t keyLow,
                     uint32_t keyHigh) {
  return UnpackTeamBody(body, length, message, keyLow, keyHigh);
}
bool UnpackStatRsp(const uint8_t* body, int32_t length, pb::VoipStatRsp* message, uint32_t keyLow,
                   uint32_t keyHigh) {
  return UnpackTeamBody(body, length, message, keyLow, keyHigh);
}
bool UnpackOpenVoiceRsp(const uint8_t* body, int32_t length, pb::OpenVoiceRsp* message, uint32_t keyLow,
                        uint32_t keyHigh) {
  return UnpackTeamBody(body, length, message, keyLow, keyHigh);
}
bool UnpackSynchroMemInfo(const uint8_t* body, int32_t length, pb::SynchronizeMemInfo* message, uint32_t keyLow,
                          uint32_t keyHigh) {
  return UnpackTeamBody(body, length, message, keyLow, keyHigh);
}

bool UnpackRtcpRsp(const uint8_t* data, int32_t length, google::protobuf::MessageLite* message) {
  if (data == nullptr || message == nullptr || length < 1) return false;
  return ParseMessage(message, data, length);
}

bool UnpackMagicVoiceRsp(const uint8_t* data, int32_t length, google::protobuf::MessageLite* message) {
  if (data == nullptr || message == nullptr || length < 0) return false;
  return ParseMessage(message, data, length);
}

bool UnpackDataPkg(const uint8_t* data, uint32_t length, CDNVTeamDataHead* out) {
  if (data == nullptr || out == nullptr || length < kCDNVTeamDataHeadSize) return false;
  out->version = data[0];
  out->mode = data[1];
  out->roomid = GetBE64(data + 2);
  out->memberid = GetBE16(data + 10);
  out->seq = GetBE32(data + 12);
  return true;
}

bool UnpackDataPkg(const uint8_t* data, uint32_t length, CDNVLiveDataHead* out) {
  if (data == nullptr || out == nullptr || length < kCDNVLiveDataHeadSize) return false;
  out->version = data[0];
  out->mode = data[1];
  out->roomid = GetBE64(data + 2);
  out->busid = GetBE32(data + 10);
  out->memberid = GetBE32(data + 14);
  out->seq = GetBE32(data + 18);
  return true;
}

}  // namespace CDNVProtoMgr
}  // namespace zorvan
