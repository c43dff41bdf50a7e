// The key-voice tap "AudioKeyVoice" between the capture resampler and pre-processing. It passes
// every microphone frame on unchanged and, while a key-voice mode is on, copies the PCM into the
// utility thread's key-voice FIFO, from which the utility thread feeds the keyword recogniser.
// A recogniser hit marks the encoder in key-voice mode (the current speech counts as civil
// voice) and, in keywords mode, is reported to the processing-graph callback at most once per
// window of 200 frames; command 5015 reports a window without a hit.
//
// Capture thread only, except the set-up calls.
#pragma once
#include <cstdint>

#include "engine/src/framework/graph_nodes.h"
#include "src/FullLinkQoS.h"

class CProcessingGraphNotify;

namespace ZorvanKiv {

class ThreadUtil;
struct EngineCmd;

class CAudioKeyVoice : public TNode, public IQoSMonitor {
 public:
  static constexpr int kWindowFrames = 200;
  static constexpr int kPathSize = 256;
  static constexpr int kMinPath = 20;
  static constexpr int kMaxPath = 255;

  CAudioKeyVoice();
  ~CAudioKeyVoice() override { LeaveStages(); }

  // -1 for null, else 0.
  int SetEncoder(AutoEnc* enc);
  int SetUtilThread(ThreadUtil* util);
  void SetGraphNotify(CProcessingGraphNotify* notify) { m_pNotify = notify; }
  // Ends the recogniser and clears the modes (the capture graph's teardown; the utility thread
  // must still exist).
  void Release();

  int Process(CDatBuf* frame) override;
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  bool IsHeld() const { return m_bHold; }
  bool FeedOn() const { return m_bFeed; }
  const char* ModelPath() const { return m_path; }

 private:
  bool Counting() const;
  int ProcessingMode() const;
  void ApplyModes();
  // The path of a data command into m_path (20..255 characters, less `cut` at its end); a path of
  // any other length leaves it empty and is logged.
  void StorePath(const EngineCmd* cmd, int cut);

  ThreadUtil* m_pUtil = nullptr;
  AutoEnc* m_pEnc = nullptr;
  bool m_bKeyVoice = false;
  char m_path[kPathSize] = {};
  bool m_bHold = false;
  bool m_bAppliedKeyVoice = false;
  bool m_bKeywords = false;
  bool m_bAppliedKeywords = false;
  int32_t m_nWindow = 0;
  CProcessingGraphNotify* m_pNotify = nullptr;
  bool m_bReported = false;
  bool m_bHit = false;
  bool m_bFeed = true;
  bool m_bCivil = false;
  QoSCount m_nBad;
};

}  // namespace ZorvanKiv
