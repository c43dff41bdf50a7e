// PLACEHOLDER audio engine. It stands behind CreateKivEngine until the real engine object exists:
// it keeps the switches that the facade reads back (started, microphone, speaker, notify and
// sink pointers) and accepts every command, but captures, plays and sends nothing. The engine
// object replaces this file.
#include <atomic>
#include <new>

#include "engine/src/libinterface/engine.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

// A command without a backing field returns 0 and changes nothing, so the result does not tell a
// caller whether it took effect. The getters give fixed answers: after EnableAGC(true) returns 0,
// IsAGCEnabled still says false. Only the fields at the end of the class carry state from one call
// to another.
class CEngineStandin : public ISpeechEngine {
 public:
  int InitEngine() override {
    LOGW("placeholder audio engine: no capture, playback or network voice");
    m_initialised = true;
    return 0;
  }
  int UninitEngine() override {
    // Going through StopEngine also drops the microphone and speaker switches. The registered
    // notify and sink pointers stay as they were.
    StopEngine();
    m_initialised = false;
    return 0;
  }
  int StartEngine() override {
    // A second start without a StopEngine in between is refused with -1 and leaves the running
    // state alone. InitEngine is not checked for here.
    if (m_started) return -1;
    m_started = true;
    return 0;
  }
  int StopEngine() override {
    // Clearing this flag first makes GetEngineState answer 3 at once, whatever the microphone flag
    // still holds. A later StartEngine does not bring the switches back, so the caller has to
    // enable microphone and speaker again. Stopping an engine that is not started also returns 0.
    m_started = false;
    m_mic = false;
    m_speaker = false;
    return 0;
  }
  int GetSpeakerCtrl(ISpeakerControl** out) override {
    // The caller's pointer is set to null before the error goes back, so code that ignores the
    // result finds null and not an uninitialised value.
    if (out) *out = nullptr;
    return kEngineMissing;
  }
  int GetMicCtrl(IMicControl** out) override {
    if (out) *out = nullptr;
    return kEngineMissing;
  }
  // The switch is stored whether or not the engine is started, so enabling first and starting
  // afterwards keeps it on.
  int EnableSpeaker(const TraceKey*, bool enable) override {
    m_speaker = enable;
    return 0;
  }
  bool IsSpeakerEnabled() override { return m_speaker; }
  int EnableMic(const TraceKey*, bool enable) override {
    m_mic = enable;
    return 0;
  }
  bool IsMicEnabled() override { return m_mic; }
  bool Reserved10() override { return false; }
  bool Reserved11() override { return false; }
  int RegisterDeviceNotify(int) override { return 0; }
  int UnregisterDeviceNotify() override { return 0; }
  // Not started wins over the microphone: EnableMic(true) before StartEngine still gives 3, and
  // the same switch gives 2 once started. Started with the microphone off gives 1.
  int GetEngineState() override { return !m_started ? 3 : (m_mic ? 2 : 1); }
  int GetEngineMode() override { return 2; }
  // The pointer is only stored: this class neither calls nor deletes it, and passing null clears
  // it.
  int SetNotify(ISpeechNotify* notify) override {
    m_notify = notify;
    return 0;
  }
  int SetGraphNotify(CProcessingGraphNotify* notify) override {
    m_graphNotify = notify;
    return 0;
  }
  int SetSpeakMode(int) override { return 0; }
  int SetNetworkSink(INetworkSink* sink) override {
    m_sink = sink;
    return 0;
  }
  int SetAndroidDevice(void*, int) override { return 0; }
  // Both overloads drop the packet without reading the buffers, so the lengths are not checked.
  // This one differs by its trailing pointer and length.
  int ReceiveNetPacket(const void*, int, uint32_t, uint32_t, int, int, int, int, const void*, int) override {
    return 0;
  }
  int Reserved22(int, int, int, int, int) override { return 0; }
  int ReceiveNetPacket(const void*, int, uint32_t, uint32_t, int, int, int, int) override { return 0; }
  int PushLocalPacket(const void*, int, int) override { return 0; }
  int PushEndOfStream(uint32_t, uint32_t, int, int) override { return 0; }
  int ReceiveEOS(int) override { return 0; }
  int Reserved27(int, int, int, int) override { return 0; }
  int SetPacketSpan(int) override { return 0; }
  int SetMemberId(int) override { return 0; }
  int EnableVAD(bool) override { return 0; }
  bool IsVADEnabled() override { return false; }
  int EnablePitchVAD(bool) override { return 0; }
  bool IsPitchVADEnabled() override { return false; }
  int EnableAGC(bool) override { return 0; }
  int EnablePreAGC(bool) override { return 0; }
  int EnableAgcSwitch(bool) override { return 0; }
  int Reserved37(int) override { return 0; }
  bool IsAGCEnabled() override { return false; }
  bool IsPreAGCEnabled() override { return false; }
  bool IsAgcSwitchEnabled() override { return false; }
  bool GetReservedFlag() override { return false; }
  int EnableNS(bool) override { return 0; }
  bool IsNSEnabled() override { return false; }
  int EnableAEC(bool) override { return 0; }
  bool IsAECEnabled() override { return false; }
  int Reserved46(int) override { return 0; }
  int SetCodec(int, int) override { return 0; }
  int SetBitRate(int, int) override { return 0; }
  int SetAudioFormat(int, int) override { return 0; }
  int SetLoopbackViaNode(bool) override { return 0; }
  bool IsHookRecActive() override { return false; }
  int Reserved52(int) override { return 0; }
  int Reserved53(int) override { return 0; }
  int EnableLoopback(bool) override { return 0; }
  int CheckStereoMix() override { return -1; }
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
  int SetJitterDelay(int, int, int) override { return 0; }
  int Reserved67(int) override { return 0; }
  int Reserved68(int) override { return 0; }
  int Reserved69(int) override { return 0; }
  int Reserved70(int) override { return 0; }
  int ResetJitter() override { return 0; }
  // The record must have room for 21 int32_t values (84 bytes), which are all zeroed. A null
  // record still returns 0 here, while GetRunInfoStat answers it with -1.
  int GetSyncState(int32_t* record) override {
    if (record)
      for (int i = 0; i < 21; ++i) record[i] = 0;
    return 0;
  }
  void Reserved73() override {}
  // The record must have room for 23 int32_t values (92 bytes), two more than GetSyncState writes.
  int GetRunInfoStat(int32_t* record) override {
    if (!record) return -1;
    for (int i = 0; i < 23; ++i) record[i] = 0;
    return 0;
  }
  int ResetRunInfoStat() override { return 0; }
  // The buffer is left untouched, without even a terminator, so a caller must go by the returned 0
  // before treating it as text.
  int TakePendingText(char*, int) override { return 0; }
  void Reserved77() override {}
  int SetAudioSource(int, int, int) override { return 0; }
  int Reserved79(int, int, int) override { return 0; }
  void Reserved80() override {}
  void Reserved81() override {}
  int StopEncoderRecord() override { return 0; }
  int CheckCaptureDevice() override { return -1; }
  int CheckRenderDevice() override { return -1; }
  // Data is refused with -1, not accepted with 0 like the packet calls, so a caller does not count
  // it as played.
  int PlayData(const void*, int) override { return -1; }
  int StopPlayData() override { return 0; }
  int EnableLoopRender(bool) override { return 0; }
  bool IsLoopRenderEnabled() override { return false; }
  // Nothing is written through the last pointer; whatever the caller put there remains.
  int Invoke(int, intptr_t, int, void*) override { return 0; }
  int SetHookRecPath(const wchar_t*) override { return 0; }
  int SetHookRecMode(bool) override { return 0; }
  bool IsLoopbackEnabled() override { return false; }
  int SetRecDataNotify(IRecDataNotify* notify) override {
    m_recNotify = notify;
    return 0;
  }
  int Reserved94(int, int, int) override { return 0; }
  bool IsStarted() override { return m_started; }
  int EnableHwlCtl(bool) override { return 0; }
  int EnableHwlCtlPro(bool) override { return 0; }
  bool IsHwlCtlEnabled() override { return false; }
  int GetPlayState() override { return 0; }
  int StopPlayFile() override { return 0; }
  // The callback is stored but not invoked, so code must not wait for it to learn that playback
  // ended.
  int SetPlayCallback(PlayFinishedCallback callback) override {
    m_playCallback = callback;
    return 0;
  }
  // Reads the same flag as IsMicEnabled, so the two cannot disagree.
  bool IsMicOn() override { return m_mic; }
  int GetCodec() override { return 0; }
  // Leaves the speaker flag alone; only EnableSpeaker and StopEngine change what IsSpeakerEnabled
  // returns.
  int SetSpeakerOn(bool) override { return 0; }
  int EnableHighFilter(bool) override { return 0; }
  bool IsHighFilterEnabled() override { return false; }
  void Reserved107() override {}
  int EnableLumochatMode(bool) override { return 0; }
  int SetHeadSetState(int) override { return 0; }
  int getAudioDeviceConnectionState() override { return 0; }
  int SetBluetoothState(int) override { return 0; }
  // This and the four statistics getters after it return false without touching the buffer, so its
  // contents mean nothing unless the result is true.
  bool GetEngineStats(void*, bool) override { return false; }
  bool GetJitterStats(void*, bool) override { return false; }
  bool GetMosStats(void*, bool) override { return false; }
  bool GetCdnPackStats(void*, bool) override { return false; }
  bool GetJitterSummary(void*, bool) override { return false; }
  int SetPhoneMode(int) override { return 0; }
  int CountReportResult(int) override { return 0; }
  // The answer is 100 for any member, even after SetMemberVolume(7, 30), because that call stores
  // nothing. A null pointer is accepted and still returns 0.
  int GetMemberVolume(int, int* percent) override {
    if (percent) *percent = 100;
    return 0;
  }
  // Success is true here, not 0 as in the int methods around it, so the results must not be tested
  // alike.
  bool SetMemberVolume(int, int) override { return true; }
  int ClearMemberVolumes() override { return 0; }
  int SetSaveVoiceParam(int) override { return 0; }
  int StartSaveVoice() override { return 0; }
  int StopSaveVoice() override { return 0; }
  int SetRecSaveTs(int) override { return 0; }
  int GetRecSaveTs() override { return -1; }
  int GetSaveVoicePlayWord() override { return 0; }
  int StartPlaySaveVoiceTs(int) override { return 0; }
  int PlayTTSVoiceStart(ITTSQueue*) override { return 0; }
  int PlayTTSVoiceStop() override { return 0; }

 private:
  std::atomic<bool> m_initialised{false};
  // Being atomic, the switches can be read from another thread without a lock. Each flag is atomic
  // only on its own: during StopEngine a reader may see started already false and the speaker
  // still true.
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_mic{false};
  std::atomic<bool> m_speaker{false};
  // These pointers are borrowed. They outlive StopEngine and UninitEngine until a setter replaces
  // them, and the class has no destructor that frees them.
  ISpeechNotify* m_notify = nullptr;
  CProcessingGraphNotify* m_graphNotify = nullptr;
  INetworkSink* m_sink = nullptr;
  IRecDataNotify* m_recNotify = nullptr;
  PlayFinishedCallback m_playCallback = nullptr;
};

}  // namespace

// Each call makes a separate object. The nothrow form gives null when memory runs out instead of
// throwing, so the caller must check the result.
ISpeechEngine* CreateKivEngine() { return new (std::nothrow) CEngineStandin(); }

}  // namespace ZorvanKiv
