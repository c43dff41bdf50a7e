// A node's own working buffer: a standalone CDatBuf with its own block, outside every pool.
#pragma once
#include "engine/src/framework/dat_buf.h"

namespace ZorvanKiv {

// A buffer with a block of `size` bytes and an empty payload; the caller owns one reference.
// Null when memory runs out.
inline CDatBuf* MakeOwnedBuffer(int size) {
  CDatBuf* buf = nullptr;
  CDatBlk* blk = nullptr;
  if (!CDatBuf::Create(&buf)) return nullptr;
  if (CDatBlk::Create(&blk, size) != 0) {
    buf->Release();
    return nullptr;
  }
  buf->SetBlock(blk, 0, 0);
  blk->Release();
  return buf;
}

}  // namespace ZorvanKiv
