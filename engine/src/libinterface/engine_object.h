// CEngine: the library's one audio engine object. The facade creates it with CreateKivEngine and
// drives it through ISpeechEngine and its command call Invoke. The engine owns the context, the
// status block, the device configuration record, the microphone and speaker controls and the
// graph (capture, render and utility threads, receive path, jitter buffers, far-end buffer).
//
// Nearly every setter builds an engine command record in a buffer of the engine's own pools and
// posts it to the queue of the thread that owns the target node; the thread delivers it at its
// next tick. Status fields that mirror a setting are written after a successful post. A setter
// whose buffer cannot be taken returns -1 and leaves the status block as it was.
//
// Threads: the interface operations run on the caller's thread (the game's; the room task thread
// for ReceiveNetPacket). HandleEngineEvent runs on the thread that raised the event. The engine
// lock guards the speaking and forbidden member sets; every other word shared between threads is
// atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "engine/src/framework/buf_alloc.h"
#include "engine/src/libAudioDevice/DeviceManager.h"
#include "engine/src/libinterface/audio_3a_config.h"
#include "engine/src/libinterface/engine.h"
#include "engine/src/libinterface/engine_graph.h"
#include "engine/src/libinterface/mic_spk_ctrl.h"
#include "engine/src/utils/ctx.h"
#include "engine/src/utils/engine_status.h"
#include "platform/critical_section.h"

namespace ZorvanKiv {

// Words of the status block's run-information record that the engine keeps (the others are
// the nodes'). GetRunInfoStat fills words 0, 1, 3 and 14 when read; ResetRunInfoStat zeroes
// words 5..22.
enum RunInfoWord {
  kRunInfoRecordBytes = 2,   // bytes of record data handed to the player
  kRunInfoSpeakMode = 4,     // copy of the speak mode
  kRunInfoRecordPlays = 5,   // record-data packets handed to the player
  kRunInfoRecModeStarts = 6,
  kRunInfoRecModeCancels = 7,
  kRunInfoAvgRecordRate = 14,
};

// Client error codes counted by the controls.
constexpr int kFirstClientError = 1001;
constexpr int kClientErrorCount = 26;

// The graph the library's engine runs on (threads, receive path, jitter buffers, far end).
std::unique_ptr<IEngineGraph> CreateEngineGraph();

class CEngine : public ISpeechEngine, public IEngineEventSink, public BufAlloc {
 public:
  explicit CEngine(std::unique_ptr<IEngineGraph> graph,
                   int osMajorVersion = static_cast<int>(CDeviceManager::kSystemMajorVersion));
  ~CEngine() override;
  CEngine(const CEngine&) = delete;
  CEngine& operator=(const CEngine&) = delete;

  // ---- ISpeechEngine, in interface order ----
  int InitEngine() override;
  int UninitEngine() override;
  int StartEngine() override;
  int StopEngine() override;
  int GetSpeakerCtrl(ISpeakerControl** out) override;
  int GetMicCtrl(IMicControl** out) override;
  int EnableSpeaker(const TraceKey* key, bool enable) override;
  bool IsSpeakerEnabled() override { return m_status.speakerOn != 0; }
  int EnableMic(const TraceKey* key, bool enable) override;
  bool IsMicEnabled() override { return m_status.micOn != 0; }
  bool Reserved10() override { return false; }
  bool Reserved11() override { return false; }
  int RegisterDeviceNotify(int ignored) override;
  int UnregisterDeviceNotify() override;
  int GetEngineState() override;
  int GetEngineMode() override { return 2; }
  int SetNotify(ISpeechNotify* notify) override;
  int SetGraphNotify(CProcessingGraphNotify* notify) override;
  int SetSpeakMode(int mode) override;
  int SetNetworkSink(INetworkSink* sink) override;
  int SetAndroidDevice(void* device, int index) override;
  int ReceiveNetPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId,
                       int a6, int a7, int kind, const void* ext, int extLength) override;
  int Reserved22(int, int, int, int, int) override { return 0; }
  int ReceiveNetPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId,
                       int a6, int a7, int kind) override;
  int PushLocalPacket(const void* data, int length, int kind) override;
  int PushEndOfStream(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) override;
  int ReceiveEOS(int value) override;
  int Reserved27(int, int, int, int) override { return 0; }
  int SetPacketSpan(int milliseconds) override;
  int SetMemberId(int memberId) override;
  int EnableVAD(bool enable) override;
  bool IsVADEnabled() override { return m_status.vadOn != 0; }
  int EnablePitchVAD(bool enable) override;
  bool IsPitchVADEnabled() override { return m_status.pitchVadOn != 0; }
  int EnableAGC(bool enable) override;
  int EnablePreAGC(bool enable) override;
  int EnableAgcSwitch(bool enable) override;
  int Reserved37(int) override { return 0; }
  bool IsAGCEnabled() override { return m_status.agcOn != 0; }
  bool IsPreAGCEnabled() override { return m_status.preAgcOn != 0; }
  bool IsAgcSwitchEnabled() override { return m_status.agcSwitchOn != 0; }
  bool GetReservedFlag() override { return m_status.reservedFlag != 0; }
  int EnableNS(bool enable) override;
  bool IsNSEnabled() override { return m_status.nsOn != 0; }
  int EnableAEC(bool enable) override;
  bool IsAECEnabled() override { return m_status.aecOn != 0; }
  int Reserved46(int) override { return 0; }
  int SetCodec(int codec, int ignored) override;
  int SetBitRate(int bitsPerSecond, int ignored) override;
  int SetAudioFormat(int rate, int channels) override;
  int SetLoopbackViaNode(bool on) override;
  bool IsHookRecActive() override { return m_bHookRecMode && m_bLoopbackOn; }
  int Reserved52(int) override { return 0; }
  int Reserved53(int) override { return 0; }
  int EnableLoopback(bool on) override;
  int CheckStereoMix() override;
  void Reserved56() override {}
  int Reserved57(int) override { return 0; }
  int Reserved58(int) override { return 0; }
  int Reserved59(int) override { return 0; }
  int Reserved60(int) override { return 0; }
  int Reserved61(int) override { return 0; }
  int Reserved62(int) override { return 0; }
  int Reserved63(int) override { return 0; }
  int Reserved64(int, int, int) override { return 0; }
  int Reserved65(int, int, int, int) override { return 0; }
  int SetJitterDelay(int defaultMs, int minimumMs, int maximumMs) override;
  int Reserved67(int) override { return 0; }
  int Reserved68(int) override { return 0; }
  int Reserved69(int) override { return 0; }
  int Reserved70(int) override { return 0; }
  int ResetJitter() override;
  int GetSyncState(int32_t* record21) override;
  void Reserved73() override {}
  int GetRunInfoStat(int32_t* record23) override;
  int ResetRunInfoStat() override;
  int TakePendingText(char* buffer, int size) override;
  void Reserved77() override {}
  int SetAudioSource(int apiType, int micSource, int speakerSource) override;
  int Reserved79(int, int, int) override { return 0; }
  void Reserved80() override {}
  void Reserved81() override {}
  int StopEncoderRecord() override;
  int CheckCaptureDevice() override;
  int CheckRenderDevice() override;
  int PlayData(const void* data, int length) override;
  int StopPlayData() override;
  int EnableLoopRender(bool on) override;
  bool IsLoopRenderEnabled() override { return m_status.loopRenderOn != 0; }
  int Invoke(int id, intptr_t p1, int p2, void* p3) override;
  int SetHookRecPath(const wchar_t* path) override;
  int SetHookRecMode(bool on) override;
  bool IsLoopbackEnabled() override { return m_bLoopbackOn; }
  int SetRecDataNotify(IRecDataNotify* notify) override;
  int Reserved94(int, int, int) override { return 0; }
  bool IsStarted() override { return m_bStarted; }
  int EnableHwlCtl(bool on) override;
  int EnableHwlCtlPro(bool on) override;
  bool IsHwlCtlEnabled() override { return m_status.hwlCtlOn != 0; }
  int GetPlayState() override { return m_status.playState; }
  int StopPlayFile() override;
  int SetPlayCallback(PlayFinishedCallback callback) override;
  bool IsMicOn() override { return IsMicEnabled(); }
  int GetCodec() override { return m_status.codec; }
  int SetSpeakerOn(bool on) override;
  int EnableHighFilter(bool on) override;
  bool IsHighFilterEnabled() override { return m_status.highFilterOn != 0; }
  void Reserved107() override {}
  int EnableLumochatMode(bool on) override;
  int SetHeadSetState(int state) override;
  int getAudioDeviceConnectionState() override;
  int SetBluetoothState(int state) override;
  bool GetEngineStats(void* buffer, bool reset) override;
  bool GetJitterStats(void* buffer, bool reset) override;
  bool GetMosStats(void* buffer, bool reset) override;
  bool GetCdnPackStats(void* buffer, bool reset) override;
  bool GetJitterSummary(void* buffer, bool reset) override;
  int SetPhoneMode(int mode) override;
  int CountReportResult(int result) override;
  int GetMemberVolume(int memberId, int* percent) override;
  bool SetMemberVolume(int memberId, int percent) override;
  int ClearMemberVolumes() override;
  int SetSaveVoiceParam(int value) override;
  int StartSaveVoice() override;
  int StopSaveVoice() override;
  int SetRecSaveTs(int milliseconds) override;
  int GetRecSaveTs() override;
  int GetSaveVoicePlayWord() override;
  int StartPlaySaveVoiceTs(int byteOffset) override;
  int PlayTTSVoiceStart(ITTSQueue* queue) override;
  int PlayTTSVoiceStop() override;

  // ---- IEngineEventSink ----
  int32_t HandleEngineEvent(int32_t eventId, intptr_t p1, int32_t reserved, intptr_t p2,
                            int32_t reserved2) override;

  // ---- setters reached through Invoke, presets and the device configuration ----
  int EnableRnnVad(bool on);
  int EnableLumochatHw(bool on);
  int EnableWwiseMicLevel(bool on);
  int EnableWwiseMicPeak(bool on);
  int SetWwiseMicHoldTime(int v);
  int SetAecModeChat(int v);
  int SetNsModeChat(int v);
  int SetAgcTarget(int v);
  int SetAgcCompress(int v);
  int SetAgcTargetLumochat(int v);
  int SetAgcCompressLumochat(int v);
  int SetVadLevel(int v);
  int SetNsLevel(int v);
  int SetVadSilenceWnd(int v);
  int SetTransientNoiseLevel(int v);
  int SetPitchVadLevel(int v);
  int SetRnnVadMode(int v);
  int EnableCapReverb(bool on);
  int SetCapReverbMode(int v);
  int EnableChangeVoice(bool on);
  int SetVoicePitch(int v);
  int SetVoiceTempo(int v);
  int EnableMicDectect(bool on);
  int EnableBlueCap(bool on);
  int EnableBluetoothConfig(bool on);
  int EnableCallBack(bool on);
  int EnableIOSNewDevice();
  int EnableCivilVoice(bool on);
  int EnableKeyFilter(bool on);
  int SetCivilTotalTime(int v);
  int SetCivilPreTime(int v);
  int EnableCodecVbr(bool on);
  int EnableRestartResume(bool on);
  int SetCapFormat(int rate, int channels);
  int SetRndFormat(int rate, int channels);
  int EnableReverb(bool on);
  int SetReverbMode(int v);
  int EnableMixChat(bool on);
  int SetTmwMixEnable(bool on);
  int EnablePostProcess(bool on);
  int EnablePostAlg(bool on);
  int SetNsVadMode(int v);
  int SetWwiseFlag(bool on);
  int EnableWwiseAgc(bool on);
  int SetWwiseAgcLevel(int v);
  int ResetRndAgc();
  int EnableIosDeviceRestart(int v);
  int SetCapDeviceApi(int v);
  int SetRndCallback(void* callback);
  int EnableLumochatAec(bool on);
  int EnableLumochatAgc(bool on);
  int EnableLumochatNs(bool on);
  int SetMicProcessFlag(int value);
  int SetMicBoost(float boost);
  int RestartCaptureDevice();
  int RestartRenderDevice();
  int ResetProcessing();
  int SetVoiceEffectsMode(int mode);
  // As Invoke 5003: -1 for a negative volume or without a buffer.
  int SetSpeakerVolume(int volume);
  int ForbidMemberVoice(int memberId, bool enable);
  // Invoke 8400: applies a device configuration record and keeps a copy.
  int SetConfigData(Audio3AConfig* record);

  // Counted by the controls: codes 1001..1026, other codes are ignored.
  void ReportClientError(int code, const char* text);
  int ErrorCount(int code) const;

  Ctx* GetCtx() { return &m_ctx; }
  EngineStatus* GetStatus() { return &m_status; }
  const Audio3AConfig& GetDeviceConfig() const { return m_deviceConfig; }
  CDeviceManager* GetDeviceManager() { return m_ctx.GetDeviceManager(); }
  int GetOsMajorVersion() const { return m_nOsMajorVersion; }
  bool IsInitialised() const { return m_bInitialised; }
  int GetVoiceEffectsMode() const { return m_nVoiceEffectsMode; }
  int GetRealTimeBitrate() const { return m_nRealTimeBitrate; }
  bool IsConfigFlag100() const { return m_bConfigFlag100; }
  bool IsBgmMode() const { return m_bBgmMode; }
  bool IsSpeakerOnFlag() const { return m_bSpeakerOnFlag; }
  bool IsKeyVoiceOn() const { return m_bKeyVoiceOn; }

 protected:
  // Takes one command buffer from the engine's pools (tests starve it).
  virtual int TakeBuffer(CDatBuf** out) { return GetBuf(out); }

 private:
  // One command to one node: take a buffer, build, post, release. 0 or -1.
  int PostBool(EngineQueue q, const char* to, int cmd, bool value, int toId = 0);
  int PostInt(EngineQueue q, const char* to, int cmd, int32_t value, int toId = 0);
  int PostInt2(EngineQueue q, const char* to, int cmd, int32_t a, int32_t b, int toId = 0);
  // A value widened with its sign: the two-int form (value, -1 or 0).
  int PostInt64(EngineQueue q, const char* to, int cmd, int32_t value, int toId = 0);
  int PostData(EngineQueue q, const char* to, int cmd, const void* data, int length, int toId = 0);
  int PostPtr(EngineQueue q, const char* to, int cmd, void* value, int toId = 0);
  // Posts a built buffer and drops the engine's reference.
  int Deliver(EngineQueue q, CDatBuf* buf);
  CDatBuf* TakeOne();
  // Delivers the buffer when it was built (built == 0), else releases it: 0 or -1.
  int Finish(EngineQueue q, CDatBuf* buf, int built);
  // Takes n buffers or none (those taken go back): 0 or -1.
  int TakeBuffers(CDatBuf** bufs, int n);
  static void ReleaseBuffers(CDatBuf** bufs, int n);

  int InvokeQueries(int id, intptr_t p1, int p2, void* p3, bool* handled);
  int InvokeRecording(int id, intptr_t p1, int p2, void* p3, bool* handled);
  int InvokeStats(int id, intptr_t p1, int p2, void* p3, bool* handled);
  int InvokeMedia(int id, intptr_t p1, int p2, void* p3, bool* handled);
  int InvokeProcessing(int id, intptr_t p1, int p2, void* p3, bool* handled);

  int SyncVideoAudio(int32_t* record);
  int EnterLiveMode(int32_t* record);
  int StartRecModeSpeak(int maxTime, int noiseLevel, int32_t* out);
  int CancelRecModeSpeak(int p1);
  int SetStatisticPara(int value);
  int TakeSpeakingMembers(int capacity, int32_t* out);
  int ApplyModePreset(int mode);
  int ApplyBgmPreset(bool musicOn);
  int PlayBackgroundMusic(const char* path);
  int EnableHifiAudio(int rate, int channels);
  int SetRtcpConfig(const int32_t* record);
  int FillReceiveStats(void* out, int size, bool reset);
  int FillCaptureStats(void* out, int size);
  int FillEngineCounters(void* out, int size, bool reset);
  int FillJitterStats(void* out, int size, bool reset);
  int FillMosStats(void* out, int size, bool reset);
  int FillPackStats(void* out, int size, bool reset);
  int FillJitterSummary(void* out, int size);
  int FillLossRate(float* out);
  int PostAlgoStat(int cmd);
  // What both receive entries do first: a forbidden member's packet is dropped and the
  // end-of-stream marker ends the member's stream. True when the packet is done with.
  bool TakeReceivedEarly(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a7);
  int DeviceChanged(intptr_t flow, intptr_t text);
  int RestartDirection(intptr_t flow);
  int Forward(int eventId, intptr_t p1, intptr_t p2, int reserved2);
  bool IsWord49Unset() const { return Load3AWord(&m_deviceConfig, 49) == -1; }

  std::atomic<ISpeechNotify*> m_pNotify{nullptr};
  std::atomic<INetworkSink*> m_pNetworkSink{nullptr};
  int32_t m_nSaveVoiceParam = 0;
  std::atomic<bool> m_bSinkSet{false};
  void* m_pAndroidDevice = nullptr;
  bool m_bAndroidDeviceSet = false;
  CSpkCtrl m_speakerCtrl;
  CMicCtrl m_micCtrl;
  Ctx m_ctx;
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bInitialised{false};
  std::unique_ptr<IEngineGraph> m_graph;
  EngineStatus m_status;
  Audio3AConfig m_deviceConfig;
  std::atomic<bool> m_bLoopbackOn{false};
  std::atomic<bool> m_bLoopbackViaNode{false};
  std::atomic<bool> m_bHookRecMode{false};
  int32_t m_nOsMajorVersion;
  std::atomic<int32_t> m_errorCounts[kClientErrorCount];
  platform::CriticalSection m_lock;
  std::map<int32_t, int32_t> m_speakingMembers;
  std::set<int32_t> m_forbiddenMembers;
  std::atomic<bool> m_bBgmMode{false};
  bool m_bBgmStarted = false;
  std::atomic<bool> m_bSpeakerOnFlag{true};
  std::atomic<int32_t> m_nVoiceEffectsMode{9};
  std::atomic<int32_t> m_nRealTimeBitrate{32000};
  std::atomic<int32_t> m_nBitrateOverride{0};
  std::atomic<PlayFinishedCallback> m_playCallback{nullptr};
  std::atomic<bool> m_bConfigFlag100{false};
  std::atomic<uint32_t> m_nReportOk{0};
  std::atomic<uint32_t> m_nReportFailed{0};
  std::atomic<bool> m_bKeyVoiceOn{false};
  // StartRecModeSpeak's call spacing.
  bool m_bRecModeCalled = false;
  uint32_t m_nRecModeLastMs = 0;
};

}  // namespace ZorvanKiv
