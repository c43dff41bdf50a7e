// The thin adapters through which the rooms, the room registry and the audio engine report back
// to the engine object, the play-finished callback, and the facade's process-wide report texts.
#pragma once
#include <atomic>
#include <string>

#include "engine/src/libinterface/engine.h"
#include "platform/critical_section.h"
#include "src/cdnv_vister.h"

namespace nimbrel_voice {

class NimbrelVoiceEngine;

// Room results go to the engine's handlers; room voice goes straight to the audio engine while
// the receive switch is on (real-time mode).
class CDNVRoomNotify : public zorvan::IRoomAgentNotify {
 public:
  CDNVRoomNotify(ZorvanKiv::ISpeechEngine* audioEngine, NimbrelVoiceEngine* engine)
      : m_pKiv(audioEngine), m_pEngine(engine) {}
  virtual ~CDNVRoomNotify() = default;

  void OnJoinDone(const TraceKey* key, int status, const char* roomName, int memberId) override;
  void OnStatusUpdate(int status, const char* roomName, int memberId) override;
  void OnRecvVoiceData(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId,
                       int sequence, int kind) override;
  void OnQuitDone(const TraceKey* key, int status, const char* roomName, int memberId) override;
  void OnRoleChanged(int status, const char* roomName, int memberId, int role) override;
  void OnRoomMemberStatus(int status, const char* roomName, int memberId, const char* openId) override;
  void OnQueryUserInfo(int status, const char* roomName, const char* infoText) override;
  void OnLumoMemberVoice(const char* roomName, const uint16_t* memberIds, int count) override;
  void OnUpdateUserInfo(int status, const char* roomName, int memberId) override;
  void UpdateMemVol_Mem(const char* openId, int memberId) override;
  void OnEnableTranslate(const char* roomName, int type, int error, int unused) override;
  void OnEnableMagicVoice(const char* roomName, const char* magicType, bool enable, int error,
                          const char* errorMessage) override;
  void OnRealTimeTranslateText(const char* roomName, uint32_t memberId, const char* sessionId, uint32_t sequence,
                               const char* text) override;

  void SetReceive(bool on) { m_bReceive.store(on); }
  bool Receive() const { return m_bReceive.load(); }

 private:
  ZorvanKiv::ISpeechEngine* m_pKiv;
  NimbrelVoiceEngine* m_pEngine;
  std::atomic<bool> m_bReceive{true};
};

class CDNVNotify : public zorvan::ICDNVisterNotify {
 public:
  explicit CDNVNotify(NimbrelVoiceEngine* engine) : m_pEngine(engine) {}
  virtual ~CDNVNotify() = default;

  void OnApplyAuthKey(int status, const char* key, const char* address1, const char* address2, const char* address3,
                      const char* address4, const char* subBusinessId, const char* miniAppId,
                      const char* miniAppUrl) override;
  void OnSTT(int status, const char* fileId, const char* text) override;
  void OnQuitFinally(const TraceKey* key, int status, const char* roomName, int memberId) override;

 private:
  NimbrelVoiceEngine* m_pEngine;
};

// Captured packets go to the rooms while the send switch is on (real-time mode).
class KivNetNotify : public ZorvanKiv::INetworkSink {
 public:
  explicit KivNetNotify(NimbrelVoiceEngine* engine) : m_pEngine(engine) {}
  virtual ~KivNetNotify() = default;

  int SendPacket(const void* data, int length, uint32_t packetNumber, int reserved, int* bad,
                 int* ignored) override;
  int OnSinkEvent(int value) override;

  void SetSend(bool on) { m_bSend.store(on); }
  bool Send() const { return m_bSend.load(); }

 private:
  NimbrelVoiceEngine* m_pEngine;
  std::atomic<bool> m_bSend{true};
};

// The audio engine's play-finished callback: hands the end of a played file to the engine object.
void g_PlayAudioFile_Callback(int reason);

// The process-wide texts that SetAppInfo copies for the player reports, their lock, and the
// token last built for a report.
struct ReportTexts {
  std::string appId;
  std::string appKey;
  std::string openId;
  NimbrelVoiceEngine* engine = nullptr;
};
ReportTexts& GetReportTexts();
platform::GuardedSection& GetReportLock();
std::string& LastReportToken();

}  // namespace nimbrel_voice
