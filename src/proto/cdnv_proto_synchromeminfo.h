// Member synchronisation of a team room: a member's own information relayed by the server to
// the other members.
#pragma once
#include "src/proto/cdnv_proto.h"

namespace zorvan {

// Always framed as team-room signalling; the caller fills the body (status, src_member,
// dst_member) before Pack.
class CDNVProtoSynchroMemInfo : public CDNVProtoSignal {
 public:
  CDNVProtoSynchroMemInfo(uint64_t roomId, uint32_t memberId, const std::string& uin, uint32_t sn,
                          CDNVFlavour flavour, uint32_t busId);
  bool Pack() override { return PackSignal(kCDNVFlavourTeam, m_teamBody); }
  // Parses an already deciphered body.
  bool Unpack(const uint8_t* body, int32_t length) override;

  da::voip::client_2_access::SynchronizeMemInfo m_teamBody;
};

}  // namespace zorvan
