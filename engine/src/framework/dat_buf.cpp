/*
 * Implements the memory block and the header that describes a payload as a window (offset and
 * length) into such a block. Several headers can share one block, each with its own window and its
 * own reference: CopyTo shares the bytes, while SetData and AppendData write into the block and so
 * show through every header on it. Reset drops the references when a header's own count runs out.
 */
#include "engine/src/framework/dat_buf.h"

#include <cstring>
#include <new>

#include "engine/src/framework/strm_type.h"

namespace ZorvanKiv {

// ---- CDatBlk ----

CDatBlk::~CDatBlk() { delete[] m_pData; }

int CDatBlk::Alloc() {
  delete[] m_pData;
  // Nulled before the size check, so that a failed call leaves no pointer to freed memory for the
  // destructor.
  m_pData = nullptr;
  if (m_nSize < 0) return 1;
  // Size 0 still allocates one byte, so a null pointer means failure for every accepted size.
  m_pData = new (std::nothrow) uint8_t[m_nSize > 0 ? m_nSize : 1];
  return m_pData ? 0 : 1;
}

int CDatBlk::GetData(uint8_t** data, int* size) {
  if (!data || !size) return -1;
  *data = m_pData;
  *size = m_nSize;
  return 0;
}

int CDatBlk::Create(CDatBlk** out, int size) {
  if (!out) return -1;
  *out = nullptr;
  CDatBlk* blk = new (std::nothrow) CDatBlk();
  if (!blk) return -1;
  blk->m_bStandalone = 1;
  blk->SetSize(size);
  // The first reference is added only once the memory exists; until then nobody else knows the
  // block and a plain delete is enough.
  if (blk->Alloc() != 0) {
    delete blk;
    return -1;
  }
  blk->AddRef();
  *out = blk;
  return 0;
}

// ---- CDatBuf ----

CDatBuf::~CDatBuf() {
  if (m_pBlk) m_pBlk->Release();
  if (m_pStrmType) m_pStrmType->Release();
}

int CDatBuf::GetData(uint8_t** data, int* length) const {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!data || !length || !m_pBlk) return -1;
  *data = m_pBlk->Data() + m_nOffset;
  *length = m_nLength;
  return 0;
}

uint8_t* CDatBuf::Data() const { return m_pBlk ? m_pBlk->Data() + m_nOffset : nullptr; }

int CDatBuf::SetLength(int length) {
  if (!m_pBlk || length < 0 || length > GetCapacity()) return -1;
  m_nLength = length;
  return 0;
}

// Counted from the offset, so it shrinks as the front is stripped: a 3840-byte block at offset 40
// has room for 3800.
int CDatBuf::GetCapacity() const { return m_pBlk ? m_pBlk->GetSize() - m_nOffset : 0; }

int CDatBuf::SetData(const void* src, int n) {
  if (!m_pBlk || n < 0 || n > GetCapacity() || (n > 0 && !src)) return -1;
  // The source may lie in the same block, for instance in the payload of a header sharing it, so
  // the copy must allow overlap.
  if (n > 0) std::memmove(Data(), src, static_cast<size_t>(n));
  m_nLength = n;
  return 0;
}

int CDatBuf::AppendData(const void* src, int n) {
  // The room left is found by subtraction, which avoids an overflow in length + n: with capacity
  // 3840 and length 3800, n may be at most 40.
  if (!m_pBlk || n < 0 || n > GetCapacity() - m_nLength || (n > 0 && !src)) return -1;
  if (n > 0) std::memmove(Data() + m_nLength, src, static_cast<size_t>(n));
  m_nLength += n;
  return 0;
}

int CDatBuf::SetBlock(CDatBlk* block, int offset, int length) {
  if (!block) {
    offset = length = 0;
  } else if (offset < 0 || length < 0 || offset > block->GetSize() - length) {
    return -1;
  }
  // The new block gains its reference before the old one loses its own; when both are the same
  // block, its count cannot touch zero in between.
  if (block) block->AddRef();
  if (m_pBlk) m_pBlk->Release();
  m_pBlk = block;
  m_nOffset = offset;
  m_nLength = length;
  return 0;
}

void CDatBuf::AttachWholeBlock(CDatBlk* block) {
  if (m_pBlk) m_pBlk->Release();
  m_pBlk = block;
  m_nOffset = 0;
  m_nLength = block ? block->GetSize() : 0;
}

int CDatBuf::GetBlock(CDatBlk** block, int* offset, int* length) const {
  if (!block || !offset || !length) return -1;
  if (m_pBlk) m_pBlk->AddRef();
  *block = m_pBlk;
  *offset = m_nOffset;
  *length = m_nLength;
  return 0;
}

void CDatBuf::Advance(int n) {
  if (n < 0) return;
  // The end of the payload stays put: at offset 0 and length 100, Advance(120) is cut to 100 and
  // leaves offset 100, length 0.
  if (n > m_nLength) n = m_nLength;
  m_nOffset += n;
  m_nLength -= n;
}

int CDatBuf::CopyAttributes(CDatBuf* dst) const {
  if (!dst) return kNullPointer;
  if (dst == this) return 0;
  dst->m_uTs0 = m_uTs0;
  dst->m_uTs1 = m_uTs1;
  dst->m_uUid = m_uUid;
  dst->m_uVersion = m_uVersion;
  dst->m_uFlags = m_uFlags;
  // Goes through the setter so that dst holds its own reference on the descriptor and lets go of
  // its old one.
  dst->SetStreamType(m_pStrmType);
  dst->m_uSender1 = m_uSender1;
  dst->m_uSender2 = m_uSender2;
  dst->m_uSender3 = m_uSender3;
  dst->m_nSampleRate = m_nSampleRate;
  dst->m_nChannels = m_nChannels;
  std::memcpy(dst->m_ext, m_ext, sizeof m_ext);
  dst->m_nExtLen = m_nExtLen;
  dst->m_nProducerId = m_nProducerId;
  dst->m_uCapTime = m_uCapTime;
  dst->m_nDelay = m_nDelay;
  return 0;
}

int CDatBuf::CopyTo(CDatBuf* dst) const {
  if (!dst) return kNullPointer;
  CopyAttributes(dst);
  return dst->SetBlock(m_pBlk, m_nOffset, m_nLength);
}

void CDatBuf::GetSenderInfo(uint32_t* w1, uint32_t* w2, uint16_t* w3) const {
  if (w1) *w1 = m_uSender1;
  if (w2) *w2 = m_uSender2;
  if (w3) *w3 = m_uSender3;
}

void CDatBuf::SetStreamType(CParStrmType* type) {
  // Same order as in SetBlock, for the case that the descriptor is set again.
  if (type) type->AddRef();
  if (m_pStrmType) m_pStrmType->Release();
  m_pStrmType = type;
}

int CDatBuf::GetStreamType(CParStrmType** out) const {
  if (!out) return kNullPointer;
  if (m_pStrmType) m_pStrmType->AddRef();
  *out = m_pStrmType;
  return 0;
}

void CDatBuf::GetFormatPair(int* rate, int* channels) const {
  if (rate) *rate = m_nSampleRate;
  if (channels) *channels = m_nChannels;
}

int CDatBuf::SetExtension(const uint8_t* ext, int length) {
  // Cleared before the checks, so a refused call also removes the earlier extension.
  std::memset(m_ext, 0, sizeof m_ext);
  m_nExtLen = 0;
  if (!ext || length < 1 || length > kMaxExtension) return -1;
  std::memcpy(m_ext, ext, static_cast<size_t>(length));
  m_nExtLen = length;
  return 0;
}

bool CDatBuf::LessThan(const CDatBuf* other) const {
  if (!other) return false;
  // The unsigned subtraction may wrap; read as signed, time 5 with delay 20 gives -15 and sorts
  // before 0.
  int32_t a = static_cast<int32_t>(m_uCapTime - static_cast<uint32_t>(m_nDelay));
  int32_t b = static_cast<int32_t>(other->m_uCapTime - static_cast<uint32_t>(other->m_nDelay));
  return a < b;
}

int32_t CDatBuf::Reset() {
  m_nOffset = m_nLength = 0;
  if (m_pBlk) {
    CDatBlk* blk = m_pBlk;
    // The member is nulled before the release, so the header never points at a block it no longer
    // holds.
    m_pBlk = nullptr;
    blk->Release();
  }
  if (m_pStrmType) {
    CParStrmType* t = m_pStrmType;
    m_pStrmType = nullptr;
    t->Release();
  }
  m_uTs0 = m_uTs1 = m_uUid = m_uFlags = 0;
  m_uSender1 = m_uSender2 = 0;
  m_uSender3 = 0;
  std::memset(m_ext, 0, sizeof m_ext);
  m_nExtLen = 0;
  m_nProducerId = 0;
  m_uCapTime = 0;
  m_nDelay = 0;
  m_uExtra = 0;
  // A fresh header also starts with version 2, so a reused one looks the same.
  m_uVersion = 2;
  return 0;
}

bool CDatBuf::Create(CDatBuf** out) {
  if (!out) return false;
  *out = nullptr;
  CDatBuf* buf = new (std::nothrow) CDatBuf();
  if (!buf) return false;
  // The new buffer has no block yet: SetData and SetLength return -1 until SetBlock gives it one.
  buf->m_bStandalone = 1;
  buf->AddRef();
  *out = buf;
  return true;
}

}  // namespace ZorvanKiv
