// PLACEHOLDER QoS reporter and report units. The reporter keeps its address and application id
// and the identity record and text helpers behave as the reports expect, but no record is packed
// or sent: every unit's Pack answers null and ReportGQos false. The QoS subsystem replaces this
// file.
#include <atomic>
#include <cstdio>

#include "src/sdk_version.h"
#include "src/xb_reporter.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

namespace {
// Keeps the report url, connect values, application id and identity texts in two process-wide
// objects, each behind its own mutex, so setters and getters may run on different threads. Setters
// copy the caller's text under the lock and getters return copies, so no reference into guarded
// state gets out. Two atomic counters number room and offline packages without a lock. The text
// helpers hold no state of their own.
std::atomic<uint32_t> g_roomSequence{0};
std::atomic<uint32_t> g_offlineSequence{0};
}  // namespace

// Created on first use, which C++ makes thread-safe, and never deleted, so threads still running
// at process exit can keep using it.
XBReporter& XBReporter::GetInstance() {
  static XBReporter* instance = new XBReporter();
  return *instance;
}

bool XBReporter::SetReportUrl(const char* url, int32_t connectTimeoutMs, int32_t connectArg) {
  if (!url) return false;
  std::lock_guard<std::mutex> lock(m_mu);
  m_url = url;
  m_connectTimeoutMs = connectTimeoutMs;
  m_connectArg = connectArg;
  return true;
}

std::string XBReporter::GetReportUrl() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_url;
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

bool XBReporter::ReportGQos(const QosReportBody* record) {
  NV_LOG_FIRST(10, NV_LOG_WARNING, "QoS reports are not available yet");
  return false;
}

XBAppInfo& XBAppInfo::GetInstance() {
  static XBAppInfo* instance = new XBAppInfo();
  return *instance;
}

// One lock covers all three texts, but each getter locks separately: two getters called around a
// Set can return values from different identities.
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

void XBReporterUnit::ResetSequenceCounters() {
  g_roomSequence.store(0);
  g_offlineSequence.store(0);
}
// fetch_add returns the value before the increment, so the first number after a reset is 0.
uint32_t XBReporterUnit::NextRoomSequence() { return g_roomSequence.fetch_add(1); }
uint32_t XBReporterUnit::NextOfflineSequence() { return g_offlineSequence.fetch_add(1); }

// ReportGQos does not read its argument, so the null from these can be handed straight to it.
const QosReportBody* XBKivReporterUnit::Pack(bool) { return nullptr; }
const QosReportBody* XBKivReporterUnitEx::Pack(bool) { return nullptr; }
const QosReportBody* XBKivLumoReporterUnit::Pack(bool) { return nullptr; }
const QosReportBody* XBKivJBReporterUnit::Pack(bool) { return nullptr; }
const QosReportBody* XBCDNVReporterUnit::Pack(bool) { return nullptr; }
const QosReportBody* ConfigUnit::Pack(bool) { return nullptr; }
const QosReportBody* XBOfflineVoiceReporterUnit::Pack(bool) { return nullptr; }

std::string BuildReportDeviceText() {
  auto& info = zorvan::XBPlatformInfo::GetInstance();
  char text[128];
  // snprintf cuts the joined text at 127 characters and still terminates it.
  std::snprintf(text, sizeof(text), "%s$%s$%s$%s", info.GetOsName(), NIMBREL_SDK_VERSION, info.GetNetworkText(),
                zorvan::GetOsDescription());
  return text;
}

void SplitReportText(const char* text, std::vector<std::string>* out) {
  if (!out) return;
  if (!text) {
    out->push_back("null");
    return;
  }
  std::string s(text);
  // Exactly 300 characters still go out whole as three pieces; 301 leave only the first 100.
  if (s.size() > 300) {
    out->push_back(s.substr(0, 100));
    return;
  }
  // 250 characters give pieces of 100, 100 and 50, as substr stops at the end of the text.
  for (size_t at = 0; at < s.size(); at += 100) out->push_back(s.substr(at, 100));
  // The loop adds nothing for an empty text, so this keeps at least one entry per call.
  if (s.empty()) out->push_back(std::string());
}
