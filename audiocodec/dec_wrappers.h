// The decoder wrappers that the decoder node keeps per received stream, and the decoder table
// that chooses them. The node hands a wrapper one received codec frame (or a request to conceal
// a lost one) and asks for one 20 ms frame of 16-bit PCM back. Used on the render side only.
#pragma once
#include <speex/speex_bits.h>

#include <cstdint>

#include "audiocodec/audio_codec.h"
#include "engine/src/framework/tnode.h"

namespace ZorvanKiv {

class IDecBase {
 public:
  virtual ~IDecBase() = default;
  // Takes the received frame, or a buffer flagged DBF_LOST asking for concealment.
  virtual int SetInput(CDatBuf* buf) = 0;
  // Writes one frame of PCM into dst and returns its length in bytes; 0 when the wrapper has
  // no decoder or dst cannot hold a frame.
  virtual int GetFrame(uint8_t* dst, int capacity) = 0;
  virtual int Reset() = 0;
  virtual int ResetStat() = 0;
  virtual int FillStat() = 0;
};

// The node part only provides the engine context.
class CDecBase : public IDecBase, public TNode {
 public:
  CDecBase() : TNode("DEC_Base") {}
  int Process(CDatBuf*) override { return 0; }
  int DoCmd(CDatBuf*) override { return 0; }
  int ResetStat() override { return 0; }
  int FillStat() override { return 0; }
};

class COpusWrapDec : public CDecBase {
 public:
  COpusWrapDec(int sampleRate, int channels, int bitRate);
  ~COpusWrapDec() override;
  static IDecBase* CreateDec(int sampleRate, int channels, int refWord, int codecId, int bitRate);

  // Holds a reference to the frame until GetFrame.
  int SetInput(CDatBuf* buf) override;
  // Always one 20 ms frame: a frame that cannot be decoded is silence, a shorter one is padded
  // with zeros, a longer one is cut to its first 20 ms.
  int GetFrame(uint8_t* dst, int capacity) override;
  // Makes a new codec; also brings a failed wrapper back when that succeeds.
  int Reset() override;
  int ResetStat() override { return m_pCodec ? 0 : -1; }
  int FillStat() override;
  bool IsFailed() const { return m_nError != 0; }

 private:
  int MakeCodec();
  void ReleaseCodec();

  int m_nSampleRate;
  int m_nChannels;
  int m_nBitRate;
  int m_nSamples = 0;  // per 20 ms and channel
  int m_nError = 0;
  CDatBuf* m_pHeld = nullptr;
  audiocodec::CAudioDec* m_pCodec = nullptr;
};

class CSpxMonoDec : public CDecBase {
 public:
  explicit CSpxMonoDec(int sampleRate);
  ~CSpxMonoDec() override;
  // Null when the Speex set-up fails.
  static IDecBase* CreateDec(int sampleRate, int channels, int refWord, int codecId, int bitRate);

  int SetInput(CDatBuf* buf) override;
  // 320 bytes at 8000 Hz (narrow band), 640 at any other rate (wide band); a lost or unreadable
  // frame is concealed by Speex.
  int GetFrame(uint8_t* dst, int capacity) override;
  int Reset() override;
  int ResetStat() override { return m_pState ? 0 : -1; }
  int FillStat() override { return m_pState ? 0 : -1; }
  int GetFrameBytes() const { return m_nFrameBytes; }

 private:
  SpeexBits m_bits{};
  bool m_bBits = false;
  void* m_pState = nullptr;
  bool m_bLost = true;
  int m_nFrameBytes;
  int m_nError = 0;
};

// AAC has no codec in this build: the wrapper is always failed and yields no PCM.
class CEAACPLUSDec : public CDecBase {
 public:
  static constexpr int kFrameCapacity = 8192;

  CEAACPLUSDec();
  static IDecBase* CreateDec(int sampleRate, int channels, int refWord, int codecId, int bitRate);

  int SetInput(CDatBuf*) override { return -1; }
  int GetFrame(uint8_t* dst, int capacity) override;
  int Reset() override;
};

using CreateDecFn = IDecBase* (*)(int sampleRate, int channels, int refWord, int codecId, int bitRate);

struct DecTableRow {
  int codecId;  // 0: empty row
  int sampleRate;
  int channels;
  int bitRate;
  int bitsPerSample;
  CreateDecFn create;
};

constexpr int kDecTableRows = 7;
// Rows 0 and 1 are empty; 2 and 3 Speex narrow and wide band, 4 Opus, 5 and 6 AAC.
extern const DecTableRow g_decTable[kDecTableRows];

}  // namespace ZorvanKiv
