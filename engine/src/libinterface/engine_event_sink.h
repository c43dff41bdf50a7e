// The engine's event entry: nodes, worker threads and the device notifier raise engine events
// through it. Values that carry an address (the device notifier's GUID text) are pointer-wide.
#pragma once
#include <cstdint>

namespace ZorvanKiv {

class IEngineEventSink {
 public:
  virtual ~IEngineEventSink() = default;
  virtual int32_t HandleEngineEvent(int32_t eventId, intptr_t p1, int32_t reserved, intptr_t p2,
                                    int32_t reserved2) = 0;
};

}  // namespace ZorvanKiv
