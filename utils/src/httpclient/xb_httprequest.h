// HTTP(S) POST requests over libcurl's easy interface.
//
// XBHttpRequest        one POST at a time on a thread of its own; the whole answer body goes to an
//                      XBHttpDelegate with a status code.
// XBStreamHttpRequest  the same, but header lines and body pieces go to an XBStreamHttpDelegate
//                      as they arrive.
// RSTSHttpRequest      one long-lived task thread that performs queued POSTs in order against
//                      one URL, with an authorization header per task.
//
// Status given to every delegate: 0 when the transfer completed (whatever the HTTP status of the
// answer), 1..11 when libcurl returned that code, 1 for every other libcurl error (time-outs
// included), when the request thread could not be started, when the answer body was longer
// than the request's bound and when an answer sink refused a piece; 10 (kStatusBodySourceFailed)
// when a body source could not give its body.
//
// Bodies too large to hold: an XBHttpRequest may take its request body from an XBHttpBodySource
// (read while it is sent) and hand its answer body to an XBAnswerSink (piece by piece as it
// arrives) instead of collecting it. Both belong to one transfer and live as long as it does.
//
// Answer bound: every request takes at most kDefaultMaxAnswerBytes of answer body unless its
// owner names its own bound (SetMaxAnswerBytes, from what the service's answer can hold). An
// answer that announces a longer body is refused before its body is read; one that sends more
// (chunked, or beyond what it announced) is stopped at the bound. Nothing past the bound is kept
// or handed to a delegate.
//
// Every transfer owns copies of its URL, headers and body: the caller may free or reuse its
// buffers as soon as the call returns. Peer and host verification are always on. Two settings
// serve users behind their own certificate authority and tests:
//   http.ca-bundle   path of a PEM bundle used instead of the system trust store
//   http.connect-to  libcurl connect-to entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT", separated
//                    by "," or ";": the URL keeps its host name, Host header and TLS name while
//                    the connection goes to the other address.
//
// Delegates run on the transfer's thread. Destroying a request object closes its gate: no
// delegate call starts after the destructor returned (one that is running finishes first), and a
// transfer still under way is aborted at its next progress check.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread.h"

struct curl_slist;

namespace zorvan {

// The answer bound of a request whose owner names none.
constexpr size_t kDefaultMaxAnswerBytes = 64 * 1024;
// The status of a transfer whose body source failed (it opens or reads nothing more).
constexpr int kStatusBodySourceFailed = 10;

// Takes the answer body of one transfer piece by piece, on the transfer's thread, before the
// delegate hears the transfer's end. Write returning false stops the transfer (status 1).
class XBAnswerSink {
 public:
  virtual ~XBAnswerSink() = default;
  virtual bool Write(const char* data, size_t length) = 0;
};

// Gives the request body of one transfer while it is sent, on the transfer's thread. Open runs
// first and returns the body's length (sent as Content-Length), or -1 when there is no body to
// send; Read then fills up to `max` bytes in order and returns the count (0 only past the last
// byte), or -1 when the body cannot go on; Rewind starts the body again (libcurl may send it a
// second time) and returns false when it cannot. Any failure ends the transfer with status 10.
class XBHttpBodySource {
 public:
  virtual ~XBHttpBodySource() = default;
  virtual int64_t Open() = 0;
  virtual int64_t Read(char* out, size_t max) = 0;
  virtual bool Rewind() = 0;
};

// The answer record handed to XBHttpDelegate. XBHttpRequest fills only the body (or sink); the
// real-time speech-to-text proxy also fills status (200).
struct HttpResponse {
  std::string target;                  // empty
  std::string version = "HTTP/1.1";
  std::string reason;                  // empty
  int reserved1 = 0;
  int reserved2 = 0;
  int status = 0;
  std::string body;                    // empty when a sink took it
  std::map<std::string, std::string> headers;  // empty
  std::shared_ptr<XBAnswerSink> sink;  // the transfer's sink (SetAnswerSink), else null
};

class XBHttpDelegate {
 public:
  virtual void onDidRecvResopnse(int status, const HttpResponse& response) = 0;
  virtual ~XBHttpDelegate() = default;
};

class XBStreamHttpDelegate {
 public:
  virtual void onDidRecvResopnse(int status) = 0;
  virtual void onDidRecvData(const char* data, int length) = 0;
  virtual void onDidRecvHeader(const char* data, int length) = 0;
  virtual ~XBStreamHttpDelegate() = default;
};

class RSTSHttpDelegate {
 public:
  virtual void onDidRecvResopnse(int status, int seq, int end, const char* response) = 0;
  virtual ~RSTSHttpDelegate() = default;
};

namespace httpdetail {
struct Gate;
struct Pending;

// What XBHttpRequest and XBStreamHttpRequest share: the transfer being prepared and the gate of
// their delegate calls.
class RequestCore {
 public:
  RequestCore();
  ~RequestCore();
  RequestCore(const RequestCore&) = delete;
  RequestCore& operator=(const RequestCore&) = delete;
  int Init(const char* url, int timeoutMs);
  int AddHeader(const char* key, const char* value);
  int SetData(const char* body, int length);
  int SetBodySource(std::unique_ptr<XBHttpBodySource> source);
  int SetAnswerSink(std::shared_ptr<XBAnswerSink> sink);
  // The prepared transfer, its POST options set (null when none); the core is empty afterwards.
  std::unique_ptr<Pending> TakeForPost();
  // Drops a prepared transfer and cancels the last posted one (callable from any thread).
  void Cancel();
  const std::shared_ptr<Gate>& gate() const { return m_gate; }

 private:
  std::unique_ptr<Pending> m_pending;
  curl_slist* m_headers = nullptr;
  std::shared_ptr<Gate> m_gate;
  std::mutex m_cancelMu;
  std::shared_ptr<std::atomic<bool>> m_lastCancel;  // under m_cancelMu
};
}  // namespace httpdetail

// Calling order: InitWithURL, any AddHeader, SetData, Post. One object carries one transfer at a
// time from InitWithURL to Post; after Post it may be set up for the next one at once.
class XBHttpRequest {
 public:
  XBHttpRequest() = default;
  XBHttpRequest(const XBHttpRequest&) = delete;
  XBHttpRequest& operator=(const XBHttpRequest&) = delete;

  // timeoutMs is the whole transfer's limit (10000 when not above 0); flag is unused.
  // -1 when no easy handle could be made ("curl_easy_init fail").
  int InitWithURL(const char* url, int timeoutMs, XBHttpDelegate* delegate, int flag);
  // -1 for a null key. Header values of secret keys (Authorization, tokens, signatures, keys,
  // cookies) never reach the log.
  int AddHeader(const char* key, const char* value) { return m_core.AddHeader(key, value); }
  // -1 before InitWithURL. The body is copied.
  int SetData(const char* body, int length) { return m_core.SetData(body, length); }
  // In place of SetData: the transfer being prepared takes its body from the source, which it
  // owns from now on. -1 (the source dropped) before InitWithURL.
  int SetBodySource(std::unique_ptr<XBHttpBodySource> source) { return m_core.SetBodySource(std::move(source)); }
  // The transfer being prepared gives its answer body to the sink instead of collecting it; the
  // delegate then receives the sink in HttpResponse::sink with an empty body. The answer bound
  // still applies. -1 before InitWithURL.
  int SetAnswerSink(std::shared_ptr<XBAnswerSink> sink) { return m_core.SetAnswerSink(std::move(sink)); }
  // Starts the transfer on its own thread; 0. Without a prepared transfer nothing is sent and no
  // delegate is called.
  int Post();
  // The longest answer body the transfers posted from now on collect (0 restores
  // kDefaultMaxAnswerBytes). A longer answer stops its transfer, which then reports status 1 with
  // the bytes so far (none when the answer announced its length).
  void SetMaxAnswerBytes(size_t maxBytes) { m_maxAnswerBytes = maxBytes; }

 private:
  void SendRequest();

  XBHttpDelegate* m_delegate = nullptr;
  size_t m_maxAnswerBytes = kDefaultMaxAnswerBytes;
  httpdetail::RequestCore m_core;
};

class XBStreamHttpRequest {
 public:
  XBStreamHttpRequest() = default;
  XBStreamHttpRequest(const XBStreamHttpRequest&) = delete;
  XBStreamHttpRequest& operator=(const XBStreamHttpRequest&) = delete;

  int InitWithURL(const char* url, int timeoutMs, XBStreamHttpDelegate* delegate, int flag);
  int AddHeader(const char* key, const char* value) { return m_core.AddHeader(key, value); }
  int SetData(const char* body, int length) { return m_core.SetData(body, length); }
  int Post();
  // Cancels the transfer under way: it passes no further body piece to the delegate and ends at
  // its next piece or progress check (about a second at most while the server is silent),
  // reporting status 1 through onDidRecvResopnse. Callable from another thread while the
  // transfer runs. A transfer set up but not posted is dropped. Always -1.
  int Reset();
  // The most body bytes the transfers posted from now on pass to the delegate, all pieces
  // together (0 restores kDefaultMaxAnswerBytes); the piece that would pass it is not given and
  // the transfer ends with status 1.
  void SetMaxAnswerBytes(size_t maxBytes) { m_maxAnswerBytes = maxBytes; }

 private:
  void SendRequest();

  XBStreamHttpDelegate* m_delegate = nullptr;
  size_t m_maxAnswerBytes = kDefaultMaxAnswerBytes;
  httpdetail::RequestCore m_core;
};

struct RSTSHttpTask {
  int seq = 0;  // the caller's request number
  int end = 0;  // 1 marks the last task
  std::string authorization;
  std::string body;
};

class RSTSHttpRequest {
 public:
  RSTSHttpRequest();
  // Stops the task thread after its current task (aborting a transfer under way); no delegate
  // call starts after it returned.
  ~RSTSHttpRequest();
  RSTSHttpRequest(const RSTSHttpRequest&) = delete;
  RSTSHttpRequest& operator=(const RSTSHttpRequest&) = delete;

  // Stores the three and starts the task thread; -1 when it cannot be started. While a thread
  // already runs, only the stored values change.
  int InitWithURL(const char* url, int timeoutMs, RSTSHttpDelegate* delegate);
  // Queues one POST; -1 unless the task thread runs. After a task with end 1 has been taken the
  // thread ends and AddTask returns -1 until InitWithURL is called again.
  int AddTask(const char* authorization, const char* body, int seq, int end);
  bool IsRunning() const;
  // As XBHttpRequest::SetMaxAnswerBytes, for the tasks performed from now on.
  void SetMaxAnswerBytes(size_t maxBytes);

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
  platform::Thread m_thread;
};

// The options every transfer of the library shares, for a caller that drives an easy handle of
// its own: http and https only, peer and host verified, http.ca-bundle, http.connect-to, no
// signals, a connect time-out of 3 s. Returns the connect-to list that the handle now uses (null
// when the setting is empty); the caller frees it with curl_slist_free_all after the handle.
curl_slist* SetSharedTransferOptions(void* easyHandle);
// Maps a libcurl result to the status given to delegates (0, 1..11, else 1).
int HttpStatusFromCurl(int code);
// The URL as it may be logged: user information, query and fragment removed.
std::string RedactUrlForLog(const std::string& url);

}  // namespace zorvan
