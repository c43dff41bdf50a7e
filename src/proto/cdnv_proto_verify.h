// Address verification: the server asks, the client answers with the address it was given.
#pragma once
#include "src/proto/cdnv_proto.h"

namespace zorvan {

class CDNVProtoVerifyRsp : public CDNVProtoSignal {
 public:
  CDNVProtoVerifyRsp(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                     uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId);
  bool Pack() override { return PackEither(m_teamBody, m_liveBody); }

  da::voip::client_2_access::VoipVerifyIpRsp m_teamBody;
  interact_live::access_client::InteractLiveVerifyIpRsp m_liveBody;
};

class CDNVProtoVerifyReq : public CDNVProtoSignal {
 public:
  CDNVProtoVerifyReq() : CDNVProtoSignal(kCDNVFlavourTeam) {}

  da::voip::client_2_access::VoipVerifyIpReq m_teamBody;
  interact_live::access_client::InteractLiveVerifyIpReq m_liveBody;
};

}  // namespace zorvan
