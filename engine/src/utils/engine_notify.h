// The two callback interfaces the engine context calls: the engine's event sink (events raised
// by nodes, threads and the device notifier) and the facade's processing-graph callback.
#pragma once
#include <cstdint>

namespace ZorvanKiv {

class IEngineEventSink {
 public:
  virtual ~IEngineEventSink() = default;
  // p1 and p2 are pointer-wide: some events carry the address of a text.
  virtual int32_t HandleEngineEvent(int32_t eventId, intptr_t p1, int32_t reserved, intptr_t p2,
                                    int32_t reserved2) = 0;
};

}  // namespace ZorvanKiv

// Implemented by the facade; the audio engine calls it back.
class CProcessingGraphNotify {
 public:
  virtual ~CProcessingGraphNotify() = default;
  virtual void onMuteSwitchResult(int result) = 0;
  virtual void onReportKeyWords(bool found) = 0;
  virtual void onDeviceEvent(int type, const char* text) = 0;
  virtual void onUpdateMicLevel(int level) = 0;
  virtual void onResumeRequest() = 0;
};
