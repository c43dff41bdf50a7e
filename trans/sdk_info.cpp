// The transport's participant identity and built-in settings.
#include "trans/sdk_info.h"

#include <cinttypes>
#include <cstdio>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

// Must run before the timer and the stats: m_startTick is the base of the durations that both
// compute.
void SdkInfo::init(const TransParams& params) {
  m_startTick = nowMs();
  m_rid = params.rid;
  m_mid = params.mid;
  m_openId.assign(params.openID, sizeof(params.openID));
  m_businessId = params.businessId;
  m_callType = params.callType;
  m_netType = params.netType;
  m_extParam1 = params.extParam1;
  m_extParam2 = params.extParam2;
  m_devicesType = params.devicesType == 0 ? 4 : params.devicesType;
  // The count comes from the caller, so it is capped to keep the copy inside the fixed servers
  // array; entries past the cap are ignored.
  const uint32_t n = params.serverCount < TransParams::kMaxServers ? params.serverCount : TransParams::kMaxServers;
  m_servers.assign(params.servers, params.servers + n);
}

void SdkInfo::fillStats(std::map<uint16_t, uint16_t>& stats) const {
  stats[1] = static_cast<uint16_t>(nowMs() - m_startTick);
  uint32_t fds = 0;
  getOpenFdCount(fds);
  stats[2] = static_cast<uint16_t>(fds);
}

void SdkInfo::onTimer(uint32_t now) {
  // A last tick of 0 means nothing has been logged, so the first call writes its line at once.
  if (m_lastLogTick != 0 && seqNewer32(m_lastLogTick + 60000u, now)) return;
  m_lastLogTick = now;
  uint32_t fds = 0;
  getOpenFdCount(fds);
  char text[256];
  std::snprintf(text, sizeof(text), "sdkVersion:%u rid:%" PRIu64 " mid:%u duration:%u fds:%u", kSdkVersion, m_rid,
                m_mid, now - m_startTick, fds);
  transLogf(1, "%s %s", "[sdkinfo]", text);
}

// flag() reads this same table, so a numeric key such as 1000 also tests as on, while a key left
// to the default is both 0 and off.
uint32_t SdkInfo::value(uint32_t key) {
  switch (key) {
    case 10:
    case 11:
      return 1;
    case 5:
      return 60;
    case 1000:
      return 50;
    case 2002:
    case 2004:
    case 3002:
      return 100;
    case 2003:
      return 40;
    case 2005:
    case 3005:
      return 300;
    case 3000:
      return 14;
    case 3006:
      return 2;
    case 3007:
      return 3000;
    default:  // flags 1 to 4, 2001, 3001 and unknown keys
      return 0;
  }
}

}  // namespace trans
}  // namespace ostrin
