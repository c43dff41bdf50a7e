/*
 * Builds the requests that open and close a member's voice receiver. Each constructor hands the
 * room, the member, the sequence number and the flavour to the base, then sets a command and the
 * client address for both signalling families. Which body goes out is settled later, when Pack
 * gives both to PackEither.
 */
#include "src/proto/cdnv_proto_reciver.h"

namespace zorvan {

CDNVProtoOpenVoiceReq::CDNVProtoOpenVoiceReq(uint64_t roomId, uint32_t memberId, const std::string& uin,
                                             uint32_t clientIp, uint32_t clientPort, uint32_t sn,
                                             CDNVFlavour flavour, uint32_t busId)
    : CDNVProtoSignal(roomId, memberId, uin, sn, flavour, busId) {
  // The team-room command goes first and the live one second, each from its own protocol's enum.
  SetCmdType(da::voip::client_2_access::VOIP_CMD_AUDIO_OPEN_REQ,
             interact_live::access_client::INTERACT_LIVE_CMD_AUDIO_OPEN_REQ);
  // Both bodies get the address whatever the flavour, because Pack hands both to PackEither.
  SetClientAddress(&m_teamBody, clientIp, clientPort);
  SetClientAddress(&m_liveBody, clientIp, clientPort);
}

CDNVProtoCloseVoiceReqReq::CDNVProtoCloseVoiceReqReq(uint64_t roomId, uint32_t memberId, const std::string& uin,
                                                     uint32_t clientIp, uint32_t clientPort, uint32_t sn,
                                                     CDNVFlavour flavour, uint32_t busId)
    : CDNVProtoSignal(roomId, memberId, uin, sn, flavour, busId) {
  SetCmdType(da::voip::client_2_access::VOIP_CMD_AUDIO_CLOSE_REQ,
             interact_live::access_client::INTERACT_LIVE_CMD_AUDIO_CLOSE_REQ);
  SetClientAddress(&m_teamBody, clientIp, clientPort);
  SetClientAddress(&m_liveBody, clientIp, clientPort);
}

}  // namespace zorvan
