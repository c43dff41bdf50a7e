#include "src/proto/cdnv_proto_checkin.h"
#include "src/proto/cdnv_proto_mgr.h"

namespace zorvan {

CDNVProtoCheckinReq::CDNVProtoCheckinReq(uint64_t roomId, uint32_t memberId, const std::string& uin,
                                         uint32_t clientIp, uint32_t clientPort, uint32_t sn, CDNVFlavour flavour,
                                         uint32_t busId, uint32_t role)
    : CDNVProtoSignal(roomId, memberId, uin, sn, flavour, busId) {
  SetCmdType(da::voip::client_2_access::VOIP_CMD_CHECKIN_REQ, interact_live::access_client::INTERACT_LIVE_CMD_CHECKIN_REQ);
  SetClientAddress(&m_teamBody, clientIp, clientPort);
  SetClientAddress(&m_liveBody, clientIp, clientPort);
  m_liveBody.set_role(role);
}

bool CDNVProtoCheckinRsp::Unpack(const uint8_t* body, int32_t length) {
  if (length < 0 || (body == nullptr && length > 0)) return false;
  if (m_flavour == kCDNVFlavourTeam) return CDNVProtoMgr::ParseMessage(&m_teamBody, body, length);
  return CDNVProtoMgr::ParseMessage(&m_liveBody, body, length);
}

}  // namespace zorvan
