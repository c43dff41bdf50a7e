// Readers of received room datagrams: the prefix, the signalling heads, the team-room bodies
// (deciphered with the room key), the data-packet headers and the in-room service replies.
// Every reader refuses null input and lengths that do not fit; none reads past the bytes given.
#pragma once
#include <cstdint>

#include "src/proto/cdnv_proto.h"
#include "src/proto/cdnv_proto_data.h"

namespace zorvan {

enum class CDNVPacketKind {
  kTeamSignal,       // 0x2828
  kLiveSignal,       // 0x3536
  kTeamData,         // 0x2929
  kTeamDataTargets,  // 0x5858: header, receiver ids, payload
  kLiveData,         // 0x3738
  kService,          // anything else of at least four bytes: a little-endian service tag
};

// A received datagram split into its parts; pointers point into the datagram.
struct CDNVPacketView {
  CDNVPacketKind kind;
  CDNVMagicHead prefix;     // CDNV kinds only
  const uint8_t* head;      // the signalling head or the data header (after the prefix)
  uint32_t headLength;      // head_len
  const uint8_t* body;      // signalling body, data payload or service message
  uint32_t bodyLength;
  uint32_t serviceTag;      // kService only
  const uint8_t* targets;   // kTeamDataTargets only: big-endian 16-bit member ids
  uint32_t targetCount;
};

namespace CDNVProtoMgr {

// Classifies a datagram by its first bytes and checks that its head fits: false (a head error)
// when it is shorter than the prefix, its head length exceeds the bytes after the prefix, or a
// data header is shorter than its layout; a datagram of fewer than four bytes that opens no CDNV
// packet is refused too. The check byte is not verified.
bool SplitDatagram(const uint8_t* data, uint32_t length, CDNVPacketView* view);

// False for null arguments or fewer than five bytes; otherwise the prefix in host order.
bool UnpackMagicHead(const uint8_t* data, uint32_t length, CDNVMagicHead* out);
// Clears the message and parses exactly `length` bytes into it; false for malformed bytes or a
// missing required field. Unlike the library's own parse it writes nothing to standard error, so
// a peer's bad packet costs no console line in the game (the caller logs what it drops).
bool ParseMessage(google::protobuf::MessageLite* message, const void* data, int32_t length);
// Clears the message and parses exactly `length` bytes into it. False for null arguments, a
// negative length, malformed bytes or a missing required field.
bool UnpackSignalHead(const uint8_t* data, int32_t length, google::protobuf::MessageLite* message);

// Team-room bodies: deciphered with the room key (low word first, each least significant byte
// first), then parsed like UnpackSignalHead.
bool UnpackTeamBody(const uint8_t* body, int32_t length, google::protobuf::MessageLite* message, uint32_t keyLow,
                    uint32_t keyHigh);
bool UnpackCheckinRsp(const uint8_t* body, int32_t length, da::voip::client_2_access::VoipCheckInRsp* message,
                      uint32_t keyLow, uint32_t keyHigh);
bool UnpackCheckinReady(const uint8_t* body, int32_t length, da::voip::client_2_access::VoipCheckInReady* message,
                        uint32_t keyLow, uint32_t keyHigh);
bool UnpackVerifyReq(const uint8_t* body, int32_t length, da::voip::client_2_access::VoipVerifyIpReq* message,
                     uint32_t keyLow, uint32_t keyHigh);
bool UnpackStatRsp(const uint8_t* body, int32_t length, da::voip::client_2_access::VoipStatRsp* message,
                   uint32_t keyLow, uint32_t keyHigh);
bool UnpackOpenVoiceRsp(const uint8_t* body, int32_t length, da::voip::client_2_access::OpenVoiceRsp* message,
                        uint32_t keyLow, uint32_t keyHigh);
bool UnpackSynchroMemInfo(const uint8_t* body, int32_t length,
                          da::voip::client_2_access::SynchronizeMemInfo* message, uint32_t keyLow, uint32_t keyHigh);

// In-room service replies: the bytes after the four-byte tag. UnpackRtcpRsp (and its aliases)
// refuses an empty message before parsing; UnpackMagicVoiceRsp parses it.
bool UnpackRtcpRsp(const uint8_t* data, int32_t length, google::protobuf::MessageLite* message);
inline bool UnpackAvatarResp(const uint8_t* d, int32_t n, google::protobuf::MessageLite* m) { return UnpackRtcpRsp(d, n, m); }
inline bool UnpackTranslateTextRsp(const uint8_t* d, int32_t n, google::protobuf::MessageLite* m) { return UnpackRtcpRsp(d, n, m); }
inline bool UnpackEnableTranslateRsp(const uint8_t* d, int32_t n, google::protobuf::MessageLite* m) { return UnpackRtcpRsp(d, n, m); }
bool UnpackMagicVoiceRsp(const uint8_t* data, int32_t length, google::protobuf::MessageLite* message);

// Data headers from the bytes after the prefix, converted to host order. False for null
// arguments or fewer bytes than the header (16 team, 22 large).
bool UnpackDataPkg(const uint8_t* data, uint32_t length, CDNVTeamDataHead* out);
bool UnpackDataPkg(const uint8_t* data, uint32_t length, CDNVLiveDataHead* out);

}  // namespace CDNVProtoMgr
}  // namespace zorvan
