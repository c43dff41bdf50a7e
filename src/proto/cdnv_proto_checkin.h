// Check-in packets: the request both room kinds send until the server answers, the response and
// the ready message that ends the check-in.
#pragma once
#include "src/proto/cdnv_proto.h"

namespace zorvan {

class CDNVProtoCheckinReq : public CDNVProtoSignal {
 public:
  CDNVProtoCheckinReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                      uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId, uint32_t role);
  bool Pack() override { return PackEither(m_teamBody, m_liveBody); }

  da::voip::client_2_access::VoipCheckInReq m_teamBody;
  interact_live::access_client::InteractLiveCheckInReq m_liveBody;
};

class CDNVProtoCheckinRsp : public CDNVProtoSignal {
 public:
  CDNVProtoCheckinRsp() : CDNVProtoSignal(kCDNVFlavourTeam) {}
  bool Check() override { return false; }
  bool Pack() override { return false; }
  // Flavour 1 parses into the team-room body, any other flavour into the large-room body.
  bool Unpack(const uint8_t* body, int32_t length) override;

  da::voip::client_2_access::VoipCheckInRsp m_teamBody;
  interact_live::access_client::InteractLiveCheckInRsp m_liveBody;
};

class CDNVProtoCheckinReady : public CDNVProtoSignal {
 public:
  CDNVProtoCheckinReady() : CDNVProtoSignal(kCDNVFlavourTeam) {}

  da::voip::client_2_access::VoipCheckInReady m_teamBody;
  interact_live::access_client::InteractLiveCheckInReady m_liveBody;
};

}  // namespace zorvan
