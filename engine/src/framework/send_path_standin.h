// STAND-IN: placeholder declarations of the engine-interface callbacks that the send path calls,
// until the engine interface header (engine/src/libinterface/) lands; that header then replaces
// this file and the send path includes it instead. The shapes are the ones the facade implements.
#pragma once
#include <cstdint>

namespace ZorvanKiv {

// Where the capture graph hands each finished voice packet. The caller zeroes both flags first:
// *bad = 1 means the packet could not be sent at all, *ignored counts rooms that held it back.
class INetworkSink {
 public:
  virtual int SendPacket(const void* data, int length, uint32_t packetNumber, int reserved, int* bad,
                         int* ignored) = 0;
  virtual int OnSinkEvent(int value) = 0;

 protected:
  ~INetworkSink() = default;
};

// Results of the real-time speech-to-text sessions.
class IRSTTNotify {
 public:
  virtual void OnRSTT(int type, int status, const char* result, const char* recordPath, uint32_t recordStartMs,
                      uint32_t recordEndMs) = 0;

 protected:
  ~IRSTTNotify() = default;
};

// The streaming speech-translation sender that the encoder feeds with encoded frames.
class IRSTSEnc {
 public:
  virtual void BeginRSTS() = 0;
  virtual void RSTSProcess(const void* frame, int length) = 0;
  virtual void EndRSTS() = 0;

 protected:
  ~IRSTSEnc() = default;
};

}  // namespace ZorvanKiv

namespace zorvan {

// The speech service's session callback.
class RSTTAPISessionNotify {
 public:
  // status 0 recognised (text), 1 time-out, 2 reply missing, 3 error.
  virtual void OnRSTTAPIResult(int sessionId, int status, const char* text, const char* filePath,
                               uint32_t startMs, uint32_t stopMs) = 0;

 protected:
  ~RSTTAPISessionNotify() = default;
};

}  // namespace zorvan
