/*
 * Moves bytes through two positions and a wrap flag that settles what equal positions mean: empty
 * while the flag is clear, full while it is set, so the whole capacity is usable. A write sets the
 * flag when it continues at the start of the storage, and a read clears it when it does the same.
 */
#include "audiodsp/byte_ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audiodsp {

ByteRingBuffer::ByteRingBuffer(int capacity) {
  if (capacity < 1) return;
  m_data = new (std::nothrow) uint8_t[capacity]();
  if (!m_data) return;
  m_nCapacity = capacity;
  m_bValid = true;
}

ByteRingBuffer::~ByteRingBuffer() { delete[] m_data; }

void ByteRingBuffer::Clear() {
  if (!m_bValid) return;
  m_nReadPos = m_nWritePos = 0;
  m_bWrapped = false;
  std::memset(m_data, 0, m_nCapacity);
}

int ByteRingBuffer::Write(const void* src, int len) {
  if (!m_bValid || len < 0 || len > m_nCapacity || (len > 0 && !src)) return -1;
  if (len == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(src);
  int remaining = len;
  if (!m_bWrapped) {
    const int toEnd = m_nCapacity - m_nWritePos;
    // An exact fit leaves the write position at the capacity with the flag clear; the next write
    // then copies zero bytes here and wraps.
    if (remaining <= toEnd) {
      std::memcpy(m_data + m_nWritePos, p, remaining);
      m_nWritePos += remaining;
      return len;
    }
    std::memcpy(m_data + m_nWritePos, p, toEnd);
    p += toEnd;
    remaining -= toEnd;
    m_bWrapped = true;
    m_nWritePos = 0;
  }
  // Free space now ends at the oldest unread byte: with capacity 10, read position 4 and write
  // position 8, a write of 8 puts 2 bytes at the end and 4 at the start, and returns 6.
  const int n = std::min(m_nReadPos - m_nWritePos, remaining);
  std::memcpy(m_data + m_nWritePos, p, n);
  m_nWritePos += n;
  return len - (remaining - n);
}

int ByteRingBuffer::Read(void* dst, int len) {
  if (!m_bValid || len < 0 || len > m_nCapacity || (len > 0 && !dst)) return -1;
  if (len == 0) return 0;
  uint8_t* p = static_cast<uint8_t*>(dst);
  int remaining = len;
  if (m_bWrapped) {
    const int toEnd = m_nCapacity - m_nReadPos;
    if (remaining <= toEnd) {
      std::memcpy(p, m_data + m_nReadPos, remaining);
      m_nReadPos += remaining;
      return len;
    }
    std::memcpy(p, m_data + m_nReadPos, toEnd);
    p += toEnd;
    remaining -= toEnd;
    m_bWrapped = false;
    m_nReadPos = 0;
  }
  const int n = std::min(m_nWritePos - m_nReadPos, remaining);
  std::memcpy(p, m_data + m_nReadPos, n);
  m_nReadPos += n;
  return len - (remaining - n);
}

int ByteRingBuffer::Available() const {
  if (!m_bValid) return -1;
  return m_bWrapped ? m_nCapacity - m_nReadPos + m_nWritePos : m_nWritePos - m_nReadPos;
}

}  // namespace audiodsp
