// Intrusive reference counting and the pooled block family every engine buffer is built on.
//
// A block (`CRefBlk`) made by a pool carries a reference on the pool's back part
// (`CRefBlkAllocRef`); when its last reference goes it is reset and handed back to that pool
// instead of being freed. The pool's front (`CRefBlkAlloc`) is what owners hold: destroying the
// front shuts the pool down, frees the blocks that sit in it, and lets every block still in use
// be deleted (not recycled) when it comes back. Blocks are reused first-returned, first-taken.
//
// Lock order: a pool's lock is always the innermost lock. It is taken and released inside one
// take or return and nothing else is called while it is held except the factory's `Create`.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/sync.h"

namespace ZorvanKiv {

// Objects of the reference-counted family (CRefObj and CParStrmType) alive in the process.
int64_t LiveRefObjects();

class CRefObj {
 public:
  CRefObj();
  virtual ~CRefObj();
  CRefObj(const CRefObj&) = delete;
  CRefObj& operator=(const CRefObj&) = delete;

  // Both return the new count. A new object starts at 0: its creator calls AddRef before
  // handing it out. Release deletes the object when the count reaches 0 (or below).
  virtual int32_t AddRef();
  virtual int32_t Release();
  int32_t RefCount() const { return m_nRef.load(std::memory_order_acquire); }

 protected:
  std::atomic<int32_t> m_nRef{0};
};

class CRefBlkAllocRef;

// The pooled block base.
class CRefBlk : public CRefObj {
 public:
  CRefBlk() = default;
  ~CRefBlk() override;  // drops the block's reference on its pool

  // Pool-aware: at 0 the block is reset and returned to its pool (deleted without a pool).
  // A count below 0 (one release too many) changes nothing more.
  int32_t Release() override;
  // Called when the count reaches 0, before the block goes back.
  virtual int32_t Reset() { return 0; }

  bool IsStandalone() const { return m_bStandalone != 0; }

 protected:
  uint8_t m_bStandalone = 0;

 private:
  friend class CRefBlkAllocRef;
  CRefBlkAllocRef* m_pPool = nullptr;
  CRefBlk* m_pNext = nullptr;  // free-list links, meaningful only while the block is free
  CRefBlk* m_pPrev = nullptr;
};

// The factory a pool makes new blocks with.
class CRefBlkAllocCB {
 public:
  virtual ~CRefBlkAllocCB() = default;
  // A new block with count 0, or null.
  virtual CRefBlk* Create() = 0;
};

// The pool proper. Lives while its front holds it or any block made by it exists.
class CRefBlkAllocRef : public CRefObj {
 public:
  CRefBlkAllocRef() = default;

  // 0 with a block (one reference for the caller), 1 when none (empty without waiting, or shut
  // down), -1 for a null out.
  int Take(CRefBlk** out);
  // Gives a block whose count reached 0 back to the pool (or deletes it after shutdown).
  void Return(CRefBlk* blk);
  // Makes `count` blocks in advance; `wait`: takers wait for a free block instead of growing.
  int Init(int count, bool wait);
  // Sets the factory (null detaches it).
  void SetFactory(CRefBlkAllocCB* factory);
  // Frees the blocks that sit in the pool; later returns delete their block.
  void Shutdown();

  int FreeCount();
  int LiveCount();

 private:
  CRefBlk* MakeLocked();  // under m_lock: Create + attach to this pool
  void AppendLocked(CRefBlk* blk);
  CRefBlk* PopHeadLocked();

  std::mutex m_lock;  // never re-entered: nothing that locks a pool runs under it
  platform::Semaphore m_sem{0, 0x7FFFFFFF};
  int m_nWaiters = 0;
  CRefBlk* m_pHead = nullptr;
  CRefBlk* m_pTail = nullptr;
  int m_nFree = 0;
  CRefBlkAllocCB* m_pFactory = nullptr;
  bool m_bWait = false;
  bool m_bShutdown = false;
  int m_nLive = 0;
};

// The front of a pool: holds one reference on its back part and is that part's factory. The
// base makes bare CRefBlk blocks.
class CRefBlkAlloc : public CRefBlkAllocCB, public CRefObj {
 public:
  CRefBlkAlloc();
  ~CRefBlkAlloc() override;

  CRefBlk* Create() override;
  virtual int Init(int count, bool wait);

  // See CRefBlkAllocRef::Take; -1 also for a pool without its back part.
  int Take(CRefBlk** out);
  int FreeCount();
  int LiveCount();

 protected:
  // Run first by the destructor of every concrete front, so that the factory is detached before
  // any part of the front is destroyed. Idempotent.
  void Shutdown();

  CRefBlkAllocRef* m_pRef = nullptr;
};

}  // namespace ZorvanKiv
