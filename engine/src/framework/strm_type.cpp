/*
 * Builds, copies and clears stream format descriptors. Create and its callers hand out a
 * descriptor with one reference, and cloning goes through CopyFrom, which gives the copy its own
 * extra data. The extra array belongs to its descriptor, and its size is nonzero only while the
 * array exists.
 */
#include "engine/src/framework/strm_type.h"

#include <cstring>
#include <new>

namespace ZorvanKiv {

CParStrmType::~CParStrmType() { delete[] m_pExtra; }

int32_t CParStrmType::Create(CParStrmType** out) {
  if (!out) return kStrmNullArg;
  *out = nullptr;
  CParStrmType* p = new (std::nothrow) CParStrmType();
  if (!p) return kStrmNoMemory;
  p->AddRef();
  *out = p;
  return kStrmOk;
}

// The arguments put channels before bits per sample, the reverse of the order in StrmFormat.
int32_t CParStrmType::CreateAudio(CParStrmType** out, int32_t codec, int32_t sampleRate,
                                  int32_t channels, int32_t bitsPerSample, int32_t refWord,
                                  int32_t bitRate) {
  int32_t r = Create(out);
  if (r != kStrmOk) return r;
  CParStrmType* p = *out;
  p->m_nKind = kKindAudio;
  p->m_nCodec = codec;
  p->m_nRefWord = refWord;
  p->m_nBitRate = bitRate;
  p->m_format.sampleRate = sampleRate;
  p->m_format.channels = channels;
  p->m_format.bitsPerSample = bitsPerSample;
  return kStrmOk;
}

// If copying the extra data runs out of memory, *out still holds a descriptor with the plain
// fields copied, and the caller owns its reference.
int32_t CParStrmType::Clone(CParStrmType** out) {
  int32_t r = Create(out);
  if (r != kStrmOk) return r;
  return (*out)->CopyFrom(this);
}

int32_t CParStrmType::Reset() {
  m_nKind = m_nCodec = m_nBitRate = m_nRefWord = 0;
  delete[] m_pExtra;
  m_pExtra = nullptr;
  m_nExtraSize = 0;
  m_format = StrmFormat{};
  return kStrmOk;
}

int32_t CParStrmType::CopyFrom(const CParStrmType* src) {
  if (!src) return Reset();
  // Without this check the delete below would free the very array that is to be copied.
  if (src == this) return kStrmOk;
  m_nKind = src->m_nKind;
  m_nCodec = src->m_nCodec;
  m_nBitRate = src->m_nBitRate;
  m_nRefWord = src->m_nRefWord;
  m_format = src->m_format;
  delete[] m_pExtra;
  m_pExtra = nullptr;
  m_nExtraSize = 0;
  if (src->m_nExtraSize > 0 && src->m_pExtra) {
    m_pExtra = new (std::nothrow) uint8_t[src->m_nExtraSize];
    if (!m_pExtra) return kStrmNoMemory;
    std::memcpy(m_pExtra, src->m_pExtra, static_cast<size_t>(src->m_nExtraSize));
    m_nExtraSize = src->m_nExtraSize;
  }
  return kStrmOk;
}

int32_t CParStrmType::CopyTo(CParStrmType* dst) {
  if (!dst) return Reset();
  return dst->CopyFrom(this);
}

// Lends the internal array without copying it; the pointer is valid until the next Reset, CopyFrom
// or AllocExtra, or the descriptor's end.
int32_t CParStrmType::GetExtra(int32_t* size, uint8_t** data) {
  if (!size || !data) return kStrmNullArg;
  *size = m_nExtraSize;
  *data = m_pExtra;
  return kStrmOk;
}

int32_t CParStrmType::AllocExtra(int32_t size, uint8_t** data) {
  if (!data) return kStrmNullArg;
  *data = nullptr;
  // The old array goes first, so after a failed allocation the descriptor has no extra data. A
  // size of 0 or less just removes it.
  delete[] m_pExtra;
  m_pExtra = nullptr;
  m_nExtraSize = 0;
  if (size > 0) {
    m_pExtra = new (std::nothrow) uint8_t[size];
    if (!m_pExtra) return kStrmNoMemory;
    m_nExtraSize = size;
  }
  *data = m_pExtra;
  return kStrmOk;
}

int32_t CParStrmType::GetFormatCopy(StrmFormat* out) const {
  if (!out) return kStrmNullArg;
  *out = m_format;
  return kStrmOk;
}

int32_t CParStrmType::SetFormatCopy(const StrmFormat* in) {
  if (!in) return kStrmNullArg;
  m_format = *in;
  return kStrmOk;
}

}  // namespace ZorvanKiv
