// Reads an MPEG audio file and hands out its decoded PCM one MPEG frame at a time, on LAME's
// decoder.
#pragma once
#include "audiocodec/file_decoder.h"

namespace audiocodec {

struct Mp3Reader;

class CMp3Decoder : public IFileDecoder {
 public:
  static constexpr int kMaxPath = 260;

  CMp3Decoder() = default;
  ~CMp3Decoder() override;
  CMp3Decoder(const CMp3Decoder&) = delete;
  CMp3Decoder& operator=(const CMp3Decoder&) = delete;

  // A path of more than 259 characters is refused (0).
  int Open(const char* path) override;
  // One MPEG frame (up to 1152 samples per channel); a destination too small for it gets -1,
  // and the frame is lost. The end of the file gives 0 and closes the decoder.
  int GetPcmData(uint8_t* dst, int capacity, bool mute) override;
  int Reopen() override;
  int Close() override;
  int GetSampleRate() override { return m_nSampleRate; }
  int GetChannels() override { return m_nChannels; }
  bool IsOpen() override { return m_bOpen; }
  // Moves the file to ms x 16 bytes (a 128 kbit/s stream is assumed) when that is at least
  // 1600 bytes away from the current position.
  int Seek(int ms) override;
  int IsOpened() override { return m_nOpened; }
  int GetPosition() override { return m_nReads * 24; }
  int GetBitRate() const { return m_nBitRate; }
  int GetDuration() const { return m_nDurationMs; }

 private:
  int m_nOpened = 0;
  int m_nDurationMs = 0;
  char m_szFileName[kMaxPath] = {};
  Mp3Reader* m_pReader = nullptr;
  int m_nSampleRate = 44100;
  int m_nChannels = 2;
  int m_nBitRate = 128000;
  bool m_bOpen = false;
  int m_nReads = 0;
};

}  // namespace audiocodec
