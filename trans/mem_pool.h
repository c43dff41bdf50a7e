// MemPool: the buffers of outgoing datagrams. The event thread copies each datagram into a block
// addressed to its destination and hands the block to a connection, which queues it, sends it
// (from either thread) and gives it back. Three size classes of blocks are made once, at
// construction, so that the steady flow of voice datagrams (at most 1440 bytes) allocates
// nothing:
//
//   class  block size  used for lengths  made at construction
//   2      256         0..255            600
//   1      512         0..511            600
//   0      1504        0..1503           600
//   3      length + 1  anything else     none (made on demand, deleted when given back)
//
// A request whose own class is exhausted is served from the next larger class. Free blocks wait
// in first-in first-out order, one ring per class (trans/block_ring.h): alloc and free take no
// lock, from any thread. A ring has more cells than its class has blocks, so giving a block back
// always finds it a cell, also while another thread is half-way through taking one. A block is
// either free (in its ring) or held by exactly one owner; a block given back twice is refused
// with a log line (never queued twice, so never handed to two owners).
//
// PeerAddr is the peer address record that blocks, connections and network events carry.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "trans/block_ring.h"

namespace ostrin {
namespace trans {

struct PeerAddr {
  PeerAddr();
  // Sets both forms: ip in network byte order, port in host order.
  void set(uint32_t ip, uint16_t port);
  uint32_t ip = 0;       // network byte order
  uint16_t port = 0;     // host order
  uint32_t family;       // getAddrFamily() when made: 1 (IPv4)
  sockaddr_in sockAddr;  // the form handed to the send call
};

enum MemBlockClass : uint32_t { kBlock1504 = 0, kBlock512 = 1, kBlock256 = 2, kBlockUnpooled = 3 };

struct MemBlock {
  char* data = nullptr;      // owned
  uint32_t readOffset = 0;   // where sending continues
  uint32_t capacity = 0;
  uint32_t length = 0;
  uint32_t sizeClass = kBlockUnpooled;
  PeerAddr peer;             // the datagram's destination; kept when the block is given back
  MemBlock* next = nullptr;  // link of the holder's queue (a connection's send queue)
  std::atomic<bool> free{false};
};

class MemPool {
 public:
  static constexpr uint32_t kBlocksPerClass = 600;
  MemPool();
  virtual ~MemPool();  // deletes the free blocks; blocks still held are not tracked
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;

  // A block holding a copy of the len bytes at data (no bytes when data is none); none when
  // memory runs out.
  MemBlock* alloc(const char* data, uint32_t len);
  // Gives a block back; none is ignored; a block already free is refused (logged).
  void free(MemBlock* block);
  // Free blocks of a pooled class, for tests and statistics.
  uint32_t freeCount(uint32_t sizeClass) const;
  uint32_t refusedFrees() const { return m_refusedFrees.load(std::memory_order_relaxed); }

 private:
  using Ring = BlockRing<MemBlock*, 1024>;  // a power of two above the blocks of one class
  Ring m_rings[3];  // by size class 0, 1, 2
  std::atomic<uint32_t> m_refusedFrees{0};
};

}  // namespace trans
}  // namespace ostrin
