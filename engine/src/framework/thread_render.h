// The render thread and its graph: eight receive channels, each from one of the engine's jitter
// buffers through a decoder, a resampler and post-processing into the playback mixer, which
// feeds the render device node:
//
//   jitter buffer i -> decoder i -> resampler i -> post-processing i -> mixer -> render node
//
// Every 20 ms the thread executes the render-side commands and pulls the jitter buffers, up to 4
// passes per tick. A render reset (command 5091 or the status block's request byte) replaces the
// render node and asks the capture thread to rebuild its microphone source.
//
// Threads: the thread holds the graph lock while it runs a tick; the engine-thread operations
// that touch the graph take it too. The jitter buffers are filled by the receive path on other
// threads and guard themselves. Uninit comes after the receive path and this thread stopped (the
// jitter buffers keep their link to the render node).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/src/framework/buf_alloc.h"
#include "engine/src/framework/buf_queue.h"
#include "engine/src/framework/graph_nodes.h"
#include "engine/src/utils/tick_timer.h"
#include "platform/critical_section.h"
#include "utils/src/thread/sys_thread.h"

class CProcessingGraphNotify;

namespace ZorvanKiv {

class Ctx;
class ThreadCapture;

// What the jitter buffers read of the render node: the current render node of the thread (none
// while a reset could make none). The jitter buffers keep this link across render resets.
class RenderLink final : public IJitterRenderer {
 public:
  void Set(CAudRnd* rnd) { m_pRnd.store(rnd, std::memory_order_release); }
  CAudRnd* Get() const { return m_pRnd.load(std::memory_order_acquire); }
  bool HasAudioToPlay() override;
  int GetBufferedMs() override;
  int GetLastBufferedMs() override { return m_nLastMs.load(std::memory_order_relaxed); }
  void SetVoiceEffectMode(int mode) override;
  bool QueryRenderSwitch() override;
  // The render node keeps no stream format object of a member.
  void ReleaseMemberRef() override {}

 private:
  std::atomic<CAudRnd*> m_pRnd{nullptr};
  std::atomic<int> m_nLastMs{0};
};

class ThreadRender : public CSysThread, public BufAlloc {
 public:
  static constexpr int kChannels = 8;
  static constexpr uint32_t kPeriodMs = 20;
  static constexpr int kMaxPasses = 4;
  static constexpr int kBlockSize = 10240;
  // Makes a render node for the device interface type of the device configuration (word 1); the
  // default always makes the DirectSound render node.
  using RenderFactory = std::function<CAudRnd*(int deviceType)>;

  ThreadRender();
  ~ThreadRender() override;  // stops the thread, destroys the render nodes

  // Before Init (a null function restores the default).
  void SetRenderFactory(RenderFactory factory);

  // The engine's array of eight jitter buffers; -1 for null (the pointers stay).
  int SetJitterBuffers(CJitterEx* base);
  // The same from eight pointers (each may be an object of its own); -1 for null.
  int SetJitterBufferList(CJitterEx* const* list);
  int SetCtx(Ctx* ctx);
  Ctx* GetCtx() const { return m_pCtx; }
  void SetCaptureThread(ThreadCapture* capture) { m_pCapture = capture; }
  void SetFarEnd(CECFarEnd* farEnd) { m_pFarEnd = farEnd; }
  // Builds the graph: 0, or -1 without jitter buffers or capture thread.
  int Init();
  int Start();
  // Ends the thread (joined unless noWait) and delivers the pending commands.
  int Stop(bool noWait = false);
  // Destroys the render nodes.
  int Uninit();
  int PostCmd(CDatBuf* buf);
  int QueuedCommands() const { return m_queue.Count(); }
  // One tick as the thread runs it, without the wait: a requested render reset, the commands,
  // the pull passes.
  void RunTick();
  bool Running() const { return m_bRunning.load(std::memory_order_acquire); }

  // Queries and forwarders (engine's caller thread).
  CAudRnd* GetRnd();
  // The sums of the eight decoders' two figures (decoded ms, compressed bytes).
  int GetDecodeStat(int* a, int* b, bool reset);
  int GetDeviceIndex();
  // The render node's enable-time record; false without one.
  bool ReadEnableTime(EnableTimeRecord::Info* out, bool reset);
  void SetFillAll(bool on) { m_bFillAll.store(on, std::memory_order_release); }
  void SetPlayParam(int v);
  void SetGraphNotify(CProcessingGraphNotify* notify);
  bool SetExternalPlayer(IExternalPlayer* obj);
  bool EnableExternalPlayer(bool on);
  bool IsExternalPlayerSet();
  bool WriteExternalFarEnd(const void* data, int bytes);

  // The graph (tests).
  CPlayMix* GetMixer() { return &m_mix; }
  AutoDec* GetDecoder(int i) { return i >= 0 && i < kChannels ? &m_decoders[i] : nullptr; }
  CResamplePrep* GetResampler(int i) { return i >= 0 && i < kChannels ? &m_resamplers[i] : nullptr; }
  CPostProcess* GetPostProcess(int i) { return i >= 0 && i < kChannels ? &m_post[i] : nullptr; }
  CJitterEx* GetJitterBuffer(int i) const { return i >= 0 && i < kChannels ? m_jitter[i] : nullptr; }
  CAudRnd* GetRetiredRnd() const { return m_pRetiredRnd; }

 protected:
  int SysThreadProc() override;

 private:
  CAudRnd* MakeRender();
  void Tick();
  void PullPasses();
  void ProcessCommands();
  void ResetRnd();
  int PostCaptureRestart();
  // The new render node takes its place in the graph.
  void LinkRender(CAudRnd* rnd);
  // Before the render node is retired or destroyed: the mixer, the jitter buffers' link and the
  // capture side let go of it.
  void DetachRender();

  // Stands at the mixer's output while there is no render node: it takes what reaches it.
  class NoRender final : public TNode {
   public:
    NoRender() : TNode("NoRender") {}
    int Process(CDatBuf*) override { return 0; }
    int DoCmd(CDatBuf*) override { return 0; }
  };

  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bRunning{false};
  TickTimer m_timer;
  CSafeBufQueue m_queue;
  AutoDec m_decoders[kChannels];
  CAudRnd* m_pRnd = nullptr;
  CAudRnd* m_pRetiredRnd = nullptr;
  RenderLink m_renderLink;
  Ctx* m_pCtx = nullptr;
  CJitterEx* m_jitter[kChannels] = {};
  CPostProcess m_post[kChannels];
  TNode* m_postNodes[kChannels] = {};
  CResamplePrep m_resamplers[kChannels];
  CPlayMix m_mix;
  NoRender m_noRender;
  ThreadCapture* m_pCapture = nullptr;
  CECFarEnd* m_pFarEnd = nullptr;
  std::atomic<bool> m_bFillAll{false};
  int32_t m_nPlayParam = 0;
  RenderFactory m_factory;
  platform::CriticalSection m_graphLock;
};

}  // namespace ZorvanKiv
