// The process-wide writer of log files. CThreadLogFile installs itself as the record sink of Log,
// collects the records of all threads in a locked double queue and, on its own thread (20 ms
// passes, time-critical priority), writes them as text lines into "raw.log" in the log folder
// behind a 2048-byte header block. About every 100 KB of lines the raw log is either archived
// (compressed, base64, into five rotating history files) or cut into chunks and uploaded to the
// log collector. The same thread fetches and applies the remote log configuration, uploads
// history files on request and drives the full-link QoS collector's timer.
//
// Use from the facade:
//   nimbrel_voice::CThreadLogFile::GetInstance()->Start();           // NimbrelVoice_CreateInstance
//   nimbrel_voice::CThreadLogFile::GetInstance()->SetAppInfo(appId, openId, region);  // SetAppInfo, Init
// Nothing else is needed: the first SetAppInfo with both ids and a region above 0 asks the
// configuration service (through NimbrelVoiceConfig::GetLogInstance) for the log settings;
// until they arrive (or after three failed answers, the defaults) no record is written.
//
// Settings: log.collector-url (the upload address; a remote log_url replaces it when it is https).
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "src/NimbrelVoiceConfig.h"
#include "utils/src/httpclient/xb_httprequest.h"
#include "utils/src/log/log.h"
#include "utils/src/thread/sys_thread.h"

namespace nimbrel_voice {

class ILogReport {
 public:
  virtual ~ILogReport() = default;
  // Hands the application id, the player's open id and the region code to the log thread.
  virtual void SetAppInfo(const char* appId, const char* openId, int region) = 0;
  // 0 when the thread runs (also when it already ran), -1 when the log folder cannot be used.
  virtual int Start() = 0;
  virtual void Stop() = 0;
};

// One posted message. The payload is allocated with new of the kind's type (LogAppInfo,
// LogFlqConfig, HttpResult; none for 102) and freed by its handler, or by the poster when
// posting is refused (FreeLogMsg).
struct LogMsg {
  int size;
  void* payload;
  int kind;
};

enum LogMsgKind {
  kLogMsgAppInfo = 100,
  kLogMsgTryGetLogCfg = 102,
  kLogMsgSetLogCfg = 103,
  kLogMsgHttpResponse = 104,
};

struct LogAppInfo {
  int32_t region;
  char appId[128];
  char openId[128];
};
static_assert(sizeof(LogAppInfo) == 260, "LogAppInfo layout");

// The answer to one upload: the HTTP client status, the upload's sequence number and the body.
struct HttpResult {
  int code = 0;
  int seq = 0;
  std::string body;
};

void FreeLogMsg(LogMsg* msg);

class CThreadLogFile;

// The log collector's client: one upload in flight at a time. Each upload has its own request and
// delegate tagged with its sequence number, so an answer that arrives after its upload was given
// up can never be taken for the answer of a later one.
class LogHttpReport {
 public:
  explicit LogHttpReport(CThreadLogFile* owner);
  ~LogHttpReport();
  // Posts one upload item; false when nothing could be posted.
  bool HttpReport(const std::string& item);
  // The current upload is over (answered, failed or given up).
  void Done() { m_inFlightSeq = 0; }
  // Drops the current upload: no answer to it arrives after this returns.
  void Abandon();
  bool InFlight() const { return m_inFlightSeq != 0; }
  int InFlightSeq() const { return m_inFlightSeq; }
  int64_t InFlightSince() const { return m_inFlightSince; }
  const std::string& Url() const { return m_url; }
  void SetUrl(const std::string& url) { m_url = url; }
  // The request body of an upload item.
  static std::string BuildBody(int seq, int64_t timestamp, const std::string& item);

 private:
  struct Upload;
  CThreadLogFile* m_owner;
  std::unique_ptr<Upload> m_upload;
  std::string m_url;
  int64_t m_inFlightSince = 0;
  int m_inFlightSeq = 0;
  int m_seq = 0;
};

class CThreadLogFile : public ILogReport, public NimbrelVoiceConfigNotify, public ZorvanKiv::CSysThread {
 public:
  // The library's instance: created on first call (which also installs the record sink of Log),
  // never destroyed while the process runs.
  static CThreadLogFile* GetInstance();

  // ownThread false: Start runs no thread and the owner drives the loop with RunPass (tests).
  // config: the configuration fetcher to ask (null: NimbrelVoiceConfig::GetLogInstance()).
  explicit CThreadLogFile(bool ownThread = true, NimbrelVoiceConfig* config = nullptr);
  ~CThreadLogFile() override;

  // ILogReport
  void SetAppInfo(const char* appId, const char* openId, int region) override;
  int Start() override;
  void Stop() override;

  // The record sink's target (any thread): queues a copy; dropped silently when 1000 records were
  // accepted since the last pass or the object was refused.
  void PushLog(const LogRecord* record);
  // Queues a message (any thread); false when refused (the caller frees the payload).
  bool PostMsg(const LogMsg& msg);
  // NimbrelVoiceConfigNotify: after every configuration answer, on the request's thread.
  void OnConfig(int code) override;
  // The answer to upload `seq`, on the upload's request thread.
  void OnUploadResponse(int seq, int status, const std::string& body);

  // One pass of the thread loop (without its 20 ms sleep); only for an instance without its own
  // thread. When the pass ends the loop, the end-of-thread clean-up runs too.
  void RunPass();
  bool IsLoopRunning() const { return m_running.load(); }

  // Thread-owned state, for tests that drive the loop themselves.
  const LogFlqConfig& CurrentConfig() const { return m_cfg; }
  size_t PendingUploads() const { return m_pending.size(); }
  bool HistoryMode() const { return m_historyMode; }
  bool FloodFilterOn() const { return m_floodOn; }
  const std::string& ReporterUrl() const { return m_reporter.Url(); }

  // snappy, then standard base64.
  static std::string EncodeLog(const std::string& text);

  int SysThreadProc() override;

 private:
  struct Line {
    int level;
    int line;
    std::string function;
    std::string message;
    std::string time;
  };

  // Thread and queues (ThreadLogFile.cpp)
  bool Init();
  void Pass();
  void HandleMessage(LogMsg& msg);
  void WriteRecords(const std::deque<Line>& records);
  void PurgeFlood();
  void LogStrategy();
  void FinishRawLog();
  void PrepareLogFile();
  void UpdateLogFileHeader();
  std::string BuildHeaderText() const;
  void DealLastRawLog();
  bool LoadRawLog(std::string* header, std::vector<std::string>* chunks);
  void SaveToStorage();
  void StoreLine(const std::string& item);
  std::string GetStoreLogFile();
  std::string SlotFile(int slot) const;
  void CreateSlot(int slot);
  void RemoveFile(const std::string& path);
  void ClearAll();
  void ClearQueues();
  std::string FolderFile(const std::string& name) const;

  // Remote side: configuration, upload and history (ThreadLogFileReport.cpp)
  void UpdateAppInfo(const LogAppInfo& info);
  void UpdateLogConfig();
  void DoMsg_SetLogCfg(const LogFlqConfig& in);
  void ApplyLogConfig();
  void ApplyFLQConfig();
  void PostLogConfig(const LogFlqConfig& cfg);
  void ReportToServer();
  static std::string BuildUploadItem(const std::string& header, int subId, const std::string& chunk);
  void DoHttpReport();
  void DoMsg_DealHttpResponse(const HttpResult& result);
  bool HttpResponseOk(const HttpResult& result);
  void DealHttpResult(bool ok, bool answered);
  void BeginReportHistoryLog();
  void NextReportHistoryLog();
  bool OpenHistorySlotFrom(int first);
  void ReadHistoryLog();
  void ModifyHistoryLogHeadTag();

  const bool m_ownThread;
  NimbrelVoiceConfig* const m_config;

  char m_header[2048] = {};
  char m_slotNames[5][32] = {};
  bool m_historyMode = false;
  bool m_rawLogReady = false;
  std::atomic<bool> m_refused{false};
  std::atomic<bool> m_initialised{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_recordOn{true};
  std::atomic<bool> m_flqOn{false};
  bool m_floodOn = false;

  platform::GuardedSection m_queueLock{true};
  std::deque<Line> m_records;       // filled by producers, under m_queueLock
  std::deque<LogMsg> m_msgs;        // filled by posters, under m_queueLock
  int m_recordsAccepted = 0;        // under m_queueLock
  int m_msgsAccepted = 0;           // under m_queueLock
  std::deque<Line> m_drainRecords;  // drained by the thread
  std::deque<LogMsg> m_drainMsgs;

  std::deque<std::string> m_pending;  // upload items, front first
  std::map<std::string, int64_t> m_floodMap;
  int64_t m_lastFloodPurge;
  int64_t m_lastHeaderUpdate;
  int64_t m_loadTime;
  int64_t m_lastRawReport;
  int64_t m_lastHistorySend;
  int64_t m_beginTime = 0;
  int m_lineCount[7] = {};
  int m_bytesWritten = 0;
  int m_uploadAttempts = 0;
  long m_historyLineLen = 0;
  int m_region = -1;
  std::atomic<int> m_cfgRetries{3};
  int m_historySlot = -1;
  int m_headerUpdates = 0;
  bool m_notifySet = false;
  std::string m_folder, m_rawPath, m_appId, m_openId;
  std::FILE* m_rawFile = nullptr;
  std::FILE* m_historyFile = nullptr;
  LogFlqConfig m_cfg;
  LogHttpReport m_reporter;
};

}  // namespace nimbrel_voice
