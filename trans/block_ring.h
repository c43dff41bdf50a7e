// BlockRing: a bounded multi-producer multi-consumer FIFO of pointers, one sequence word per
// cell (the memory pool's free lists).
//
//   push(p) -> bool   appends; false only when the ring truly holds Cells entries
//   pop()   -> p      the oldest entry, or none when the ring is empty
//   size()            entries held (exact once no call is under way)
//
// A pop claims its cell (moves the head) before it hands the cell back for the next lap. While
// a claimed cell is not handed back yet (its thread was preempted between the two steps), a push
// that reaches that cell one lap later waits for it instead of reporting the ring full: the ring
// is never full while it holds fewer than Cells entries, so a caller that keeps fewer entries
// than cells never sees push fail. Likewise a pop that meets a cell whose push is half done
// reports empty only when nothing is claimed ahead of it; otherwise it waits for that push.
//
// Hook: a type with a static afterClaim() that runs between a pop's claim and its hand-back
// (tests use it to hold a pop there) and a static pushWaits() that runs at each turn of a push
// waiting for such a pop (tests see the wait); the default does nothing and costs nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace ostrin {
namespace trans {

struct NoRingHook {
  static void afterClaim() {}
  static void pushWaits() {}
};

template <class T, uint32_t Cells, class Hook = NoRingHook>
class BlockRing {
  static_assert(Cells >= 2 && (Cells & (Cells - 1)) == 0, "cells: a power of two");

 public:
  BlockRing() : m_cells(new Cell[Cells]) {
    for (uint32_t i = 0; i < Cells; ++i) {
      m_cells[i].seq.store(i, std::memory_order_relaxed);
      m_cells[i].value = T();
    }
  }

  bool push(T value) {
    uint32_t pos = m_tail.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = m_cells[pos & (Cells - 1)];
      const uint32_t seq = c.seq.load(std::memory_order_acquire);
      const int32_t diff = static_cast<int32_t>(seq - pos);
      if (diff == 0) {
        if (m_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          c.value = value;
          c.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        // The cell's pop of the last lap has not handed it back. Full only when the ring holds
        // Cells entries; otherwise that pop is under way: wait for it.
        if (pos - m_head.load(std::memory_order_acquire) >= Cells) return false;
        Hook::pushWaits();
        std::this_thread::yield();
        pos = m_tail.load(std::memory_order_relaxed);
      } else {
        pos = m_tail.load(std::memory_order_relaxed);
      }
    }
  }

  T pop() {
    uint32_t pos = m_head.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = m_cells[pos & (Cells - 1)];
      const uint32_t seq = c.seq.load(std::memory_order_acquire);
      const int32_t diff = static_cast<int32_t>(seq - (pos + 1));
      if (diff == 0) {
        if (m_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          T value = c.value;
          Hook::afterClaim();
          c.seq.store(pos + Cells, std::memory_order_release);
          return value;
        }
      } else if (diff < 0) {
        // Empty, unless a push claimed this cell and has not filled it yet: then wait for it.
        if (m_tail.load(std::memory_order_acquire) == pos) return T();
        std::this_thread::yield();
        pos = m_head.load(std::memory_order_relaxed);
      } else {
        pos = m_head.load(std::memory_order_relaxed);
      }
    }
  }

  uint32_t size() const { return m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire); }

 private:
  struct Cell {
    std::atomic<uint32_t> seq;
    T value;
  };
  std::unique_ptr<Cell[]> m_cells;
  alignas(64) std::atomic<uint32_t> m_head{0};  // next pop
  alignas(64) std::atomic<uint32_t> m_tail{0};  // next push
};

}  // namespace trans
}  // namespace ostrin
