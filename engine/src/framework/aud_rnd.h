// The render node base: the last node of the render graph. Each 20 ms tick it takes the mixed
// frame, applies the render-side post-processing, the playback volume and the voice effects,
// writes the frame to the output device (the subclass), counts QoS figures and passes the buffer
// on to output 0. Process, DoCmd and the device operations run on the render thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/libAudioDevice/IDevice.h"
#include "platform/critical_section.h"
#include "src/FullLinkQoS.h"

namespace audiodsp {
class IDsp;
}

namespace ZorvanKiv {

// Multiplies every sample by gain, saturating to the 16-bit range.
void ScaleSamples(int16_t* data, int samples, float gain);

// How long and how often a device was switched on. Shared by the render and capture bases.
class EnableTimeRecord {
 public:
  struct Info {
    int32_t state = 0;
    uint32_t enableCount = 0;
    uint32_t disableCount = 0;
    uint32_t totalSeconds = 0;
  };
  void Start();
  void Stop();
  // The state word, both counts and the total; reset folds the running interval into the total
  // and stops the record.
  void Read(Info* out, bool reset);
  void SetState(int32_t state);

 private:
  platform::CriticalSection m_cs;
  Info m_info;
  int64_t m_startSeconds = 0;  // 0: not running
};

// An outside playback object registered with the render node (engine command); Stop ends its
// playback.
class IExternalPlayer {
 public:
  virtual ~IExternalPlayer() = default;
  virtual void Stop() = 0;
};

class CAudRnd : public TNode, public IQoSMonitor {
 public:
  explicit CAudRnd(const char* name);
  ~CAudRnd() override;

  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;

  // Device operations of the subclass.
  virtual int Init() = 0;
  virtual int Uninit() = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool CanFillData() = 0;
  virtual bool IsNeedFillData() = 0;
  virtual int GetBufLen() = 0;  // bytes queued in the device
  // Milliseconds queued in the device; 0 while rate or channels is 0.
  virtual int GetBufMs();
  // The milliseconds of that many bytes in the node's format (0 while rate or channels is 0).
  int MsOfBytes(int bytes) const;
  virtual int SetVoiceEffectsMode(int mode);
  virtual bool SetFormat(int rate, int channels) = 0;
  virtual void EnableOutput(bool on) = 0;
  virtual int WriteToDevice(const uint8_t* data, int bytes, int* queued, int silent) = 0;
  virtual int FillSilence(uint32_t flags) = 0;
  virtual int SetVolume(int volume) = 0;
  virtual int GetDeviceIndex() { return -1; }
  virtual bool TickStat(int, int) { return true; }
  // The render thread's array of eight post-processing nodes (stored, not read here).
  virtual void SetChannelRecords(TNode* const* base);
  virtual void SetMixOption(bool) {}

  // QoS report: "enable:%d,energy:%s,mix:%u,bad:%u,silence:%u,in:%u,out:%u" (or the form with the
  // external playback counters).
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  bool QueryRenderSwitch() const;
  void SetFrameBytes(int bytes) { m_nFrameBytes = bytes; }
  int GetFrameBytes() const { return m_nFrameBytes; }
  void SetPlayParam(int v) { m_nPlayParam = v; }
  void SetPlayParam2(int v) {
    if (v != 0) m_nPlayParam2 = v;
  }
  void SetFarEnd(CECFarEnd* farEnd) { m_pFarEnd = farEnd; }
  CECFarEnd* GetFarEnd() const { return m_pFarEnd; }
  int WriteExternalFarEnd(const void* data, int bytes);
  void SetExternalPlayer(IExternalPlayer* obj);
  void EnableExternalPlayer(bool on);
  bool IsExternalPlayerSet() const { return m_pExternal.load() != nullptr; }
  // The external playback object's activity (set by the engine while it plays).
  void SetExternalActive(bool on, int word) {
    m_bExternalActive.store(on);
    m_nExternalWord = word;
  }
  void ReadEnableTime(EnableTimeRecord::Info* out, bool reset) { m_enableTime.Read(out, reset); }
  int GetRenderDeviceId(GUID* out);
  void NotifyDeviceState(int state);
  void RestartDevice();
  void SetVolumePercent(int percent) { m_nVolumePercent = percent; }

  bool IsStarted() const { return m_bStarted.load(); }
  bool IsOpen() const { return m_bOpen.load(); }
  bool IsOutputEnabled() const { return m_bOutputEnabled.load(); }
  int GetSampleRate() const { return m_nSampleRate; }
  int GetChannels() const { return m_nChannels; }
  bool EffectsOn() const { return m_bEffects; }
  int GetReverbMode() const { return m_nReverbMode; }
  int GetPitch() const { return m_nPitch; }
  int GetTempo() const { return m_nTempo; }
  size_t EnergyCodes() const;

 protected:
  enum Stat { kStatIn = 1, kStatOut, kStatSilence, kStatMix, kStatBad, kStatWo, kStatWi };
  void CountStat(int kind, uint32_t n);
  void WriteDebugRow(CDatBuf* buf, int tick, int detail);
  bool DebugTableOn() const { return m_bDebugTable; }
  int ProcessingMode() const;

  // Device state kept by the subclass.
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bOpen{false};
  uint32_t m_uDeviceCounters[10] = {};
  uint32_t m_uFirstWriteTime = 0;  // tick of the first frame written since the last reset
  int m_nSampleRate = 0;
  int m_nChannels = 0;
  std::atomic<bool> m_bOutputEnabled{false};
  int m_nFrameBytes = 0;
  int m_nRestart = 1;
  CECFarEnd* m_pFarEnd = nullptr;
  EnableTimeRecord m_enableTime;

 private:
  void EnergyTick();
  void AccumulateEnergy(const uint8_t* data, int bytes);
  void NsPostProcess(uint8_t* data, int bytes);
  void AgcPostProcess(uint8_t* data, int bytes);
  int EffectsProcess(uint8_t* data, int len);
  int ChangeVocProcess(uint8_t* data, int len);
  int ReverbProcess(uint8_t* data, int len);
  bool CreateChangeVoc();
  bool CreateReverb();
  bool IsHaveData();
  void SetReverbMode(int mode);
  void SetVoicePitch(int pitch);
  void SetVoiceTempo(int tempo);
  void ReleaseEffects();
  void CloseDebugTable();

  mutable platform::CriticalSection m_statLock;
  std::atomic<uint32_t> m_nSilence{0}, m_nMix{0}, m_nBad{0}, m_nWi{0}, m_nWo{0};
  uint64_t m_uEnergySum = 0;  // 64 bits: half a second of loud stereo passes 32 bits
  uint32_t m_uEnergyCount = 0;
  std::vector<uint8_t> m_energyCodes;
  CDatBuf* m_pSilenceBuf = nullptr;
  uint32_t m_uLastUid = 0;
  bool m_bFirstData = false;
  bool m_bDebugTable = false;
  std::FILE* m_pDebugFile = nullptr;
  int m_nDebugFileNumber = 0;
  int m_nVolumePercent = 100;
  void* m_pDeviceValue = nullptr;  // command 5002
  TraceKey m_traceKey;
  bool m_bEffects = false;
  bool m_bReverb = false;
  int m_nReverbMode = 3;
  bool m_bChangeVoc = false;
  int m_nPitch = 0;
  int m_nTempo = 0;
  audiodsp::IDsp* m_pReverb = nullptr;
  audiodsp::IDsp* m_pChangeVoc = nullptr;
  audiodsp::IDsp* m_pNs = nullptr;
  audiodsp::IDsp* m_pAgc = nullptr;
  bool m_bExternalAgc = false;
  std::atomic<bool> m_bExternalPlay{false};
  int m_nAgcTarget = 0;
  bool m_bTmwMix = true;
  uint8_t m_uOption5059 = 0;
  std::atomic<IExternalPlayer*> m_pExternal{nullptr};
  IExternalPlayer* m_pSavedExternal = nullptr;
  std::atomic<bool> m_bExternalActive{false};
  int m_nExternalWord = 0;
  TNode* m_pChannelRecords[8] = {};
  int m_nPlayParam = 0;
  int m_nPlayParam2 = 0;
};

}  // namespace ZorvanKiv
