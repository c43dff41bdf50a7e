// The engine's data carriers: raw pooled memory (CDatBlk) and the reference-counted message
// header over it (CDatBuf) that carries audio, packets and commands between nodes, queues and
// threads. A buffer must not be changed by two threads at once: the producer hands it over
// (queue, TNode::Output) and stops touching it.
#pragma once
#include <cstdint>

#include "engine/src/framework/ref_block.h"

namespace ZorvanKiv {

class CParStrmType;

// Status code for a null output pointer or a missing object.
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80000001u);

// Buffer flag bits shared by every subsystem (each bit is set only by the stage that owns it).
enum DatBufFlag : uint32_t {
  DBF_EOS = 0x2,             // end of stream: the last buffer of a stream
  DBF_TSO = 0x4,             // normal frame handed out by the jitter buffer
  DBF_NETPKT = 0x8,          // network packet; alone: the synthetic end-of-stream packet
  DBF_LOST = 0x20,           // concealment frame: no packet, the decoder conceals
  DBF_FROMNET = 0x100,       // received from the network (set with DBF_FROMNET2)
  DBF_FROMNET2 = 0x200,
  DBF_PKTTYPE1 = 0x400,      // received packet of type 1
  DBF_DMX = 0x800,           // marked by the demultiplexer
  DBF_NOTNEED = 0x1000,      // break frame (too many consecutive losses)
  DBF_FIRST = 0x2000,        // with DBF_TSO: first normal frame after a gap
  DBF_SILENCE = 0x4000,      // silence filler made by the render node or the capture mixer
  DBF_EMPTY = 0x8000,        // the jitter buffer had nothing to hand out
  DBF_JB_FILLING = 0x10000,  // jitter-buffer states
  DBF_JB_SYNC = 0x20000,
  DBF_JB_FEC = 0x80000,
  DBF_HASEXTRA = 0x100000,   // the extra word carries a value
  DBF_PKTTYPE3 = 0x400000,   // received packet of type 3, 4, 5, 6
  DBF_PKTTYPE4 = 0x800000,
  DBF_PKTTYPE5 = 0x1000000,
  DBF_PKTTYPE6 = 0x2000000,
};

// Raw memory. Keeps its memory and contents while it waits in its pool.
class CDatBlk : public CRefBlk {
 public:
  CDatBlk() = default;
  ~CDatBlk() override;

  void SetSize(int size) { m_nSize = size; }
  // Frees the old memory and allocates size bytes: 0, or 1 when it cannot.
  int Alloc();
  int GetSize() const { return m_nSize; }
  // -1 for a null argument.
  int GetData(uint8_t** data, int* size);
  uint8_t* Data() const { return m_pData; }

  // A block outside any pool, returned with one reference: 0, or -1.
  static int Create(CDatBlk** out, int size);

 private:
  int32_t m_nSize = 0;
  uint8_t* m_pData = nullptr;
};

class CDatBuf : public CRefBlk {
 public:
  static constexpr int kMaxExtension = 7;

  CDatBuf() = default;
  ~CDatBuf() override;

  // Payload: the block's bytes from the data offset to offset + length.
  // -1 for a null argument or without a block (non-null outputs are set to 0 first).
  int GetData(uint8_t** data, int* length) const;
  uint8_t* Data() const;  // payload start, null without a block
  int Length() const { return m_nLength; }
  // Sets the payload length: -1 without a block, for a negative length or one beyond the
  // capacity (nothing changes then).
  int SetLength(int length);
  // Block size minus data offset; 0 without a block.
  int GetCapacity() const;
  // Copies n bytes to the payload start and sets the length to n; -1 (nothing copied) when n
  // exceeds the capacity, n < 0, src is null with n > 0, or there is no block.
  int SetData(const void* src, int n);
  // Appends n bytes after the payload; -1 (nothing copied) when they do not fit.
  int AppendData(const void* src, int n);

  // Adds a reference to the new block, releases the old one, stores block, offset and length.
  // -1 (nothing changes) when offset or length is negative or offset + length exceeds the block
  // size; a null block clears the payload.
  int SetBlock(CDatBlk* block, int offset, int length);
  // The block with one added reference (null without one), the offset and the length.
  int GetBlock(CDatBlk** block, int* offset, int* length) const;
  // Strips n bytes from the front of the payload (cut to the length); n < 0 is ignored.
  void Advance(int n);

  // Copies every header field but the extra word, block, offset and length onto dst.
  int CopyAttributes(CDatBuf* dst) const;
  // CopyAttributes, then dst shares this buffer's block, offset and length.
  int CopyTo(CDatBuf* dst) const;

  void SetTs0(uint32_t v) { m_uTs0 = v; }
  uint32_t GetTs0() const { return m_uTs0; }
  void SetTs1(uint32_t v) { m_uTs1 = v; }
  uint32_t GetTs1() const { return m_uTs1; }
  void SetUid(uint32_t v) { m_uUid = v; }
  uint32_t GetUid() const { return m_uUid; }
  void SetVersion(uint8_t v) { m_uVersion = v; }
  uint8_t GetVersion() const { return m_uVersion; }
  void SetFlags(uint32_t v) { m_uFlags = v; }
  uint32_t GetFlags() const { return m_uFlags; }
  void AddFlags(uint32_t v) { m_uFlags |= v; }
  // The value that travels with DBF_HASEXTRA (the jitter buffer's loss count).
  void SetExtra(uint32_t v) { m_uExtra = v; }
  uint32_t GetExtra() const { return m_uExtra; }

  void SetSender(uint32_t w1, uint32_t w2) {
    m_uSender1 = w1;
    m_uSender2 = w2;
  }
  void SetSender(uint32_t w1, uint32_t w2, uint16_t w3) {
    SetSender(w1, w2);
    m_uSender3 = w3;
  }
  // Fills each non-null out-argument.
  void GetSenderInfo(uint32_t* w1, uint32_t* w2, uint16_t* w3) const;

  // Adds a reference to the new descriptor, releases the old one.
  void SetStreamType(CParStrmType* type);
  // The descriptor with one added reference (null when none); kNullPointer for a null argument.
  int GetStreamType(CParStrmType** out) const;
  CParStrmType* PeekStreamType() const { return m_pStrmType; }  // no reference added

  void SetFormatPair(int rate, int channels) {
    m_nSampleRate = rate;
    m_nChannels = channels;
  }
  void GetFormatPair(int* rate, int* channels) const;
  int GetSampleRate() const { return m_nSampleRate; }
  int GetChannels() const { return m_nChannels; }

  void SetProducerId(int id) { m_nProducerId = id; }
  int GetProducerId() const { return m_nProducerId; }
  void SetCaptureTime(uint32_t t) { m_uCapTime = t; }
  uint32_t GetCaptureTime() const { return m_uCapTime; }
  void SetDelay(int ms) { m_nDelay = ms; }
  int GetDelay() const { return m_nDelay; }

  // Stores 1..7 extension bytes; anything else (or a null ext) leaves the extension empty and
  // returns -1.
  int SetExtension(const uint8_t* ext, int length);
  const uint8_t* GetExtension() const { return m_ext; }
  int GetExtensionLength() const { return m_nExtLen; }

  // True when (capture time - delay) of this buffer is smaller than the other's (signed 32-bit).
  bool LessThan(const CDatBuf* other) const;

  // Run when the count reaches 0: the payload, block and stream type are dropped and every
  // header field returns to its default, except sample rate and channels.
  int32_t Reset() override;

  // A standalone buffer outside any pool, returned with one reference.
  static bool Create(CDatBuf** out);

 private:
  friend class BufAlloc;
  // Takes over the caller's reference on a block (offset 0, the whole block).
  void AttachWholeBlock(CDatBlk* block);

  uint8_t m_ext[8] = {};
  int32_t m_nExtLen = 0;
  int32_t m_nOffset = 0;
  int32_t m_nLength = 0;
  CDatBlk* m_pBlk = nullptr;
  uint32_t m_uTs0 = 0;
  uint32_t m_uTs1 = 0;
  uint32_t m_uUid = 0;
  uint8_t m_uVersion = 2;
  uint32_t m_uFlags = 0;
  CParStrmType* m_pStrmType = nullptr;
  uint32_t m_uSender1 = 0;
  uint32_t m_uSender2 = 0;
  uint16_t m_uSender3 = 0;
  int32_t m_nSampleRate = 0;
  int32_t m_nChannels = 0;
  int32_t m_nProducerId = 0;
  uint32_t m_uCapTime = 0;
  int32_t m_nDelay = 0;
  uint32_t m_uExtra = 0;
};

}  // namespace ZorvanKiv
