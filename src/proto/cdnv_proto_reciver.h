// Opening and closing the voice receiver of a member: the requests and the open reply.
#pragma once
#include "src/proto/cdnv_proto.h"

namespace zorvan {

// Holds one body per flavour. The constructor fills in the client address of both; anything else a
// caller adds has to be in the body before Pack is called.
class CDNVProtoOpenVoiceReq : public CDNVProtoSignal {
 public:
  CDNVProtoOpenVoiceReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                        uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId);
  bool Pack() override { return PackEither(m_teamBody, m_liveBody); }

  da::voip::client_2_access::OpenVoiceReq m_teamBody;
  interact_live::access_client::InteractLiveOpenVoiceReq m_liveBody;
};

// Closing mirrors opening: the same arguments and the same two-body layout, with the close
// messages and commands.
class CDNVProtoCloseVoiceReqReq : public CDNVProtoSignal {
 public:
  CDNVProtoCloseVoiceReqReq(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t clientIp,
                            uint32_t clientPort, uint32_t sn, CDNVFlavour flavour, uint32_t busId);
  bool Pack() override { return PackEither(m_teamBody, m_liveBody); }

  da::voip::client_2_access::CloseVoiceReq m_teamBody;
  interact_live::access_client::InteractLiveCloseVoiceReq m_liveBody;
};

// Holds a received reply, so it needs no room or member to construct.
// CDNVProtoMgr::UnpackOpenVoiceRsp deciphers and parses into a message of the team body's type.
class CDNVProtoOpenVoiceRsp : public CDNVProtoSignal {
 public:
  CDNVProtoOpenVoiceRsp() : CDNVProtoSignal(kCDNVFlavourTeam) {}

  da::voip::client_2_access::OpenVoiceRsp m_teamBody;
  interact_live::access_client::InteractLiveOpenVoiceRsp m_liveBody;
};

}  // namespace zorvan
