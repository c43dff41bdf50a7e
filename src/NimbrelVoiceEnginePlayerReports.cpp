// Player reports as the game drives them: the watched players and their buffer time, a report of
// players' voice, the query whether a player was reported, and the results that reach Poll.
#include <climits>
#include <cstring>

#include "src/NimbrelVoiceEngine.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr const char kReporterOpenId[] = "NimvoiceReporter";
constexpr int kKeyTimeoutMs = 5000;
// The longest buffer whose size in bytes still fits an int. The division rounds down, so the
// product stays within INT_MAX: at 1000 bytes a second the limit would be 2147483 seconds.
constexpr int kMaxBufferSeconds = INT_MAX / static_cast<int>(NimbrelVoiceReportPlayer::kBytesPerSecond);

}  // namespace

// Both reporters get the same time, so the player reports and the civil-voice reports cover equal
// spans.
int NimbrelVoiceEngine::SetReportBufferTime(int seconds) {
  LOGI("SetReportBufferTime(%d)", seconds);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (seconds <= 0 || seconds > kMaxBufferSeconds) {
    LOGE("Illegal parameter !");
    return NV_ERR_PARAM_INVALID;
  }
  m_reportPlayer.SetReportBufferTime(seconds);
  m_civilReporter.SetReportBufferTime(seconds);
  return NV_OK;
}

// Names the players to watch and hands the reporter to the engine as a plugin, which has to happen
// before ReportPlayer has voice to send.
int NimbrelVoiceEngine::SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds, int count) {
  LOGI("SetReportedPlayerInfo(,,%d)", count);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  bool complete = openIds && memberIds && count > 0;
  // The loop stops at the first null id and is skipped when an array is null or the count is not
  // positive, so openIds is not read in those cases.
  for (int i = 0; complete && i < count; ++i) complete = openIds[i] != nullptr;
  if (!complete) {
    LOGE("SetReportedPlayerInfo(%p, %p, %d)", static_cast<const void*>(openIds), static_cast<const void*>(memberIds),
         count);
    return NV_ERR_PARAM_NULL;
  }
  // The result is not looked at, since watching works without the key; ReportPlayer tests
  // m_bAuthKey itself.
  if (!m_bAuthKey.load()) ApplyMessageKey(kKeyTimeoutMs);
  // Invoke takes an untyped pointer, so the cast is needed: it passes the address of the
  // INodeDumpPlugin part, which can differ from the address of the whole object.
  m_pKiv->Invoke(8705, 0, 0, static_cast<ZorvanKiv::INodeDumpPlugin*>(&m_reportPlayer));
  m_reportPlayer.SetReportedPlayerInfo(openIds, memberIds, count);
  return NV_OK;
}

// Reports the players' voice. Apart from the checks for initialisation and a negative count, a
// refusal is told twice: by the return value and by a message queued through OnReportPlayer.
int NimbrelVoiceEngine::ReportPlayer(const char** openIds, int count, const char* extra) {
  LOGI("ReportPlayer(,%d)", count);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (count < 0) {
    LOGE("ReportPlayer(...) - the count %d is negative", count);
    return NV_ERR_PARAM_INVALID;
  }
  if (!m_bAuthKey.load()) {
    LOGE("ReportPlayer(...) - You have to call applymessgekey first");
    OnReportPlayer(NM_ON_NEED_MESSAGE_KEY, nullptr, 0);
    // A report of the civil-voice path may run meanwhile: only an idle reporter is finished.
    if (!m_reportPlayer.InProcess()) m_reportPlayer.FinishReport(NM_ON_NEED_MESSAGE_KEY, nullptr, 0);
    return NV_ERR_NEED_MESSAGE_KEY;
  }
  // Service data and open id are set before each report, so it uses what m_voiceHttp holds now.
  m_reportPlayer.Client().CopyServiceInfo(m_voiceHttp);
  m_reportPlayer.Client().SetOpenId(kReporterOpenId);
  const int result = m_reportPlayer.ReportPlayer(openIds, count, extra);
  m_pKiv->CountReportResult(result);
  if (result >= 0) return NV_OK;
  switch (result) {
    case NimbrelVoiceReportPlayer::kBusy:
      // The running report goes on; only the refused call is reported.
      LOGE("ReportPlayer(...) BUSY!!");
      OnReportPlayer(NM_ON_UPLOAD_ERROR, nullptr, 0);
      return NV_ERR_HTTP_BUSY;
    case NimbrelVoiceReportPlayer::kNothingToReport:
      LOGE("ReportPlayer(...) - Nothing to report!!");
      OnReportPlayer(NM_ON_NOTHING_TO_REPORT, nullptr, 0);
      m_reportPlayer.FinishReport(NM_ON_NOTHING_TO_REPORT, nullptr, 0);
      return NV_ERR_NOTHING_TO_REPORT;
    default:
      // The voice could not be uploaded: the report ends as a failed upload.
      LOGE("ReportPlayer(...) return %d", result);
      OnReportPlayer(NM_ON_UPLOAD_ERROR, nullptr, 0);
      m_reportPlayer.FinishReport(NM_ON_UPLOAD_ERROR, nullptr, 0);
      return NV_ERR_UPLOAD;
  }
}

// NV_OK means only that the query was started; the answer comes through OnCheckReported.
int NimbrelVoiceEngine::CheckReportedState(const char* openId) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!m_reportPlayer.CheckReportedState(openId)) {
    LOGE("CheckReportedResult(...) error.");
    return NV_ERR_HTTP;
  }
  return NV_OK;
}

void NimbrelVoiceEngine::OnReportPlayer(int code, const char* text, int length) {
  LOGI("OnReportPlayer( %d )", code);
  PollMessage message;
  message.what = kMsgReportPlayer;
  message.arg1 = code;
  // Copies up to length characters or the first zero: "abc" in a buffer of length 10 gives 3.
  // strnlen also covers text without a terminator. With null text the message carries only the
  // code.
  if (text && length > 0) message.text.assign(text, strnlen(text, static_cast<size_t>(length)));
  m_queue.Push(message);
}

void NimbrelVoiceEngine::OnCheckReported(int code, const char* openId, const char* body) {
  LOGI("OnCheckReported( %d, %s, %s )", code, openId ? openId : "", body ? body : "");
  PollMessage message;
  message.what = kMsgCheckReport;
  message.arg1 = code;
  message.text = openId ? openId : "";
  // The size includes the terminating zero, so a body of "{}" is stored as 3 bytes. Without a body
  // no data is attached.
  if (body) message.SetData(body, static_cast<int32_t>(std::strlen(body) + 1));
  m_queue.Push(message);
}

}  // namespace nimbrel_voice
