// Coordinates of a range-room member.
#pragma once
#include "src/proto/cdnv_proto.h"

namespace zorvan {

// Always framed as team-room signalling.
class CDNVProtoCoordinateReq : public CDNVProtoSignal {
 public:
  CDNVProtoCoordinateReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t sn, int64_t x,
                         int64_t y, int64_t z, int64_t r);
  bool Pack() override { return PackSignal(kCDNVFlavourTeam, m_teamBody); }

  da::voip::client_2_access::CoordinateReq m_teamBody;
  int64_t m_x;
  int64_t m_y;
  int64_t m_z;
  int64_t m_r;
};

}  // namespace zorvan
