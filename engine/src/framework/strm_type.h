// The stream format descriptor: kind, codec, bit rate, a reference word, optional codec extra
// data and an audio format record. Reference-counted; travels with buffers (CDatBuf stream type).
// Members are written by the thread that made the descriptor before it is shared and only read
// afterwards; a consumer that needs its own copy uses Clone.
#pragma once
#include <cstdint>

#include "engine/src/framework/ref_block.h"

namespace ZorvanKiv {

constexpr int32_t kStrmOk = 0;
constexpr int32_t kStrmNullArg = static_cast<int32_t>(0x80000001u);
constexpr int32_t kStrmNoMemory = static_cast<int32_t>(0x80000000u);

// The 28-byte audio format record: sample rate (Hz), bits per sample, channels, four further words.
struct StrmFormat {
  int32_t sampleRate;
  int32_t bitsPerSample;
  int32_t channels;
  int32_t reserved[4];
};
static_assert(sizeof(StrmFormat) == 28, "format record is 28 bytes");

class CParStrmType : public CRefObj {
 public:
  enum { kKindAudio = 1 };
  static constexpr int32_t kRefWord = 200000;

  ~CParStrmType() override;

  static int32_t Create(CParStrmType** out);
  static int32_t CreateAudio(CParStrmType** out, int32_t codec, int32_t sampleRate, int32_t channels,
                             int32_t bitsPerSample, int32_t refWord, int32_t bitRate);

  virtual int32_t Clone(CParStrmType** out);
  virtual int32_t Reset();
  // Copies src (with its own copy of the extra data); a null src resets this descriptor.
  // Copying from itself leaves it unchanged.
  virtual int32_t CopyFrom(const CParStrmType* src);
  // dst copies this descriptor; a null dst resets this one.
  virtual int32_t CopyTo(CParStrmType* dst);

  virtual int32_t GetKind() const { return m_nKind; }
  virtual int32_t SetKind(int32_t v) { m_nKind = v; return 0; }
  virtual int32_t GetCodec() const { return m_nCodec; }
  virtual int32_t SetCodec(int32_t v) { m_nCodec = v; return 0; }
  virtual int32_t GetBitRate() const { return m_nBitRate; }
  virtual int32_t SetBitRate(int32_t v) { m_nBitRate = v; return 0; }
  virtual int32_t GetRefWord() const { return m_nRefWord; }
  virtual int32_t SetRefWord(int32_t v) { m_nRefWord = v; return 0; }
  virtual int32_t GetExtra(int32_t* size, uint8_t** data);
  // Replaces the extra data by a new array of `size` bytes (contents undefined; null for 0).
  virtual int32_t AllocExtra(int32_t size, uint8_t** data);
  virtual StrmFormat* GetFormat() { return &m_format; }
  virtual int32_t GetFormatCopy(StrmFormat* out) const;
  virtual int32_t SetFormatCopy(const StrmFormat* in);

 protected:
  CParStrmType() = default;

 private:
  int32_t m_nKind = 0;
  int32_t m_nCodec = 0;
  int32_t m_nBitRate = 0;
  int32_t m_nRefWord = 0;
  int32_t m_nExtraSize = 0;
  uint8_t* m_pExtra = nullptr;
  StrmFormat m_format{};
};

}  // namespace ZorvanKiv
