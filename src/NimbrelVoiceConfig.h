// The remote audio configuration: fetches the configuration item "3AConfig" from the operator's
// configuration service over HTTPS, checks that it applies to this machine (brand and OS
// filters), and keeps it in one record that the facade and the log-file thread copy out.
//
// Two instances, each with its own request, record and notify target:
//   NimbrelVoiceConfig::GetEngineInstance()  used by the facade (NimbrelVoiceEngine)
//   NimbrelVoiceConfig::GetLogInstance()     used by the log-file thread
//
// Use from the facade:
//   auto* cfg = NimbrelVoiceConfig::GetEngineInstance();
//   cfg->SetNotify(this);                       // once, in Init; OnConfig(code) arrives on the
//                                               // HTTP request's thread after every answer
//   cfg->Update3AConfig(region, appId, openId, zorvan::GetOsDescription());
//   Remote3AConfig rc;
//   if (cfg->Get3AConfig(&rc) == 0 && !rc.useDefaults) { ... rc.audio, rc.fecconfig ... }
//   int pct = cfg->GetQosPercent();
//
// The configuration service's address is the setting config.service-url. Its answer (one item of
// about a hundred keys, a few kilobytes) is taken up to kMaxAnswerBytes; a longer one is a failed
// transfer (OnConfig 6).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/src/libinterface/audio_3a_config.h"
#include "platform/critical_section.h"
#include "utils/src/httpclient/xb_httprequest.h"

struct cJSON;

namespace nimbrel_voice {

// Log and full-link QoS settings for the log-file thread; handed over whole (568 bytes).
struct LogFlqConfig {
  int32_t flq_enable = -1;
  char flq_url[260] = {};
  int32_t flq_enable_resend = -1;
  int32_t flq_interval = 0;
  int32_t log_type = -1;
  int32_t log_level = -1;
  int32_t log_flood = -1;
  int32_t log_report = -1;
  int64_t log_begin_time = 0;  // seconds since 1970
  int64_t log_end_time = 0;
  char log_url[260] = {};
};
static_assert(sizeof(LogFlqConfig) == 568, "LogFlqConfig layout");

// The fetched configuration record; Get3AConfig copies it out whole.
struct Remote3AConfig {
  bool received = false;    // an answer reached the configuration item list
  bool useDefaults = true;  // true: no remote values apply; false: "3AConfig" was parsed
  LogFlqConfig logFlq;
  Audio3AConfig audio;
  int32_t heartbeat_second = 3;
  int32_t fecconfig = 0;
  Remote3AConfig() { Init3AConfigRecord(&audio); }
};

// Told the outcome of every answer (codes: 0 walked to its end or no "config_items", 1 HTTP
// client status 2, 3 malformed answer, 4 no "success", 6 any other transfer failure).
class NimbrelVoiceConfigNotify {
 public:
  virtual void OnConfig(int code) = 0;

 protected:
  virtual ~NimbrelVoiceConfigNotify() = default;
};

class NimbrelVoiceConfig;

class CConfigHttpDelegate : public zorvan::XBHttpDelegate {
 public:
  explicit CConfigHttpDelegate(NimbrelVoiceConfig* owner) : m_owner(owner) {}
  void onDidRecvResopnse(int status, const zorvan::HttpResponse& response) override;

 private:
  NimbrelVoiceConfig* m_owner;
};

class NimbrelVoiceConfig {
 public:
  static NimbrelVoiceConfig* GetEngineInstance();
  static NimbrelVoiceConfig* GetLogInstance();

  // The library uses the two instances above; tests may make their own.
  NimbrelVoiceConfig();
  ~NimbrelVoiceConfig();
  NimbrelVoiceConfig(const NimbrelVoiceConfig&) = delete;
  NimbrelVoiceConfig& operator=(const NimbrelVoiceConfig&) = delete;

  // Sends one configuration request (cid = region code, bid = application id, device = OS
  // description text). True when it was posted; false while an earlier request has no answer
  // yet ("Update3AConfig is Busy") or when nothing could be sent.
  bool Update3AConfig(int cid, const std::string& bid, const std::string& openID, const std::string& device);
  // The answer, on the request's thread (through the delegate).
  void RecvResponse(int status, const zorvan::HttpResponse& response);
  // 2 while no answer has set received (out untouched), -1 for a null out; else copies the
  // record and returns 0.
  int Get3AConfig(Remote3AConfig* out);
  // The QoS report sampling percentage (50 unless the configuration set one in 0..100).
  int GetQosPercent();
  // Waits for an OnConfig call that is running, so a target may unset itself before it goes.
  void SetNotify(NimbrelVoiceConfigNotify* notify);
  NimbrelVoiceConfigNotify* GetNotify();
  bool IsBusy() const { return m_busy.load(); }

  // Folders beside the game executable (the base folder): "NimvoiceKqos", "NimvoiceLog" and
  // "SaveVoiceData" (the last is created when missing). Empty when the base folder is unknown.
  static std::string KqosFilePath();
  static std::string LogFilePath();
  static std::string SaveVoiceFilePath();

  // The request body for the given values (the configuration service's call envelope).
  static std::string BuildRequestBody(const std::string& bid, int cid, const std::string& openID,
                                      const std::string& device, const std::string& osName);
  // "%d-%d-%d %d:%d:%d" read as local time into seconds since 1970; -1 when the text does not
  // hold six numbers or the date cannot be represented.
  static int64_t ParseLogTime(const char* text);

 private:
  int WalkResponse(const std::string& body);
  void Unpack3AConfig(cJSON* cfg);
  void Report(int code);

  // Declared before the request so that it outlives the request's last delegate call.
  std::unique_ptr<CConfigHttpDelegate> m_delegate;
  zorvan::XBHttpRequest m_request;
  std::atomic<bool> m_busy{false};
  platform::CriticalSection m_lock;  // guards m_record and m_qosPercent
  Remote3AConfig m_record;
  int32_t m_qosPercent = 50;
  platform::CriticalSection m_notifyLock;  // held while OnConfig runs
  NimbrelVoiceConfigNotify* m_notify = nullptr;
};

}  // namespace nimbrel_voice
