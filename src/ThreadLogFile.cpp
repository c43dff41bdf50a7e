#include "src/ThreadLogFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "src/FullLinkQoS.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"

namespace nimbrel_voice {

namespace {

constexpr int kQueueLimit = 1000;
constexpr int kRawLogLimit = 102400;         // bytes of lines before a raw log is finished
constexpr int kChunkSize = 102400;           // upload and archive chunk
constexpr long kStoreFileLimit = 2097152;    // history file size that starts the next slot
constexpr size_t kHeaderSize = 2048;
constexpr const char* kLevelNames[7] = {"", "Debug", "Info", "Trace", "Warning", "Error", "Fatal"};

int64_t Now() { return platform::WallUs() / 1000000; }
int64_t AbsDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Hands what producers queued to the thread's drain queue and lets producers start a fresh
// count; false when nothing was queued. The drain queue is then used without the lock.
template <typename T>
bool SwapQueue(platform::GuardedSection& lock, std::deque<T>& filled, int& accepted, std::deque<T>& drain) {
  platform::GuardedLock g(lock);
  if (filled.empty()) return false;
  drain.clear();
  drain.swap(filled);
  accepted = 0;
  return true;
}

void RecordSink(LogRecord* record) { CThreadLogFile::GetInstance()->PushLog(record); }

platform::GuardedSection& InstanceLock() {
  static platform::GuardedSection* s = new platform::GuardedSection(true);
  return *s;
}
// Built when the library is loaded, before any caller can race for the instance.
const struct InstanceLockAtLoad {
  InstanceLockAtLoad() { InstanceLock(); }
} g_instanceLockAtLoad;

}  // namespace

void FreeLogMsg(LogMsg* msg) {
  if (!msg || !msg->payload) return;
  switch (msg->kind) {
    case kLogMsgAppInfo: delete static_cast<LogAppInfo*>(msg->payload); break;
    case kLogMsgSetLogCfg: delete static_cast<LogFlqConfig*>(msg->payload); break;
    case kLogMsgHttpResponse: delete static_cast<HttpResult*>(msg->payload); break;
    default: break;  // other kinds carry no payload
  }
  msg->payload = nullptr;
}

CThreadLogFile* CThreadLogFile::GetInstance() {
  static std::atomic<CThreadLogFile*> instance{nullptr};
  CThreadLogFile* p = instance.load(std::memory_order_acquire);
  if (p) return p;
  platform::GuardedLock g(InstanceLock());
  p = instance.load(std::memory_order_relaxed);
  if (!p) {
    p = new CThreadLogFile(true, nullptr);
    instance.store(p, std::memory_order_release);
    SetLogRecordSink(&RecordSink);
  }
  return p;
}

CThreadLogFile::CThreadLogFile(bool ownThread, NimbrelVoiceConfig* config)
    : m_ownThread(ownThread),
      m_config(config ? config : NimbrelVoiceConfig::GetLogInstance()),
      m_reporter(this) {
  int64_t now = Now();
  m_lastFloodPurge = m_lastHeaderUpdate = m_loadTime = m_lastRawReport = m_lastHistorySend = now;
  for (int i = 0; i < 5; ++i) std::snprintf(m_slotNames[i], sizeof(m_slotNames[i]), "%d.log", i + 1);
}

CThreadLogFile::~CThreadLogFile() {
  Stop();
  // No answer may reach this object once it is gone.
  if (m_notifySet && m_config->GetNotify() == this) m_config->SetNotify(nullptr);
  m_reporter.Abandon();
  ClearQueues();
  if (m_rawFile) std::fclose(m_rawFile);
  if (m_historyFile) std::fclose(m_historyFile);
}

void CThreadLogFile::SetAppInfo(const char* appId, const char* openId, int region) {
  LogAppInfo* info = new (std::nothrow) LogAppInfo();
  if (!info) {
    LOGE("alloc log msg failed.");
    return;
  }
  info->region = region;
  std::snprintf(info->appId, sizeof(info->appId), "%s", appId ? appId : "");
  std::snprintf(info->openId, sizeof(info->openId), "%s", openId ? openId : "");
  LogMsg msg{static_cast<int>(sizeof(LogAppInfo)), info, kLogMsgAppInfo};
  if (!PostMsg(msg)) FreeLogMsg(&msg);
}

bool CThreadLogFile::Init() {
  m_folder = NimbrelVoiceConfig::LogFilePath();
  if (m_folder.empty()) return false;
  if (!platform::DirExists(m_folder) && !platform::MakeDirs(m_folder)) {
    LOGE("LogFilePath _mkdir failed");
    return false;
  }
  return true;
}

int CThreadLogFile::Start() {
  LOGD("xxxxxx Trace");
  if (m_running.load()) return 0;
  if (m_refused.load()) return -1;
  if (!m_initialised.load()) {
    if (!Init()) {
      m_refused.store(true);
      m_recordOn.store(false);
      ClearAll();
      return -1;
    }
    m_initialised.store(true);
  }
  m_running.store(true);
  if (m_ownThread && CSysThread::Start() != 0) {
    m_running.store(false);
    LOGE("ThreadLogFile(%p).Start failed", static_cast<void*>(this));
    return -1;
  }
  LOGI("ThreadLogFile(%p).Start", static_cast<void*>(this));
  return 0;
}

void CThreadLogFile::Stop() {
  if (!m_running.exchange(false)) return;
  if (m_ownThread)
    WaitForEnd();
  else
    ClearAll();
  LOGI("ThreadLogFile(%p).Stop.", static_cast<void*>(this));
}

void CThreadLogFile::PushLog(const LogRecord* record) {
  if (!record) return;
  platform::GuardedLock g(m_queueLock);
  if (m_refused.load() || m_recordsAccepted >= kQueueLimit) return;
  m_records.push_back(Line{record->level, record->line, record->function ? record->function : "",
                           record->message ? record->message : "", record->time ? record->time : ""});
  ++m_recordsAccepted;
}

bool CThreadLogFile::PostMsg(const LogMsg& msg) {
  platform::GuardedLock g(m_queueLock);
  if (m_refused.load() || m_msgsAccepted >= kQueueLimit) return false;
  m_msgs.push_back(msg);
  ++m_msgsAccepted;
  return true;
}

int CThreadLogFile::SysThreadProc() {
  platform::SetCurrentThreadPriority(15);
  platform::SetCurrentThreadName("NvLogFile");
  while (m_running.load()) {
    Pass();
    platform::SleepMs(20);
  }
  ClearAll();
  return 0;
}

void CThreadLogFile::RunPass() {
  if (m_ownThread || !m_running.load()) return;
  Pass();
  if (!m_running.load()) ClearAll();
}

void CThreadLogFile::Pass() {
  if (m_recordOn.load() && m_initialised.load()) {
    if (SwapQueue(m_queueLock, m_msgs, m_msgsAccepted, m_drainMsgs)) {
      for (LogMsg& msg : m_drainMsgs) HandleMessage(msg);
      m_drainMsgs.clear();
    }
    if (m_rawLogReady) {
      if (SwapQueue(m_queueLock, m_records, m_recordsAccepted, m_drainRecords)) {
        WriteRecords(m_drainRecords);
        m_drainRecords.clear();
      }
      if (AbsDiff(Now(), m_lastHeaderUpdate) >= 10) UpdateLogFileHeader();
      PurgeFlood();
      DoHttpReport();
      ReadHistoryLog();
    }
  }
  if (m_flqOn.load()) Q_Tick();
}

void CThreadLogFile::HandleMessage(LogMsg& msg) {
  switch (msg.kind) {
    case kLogMsgAppInfo:
      if (msg.payload && msg.size == static_cast<int>(sizeof(LogAppInfo)))
        UpdateAppInfo(*static_cast<LogAppInfo*>(msg.payload));
      break;
    case kLogMsgTryGetLogCfg:
      UpdateLogConfig();
      break;
    case kLogMsgSetLogCfg:
      if (msg.payload && msg.size == static_cast<int>(sizeof(LogFlqConfig)))
        DoMsg_SetLogCfg(*static_cast<LogFlqConfig*>(msg.payload));
      break;
    case kLogMsgHttpResponse:
      if (msg.payload && msg.size == static_cast<int>(sizeof(HttpResult)))
        DoMsg_DealHttpResponse(*static_cast<HttpResult*>(msg.payload));
      break;
    default:
      break;
  }
  FreeLogMsg(&msg);
}

void CThreadLogFile::WriteRecords(const std::deque<Line>& records) {
  char line[2048];
  for (const Line& r : records) {
    if (r.level < 1 || r.level > 6 || r.line < 1 || r.line > 999999 || r.function.empty() || r.message.empty())
      continue;
    if (m_floodOn) {
      int64_t now = Now();
      auto ins = m_floodMap.emplace(r.function + "#" + std::to_string(r.line), now);
      if (!ins.second) {
        if (ins.first->second == now) continue;
        ins.first->second = now;
      }
    }
    int n = std::snprintf(line, sizeof(line), "[%s][%s][%s][%d]:%s\n", r.time.c_str(), kLevelNames[r.level],
                          r.function.c_str(), r.line, r.message.c_str());
    if (n <= 0) continue;
    size_t len = std::min(static_cast<size_t>(n), sizeof(line) - 1);
    ++m_lineCount[r.level];
    if (m_rawFile) std::fwrite(line, 1, len, m_rawFile);
    m_bytesWritten += static_cast<int>(len);
  }
  if (m_rawFile) std::fflush(m_rawFile);
  LogStrategy();
}

void CThreadLogFile::PurgeFlood() {
  if (!m_floodOn) return;
  int64_t now = Now();
  if (AbsDiff(now, m_lastFloodPurge) < 3) return;
  for (auto it = m_floodMap.begin(); it != m_floodMap.end();) {
    if (it->second != now)
      it = m_floodMap.erase(it);
    else
      ++it;
  }
  m_lastFloodPurge = now;
}

void CThreadLogFile::LogStrategy() {
  if (m_bytesWritten >= kRawLogLimit && m_cfg.log_type == 1 && !m_historyMode) {
    LOGD("xxxxxx Trace IsableStoreLocal");
    FinishRawLog();
    SaveToStorage();
    PrepareLogFile();
  } else if (m_cfg.log_type == 2 && !m_historyMode && m_pending.empty() &&
             (m_bytesWritten >= kRawLogLimit || AbsDiff(Now(), m_lastRawReport) > 30)) {
    LOGD("xxxxxx Trace IsableReport");
    FinishRawLog();
    ReportToServer();
    PrepareLogFile();
  }
}

void CThreadLogFile::FinishRawLog() {
  UpdateLogFileHeader();
  if (m_rawFile) {
    std::fclose(m_rawFile);
    m_rawFile = nullptr;
  }
  m_bytesWritten = 0;
  for (int& c : m_lineCount) c = 0;
}

std::string CThreadLogFile::FolderFile(const std::string& name) const { return platform::JoinPath(m_folder, name); }

void CThreadLogFile::PrepareLogFile() {
  m_beginTime = Now();
  m_rawPath = FolderFile("raw.log");
  if (m_rawFile) std::fclose(m_rawFile);
  m_rawFile = std::fopen(m_rawPath.c_str(), "wb+");
  if (!m_rawFile) {
    LOGE("Open file failed, %s", m_rawPath.c_str());
    return;
  }
  UpdateLogFileHeader();
  LOGD("Open log file:%s", m_rawPath.c_str());
}

std::string CThreadLogFile::BuildHeaderText() const {
  if (m_appId.empty() || m_openId.empty() || m_appId.size() > 127 || m_openId.size() > 127) return std::string();
  std::string appB64, openB64;
  zorvan::Base64Encode(m_appId, &appB64);
  zorvan::Base64Encode(m_openId, &openB64);
  char text[512];
  std::snprintf(text, sizeof(text),
                "%s=%s&%s=%s&%s=%" PRId64 "&%s=%" PRId64 "&%s=%" PRId64 "&%s=%d|%d|%d|%d|%d|%d", "appid",
                appB64.c_str(), "openid", openB64.c_str(), "loadtime", m_loadTime, "begintime", m_beginTime,
                "endtime", Now(), "loglevel", m_lineCount[1], m_lineCount[2], m_lineCount[3], m_lineCount[4],
                m_lineCount[5], m_lineCount[6]);
  return text;
}

void CThreadLogFile::UpdateLogFileHeader() {
  if (++m_headerUpdates % 10 == 0) LOGI("xxxxxx Trace");
  if (m_rawFile) {
    std::string text = BuildHeaderText();
    std::memset(m_header, 0, sizeof(m_header));
    std::memcpy(m_header, text.data(), std::min(text.size(), sizeof(m_header) - 1));
    std::fseek(m_rawFile, 0, SEEK_SET);
    std::fwrite(m_header, 1, sizeof(m_header), m_rawFile);
    std::fflush(m_rawFile);
    std::fseek(m_rawFile, 0, SEEK_END);
  }
  m_lastHeaderUpdate = Now();
}

void CThreadLogFile::DealLastRawLog() {
  size_t records, msgs;
  {
    platform::GuardedLock g(m_queueLock);
    records = m_records.size();
    msgs = m_msgs.size();
  }
  LOGD("xxxxx Trace Log Queue size:%d", static_cast<int>(records));
  LOGD("xxxxx Trace Msg Queue size:%d", static_cast<int>(msgs));
  if (m_rawLogReady) return;
  SaveToStorage();
  PrepareLogFile();
  m_rawLogReady = true;
}

bool CThreadLogFile::LoadRawLog(std::string* header, std::vector<std::string>* chunks) {
  std::FILE* f = std::fopen(FolderFile("raw.log").c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size > static_cast<long>(kHeaderSize)) {
    char head[kHeaderSize + 1] = {};
    size_t got = std::fread(head, 1, kHeaderSize, f);
    header->assign(head, strnlen(head, got));
    long rest = size - static_cast<long>(kHeaderSize);
    long count = rest <= kChunkSize ? 1 : (rest + kChunkSize / 2) / kChunkSize;
    for (long i = 0; i < count; ++i) {
      long len = i + 1 < count ? kChunkSize : rest - (count - 1) * kChunkSize;
      std::string chunk;
      try {
        chunk.resize(static_cast<size_t>(len));
      } catch (const std::bad_alloc&) {
        break;
      }
      size_t n = std::fread(&chunk[0], 1, chunk.size(), f);
      chunk.resize(n);
      if (n == 0) break;
      chunks->push_back(std::move(chunk));
    }
  }
  std::fclose(f);
  return !chunks->empty();
}

void CThreadLogFile::SaveToStorage() {
  std::string header;
  std::vector<std::string> chunks;
  if (!LoadRawLog(&header, &chunks)) return;
  for (size_t i = 0; i < chunks.size(); ++i) StoreLine(BuildUploadItem(header, static_cast<int>(i), chunks[i]));
}

void CThreadLogFile::StoreLine(const std::string& item) {
  std::string path = GetStoreLogFile();
  std::FILE* f = std::fopen(path.c_str(), "ab+");
  if (!f) {
    LOGE("Open file failed, %s", path.c_str());
    return;
  }
  std::fwrite("[add]", 1, 5, f);
  std::fwrite(item.data(), 1, item.size(), f);
  std::fwrite("\n", 1, 1, f);
  std::fclose(f);
}

std::string CThreadLogFile::SlotFile(int slot) const { return FolderFile(std::string("cur_") + m_slotNames[slot]); }

void CThreadLogFile::CreateSlot(int slot) {
  std::string archive = FolderFile(m_slotNames[slot]);
  if (platform::FileExists(archive)) RemoveFile(archive);
  std::FILE* f = std::fopen(SlotFile(slot).c_str(), "wb+");
  if (f) std::fclose(f);
}

std::string CThreadLogFile::GetStoreLogFile() {
  int slot = -1;
  for (int i = 0; i < 5 && slot < 0; ++i)
    if (platform::FileExists(SlotFile(i))) slot = i;
  if (slot < 0) {
    slot = 0;
    CreateSlot(slot);
  }
  long size = 0;
  if (std::FILE* f = std::fopen(SlotFile(slot).c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  if (size > kStoreFileLimit - 1) {
    if (std::rename(SlotFile(slot).c_str(), FolderFile(m_slotNames[slot]).c_str()) != 0)
      LOGE("rename log file failed, err:%d, file:%s", errno, SlotFile(slot).c_str());
    slot = (slot + 1) % 5;
    CreateSlot(slot);
  }
  return SlotFile(slot);
}

void CThreadLogFile::RemoveFile(const std::string& path) {
  LOGD("xxxxxx Trace");
  if (::access(path.c_str(), F_OK) != 0) {
    LOGE("access log file failed, err:%d, errmsg:%s, file:%s", errno, std::strerror(errno), path.c_str());
    return;
  }
  if (std::remove(path.c_str()) == 0)
    LOGD("remove log file succeed, file:%s", path.c_str());
  else
    LOGE("remove log file failed, err:%d, errmsg:%s, file:%s", errno, std::strerror(errno), path.c_str());
}

void CThreadLogFile::ClearQueues() {
  std::deque<LogMsg> msgs;
  std::deque<Line> records;
  {
    platform::GuardedLock g(m_queueLock);
    msgs.swap(m_msgs);
    m_msgsAccepted = 0;
    records.swap(m_records);
    m_recordsAccepted = 0;
  }
  for (LogMsg& m : msgs) FreeLogMsg(&m);
  for (LogMsg& m : m_drainMsgs) FreeLogMsg(&m);
  m_drainMsgs.clear();
}

void CThreadLogFile::ClearAll() {
  LOGI("xxxxxx Nimvoice Log Thread Exit");
  SetRecordLogEnabled(false);
  m_recordOn.store(false);
  ClearQueues();
  if (m_rawFile) {
    std::fclose(m_rawFile);
    m_rawFile = nullptr;
  }
}

}  // namespace nimbrel_voice
