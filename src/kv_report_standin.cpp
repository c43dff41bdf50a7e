// PLACEHOLDER key-value reporter: keeps the identity and collects the items of each open report,
// and FinishReport closes the report without sending it. The QoS subsystem replaces this file.
#include <cstdio>

#include "src/kv_report.h"
#include "utils/src/log/log.h"

KvReportImpl& KvReportImpl::GetInstance() {
  static KvReportImpl* instance = new KvReportImpl();
  return *instance;
}

void KvReportImpl::Init(const char* appId, const char* openId) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_appId = appId ? appId : "";
  m_openId = openId ? openId : "";
}

void KvReportImpl::ReportItem(int reportId, const char* key, const char* value) {
  if (!key) return;
  std::lock_guard<std::mutex> lock(m_mu);
  m_open[reportId].emplace_back(key, value ? value : "");
}

void KvReportImpl::ReportItemU(int reportId, const char* key, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u", value);
  ReportItem(reportId, key, text);
}

void KvReportImpl::ReportItemI(int reportId, const char* key, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  ReportItem(reportId, key, text);
}

void KvReportImpl::FinishReport(int reportId) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_open.erase(reportId);
  NV_LOG_FIRST(10, NV_LOG_WARNING, "key-value reports are not sent yet (report %d)", reportId);
}

std::string KvReportImpl::AppId() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_appId;
}

std::string KvReportImpl::OpenId() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_openId;
}
