// FIFO queues of buffers. CBufQueue takes no lock (its count is atomic so that another thread may
// read it); CSafeBufQueue takes its own critical section in every operation and is the command
// and packet queue between the engine's callers and its worker threads. The queue keeps its
// storage when it drains, so a warm queue allocates nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/src/framework/dat_buf.h"
#include "platform/critical_section.h"

namespace ZorvanKiv {

class CBufQueue {
 public:
  CBufQueue() = default;
  virtual ~CBufQueue();  // clears the queue
  CBufQueue(const CBufQueue&) = delete;
  CBufQueue& operator=(const CBufQueue&) = delete;

  // Adds one reference and appends the buffer at the back: 0; -1 for a null buffer or when the
  // queue cannot grow.
  int Push(CDatBuf* buf);
  // 0 for a null out; 1 with *out = null on an empty queue; otherwise 0 with the front buffer
  // (the queue's reference passes to the caller).
  int Pop(CDatBuf** out);
  // Releases every queued buffer.
  void Clear();
  int Count() const { return m_nCount.load(std::memory_order_acquire); }

 private:
  std::vector<CDatBuf*> m_ring;  // circular; capacity only grows
  size_t m_head = 0;
  std::atomic<int32_t> m_nCount{0};
};

class CSafeBufQueue : public CBufQueue {
 public:
  CSafeBufQueue() = default;
  ~CSafeBufQueue() override;

  int Push(CDatBuf* buf);
  int Pop(CDatBuf** out);
  void Clear();
  int Count() const { return CBufQueue::Count(); }

 private:
  platform::CriticalSection m_cs;
};

}  // namespace ZorvanKiv
