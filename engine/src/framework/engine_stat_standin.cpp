// STAND-IN: see engine_stat_standin.h.
#include "engine/src/framework/engine_stat_standin.h"

namespace ZorvanKiv {

EngineStatEx* EngineStatEx::GetInstance() {
  static EngineStatEx instance;
  return &instance;
}

void EngineStatEx::AddSentBytes(uint32_t n) {
  if (n == 0) return;
  // The two relaxed adds are independent, so a reader on another thread can see one total updated
  // without the other.
  m_sentPackets.fetch_add(1, std::memory_order_relaxed);
  m_sentBytes.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace ZorvanKiv
