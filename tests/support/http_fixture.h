// A loopback HTTP(S) server for tests that stands in for the operator's web services (configuration
// service, log collector, message store, speech and report services). It listens on 127.0.0.1 on
// a port chosen by the system, answers each path from a script, logs every request, can stream
// chunked answers and can stall. In HTTPS mode it presents a certificate signed by a test
// certificate authority generated during the test run.
//
//   nvtest::HttpFixture server(nvtest::HttpFixture::kHttps);
//   server.Script("/evlog/report", {{200, "{\"ret\":0,\"msg\":\"success\"}"}});
//   std::string url = server.RouteHost("log.nimbrel.test") + "/evlog/report";
//   // ... run the client against url ...
//   server.WaitForRequests(1, 5000);
//   auto reqs = server.Requests();
//
// RouteHost sets the library settings http.connect-to and http.ca-bundle so that a URL naming
// the host reaches this server and trusts the test authority; the destructor clears them.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nvtest {

struct HttpAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // When not empty the answer is sent with chunked transfer encoding, one chunk per entry (body
  // is ignored), waiting chunkDelayMs before each chunk.
  std::vector<std::string> chunks;
  int chunkDelayMs = 0;
  // Waits this long before answering; -1 waits until ReleaseStalls. A server that stops while
  // waiting answers 503 (or ends the chunked body).
  int stallMs = 0;
  // When 0 or more, the answer announces the whole body's length but sends only its first
  // cutAfter bytes and then closes the connection: a transfer cut mid-body (0: no body at all).
  int cutAfter = -1;
  // When above 0, the body is this many bytes made while they are sent (body, repeated, or zero
  // bytes when it is empty), announced by Content-Length or, with floodChunked, sent chunked: a
  // hostile server's endless answer that the fixture itself never holds.
  size_t floodBytes = 0;
  bool floodChunked = false;

  HttpAnswer() = default;
  HttpAnswer(int s, std::string b) : status(s), body(std::move(b)) {}
};

struct HttpLoggedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, with the query
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;  // empty for multipart bodies: see parts
  struct Part {
    std::string name, filename, contentType, content;
  };
  std::vector<Part> parts;  // multipart/form-data bodies, part by part
  // First value of a header (names compared without regard to case), empty when absent.
  std::string Header(const std::string& name) const;
};

// The process-wide test certificate authority and the server certificate it signed (names
// 127.0.0.1, localhost, *.nimbrel.test and *.speech.nimbrel.test), generated on first use into a
// temporary folder.
struct TestCertificates {
  std::string caFile;      // PEM of the authority (for http.ca-bundle)
  std::string certFile;    // PEM of the server certificate
  std::string keyFile;     // PEM of the server key
  std::string otherCaFile; // PEM of an unrelated authority (for verification failures)
  static const TestCertificates& Get();
};

class HttpFixture {
 public:
  enum Mode { kHttp, kHttps };
  explicit HttpFixture(Mode mode = kHttp);
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  int port() const { return m_port; }
  bool tls() const { return m_mode == kHttps; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>" (the certificate names 127.0.0.1).
  std::string BaseUrl() const;
  // Routes host:port to this server (http.connect-to), trusts the test authority
  // (http.ca-bundle) and returns "https://<host>" (or http) for building URLs.
  std::string RouteHost(const std::string& host, int port = 0);

  // Answers for a path: each request takes the next one; the last one repeats.
  void Script(const std::string& path, std::vector<HttpAnswer> answers);
  // A computed answer for a path (takes precedence over a script).
  void Handle(const std::string& path, std::function<HttpAnswer(const HttpLoggedRequest&)> fn);
  // Paths without an answer get 404 with an empty body.

  std::vector<HttpLoggedRequest> Requests() const;
  std::vector<HttpLoggedRequest> RequestsFor(const std::string& path) const;
  size_t RequestCount() const;
  // True when at least n requests arrived within timeoutMs.
  bool WaitForRequests(size_t n, int timeoutMs) const;
  // Ends the stalls and chunk delays of every request that has arrived so far.
  void ReleaseStalls();

  // A port on 127.0.0.1 that nothing listens on (bound, read back and closed).
  static int UnusedPort();

 private:
  struct Impl;
  HttpAnswer NextAnswer(const HttpLoggedRequest& req);
  // Waits ms (-1: until released) or until a ReleaseStalls since generation gen; false when the
  // server is stopping.
  bool Pause(int ms, uint64_t gen);

  Mode m_mode;
  int m_port = 0;
  std::unique_ptr<Impl> m_impl;
  std::thread m_thread;
  bool m_routed = false;

  mutable std::mutex m_mu;
  mutable std::condition_variable m_cv;
  std::vector<HttpLoggedRequest> m_log;
  std::map<std::string, std::vector<HttpAnswer>> m_scripts;
  std::map<std::string, size_t> m_scriptPos;
  std::map<std::string, std::function<HttpAnswer(const HttpLoggedRequest&)>> m_handlers;
  uint64_t m_releaseGen = 0;
  bool m_stopping = false;
};

}  // namespace nvtest
