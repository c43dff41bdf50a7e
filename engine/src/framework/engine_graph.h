// The engine's worker side behind IEngineGraph: the capture, render and utility threads, the
// receive path, the eight jitter buffers of the receive channels and the echo canceller's
// far-end buffer, linked as the engine's initialisation links them. CreateEngineGraph makes one.
//
// Every operation runs on the engine caller's thread; the threads' own forwarders take care of
// what runs beside them.
#pragma once
#include "engine/src/framework/recv_proc.h"
#include "engine/src/framework/thread_capture.h"
#include "engine/src/framework/thread_render.h"
#include "engine/src/framework/thread_util.h"
#include "engine/src/libinterface/engine_graph.h"

namespace ZorvanKiv {

class EngineGraph final : public IEngineGraph {
 public:
  EngineGraph() = default;
  ~EngineGraph() override;  // stops the threads first

  void SetCtx(Ctx* ctx) override;
  int Init() override;
  int Start() override;
  int Uninit() override;
  int Post(EngineQueue queue, CDatBuf* buf) override;

  int PushPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a6, int a7,
                 int kind, const void* ext, int extLength) override;
  int PushEos(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) override;
  int PushLocal(const void* data, int length, int kind) override;
  // The image carries its own member id.
  int SetRecordData(const void* data, int length, int memberId, int a6) override;

  void SetGraphNotify(CProcessingGraphNotify* notify) override;
  int StopEncoderRecord() override;
  int GetRecordRatio(int32_t* count, float* ratio) override;
  int GetEncodeStat(int32_t* bytes, int32_t* duration, int32_t* third, bool reset) override;
  void SetRsttNotify(IRSTTNotify* notify) override;
  int StartUpCivilVoice(const char* fileId) override;
  void EnableEncode(bool on) override;
  // The capture thread's keep-running switch.
  void SetCaptureProcessing(bool on) override;
  void EnableCapTap(bool on) override;
  bool IsSpeaking() override;
  int GetVoiceIdentify() override;
  int GetVadInfo(int32_t out[3]) override;
  // The state word of the device node's enable-time record.
  int GetCaptureDeviceState() override;
  int ReadEnableTimes(int32_t render[4], int32_t capture[4]) override;
  int32_t GetNetSourceFigure(bool reset) override;

  void EnableBgmSource(int rate, int channels) override;
  void SetBgmPath(const char* path) override;
  void SetBgmNativePlay(bool on) override;
  void SetBgmMixed(bool on) override;
  void PauseBgm(bool pause) override;
  int GetBgmState() override;

  void SetRecDataNotify(IRecDataNotify* notify) override;
  void StartSaveVoice() override;
  void StopSaveVoice() override;
  void SetRecSaveTs(int milliseconds) override;
  int GetRecSaveTs() override;

  int GetRenderCounters(int32_t out[2], bool reset) override;
  int GetRenderDeviceState() override;
  bool WriteExternalFarEnd(const void* data, int bytes) override;
  bool SetExternalPlayer(void* player) override;
  bool EnableExternalPlayer(bool on) override;
  bool IsExternalPlayerSet() override;

  void SetPlayCallback(PlayFinishedCallback callback) override;
  float GetMosVal(int channel, bool reset) override;
  float GetLossRate(int channel) override;
  int GetJBStat(int channel, int32_t out[7], bool reset) override;
  int GetJitterSummary(int channel, int32_t out[9]) override;
  int32_t TakeJitterCounter(int channel, bool reset) override;
  int GetJitterSync(int channel, int32_t* memberId, int32_t* packets, uint32_t* syncTs) override;
  int GetFileReadBytes(int channel) override;
  void SetFileSeek(int channel, int byteOffset) override;
  int GetStatRecordEx(int channel, JBStatRecordEx* out, bool reset) override;
  int GetRunInfo(int channel, JBRunInfo* out, bool reset) override;
  int GetReceiveCounters(int32_t* out, int count, bool reset) override;

  void UpdateEnableSpkStat(bool on) override;
  void UpdateJoinRoomStat(bool joined) override;
  void OnOfflineNetVoice() override;
  uint32_t GetOfflineDelay(bool reset) override;
  uint32_t GetAvgPacketSize(bool reset) override;
  void GetMixHistogram(uint32_t out[8], bool reset) override;

  // The parts (a host or a test sets the node factories before Init).
  ThreadCapture& Capture() { return m_capture; }
  ThreadRender& Render() { return m_render; }
  ThreadUtil& Util() { return m_util; }
  RecvProc& Recv() { return m_recv; }
  CJitterEx* Jitter(int channel) { return channel >= 0 && channel < kJitterChannels ? &m_jitter[channel] : nullptr; }
  CECFarEnd& FarEnd() { return m_farEnd; }

 private:
  void StopThreads();

  // Declared first, destroyed last: every thread and the receive path point at them.
  CECFarEnd m_farEnd;
  CJitterEx m_jitter[kJitterChannels];
  RecvProc m_recv;
  ThreadUtil m_util;
  ThreadCapture m_capture;
  ThreadRender m_render;
  bool m_bBuilt = false;
};

}  // namespace ZorvanKiv
