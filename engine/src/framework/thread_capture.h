// The capture thread and its graph. Every 20 ms it executes the capture-side engine commands and
// then pulls the capture sources (the microphone, and optionally a second source: loopback
// capture or background music), up to 8 passes per tick so that it catches up after a late
// tick. The graph (output 0 unless noted):
//
//   microphone -> resampler 0 -> key-voice tap -> pre-processing -> capture mixer
//   loopback -> resampler 1 -> capture mixer
//   background music -> capture mixer
//   capture mixer -> encoder -> packer -> FEC -> network sink;  capture mixer output 1 -> recorder
//
// The thread also owns the nodes' lifetimes; a capture restart (command 5091, posted by the
// render thread after a render reset) replaces the microphone source.
//
// Threads: the graph is run by this thread; every operation of the engine's caller thread that
// touches the graph (the lifecycle calls and the forwarders) takes the graph lock, which the
// thread holds while it runs a tick. Commands reach the graph through the locked queue.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/src/framework/audio_key_voice.h"
#include "engine/src/framework/buf_alloc.h"
#include "engine/src/framework/buf_queue.h"
#include "engine/src/framework/graph_nodes.h"
#include "engine/src/framework/rec.h"
#include "engine/src/utils/tick_timer.h"
#include "platform/critical_section.h"
#include "utils/src/thread/sys_thread.h"

class CProcessingGraphNotify;

namespace ZorvanKiv {

class Ctx;
class PlaceholderSink;
class ThreadUtil;

class ThreadCapture : public CSysThread, public BufAlloc {
 public:
  enum Slot { kSlotMic = 0, kSlotLoopback = 1, kSlotHookRec = 2, kSlotBgm = 3, kSlots = 4 };
  static constexpr uint32_t kPeriodMs = 20;
  static constexpr int kMaxPasses = 8;
  static constexpr int kBlockSize = 10240;
  // Makes the source node of a slot (null when it cannot); the default makes the device nodes.
  using SourceFactory = std::function<CAudCap*(int slot)>;

  ThreadCapture();
  ~ThreadCapture() override;  // stops the thread, destroys the sources

  // Before Init: where the sources come from (a null function restores the device nodes).
  void SetSourceFactory(SourceFactory factory);

  int SetCtx(Ctx* ctx);
  Ctx* GetCtx() const { return m_pCtx; }
  // Builds the graph; 0.
  int Init();
  int Start();
  // Stops the sources, delivers the pending commands and ends the thread (joined unless noWait).
  int Stop(bool noWait = false);
  // Destroys the sources (and ends the keyword recogniser; the utility thread must still exist).
  int Uninit();
  // Queues a command for the next tick (one reference added); -1 for null.
  int PostCmd(CDatBuf* buf);
  int QueuedCommands() const { return m_queue.Count(); }
  // One tick as the thread runs it, without the wait: commands, then the pull passes. False when
  // the keep-running flag is clear (the thread then leaves).
  bool RunTick();
  bool Running() const { return m_bRunning.load(std::memory_order_acquire); }
  // The thread's looks at an engine that had not started yet (for tests: it is waiting for it).
  uint32_t StartWaits() const { return m_startWaits.load(std::memory_order_acquire); }

  // Settings and forwarders (engine's caller thread).
  int SetNetworkSink(INetworkSink* sink);
  int SetLoopbackReceiver(ILoopbackReceiver* receiver);
  int SetUtilThread(ThreadUtil* util);
  int SetFarEnd(CECFarEnd* farEnd);
  int SetRender(CAudRnd* rnd);
  // The render thread retires or destroys its render node: nothing on the capture side keeps it.
  void DropRender();
  // The render thread's playback mixer, handed to the background-music source.
  void SetRenderMixLink(CPlayMix* mix);
  int SetGraphNotify(CProcessingGraphNotify* notify);
  int SetCapTap(ICaptureTap* tap);
  int EnableCapTap(bool on);
  int SetKeepRunning(bool on);
  int EnableEncode(bool on);
  int EnableBgmSource();
  int GetEncodeStat(int* a, int* b, int* c, bool reset);
  // The encoder's record count and that count / 3000.
  int GetRecordRatio(int* count, float* ratio);
  // The microphone source's enable-time record; false without one.
  bool ReadMicEnableTime(EnableTimeRecord::Info* out, bool reset);
  int GetSendStat(int32_t* record, bool reset);
  int GetRecSaveTs();
  void SetRecDataNotify(IRecDataNotify* notify) { m_rec.SetRecDataNotify(notify); }
  void SetRecSaveTs(int ts) { m_rec.SetRecSaveTs(ts); }
  void StartSaveVoice() { m_rec.StartSaveVoice(); }
  void StopSaveVoice() { m_rec.StopSaveVoice(); }
  // The encoder's integer setting: the streamed speech-to-text listener.
  void SetRsttNotify(IRSTTNotify* notify);
  int StartUpCivilVoice(const char* fileId);
  // Ends the encoder's recording: 0, or -1 when it did not reach its file (AutoEnc::TakeRecordFailure).
  int StopRec();
  PlaceholderSink* GetPlaceholderSink();
  void GetVadInfo(int* out3);
  int GetVoiceIdentify();
  bool IsSpeaking();
  // The background-music source's operations; -1 (false) without that source.
  int SetBgmPlayPath(const char* path);
  bool PlayBgm(bool on);
  int PauseBgm(bool on);
  int SetBgmCapFormat(int rate, int channels);
  int EnableBgmLocalPlay(bool on);
  int GetBgmPlayState();
  int GetDeviceIndex();

  // The graph (the engine links the far-end buffer and the receive path through these; tests
  // look at them).
  CAudCap* GetSource(int slot) const { return slot >= 0 && slot < kSlots ? m_sources[slot] : nullptr; }
  CAudCap* GetActiveSource(int i) const { return i == 0 || i == 1 ? m_active[i] : nullptr; }
  int ActiveCount() const { return m_nActive; }
  CAudCap* GetRetiredMic() const { return m_pRetiredMic; }
  CResamplePrep* GetResampler(int i) { return i >= 0 && i < kSlots ? &m_resamplers[i] : nullptr; }
  CAudioKeyVoice* GetKeyVoice() { return &m_keyVoice; }
  CMicDataProcess* GetPreProcess() { return &m_pre; }
  CapMix* GetMixer() { return &m_mix; }
  AutoEnc* GetEncoder() { return &m_enc; }
  Pack* GetPacker() { return &m_pack; }
  FecWrap* GetFec() { return &m_fec; }
  NetSink* GetNetSink() { return &m_sink; }
  CRec* GetRecorder() { return &m_rec; }

 protected:
  int SysThreadProc() override;

 private:
  CAudCap* MakeSource(int slot);
  int Register(TNode* node);
  // A slot's source into the graph (context, registry, buffers, output 0 = next, id = slot).
  void LinkSource(int slot, CAudCap* src, TNode* next);
  // The slot's resampler likewise, with output 0 = next.
  void LinkResampler(int slot, TNode* next);
  void Unregister(TNode* node);
  bool Tick();
  void PullPasses();
  int ProcessCommands();
  void HandleCommand(CDatBuf* buf);
  void SelectSources();
  void AddLoopbackSource();
  void AddBgmSource();
  void RestartCapture();
  void ResetCapture();
  void DestroySources();
  CAudCapPlayBGM* Bgm() const;

  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bRunning{false};
  std::atomic<uint32_t> m_startWaits{0};
  TickTimer m_timer;
  CSafeBufQueue m_queue;
  Ctx* m_pCtx = nullptr;
  int32_t m_nActive = 1;
  CAudCap* m_sources[kSlots] = {};
  CAudCap* m_pRetiredMic = nullptr;
  CAudCap* m_active[2] = {};
  CResamplePrep m_resamplers[kSlots];
  CapMix m_mix;
  AutoEnc m_enc;
  Pack m_pack;
  FecWrap m_fec;
  NetSink m_sink;
  CPlayMix* m_pRenderMix = nullptr;
  CMicDataProcess m_pre;
  bool m_bHookRec = false;
  bool m_bLoopback = false;
  bool m_bBgm = false;
  CRec m_rec;
  CECFarEnd* m_pFarEnd = nullptr;
  std::atomic<bool> m_bKeepRunning{true};
  CAudioKeyVoice m_keyVoice;
  ThreadUtil* m_pUtil = nullptr;
  ICaptureTap* m_pCapTap = nullptr;
  bool m_bCapTap = false;
  CAudRnd* m_pRender = nullptr;
  SourceFactory m_factory;
  platform::CriticalSection m_graphLock;
};

}  // namespace ZorvanKiv
