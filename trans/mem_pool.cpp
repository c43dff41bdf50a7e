// The transport's pool of datagram buffers: three pre-made size classes on FIFO rings.
#include "trans/mem_pool.h"

#include <cstring>
#include <new>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
// Indexed by MemBlockClass, largest first, so this order must match both the enum and m_rings.
constexpr uint32_t kClassSize[3] = {1504, 512, 256};
LogLimiter g_refusedLog;

MemBlock* MakeBlock(uint32_t size, uint32_t sizeClass) {
  MemBlock* b = new (std::nothrow) MemBlock();
  if (!b) return nullptr;
  b->data = new (std::nothrow) char[size];
  if (!b->data) {
    delete b;
    return nullptr;
  }
  b->capacity = size;
  b->sizeClass = sizeClass;
  return b;
}

void DeleteBlock(MemBlock* b) {
  delete[] b->data;
  delete b;
}
}  // namespace

PeerAddr::PeerAddr() : family(getAddrFamily()) {
  std::memset(&sockAddr, 0, sizeof(sockAddr));
  sockAddr.sin_family = AF_INET;
}

void PeerAddr::set(uint32_t newIp, uint16_t newPort) {
  ip = newIp;
  port = newPort;
  sockAddr.sin_family = AF_INET;
  sockAddr.sin_port = htons(newPort);
  // The address is in network order already and is stored unchanged; only the port needs
  // converting.
  sockAddr.sin_addr.s_addr = newIp;
}

MemPool::MemPool() {
  for (uint32_t i = 0; i < kBlocksPerClass; ++i) {
    // One block of each class per round, so if memory runs out early the classes differ by at most
    // one block.
    for (uint32_t c = 0; c < 3; ++c) {
      MemBlock* b = MakeBlock(kClassSize[c], c);
      if (!b) return;  // memory exhausted: keep what was made, later requests go unpooled
      // Marked before the push, since the flag has to be true for as long as a block sits in its
      // ring.
      b->free.store(true, std::memory_order_relaxed);
      m_rings[c].push(b);
    }
  }
}

MemPool::~MemPool() {
  for (Ring& r : m_rings) {
    while (MemBlock* b = r.pop()) DeleteBlock(b);
  }
}

MemBlock* MemPool::alloc(const char* data, uint32_t len) {
  MemBlock* b = nullptr;
  // The limits are strict, so a pooled block keeps at least one spare byte: 255 bytes fit class 2,
  // 256 go to class 1, and 1504 are made on demand. An empty ring falls through to the next test,
  // and at last to the heap.
  if (len < 256) b = m_rings[kBlock256].pop();
  if (!b && len < 512) b = m_rings[kBlock512].pop();
  if (!b && len < 1504) b = m_rings[kBlock1504].pop();
  if (b) {
    b->free.store(false, std::memory_order_relaxed);
  } else {
    // len + 1 would wrap to 0 and give a buffer without room.
    if (len == UINT32_MAX) return nullptr;
    b = MakeBlock(len + 1, kBlockUnpooled);
    if (!b) return nullptr;
  }
  b->readOffset = 0;
  b->next = nullptr;
  if (data) {
    if (len > 0) std::memcpy(b->data, data, len);
    b->length = len;
  } else {
    b->length = 0;
  }
  return b;
}

void MemPool::free(MemBlock* block) {
  if (!block) return;
  // Class 3 has no ring; it would index past the end of m_rings.
  if (block->sizeClass >= kBlockUnpooled) {
    DeleteBlock(block);
    return;
  }
  // Test and mark are one atomic step, so when two threads return the same block only one sees
  // false and goes on to push it.
  if (block->free.exchange(true, std::memory_order_acq_rel)) {
    m_refusedFrees.fetch_add(1, std::memory_order_relaxed);
    if (g_refusedLog.allow()) {
      transLogf(4, "[netmod] MemPool::free, block %p given back twice, refused", static_cast<void*>(block));
    }
    return;
  }
  // Reset before the push, because another thread may take the block as soon as it is in the ring.
  block->readOffset = 0;
  block->length = 0;
  block->next = nullptr;
  if (!m_rings[block->sizeClass].push(block)) {
    // Cannot happen (a ring has more cells than its class has blocks); never lose the memory.
    if (g_refusedLog.allow()) transLogf(4, "[netmod] MemPool::free, ring of class %u full", block->sizeClass);
    DeleteBlock(block);
  }
}

uint32_t MemPool::freeCount(uint32_t sizeClass) const {
  return sizeClass < 3 ? m_rings[sizeClass].size() : 0;
}

}  // namespace trans
}  // namespace ostrin
