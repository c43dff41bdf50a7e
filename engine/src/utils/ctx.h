// The engine context: one per engine, reached by every node and engine thread through its context
// pointer. It holds the device manager, the level meters, the per-channel receive statistics, the
// per-member playback volumes, the utility thread's play buffer, the event sink, the node registry
// and pointers to the engine's status block and device configuration.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/libAudioDevice/DeviceManager.h"
#include "engine/src/libinterface/audio_3a_config.h"
#include "engine/src/utils/audio_volume.h"
#include "engine/src/utils/engine_notify.h"
#include "engine/src/utils/engine_status.h"
#include "engine/src/utils/shared_word.h"
#include "platform/critical_section.h"

namespace ZorvanKiv {

class TNode;

constexpr int kRenderChannels = 8;

// Receive statistics of one render channel, written by its jitter buffer and decoder: entry 0
// counts every frame played, entries 1..17 are the loss-burst bins.
struct ChannelStat {
  SharedWord<int32_t> counter[18];
};
static_assert(sizeof(ChannelStat) == 72, "a channel record is 72 bytes");

// Event ids raised through PostEvent by the framework's threads.
enum CtxEventId {
  kEvtRenderStalled = 11,
  kEvtRecordDataPlayEnd = 18,
  kEvtRecordDataRefused = 20,
};

class Ctx {
 public:
  Ctx();
  ~Ctx();
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // Clear the registry head and the engine notify.
  int Init();
  int Uninit();

  int NotifyDeviceEvent(int type, const char* text);
  int GetElapsed() const;

  int SetParameterBlock(EngineStatus* status);
  int SetDeviceConfig(Audio3AConfig* config);
  void SetEventSink(IEngineEventSink* sink) { m_pEventSink = sink; }
  void SetEngineNotify(CProcessingGraphNotify* notify) { m_pEngineNotify = notify; }

  EngineStatus* GetStatus() const { return m_pStatus; }
  Audio3AConfig* GetDeviceConfig() const { return m_pDeviceConfig; }
  CProcessingGraphNotify* GetEngineNotify() const { return m_pEngineNotify; }
  CDeviceManager* GetDeviceManager() { return &m_deviceManager; }

  CAudioVolume* GetCaptureMeter() { return &m_captureMeter; }
  CAudioVolume* GetOutputMeter() { return &m_outputMeter; }
  // i in 0..7 (the caller guarantees the range).
  CAudioVolume* GetChannelMeter(int i) { return &m_channelMeters[i]; }

  // out = the record of channel i; -1 for i outside 0..7 or a null out.
  int GetChannelStat(int i, ChannelStat** out);

  // Calls the event sink's HandleEngineEvent(eventId, p1, 0, p2, 0); -1 without a sink.
  int PostEvent(int eventId, intptr_t p1, intptr_t p2);
  // Error reports have no receiver on this platform: no effect, false.
  bool ReportError(int code, const char* text, int a = 0, int b = 0);

  // Playback volume in percent of a member: 100 when none was set.
  int GetMemberVolume(int memberId, int* percent);
  bool SetMemberVolume(int memberId, int percent);
  void ClearMemberVolumes();

  // The largest channel level (each read decays all eight meters) times the speaker gain.
  int GetSpeakerLevel(int* out);
  // v in 0..65535, else -1 with the gain unchanged.
  int SetSpeakerGain(int v);
  float GetSpeakerGain() const { return m_fSpeakerGain; }
  void SetRenderVolume(int v) { m_nRenderVolume = v; }
  int GetRenderVolume() const { return m_nRenderVolume; }

  // Replaces the play buffer by a copy of size bytes (nothing for null data or size <= 0).
  void SetPlayBuffer(const uint8_t* data, int size);
  // The current play buffer (empty when none); stays valid for the holder after a replacement.
  std::shared_ptr<const std::vector<uint8_t>> GetPlayBuffer() const;

  // Copies and empties the pending text when it fits with its terminator; its length, else 0.
  int TakeText(char* dst, int size);
  void SetPendingText(const std::string& text);

  // The node registry (TNode::RegisterNode and friends). The lock guards the list; a caller that
  // looks a node up while an engine thread may reset its graph holds it around the use.
  TNode* GetRegistryHead() const { return m_pRegistryHead; }
  void SetRegistryHead(TNode* head) { m_pRegistryHead = head; }
  platform::CriticalSection& RegistryLock() { return m_registryLock; }

 private:
  CDeviceManager m_deviceManager;
  CAudioVolume m_captureMeter;
  CAudioVolume m_channelMeters[kRenderChannels];
  CAudioVolume m_outputMeter;
  mutable std::mutex m_playLock;
  std::shared_ptr<const std::vector<uint8_t>> m_playBuffer;
  SharedWord<float> m_fSpeakerGain{0.0f};
  platform::CriticalSection m_textLock;
  std::string m_pendingText;
  SharedWord<int32_t> m_nRenderVolume{0xFF00};
  ChannelStat m_channelStats[kRenderChannels];
  SharedWord<IEngineEventSink*> m_pEventSink{nullptr};
  platform::CriticalSection m_volumeLock;
  SharedWord<EngineStatus*> m_pStatus{nullptr};
  SharedWord<TNode*> m_pRegistryHead{nullptr};
  platform::CriticalSection m_registryLock;
  SharedWord<Audio3AConfig*> m_pDeviceConfig{nullptr};
  std::map<int32_t, int32_t> m_memberVolumes;
  SharedWord<CProcessingGraphNotify*> m_pEngineNotify{nullptr};
};

// The engine threads' start: polls every 5 ms until the engine behind ctx has been started once
// (true) or stop is set (false). Each poll that finds it not started yet adds one to *waits when
// given (what a test watches to know the thread is waiting).
bool WaitForEngineStart(const Ctx* ctx, const std::atomic<bool>& stop, std::atomic<uint32_t>* waits = nullptr);

}  // namespace ZorvanKiv
