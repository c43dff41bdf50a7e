/*
 * Runs an httplib server on a background thread and answers each request from a handler or script
 * registered for its path, over plain HTTP or over TLS with certificates made on first use. The
 * serve lambda in the constructor is the centre: it gets an answer from NextAnswer, logs the
 * request, waits if the answer stalls, then sends the body as a flood, a cut transfer, plain
 * content or delayed chunks. Server threads and the test share the log, the scripts, the release
 * generation and the stopping flag under m_mu. m_cv signals both new log entries and ended waits.
 * RouteHost also changes process-wide settings, which the destructor clears.
 */
#include "tests/support/http_fixture.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "tests/support/test_support.h"
#include "utils/src/common/settings.h"

namespace nvtest {

// ---------------------------------------------------------------------------------------------
// Test certificate authority

namespace {

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

// Adds one extension written in OpenSSL's text form. For a self-signed certificate, issuer is cert
// itself.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate extension");
  // The certificate stores its own copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed authority; otherwise the result is a server certificate signed
// with issuerKey. The caller frees the certificate.
X509* NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a small clock difference does not make a new certificate "not yet
  // valid".
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (issuer) {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(cert, signer, NID_ext_key_usage, "serverAuth");
    // A wildcard stands for a single label: *.nimbrel.test does not match a.speech.nimbrel.test,
    // hence the second wildcard.
    AddExt(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:*.nimbrel.test,DNS:*.speech.nimbrel.test");
    AddExt(cert, signer, NID_subject_key_identifier, "hash");
    AddExt(cert, signer, NID_authority_key_identifier, "keyid:always");
  } else {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid:always" copies this identifier from its issuer; without it
    // that extension could not be built and AddExt would throw.
    AddExt(cert, signer, NID_subject_key_identifier, "hash");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

// Either pointer may be null, and that part is then left out. The key is written unencrypted, as
// no cipher is given.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

const TestCertificates& TestCertificates::Get() {
  static TempDir dir;  // removed at process exit
  // Initialising a local static runs the lambda once, even when several threads make the first
  // call together; the others wait for it. If it throws, the next call tries again.
  static const TestCertificates certs = [] {
    TestCertificates c;
    c.caFile = dir.File("test-ca.pem");
    c.certFile = dir.File("server.pem");
    c.keyFile = dir.File("server.key");
    c.otherCaFile = dir.File("other-ca.pem");
    EVP_PKEY* caKey = NewKey();
    X509* ca = NewCert(caKey, "NimbrelVoice Test CA", nullptr, nullptr, 1);
    EVP_PKEY* key = NewKey();
    X509* cert = NewCert(key, "127.0.0.1", ca, caKey, 2);
    EVP_PKEY* otherKey = NewKey();
    X509* other = NewCert(otherKey, "Unrelated Test CA", nullptr, nullptr, 3);
    WritePem(c.caFile, ca, nullptr);
    WritePem(c.certFile, cert, nullptr);
    WritePem(c.keyFile, nullptr, key);
    WritePem(c.otherCaFile, other, nullptr);
    // The files now hold all that is needed; the result carries paths, not OpenSSL objects.
    X509_free(ca);
    X509_free(cert);
    X509_free(other);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(key);
    EVP_PKEY_free(otherKey);
    return c;
  }();
  return certs;
}

// ---------------------------------------------------------------------------------------------
// Server

std::string HttpLoggedRequest::Header(const std::string& name) const {
  // A linear search, because the map orders names with regard to case: find("content-type") would
  // miss "Content-Type".
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

struct HttpFixture::Impl {
  std::unique_ptr<httplib::Server> server;
};

HttpFixture::HttpFixture(Mode mode) : m_mode(mode), m_impl(new Impl) {
  if (mode == kHttps) {
    const TestCertificates& c = TestCertificates::Get();
    m_impl->server.reset(new httplib::SSLServer(c.certFile.c_str(), c.keyFile.c_str()));
  } else {
    m_impl->server.reset(new httplib::Server());
  }
  httplib::Server& s = *m_impl->server;
  // One request per connection: a client has to connect anew for each request.
  s.set_keep_alive_max_count(1);
  auto serve = [this](const httplib::Request& req, httplib::Response& res, HttpLoggedRequest logged) {
    logged.method = req.method;
    logged.path = req.path;
    logged.target = req.target;
    for (const auto& h : req.headers) logged.headers.emplace(h.first, h.second);
    // Called before m_mu is taken, since NextAnswer locks it itself. A handler therefore runs
    // before its own request appears in the log.
    HttpAnswer a = NextAnswer(logged);
    uint64_t gen;  // a release from the moment the request is seen ends its waits
    {
      std::lock_guard<std::mutex> g(m_mu);
      m_log.push_back(logged);
      // Read under the same lock as the log entry: a test that sees the request in the log and
      // then calls ReleaseStalls is sure to raise the generation past this value.
      gen = m_releaseGen;
    }
    m_cv.notify_all();
    // A negative stall also waits here. Pause returns false when the server is stopping, and a
    // release lets the scripted answer go out as usual.
    if (a.stallMs != 0 && !Pause(a.stallMs, gen)) {
      res.status = 503;
      return;
    }
    res.status = a.status;
    for (const auto& h : a.headers) res.set_header(h.first, h.second);
    if (a.floodBytes > 0) {
      // One block of whole patterns, about 64 KB, sent again and again.
      const std::string pattern = a.body.empty() ? std::string(1, '\0') : a.body;
      // Shared ownership, because httplib calls the content provider after this handler has
      // returned and its locals are gone. The block ends on a pattern boundary, so starting it
      // over continues the pattern without a seam.
      auto block = std::make_shared<std::string>();
      while (block->size() < 64 * 1024) *block += pattern;
      const size_t total = a.floodBytes;
      auto piece = [block, total](size_t offset, size_t length, httplib::DataSink& sink) {
        const size_t at = offset % block->size();
        // Stops at the end of the block, of the requested range or of the flood, whichever is
        // nearest. With a block of 65536 bytes, offset 70000 starts at 4464 and can write up to
        // 61072 bytes.
        const size_t n = std::min({length, block->size() - at, total - offset});
        return sink.write(block->data() + at, n);
      };
      if (a.floodChunked) {
        res.set_chunked_content_provider(a.contentType, [piece, total](size_t offset, httplib::DataSink& sink) {
          // Writes at most one block per call. The call that finds offset at total writes nothing
          // and ends the body.
          if (offset < total && !piece(offset, total - offset, sink)) return false;
          if (offset >= total) sink.done();
          return true;
        });
      } else {
        res.set_content_provider(total, a.contentType, piece);
      }
    } else if (a.cutAfter >= 0 && a.chunks.empty()) {
      auto body = std::make_shared<std::string>(a.body);
      // With a 10-byte body and cutAfter 4, a length of 10 is announced, the first call writes 4
      // bytes and the call at offset 4 fails. A cutAfter beyond the body is limited to its size.
      const size_t cut = std::min(static_cast<size_t>(a.cutAfter), body->size());
      res.set_content_provider(body->size(), a.contentType,
                               [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // closes the connection
                                 return sink.write(body->data() + offset, std::min(length, cut - offset));
                               });
    } else if (a.chunks.empty()) {
      res.set_content(a.body, a.contentType);
    } else {
      auto chunks = std::make_shared<std::vector<std::string>>(a.chunks);
      int delay = a.chunkDelayMs;
      res.set_chunked_content_provider(a.contentType, [this, chunks, delay, gen](size_t, httplib::DataSink& sink) {
        // One call sends all the chunks, so the offset is not used.
        for (const auto& c : *chunks) {
          // After a release the generation stays different from gen, so the remaining delays end
          // at once. A stopping server breaks off the body without its final chunk.
          if (delay > 0 && !Pause(delay, gen)) return false;
          if (!sink.write(c.data(), c.size())) return false;
        }
        sink.done();
        return true;
      });
    }
  };
  // Every method and path reaches the script. Bodies are read through a content reader, which
  // takes any size and type (the plain handler refuses form-encoded bodies above 8 KB).
  auto plain = [serve](const httplib::Request& req, httplib::Response& res) {
    HttpLoggedRequest logged;
    logged.body = req.body;
    serve(req, res, std::move(logged));
  };
  auto withBody = [serve](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    HttpLoggedRequest logged;
    // For multipart data the first callback opens a part and the second appends to the latest one,
    // as content may arrive in several pieces.
    if (req.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& part) {
            logged.parts.push_back({part.name, part.filename, part.content_type, std::string()});
            return true;
          },
          [&](const char* data, size_t n) {
            logged.parts.back().content.append(data, n);
            return true;
          });
    } else {
      read([&](const char* data, size_t n) {
        logged.body.append(data, n);
        return true;
      });
    }
    serve(req, res, std::move(logged));
  };
  s.Get(".*", plain).Delete(".*", plain).Post(".*", withBody).Put(".*", withBody).Patch(".*", withBody);
  // Bound before the thread starts, so that m_port is known when the constructor returns.
  m_port = s.bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("test HTTP server cannot bind");
  m_thread = std::thread([&s]() { s.listen_after_bind(); });
  // Waits up to about a second for the accept loop, so that a fixture destroyed soon afterwards
  // stops a server that is already running.
  for (int i = 0; i < 500 && !s.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The flag and the wake-up come before stop and join: a request stalled with -1 would otherwise
// keep its server thread waiting and the join would not return.
HttpFixture::~HttpFixture() {
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_stopping = true;
  }
  m_cv.notify_all();
  m_impl->server->stop();
  if (m_thread.joinable()) m_thread.join();
  if (m_routed) {
    zorvan::ClearSetting("http.connect-to");
    zorvan::ClearSetting("http.ca-bundle");
  }
}

std::string HttpFixture::BaseUrl() const {
  return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string HttpFixture::RouteHost(const std::string& host, int port) {
  if (port <= 0) port = tls() ? 443 : 80;
  std::string entry = host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(m_port);
  std::string cur = zorvan::GetSetting("http.connect-to", "");
  // Appended after a comma, so hosts routed earlier keep working.
  zorvan::SetSetting("http.connect-to", cur.empty() ? entry : cur + "," + entry);
  if (tls()) zorvan::SetSetting("http.ca-bundle", TestCertificates::Get().caFile);
  m_routed = true;
  std::string url = std::string(tls() ? "https" : "http") + "://" + host;
  if (port != (tls() ? 443 : 80)) url += ":" + std::to_string(port);
  return url;
}

void HttpFixture::Script(const std::string& path, std::vector<HttpAnswer> answers) {
  std::lock_guard<std::mutex> g(m_mu);
  m_scripts[path] = std::move(answers);
  // A new script starts from its first answer, even if the path was requested before.
  m_scriptPos[path] = 0;
}

// The function runs on a server thread without m_mu held, so it may call Requests or
// ReleaseStalls; simultaneous requests may run it in parallel.
void HttpFixture::Handle(const std::string& path, std::function<HttpAnswer(const HttpLoggedRequest&)> fn) {
  std::lock_guard<std::mutex> g(m_mu);
  m_handlers[path] = std::move(fn);
}

HttpAnswer HttpFixture::NextAnswer(const HttpLoggedRequest& req) {
  std::function<HttpAnswer(const HttpLoggedRequest&)> fn;
  {
    std::lock_guard<std::mutex> g(m_mu);
    auto h = m_handlers.find(req.path);
    if (h != m_handlers.end()) {
      fn = h->second;
    } else {
      auto s = m_scripts.find(req.path);
      if (s == m_scripts.end() || s->second.empty()) return HttpAnswer(404, "");
      size_t& pos = m_scriptPos[req.path];
      // With two answers, requests one and two take indexes 0 and 1; the third finds pos at 2 and
      // takes index 1 again.
      HttpAnswer a = s->second[pos < s->second.size() ? pos : s->second.size() - 1];
      ++pos;
      return a;
    }
  }
  // Called on a copy after the lock is gone: m_mu is not recursive, and Handle may replace the
  // entry meanwhile.
  return fn(req);
}

// A timeout and a release both return true. Comparing generations instead of testing a flag means
// that a release needs no reset.
bool HttpFixture::Pause(int ms, uint64_t gen) {
  std::unique_lock<std::mutex> g(m_mu);
  auto released = [&] { return m_stopping || m_releaseGen != gen; };
  if (ms < 0)
    m_cv.wait(g, released);
  else
    m_cv.wait_for(g, std::chrono::milliseconds(ms), released);
  return !m_stopping;
}

void HttpFixture::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> g(m_mu);
    // Requests logged from now on read the new generation and wait their full stall.
    ++m_releaseGen;
  }
  m_cv.notify_all();
}

std::vector<HttpLoggedRequest> HttpFixture::Requests() const {
  std::lock_guard<std::mutex> g(m_mu);
  // A copy, so the caller can examine it while further requests are logged.
  return m_log;
}

std::vector<HttpLoggedRequest> HttpFixture::RequestsFor(const std::string& path) const {
  std::vector<HttpLoggedRequest> out;
  std::lock_guard<std::mutex> g(m_mu);
  for (const auto& r : m_log)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t HttpFixture::RequestCount() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_log.size();
}

// Counts requests for all paths since construction and returns at once if n are already logged.
bool HttpFixture::WaitForRequests(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> g(m_mu);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_log.size() >= n; });
}

// Binding to port 0 lets the system choose; getsockname reads the choice back. Returns 0 if a step
// fails.
int HttpFixture::UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace nvtest
