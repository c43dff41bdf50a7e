// Large-room-only signalling: exit, heartbeat and role change, and the replies the agent reads.
// Constructed with flavour 1 these packets build nothing and Pack succeeds.
#pragma once
#include "src/proto/cdnv_proto.h"

namespace zorvan {

class CDNVProtoExitReq : public CDNVProtoSignal {
 public:
  CDNVProtoExitReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                   uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId, uint32_t role);
  bool Pack() override { return PackLiveOnly(m_liveBody); }

  interact_live::access_client::InteractLiveExitReq m_liveBody;
};

class CDNVProtoHBReq : public CDNVProtoSignal {
 public:
  CDNVProtoHBReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                 uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId);
  bool Pack() override { return PackLiveOnly(m_liveBody); }

  interact_live::access_client::InteractLiveHeartbeatReq m_liveBody;
};

// The client address arguments are ignored: the body holds only the role.
class CDNVProtoRoleReq : public CDNVProtoSignal {
 public:
  CDNVProtoRoleReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                   uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId, uint32_t role);
  bool Pack() override { return PackLiveOnly(m_liveBody); }

  interact_live::access_client::InteractLiveChangeRoleReq m_liveBody;
  uint32_t m_role;
};

class CDNVProtoHBRsp : public CDNVProtoSignal {
 public:
  CDNVProtoHBRsp() : CDNVProtoSignal(kCDNVFlavourTeam) {}

  interact_live::access_client::InteractLiveHeartbeatRsp m_liveBody;
};

class CDNVProtoRoleRsp : public CDNVProtoSignal {
 public:
  CDNVProtoRoleRsp() : CDNVProtoSignal(kCDNVFlavourTeam) {}

  interact_live::access_client::InteractLiveChangeRoleRsp m_liveBody;
};

}  // namespace zorvan
