// A loopback speech service for tests, on the HTTPS fixture: the speech paths answer as scripted,
// and every request is logged with the host it named and its "Authorization" token checked
// against the application key (HS256, written independently of the library).
//
//   nvtest::SpeechServiceFixture service("app-key");
//   service.RouteLibraryHere({"sg"});  // speech.host, and speech.nimbrel.test / sg.speech... -> here
//   service.Script("/api/v1/tts", {{200, "{\"retCode\":0,\"data\":{\"fileId\":\"f1\"}}"}});
//   // ... the library sends a request ...
//   auto requests = service.Requests();  // requests[0].host, .body, .signatureOk, .payload
//
// Streamed text-to-speech answers are chunked bodies of length-prefixed packets; StreamAnswer
// cuts one at chosen byte positions, so that a test controls how the bytes arrive.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_fixture.h"

namespace nvtest {

class SpeechServiceFixture {
 public:
  static constexpr const char* kHost = "speech.nimbrel.test";

  explicit SpeechServiceFixture(std::string appKey);

  HttpFixture& http() { return m_http; }
  // Sets the setting speech.host to kHost and routes kHost:443 and <region>.kHost:443 here.
  void RouteLibraryHere(const std::vector<std::string>& regions = {});
  // Answers of a path: each request takes the next one, the last repeats (unscripted: 404).
  void Script(const std::string& path, std::vector<HttpAnswer> answers);

  struct Request {
    std::string path, host, body, authorization, contentType;
    std::string header, payload;  // the token's decoded parts
    bool signatureOk = false;
  };
  std::vector<Request> Requests() const;
  bool WaitForRequests(size_t n, int timeoutMs) const { return m_http.WaitForRequests(n, timeoutMs); }

  // Each packet after its 32-bit little-endian length.
  static std::string StreamBody(const std::vector<std::string>& packets);
  // A chunked 200 answer of the body cut before each position of cuts (ascending, inside it).
  static HttpAnswer StreamAnswer(const std::string& body, const std::vector<size_t>& cuts, int chunkDelayMs = 0);
  // count distinct cut positions in 1..length-1, ascending, from the seed.
  static std::vector<size_t> RandomCuts(size_t length, uint32_t seed, size_t count);

 private:
  HttpAnswer Answer(const HttpLoggedRequest& request);

  HttpFixture m_http{HttpFixture::kHttps};
  std::string m_appKey;
  mutable std::mutex m_mu;
  std::vector<Request> m_requests;
  std::map<std::string, std::vector<HttpAnswer>> m_scripts;
  std::map<std::string, size_t> m_positions;
};

}  // namespace nvtest
