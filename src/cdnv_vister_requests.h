// The registry's two one-shot requests to an access server: the auth key (the message key of
// offline voice messages) and the speech-to-text of an uploaded voice file. Each is posted as a
// task, connected and sent on the task thread, sent again every 2 s until a reply arrives,
// watched by its time-out (with one switch to the other address family at half time), and
// reported exactly once.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "src/FullLinkQoS.h"
#include "src/net/cdnv_net.h"

namespace zorvan {

class TaskObject;
class ICDNVisterNotify;
struct AccessCSPkg;

constexpr int32_t kTaskAuthKey = 19;
constexpr int32_t kTaskSpeechToText = 20;

// Results (the facade maps them).
constexpr int kAuthKeySuccess = 322;
constexpr int kAuthKeyFailure = 321;
constexpr int kAuthKeyTimeout = 320;
constexpr int kSttSuccess = 332;
constexpr int kSttFailure = 330;
constexpr int kSttTimeout = 331;
constexpr int kRequestBusinessNotFound = 421;
constexpr int kRequestConnectFailed = 420;
constexpr int kAuthKeyBusy = 162;
constexpr int kSttBusy = 171;
constexpr int kRequestNotPosted = -1;  // the task pipe refused the request (nothing will answer)

constexpr uint32_t kRequestResendMs = 2000;
constexpr uint32_t kRequestTextBytes = 512;
constexpr uint32_t kResponseBufferBytes = 10240;

// Task payload of an auth-key request (p1 = time-out in ms).
struct AuthKeyTaskPayload {
  TraceKey traceKey;
  char unused[kRequestTextBytes];
  char appId[kRequestTextBytes];
  char appKey[kRequestTextBytes];
  char openId[kRequestTextBytes];
  char url[kRequestTextBytes];
  char token[kRequestTextBytes];
  uint32_t timeoutMs;
  uint8_t reserved[8];
  uint64_t tokenTime;
};
static_assert(sizeof(AuthKeyTaskPayload) == 3352, "auth-key task payload layout");

// Task payload of a speech-to-text request (p1 = the caller's value).
struct SttTaskPayload {
  char appId[kRequestTextBytes];
  char appKey[kRequestTextBytes];
  char fileId[kRequestTextBytes];
  char url[kRequestTextBytes];
  char token[kRequestTextBytes];
  uint64_t tokenTime;
  uint32_t timeoutMs;
  int32_t value;
};
static_assert(sizeof(SttTaskPayload) == 2576, "speech-to-text task payload layout");

class CDNVisterRequests {
 public:
  CDNVisterRequests();
  ~CDNVisterRequests();

  void SetNotify(ICDNVisterNotify* notify) { m_notify.store(notify); }

  // Game thread: 162 / 171 while a request of the kind is pending; otherwise the task is posted
  // and 0 returned, or -1 when the pipe refused it. A null token (or a token time of 0) gives the
  // plain (signed) form.
  int ApplyAuthKey(TaskObject* tasks, const char* url, const char* appId, const char* appKey, const char* openId,
                   int timeoutMs, const char* token, uint64_t tokenTime);
  int SpeechToText(TaskObject* tasks, const char* fileId, const char* url, const char* appId, const char* appKey,
                   int timeoutMs, int value, const char* token, uint64_t tokenTime);

  // Task thread: the task handlers' work and the per-pass step of the process task.
  void StartAuthKey(const AuthKeyTaskPayload& payload);
  void StartStt(const SttTaskPayload& payload);
  void Process();
  // Clears the auth-key request without a notification (the registry's Term).
  void CancelAuthKey() { m_auth.pending.store(false); }

  bool AuthKeyPending() const { return m_auth.pending.load(); }
  bool SttPending() const { return m_stt.pending.load(); }

 private:
  enum Kind { kAuth, kStt };
  struct Request {
    std::atomic<bool> pending{false};
    int64_t startUs = 0;
    uint32_t timeoutMs = 0;
    int64_t lastSendMs = 0;
    bool retryOtherFamily = true;
    std::string url;
    std::string appId;
    std::string appKey;
    std::string openId;  // auth key
    std::string fileId;  // speech to text
    std::string token;
    uint64_t tokenTime = 0;
    CDNVSocket socket;
  };

  bool Connect(Kind kind, Request* r);
  // True when the request ended (time-out notified).
  bool CheckTimeout(Kind kind, Request* r);
  void Send(Kind kind, Request* r);
  // -1 nothing received, 0 done (notified), positive: a failure code to notify.
  int Receive(Kind kind, Request* r);
  // True when the request ended in this pass.
  bool Step(Kind kind, Request* r);
  void NotifyFailure(Kind kind, int status);

  std::atomic<ICDNVisterNotify*> m_notify{nullptr};
  Request m_auth;
  Request m_stt;
  // Resolution of each request URL into one address per family, shared by both requests.
  std::map<std::string, std::pair<CdnvAddress, CdnvAddress>> m_resolved;
  std::unique_ptr<uint8_t[]> m_response;
  std::unique_ptr<AccessCSPkg> m_package;
};

}  // namespace zorvan
