// SdkInfo: one transport's record of the local participant and its source of default settings.
// It is made with the transport, filled from the TransParams when the event thread starts
// (init), and read through its getters on the event thread by every component. It supplies the
// stats of the PSdkInfoStats report and writes a "[sdkinfo]" line once a minute (onTimer, called
// on every 15 ms tick). No lock: event thread only.
//
// Settings: each key answers a fixed built-in value for the transport's whole life (the values a
// server pushes are held by each voice session's configuration, which falls back to these):
//   flags  1 off, 2 off (merging), 3 off (FEC encoding), 4 off (FEC saving), 10 on (sender
//          logs), 11 on (receive-side logs, diagnostics, stamp reports, the "[sdkinfo]" line)
//   values 5 60 (ping byte), 1000 50 (send check, ms), 2001 0, 2002 100, 2003 40, 2004 100,
//          2005 300 (receiver), 3000 14 (FEC type: none), 3001 0 (resends per item), 3002 100
//          (srtt limit for resends, ms), 3005 300 (resend-cache scan size), 3006 2 (items per
//          merged packet), 3007 3000 (resend-cache lifetime, ms)
// An unknown key answers 0 (off).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trans/trans_interface.h"

namespace ostrin {
namespace trans {

constexpr uint32_t kSdkVersion = 10016;

class SdkInfo {
 public:
  SdkInfo() = default;
  virtual ~SdkInfo() = default;

  void init(const TransParams& params);
  void fillStats(std::map<uint16_t, uint16_t>& stats) const;
  void onTimer(uint32_t now);

  uint32_t startTick() const { return m_startTick; }
  uint64_t rid() const { return m_rid; }
  uint16_t mid() const { return m_mid; }
  std::string openId() const { return m_openId; }  // all 512 bytes, trailing zeros included
  uint32_t businessId() const { return m_businessId; }
  uint16_t callType() const { return m_callType; }
  uint16_t netType() const { return m_netType; }
  uint32_t extParam1() const { return m_extParam1; }
  uint32_t extParam2() const { return m_extParam2; }
  uint16_t devicesType() const { return m_devicesType; }
  const std::vector<TransAddr>& servers() const { return m_servers; }  // the room's own servers

  static uint32_t value(uint32_t key);
  static bool flag(uint32_t key) { return value(key) != 0; }

 private:
  uint32_t m_startTick = 0;
  uint32_t m_lastLogTick = 0;
  uint64_t m_rid = 0;
  uint16_t m_mid = 0;
  std::string m_openId;
  uint32_t m_businessId = 0;
  uint16_t m_callType = 0;
  uint16_t m_netType = 0;
  uint32_t m_extParam1 = 0;
  uint32_t m_extParam2 = 0;
  uint16_t m_devicesType = 0;
  std::vector<TransAddr> m_servers;
};

}  // namespace trans
}  // namespace ostrin
