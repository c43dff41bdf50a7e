/*
 * Copies bytes in and out of circular storage with at most two block copies, one up to the end of
 * the array and one from its start. RingBuffer tells full from empty by leaving one byte unused,
 * while LockedByteRing fills its whole capacity and keeps a flag for the case where both positions
 * are equal. Both store the moved position after the bytes are copied. PlaceholderSink shares no
 * state with the rings and holds just a started flag under its own lock.
 */
#include "engine/src/utils/ring_buffer.h"

#include <cstring>
#include <new>

namespace ZorvanKiv {

// ---- RingBuffer ----

bool RingBuffer::Init(int size) {
  // Releasing first lets a repeated Init drop the old storage, and leaves an empty ring of size 0
  // when the size is refused or the allocation fails.
  Release();
  if (size <= 0) return false;
  m_pData = new (std::nothrow) uint8_t[size];
  if (!m_pData) return false;
  m_nSize = size;
  m_nRead.store(0, std::memory_order_relaxed);
  m_nWrite.store(0, std::memory_order_relaxed);
  return true;
}

void RingBuffer::Release() {
  delete[] m_pData;
  m_pData = nullptr;
  m_nSize = 0;
  m_nRead.store(0, std::memory_order_relaxed);
  m_nWrite.store(0, std::memory_order_relaxed);
}

void RingBuffer::Clear() {
  if (!m_pData) return;
  std::memset(m_pData, 0, static_cast<size_t>(m_nSize));
  m_nRead.store(0, std::memory_order_relaxed);
  m_nWrite.store(0, std::memory_order_relaxed);
}

int RingBuffer::Count() const {
  int w = m_nWrite.load(std::memory_order_acquire);
  int r = m_nRead.load(std::memory_order_acquire);
  return w >= r ? w - r : w + m_nSize - r;
}

// Equal positions mean empty, so the result is then the whole size. With size 8, read 2 and write
// 6 it is 8 - 6 + 2 = 4.
int RingBuffer::Free() const {
  int w = m_nWrite.load(std::memory_order_acquire);
  int r = m_nRead.load(std::memory_order_acquire);
  return r > w ? r - w : m_nSize - w + r;
}

int RingBuffer::Read(void* dst, int n) {
  if (!m_pData || !dst || n <= 0) return 0;
  int avail = Count();
  if (n > avail) n = avail;
  if (n == 0) return 0;
  int r = m_nRead.load(std::memory_order_relaxed);
  // With size 8, read position 6 and n 4, first is 2: bytes 6 and 7 are copied, then bytes 0 and
  // 1, and the position becomes 10 - 8 = 2.
  int first = m_nSize - r < n ? m_nSize - r : n;
  std::memcpy(dst, m_pData + r, static_cast<size_t>(first));
  std::memcpy(static_cast<uint8_t*>(dst) + first, m_pData, static_cast<size_t>(n - first));
  r += n;
  if (r >= m_nSize) r -= m_nSize;
  m_nRead.store(r, std::memory_order_release);
  return n;
}

int RingBuffer::Write(const void* src, int n) {
  // Refusing n equal to Free keeps the write position from catching up with the read position,
  // which Count would take for an empty ring.
  if (!m_pData || n < 0 || (n > 0 && !src) || n >= Free()) return -1;
  int w = m_nWrite.load(std::memory_order_relaxed);
  int first = m_nSize - w < n ? m_nSize - w : n;
  if (n > 0) {
    std::memcpy(m_pData + w, src, static_cast<size_t>(first));
    std::memcpy(m_pData, static_cast<const uint8_t*>(src) + first, static_cast<size_t>(n - first));
  }
  w += n;
  if (w >= m_nSize) w -= m_nSize;
  m_nWrite.store(w, std::memory_order_release);
  return 1;
}

// ---- LockedByteRing ----

LockedByteRing::LockedByteRing(uint32_t capacity)
    : m_pData(capacity ? new (std::nothrow) uint8_t[capacity] : nullptr),
      m_uCapacity(m_pData ? capacity : 0) {}

LockedByteRing::~LockedByteRing() { delete[] m_pData; }

// Equal positions mean either empty or full, and the flag decides which. With capacity 8, read 6
// and write 2 leave 4 bytes free.
uint32_t LockedByteRing::FreeOf(uint32_t read, uint32_t write, bool full) const {
  if (write < read) return read - write;
  if (write > read) return m_uCapacity - write + read;
  return full ? 0 : m_uCapacity;
}

uint32_t LockedByteRing::Free() const {
  // The writer sets the full flag before it publishes its position: reading the position first
  // never pairs a new position with an old flag.
  uint32_t r = m_uRead.load(std::memory_order_acquire);
  uint32_t w = m_uWrite.load(std::memory_order_acquire);
  bool full = m_bFull.load(std::memory_order_acquire);
  return FreeOf(r, w, full);
}

uint32_t LockedByteRing::Count() const { return m_uCapacity - Free(); }

bool LockedByteRing::Read(void* dst, uint32_t n, uint32_t* got) {
  if (!m_pData) return false;
  platform::CsLock lock(m_cs);
  uint32_t r = m_uRead.load(std::memory_order_relaxed);
  uint32_t w = m_uWrite.load(std::memory_order_relaxed);
  if (m_uCapacity - FreeOf(r, w, m_bFull.load(std::memory_order_relaxed)) < n) return false;
  uint32_t first = m_uCapacity - r < n ? m_uCapacity - r : n;
  // A null dst still moves the read position, so the n bytes are dropped.
  if (dst) {
    std::memcpy(dst, m_pData + r, first);
    std::memcpy(static_cast<uint8_t*>(dst) + first, m_pData, n - first);
  }
  r += n;
  if (r >= m_uCapacity) r -= m_uCapacity;
  m_uRead.store(r, std::memory_order_release);
  // A zero-length read must leave the flag alone: in a full ring the positions are still equal,
  // and without the flag it would look empty.
  if (n > 0) m_bFull.store(false, std::memory_order_release);
  if (got) *got = n;
  return true;
}

uint32_t LockedByteRing::Write(const void* src, uint32_t n) {
  if (!m_pData || n == 0 || !src) return 0;
  platform::CsLock lock(m_cs);
  uint32_t r = m_uRead.load(std::memory_order_relaxed);
  uint32_t w = m_uWrite.load(std::memory_order_relaxed);
  if (n > FreeOf(r, w, m_bFull.load(std::memory_order_relaxed))) return 0;
  uint32_t first = m_uCapacity - w < n ? m_uCapacity - w : n;
  std::memcpy(m_pData + w, src, first);
  std::memcpy(m_pData, static_cast<const uint8_t*>(src) + first, n - first);
  w += n;
  if (w >= m_uCapacity) w -= m_uCapacity;
  // n is above zero here, so landing on the read position means the ring has just filled.
  if (w == r) m_bFull.store(true, std::memory_order_release);
  m_uWrite.store(w, std::memory_order_release);
  return n;
}

// ---- PlaceholderSink ----

int PlaceholderSink::Start(int, int) {
  platform::CsLock lock(m_cs);
  m_bStarted.store(true, std::memory_order_release);
  return 0;
}

int PlaceholderSink::StartDefault() {
  platform::CsLock lock(m_cs);
  // Start takes m_cs again while it is held here, so the lock has to admit the same thread twice.
  if (!IsStarted()) Start(16000, 20);
  return 0;
}

void PlaceholderSink::Stop() {
  platform::CsLock lock(m_cs);
  m_bStarted.store(false, std::memory_order_release);
}

int PlaceholderSink::Notify(int) {
  platform::CsLock lock(m_cs);
  return IsStarted() ? 0 : -1;
}

int PlaceholderSink::Notify(int, int) {
  platform::CsLock lock(m_cs);
  return IsStarted() ? 0 : -1;
}

}  // namespace ZorvanKiv
