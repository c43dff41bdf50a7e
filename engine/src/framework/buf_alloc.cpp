/*
 * Pairs a pool of fixed-size memory blocks with a pool of buffer headers; GetBuf takes one item
 * from each and joins them into a ready buffer. BufAlloc holds one reference on each pool and
 * drops both when it is destroyed or when Init swaps in a new pair.
 */
#include "engine/src/framework/buf_alloc.h"

#include <algorithm>
#include <new>
#include <vector>

namespace ZorvanKiv {

// ---- CDatBlkAlloc ----

CDatBlkAlloc::~CDatBlkAlloc() { Shutdown(); }

CRefBlk* CDatBlkAlloc::Create() {
  CDatBlk* blk = new (std::nothrow) CDatBlk();
  if (!blk) return nullptr;
  // Alloc reads the size, so it is set first; a block whose memory cannot be had is deleted and
  // does not reach the pool.
  blk->SetSize(m_nBlockSize);
  if (blk->Alloc() != 0) {
    delete blk;
    return nullptr;
  }
  return blk;
}

int CDatBlkAlloc::Init(int, bool) { return -1; }

int CDatBlkAlloc::Init(int blockSize, int count, bool wait) {
  if (blockSize < 0) return -1;
  m_nBlockSize = blockSize;
  return CRefBlkAlloc::Init(count, wait);
}

// ---- CDatBufAlloc ----

CDatBufAlloc::~CDatBufAlloc() { Shutdown(); }

CRefBlk* CDatBufAlloc::Create() { return new (std::nothrow) CDatBuf(); }

// ---- BufAlloc ----

BufAlloc::BufAlloc() { Init(kDefaultBlockSize); }

BufAlloc::~BufAlloc() { ReleasePools(); }

void BufAlloc::ReleasePools() {
  if (m_pBufAlloc) m_pBufAlloc->Release();
  if (m_pBlkAlloc) m_pBlkAlloc->Release();
  m_pBufAlloc = nullptr;
  m_pBlkAlloc = nullptr;
}

int BufAlloc::Init(int blockSize) {
  CDatBlkAlloc* blocks = new (std::nothrow) CDatBlkAlloc();
  CDatBufAlloc* bufs = new (std::nothrow) CDatBufAlloc();
  if (blocks) blocks->AddRef();
  if (bufs) bufs->AddRef();
  // Both new pools must be ready before the old pair goes, so a failure at any point leaves the
  // buffers' source as it was.
  if (!blocks || !bufs || blocks->Init(blockSize, 1, false) != 0 || bufs->Init(1, false) != 0) {
    if (blocks) blocks->Release();
    if (bufs) bufs->Release();
    return -1;
  }
  ReleasePools();
  m_pBlkAlloc = blocks;
  m_pBufAlloc = bufs;
  return 0;
}

int BufAlloc::Reserve(int count) {
  std::vector<CDatBuf*> taken;
  taken.reserve(static_cast<size_t>(std::max(count, 0)));
  // Every buffer stays taken until the loop ends; given back at once, the same one could serve
  // each round and the pool would not grow.
  for (int i = 0; i < count; ++i) {
    CDatBuf* b = nullptr;
    if (GetBuf(&b) != 0 || !b) break;
    taken.push_back(b);
  }
  for (CDatBuf* b : taken) b->Release();
  return static_cast<int>(taken.size());
}

int BufAlloc::ReserveBuffers(int count) {
  std::vector<CRefBlk*> taken;
  taken.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count && m_pBufAlloc; ++i) {
    CRefBlk* b = nullptr;
    if (m_pBufAlloc->Take(&b) != 0 || !b) break;
    taken.push_back(b);
  }
  for (CRefBlk* b : taken) b->Release();
  return static_cast<int>(taken.size());
}

int BufAlloc::GetBuf(CDatBuf** out) {
  if (!out) return -1;
  *out = nullptr;
  if (!m_pBufAlloc || !m_pBlkAlloc) return -1;
  CRefBlk* blk = nullptr;
  CRefBlk* buf = nullptr;
  // The bitwise or runs both takes even when the first fails, so on failure either pointer may be
  // set and each is checked by itself.
  int r = m_pBlkAlloc->Take(&blk) | m_pBufAlloc->Take(&buf);
  if (r != 0) {
    if (blk) blk->Release();
    if (buf) buf->Release();
    return r;
  }
  CDatBuf* b = static_cast<CDatBuf*>(buf);
  // The header takes over the reference that came with the block, hence no release of blk here.
  b->AttachWholeBlock(static_cast<CDatBlk*>(blk));
  *out = b;
  return 0;
}

}  // namespace ZorvanKiv
