// The Kqos reporter, the application identity and the report text helpers.
#include "src/xb_reporter.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"

#include "src/sdk_version.h"
#include "src/xb_config.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

XBReporter& XBReporter::GetInstance() {
  // Never destroyed: a report may still be sent from another thread while the process exits.
  static XBReporter* instance = new XBReporter();
  return *instance;
}

bool XBReporter::SetReportUrl(const char* url, int32_t connectTimeoutMs, int32_t connectArg) {
  if (!url) return false;
  std::lock_guard<std::mutex> lock(m_mu);
  if (m_url != url) m_urlChanged = true;
  m_url = url;
  m_connectTimeoutMs = connectTimeoutMs;
  m_connectArg = connectArg;
  return true;
}

std::string XBReporter::GetReportUrl() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_url;
}

bool XBReporter::IsUrlChanged() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_urlChanged;
}

bool XBReporter::IsConnected() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_connected;
}

void XBReporter::Init() {
  std::string url;
  int32_t timeoutMs, arg;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (!m_urlChanged) return;
    const std::string configured = zorvan::XBConfig::GetInstance().GetReportUrl();
    if (!configured.empty()) {
      m_url = configured;
      LOGI("config set report url:%s", m_url.c_str());
    }
    LOGI("report url:%s", m_url.c_str());
    url = m_url;
    timeoutMs = m_connectTimeoutMs;
    arg = m_connectArg;
  }
  bool connected;
  {
    std::lock_guard<std::mutex> lock(m_sendMu);
    if (m_link.handle > 0) zorvan::cdnv_close(&m_link);
    connected = zorvan::cdnv_connect(url.c_str(), &m_link, static_cast<uint32_t>(timeoutMs),
                                     static_cast<uint32_t>(arg), false) == 0;
  }
  if (!connected) LOGE("Connect to kqos server %s error", url.c_str());
  std::lock_guard<std::mutex> lock(m_mu);
  m_connected = connected;
  // A URL set while this one was being connected stays changed, for the next Init.
  if (m_url == url) m_urlChanged = false;
}

void XBReporter::SetAppID(const char* appId) {
  if (!appId) {
    LOGE("AppID is NULL");
    return;
  }
  std::lock_guard<std::mutex> lock(m_mu);
  m_appId = appId;
}

std::string XBReporter::GetAppID() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_appId;
}

int XBReporter::BuildLocked(const QosReportBody* record, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  m_package.magic = kKqosMagic;
  m_package.headLength = kKqosHeadLength;
  m_package.bodyLength = 0;
  m_package.cmd = kKqosCmdReport;
  m_package.version = kKqosVersion;
  m_package.sequence = m_sequence++;
  m_package.body.report = *record;
  zorvan::OrdlBuf buf(buffer, capacity);
  const int rc = m_package.Pack(&buf, 0);
  if (rc != 0) {
    LOGE("Failed to serialize [%d]", rc);
    return rc;
  }
  *length = buf.position;
  return 0;
}

bool XBReporter::ReportGQos(const QosReportBody* record) {
  if (record == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_sendMu);
  std::memset(m_sendBuffer, 0, sizeof m_sendBuffer);
  uint32_t length = 0;
  if (BuildLocked(record, m_sendBuffer, sizeof m_sendBuffer, &length) != 0) return false;
  const int32_t sent = zorvan::cdnv_send(&m_link, m_sendBuffer, length, 0, 0, 3);
  LOGI("XBReporter::ReportGQos bizid=%d, logid=%d, len=%d.", static_cast<int>(record->bizid),
       static_cast<int>(record->count > 0 ? record->items[0].logid : 0), static_cast<int>(length));
  if (sent != static_cast<int32_t>(length)) {
    LOGE("Failed to send to kqos: %d", sent);
    return false;
  }
  return true;
}

bool XBReporter::ReportGQosBuffer(const void* data, uint32_t length) {
  const int rc = KqosReadPackage(static_cast<const uint8_t*>(data), length, nullptr);
  if (rc != 0) {
    LOGE("ReportGQosBuffer: %u bytes are not one Kqos package (%d), not sent", length, rc);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_sendMu);
  const int32_t sent = zorvan::cdnv_send(&m_link, data, length, 0, 0, 3);
  if (sent != static_cast<int32_t>(length)) {
    LOGE("Failed to send to kqos: %d", sent);
    return false;
  }
  return true;
}

bool XBReporter::PkgGQos(const QosReportBody* record, uint8_t* buffer, uint32_t* length) {
  if (record == nullptr || buffer == nullptr || length == nullptr || *length < kKqosPackageBytes) return false;
  std::lock_guard<std::mutex> lock(m_sendMu);
  return BuildLocked(record, buffer, kKqosPackageBytes, length) == 0;
}

XBAppInfo& XBAppInfo::GetInstance() {
  static XBAppInfo* instance = new XBAppInfo();
  return *instance;
}

void XBAppInfo::Set(const std::string& openId, const std::string& appId, const std::string& appKey) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_openId = openId;
  m_appId = appId;
  m_appKey = appKey;
}

std::string XBAppInfo::OpenId() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_openId;
}

std::string XBAppInfo::AppId() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_appId;
}

std::string XBAppInfo::AppKey() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_appKey;
}

std::string BuildReportDeviceText() {
  auto& info = zorvan::XBPlatformInfo::GetInstance();
  char text[128];
  std::snprintf(text, sizeof(text), "%s$%s$%s$%s", info.GetOsName(), NIMBREL_SDK_VERSION, info.GetNetworkText(),
                zorvan::GetOsDescription());
  return text;
}

std::string BuildReportEnvText() {
  auto& info = zorvan::XBPlatformInfo::GetInstance();
  char text[128];
  std::snprintf(text, sizeof(text), "%u$%s$%s$%s$%s$%s$%s$%s$%s", static_cast<unsigned>(platform::WallUs() / 1000000),
                info.GetOsName(), info.GetOsVersion(), "", "", "", "", "", info.GetExtraDeviceText());
  return text;
}

void SplitReportText(const char* text, std::vector<std::string>* out) {
  if (!out) return;
  if (!text) {
    out->push_back("null");
    return;
  }
  const std::string s(text);
  if (s.empty()) {
    out->push_back(std::string());
  } else if (s.size() > 300) {
    out->push_back(s.substr(0, 100));
  } else if (s.size() >= 100) {
    for (size_t at = 0; at < s.size(); at += 100) out->push_back(s.substr(at, 100));
  } else {
    out->push_back(s);
  }
}
