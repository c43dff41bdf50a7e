/*
 * Stands in for several speech endpoints that share one handler. Answer logs each request with the
 * result of its token check, then replies from the script set for that path. Script and Answer
 * share the scripts, positions and log under m_mu. StreamBody, StreamAnswer and RandomCuts build
 * streamed replies: framed packets, cut into chunks at places that need not match the frames.
 */
#include "tests/support/speech_service_fixture.h"

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "tests/support/report_service_fixture.h"
#include "utils/src/common/settings.h"

namespace nvtest {

namespace {

const char* const kPaths[] = {"/api/v2/translator/offline", "/api/v1/translator/realtime", "/api/v1/tts",
                              "/api/v1/ttt", "/api/v1/rtts"};

}  // namespace

SpeechServiceFixture::SpeechServiceFixture(std::string appKey) : m_appKey(std::move(appKey)) {
  for (const char* path : kPaths)
    m_http.Handle(path, [this](const HttpLoggedRequest& r) { return Answer(r); });
}

void SpeechServiceFixture::RouteLibraryHere(const std::vector<std::string>& regions) {
  zorvan::SetSetting("speech.host", kHost);
  m_http.RouteHost(kHost, 443);
  // Each region is a subdomain of kHost and ends at the same handler; the logged Host tells them
  // apart.
  for (const std::string& region : regions) m_http.RouteHost(region + "." + kHost, 443);
}

void SpeechServiceFixture::Script(const std::string& path, std::vector<HttpAnswer> answers) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_scripts[path] = std::move(answers);
  m_positions[path] = 0;
}

HttpAnswer SpeechServiceFixture::Answer(const HttpLoggedRequest& r) {
  Request request;
  request.path = r.path;
  request.host = r.Header("Host");
  request.body = r.body;
  request.authorization = r.Header("Authorization");
  request.contentType = r.Header("Content-Type");
  const std::string bearer = "Bearer ";
  // A header without the "Bearer " prefix, even a shorter one, skips the check. The result is only
  // recorded and does not change the answer.
  if (request.authorization.compare(0, bearer.size(), bearer) == 0)
    request.signatureOk = ReportServiceFixture::VerifyToken(request.authorization.substr(bearer.size()), m_appKey,
                                                            &request.header, &request.payload);
  std::lock_guard<std::mutex> lock(m_mu);
  m_requests.push_back(request);
  auto script = m_scripts.find(r.path);
  // A path without answers gives 404, but its request is already logged.
  if (script == m_scripts.end() || script->second.empty()) return HttpAnswer(404, "");
  size_t& at = m_positions[r.path];
  const HttpAnswer answer = script->second[std::min(at, script->second.size() - 1)];
  ++at;
  return answer;
}

std::vector<SpeechServiceFixture::Request> SpeechServiceFixture::Requests() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_requests;
}

std::string SpeechServiceFixture::StreamBody(const std::vector<std::string>& packets) {
  std::string body;
  for (const std::string& p : packets) {
    const uint32_t n = static_cast<uint32_t>(p.size());
    // Each packet is preceded by its length in 4 bytes, lowest first: 260 is written as 04 01 00
    // 00.
    for (int i = 0; i < 4; ++i) body += static_cast<char>((n >> (8 * i)) & 0xFF);
    body += p;
  }
  return body;
}

HttpAnswer SpeechServiceFixture::StreamAnswer(const std::string& body, const std::vector<size_t>& cuts,
                                              int chunkDelayMs) {
  HttpAnswer answer;
  answer.contentType = "application/octet-stream";
  answer.chunkDelayMs = chunkDelayMs;
  size_t from = 0;
  for (size_t cut : cuts) {
    // Skips cuts that would make an empty chunk or do not ascend: a body of 10 with cuts 3, 3, 7,
    // 12 is sent as 3, 4 and 3 bytes.
    if (cut <= from || cut >= body.size()) continue;
    answer.chunks.push_back(body.substr(from, cut - from));
    from = cut;
  }
  answer.chunks.push_back(body.substr(from));
  return answer;
}

std::vector<size_t> SpeechServiceFixture::RandomCuts(size_t length, uint32_t seed, size_t count) {
  std::mt19937 random(seed);
  std::set<size_t> cuts;
  if (length < 2) return {};
  // Only length - 1 distinct places exist inside the body; without this limit the loop below could
  // never fill the set.
  count = std::min(count, length - 1);
  std::uniform_int_distribution<size_t> at(1, length - 1);
  while (cuts.size() < count) cuts.insert(at(random));
  // The set yields the cuts in ascending order, as StreamAnswer needs them.
  return std::vector<size_t>(cuts.begin(), cuts.end());
}

}  // namespace nvtest
