// What the files of the team-room agent share: its constants, the service tags it recognises and
// small helpers of the clock and the statuses.
#pragma once
#include <cstdint>
#include <string>

#include "src/room_stat_block.h"
#include "src/small_room_agent.h"
#include "utils/src/common/platform_info.h"

namespace zorvan {
namespace small_room {

constexpr int kBufferBytes = 10240;
constexpr int64_t kCheckinResendMs = 200;
constexpr int64_t kOwnStatusSec = 3;
constexpr int64_t kMemberSilenceSec = 10;
constexpr int64_t kCoordinateUpdateMs = 500;
constexpr int64_t kCoordinatePeriodMs = 3000;
constexpr int64_t kProbePeriodSec = 59;
constexpr int kMaxAudience = 1024;
constexpr int kMaxAudienceId = 1023;
constexpr int kJoinKind = 3;
constexpr int kDeviceType = 4;
constexpr uint8_t kTrailerCustomId = 8;
constexpr int kTrailerBytes = 3;
constexpr uint32_t kNoMemberId = 0xFFFFFFFFu;
constexpr uint32_t kAllMembers = 0xFFFFFFFFu;  // voice of a packet that names its members

inline int64_t NowSec() { return RoomStatBlock::NowSeconds(); }
inline int64_t MsOf(const StatTime& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_usec / 1000; }

// The network type the transport is told about: 2, 3 and 4 as they are, anything else 1.
inline uint32_t TransportNetType() {
  const int code = GetNetworkTypeCode();
  return (code == 2 || code == 3 || code == 4) ? static_cast<uint32_t>(code) : 1u;
}

}  // namespace small_room
}  // namespace zorvan
