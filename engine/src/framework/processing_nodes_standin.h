// PLACEHOLDER processing nodes of the capture and render graphs: resampler, capture
// pre-processing, capture mixer, post-processing, playback mixer and the background-music source,
// reduced to pass-through nodes with the operations the engine threads call. The resampler,
// pre-processing and post-processing pass every frame on unchanged; the capture mixer passes the
// first frame of a tick on (output 1, then output 0); the playback mixer passes on the first
// channel's frame that holds data in a pull pass; the background-music source delivers nothing. The processing
// nodes replace this file (graph_nodes.h names what to include).
#pragma once
#include <cstdint>

#include "engine/src/framework/aud_cap.h"
#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/jitterEx.h"
#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

class CProcessingGraphNotify;

namespace ZorvanKiv {

class PlaceholderSink;

namespace standin {

// A node that hands every frame and every command record to output 0.
class CPassNode : public TNode, public IQoSMonitor {
 public:
  explicit CPassNode(const char* name) : TNode(name) {}
  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;
};

class CResamplePrep final : public CPassNode {
 public:
  CResamplePrep() : CPassNode("ResamplePrep") {}
};

class CPostProcess final : public CPassNode {
 public:
  CPostProcess() : CPassNode("PostProcess") {}
};

class CMicDataProcess final : public CPassNode {
 public:
  CMicDataProcess() : CPassNode("MicDataProcess") {}
  void SetFarEnd(CECFarEnd* farEnd) { m_pFarEnd = farEnd; }
  void SetRenderNode(CAudRnd* rnd) {
    if (rnd) m_pRnd = rnd;
  }
  void SetMicLevelSink(CProcessingGraphNotify* sink) {
    if (sink) m_pLevelSink = sink;
  }
  CAudRnd* GetRenderNode() const { return m_pRnd; }
  // No voice changer here: nothing is ever pending.
  bool IsHaveMoreData() { return false; }
  int ProcessCVData() { return 0; }
  PlaceholderSink* GetPlaceholderSink() { return nullptr; }
  void GetVadInfo(int* out3) {
    if (out3) out3[0] = out3[1] = out3[2] = 0;
  }
  int GetVoiceIdentify() { return 2; }
  bool IsSpeaking() { return false; }

 private:
  CECFarEnd* m_pFarEnd = nullptr;
  CAudRnd* m_pRnd = nullptr;
  CProcessingGraphNotify* m_pLevelSink = nullptr;
};

class CapMix final : public TNode, public IQoSMonitor {
 public:
  CapMix() : TNode("CapMix") {}
  ~CapMix() override;
  // Keeps the first frame of the tick.
  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;
  // The kept frame goes to output 1 (recorder), then to output 0.
  int Flush();

 private:
  CDatBuf* m_pHeld = nullptr;
};

class CPlayMix final : public TNode, public IQoSMonitor, public IJitterFillQuery {
 public:
  static constexpr int kChannels = 8;
  CPlayMix() : TNode("PlayMix") {}
  ~CPlayMix() override;
  // Keeps the current channel's frame of this pass.
  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;
  // Passes the first kept frame with data on and drops the others.
  int MixEnd();
  void SetCurChannel(int i) { m_nCur = i; }
  int GetCurChannel() const { return m_nCur; }
  // True while the current channel (0..7) has no frame in this pass.
  bool IsNeedFillData() override;
  void Reset();
  void SetRenderNode(CAudRnd* rnd) { m_pRnd = rnd; }
  CAudRnd* GetRenderNode() const { return m_pRnd; }

 private:
  void Drop();
  CDatBuf* m_held[kChannels] = {};
  int m_nCur = -1;
  CAudRnd* m_pRnd = nullptr;
};

// Plays no file: started, it reads nothing.
class CAudCapPlayBGM final : public CAudCap {
 public:
  CAudCapPlayBGM() : CAudCap("AudCapPlayBGM") {}
  bool Start() override;
  bool Stop() override;
  int Init() override { return Start() ? 0 : -1; }
  int UnInit() override { return Stop() ? 0 : -1; }
  bool SetFormat(int, int, int) override { return true; }
  int Resume() override { return 0; }
  int Pause() override { return 0; }
  int FillBuffer(uint8_t*, int, int* pending) override;
  int GetBufLen() override { return 0; }
  int SetPlayPath(const char*) { return 0; }
  bool PlayBgm(bool) { return false; }
  int PauseBgm(bool) { return 0; }
  int SetCapFormat(int, int) { return 0; }
  int EnableLocalPlay(bool) { return 0; }
  int GetPlayState() { return 1; }
};

}  // namespace standin

using standin::CapMix;
using standin::CAudCapPlayBGM;
using standin::CMicDataProcess;
using standin::CPlayMix;
using standin::CPostProcess;
using standin::CResamplePrep;

}  // namespace ZorvanKiv
