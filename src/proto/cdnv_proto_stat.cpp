/*
 * Builds the statistics request of a team room from a measured loss rate and round-trip time.
 */
#include "src/proto/cdnv_proto_stat.h"

namespace zorvan {

CDNVProtoStatReq::CDNVProtoStatReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t lossRate,
                                   uint32_t rtt, uint32_t sn)
    : CDNVProtoSignal(roomId, memberId, uin, sn, kCDNVFlavourTeam, 0) {
  // The live command is 0, as Pack frames this request as team signalling.
  SetCmdType(da::voip::client_2_access::VOIP_CMD_CYCLE_STAT_REQ, 0);
  m_teamBody.set_lossrate(lossRate);
  m_teamBody.set_rtt(rtt);
}

}  // namespace zorvan
