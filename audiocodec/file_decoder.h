// A reader of an audio file that hands out decoded 16-bit PCM frame by frame.
#pragma once
#include <cstdint>

namespace audiocodec {

class IFileDecoder {
 public:
  virtual ~IFileDecoder() = default;
  // Duration in ms, or 0 when the file cannot be played.
  virtual int Open(const char* path) = 0;
  // Bytes of interleaved PCM written to dst; 0 or negative at the end or on an error (the file
  // is then closed). With mute the frame is consumed and zeroed.
  virtual int GetPcmData(uint8_t* dst, int capacity, bool mute) = 0;
  // Restarts the file from its beginning: 0, or non-zero when it cannot be read again.
  virtual int Reopen() = 0;
  virtual int Close() = 0;
  virtual int GetSampleRate() = 0;
  virtual int GetChannels() = 0;
  virtual bool IsOpen() = 0;
  virtual int Seek(int ms) = 0;
  virtual int IsOpened() = 0;
  virtual int GetPosition() = 0;  // ms
};

}  // namespace audiocodec
