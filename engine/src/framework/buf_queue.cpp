/*
 * Keeps buffers in a circular array in which each entry owns one reference, added by Push and
 * passed to the caller by Pop. The back is worked out as head plus count, so there is no tail
 * index to keep in step.
 */
#include "engine/src/framework/buf_queue.h"

#include <new>

namespace ZorvanKiv {

CBufQueue::~CBufQueue() { Clear(); }

int CBufQueue::Push(CDatBuf* buf) {
  if (!buf) return -1;
  size_t count = static_cast<size_t>(m_nCount.load(std::memory_order_relaxed));
  if (count == m_ring.size()) {
    // Grow: lay the queued buffers out from index 0 in a larger ring.
    std::vector<CDatBuf*> bigger;
    size_t cap = m_ring.empty() ? 16 : m_ring.size() * 2;
    try {
      bigger.resize(cap, nullptr);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    // With a full ring of 16 and head 5, entry 0 comes from slot 5 and entry 11 from slot (5 + 11)
    // % 16 = 0.
    for (size_t i = 0; i < count; ++i) bigger[i] = m_ring[(m_head + i) % m_ring.size()];
    m_ring.swap(bigger);
    m_head = 0;
  }
  // The reference is added only after any growth has succeeded, so a refused buffer keeps its old
  // count.
  buf->AddRef();
  m_ring[(m_head + count) % m_ring.size()] = buf;
  m_nCount.fetch_add(1, std::memory_order_release);
  return 0;
}

int CBufQueue::Pop(CDatBuf** out) {
  if (!out) return 0;
  *out = nullptr;
  if (m_nCount.load(std::memory_order_relaxed) == 0) return 1;
  *out = m_ring[m_head];
  m_ring[m_head] = nullptr;
  m_head = (m_head + 1) % m_ring.size();
  m_nCount.fetch_sub(1, std::memory_order_release);
  return 0;
}

void CBufQueue::Clear() {
  CDatBuf* buf = nullptr;
  while (Pop(&buf) == 0 && buf) buf->Release();
  m_head = 0;
}

CSafeBufQueue::~CSafeBufQueue() { Clear(); }

int CSafeBufQueue::Push(CDatBuf* buf) {
  platform::CsLock lock(m_cs);
  return CBufQueue::Push(buf);
}

int CSafeBufQueue::Pop(CDatBuf** out) {
  platform::CsLock lock(m_cs);
  return CBufQueue::Pop(out);
}

// The base Clear calls the base Pop, so the lock is taken once for the whole drain and no Push
// gets in between.
void CSafeBufQueue::Clear() {
  platform::CsLock lock(m_cs);
  CBufQueue::Clear();
}

}  // namespace ZorvanKiv
