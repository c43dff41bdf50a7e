// Event and semaphore with millisecond time-outs.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  // manualReset: stays set until Reset; otherwise one Wait consumes the signal.
  explicit Event(bool manualReset = false, bool initiallySet = false)
      : m_manual(manualReset), m_set(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when signalled within timeoutMs (kInfinite waits forever).
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_manual;
  bool m_set;
};

class Semaphore {
 public:
  explicit Semaphore(long initial = 0, long maximum = 0x7FFFFFFF) : m_count(initial), m_max(maximum) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // False when the release would pass the maximum count.
  bool Release(long count = 1);
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  long m_count;
  long m_max;
};

}  // namespace platform
