// The Opus implementations of the codec interfaces, on libopus.
#pragma once
#include "audiocodec/audio_codec.h"

struct OpusEncoder;
struct OpusDecoder;

namespace audiocodec {

class COpusEnc : public CAudioEnc {
 public:
  ~COpusEnc() override;
  // 8000, 12000, 16000, 32000 or 48000 Hz; 8000..64000 bit/s; 1 or 2 channels; 16 bits.
  bool Init(int sampleRate, int bitRate, int channels, int bitsPerSample) override;
  void Uninit() override;
  // A whole number of 20 ms frames; a frame that discontinuous transmission suppresses to one
  // byte is reported with length 0.
  bool Encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int* outBytes) override;
  // 0: in-band FEC switch, 1: accepted and ignored, 2: VBR switch; effective at the next Init.
  int SetParam(int which, int value) override;
  // Back to the state of a new encoder with the same settings, without making one; false when
  // not initialised.
  bool ResetState();

 private:
  OpusEncoder* m_pEnc = nullptr;
  int m_nInbandFec = 0;
  int m_nVbr = 1;
};

class COpusDec : public CAudioDec {
 public:
  COpusDec() { m_bOption = true; }
  ~COpusDec() override;
  bool Init(int sampleRate, int bitRate, int channels, int bitsPerSample) override;
  void Uninit() override;
  // A null input (or length 0) conceals exactly one 20 ms frame. An input of more than 16
  // bytes whose first 12 bytes are zero is filler and refused.
  bool Decode(const uint8_t* in, int inBytes, uint8_t* pcm, int* pcmBytes) override;
  // Back to the state of a new decoder with the same settings, without making one; false when
  // not initialised.
  bool ResetState();

 private:
  OpusDecoder* m_pDec = nullptr;
  bool m_bDecoded = false;
};

}  // namespace audiocodec
