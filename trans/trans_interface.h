// The media transport: an optional datagram transport that carries a room's voice and
// signalling datagrams to one voice server over UDP, with its own event and network threads.
//
// Life:
//   ITransInterface* t = createTransInterface(&params);  // both threads run when it returns;
//                                                        // none when memory ran out
//   t->send(data, len, &server, type);                   // any number, from the room's thread
//   n = t->recvfrom(buf, sizeof buf, &from, &type);      // poll; n > 0: a datagram of n bytes
//   releaseTransInterface(t);                            // both threads ended when it returns
//
// send (data, len, addr, type): accepted only when data is given, len <= 1440 and type is 2
// (voice data) or 1 (signalling); anything else is dropped without a trace. An accepted datagram
// is copied and queued for the event thread; send never waits for the network.
// recvfrom (buf, len, addr, type): copies at most len bytes of the next received datagram into
// buf, fills addr (the voice server it came through) and type, and returns the bytes copied, or
// 0 or less when nothing is waiting (0 at once for a null buf).
//
// Addresses are IPv4 only: ip in network byte order (as inet_pton gives it), port in host order.
// The transport copies the caller's params and never changes them. Calls on one transport may
// come from several threads; create and release must not overlap other calls on it.
#pragma once
#include <cstdint>

namespace ostrin {
namespace trans {

struct TransAddr {
  uint32_t ip = 0;    // network byte order
  uint16_t port = 0;  // host order
};

enum TransSendType : int { kSendSignal = 1, kSendVoice = 2 };

// The creation record, filled by the room layer and copied whole.
struct TransParams {
  static constexpr uint32_t kMaxServers = 8;
  uint64_t rid = 0;           // room id
  uint16_t mid = 0;           // own member id
  char openID[512] = {};      // the player's open id, NUL-terminated text
  uint32_t businessId = 0;    // carried in speed-test requests
  uint16_t callType = 0;      // carried in speed-test requests
  uint16_t netType = 0;       // network type code
  uint32_t extParam1 = 0;     // carried in the speed-test result report
  uint32_t extParam2 = 0;     // carried in the speed-test result report
  uint16_t devicesType = 0;   // device type code; 0: none given (4 is used)
  uint32_t reserved = 0;      // not read
  // The room's own servers: besides the voice server a session talks to, the only addresses a
  // speed test may send to (the first serverCount entries, at most kMaxServers).
  TransAddr servers[kMaxServers];
  uint32_t serverCount = 0;
};

class ITransInterface {
 public:
  virtual ~ITransInterface() = default;  // releasing is deleting
  virtual void send(const char* data, uint32_t len, const TransAddr* addr, int type) = 0;
  virtual int recvfrom(char* buf, uint32_t len, TransAddr* addr, int* type) = 0;
};

// Never throws; none when params is none or memory ran out.
ITransInterface* createTransInterface(const TransParams* params);
// Nothing for none; otherwise deletes t, stopping both threads before it returns.
void releaseTransInterface(ITransInterface* t);

}  // namespace trans
}  // namespace ostrin
