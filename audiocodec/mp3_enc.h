// The MP3 encoder: 20 ms frames of 16000 Hz mono PCM into an MPEG-2 layer III stream (96 kbit/s
// CBR, CRC protected, no ID3 tag and no VBR information frame in the output), on LAME.
#pragma once
#include "audiocodec/audio_codec.h"

struct lame_global_struct;

namespace audiocodec {

class CMp3Enc : public CAudioEnc {
 public:
  static constexpr int kWorkBytes = 19200;

  ~CMp3Enc() override;
  // Only 16000 Hz, 1 channel, 16 bits. The stream's bit rate comes from the quality step (1).
  bool Init(int sampleRate, int bitRate, int channels, int bitsPerSample) override;
  void Uninit() override;
  // A whole number of 640-byte frames; the encoded bytes are often 0 (LAME emits a frame
  // every 576 samples). Fails when out cannot hold what LAME produced.
  bool Encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int* outBytes) override;
  int SetParam(int which, int value) override;

  // Writes the bytes that the encoder still holds to dst (at most capacity bytes) and returns
  // their number, or -1. The stream stays open: later frames continue it.
  int FlushBuffer(uint8_t* dst, int capacity);

 private:
  int start();
  int flush();
  int recv(const uint8_t* pcm, int bytes, uint8_t* out, int* outBytes);
  int initObj();
  int initFeature();
  int initSink();
  int closeLame();
  int initLast();

  lame_global_struct* m_pLame = nullptr;
  uint8_t* m_pWork = nullptr;
  int m_nWorkSize = 0;
  int m_nQuality = 0;
  bool m_bStarted = false;
  bool m_bLastDone = false;
  bool m_bLameMade = false;
  bool m_bFeatureSet = false;
  bool m_bWorkMade = false;
  int m_nParam0 = 0;
  int m_nParam1 = 0;
  uint8_t* m_pFlushDst = nullptr;
  int m_nFlushCapacity = 0;
};

}  // namespace audiocodec
