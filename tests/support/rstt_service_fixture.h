// A loopback speech-recognition service for the real-time speech-to-text sessions, on the HTTPS
// fixture: it reads every request (query, the three header lines, the chunk or end body with its
// parameters and voice bytes), answers start and chunk requests as the service does, and the end
// requests from a script (by default a final result of FinalAnswer's sentences).
//
//   nvtest::RsttServiceFixture service;
//   service.RouteLibraryHere();                 // rstt.host, rstt.app-id -> here
//   service.ScriptEnd({RsttServiceFixture::FinalAnswer({"ab", "c"})});
//   // ... a session runs ...
//   auto requests = service.Requests();         // requests[i].cmd, .voiceId, .params, .voice
#pragma once
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_fixture.h"

namespace nvtest {

class RsttServiceFixture {
 public:
  static constexpr const char* kHost = "rstt.nimbrel.test";
  static constexpr const char* kPath = "/cgi-bin/lumovoicereco";
  static constexpr const char* kAppId = "nimbreltestrstt00001";

  RsttServiceFixture();

  HttpFixture& http() { return m_http; }
  // Sets rstt.host and rstt.app-id and routes kHost:443 here.
  void RouteLibraryHere();
  // Answers of the end requests: each takes the next one, the last repeats.
  void ScriptEnd(std::vector<HttpAnswer> answers);
  // Answers of the chunk requests (by default an acknowledgement of the bytes so far).
  void ScriptChunks(std::vector<HttpAnswer> answers);
  // {"ret":0,"is_final_res":1,"res":{"sentences":[{"text":..},..]}}
  static HttpAnswer FinalAnswer(const std::vector<std::string>& sentences);

  struct Request {
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> query;    // cmd, appid, platform, voice_id
    std::vector<std::string> headerLines;        // "Name:value" of the three service headers
    bool bodyMarked = false;                     // the body starts with 0x03
    std::map<std::string, std::string> params;   // of the body's text
    std::string voice;                           // the bytes after the text's zero byte
    size_t bodyBytes = 0;
    int Cmd() const { return query.count("cmd") ? std::atoi(query.at("cmd").c_str()) : -1; }
    bool IsEnd() const { return params.count("end") && params.at("end") == "1"; }
  };
  std::vector<Request> Requests() const;
  bool WaitForRequests(size_t n, int timeoutMs) const { return m_http.WaitForRequests(n, timeoutMs); }

 private:
  HttpAnswer Answer(const HttpLoggedRequest& request);

  HttpFixture m_http{HttpFixture::kHttps};
  mutable std::mutex m_mu;
  std::vector<Request> m_requests;
  std::vector<HttpAnswer> m_end, m_chunks;
  size_t m_endAt = 0, m_chunkAt = 0;
};

}  // namespace nvtest
