// Player reports: the per-player voice rings, the voice upload file, the signed report and the
// report query.
#include "src/NimbrelVoiceReportPlayer.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "platform/clock.h"
#include "platform/critical_section.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/kv_report.h"
#include "src/xb_reporter.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kReportKv = 1;
constexpr int kPostTimeoutMs = 25000;
constexpr int kServiceTimeoutMs = 10000;
constexpr uint32_t kMaxPacket = 0xFFFF;
constexpr const char kReporterClientOpenId[] = "NimvoiceReporter";

// What every reporter shares.
struct ReportShared {
  platform::GuardedSection lock{true};
  std::string appId, appKey, openId, lastToken;
  std::atomic<bool> reportSelf{false};
};

ReportShared& Shared() {
  static ReportShared* shared = new ReportShared();  // never destroyed: engine threads may still report
  return *shared;
}

void AppendLE32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An answer body as a loggable text (it is the service's, not a secret).
std::string BodyText(const char* body, int length) {
  return body && length > 0 ? std::string(body, static_cast<size_t>(length)) : std::string();
}

}  // namespace

// ---- the ring ----

void ReportVoiceRing::Put(uint32_t at, const uint8_t* data, uint32_t length) {
  const uint32_t size = static_cast<uint32_t>(m_ring.size());
  at %= size;
  const uint32_t first = std::min(length, size - at);
  std::memcpy(m_ring.data() + at, data, first);
  if (first < length) std::memcpy(m_ring.data(), data + first, length - first);
}

bool ReportVoiceRing::Store(uint32_t ringSize, const uint8_t* data, int length) {
  if (!data || length <= 0 || static_cast<uint32_t>(length) > kMaxPacket) return false;
  const uint32_t entry = static_cast<uint32_t>(length) + 2;
  const uint32_t size = m_ring.empty() ? ringSize : static_cast<uint32_t>(m_ring.size());
  if (entry > size) return false;
  if (m_ring.empty()) {
    try {
      m_ring.assign(size, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    m_oldest = 0;
    m_held = 0;
  }
  while (m_held + entry > size) {
    const uint32_t dropped = (At(m_oldest) | (static_cast<uint32_t>(At(m_oldest + 1)) << 8)) + 2;
    m_oldest = (m_oldest + dropped) % size;
    m_held -= dropped;
  }
  const uint32_t at = m_oldest + m_held;
  const uint8_t head[2] = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
  Put(at, head, 2);
  Put(at + 2, data, static_cast<uint32_t>(length));
  m_held += entry;
  return true;
}

void ReportVoiceRing::AppendContent(std::vector<uint8_t>* out) const {
  if (m_ring.empty() || m_held == 0) return;
  const uint32_t size = static_cast<uint32_t>(m_ring.size());
  const uint32_t first = std::min(m_held, size - m_oldest);
  out->insert(out->end(), m_ring.begin() + m_oldest, m_ring.begin() + m_oldest + first);
  out->insert(out->end(), m_ring.begin(), m_ring.begin() + (m_held - first));
}

void ReportVoiceRing::Free() {
  m_ring.clear();
  m_ring.shrink_to_fit();
  m_oldest = 0;
  m_held = 0;
}

// ---- process-wide parts ----

void NimbrelVoiceReportPlayer::SetAppInfo(const char* appId, const char* appKey, const char* openId) {
  ReportShared& shared = Shared();
  platform::GuardedLock lock(shared.lock);
  shared.appId = appId ? appId : "";
  shared.appKey = appKey ? appKey : "";
  shared.openId = openId ? openId : "";
}

bool NimbrelVoiceReportPlayer::IsReportSelf() { return Shared().reportSelf.load(); }
void NimbrelVoiceReportPlayer::SetReportSelf(bool on) { Shared().reportSelf.store(on); }

std::string NimbrelVoiceReportPlayer::LastToken() {
  ReportShared& shared = Shared();
  platform::GuardedLock lock(shared.lock);
  return shared.lastToken;
}

std::string NimbrelVoiceReportPlayer::ReportUrl() {
  return "https://" + zorvan::GetSetting("report.host", "report.nimbrelvoice.net") + ":443/report_record";
}

std::string NimbrelVoiceReportPlayer::QueryUrl() {
  return "https://" + zorvan::GetSetting("report.host", "report.nimbrelvoice.net") + ":443/report_query";
}

// ---- the reporter ----

NimbrelVoiceReportPlayer::NimbrelVoiceReportPlayer() = default;

NimbrelVoiceReportPlayer::~NimbrelVoiceReportPlayer() {
  // No answer may reach this object once it is going away.
  m_client.SetCallback(nullptr);
}

std::string NimbrelVoiceReportPlayer::VoiceFileId() const {
  platform::GuardedLock lock(Shared().lock);
  return m_voiceFileId;
}

void NimbrelVoiceReportPlayer::SetReportBufferTime(int seconds) {
  platform::GuardedLock lock(Shared().lock);
  const uint32_t size = static_cast<uint32_t>(seconds) * kBytesPerSecond;
  if (size == m_bufferSize.load()) return;
  m_bufferSize.store(size);
  m_bUpdating.store(true);
  for (auto& player : m_players) player.second.ring.Free();
  m_bUpdating.store(false);
}

void NimbrelVoiceReportPlayer::SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds, int count) {
  if (!openIds || !memberIds || count <= 0) return;
  platform::GuardedLock lock(Shared().lock);
  m_bUpdating.store(true);
  m_players.clear();
  for (int i = 0; i < count; ++i) m_players[memberIds[i]].openId = openIds[i] ? openIds[i] : "";
  m_bUpdating.store(false);
}

bool NimbrelVoiceReportPlayer::RecordVoiceData(uint32_t memberId, const uint8_t* data, int length) {
  if (!data || length <= 0) return false;
  platform::GuardedLock lock(Shared().lock);
  if (m_bUpdating.load() || m_players.empty()) return false;
  auto it = m_players.find(memberId);
  if (it == m_players.end()) return false;
  if (it->second.ring.Store(m_bufferSize.load(), data, length)) return true;
  NV_LOG_FIRST(20, NV_LOG_WARNING, "voice packet of %d bytes not kept for member %u (ring of %u bytes)", length,
               memberId, m_bufferSize.load());
  return false;
}

void NimbrelVoiceReportPlayer::OnNodeData(uint32_t uid, const uint8_t* data, int length, const char*, int) {
  RecordVoiceData(uid, data, length);
}

int NimbrelVoiceReportPlayer::ReportPlayer(const char** openIds, int count, const char* extra) {
  ReportShared& shared = Shared();
  platform::GuardedLock lock(shared.lock);
  if (m_bInProcess.load()) {
    if (platform::TickMs32() - m_startTime.load() > static_cast<uint32_t>(kReportTimeoutMs)) {
      LOGE("ReportPlayer(...) - Last reporting is timeout.");
      FinishReport(NM_ON_REPORT_EXPIRED, nullptr, 0);
    }
    if (m_bInProcess.load()) {
      LOGE("ReportPlayer(...) - Last reporting is in process .");
      return kBusy;
    }
  }
  m_bUpdating.store(true);
  shared.reportSelf.store(false);
  if (m_state.load() != kIdle) {
    m_bUpdating.store(false);
    return kBusy;
  }
  m_bInProcess.store(true);
  m_startTime.store(platform::TickMs32());
  m_client.SetHandleAnswers(true);
  m_client.SetCallback(this);

  // The chosen players, in ascending member id order.
  std::set<uint32_t> chosen;
  if (!openIds || count <= 0) {
    for (const auto& player : m_players)
      if (player.second.ring.HasBuffer()) chosen.insert(player.first);
  } else {
    for (int i = 0; i < count; ++i) {
      if (!openIds[i]) continue;
      for (const auto& player : m_players) {
        if (player.second.openId != openIds[i]) continue;
        if (player.second.ring.HasBuffer()) chosen.insert(player.first);
        break;
      }
    }
  }
  size_t total = 0;
  for (uint32_t id : chosen) {
    const ReportedPlayerRecord& record = m_players[id];
    total += record.openId.size() + record.ring.Held() + 8;
  }
  if (chosen.empty() || total == 0) {
    m_bUpdating.store(false);
    return kNothingToReport;
  }
  std::vector<uint8_t> file;
  try {
    file.reserve(total);
    for (uint32_t id : chosen) {
      const ReportedPlayerRecord& record = m_players[id];
      AppendLE32(&file, static_cast<uint32_t>(record.openId.size()));
      file.insert(file.end(), record.openId.begin(), record.openId.end());
      AppendLE32(&file, record.ring.Held());
      record.ring.AppendContent(&file);
    }
  } catch (const std::bad_alloc&) {
    m_bUpdating.store(false);
    return kNoMemory;
  }
  LOGI("TotalSize = %d, EncodeBufferSize = %d", static_cast<int>(total), static_cast<int>(file.size()));
  if (extra) m_clientCallback = extra;
  // The state is set first: the upload's answer may arrive before Upload returns.
  m_state.store(kUploading);
  if (m_client.Upload(file.data(), static_cast<int>(file.size()), false, kPostTimeoutMs, false) != 0) {
    m_state.store(kIdle);
    m_bUpdating.store(false);
    return kUploadFailed;
  }
  if (openIds && count == 1 && openIds[0] && shared.openId == openIds[0]) {
    LOGI("NimbrelVoiceReportPlayer::report self..\n");
    shared.reportSelf.store(true);
  }
  m_bUpdating.store(false);
  return static_cast<int>(chosen.size());
}

std::string NimbrelVoiceReportPlayer::BuildPayload() const {
  const ReportShared& shared = Shared();
  std::string payload = "{\"iat\":" + std::to_string(static_cast<uint32_t>(platform::WallUs() / 1000000)) +
                        ",\"appid\":" + zorvan::JsonQuote(shared.appId) + ",\"openid_list\":[";
  bool first = true;
  for (const auto& player : m_players) {
    if (!player.second.ring.HasBuffer()) continue;
    if (!first) payload += ",";
    payload += zorvan::JsonQuote(player.second.openId);
    first = false;
  }
  payload += "],\"voice_fileid\":" + zorvan::JsonQuote(m_voiceFileId) +
             ",\"postscript\":\"handsome norvadel\",\"reporter_openid\":" + zorvan::JsonQuote(shared.openId) +
             ",\"client_callback\":" + zorvan::JsonQuote(m_clientCallback) + "}";
  return payload;
}

std::string NimbrelVoiceReportPlayer::BuildToken(const std::string& payload) {
  return zorvan::Hs256Token(payload, Shared().appKey);
}

int NimbrelVoiceReportPlayer::ReportToSVR() {
  ReportShared& shared = Shared();
  platform::GuardedLock lock(shared.lock);
  const std::string url = ReportUrl();
  m_client.SetServiceInfo(url.c_str(), url.c_str(), url.c_str(), url.c_str(), kServiceTimeoutMs);
  const std::string payload = BuildPayload();
  if (payload.size() > kMaxPayload) {
    LOGE("ReportToSVR get an error in step [ %d ]", 0);
    ReportResult(NM_ON_REPORT_NOT_POSTED, nullptr, 0);
    return -1;
  }
  const std::string token = BuildToken(payload);
  shared.lastToken = token;
  m_client.SetHandleAnswers(false);
  m_client.SetCallback(this);
  m_state.store(kPosting);
  if (m_client.Post(token.data(), static_cast<int>(token.size()), kPostTimeoutMs) != 0) {
    m_state.store(kIdle);
    LOGE("ReportToSVR get an error in step [ %d ]", 1);
    ReportResult(NM_ON_REPORT_NOT_POSTED, nullptr, 0);
    return -1;
  }
  return 0;
}

bool NimbrelVoiceReportPlayer::CheckReportedState(const char* openId) {
  ReportShared& shared = Shared();
  platform::GuardedLock lock(shared.lock);
  int step = -1;
  if (m_state.load() != kIdle) {
    step = 0;
  } else if (!openId) {
    step = 1;
  } else {
    const std::string body =
        "{\"appid\":" + zorvan::JsonQuote(shared.appId) + ",\"openid\":" + zorvan::JsonQuote(openId) + "}";
    if (body.size() <= kMaxQuery) {
      m_client.SetHandleAnswers(false);
      m_client.SetCallback(this);
      const std::string url = QueryUrl();
      m_client.SetServiceInfo(url.c_str(), url.c_str(), url.c_str(), url.c_str(), kServiceTimeoutMs);
      m_queriedOpenId = openId;
      m_state.store(kQuerying);
      if (m_client.Post(body.data(), static_cast<int>(body.size()), kServiceTimeoutMs) == 0) return true;
      m_state.store(kIdle);
    }
    step = 2;
  }
  LOGE("CheckReportedState get an error in step [ %d ]", step);
  return false;
}

int NimbrelVoiceReportPlayer::ReportCivil(const char* callbackText) {
  std::string openId;
  {
    ReportShared& shared = Shared();
    platform::GuardedLock lock(shared.lock);
    openId = shared.openId;
  }
  if (NimbrelVoiceEngine* engine = m_pEngine.load()) {
    m_client.CopyServiceInfo(engine->MessageClient());
    m_client.SetOpenId(kReporterClientOpenId);
  }
  const char* openIds[1] = {openId.c_str()};
  const int result = ReportPlayer(openIds, 1, callbackText);
  if (result < 0) {
    LOGI("NimbrelVoiceReportPlayer::report error = %d.\n", result);
    // A report that did not start is ended here: nobody else would, and it would keep the
    // reporter busy until its time-out.
    if (result != kBusy)
      FinishReport(result == kNothingToReport ? NM_ON_NOTHING_TO_REPORT : NM_ON_UPLOAD_ERROR, nullptr, 0);
    return result;
  }
  m_bNotifyGame.store(callbackText == nullptr);
  return result;
}

void NimbrelVoiceReportPlayer::FinishReport(int code, const char* body, int length) {
  platform::GuardedLock lock(Shared().lock);
  KvReportImpl& kv = KvReportImpl::GetInstance();
  kv.ReportItem(kReportKv, "env", BuildReportDeviceText().c_str());
  std::vector<std::string> pieces;
  SplitReportText(m_voiceFileId.c_str(), &pieces);
  static const char* const kFileIdKeys[] = {"sfid1", "sfid2", "sfid3"};
  for (size_t i = 0; i < pieces.size() && i < 3; ++i) kv.ReportItem(kReportKv, kFileIdKeys[i], pieces[i].c_str());
  kv.ReportItemUInt32(kReportKv, "tupload", m_uploadCost.load());
  kv.ReportItemInt32(kReportKv, "error", code);
  const uint32_t start = m_startTime.load();
  kv.ReportItemUInt32(kReportKv, "cost", start ? platform::TickMs32() - start : 0);
  // An answer that is a token: its decoded payload in pieces of 100 characters.
  const std::string text = BodyText(body, length);
  const size_t dot1 = text.find('.');
  const size_t dot2 = dot1 == std::string::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 != std::string::npos && text.find('.', dot2 + 1) == std::string::npos) {
    const std::string payload = zorvan::Base64UrlDecode(text.substr(dot1 + 1, dot2 - dot1 - 1));
    static const char* const kTrialKeys[] = {"strial1", "strial2", "strial3"};
    for (size_t i = 0; i < 3 && i * 100 < payload.size(); ++i)
      kv.ReportItem(kReportKv, kTrialKeys[i], payload.substr(i * 100, 100).c_str());
  }
  kv.FinishReport(kReportKv);
  m_voiceFileId.clear();
  m_clientCallback.clear();
  m_uploadCost.store(0);
  m_startTime.store(0);
  m_bInProcess.store(false);
  m_bNotifyGame.store(true);
}

void NimbrelVoiceReportPlayer::ReportResult(int code, const char* body, int length) {
  NimbrelVoiceEngine* engine = m_pEngine.load();
  const bool notify = engine && !(body && !m_bNotifyGame.load());
  // A finished report is ended before the game hears of it: a report the game starts from its
  // callback finds the reporter idle.
  if (code == NM_ON_UPLOAD_SUCC)
    m_uploadCost.store(platform::TickMs32() - m_startTime.load());
  else
    FinishReport(code, body, length);
  if (notify) engine->OnReportPlayer(code, body, length);
}

void NimbrelVoiceReportPlayer::RecvResponse(int status, const char* body, int length) {
  platform::GuardedLock lock(Shared().lock);
  switch (m_state.exchange(kIdle)) {
    case kUploading:
      RecvCDNResponse(status);
      break;
    case kPosting:
      RecvSVRResponse(status, body, length);
      break;
    case kQuerying:
      RecvSVRChecking(status, body, length);
      break;
    default:
      LOGE("Illegal state ! so i don't know what should i do !");
      break;
  }
}

void NimbrelVoiceReportPlayer::RecvCDNResponse(int status) {
  const int upload = m_client.UploadState();
  if (status == 0 && upload == CNimbrelVoiceHttp::kStateIdle) {
    m_voiceFileId = m_client.FileId();
    LOGI("CDNResponse - id : %s ==", m_voiceFileId.c_str());
    ReportResult(NM_ON_UPLOAD_SUCC, nullptr, 0);
    return;
  }
  if (upload == CNimbrelVoiceHttp::kStateBusy) LOGE("Last operation has not been finished, wait a moment.");
  if (upload == CNimbrelVoiceHttp::kStateFailed) LOGE("All IPs have been tried, but still failed. Please check it !!");
  LOGE("RecvCDNResponse get an error in step [ %d ],%d", status != 0 ? 0 : 1, status != 0 ? status : upload);
  ReportResult(NM_ON_UPLOAD_ERROR, nullptr, 0);
}

void NimbrelVoiceReportPlayer::RecvSVRResponse(int status, const char* body, int length) {
  LOGI("Receive response [ %s ]", BodyText(body, length).c_str());
  int code = NM_ON_REPORT_SUCC;
  if (status != 0) {
    LOGE("RecvSVRResponse get an error in step [ %d ]", status);
    code = NM_ON_NETWORK_ERROR;
  }
  ReportResult(code, body, length);
}

int NimbrelVoiceReportPlayer::ReadCheckAnswer(int status, const char* body, int length, std::string* openId) {
  int step = 0;
  int code = NM_ON_SERVICE_DATA_ERROR;
  if (status == 0) {
    step = 1;
    cJSON* root = cJSON_ParseWithLength(body ? body : "", body && length > 0 ? static_cast<size_t>(length) : 0);
    const cJSON* retcode = cJSON_GetObjectItem(root, "retcode");
    const cJSON* retdesc = cJSON_GetObjectItem(root, "retdesc");
    const cJSON* answerOpenId = cJSON_GetObjectItem(root, "openid");
    const cJSON* confirm = cJSON_GetObjectItem(root, "sec_confirm");
    if (cJSON_IsObject(root)) step = 2;
    if (step == 2 && cJSON_IsNumber(retcode)) step = 3;
    if (step == 3 && cJSON_IsString(retdesc)) {
      LOGI("retdesc - %s", retdesc->valuestring);
      step = 4;
    }
    if (step == 4 && cJSON_IsString(answerOpenId)) {
      *openId = answerOpenId->valuestring;
      step = 5;
    }
    if (step == 5 && cJSON_IsNumber(confirm)) {
      step = -1;
      code = retcode->valueint != 0   ? NM_ON_SERVICE_DATA_ERROR
             : confirm->valueint == 1 ? NM_ON_KEYWORD_FOUND
                                      : NM_ON_KEYWORD_NOT_FOUND;
    }
    cJSON_Delete(root);
  }
  if (step >= 0) {
    LOGE("RecvSVRChecking get an error in step [ %d ]", step);
    code = step == 0 ? NM_ON_NETWORK_ERROR : NM_ON_SERVICE_DATA_ERROR;
  }
  return code;
}

void NimbrelVoiceReportPlayer::RecvSVRChecking(int status, const char* body, int length) {
  const std::string text = BodyText(body, length);
  LOGI("Receive response [ %s ]", text.c_str());
  std::string openId = m_queriedOpenId;
  const int code = ReadCheckAnswer(status, text.data(), static_cast<int>(text.size()), &openId);
  if (NimbrelVoiceEngine* engine = m_pEngine.load()) engine->OnCheckReported(code, openId.c_str(), text.c_str());
}

}  // namespace nimbrel_voice
