// A loopback message store for tests, on the HTTPS fixture: it reads the message body format
// (pairs of a 4-byte big-endian key length, the key, a 4-byte big-endian value length and the
// value), keeps uploaded files under the ids it hands out, answers downloads with their data,
// and fails as scripted per address. Its addresses are host names of the test domain on the
// fixture's own port; the library reaches them through http.connect-to (RouteAddresses) and
// builds them from the access-server form with message.store-port set to port().
//
//   nvtest::MessageStoreFixture store;
//   store.RouteAddresses();                            // s0..s3.nimbrel.test:<port> -> here
//   zorvan::SetSetting("message.store-port", std::to_string(store.port()));
//   accessServer.SetAuthKey({"a1b2", "5f", store.AccessIps()});
//   store.Fail(store.Host(0), nvtest::MessageStoreFixture::kDrop);  // the first address fails
//
// Uploads ("/asn.com/upload_common_file") need "filedata" whose MD5 is "filemd5" and whose size is
// "totalsize", and the auth key set with ExpectAuthKey (when one is set); they are answered with
// "retcode" 0 and a new "fileid". Downloads ("/asn.com/download_common_file") of a known "fileid"
// are answered with "retcode" 0, "totalsize" and "filedata"; others with "retcode" 404 alone.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_fixture.h"

namespace nvtest {

class MessageStoreFixture {
 public:
  enum Failure {
    kDrop,         // the connection closes before any answer byte
    kCutBody,      // half of the answer body, then the connection closes
    kNoFileId,     // an upload is answered with retcode 0 and no file id
    kShortData,    // a download answer's totalsize exceeds its filedata
    kServerError,  // HTTP 500 with a body that is not in the body format
    kStall,        // no answer until the HTTP fixture's ReleaseStalls
    kFlood,        // the answer's pairs repeated to kFloodBytes, announced by Content-Length
    kFloodChunked  // the same, chunked
  };
  static constexpr size_t kFloodBytes = 100u << 20;
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  MessageStoreFixture();
  ~MessageStoreFixture();

  HttpFixture& http() { return m_http; }
  int port() const { return m_http.port(); }
  // "s<i>.nimbrel.test", its access-server form "udp://s<i>.nimbrel.test:10001" and the store
  // address the library makes of it, "https://s<i>.nimbrel.test:<port>".
  static std::string Host(int i);
  static std::string AccessIp(int i);
  std::string Address(int i) const;
  std::vector<std::string> AccessIps(int count = 4) const;
  // Routes the first `count` hosts on port() to this store and trusts its certificate authority.
  void RouteAddresses(int count = 4);

  // The next `times` requests (-1: all) that reach the host fail so.
  void Fail(const std::string& host, Failure failure, int times = -1);
  void ExpectAuthKey(const std::string& key);
  // The id the next accepted upload is answered with (then "file-<n>" again).
  void SetNextFileId(const std::string& id);

  // A file as if uploaded: its id ("file-<n>" unless given).
  std::string Put(const std::string& data, std::string id = std::string());
  bool Has(const std::string& id) const;
  std::string File(const std::string& id) const;

  struct Request {
    std::string host;
    bool upload = false;
    std::map<std::string, std::string> pairs;  // empty when the body did not decode
    std::vector<std::string> keys;             // in the order sent
    std::string body;                          // as sent
    bool decoded = false;
  };
  std::vector<Request> Requests() const;
  size_t RequestsAt(const std::string& host) const;

  // The body format, written independently of the library.
  static std::string Encode(const Pairs& pairs);
  static bool Decode(const std::string& body, std::map<std::string, std::string>* out,
                     std::vector<std::string>* keys = nullptr);

 private:
  HttpAnswer Serve(const HttpLoggedRequest& request, bool upload);
  // The failure scripted for the host, taking one of its count.
  bool TakeFailure(const std::string& host, Failure* failure);

  HttpFixture m_http{HttpFixture::kHttps};
  mutable std::mutex m_mu;
  std::map<std::string, std::string> m_files;
  std::map<std::string, std::pair<Failure, int>> m_failures;
  std::string m_authKey;
  std::string m_nextFileId;
  bool m_checkKey = false;
  int m_nextId = 1;
  std::vector<Request> m_requests;
};

}  // namespace nvtest
