/*
 * Sets up the member synchronisation message and parses a received one into the same body that
 * Pack serialises.
 */
#include "src/proto/cdnv_proto_synchromeminfo.h"
#include "src/proto/cdnv_proto_mgr.h"

namespace zorvan {

CDNVProtoSynchroMemInfo::CDNVProtoSynchroMemInfo(uint64_t roomId, uint32_t memberId, const std::string& uin,
                                                 uint32_t sn, CDNVFlavour flavour, uint32_t busId)
    : CDNVProtoSignal(roomId, memberId, uin, sn, flavour, busId) {
  SetCmdType(da::voip::client_2_access::VOIP_CMD_SYNCHRONIZE_MEMINFO, 0);
}

bool CDNVProtoSynchroMemInfo::Unpack(const uint8_t* body, int32_t length) {
  // A null body is accepted with length 0, which stands for an empty message; ParseMessage then
  // decides whether that is complete.
  if (length < 0 || (body == nullptr && length > 0)) return false;
  return CDNVProtoMgr::ParseMessage(&m_teamBody, body, length);
}

}  // namespace zorvan
