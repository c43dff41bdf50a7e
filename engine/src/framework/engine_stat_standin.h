// STAND-IN: the process-wide engine statistics object, reduced to the one call the send path
// makes (the packet node feeds it each frame's capture-to-packet delay). A placeholder until the
// engine statistics are built; that code replaces this file and keeps the call's shape.
#pragma once
#include <atomic>
#include <cstdint>

namespace ZorvanKiv {

class EngineStatEx {
 public:
  // Created on first use, lives until the process ends.
  static EngineStatEx* GetInstance();

  // n > 0: one more value and n added to the total.
  void AddSentBytes(uint32_t n);
  uint64_t GetSentBytes() const { return m_sentBytes.load(std::memory_order_relaxed); }
  uint32_t GetSentPackets() const { return m_sentPackets.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> m_sentBytes{0};
  std::atomic<uint32_t> m_sentPackets{0};
};

}  // namespace ZorvanKiv
