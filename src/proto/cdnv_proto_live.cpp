#include "src/proto/cdnv_proto_live.h"

namespace zorvan {

namespace il = interact_live::access_client;

CDNVProtoExitReq::CDNVProtoExitReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                                   uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId,
                                   uint32_t role)
    : CDNVProtoSignal(roomId, memberId, uin, sn, flavour, busId) {
  SetCmdType(0, il::INTERACT_LIVE_CMD_EXIT_REQ);
  SetClientAddress(&m_liveBody, clientIp, clientPort);
  m_liveBody.set_role(role);
}

CDNVProtoHBReq::CDNVProtoHBReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                               uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId)
    : CDNVProtoSignal(roomId, memberId, uin, sn, flavour, busId) {
  SetCmdType(0, il::INTERACT_LIVE_CMD_HEARTBEAT_REQ);
  SetClientAddress(&m_liveBody, clientIp, clientPort);
}

CDNVProtoRoleReq::CDNVProtoRoleReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                                   uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId,
                                   uint32_t role)
    : CDNVProtoSignal(roomId, memberId, uin, sn, flavour, busId), m_role(role) {
  SetCmdType(0, il::INTERACT_LIVE_CMD_CHANGEROLE_REQ);
  m_liveBody.set_role(role);
}

}  // namespace zorvan
