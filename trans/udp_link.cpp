// The UDP link: local port choice and connection set-up.
#include "trans/udp_link.h"

#include <random>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

// Opens the link on a random local port, and falls back to port 0, where the system picks a free
// one, after 100 failed attempts. If that fails too, onError() runs before false is returned, so
// the caller must expect both signals.
bool UdpLink::connect() {
  setLocalIp(0);
  // Seeded once per thread, so later links continue the sequence instead of restarting it.
  static thread_local std::minstd_rand rng(nowMs());
  for (int i = 0; i < 100; ++i) {
    setLocalPort(static_cast<uint16_t>(rng() % 26767 + 6000));
    if (innerConnect()) {
      transLogf(1, "%s %p %s bind udp ip:%s port:%u success, linkId:%u connId:%u", "[link]", static_cast<void*>(this),
                "ostrin::trans::UdpLink::connect", ipv4ToString(localIp()).c_str(), localPort(), linkId(), connId());
      return true;
    }
  }
  setLocalPort(0);
  if (innerConnect()) {
    transLogf(1, "%s %p %s bind udp ip:0.0.0.0 port:0 success, linkId:%u connId:%u", "[link]", static_cast<void*>(this),
              "ostrin::trans::UdpLink::connect", linkId(), connId());
    return true;
  }
  transLogf(1, "%s %p %s bind udp ip:0.0.0.0 port:0 fail, linkId:%u connId:%u", "[link]", static_cast<void*>(this),
            "ostrin::trans::UdpLink::connect", linkId(), connId());
  onError();
  return false;
}

}  // namespace trans
}  // namespace ostrin
