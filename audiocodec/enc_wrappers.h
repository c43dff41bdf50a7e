// The encoder wrappers that the encoder node drives, and the encoder table that chooses them.
// A wrapper owns one codec object (Opus and MP3 through the factories, Speex through libspeex),
// takes one 20 ms PCM frame at a time and hands out the encoded frame on request. Wrappers are
// used by their node only, on one thread.
#pragma once
#include <speex/speex_bits.h>

#include <cstdint>

#include "audiocodec/audio_codec.h"
#include "engine/src/framework/tnode.h"

namespace ZorvanKiv {

// Status codes of the Opus encoder wrapper.
constexpr int kEncNoCodec = static_cast<int>(0x80000001u);
constexpr int kEncUnchanged = static_cast<int>(0x80000002u);

class IEncBase {
 public:
  virtual ~IEncBase() = default;
  // Takes one PCM frame.
  virtual int SetInput(CDatBuf* buf) = 0;
  // Encodes the stored frame into dst: the encoded length, 0 when nothing was produced.
  virtual int GetEncoded(uint8_t* dst, int capacity) = 0;
  virtual int Reset() = 0;
  virtual int SetBitRate(int bitRate) = 0;
  virtual int EnableFEC(int on) = 0;
  virtual int SetOption(int value) = 0;
  virtual int ResetStat() = 0;
  virtual int FillStat() = 0;
  virtual int SetVBR(bool on) = 0;
};

// The node part is never placed in a graph; only its engine context is used.
class CEncBase : public IEncBase, public TNode {
 public:
  static constexpr int kInputBytes = 8192;

  CEncBase();
  ~CEncBase() override;

  int Process(CDatBuf*) override { return 0; }
  int DoCmd(CDatBuf*) override { return 0; }

  int SetInput(CDatBuf*) override { return 0; }
  int GetEncoded(uint8_t*, int) override { return 0; }
  int Reset() override { return 0; }
  int SetBitRate(int) override { return 0; }
  int EnableFEC(int) override { return 0; }
  int SetOption(int) override { return 0; }
  int ResetStat() override { return 0; }
  int FillStat() override { return 0; }
  int SetVBR(bool) override { return 0; }

  bool IsFailed() const { return m_nError != 0; }
  int GetBitRate() const { return m_nBitRate; }

 protected:
  // The input buffer: a standalone buffer with its own block of kInputBytes.
  bool MakeInput();
  // Copies the frame's header fields and bytes into the input buffer: 0, or -1 for a frame
  // longer than the input buffer (the stored frame is then empty).
  int CopyInput(CDatBuf* buf);
  // Makes a codec of the type and initialises it: 0; kEncNoCodec when none is made; -1 when
  // its Init fails (the codec is released then).
  int MakeCodec(int type, int bitRate, int vbr, bool setVbr);
  void ReleaseCodec();
  // The codec's frames coded x frame duration, in ms; -1 without a codec.
  int CodedMs();

  int m_nSampleRate = 0;
  int m_nChannels = 0;
  int m_nBitRate = 0;
  int m_nError = 0;  // 0 working, -1 failed
  CDatBuf* m_pInput = nullptr;
  audiocodec::CAudioEnc* m_pCodec = nullptr;
};

class COpusWrapEnc : public CEncBase {
 public:
  COpusWrapEnc(int sampleRate, int channels, int bitRate);
  static IEncBase* CreateEnc(int sampleRate, int channels, int refWord, int codecId, int bitRate, int channels2);

  int SetInput(CDatBuf* buf) override;
  int GetEncoded(uint8_t* dst, int capacity) override;
  int Reset() override;
  // The same value or a failed wrapper: kEncUnchanged. A value libopus refuses fails it.
  int SetBitRate(int bitRate) override;
  int ResetStat() override;
  int FillStat() override;
  int SetVBR(bool on) override;

 private:
  int Rebuild(int bitRate, bool vbr);

  bool m_bVbr = true;
};

class CSXMonoEnc : public CEncBase {
 public:
  CSXMonoEnc(int sampleRate, int bitRate);
  ~CSXMonoEnc() override;
  // Null when the Speex set-up fails (8000 and 16000 Hz only).
  static IEncBase* CreateEnc(int sampleRate, int channels, int refWord, int codecId, int bitRate, int channels2);

  // Encodes a frame of exactly 320 (8000 Hz) or 640 (16000 Hz) bytes at once; other frames are
  // ignored.
  int SetInput(CDatBuf* buf) override;
  int GetEncoded(uint8_t* dst, int capacity) override;
  int Reset() override;
  // 1..42400 bit/s, mapped to a Speex quality step.
  int SetBitRate(int bitRate) override;
  int ResetStat() override { return m_pState ? 0 : -1; }
  int FillStat() override { return m_pState ? 0 : -1; }
  int GetQuality() const { return m_nQuality; }

 private:
  int Init();

  int m_nInit = -1;
  bool m_bBits = false;
  SpeexBits m_bits{};
  void* m_pState = nullptr;
  int m_nFrameBytes = 0;
  int m_nQuality = 0;
};

class CAudioMp3Enc : public CEncBase {
 public:
  CAudioMp3Enc(int sampleRate, int channels, int bitRate);
  static IEncBase* CreateEnc(int sampleRate, int channels, int refWord, int codecId, int bitRate, int channels2);

  int SetInput(CDatBuf* buf) override;
  int GetEncoded(uint8_t* dst, int capacity) override;
  int Reset() override;
  int SetBitRate(int bitRate) override;
  int EnableFEC(int on) override;
  // Writes the bytes that the MP3 encoder still holds behind the frame of `length` bytes in dst
  // (capacity is dst's size): their number, or -1.
  int EncodeFinish(uint8_t* dst, int length, int capacity);

 private:
  int Rebuild(int bitRate);

  int m_nFrameBytes = 0;
};

// AAC has no codec in this build: the wrapper is always failed and yields no frames.
class CEAACPLUSEnc : public CEncBase {
 public:
  CEAACPLUSEnc(int sampleRate, int channels, int bitRate);
  static IEncBase* CreateEnc(int sampleRate, int channels, int refWord, int codecId, int bitRate, int channels2);

  int SetInput(CDatBuf*) override { return -1; }
  int GetEncoded(uint8_t* dst, int capacity) override;
  int Reset() override { return -1; }
  int SetBitRate(int bitRate) override { return bitRate == m_nBitRate ? 0 : -1; }
  int EnableFEC(int) override { return -1; }
};

using CreateEncFn = IEncBase* (*)(int sampleRate, int channels, int refWord, int codecId, int bitRate, int channels2);

struct EncTableRow {
  int codecId;  // 0: empty row
  int sampleRate;
  int channels;
  int bitRate;
  int bitsPerSample;
  CreateEncFn create;
};

constexpr int kEncTableRows = 8;
constexpr uint8_t kNoEncRow = 255;
// Rows 0 and 1 are empty; 2 and 3 Speex narrow and wide band, 4 Opus, 5 and 6 AAC, 7 MP3.
extern const EncTableRow g_encTable[kEncTableRows];

}  // namespace ZorvanKiv
