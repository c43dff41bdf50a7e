#include "tests/facade/facade_fixture.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "src/xb_reporter.h"

namespace nvtest {

namespace {

ZorvanKiv::ISpeechEngine* g_nextEngine = nullptr;

ZorvanKiv::ISpeechEngine* TakeNextEngine() {
  ZorvanKiv::ISpeechEngine* engine = g_nextEngine;
  g_nextEngine = nullptr;
  return engine;
}

void Append(std::ostringstream&) {}

template <typename T, typename... Rest>
void Append(std::ostringstream& out, const T& value, const Rest&... rest) {
  out << value;
  if (sizeof...(rest)) out << ",";
  Append(out, rest...);
}

const char* Text(const char* text) { return text ? text : "(null)"; }

template <typename... Args>
std::string Line(const char* name, const Args&... args) {
  std::ostringstream out;
  out << name << "(";
  Append(out, args...);
  out << ")";
  return out.str();
}

}  // namespace

void SetNextSpeechEngine(ZorvanKiv::ISpeechEngine* engine) {
  g_nextEngine = engine;
  ZorvanKiv::SetSpeechEngineFactory(&TakeNextEngine);
}

void RecordingNotify::OnJoinRoom(NimbrelVoiceCompleteCode code, const char* roomName, int memberId) {
  calls.push_back(Line("OnJoinRoom", code, Text(roomName), memberId));
}
void RecordingNotify::OnMemberVoice(const char* roomName, unsigned int memberId, int status) {
  calls.push_back(Line("OnMemberVoice", Text(roomName), memberId, status));
}
void RecordingNotify::OnMemberVoice(const unsigned int* pairs, int count) {
  std::ostringstream out;
  out << "OnMemberVoice(" << count;
  for (int i = 0; i < count; ++i) out << "," << pairs[2 * i] << ":" << pairs[2 * i + 1];
  out << ")";
  calls.push_back(out.str());
}
void RecordingNotify::OnRoleChanged(NimbrelVoiceCompleteCode code, const char* roomName, int memberId, int role) {
  calls.push_back(Line("OnRoleChanged", code, Text(roomName), memberId, role));
}
void RecordingNotify::OnStatusUpdate(NimbrelVoiceCompleteCode code, const char* roomName, int memberId) {
  calls.push_back(Line("OnStatusUpdate", code, Text(roomName), memberId));
}
void RecordingNotify::OnQuitRoom(NimbrelVoiceCompleteCode code, const char* roomName) {
  calls.push_back(Line("OnQuitRoom", code, Text(roomName)));
}
void RecordingNotify::OnApplyMessageKey(NimbrelVoiceCompleteCode code) {
  calls.push_back(Line("OnApplyMessageKey", code));
}
void RecordingNotify::OnRecording(const unsigned char*, unsigned int length) {
  calls.push_back(Line("OnRecording", length));
}
void RecordingNotify::OnUploadFile(NimbrelVoiceCompleteCode code, const char* filePath, const char* fileId) {
  calls.push_back(Line("OnUploadFile", code, Text(filePath), Text(fileId)));
}
void RecordingNotify::OnDownloadFile(NimbrelVoiceCompleteCode code, const char* filePath, const char* fileId) {
  calls.push_back(Line("OnDownloadFile", code, Text(filePath), Text(fileId)));
}
void RecordingNotify::OnPlayRecordedFile(NimbrelVoiceCompleteCode code, const char* filePath) {
  calls.push_back(Line("OnPlayRecordedFile", code, Text(filePath)));
}
void RecordingNotify::OnSpeechToText(NimbrelVoiceCompleteCode code, const char* fileId, const char* result) {
  calls.push_back(Line("OnSpeechToText", code, Text(fileId), Text(result)));
}
void RecordingNotify::OnStreamSpeechToText(NimbrelVoiceCompleteCode code, int error, const char* result,
                                           const char* voicePath) {
  calls.push_back(Line("OnStreamSpeechToText", code, error, Text(result), Text(voicePath)));
}
void RecordingNotify::OnEvent(NimbrelVoiceEvent event, const char* info) {
  calls.push_back(Line("OnEvent", event, Text(info)));
}
void RecordingNotify::OnMuteSwitchResult(int result) { calls.push_back(Line("OnMuteSwitchResult", result)); }
void RecordingNotify::OnReportPlayer(NimbrelVoiceCompleteCode code, const char* info) {
  calls.push_back(Line("OnReportPlayer", code, Text(info)));
}
void RecordingNotify::OnSaveRecFileIndex(NimbrelVoiceCompleteCode code, const char* fileId, int fileIndex) {
  calls.push_back(Line("OnSaveRecFileIndex", code, Text(fileId), fileIndex));
}
void RecordingNotify::OnRoomMemberInfo(NimbrelVoiceCompleteCode code, const char* roomName, int memberId,
                                       const char* openId) {
  calls.push_back(Line("OnRoomMemberInfo", code, Text(roomName), memberId, Text(openId)));
}
void RecordingNotify::OnSpeechTranslate(NimbrelVoiceCompleteCode code, const char* sourceText,
                                        const char* translatedText, const char* translatedFileId, int duration) {
  calls.push_back(
      Line("OnSpeechTranslate", code, Text(sourceText), Text(translatedText), Text(translatedFileId), duration));
}
void RecordingNotify::OnRSTS(NimbrelVoiceCompleteCode code, SpeechLanguageType sourceLanguage,
                             SpeechLanguageType targetLanguage, const char* sourceText, const char* translatedText,
                             const char* translatedFileId, int duration) {
  calls.push_back(Line("OnRSTS", code, sourceLanguage, targetLanguage, Text(sourceText), Text(translatedText),
                       Text(translatedFileId), duration));
}
void RecordingNotify::OnTextToSpeech(NimbrelVoiceCompleteCode code, const char* text, SpeechLanguageType language,
                                     const char* fileId) {
  calls.push_back(Line("OnTextToSpeech", code, Text(text), language, Text(fileId)));
}
void RecordingNotify::OnQueryUserInfo(NimbrelVoiceCompleteCode code, const char* roomName,
                                      const LumoMemberInfo* member) {
  members.assign(member, member + 1);
  calls.push_back(Line("OnQueryUserInfo", code, Text(roomName), member->memberId, member->openId, member->memberInfo));
}
void RecordingNotify::OnLumoMemberVoice(const char* roomName, const unsigned int* pairs, int count) {
  std::ostringstream out;
  out << "OnLumoMemberVoice(" << Text(roomName) << "," << count;
  for (int i = 0; i < count; ++i) out << "," << pairs[2 * i] << ":" << pairs[2 * i + 1];
  out << ")";
  calls.push_back(out.str());
}
void RecordingNotify::OnQueryLumoMembers(NimbrelVoiceCompleteCode code, const char* roomName,
                                         const LumoMemberInfo* list, int count) {
  members.assign(list, list + count);
  calls.push_back(Line("OnQueryLumoMembers", code, Text(roomName), list ? "list" : "(null)", count));
}
void RecordingNotify::OnUpdateUserInfo(NimbrelVoiceCompleteCode code, const char* roomName, unsigned int memberId) {
  calls.push_back(Line("OnUpdateUserInfo", code, Text(roomName), memberId));
}
void RecordingNotify::OnUpdateMicLevel(int level) { calls.push_back(Line("OnUpdateMicLevel", level)); }
void RecordingNotify::OnEnableTranslate(NimbrelVoiceCompleteCode code, const char* roomName,
                                        RealTimeTranslateType type) {
  calls.push_back(Line("OnEnableTranslate", code, Text(roomName), type));
}
void RecordingNotify::OnRealTimeTranslateText(const char* roomName, unsigned int memberId, const char* sessionId,
                                              unsigned int sequence, const char* text) {
  calls.push_back(Line("OnRealTimeTranslateText", Text(roomName), memberId, Text(sessionId), sequence, Text(text)));
}
void RecordingNotify::OnEnableMagicVoice(NimbrelVoiceCompleteCode code, const char* roomName, const char* magicType,
                                         bool enable) {
  calls.push_back(Line("OnEnableMagicVoice", code, Text(roomName), Text(magicType), enable));
}
void RecordingNotify::OnTextToStreamSpeech(NimbrelVoiceCompleteCode code, const char* text, int error) {
  calls.push_back(Line("OnTextToStreamSpeech", code, Text(text), error));
}

bool PollUntilCall(TestEngine& engine, const RecordingNotify& notify, const std::string& prefix, int ms,
                   const std::function<void()>& step) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (step) step();
    engine.Poll();
    for (const std::string& call : notify.calls)
      if (call.compare(0, prefix.size(), prefix) == 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

nimbrel_voice::PollMessage Message(int what, int arg1, int arg2, const std::string& text, const std::string& data) {
  nimbrel_voice::PollMessage message;
  message.what = what;
  message.arg1 = arg1;
  message.arg2 = arg2;
  message.text = text;
  message.SetData(data.data(), static_cast<int32_t>(data.size()));
  return message;
}

void FacadeTest::SetUp() {
  // The reporter is the process's own: each test starts from it as a new process finds it, before
  // any application information, whichever tests ran before in this process.
  XBReporter::GetInstance().SetAppID("");
  engine.reset(new TestEngine(&registry));
}

void FacadeTest::TearDown() {
  engine.reset();
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
}

void FacadeTest::InitEngine() {
  kiv = new NullSpeechEngine();
  SetNextSpeechEngine(kiv);
  ASSERT_EQ(engine->SetAppInfo("app", "key", "player"), 0);
  ASSERT_EQ(engine->Init(), 0);
}

void FacadeTest::PushAndPoll(const nimbrel_voice::PollMessage& message) {
  engine->Queue().Push(message);
  EXPECT_EQ(engine->Poll(), 0);
}

}  // namespace nvtest
