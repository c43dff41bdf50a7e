// The remote side of the log-file thread: the log configuration (fetch, retries, validation,
// application), raw log uploads to the log collector, and the history upload with in-place
// marking of sent lines. Everything here runs on the log thread except OnConfig and
// OnUploadResponse, which only post a message.
#include <cjson/cJSON.h>
#include <snappy.h>
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/paths.h"
#include "src/FullLinkQoS.h"
#include "src/ThreadLogFile.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/common/settings.h"

namespace nimbrel_voice {

namespace {

constexpr const char* kDefaultCollectorUrl = "https://log.nimbrelvoice.net/evlog/report";
constexpr int64_t kYearSeconds = 31536000;
constexpr int kUploadTimeoutS = 30;
// The collector answers {"ret":..,"msg":..}: a longer answer is a failed upload.
constexpr size_t kMaxAnswerBytes = 16 * 1024;
constexpr size_t kHistoryLineMax = 4u << 20;  // a stored line is far shorter; longer ones are skipped

int64_t Now() { return platform::WallUs() / 1000000; }
int64_t AbsDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

void CopyText(char (&dst)[260], const char* src) {
  std::snprintf(dst, sizeof(dst), "%s", src);
}

// The configuration that applies when none could be fetched: logging and the collector off.
LogFlqConfig FallbackConfig() {
  LogFlqConfig c;
  c.flq_enable = 0;
  c.log_type = 0;
  c.log_level = 1;
  c.log_flood = 0;
  c.log_report = 0;
  return c;
}

bool IsUnset(const LogFlqConfig& c) {
  return c.log_type == -1 && c.log_level == -1 && c.log_flood == -1 && c.log_report == -1 && c.log_begin_time == 0 &&
         c.log_end_time == 0 && c.flq_url[0] == 0 && c.log_url[0] == 0;
}

bool IsHttpsUrl(const char* url) { return strncasecmp(url, "https://", 8) == 0 && url[8] != 0; }

// Ten digits after `key` in the line; false when they are not all there.
bool ReadTenDigits(const std::string& line, const char* key, int64_t* out) {
  size_t pos = line.find(key);
  if (pos == std::string::npos) return false;
  pos += std::strlen(key);
  if (line.size() < pos + 10) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + 10; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    v = v * 10 + (line[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LogHttpReport

// One upload: its request and the delegate that tags the answer with the upload's number. The
// request is declared last so that it is destroyed first (it waits for a running callback).
struct LogHttpReport::Upload : zorvan::XBHttpDelegate {
  Upload(CThreadLogFile* owner, int seq) : owner(owner), seq(seq) { request.SetMaxAnswerBytes(kMaxAnswerBytes); }
  void onDidRecvResopnse(int status, const zorvan::HttpResponse& response) override {
    owner->OnUploadResponse(seq, status, response.body);
  }
  CThreadLogFile* owner;
  int seq;
  zorvan::XBHttpRequest request;
};

LogHttpReport::LogHttpReport(CThreadLogFile* owner)
    : m_owner(owner), m_url(zorvan::GetSetting("log.collector-url", kDefaultCollectorUrl)) {}

LogHttpReport::~LogHttpReport() = default;

void LogHttpReport::Abandon() {
  m_upload.reset();
  m_inFlightSeq = 0;
}

std::string LogHttpReport::BuildBody(int seq, int64_t timestamp, const std::string& item) {
  char head[128];
  std::snprintf(head, sizeof(head), "{\"bid\": \"Nimvoice\",\"data\":\"%s=%d&%s=%" PRId64, "seqid", seq, "timestamp",
                timestamp);
  std::string body = head;
  body.reserve(body.size() + item.size() + 3);
  body += "&";
  body += item;
  body += "\"}";
  return body;
}

bool LogHttpReport::HttpReport(const std::string& item) {
  LOGD("xxxxxx Trace");
  ++m_seq;
  if (m_seq <= 0) m_seq = 1;  // 0 stands for "nothing in flight"
  std::string body = BuildBody(m_seq, Now(), item);
  // The previous upload is over; destroying it makes sure its answer can no longer arrive.
  m_upload.reset(new Upload(m_owner, m_seq));
  zorvan::XBHttpRequest& req = m_upload->request;
  if (req.InitWithURL(m_url.c_str(), 20000, m_upload.get(), 0) != 0) {
    LOGE("HttpReport InitWithURL failed.");
    return false;
  }
  if (req.SetData(body.data(), static_cast<int>(body.size())) != 0) {
    LOGE("HttpReport SetData failed.");
    return false;
  }
  m_inFlightSince = Now();
  m_inFlightSeq = m_seq;
  if (req.Post() != 0) {
    m_inFlightSeq = 0;
    LOGE("HttpReport Post failed.");
    return false;
  }
  LOGI("HttpReport ok.");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Configuration

void CThreadLogFile::UpdateAppInfo(const LogAppInfo& info) {
  LOGD("xxxxxx Trace");
  std::string appId(info.appId, strnlen(info.appId, sizeof(info.appId)));
  std::string openId(info.openId, strnlen(info.openId, sizeof(info.openId)));
  if (!appId.empty() && appId != m_appId) m_appId = appId;
  if (!openId.empty() && openId != m_openId) m_openId = openId;
  if (info.region > 0 && info.region != m_region) m_region = info.region;
  if (!m_appId.empty() && !m_openId.empty() && m_region > 0) UpdateLogConfig();
}

void CThreadLogFile::UpdateLogConfig() {
  LOGD("xxxxxx Trace");
  if (!m_notifySet) {
    m_config->SetNotify(this);
    m_notifySet = true;
  }
  if (!m_config->Update3AConfig(m_region, m_appId, m_openId, zorvan::GetOsDescription()))
    LOGE("UpdateLogConfig failed.");
}

void CThreadLogFile::PostLogConfig(const LogFlqConfig& cfg) {
  LogFlqConfig* block = new (std::nothrow) LogFlqConfig(cfg);
  if (!block) {
    LOGE("OnConfig new error");
    return;
  }
  LogMsg msg{static_cast<int>(sizeof(LogFlqConfig)), block, kLogMsgSetLogCfg};
  if (!PostMsg(msg)) FreeLogMsg(&msg);
}

void CThreadLogFile::OnConfig(int code) {
  LOGI("xxxxxx Trace GetLogConfig result :%d", code);
  Remote3AConfig rc;
  if (m_config->Get3AConfig(&rc) == 0 && rc.received && !rc.useDefaults) {
    const LogFlqConfig& c = rc.logFlq;
    LOGI("xxxxxx Trace %d,%d,%d,%d,%d,%" PRId64 ",%" PRId64 ",%s,%s", c.flq_enable, c.log_type, c.log_level,
         c.log_flood, c.log_report, c.log_begin_time, c.log_end_time, zorvan::RedactUrlForLog(c.log_url).c_str(),
         zorvan::RedactUrlForLog(c.flq_url).c_str());
    PostLogConfig(c);
  } else if (code != 0 && m_cfgRetries.fetch_sub(1) - 1 > 0) {
    LogMsg msg{0, nullptr, kLogMsgTryGetLogCfg};
    PostMsg(msg);
  } else {
    PostLogConfig(FallbackConfig());
  }
}

void CThreadLogFile::DoMsg_SetLogCfg(const LogFlqConfig& in) {
  LOGD("xxxxxx Trace");
  const int64_t now = Now();
  LogFlqConfig& cur = m_cfg;
  if (in.flq_enable >= -1 && in.flq_enable <= 1) cur.flq_enable = in.flq_enable;
  if (in.flq_enable_resend >= -1 && in.flq_enable_resend <= 1) cur.flq_enable_resend = in.flq_enable_resend;
  if (in.flq_interval != 0) cur.flq_interval = in.flq_interval;
  if (in.flq_url[0]) CopyText(cur.flq_url, in.flq_url);
  if (in.log_url[0]) {
    std::string url(in.log_url, strnlen(in.log_url, sizeof(in.log_url)));
    if (IsHttpsUrl(url.c_str())) {
      CopyText(cur.log_url, url.c_str());
      m_reporter.SetUrl(url);
    } else {
      LOGE("log_url ignored: not an https address");
    }
  }
  if (in.log_type >= 0 && in.log_type <= 2) cur.log_type = in.log_type;
  if (in.log_level >= 1 && in.log_level <= 6) cur.log_level = in.log_level;
  if (in.log_report == 0 || in.log_report == 1) cur.log_report = in.log_report;
  if (in.log_flood == 0 || in.log_flood == 1) cur.log_flood = in.log_flood;
  if (AbsDiff(in.log_begin_time, now) < kYearSeconds) cur.log_begin_time = in.log_begin_time;
  if (in.log_end_time >= in.log_begin_time && AbsDiff(in.log_end_time, now) < kYearSeconds)
    cur.log_end_time = in.log_end_time;
  if (in.flq_enable == -1 && IsUnset(in)) cur = FallbackConfig();
  ApplyLogConfig();
  ApplyFLQConfig();
  if (!m_recordOn.load() && !m_flqOn.load()) m_running.store(false);
}

void CThreadLogFile::ApplyLogConfig() {
  LOGD("xxxxxx Trace");
  if (m_cfg.log_type == 0 || m_cfg.log_type == -1) {
    SetRecordLogEnabled(false);
    m_recordOn.store(false);
  } else if (m_cfg.log_type == 1 || m_cfg.log_type == 2) {
    DealLastRawLog();
    if (m_cfg.log_level >= 1 && m_cfg.log_level <= 6) SetRecordLogLevel(m_cfg.log_level);
    SetRecordLogEnabled(true);
    m_recordOn.store(true);
    if (m_cfg.log_report == 1) BeginReportHistoryLog();
    if (m_cfg.log_flood == 1) m_floodOn = true;
  }
}

void CThreadLogFile::ApplyFLQConfig() {
  LOGI("xxxxxx Trace FLQ, enable:%d,resend:%d,interval:%u,URL:%s", m_cfg.flq_enable, m_cfg.flq_enable_resend,
       static_cast<unsigned>(m_cfg.flq_interval), zorvan::RedactUrlForLog(m_cfg.flq_url).c_str());
  bool on;
  if (m_cfg.flq_enable == 0 || m_cfg.flq_enable == -1)
    on = false;
  else if (m_cfg.flq_enable == 1)
    on = true;
  else
    return;
  // A server address is taken only while full-link QoS is on: a configuration that switches it on
  // switches it on first, so that its flq_url is not dropped.
  if (on) Q_EnableFLQoS(true);
  Q_SetServerUrl(3, m_cfg.flq_url);
  if (m_cfg.flq_enable_resend == 0 || m_cfg.flq_enable_resend == 1) Q_EnableResend(m_cfg.flq_enable_resend == 1);
  if (m_cfg.flq_interval != 0) Q_SetIntervalMs(static_cast<uint32_t>(m_cfg.flq_interval));
  if (!on) Q_EnableFLQoS(false);
  m_flqOn.store(on);
}

// ---------------------------------------------------------------------------------------------
// Raw log upload

std::string CThreadLogFile::EncodeLog(const std::string& text) {
  LOGD("xxxxxx Trace");
  std::string compressed, encoded;
  snappy::Compress(text.data(), text.size(), &compressed);
  zorvan::Base64Encode(compressed, &encoded);
  return encoded;
}

std::string CThreadLogFile::BuildUploadItem(const std::string& header, int subId, const std::string& chunk) {
  char sub[32];
  std::snprintf(sub, sizeof(sub), "&%s=%d", "subid", subId);
  return header + sub + "&" + "logdata" + "=" + EncodeLog(chunk);
}

void CThreadLogFile::ReportToServer() {
  LOGD("xxxxxx Trace");
  std::string header;
  std::vector<std::string> chunks;
  if (LoadRawLog(&header, &chunks))
    for (size_t i = 0; i < chunks.size(); ++i) m_pending.push_back(BuildUploadItem(header, static_cast<int>(i), chunks[i]));
  m_lastRawReport = Now();
}

void CThreadLogFile::DoHttpReport() {
  if (m_pending.empty()) return;
  const int64_t now = Now();
  if (m_reporter.InFlight()) {
    if (AbsDiff(now, m_reporter.InFlightSince()) >= kUploadTimeoutS) DealHttpResult(false, false);
    return;
  }
  if (m_historyMode && m_lastHistorySend == now) return;
  LOGD("xxxxxx Trace");
  std::string item = m_pending.front();
  ++m_uploadAttempts;
  if (!m_reporter.HttpReport(item)) DealHttpResult(false, false);
  if (m_historyMode) m_lastHistorySend = now;
}

void CThreadLogFile::OnUploadResponse(int seq, int status, const std::string& body) {
  LOGD("xxxxxx Trace");
  HttpResult* result = new (std::nothrow) HttpResult();
  if (!result) {
    LOGE("alloc HttpResult failed.");
    return;
  }
  result->code = status;
  result->seq = seq;
  result->body = body;
  LogMsg msg{static_cast<int>(sizeof(HttpResult)), result, kLogMsgHttpResponse};
  if (!PostMsg(msg)) FreeLogMsg(&msg);
}

void CThreadLogFile::DoMsg_DealHttpResponse(const HttpResult& result) {
  LOGD("xxxxxx Trace");
  if (m_pending.empty()) return;
  if (result.seq != m_reporter.InFlightSeq()) {
    LOGW("upload answer %d dropped: upload %d is in flight", result.seq, m_reporter.InFlightSeq());
    return;
  }
  DealHttpResult(HttpResponseOk(result), true);
}

bool CThreadLogFile::HttpResponseOk(const HttpResult& result) {
  LOGD("xxxxxx Trace %d, %s", result.code, result.body.c_str());
  if (result.code != 0) {
    LOGE("Http request failed");
    return false;
  }
  cJSON* root = cJSON_ParseWithLength(result.body.data(), result.body.size());
  if (!root) {
    LOGE("Parse http response error, invalid json");
    return false;
  }
  bool ok = false;
  cJSON* ret = cJSON_GetObjectItem(root, "ret");
  cJSON* msg = cJSON_GetObjectItem(root, "msg");
  if (!ret) {
    LOGE("Parse http response error, no ret key");
  } else if (!cJSON_IsString(msg) || !msg->valuestring) {
    LOGE("Parse http response error, no msg key");
  } else {
    LOGD("Http response %s", result.body.c_str());
    ok = cJSON_IsNumber(ret) && ret->valueint == 0 && ret->valuedouble == 0 &&
         std::strcmp(msg->valuestring, "success") == 0;
  }
  cJSON_Delete(root);
  return ok;
}

void CThreadLogFile::DealHttpResult(bool ok, bool answered) {
  LOGD("xxxxxx Trace");
  const bool finished = ok || !answered || m_uploadAttempts >= 3;
  if (m_historyMode && m_historyFile) {
    if (ok) ModifyHistoryLogHeadTag();
  } else if (!ok && finished && !m_pending.empty()) {
    StoreLine(m_pending.front());  // kept for a later history upload
  }
  LOGD("xxxxxx Trace");
  if (finished) {
    if (!m_pending.empty()) m_pending.pop_front();
    m_uploadAttempts = 0;
  }
  m_reporter.Done();
}

// ---------------------------------------------------------------------------------------------
// History upload

bool CThreadLogFile::OpenHistorySlotFrom(int first) {
  for (int slot = first; slot < 5; ++slot) {
    std::string path = SlotFile(slot);
    if (!platform::FileExists(path)) path = FolderFile(m_slotNames[slot]);
    if (!platform::FileExists(path)) continue;
    m_historyFile = std::fopen(path.c_str(), "rb+");
    if (m_historyFile) {
      m_historySlot = slot;
      return true;
    }
  }
  return false;
}

void CThreadLogFile::BeginReportHistoryLog() {
  LOGD("xxxxxx Trace");
  m_historyMode = true;
  m_historySlot = -1;
  if (m_historyFile) {
    std::fclose(m_historyFile);
    m_historyFile = nullptr;
  }
  if (!OpenHistorySlotFrom(0)) m_historyMode = false;
}

void CThreadLogFile::NextReportHistoryLog() {
  LOGD("xxxxxx Trace");
  if (!m_historyMode || m_historySlot < 0) return;
  if (m_historyFile) {
    std::fclose(m_historyFile);
    m_historyFile = nullptr;
  }
  m_historyLineLen = 0;
  if (!OpenHistorySlotFrom(m_historySlot + 1)) {
    m_historyMode = false;
    m_historySlot = -1;
  }
}

void CThreadLogFile::ReadHistoryLog() {
  if (!m_historyMode || !m_historyFile || !m_pending.empty()) return;
  char* buf = nullptr;
  size_t cap = 0;
  for (int examined = 0; examined < 100; ++examined) {
    ssize_t n = ::getline(&buf, &cap, m_historyFile);
    if (n <= 0) {
      NextReportHistoryLog();
      break;
    }
    std::string line(buf, static_cast<size_t>(n));
    if (line.size() > kHistoryLineMax || line.compare(0, 5, "[add]") != 0) continue;
    int64_t begin = 0, end = 0;
    if (!ReadTenDigits(line, "begintime=", &begin) || !ReadTenDigits(line, "endtime=", &end)) continue;
    if (m_cfg.log_begin_time > end || begin > m_cfg.log_end_time) continue;
    m_historyLineLen = static_cast<long>(n);
    size_t body = line.size() - 5;
    while (body > 0 && (line[5 + body - 1] == '\n' || line[5 + body - 1] == '\r')) --body;
    m_pending.push_back(line.substr(5, body));
    break;
  }
  std::free(buf);
}

void CThreadLogFile::ModifyHistoryLogHeadTag() {
  LOGD("xxxxxx Trace");
  if (!m_historyFile || m_historyLineLen <= 0) return;
  if (std::fseek(m_historyFile, -m_historyLineLen, SEEK_CUR) == 0) {
    std::fwrite("[del]", 1, 5, m_historyFile);
    std::fflush(m_historyFile);
    std::fseek(m_historyFile, m_historyLineLen - 5, SEEK_CUR);
  }
  m_historyLineLen = 0;
}

}  // namespace nimbrel_voice
