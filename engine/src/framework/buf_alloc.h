// The block and buffer pools, and BufAlloc: the pair of pools that every node, engine thread and
// the engine own. Once warm, taking and returning buffers allocates nothing: pools start with one
// block and grow only while more are in use at once.
#pragma once
#include <cstdint>

#include "engine/src/framework/dat_buf.h"
#include "engine/src/framework/ref_block.h"

namespace ZorvanKiv {

// Pool of CDatBlk of one size.
class CDatBlkAlloc final : public CRefBlkAlloc {
 public:
  CDatBlkAlloc() = default;
  ~CDatBlkAlloc() override;

  CRefBlk* Create() override;
  // Refused (-1): a block pool needs its block size.
  int Init(int count, bool wait) override;
  int Init(int blockSize, int count, bool wait);
  int GetBlockSize() const { return m_nBlockSize; }

 private:
  int32_t m_nBlockSize = 0;
};

// Pool of CDatBuf headers.
class CDatBufAlloc final : public CRefBlkAlloc {
 public:
  CDatBufAlloc() = default;
  ~CDatBufAlloc() override;
  CRefBlk* Create() override;
};

class BufAlloc {
 public:
  static constexpr int kDefaultBlockSize = 3840;

  BufAlloc();  // pools of kDefaultBlockSize
  virtual ~BufAlloc();
  BufAlloc(const BufAlloc&) = delete;
  BufAlloc& operator=(const BufAlloc&) = delete;

  // A buffer holding a whole block (offset 0, length = block size), with one reference for the
  // caller. -1 for a null out or a missing pool; otherwise the two take results or-ed: non-zero
  // when a pool gave nothing (then *out stays null and whatever was taken goes back).
  int GetBuf(CDatBuf** out);
  // Replaces both pools by new ones of blockSize bytes (one of each made in advance, growing on
  // demand). Buffers of the old pools that are still out stay valid. 0, or -1 when the new pools
  // cannot be made (the old ones are kept then).
  int Init(int blockSize);
  // Makes the pools hold at least count free buffers (taken once and given back), so that a
  // stream that keeps up to count buffers out never makes one; the buffers made.
  int Reserve(int count);
  // The same for the buffer records alone (for a node that hangs other blocks on its buffers).
  int ReserveBuffers(int count);

  int GetBlockSize() const { return m_pBlkAlloc ? m_pBlkAlloc->GetBlockSize() : 0; }
  CDatBlkAlloc* BlockPool() const { return m_pBlkAlloc; }
  CDatBufAlloc* BufferPool() const { return m_pBufAlloc; }

 private:
  void ReleasePools();

  CDatBufAlloc* m_pBufAlloc = nullptr;
  CDatBlkAlloc* m_pBlkAlloc = nullptr;
};

}  // namespace ZorvanKiv
