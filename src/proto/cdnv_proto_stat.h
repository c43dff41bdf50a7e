// Periodic statistics of a team room (loss rate and round-trip time) and the server's answer.
#pragma once
#include "src/proto/cdnv_proto.h"

namespace zorvan {

// Always framed as team-room signalling.
class CDNVProtoStatReq : public CDNVProtoSignal {
 public:
  CDNVProtoStatReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t lossRate, uint32_t rtt,
                   uint32_t sn);
  bool Pack() override { return PackSignal(kCDNVFlavourTeam, m_teamBody); }

  da::voip::client_2_access::VoipStatReq m_teamBody;
};

class CDNVProtoStatRsp : public CDNVProtoSignal {
 public:
  CDNVProtoStatRsp() : CDNVProtoSignal(kCDNVFlavourTeam) {}

  da::voip::client_2_access::VoipStatRsp m_teamBody;
};

}  // namespace zorvan
