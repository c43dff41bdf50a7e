#include "src/proto/cdnv_proto_coordinate.h"

namespace zorvan {

CDNVProtoCoordinateReq::CDNVProtoCoordinateReq(uint64_t roomId, uint32_t memberId, const std::string& uin,
                                               uint32_t sn, int64_t x, int64_t y, int64_t z, int64_t r)
    : CDNVProtoSignal(roomId, memberId, uin, sn, kCDNVFlavourTeam, 0), m_x(x), m_y(y), m_z(z), m_r(r) {
  SetCmdType(da::voip::client_2_access::VOIP_CMD_COORDINATE_REQ, 0);
  m_teamBody.set_x(x);
  m_teamBody.set_y(y);
  m_teamBody.set_z(z);
  m_teamBody.set_r(r);
}

}  // namespace zorvan
