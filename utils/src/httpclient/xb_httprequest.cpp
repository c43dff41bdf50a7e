#include "utils/src/httpclient/xb_httprequest.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/critical_section.h"
#include "utils/src/common/settings.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace httpdetail {

// Shared between a request object and its transfers: while open, transfers may call the
// delegate; the destructor closes it under the lock, so it waits for a call that is running.
struct Gate {
  std::recursive_mutex mu;
  std::atomic<bool> open{true};
  void Close() {
    std::lock_guard<std::recursive_mutex> g(mu);
    open.store(false);
  }
};

// A transfer set up by InitWithURL and not yet posted; its thread frees it.
struct Pending {
  CURL* handle = nullptr;
  curl_slist* connectTo = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  // In place of body: the source that gives it while it is sent (XBHttpRequest only); and the
  // sink that takes the answer instead of the answer string.
  std::unique_ptr<XBHttpBodySource> source;
  bool sourceFailed = false;
  std::shared_ptr<XBAnswerSink> sink;
  // Set at Post: the gate of the delegate calls, and the flag a caller raises to cancel this
  // transfer (XBStreamHttpRequest::Reset).
  Gate* gate = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool Cancelled() const { return (gate && !gate->open.load()) || cancel->load(); }
  ~Pending() {
    if (handle) curl_easy_cleanup(handle);
    curl_slist_free_all(connectTo);
    curl_slist_free_all(headers);
  }
};

}  // namespace httpdetail

using httpdetail::Gate;
using httpdetail::Pending;

namespace {

constexpr long kDefaultTimeoutMs = 10000;
constexpr long kConnectTimeoutMs = 3000;

// libcurl's global state is set up once, when the library is loaded (before any thread of ours)
// and, should a static initialiser run after a caller, on first use.
void CurlGlobalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}
const struct CurlGlobalAtLoad {
  CurlGlobalAtLoad() { CurlGlobalInit(); }
} g_curlGlobalAtLoad;

bool IsSecretHeader(const char* key) {
  static const char* const kWords[] = {"authorization", "token", "sign", "secret", "key", "cookie", "auth"};
  std::string k;
  for (const char* p = key; *p; ++p) k += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  for (const char* w : kWords)
    if (k.find(w) != std::string::npos) return true;
  return false;
}

curl_slist* ConnectToList() {
  std::string value = GetSetting("http.connect-to", "");
  curl_slist* list = nullptr;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find_first_of(",;", start);
    if (end == std::string::npos) end = value.size();
    std::string entry = value.substr(start, end - start);
    size_t b = entry.find_first_not_of(" \t");
    size_t e = entry.find_last_not_of(" \t");
    if (b != std::string::npos) {
      curl_slist* next = curl_slist_append(list, entry.substr(b, e - b + 1).c_str());
      if (next) list = next;
    }
    start = end + 1;
  }
  return list;
}

size_t AnswerBound(size_t maxBytes) { return maxBytes > 0 ? maxBytes : kDefaultMaxAnswerBytes; }

// An answer that announces a longer body fails at its headers (CURLE_FILESIZE_EXCEEDED); the write
// callbacks stop one that sends more than it announced or than the bound, chunked or not.
void SetAnswerBound(CURL* h, size_t maxBytes) {
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
}

void LogAnswerTooLong(size_t maxBytes) { LOGE("http answer longer than %zu bytes, transfer stopped", maxBytes); }

// Where an answer goes: the whole-answer string, or the transfer's sink; the most it may take.
struct AnswerTarget {
  std::string* out;
  XBAnswerSink* sink;
  size_t maxBytes;
  size_t given = 0;
};

size_t WriteAnswer(char* data, size_t size, size_t count, void* to) {
  auto* target = static_cast<AnswerTarget*>(to);
  if (!data || !target) return 0;  // any short count makes libcurl stop the transfer
  const size_t n = size * count;
  if (n > target->maxBytes - target->given) {
    LogAnswerTooLong(target->maxBytes);
    return 0;
  }
  if (target->sink) {
    if (!target->sink->Write(data, n)) return 0;
  } else {
    target->out->append(data, n);
  }
  target->given += n;
  return n;
}

size_t ReadFromSource(char* out, size_t size, size_t count, void* pending) {
  auto* p = static_cast<Pending*>(pending);
  if (p->Cancelled()) return CURL_READFUNC_ABORT;
  const int64_t n = p->source->Read(out, size * count);
  if (n < 0 || static_cast<uint64_t>(n) > size * count) {
    p->sourceFailed = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(n);
}

int RewindSource(void* pending, curl_off_t offset, int origin) {
  auto* p = static_cast<Pending*>(pending);
  if (offset == 0 && origin == SEEK_SET && p->source->Rewind()) return CURL_SEEKFUNC_OK;
  p->sourceFailed = true;
  return CURL_SEEKFUNC_FAIL;
}

// Opens the transfer's body source, on its thread, and gives libcurl its length; false when the
// source has no body to send.
bool OpenSource(Pending* p) {
  if (!p->source) return true;
  const int64_t length = p->source->Open();
  if (length < 0) {
    p->sourceFailed = true;
    return false;
  }
  curl_easy_setopt(p->handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  return true;
}

int AbortWhenClosed(void* pending, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Pending*>(pending)->Cancelled() ? 1 : 0;
}

// A new easy handle with the options every transfer shares. Null when libcurl cannot make one.
std::unique_ptr<Pending> MakePending(const char* url, long timeoutMs) {
  CurlGlobalInit();
  std::unique_ptr<Pending> p(new Pending);
  p->handle = curl_easy_init();
  if (!p->handle) return nullptr;
  CURL* h = p->handle;
  curl_easy_setopt(h, CURLOPT_URL, url);
  p->connectTo = SetSharedTransferOptions(h);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, nullptr);
  return p;
}

// Options set at Post: method, body (owned by the transfer) and headers.
void PreparePost(Pending* p, Gate* gate) {
  CURL* h = p->handle;
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  if (p->source) {
    // The length is set once the source is open, on the transfer's thread.
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadFromSource);
    curl_easy_setopt(h, CURLOPT_READDATA, p);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &RewindSource);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, p);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, p->body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p->body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, p->headers);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortWhenClosed);
  p->gate = gate;
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, p);
}

int MappedCode(CURLcode rc, size_t maxBytes) {
  int code = HttpStatusFromCurl(rc);
  if (rc == CURLE_FILESIZE_EXCEEDED) LogAnswerTooLong(maxBytes);
  if (code != static_cast<int>(rc)) LOGE("curl perform error,  ret=%d", static_cast<int>(rc));
  return code;
}

// Runs fn under the gate while it is open.
template <typename Fn>
void Gated(Gate& gate, Fn fn) {
  std::lock_guard<std::recursive_mutex> g(gate.mu);
  if (gate.open.load()) fn();
}

// Runs the transfer body on a detached thread that owns the transfer; when no thread can be
// made, frees the transfer and runs fail instead.
template <typename Body, typename Fail>
void StartTransfer(std::unique_ptr<Pending> p, Body body, Fail fail) {
  std::shared_ptr<Pending> t(std::move(p));
  try {
    std::thread([t, body]() mutable { body(t.get()); }).detach();
  } catch (const std::system_error& e) {
    LOGE("Create urlrequest thread fail, errcode=%d", e.code().value());
    t.reset();
    fail();
  }
}

}  // namespace

curl_slist* SetSharedTransferOptions(void* easyHandle) {
  CURL* h = static_cast<CURL*>(easyHandle);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca = GetSetting("http.ca-bundle", "");
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_slist* connectTo = ConnectToList();
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return connectTo;
}

int HttpStatusFromCurl(int code) { return (code < 0 || code > 11) ? 1 : code; }

std::string RedactUrlForLog(const std::string& url) {
  std::string u = url.substr(0, url.find_first_of("?#"));
  size_t scheme = u.find("://");
  size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t hostEnd = u.find('/', hostStart);
  size_t at = u.rfind('@', hostEnd == std::string::npos ? u.size() : hostEnd);
  if (at != std::string::npos && at >= hostStart) u.erase(hostStart, at + 1 - hostStart);
  return u;
}

// ---------------------------------------------------------------------------------------------
// The shared request core

namespace httpdetail {

RequestCore::RequestCore() : m_gate(std::make_shared<Gate>()) {}

RequestCore::~RequestCore() {
  m_gate->Close();
  curl_slist_free_all(m_headers);
}

int RequestCore::Init(const char* url, int timeoutMs) {
  if (!url) url = "";
  m_pending = MakePending(url, timeoutMs);
  if (!m_pending) {
    LOGE("curl_easy_init fail");
    return -1;
  }
  // A trace of every request, not an error: level 2, so that standard error shows it only when asked.
  LOGI("001inturlis:%s", RedactUrlForLog(url).c_str());
  return 0;
}

int RequestCore::AddHeader(const char* key, const char* value) {
  if (!key) return -1;
  if (!value) value = "";
  LOGI("AddHeader, key:%s, value:%s", key, IsSecretHeader(key) ? "" : value);
  std::string line = std::string(key) + ": " + value;
  curl_slist* next = curl_slist_append(m_headers, line.c_str());
  if (!next) return -1;
  m_headers = next;
  return 0;
}

int RequestCore::SetData(const char* body, int length) {
  if (!m_pending) return -1;
  LOGI("SetData,len:%d", length);
  if (body && length > 0)
    m_pending->body.assign(body, static_cast<size_t>(length));
  else
    m_pending->body.clear();
  m_pending->source.reset();
  return 0;
}

int RequestCore::SetBodySource(std::unique_ptr<XBHttpBodySource> source) {
  if (!m_pending || !source) return -1;
  m_pending->body.clear();
  m_pending->source = std::move(source);
  return 0;
}

int RequestCore::SetAnswerSink(std::shared_ptr<XBAnswerSink> sink) {
  if (!m_pending) return -1;
  m_pending->sink = std::move(sink);
  return 0;
}

std::unique_ptr<Pending> RequestCore::TakeForPost() {
  LOGI("SendRequest");
  std::unique_ptr<Pending> p = std::move(m_pending);
  if (!p) return p;  // nothing prepared: there is no transfer to run
  p->headers = m_headers;
  m_headers = nullptr;
  PreparePost(p.get(), m_gate.get());
  std::lock_guard<std::mutex> g(m_cancelMu);
  m_lastCancel = p->cancel;
  return p;
}

void RequestCore::Cancel() {
  m_pending.reset();
  curl_slist_free_all(m_headers);
  m_headers = nullptr;
  std::lock_guard<std::mutex> g(m_cancelMu);
  if (m_lastCancel) m_lastCancel->store(true);
}

}  // namespace httpdetail

// ---------------------------------------------------------------------------------------------
// XBHttpRequest

int XBHttpRequest::InitWithURL(const char* url, int timeoutMs, XBHttpDelegate* delegate, int flag) {
  if (m_core.Init(url, timeoutMs) != 0) return -1;
  m_delegate = delegate;
  return 0;
}

int XBHttpRequest::Post() {
  SendRequest();
  return 0;
}

void XBHttpRequest::SendRequest() {
  std::unique_ptr<Pending> p = m_core.TakeForPost();
  if (!p) return;
  XBHttpDelegate* delegate = m_delegate;
  std::shared_ptr<Gate> gate = m_core.gate();
  const size_t maxBytes = AnswerBound(m_maxAnswerBytes);
  auto body = [delegate, gate, maxBytes](Pending* t) {
    LOGI("UrlRequestThreadStatic begin...");
    std::string response;
    AnswerTarget target{&response, t->sink.get(), maxBytes};
    SetAnswerBound(t->handle, maxBytes);
    curl_easy_setopt(t->handle, CURLOPT_WRITEFUNCTION, &WriteAnswer);
    curl_easy_setopt(t->handle, CURLOPT_WRITEDATA, &target);
    int status = kStatusBodySourceFailed;
    if (OpenSource(t)) {
      CURLcode rc = curl_easy_perform(t->handle);
      LOGI("curl perform ret=%d, response length=%zu", static_cast<int>(rc), target.given);
      status = t->sourceFailed ? kStatusBodySourceFailed : MappedCode(rc, maxBytes);
    }
    if (status == kStatusBodySourceFailed) LOGE("the request body could not be read, transfer stopped");
    if (!delegate) return;
    HttpResponse r;
    r.body = std::move(response);
    r.sink = t->sink;
    Gated(*gate, [&] { delegate->onDidRecvResopnse(status, r); });
  };
  StartTransfer(std::move(p), body, [delegate, gate] {
    if (delegate) Gated(*gate, [&] { delegate->onDidRecvResopnse(1, HttpResponse()); });
  });
}

// ---------------------------------------------------------------------------------------------
// XBStreamHttpRequest

namespace {

struct StreamTarget {
  XBStreamHttpDelegate* delegate;
  Gate* gate;
  const Pending* transfer;
  size_t maxBytes;
  size_t given;
};

size_t StreamBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<StreamTarget*>(user);
  // A short count stops the transfer: also once it has been cancelled, so that no body piece
  // reaches the delegate after Reset.
  if (!data || !t || !t->delegate || t->transfer->cancel->load()) return 0;
  if (size * count > t->maxBytes - t->given) {
    LogAnswerTooLong(t->maxBytes);
    return 0;
  }
  size_t taken = 0;
  Gated(*t->gate, [&] {
    t->delegate->onDidRecvData(data, static_cast<int>(size * count));
    taken = size * count;
  });
  t->given += taken;
  return taken;
}

size_t StreamHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<StreamTarget*>(user);
  if (!data || !t || !t->delegate) return 0;
  size_t taken = 0;
  Gated(*t->gate, [&] {
    t->delegate->onDidRecvHeader(data, static_cast<int>(size * count));
    taken = size * count;
  });
  return taken;
}

}  // namespace

int XBStreamHttpRequest::InitWithURL(const char* url, int timeoutMs, XBStreamHttpDelegate* delegate, int flag) {
  if (m_core.Init(url, timeoutMs) != 0) return -1;
  m_delegate = delegate;
  return 0;
}

int XBStreamHttpRequest::Post() {
  SendRequest();
  return 0;
}

int XBStreamHttpRequest::Reset() {
  m_core.Cancel();
  return -1;
}

void XBStreamHttpRequest::SendRequest() {
  std::unique_ptr<Pending> p = m_core.TakeForPost();
  if (!p) return;
  XBStreamHttpDelegate* delegate = m_delegate;
  std::shared_ptr<Gate> gate = m_core.gate();
  const size_t maxBytes = AnswerBound(m_maxAnswerBytes);
  auto body = [delegate, gate, maxBytes](Pending* t) {
    LOGI("UrlRequestThreadStream begin...");
    StreamTarget target{delegate, gate.get(), t, maxBytes, 0};
    SetAnswerBound(t->handle, maxBytes);
    curl_easy_setopt(t->handle, CURLOPT_WRITEFUNCTION, &StreamBody);
    curl_easy_setopt(t->handle, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(t->handle, CURLOPT_HEADERFUNCTION, &StreamHeader);
    curl_easy_setopt(t->handle, CURLOPT_HEADERDATA, &target);
    CURLcode rc = curl_easy_perform(t->handle);
    LOGI("curl perform ret=%d", static_cast<int>(rc));
    if (!delegate) return;
    int status = MappedCode(rc, maxBytes);
    Gated(*gate, [&] { delegate->onDidRecvResopnse(status); });
  };
  StartTransfer(std::move(p), body, [delegate, gate] {
    if (delegate) Gated(*gate, [&] { delegate->onDidRecvResopnse(1); });
  });
}

// ---------------------------------------------------------------------------------------------
// RSTSHttpRequest

struct RSTSHttpRequest::Shared {
  platform::GuardedSection queueLock{true};
  std::deque<RSTSHttpTask> tasks;  // under queueLock
  std::string url;                 // under queueLock
  int timeoutMs = 0;               // under queueLock
  RSTSHttpDelegate* delegate = nullptr;  // under queueLock
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<size_t> maxAnswerBytes{kDefaultMaxAnswerBytes};
  Gate gate;
};

namespace {

void DealTask(RSTSHttpRequest::Shared* s, const RSTSHttpTask& task, const std::string& url, int timeoutMs,
              RSTSHttpDelegate* delegate) {
  std::string response;
  int status = 1;
  // The time-out is taken in whole seconds.
  std::unique_ptr<Pending> p = MakePending(url.c_str(), (timeoutMs / 1000) * 1000);
  if (!p) {
    LOGE("curl_easy_init fail");
  } else {
    p->headers = curl_slist_append(nullptr, ("Authorization:" + task.authorization).c_str());
    if (p->headers) curl_slist_append(p->headers, "Connection:keep-alive");
    p->body = task.body;
    PreparePost(p.get(), &s->gate);
    AnswerTarget target{&response, nullptr, s->maxAnswerBytes.load()};
    SetAnswerBound(p->handle, target.maxBytes);
    curl_easy_setopt(p->handle, CURLOPT_WRITEFUNCTION, &WriteAnswer);
    curl_easy_setopt(p->handle, CURLOPT_WRITEDATA, &target);
    CURLcode rc = curl_easy_perform(p->handle);
    LOGI("curl perform ret=%d, response length=%zu", static_cast<int>(rc), response.size());
    status = MappedCode(rc, target.maxBytes);
    p.reset();
  }
  if (delegate) Gated(s->gate, [&] { delegate->onDidRecvResopnse(status, task.seq, task.end, response.c_str()); });
}

int RSTSTaskThread(std::shared_ptr<RSTSHttpRequest::Shared> s) {
  while (!s->stop.load()) {
    RSTSHttpTask task;
    std::string url;
    int timeoutMs = 0;
    RSTSHttpDelegate* delegate = nullptr;
    bool have = false;
    {
      platform::GuardedLock g(s->queueLock);
      if (!s->tasks.empty()) {
        task = std::move(s->tasks.front());
        s->tasks.pop_front();
        have = true;
        url = s->url;
        timeoutMs = s->timeoutMs;
        delegate = s->delegate;
        // Nothing queued after the last task could be performed: refuse it from now on.
        if (task.end == 1) s->running.store(false);
      }
    }
    if (!have) {
      platform::SleepMs(10);
      continue;
    }
    DealTask(s.get(), task, url, timeoutMs, delegate);
    if (task.end == 1) break;
  }
  // running was cleared when the last task was taken (or the owner is going away); clearing it
  // here could end a session that InitWithURL started meanwhile.
  LOGI("RSTS Thread exit");
  return 0;
}

}  // namespace

RSTSHttpRequest::RSTSHttpRequest() : m_shared(std::make_shared<Shared>()) {}

RSTSHttpRequest::~RSTSHttpRequest() {
  m_shared->stop.store(true);
  m_shared->gate.Close();
  if (m_thread.Held() && !m_thread.Join(2000)) {
    LOGE("RSTS thread did not end within 2000 ms; detaching it");
    m_thread.Detach();
  }
}

int RSTSHttpRequest::InitWithURL(const char* url, int timeoutMs, RSTSHttpDelegate* delegate) {
  CurlGlobalInit();
  {
    platform::GuardedLock g(m_shared->queueLock);
    m_shared->url = url ? url : "";
    m_shared->timeoutMs = timeoutMs;
    m_shared->delegate = delegate;
    if (m_shared->running.load()) return 0;
    m_shared->running.store(true);
  }
  // A previous thread has taken its last task; let it finish on its own.
  if (m_thread.Held() && !m_thread.Join(0)) m_thread.Detach();
  std::shared_ptr<Shared> s = m_shared;
  if (!m_thread.Start([s]() { return RSTSTaskThread(s); })) {
    m_shared->running.store(false);
    LOGE("_beginthreadex fail");
    return -1;
  }
  return 0;
}

int RSTSHttpRequest::AddTask(const char* authorization, const char* body, int seq, int end) {
  platform::GuardedLock g(m_shared->queueLock);
  if (!m_shared->running.load()) return -1;
  RSTSHttpTask t;
  t.seq = seq;
  t.end = end;
  t.authorization = authorization ? authorization : "";
  t.body = body ? body : "";
  m_shared->tasks.push_back(std::move(t));
  return 0;
}

bool RSTSHttpRequest::IsRunning() const { return m_shared->running.load(); }

void RSTSHttpRequest::SetMaxAnswerBytes(size_t maxBytes) { m_shared->maxAnswerBytes.store(AnswerBound(maxBytes)); }

}  // namespace zorvan
