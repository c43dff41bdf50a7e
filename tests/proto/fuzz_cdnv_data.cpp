// Arbitrary datagrams through the data-packet readers; what parses is built again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/proto/cdnv_proto_data.h"
#include "src/proto/cdnv_proto_mgr.h"

using namespace zorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1 || size > kCDNVMaxDatagram) return 0;
  // The first byte picks the magic that the rest follows.
  static const uint8_t kMagics[][2] = {{0x29, 0x29}, {0x58, 0x58}, {0x37, 0x38}};
  std::string datagram(reinterpret_cast<const char*>(kMagics[input[0] % 3]), 2);
  datagram.append(reinterpret_cast<const char*>(input + 1), size - 1);
  CDNVPacketView v;
  if (!CDNVProtoMgr::SplitDatagram(reinterpret_cast<const uint8_t*>(datagram.data()),
                                   static_cast<uint32_t>(datagram.size()), &v))
    return 0;
  const int32_t payloadLen = static_cast<int32_t>(v.bodyLength);
  if (v.kind == CDNVPacketKind::kTeamData || v.kind == CDNVPacketKind::kTeamDataTargets) {
    CDNVTeamDataHead h;
    if (!CDNVProtoMgr::UnpackDataPkg(v.head, v.headLength, &h)) abort();
    std::vector<uint16_t> targets(v.targetCount + 1);  // never empty: a null list is refused
    if (v.targetCount > 0) memcpy(targets.data(), v.targets, 2u * v.targetCount);
    CDNVProtoDataPkg pkg(h.roomid, h.memberid, h.seq, v.body, payloadLen, h.mode, kCDNVFlavourTeam, 0);
    bool ok = v.kind == CDNVPacketKind::kTeamData
                  ? pkg.Pack()
                  : pkg.PackWithTargets(targets.data(), static_cast<int32_t>(v.targetCount));
    if (!ok) abort();
    // The rebuilt packet carries the same payload at the end.
    if (pkg.GetLength() < v.bodyLength ||
        memcmp(pkg.GetData() + pkg.GetLength() - v.bodyLength, v.body, v.bodyLength) != 0)
      abort();
  } else if (v.kind == CDNVPacketKind::kLiveData) {
    CDNVLiveDataHead h;
    if (!CDNVProtoMgr::UnpackDataPkg(v.head, v.headLength, &h)) abort();
    CDNVProtoDataPkg pkg(h.roomid, h.memberid, h.seq, v.body, payloadLen, h.mode, kCDNVFlavourLive, h.busid);
    if (!pkg.Pack()) abort();
    // A well-formed header is rebuilt byte for byte.
    const bool canonical = v.headLength == kCDNVLiveDataHeadSize && h.version == 1 && h.mode == 1;
    if (canonical && memcmp(pkg.GetData() + kCDNVPrefixSize, v.head, kCDNVLiveDataHeadSize) != 0) abort();
  }
  return 0;
}
