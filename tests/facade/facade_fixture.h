// The engine object with a scripted audio engine and room registry, and a notify that records
// every callback as one line.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/NimbrelVoiceEngine.h"
#include "tests/support/engine_fakes.h"

namespace nvtest {

// The next audio engine that the facade's factory hands out (the facade takes ownership).
void SetNextSpeechEngine(ZorvanKiv::ISpeechEngine* engine);

class TestEngine : public nimbrel_voice::NimbrelVoiceEngine {
 public:
  explicit TestEngine(zorvan::ICDNVister* registry) { UseRoomRegistry(registry); }
  // The audio engine's threads call the facade back until they are joined: they are joined here,
  // before the facade's own destructor starts taking the object apart.
  ~TestEngine() override { Teardown(); }

  using NimbrelVoiceEngine::m_agents;
  using NimbrelVoiceEngine::m_bJoinBroadcast;
  using NimbrelVoiceEngine::m_bMultiRoom;
  using NimbrelVoiceEngine::m_bTranslateAllowed;
  using NimbrelVoiceEngine::m_nMemberId;
  using NimbrelVoiceEngine::m_nMessageSetting;
  using NimbrelVoiceEngine::m_nMode;
  using NimbrelVoiceEngine::m_nRegion;
  using NimbrelVoiceEngine::m_pNationalAgent;
  using NimbrelVoiceEngine::m_pTeamAgent;
  using NimbrelVoiceEngine::m_roomNames;
  using NimbrelVoiceEngine::m_speechTranslateHttp;
  using NimbrelVoiceEngine::m_strDownloadFileId;
  using NimbrelVoiceEngine::m_strDownloadFilePath;
  using NimbrelVoiceEngine::m_strPlayFilePath;
  using NimbrelVoiceEngine::m_strRoomName;
  using NimbrelVoiceEngine::m_strUploadFileId;
  using NimbrelVoiceEngine::m_strUploadFilePath;
  using NimbrelVoiceEngine::m_tttHttp;
  using NimbrelVoiceEngine::m_voiceHttp;

  // Scripted answers of the message client's retries (0 posted); -1 when none is left. With
  // realRetries the message client retries for real.
  std::deque<int> retryResults;
  std::vector<bool> retries;  // true for an upload retry
  bool realRetries = false;

 protected:
  int RetryMessageTransfer(bool upload) override {
    retries.push_back(upload);
    if (realRetries) return NimbrelVoiceEngine::RetryMessageTransfer(upload);
    if (retryResults.empty()) return -1;
    int result = retryResults.front();
    retryResults.pop_front();
    return result;
  }
};

// Records each callback as "Name(arg,arg,...)"; null texts as "(null)".
class RecordingNotify : public nimbrel_voice::INimbrelVoiceNotify {
 public:
  std::vector<std::string> calls;
  std::vector<LumoMemberInfo> members;  // the members of the last member callback

  void OnJoinRoom(NimbrelVoiceCompleteCode code, const char* roomName, int memberId) override;
  void OnMemberVoice(const char* roomName, unsigned int memberId, int status) override;
  void OnMemberVoice(const unsigned int* pairs, int count) override;
  void OnRoleChanged(NimbrelVoiceCompleteCode code, const char* roomName, int memberId, int role) override;
  void OnStatusUpdate(NimbrelVoiceCompleteCode code, const char* roomName, int memberId) override;
  void OnQuitRoom(NimbrelVoiceCompleteCode code, const char* roomName) override;
  void OnApplyMessageKey(NimbrelVoiceCompleteCode code) override;
  void OnRecording(const unsigned char* data, unsigned int length) override;
  void OnUploadFile(NimbrelVoiceCompleteCode code, const char* filePath, const char* fileId) override;
  void OnDownloadFile(NimbrelVoiceCompleteCode code, const char* filePath, const char* fileId) override;
  void OnPlayRecordedFile(NimbrelVoiceCompleteCode code, const char* filePath) override;
  void OnSpeechToText(NimbrelVoiceCompleteCode code, const char* fileId, const char* result) override;
  void OnStreamSpeechToText(NimbrelVoiceCompleteCode code, int error, const char* result,
                            const char* voicePath) override;
  void OnEvent(NimbrelVoiceEvent event, const char* info) override;
  void OnMuteSwitchResult(int result) override;
  void OnReportPlayer(NimbrelVoiceCompleteCode code, const char* info) override;
  void OnSaveRecFileIndex(NimbrelVoiceCompleteCode code, const char* fileId, int fileIndex) override;
  void OnRoomMemberInfo(NimbrelVoiceCompleteCode code, const char* roomName, int memberId,
                        const char* openId) override;
  void OnSpeechTranslate(NimbrelVoiceCompleteCode code, const char* sourceText, const char* translatedText,
                         const char* translatedFileId, int duration) override;
  void OnRSTS(NimbrelVoiceCompleteCode code, SpeechLanguageType sourceLanguage, SpeechLanguageType targetLanguage,
              const char* sourceText, const char* translatedText, const char* translatedFileId,
              int duration) override;
  void OnTextToSpeech(NimbrelVoiceCompleteCode code, const char* text, SpeechLanguageType language,
                      const char* fileId) override;
  void OnQueryUserInfo(NimbrelVoiceCompleteCode code, const char* roomName, const LumoMemberInfo* member) override;
  void OnLumoMemberVoice(const char* roomName, const unsigned int* pairs, int count) override;
  void OnQueryLumoMembers(NimbrelVoiceCompleteCode code, const char* roomName, const LumoMemberInfo* list,
                          int count) override;
  void OnUpdateUserInfo(NimbrelVoiceCompleteCode code, const char* roomName, unsigned int memberId) override;
  void OnUpdateMicLevel(int level) override;
  void OnEnableTranslate(NimbrelVoiceCompleteCode code, const char* roomName, RealTimeTranslateType type) override;
  void OnRealTimeTranslateText(const char* roomName, unsigned int memberId, const char* sessionId,
                               unsigned int sequence, const char* text) override;
  void OnEnableMagicVoice(NimbrelVoiceCompleteCode code, const char* roomName, const char* magicType,
                          bool enable) override;
  void OnTextToStreamSpeech(NimbrelVoiceCompleteCode code, const char* text, int error) override;
};

// Polls the engine (its callback poll) about every millisecond until a callback line that starts
// with `prefix` has been recorded; false after ms. `step`, when given, runs before each poll (a
// collector's tick, say).
bool PollUntilCall(TestEngine& engine, const RecordingNotify& notify, const std::string& prefix, int ms = 5000,
                   const std::function<void()>& step = nullptr);

// A PollMessage from its fields.
nimbrel_voice::PollMessage Message(int what, int arg1 = 0, int arg2 = 0, const std::string& text = std::string(),
                                   const std::string& data = std::string());

// An initialised engine object over a NullSpeechEngine and a NullRoomRegistry.
class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // SetAppInfo and Init; the fake audio engine is `kiv`.
  void InitEngine();
  // Pushes a message and polls once.
  void PushAndPoll(const nimbrel_voice::PollMessage& message);

  NullRoomRegistry registry;
  NullSpeechEngine* kiv = nullptr;
  std::unique_ptr<TestEngine> engine;
  RecordingNotify notify;
};

}  // namespace nvtest
