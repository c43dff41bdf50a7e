// Trace keys of the facade's operations: each operation keeps one id counter, seeded once from
// Q_NewTraceId; every call takes the current value under the operation's name and advances it.
#pragma once
#include <atomic>
#include <cstdint>

#include "src/FullLinkQoS.h"

namespace nimbrel_voice {

class TraceIdCounter {
 public:
  TraceIdCounter() : m_next(Q_NewTraceId()) {}
  TraceKey Next(const char* name) { return TraceKey(name, m_next.fetch_add(1, std::memory_order_relaxed)); }

 private:
  std::atomic<uint32_t> m_next;
};

// A caller's text as traces and logs show it: empty for null.
inline const char* Text(const char* text) { return text ? text : ""; }

// The time-out of a trace that waits twice the call's time-out (0 for a negative one).
inline uint32_t DoubleTimeout(int msTimeout) { return msTimeout > 0 ? 2u * static_cast<uint32_t>(msTimeout) : 0u; }

}  // namespace nimbrel_voice
