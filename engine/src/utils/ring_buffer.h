// Byte rings of the engine core.
//
// RingBuffer takes no lock: its owner serialises, or one writer thread and one reader thread share
// it (the playback mixer's music ring), the writer moving only the write position and the reader
// only the read position. Each side publishes its position after copying the bytes, so the other
// side never sees a position ahead of the data.
//
// LockedByteRing takes its own lock in Read and Write; Free and Count read the positions without
// it, so a single reader that tests Count and then reads may find more data than it tested for,
// never less.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/critical_section.h"

namespace ZorvanKiv {

class RingBuffer {
 public:
  RingBuffer() = default;
  ~RingBuffer() { Release(); }
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Allocates size bytes (contents undefined), both positions 0; false when it cannot.
  bool Init(int size);
  void Release();
  // Zeroes the data and both positions (owner only).
  void Clear();
  int Count() const;
  int Free() const;
  // Copies min(n, Count) bytes out in order; returns how many.
  int Read(void* dst, int n);
  // 1 with all n bytes stored; -1 (nothing stored) unless n is smaller than Free. At most
  // size - 1 bytes fit.
  int Write(const void* src, int n);
  int Size() const { return m_nSize; }

 private:
  std::atomic<int32_t> m_nWrite{0};
  std::atomic<int32_t> m_nRead{0};
  int32_t m_nSize = 0;
  uint8_t* m_pData = nullptr;
};

class LockedByteRing {
 public:
  explicit LockedByteRing(uint32_t capacity);
  ~LockedByteRing();
  LockedByteRing(const LockedByteRing&) = delete;
  LockedByteRing& operator=(const LockedByteRing&) = delete;

  uint32_t Free() const;
  uint32_t Count() const;
  // All or nothing: false (nothing taken) without data or when Count < n. Otherwise n bytes are
  // taken in order, copied to dst (skipped when dst is null), *got = n, true; a ring that gave
  // bytes is no longer full.
  bool Read(void* dst, uint32_t n, uint32_t* got);
  // All or nothing: n when 0 < n <= Free and src is not null, else 0.
  uint32_t Write(const void* src, uint32_t n);
  uint32_t Capacity() const { return m_uCapacity; }
  bool IsFull() const { return m_bFull.load(std::memory_order_acquire); }

 private:
  uint32_t FreeOf(uint32_t read, uint32_t write, bool full) const;

  uint8_t* m_pData;
  uint32_t m_uCapacity;
  std::atomic<uint32_t> m_uRead{0};
  std::atomic<uint32_t> m_uWrite{0};
  std::atomic<bool> m_bFull{false};
  platform::CriticalSection m_cs;
};

// The messaging-app placeholder sink of the pre-processing node: it only records whether it was
// started; its reports have no effect.
class PlaceholderSink {
 public:
  PlaceholderSink() = default;
  ~PlaceholderSink() { Stop(); }

  int Start(int rate, int frameMs);
  // Start(16000, 20) unless started.
  int StartDefault();
  void Stop();
  bool IsStarted() const { return m_bStarted.load(std::memory_order_acquire); }
  // 0 when started, else -1.
  int Notify(int value);
  int Notify(int a, int b);

 private:
  std::atomic<bool> m_bStarted{false};
  platform::CriticalSection m_cs;
};

}  // namespace ZorvanKiv
