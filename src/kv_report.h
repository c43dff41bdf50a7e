// Key-value reports: items collected under a report id and sent by FinishReport.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class KvReportImpl {
 public:
  static KvReportImpl& GetInstance();
  void Init(const char* appId, const char* openId);
  void ReportItem(int reportId, const char* key, const char* value);
  void ReportItemU(int reportId, const char* key, uint32_t value);
  void ReportItemI(int reportId, const char* key, int32_t value);
  // Sends the report of that id and closes it.
  void FinishReport(int reportId);

  std::string AppId() const;
  std::string OpenId() const;

 private:
  KvReportImpl() = default;
  mutable std::mutex m_mu;
  std::string m_appId, m_openId;
  std::map<int, std::vector<std::pair<std::string, std::string>>> m_open;
};
