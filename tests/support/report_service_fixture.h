// A loopback player-report service for tests, on the HTTPS fixture: "/report_record" takes a
// report token (header.payload.signature, base64url, HS256) and checks its signature with the
// application key; "/report_query" takes a JSON query. Both are answered as scripted and logged.
//
//   nvtest::ReportServiceFixture service("app-key");
//   zorvan::SetSetting("report.host", service.RouteHost());  // report.nimbrel.test:443 -> here
//   // ... a report is posted ...
//   auto reports = service.Reports();  // reports[0].signatureOk, reports[0].payload
//
// A report whose signature verifies is answered with the report answer (SetReportAnswer), one
// that does not with 401 and {"retcode":401}.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http_fixture.h"

namespace nvtest {

class ReportServiceFixture {
 public:
  explicit ReportServiceFixture(std::string appKey);

  HttpFixture& http() { return m_http; }
  // Routes host:443 here and trusts the test authority; the host, for the report.host setting.
  std::string RouteHost(const std::string& host = "report.nimbrel.test");
  void SetReportAnswer(const HttpAnswer& answer);
  void SetQueryAnswer(const HttpAnswer& answer);

  struct Report {
    std::string token;
    bool signatureOk = false;
    std::string header, payload;  // decoded
  };
  std::vector<Report> Reports() const;
  std::vector<std::string> Queries() const;

  // Splits and checks an HS256 token with the key (written independently of the library).
  static bool VerifyToken(const std::string& token, const std::string& key, std::string* header, std::string* payload);
  static std::string Base64UrlDecode(const std::string& text);

 private:
  HttpFixture m_http{HttpFixture::kHttps};
  std::string m_appKey;
  mutable std::mutex m_mu;
  HttpAnswer m_reportAnswer{200, "{\"retcode\":0,\"retdesc\":\"reported\"}"};
  HttpAnswer m_queryAnswer{200, "{\"retcode\":0,\"retdesc\":\"ok\",\"openid\":\"\",\"sec_confirm\":0}"};
  std::vector<Report> m_reports;
  std::vector<std::string> m_queries;
};

}  // namespace nvtest
