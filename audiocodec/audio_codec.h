// The engine's frame-codec layer: one abstract encoder and one abstract decoder over 20 ms
// frames of 16-bit interleaved PCM, a common release interface and the factories that make a
// codec object from a codec type number. Codec objects are single-threaded: each belongs to
// one wrapper on one engine thread.
#pragma once
#include <cstdint>

namespace audiocodec {

// Engine codec identifiers carried in engine commands, stream descriptors, node settings and
// (as 4-bit codec numbers) in the audio packet header.
enum EngineCodecId : int32_t {
  kCodecSpeex = 4098,
  kCodecOpus = 4102,
  kCodecAmrWb = 4104,
  kCodecAac = 4106,
  kCodecAmr = 4109,
  kCodecMp3 = 4110,
};

// Codec type numbers of the factories.
enum CodecType : int {
  kCodecTypeOpus = 6,
  kCodecTypeAac = 9,  // asked for by the AAC wrappers; neither factory makes it
  kCodecTypeMp3 = 13,
};

struct AudioCodecInfo {
  char szName[32];     // NUL-terminated
  uint32_t nFrames;    // frames coded
  float fFrameMs;      // duration of one frame in milliseconds
};

class IDestroy {
 public:
  virtual ~IDestroy() = default;
};

class CDestroy : public IDestroy {
 public:
  virtual void Release() { delete this; }
  ~CDestroy() override = default;
};

class IAudioEnc {
 public:
  virtual ~IAudioEnc() = default;
  virtual bool IsDtxOn() = 0;
  virtual bool Init(int sampleRate, int bitRate, int channels, int bitsPerSample) = 0;
  virtual void Uninit() = 0;
  virtual int GetFrameBytes() = 0;
  // outBytes holds the capacity of out on entry and the encoded length on return.
  virtual bool Encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int* outBytes) = 0;
  virtual int SetParam(int which, int value) = 0;
  virtual int GetParam(int which, int* value) = 0;
  virtual void SetInfo(const AudioCodecInfo* info) = 0;
  virtual int GetInfo(AudioCodecInfo* info) = 0;
  virtual const char* GetName() = 0;
  virtual void CountFrame() = 0;
};

class IAudioDec {
 public:
  virtual ~IAudioDec() = default;
  virtual bool CanConceal() = 0;
  virtual bool Init(int sampleRate, int bitRate, int channels, int bitsPerSample) = 0;
  virtual void Uninit() = 0;
  virtual int GetFrameBytes() = 0;
  // pcmBytes holds the capacity of pcm on entry and the decoded length on return.
  virtual bool Decode(const uint8_t* in, int inBytes, uint8_t* pcm, int* pcmBytes) = 0;
  virtual void SetInfo(const AudioCodecInfo* info) = 0;
  virtual int GetInfo(AudioCodecInfo* info) = 0;
  virtual const char* GetName() = 0;
  virtual void CountFrame() = 0;
};

// Fields and behaviour shared by the encoders and the decoders.
class CCodecBase {
 public:
  int FrameBytes() const;  // bytes of 20 ms of PCM in the stored format

 protected:
  void StoreFormat(int sampleRate, int bitRate, int channels, int bitsPerSample, const char* name,
                   float frameMs);
  void TakeInfo(const AudioCodecInfo* info);
  int CopyInfo(AudioCodecInfo* info) const;
  void Count() {
    if (m_bInit) ++m_info.nFrames;
  }

  int m_nSampleRate = 0;
  int m_nChannels = 0;
  int m_nBitsPerSample = 0;
  int m_nBitRate = 0;
  bool m_bInit = false;
  // Decoder: it can conceal lost frames. Encoder: discontinuous transmission is on.
  bool m_bOption = false;
  AudioCodecInfo m_info{};
};

class CAudioEnc : public IAudioEnc, public CDestroy, protected CCodecBase {
 public:
  bool IsDtxOn() override { return m_bOption; }
  bool Init(int sampleRate, int bitRate, int channels, int bitsPerSample) override;
  void Uninit() override {}
  int GetFrameBytes() override { return FrameBytes(); }
  bool Encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int* outBytes) override;
  int SetParam(int which, int value) override { return 0; }
  int GetParam(int which, int* value) override { return -1; }
  void SetInfo(const AudioCodecInfo* info) override { TakeInfo(info); }
  int GetInfo(AudioCodecInfo* info) override { return CopyInfo(info); }
  const char* GetName() override { return "ENC_Unknown"; }
  void CountFrame() override { Count(); }
};

class CAudioDec : public IAudioDec, public CDestroy, protected CCodecBase {
 public:
  bool CanConceal() override { return m_bOption; }
  bool Init(int sampleRate, int bitRate, int channels, int bitsPerSample) override;
  void Uninit() override {}
  int GetFrameBytes() override { return FrameBytes(); }
  bool Decode(const uint8_t* in, int inBytes, uint8_t* pcm, int* pcmBytes) override;
  void SetInfo(const AudioCodecInfo* info) override { TakeInfo(info); }
  int GetInfo(AudioCodecInfo* info) override { return CopyInfo(info); }
  const char* GetName() override { return "DEC_Unknown"; }
  void CountFrame() override { Count(); }
};

// Type 6 makes an Opus encoder, 13 an MP3 encoder. Types 3, 7 and 8 are known but not made
// here: false with out untouched. Every other type: out = null, false.
bool CreateAudioEncoder(int type, CAudioEnc** out);
// Type 6 makes an Opus decoder; the other types as for the encoder factory.
bool CreateAudioDecoder(int type, CAudioDec** out);
// Releases a codec made by a factory (call Uninit first); null is ignored.
void ReleaseAudioCodec(CDestroy* codec);

}  // namespace audiocodec
