/*
 * Counts references and recycles blocks through a first-in, first-out free list. A block whose
 * count falls to 0 is reset and goes through the back part's Return, from where a later Take hands
 * it out again. The back part outlives its front while blocks are in use, because each block it
 * made holds a reference on it. The list, the counts and the shutdown flag change only under the
 * pool lock.
 */
#include "engine/src/framework/ref_block.h"

#include <new>

namespace ZorvanKiv {
namespace {
std::atomic<int64_t> g_liveRefObjects{0};
}  // namespace

int64_t LiveRefObjects() { return g_liveRefObjects.load(std::memory_order_relaxed); }

CRefObj::CRefObj() { g_liveRefObjects.fetch_add(1, std::memory_order_relaxed); }

CRefObj::~CRefObj() { g_liveRefObjects.fetch_sub(1, std::memory_order_relaxed); }

int32_t CRefObj::AddRef() { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t CRefObj::Release() {
  int32_t n = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n <= 0) delete this;
  return n;
}

// ---- CRefBlk ----

CRefBlk::~CRefBlk() {
  if (m_pPool) m_pPool->Release();
}

int32_t CRefBlk::Release() {
  // The acquire-release order lets the thread that reaches 0 see the writes of earlier holders
  // before it resets the block.
  int32_t n = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // Below 0 the block was released once too often and already went back: returning it again
  // would link it twice, so it is left alone.
  if (n != 0) return n;
  Reset();
  if (CRefBlkAllocRef* pool = m_pPool) {
    // The temporary reference keeps the pool alive while the block goes back.
    pool->AddRef();
    pool->Return(this);
    pool->Release();
  } else {
    delete this;
  }
  return n;
}

// ---- CRefBlkAllocRef ----

void CRefBlkAllocRef::AppendLocked(CRefBlk* blk) {
  blk->m_pNext = nullptr;
  blk->m_pPrev = m_pTail;
  if (m_pTail)
    m_pTail->m_pNext = blk;
  else
    m_pHead = blk;
  m_pTail = blk;
  ++m_nFree;
}

CRefBlk* CRefBlkAllocRef::PopHeadLocked() {
  CRefBlk* blk = m_pHead;
  if (!blk) return nullptr;
  m_pHead = blk->m_pNext;
  if (m_pHead)
    m_pHead->m_pPrev = nullptr;
  else
    m_pTail = nullptr;
  blk->m_pNext = blk->m_pPrev = nullptr;
  --m_nFree;
  return blk;
}

CRefBlk* CRefBlkAllocRef::MakeLocked() {
  if (!m_pFactory) return nullptr;
  CRefBlk* blk = m_pFactory->Create();
  if (!blk) return nullptr;
  blk->m_pPool = this;
  AddRef();  // the block's reference on its pool
  ++m_nLive;
  return blk;
}

// Each round pops a free block, registers as a waiter or makes a new block. A waiter sleeps
// outside the lock and then starts over, because another taker may have got the returned block
// first.
int CRefBlkAllocRef::Take(CRefBlk** out) {
  if (!out) return -1;
  *out = nullptr;
  for (;;) {
    CRefBlk* blk = nullptr;
    bool wait = false;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_bShutdown) return 1;
      if (m_nFree > 0) {
        blk = PopHeadLocked();
      } else if (m_bWait) {
        ++m_nWaiters;
        wait = true;
      } else {
        blk = MakeLocked();
      }
      // A block from the list or the factory has count 0, so this makes it 1: the caller's
      // reference.
      if (blk) blk->AddRef();
    }
    if (!wait) {
      *out = blk;
      return blk ? 0 : 1;
    }
    m_sem.Wait(platform::kInfinite);
  }
}

void CRefBlkAllocRef::Return(CRefBlk* blk) {
  if (!blk) return;
  int wake = 0;
  bool destroy = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_bShutdown) {
      --m_nLive;
      destroy = true;
    } else {
      AppendLocked(blk);
      // All registered waiters are woken for this one block. With 3 waiting, the semaphore gets 3
      // permits, one taker wins and the others register again.
      wake = m_nWaiters;
      m_nWaiters = 0;
    }
  }
  // Deleting and waking happen outside the pool lock, which stays the innermost lock.
  if (destroy) delete blk;
  if (wake > 0) m_sem.Release(wake);
}

// Returns 0 even when fewer than count blocks could be made; after a shutdown the factory is gone
// and none are added.
int CRefBlkAllocRef::Init(int count, bool wait) {
  std::lock_guard<std::mutex> g(m_lock);
  m_bWait = wait;
  for (int i = 0; i < count; ++i) {
    if (CRefBlk* blk = MakeLocked()) AppendLocked(blk);
  }
  return 0;
}

void CRefBlkAllocRef::SetFactory(CRefBlkAllocCB* factory) {
  std::lock_guard<std::mutex> g(m_lock);
  m_pFactory = factory;
}

void CRefBlkAllocRef::Shutdown() {
  CRefBlk* list = nullptr;
  int wake = 0;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_bShutdown) return;
    m_bShutdown = true;
    m_pFactory = nullptr;
    // Blocks in use stay counted until they come back: with 5 live and 3 free this leaves 2, and
    // two later returns bring it to 0.
    m_nLive -= m_nFree;
    list = m_pHead;
    m_pHead = m_pTail = nullptr;
    m_nFree = 0;
    wake = m_nWaiters;
    m_nWaiters = 0;
  }
  // Waiters retry, see the shutdown and give up.
  if (wake > 0) m_sem.Release(wake);
  // Each deleted block drops its reference on this pool; the front still holds one.
  while (list) {
    CRefBlk* next = list->m_pNext;
    delete list;
    list = next;
  }
}

int CRefBlkAllocRef::FreeCount() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_nFree;
}

int CRefBlkAllocRef::LiveCount() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_nLive;
}

// ---- CRefBlkAlloc ----

CRefBlkAlloc::CRefBlkAlloc() {
  m_pRef = new (std::nothrow) CRefBlkAllocRef();
  if (m_pRef) {
    m_pRef->AddRef();
    m_pRef->SetFactory(this);
  }
}

CRefBlkAlloc::~CRefBlkAlloc() { Shutdown(); }

void CRefBlkAlloc::Shutdown() {
  if (!m_pRef) return;
  CRefBlkAllocRef* ref = m_pRef;
  // Clearing the member first makes a second call, such as the one from the base destructor, do
  // nothing.
  m_pRef = nullptr;
  ref->Shutdown();
  ref->Release();
}

CRefBlk* CRefBlkAlloc::Create() { return new (std::nothrow) CRefBlk(); }

int CRefBlkAlloc::Init(int count, bool wait) { return m_pRef ? m_pRef->Init(count, wait) : -1; }

int CRefBlkAlloc::Take(CRefBlk** out) {
  if (!out) return -1;
  *out = nullptr;
  return m_pRef ? m_pRef->Take(out) : -1;
}

int CRefBlkAlloc::FreeCount() { return m_pRef ? m_pRef->FreeCount() : 0; }

int CRefBlkAlloc::LiveCount() { return m_pRef ? m_pRef->LiveCount() : 0; }

}  // namespace ZorvanKiv
