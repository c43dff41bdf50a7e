/*
 * Sends one session's requests in order from a detached worker thread. The caller's thread only
 * puts tasks in a queue under a mutex; RSTTTaskThread takes them out one at a time and DealTask
 * performs each as a POST on the same curl handle. Proxy and worker each hold a shared_ptr to
 * Shared, so either may end first. Init must come before SendStartReq, which makes the handle that
 * the later tasks need. The worker ends after the end task or on Release, and the end reply finds
 * its session by id.
 */
#include "src/RSTTAPI/rstt_proxy.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/clock.h"
#include "platform/thread.h"
#include "src/RSTTAPI/rstt_session.h"
#include "utils/src/httpclient/xb_httprequest.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr long kTotalTimeoutMs = 5000;
constexpr size_t kMaxUrlChars = 1023;
constexpr size_t kLoggedReplyBytes = 512;
constexpr int kIdleWaitMs = 10;

// Raised in Init before the thread starts and lowered as the worker's last step before it returns,
// so WaitForWorkers cannot see zero while one is starting.
std::atomic<int> g_liveWorkers{0};

struct Task {
  int type = 0;
  std::string voiceId;
  std::string data;
};

struct ReplySink {
  std::string* out;
  size_t maxBytes;
};

// curl calls this for each piece of the body. The limit is tested before appending: with 60000
// bytes held and 16384 more, 76384 exceeds 65536, so that piece is left out and the transfer
// fails.
size_t CollectReply(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<ReplySink*>(target);
  const size_t n = size * count;
  if (!data || !sink) return 0;
  if (sink->out->size() + n > sink->maxBytes) {
    LOGE("rstt reply longer than %zu bytes, transfer stopped", sink->maxBytes);
    return 0;  // a short count stops the transfer
  }
  sink->out->append(data, n);
  return n;
}

}  // namespace

struct RSTTAPIHTTPProxy::Shared {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<Task> tasks;        // under mu
  bool running = false;          // under mu
  CURL* curl = nullptr;          // under mu; used by the worker while it performs a task
  curl_slist* connectTo = nullptr;  // belongs to curl
  int dropped = 0;               // under mu
  std::atomic<bool> released{false};
  std::string url, appId;        // set before the worker starts
  int sessionId = 0;

  // The handle goes before the list, since it refers to the list until it is cleaned up. Nulling
  // both lets this run twice: after the end task and again when the worker exits.
  void FreeHandle() {
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(connectTo);
    curl = nullptr;
    connectTo = nullptr;
  }
};

namespace {

// A non-zero answer makes curl abort the transfer, which is how Release cuts short a request under
// way. curl calls this only because CURLOPT_NOPROGRESS is set to 0.
int AbortWhenReleased(void* shared, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<RSTTAPIHTTPProxy::Shared*>(shared)->released.load() ? 1 : 0;
}

void DealTask(RSTTAPIHTTPProxy::Shared* s, const Task& task, CURL* h) {
  if (!h) {
    LOGI("deal rstt task, curl is null");
    return;
  }
  curl_slist* headers = nullptr;
  if (task.type == RSTTAPIHTTPProxy::kTaskStart) {
    headers = curl_slist_append(headers, "Content-Type:text/html");
  } else {
    headers = curl_slist_append(headers, "Accept-Language:zh-CN");
    // Appending to a non-empty list returns the same head, so the result can be ignored; a failed
    // append leaves the list as it was.
    if (headers) curl_slist_append(headers, "Content-Type:application/octet-stream");
  }
  if (headers) curl_slist_append(headers, "Connection:keep-alive");
  const std::string url = RSTTAPIHTTPProxy::TaskUrl(task.type, s->url, s->appId, task.voiceId);
  std::string response;
  ReplySink sink{&response, RSTTAPIHTTPProxy::kMaxReplyBytes};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // curl keeps only this pointer, so the task must live until the transfer ends. The size is given
  // separately because chunk and end bodies contain a zero byte, at which a C string length would
  // stop.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, task.data.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(task.data.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectReply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortWhenReleased);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, s);
  const CURLcode rc = curl_easy_perform(h);
  // The next task sets its own list: the handle must not keep naming this one.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // The reply is the service's text; only its start is logged.
  const std::string logged = response.substr(0, kLoggedReplyBytes);
  LOGI("curl perform ret=%d, response=%s", static_cast<int>(rc), logged.c_str());
  int code = 0;
  if (task.type == RSTTAPIHTTPProxy::kTaskEnd) {
    LOGI("curl perform sessionend ret=%d, response=%s", static_cast<int>(rc), logged.c_str());
    code = HttpStatusFromCurl(static_cast<int>(rc));
    // This lock must be gone before the reply is delivered: the session then closes its proxy,
    // whose DroppedChunks and Release take the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(s->mu);
    s->FreeHandle();
  }
  curl_slist_free_all(headers);
  if (task.type == RSTTAPIHTTPProxy::kTaskEnd && !s->released.load()) {
    HttpResponse reply;
    reply.status = 200;
    reply.body = std::move(response);
    RSTTAPISessionMgr::GetInstance().DeliverEndReply(s->sessionId, code, reply);
  }
}

int RSTTTaskThread(std::shared_ptr<RSTTAPIHTTPProxy::Shared> s) {
  platform::SetCurrentThreadName("nv-rstt");
  for (;;) {
    Task task;
    CURL* handle = nullptr;
    {
      std::unique_lock<std::mutex> lock(s->mu);
      // Tested before the queue, so a release drops whatever still waits, an end request included.
      if (s->released.load()) break;
      if (s->tasks.empty()) {
        s->wake.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs));
        continue;
      }
      task = std::move(s->tasks.front());
      s->tasks.pop_front();
      // Used after the lock is given up. It stays valid because SendStartReq only fills an empty
      // slot and the worker alone frees it.
      handle = s->curl;
      // Nothing queued after the end task could be performed: refuse it from now on.
      if (task.type == RSTTAPIHTTPProxy::kTaskEnd) s->running = false;
    }
    DealTask(s.get(), task, handle);
    if (task.type == RSTTAPIHTTPProxy::kTaskEnd) break;
  }
  {
    std::lock_guard<std::mutex> lock(s->mu);
    s->running = false;
    s->tasks.clear();
    s->FreeHandle();
  }
  LOGI("RSTT Thread exit");
  g_liveWorkers.fetch_sub(1);
  return 0;
}

}  // namespace

RSTTAPIHTTPProxy::RSTTAPIHTTPProxy() : m_shared(std::make_shared<Shared>()) {}

RSTTAPIHTTPProxy::~RSTTAPIHTTPProxy() { Release(); }

std::string RSTTAPIHTTPProxy::HttpsUrl(const std::string& endpoint) {
  // With "http:" before the slashes the match is at 5, and the copy starts at 7, just past them.
  const size_t at = endpoint.find("//");
  return "https://" + (at == std::string::npos ? endpoint : endpoint.substr(at + 2));
}

std::string RSTTAPIHTTPProxy::TaskUrl(int type, const std::string& url, const std::string& appId,
                                      const std::string& voiceId) {
  std::string out = type == kTaskStart ? url + "?cmd=1&appid=" + appId
                                       : url + "?platform=ios&appid=" + appId + "&cmd=6&voice_id=" + voiceId;
  if (out.size() > kMaxUrlChars) out.resize(kMaxUrlChars);
  return out;
}

int RSTTAPIHTTPProxy::Init(int sessionId, const std::string& appId, const std::string& endpoint) {
  Shared* s = m_shared.get();
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->running) return 0;
    s->url = HttpsUrl(endpoint);
    s->appId = appId;
    s->sessionId = sessionId;
    s->running = true;
  }
  g_liveWorkers.fetch_add(1);
  platform::Thread worker;
  std::shared_ptr<Shared> shared = m_shared;
  if (!worker.Start([shared]() { return RSTTTaskThread(shared); })) {
    g_liveWorkers.fetch_sub(1);
    std::lock_guard<std::mutex> lock(s->mu);
    s->running = false;
    LOGE("_beginthreadex fail");
    return -1;
  }
  worker.Detach();
  return 0;
}

int RSTTAPIHTTPProxy::SendStartReq() {
  Shared* s = m_shared.get();
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (!s->running) return -1;
    if (!s->curl) {
      s->curl = curl_easy_init();
      if (!s->curl) {
        LOGE("curl_easy_init fail");
        return -1;
      }
      s->connectTo = SetSharedTransferOptions(s->curl);
    }
  }
  return Queue(kTaskStart, std::string(), nullptr, 0);
}

int RSTTAPIHTTPProxy::SendChunkReq(const std::string& voiceId, const void* body, size_t length) {
  return Queue(kTaskChunk, voiceId, body, length);
}

int RSTTAPIHTTPProxy::SendEndReq(const std::string& voiceId, const void* body, size_t length) {
  return Queue(kTaskEnd, voiceId, body, length);
}

int RSTTAPIHTTPProxy::Queue(int type, const std::string& voiceId, const void* body, size_t length) {
  // An empty body may come with a null pointer, as the start request's does.
  if (length > kTaskBytes || (length > 0 && !body)) {
    LOGE("rstt request of %zu bytes refused", length);
    return -1;
  }
  Task task;
  task.type = type;
  task.voiceId = voiceId;
  if (length > 0) task.data.assign(static_cast<const char*>(body), length);
  Shared* s = m_shared.get();
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (!s->running) return -1;
    // Start and end tasks are neither counted nor dropped. With 32 chunks waiting, the oldest is
    // erased and the new one added, so 32 still wait; the task the worker already took is not
    // among them.
    if (type == kTaskChunk) {
      size_t waiting = 0;
      for (const Task& t : s->tasks) waiting += t.type == kTaskChunk;
      if (waiting >= kMaxQueuedChunks) {
        for (auto it = s->tasks.begin(); it != s->tasks.end(); ++it) {
          if (it->type != kTaskChunk) continue;
          s->tasks.erase(it);
          break;
        }
        // Logs drops 1, 11, 21 and so on; the message shows the count after the increment.
        if (s->dropped++ % 10 == 0)
          LOGW("rstt session %d: service slow, %d chunks dropped", s->sessionId, s->dropped);
      }
    }
    s->tasks.push_back(std::move(task));
  }
  s->wake.notify_one();
  return 0;
}

void RSTTAPIHTTPProxy::Release() {
  Shared* s = m_shared.get();
  {
    std::lock_guard<std::mutex> lock(s->mu);
    // Set under the mutex so that the worker cannot miss it between its test and its wait. The
    // worker is not joined, which lets its own thread release the proxy while it delivers the end
    // reply.
    s->released.store(true);
    s->running = false;
  }
  s->wake.notify_all();
}

bool RSTTAPIHTTPProxy::IsRunning() const {
  std::lock_guard<std::mutex> lock(m_shared->mu);
  return m_shared->running;
}

int RSTTAPIHTTPProxy::DroppedChunks() const {
  std::lock_guard<std::mutex> lock(m_shared->mu);
  return m_shared->dropped;
}

int RSTTAPIHTTPProxy::LiveWorkers() { return g_liveWorkers.load(); }

bool RSTTAPIHTTPProxy::WaitForWorkers(uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls every 5 ms. The count is tested before the clock, so a time-out of 0 still succeeds when
  // no worker is left.
  while (g_liveWorkers.load() > 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::SleepMs(5);
  }
  return true;
}

}  // namespace zorvan
