/*
 * Answers two HTTPS paths with scripted replies and logs what was posted to them. A report body is
 * treated as a token: VerifyToken splits it, decodes its parts with Base64UrlDecode and recomputes
 * the HMAC, and the outcome selects the scripted answer or a 401. The handlers, the setters and
 * the log accessors share m_mu, so answers can be changed while requests come in.
 */
#include "tests/support/report_service_fixture.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <utility>

namespace nvtest {

ReportServiceFixture::ReportServiceFixture(std::string appKey) : m_appKey(std::move(appKey)) {
  m_http.Handle("/report_record", [this](const HttpLoggedRequest& r) {
    Report report;
    report.token = r.body;
    // Runs outside the lock: it uses only the request, the local report and m_appKey, which is not
    // changed after construction.
    report.signatureOk = VerifyToken(r.body, m_appKey, &report.header, &report.payload);
    std::lock_guard<std::mutex> lock(m_mu);
    // Logged before the answer is chosen, so rejected reports show up in Reports() too.
    m_reports.push_back(report);
    return report.signatureOk ? m_reportAnswer : HttpAnswer(401, "{\"retcode\":401}");
  });
  m_http.Handle("/report_query", [this](const HttpLoggedRequest& r) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_queries.push_back(r.body);
    return m_queryAnswer;
  });
}

std::string ReportServiceFixture::RouteHost(const std::string& host) {
  m_http.RouteHost(host, 443);
  return host;
}

void ReportServiceFixture::SetReportAnswer(const HttpAnswer& answer) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_reportAnswer = answer;
}

void ReportServiceFixture::SetQueryAnswer(const HttpAnswer& answer) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_queryAnswer = answer;
}

std::vector<ReportServiceFixture::Report> ReportServiceFixture::Reports() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_reports;
}

std::vector<std::string> ReportServiceFixture::Queries() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_queries;
}

std::string ReportServiceFixture::Base64UrlDecode(const std::string& text) {
  // OpenSSL's decoder, on the standard alphabet with its padding restored.
  std::string standard = text;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Length 6 needs 2 padding characters, 7 needs 1 and 8 none. Length 5 would need 3, which no
  // base64 text can have, so it is refused.
  const size_t pad = (4 - standard.size() % 4) % 4;
  if (pad == 3) return std::string();
  standard.append(pad, '=');
  std::string out(standard.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                      reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
  if (n < 0) return std::string();
  // EVP_DecodeBlock counts padding as decoded zero bytes: "YQ" becomes "YQ==", n is 3, and taking
  // off the 2 leaves the single byte "a".
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

bool ReportServiceFixture::VerifyToken(const std::string& token, const std::string& key, std::string* header,
                                       std::string* payload) {
  const size_t a = token.find('.');
  const size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  // Exactly two dots are required; otherwise header and payload are left untouched.
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) return false;
  *header = Base64UrlDecode(token.substr(0, a));
  *payload = Base64UrlDecode(token.substr(a + 1, b - a - 1));
  const std::string signature = Base64UrlDecode(token.substr(b + 1));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The MAC covers the first b characters, which are header and payload still encoded, with the
  // dot between them.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(token.data()), b,
       mac, &n);
  // The size is compared first because CRYPTO_memcmp reads n bytes from both sides. An undecodable
  // signature is empty and fails here.
  return signature.size() == n && CRYPTO_memcmp(signature.data(), mac, n) == 0 &&
         *header == "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
}

}  // namespace nvtest
