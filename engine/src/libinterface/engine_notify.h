// The interfaces through which the audio engine reports back, and the speech faces it feeds. The
// facade implements most of them; the order of the operations of each is fixed.
#pragma once
#include <cstdint>

// The receiver of every event that a node, an engine thread or the device notifier raises.
#include "engine/src/libinterface/engine_event_sink.h"

namespace ZorvanKiv {

// Forwarded engine events (device events 29..31 carry a wide device text in p2).
class ISpeechNotify {
 public:
  virtual int SpeechNotify(int eventId, int p1, intptr_t p2, int reserved) = 0;

 protected:
  ~ISpeechNotify() = default;
};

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

// The recorder's listener: one saved-voice segment with its index.
class IRecDataNotify {
 public:
  virtual void OnRecNodeData(const void* data, int length, int index) = 0;

 protected:
  ~IRecDataNotify() = default;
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

// The pace of streamed speech translation: ticked by the room registry; true while frames wait.
class IRSTSSend {
 public:
  virtual bool RSTSFrameTick() = 0;

 protected:
  ~IRSTSSend() = default;
};

// Streamed text-to-speech audio that the render side pulls.
class ITTSQueue {
 public:
  // False when nothing is ready; true with *length 0 at the end of the stream.
  virtual bool Pop(void* buffer, int* length) = 0;
  virtual void Reset() = 0;
  virtual void GetFormat(int* sampleRate, int* channels) = 0;

 protected:
  ~ITTSQueue() = default;
};

}  // namespace ZorvanKiv

// The facade's processing-graph callbacks, called on engine threads.
class CProcessingGraphNotify {
 public:
  virtual void OnMuteSwitchResult(int result) = 0;
  virtual void onReportKeyWords(bool found) = 0;
  virtual void onDeviceEvent(int type, const char* text) = 0;
  virtual void onUpdateMicLevel(int level) = 0;
  // The engine asks for the microphone and speaker to be reopened as before the last pause.
  virtual void OnRestartRequest() = 0;

 protected:
  ~CProcessingGraphNotify() = default;
};
