// The voice session's tunables: lookup rules, defaults and the refusal of unusable values.
#include "trans/nimvoice_config.h"

#include "trans/nimvoice_session.h"
#include "trans/sdk_info.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {

// Answers each tunable from the server's pushed values first, then falls back as the key's Rule
// says, with kKeys as the one table behind both number and flag. The two calls hand keys of the
// other kind to each other, which ends because each rule is resolved directly by one of them. set
// screens a value before it reaches m_server, so the lookups do not check it again. No result is
// cached: a stored change shows at the next lookup.
enum Rule { kNumber, kNumberLocal, kSwitch, kSwitchLocal };

struct Key {
  uint16_t key;
  Rule rule;
  uint16_t defaultValue;  // numbers and switches (1 on)
  uint16_t localKey;      // rules with a local fallback
};

// Server keys and local keys are separate numberings: server key 3010 falls back to local setting
// 3007, while server key 3007 is a plain number with default 30. A localKey of 0 stands on the
// rules that never read it.
constexpr Key kKeys[] = {
    {1, kSwitchLocal, 0, 2},       {2, kSwitchLocal, 0, 3},        {3, kSwitchLocal, 0, 4},
    {4, kSwitch, 0, 0},            {5, kSwitch, 1, 0},             {6, kSwitch, 0, 0},
    {7, kSwitch, 1, 0},            {1000, kNumber, 800, 0},        {1001, kNumberLocal, 50, 1000},
    {1002, kNumber, 30000, 0},     {2001, kNumberLocal, 0, 2001},  {2002, kNumberLocal, 100, 2002},
    {2003, kNumberLocal, 40, 2003}, {2004, kNumberLocal, 100, 2004}, {2005, kNumberLocal, 300, 2005},
    {3000, kNumberLocal, 14, 3000}, {3001, kNumberLocal, 0, 3001},  {3002, kNumberLocal, 100, 3002},
    {3005, kNumberLocal, 300, 3005}, {3006, kNumberLocal, 2, 3006}, {3007, kNumber, 30, 0},
    {3008, kNumber, 4000, 0},      {3010, kNumberLocal, 3000, 3007}, {3011, kNumber, 30, 0},
    {3012, kNumber, 30, 0},        {3013, kNumber, 0, 0},          {3014, kNumber, 3, 0},
    {3015, kNumber, 300, 0},
};

const Key* Find(uint16_t key) {
  for (const Key& k : kKeys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

// True when the value cannot be used under the key (see the header).
bool Unusable(uint16_t key, uint16_t value) {
  switch (key) {
    case 1002:  // every receiver would go idle at the next tick and lose what it holds
    case 3007:
      return value == 0;
    case 3008:
      return value < 1000;
    case 3014:
      return value == 0 || value > 0x7FFF;
    case 1000:
    case 2005:
    case 3005:
    case 3006:
    case 3015:
      return value > 0x7FFF;
    default:
      return false;
  }
}

LogLimiter g_refuseLog;

}  // namespace

bool NimvoiceConfig::localReachable() const {
  return m_session && m_session->owner() && m_session->sdkInfo();
}

uint16_t NimvoiceConfig::number(uint16_t key) const {
  auto it = m_server.find(key);
  const Key* k = Find(key);
  if (!k) return it == m_server.end() ? 0 : it->second;
  switch (k->rule) {
    case kNumberLocal:
      if (it != m_server.end()) return it->second;
      if (localReachable()) return static_cast<uint16_t>(SdkInfo::value(k->localKey));
      return k->defaultValue;
    case kSwitch:
    case kSwitchLocal:
      return flag(key) ? 1 : 0;
    default:
      return it == m_server.end() ? k->defaultValue : it->second;
  }
}

bool NimvoiceConfig::flag(uint16_t key) const {
  auto it = m_server.find(key);
  const bool serverOn = it != m_server.end() && it->second != 0;
  const Key* k = Find(key);
  if (!k) return serverOn;
  switch (k->rule) {
    case kSwitch:
      return it == m_server.end() ? k->defaultValue != 0 : serverOn;
    case kSwitchLocal:
      if (serverOn) return true;
      return localReachable() && SdkInfo::flag(k->localKey);
    default:
      return number(key) != 0;
  }
}

bool NimvoiceConfig::set(uint16_t key, uint16_t value) {
  auto it = m_server.find(key);
  // Checked before the map is touched: a refused key that had no server entry still has none, so
  // its local or default value goes on applying.
  if (Unusable(key, value)) {
    if (g_refuseLog.allow()) {
      transLogf(4, "%s server refuse config key %u val %u, keep %u", "[config]", key, value, number(key));
    }
    return false;
  }
  // Key 6 is read before the new value is stored, so the push that turns it on is not logged
  // itself, while the one that turns it off still is.
  if (flag(6)) {
    if (it == m_server.end()) {
      transLogf(2, "%s server add new config key %u val %u", "[config]", key, value);
    } else if (it->second != value) {
      transLogf(2, "%s server update config key %u val from %u to %u", "[config]", key, it->second, value);
    }
  }
  m_server[key] = value;
  return true;
}

}  // namespace trans
}  // namespace ostrin
