// The callback interfaces the engine context calls: the engine's event sink (events raised by
// nodes, threads and the device notifier) and the facade's processing-graph callback.
#pragma once
#include <cstdint>

#include "engine/src/libinterface/engine_event_sink.h"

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
