/*
 * Takes speech-to-text requests apart for later inspection and answers them as a recognition
 * service would. Answer reads the query, the chosen headers and the marked body into a Request,
 * logs it, and then picks the reply by kind: start, end or chunk. Scripts for end and chunk
 * requests are vectors with a position each, guarded together with the log by m_mu.
 */
#include "tests/support/rstt_service_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "utils/src/common/settings.h"

namespace nvtest {

namespace {

// Splits at each '&' and then at the first '=', so "a=1&&b&c=x=y" gives a "1", b "" and c "x=y".
// Nothing is percent-decoded, and the last of duplicate names wins.
std::map<std::string, std::string> Pairs(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    const size_t eq = pair.find('=');
    if (!pair.empty()) out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    // At the end of the text this becomes size() + 1, which ends the loop.
    at = end + 1;
  }
  return out;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

RsttServiceFixture::RsttServiceFixture() {
  m_http.Handle(kPath, [this](const HttpLoggedRequest& r) { return Answer(r); });
}

void RsttServiceFixture::RouteLibraryHere() {
  zorvan::SetSetting("rstt.host", kHost);
  zorvan::SetSetting("rstt.app-id", kAppId);
  m_http.RouteHost(kHost, 443);
}

void RsttServiceFixture::ScriptEnd(std::vector<HttpAnswer> answers) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_end = std::move(answers);
  // A new script starts at its first answer even if the old one was partly used.
  m_endAt = 0;
}

void RsttServiceFixture::ScriptChunks(std::vector<HttpAnswer> answers) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_chunks = std::move(answers);
  m_chunkAt = 0;
}

HttpAnswer RsttServiceFixture::FinalAnswer(const std::vector<std::string>& sentences) {
  std::string list;
  for (const std::string& s : sentences) list += (list.empty() ? "" : ",") + std::string("{\"text\":") + JsonText(s) + "}";
  return HttpAnswer(200, "{\"ret\":0,\"is_final_res\":1,\"res\":{\"sentences\":[" + list + "]}}");
}

HttpAnswer RsttServiceFixture::Answer(const HttpLoggedRequest& r) {
  Request request;
  request.target = r.target;
  const size_t q = r.target.find('?');
  if (q != std::string::npos) request.query = Pairs(r.target.substr(q + 1));
  for (const char* name : {"Content-Type", "Accept-Language", "Connection"}) {
    // A repeated header gives one line per occurrence, an absent one none.
    auto range = r.headers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) request.headerLines.push_back(it->first + ":" + it->second);
  }
  request.bodyBytes = r.body.size();
  if (!r.body.empty() && r.body[0] == '\x03') {
    request.bodyMarked = true;
    const size_t zero = r.body.find('\0', 1);
    // The text lies between the 0x03 mark and the zero byte: for "seq=0" the zero is at index 6
    // and 5 characters are taken. Without a zero byte the rest is all text and voice stays empty.
    request.params = Pairs(r.body.substr(1, zero == std::string::npos ? std::string::npos : zero - 1));
    if (zero != std::string::npos) request.voice = r.body.substr(zero + 1);
  }
  std::lock_guard<std::mutex> lock(m_mu);
  m_requests.push_back(request);
  // Tested first, so a start request never uses up a scripted answer.
  if (request.Cmd() == 1) return HttpAnswer(200, "{\"ret\":0}");
  if (request.IsEnd()) {
    if (m_end.empty()) return FinalAnswer({"hello ", "world"});
    // The position may run past the end; min then keeps repeating the last answer.
    return m_end[std::min(m_endAt++, m_end.size() - 1)];
  }
  if (!m_chunks.empty()) return m_chunks[std::min(m_chunkAt++, m_chunks.size() - 1)];
  long offset = 0;
  // Acknowledges the end of this chunk: seq 320 with 160 voice bytes gives 480. Without a seq the
  // offset is 0.
  if (request.params.count("seq")) offset = std::strtol(request.params["seq"].c_str(), nullptr, 10) + static_cast<long>(request.voice.size());
  return HttpAnswer(200, "{\"ret\":0,\"ack_offset\":" + std::to_string(offset) + "}");
}

std::vector<RsttServiceFixture::Request> RsttServiceFixture::Requests() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_requests;
}

}  // namespace nvtest
