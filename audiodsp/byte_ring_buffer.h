// A fixed-capacity first-in first-out queue of bytes. It never overwrites bytes that were not
// read and never blocks: a write stores as much as fits, a read returns as much as is stored.
// No lock inside: one thread at a time, or the holder's own lock.
#pragma once
#include <cstdint>

namespace audiodsp {

class ByteRingBuffer {
 public:
  // A capacity below 1 or a failed allocation leaves the ring invalid: every operation fails.
  explicit ByteRingBuffer(int capacity);
  ~ByteRingBuffer();
  ByteRingBuffer(const ByteRingBuffer&) = delete;
  ByteRingBuffer& operator=(const ByteRingBuffer&) = delete;

  // Empties the ring and zeroes the storage.
  void Clear();
  // Bytes stored (fewer than len when the ring fills); -1 when invalid or len is outside
  // 0..capacity.
  int Write(const void* src, int len);
  // Bytes taken (fewer than len when the ring empties); -1 when invalid or len is outside
  // 0..capacity.
  int Read(void* dst, int len);
  // Bytes stored; -1 when invalid.
  int Available() const;
  int Capacity() const { return m_bValid ? m_nCapacity : -1; }

 private:
  bool m_bValid = false;
  int32_t m_nReadPos = 0;
  int32_t m_nWritePos = 0;
  int32_t m_nCapacity = 0;
  bool m_bWrapped = false;  // writePos restarted at 0 while readPos has not yet followed
  uint8_t* m_data = nullptr;
};

}  // namespace audiodsp
