// The QoS reporter, its report units, the process-wide application identity and the text helpers
// of the reports.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct QosReportBody;  // the packed report record

class XBReporter {
 public:
  static XBReporter& GetInstance();
  // The Kqos endpoint ("udp://host:port") and the two connect values; false for a null url.
  bool SetReportUrl(const char* url, int32_t connectTimeoutMs, int32_t connectArg);
  std::string GetReportUrl() const;
  void SetAppID(const char* appId);
  std::string GetAppID() const;
  // Sends one packed record; false when it was not sent.
  bool ReportGQos(const QosReportBody* record);

 private:
  XBReporter() = default;
  mutable std::mutex m_mu;
  std::string m_url;
  std::string m_appId;
  int32_t m_connectTimeoutMs = 0;
  int32_t m_connectArg = 0;
};

// The application identity every report carries; written by the facade's SetAppInfo.
class XBAppInfo {
 public:
  static XBAppInfo& GetInstance();
  void Set(const std::string& openId, const std::string& appId, const std::string& appKey);
  std::string OpenId() const;
  std::string AppId() const;
  std::string AppKey() const;

 private:
  XBAppInfo() = default;
  mutable std::mutex m_mu;
  std::string m_openId, m_appId, m_appKey;
};

// Base of the report records. Each unit is built for a room kind (1 team, 2 national) and packed
// into a record with Pack.
class XBReporterUnit {
 public:
  explicit XBReporterUnit(int roomKind) : m_roomKind(roomKind) {}
  virtual ~XBReporterUnit() = default;
  // forFile: the record is packed for a saved record file. Null when nothing could be packed.
  virtual const QosReportBody* Pack(bool forFile) = 0;
  virtual void SetRegion(int32_t region) { m_region = region; }
  int RoomKind() const { return m_roomKind; }

  // The process-wide sequence numbers of the room report and of the offline-voice report.
  static void ResetSequenceCounters();
  static uint32_t NextRoomSequence();
  static uint32_t NextOfflineSequence();

 protected:
  int m_roomKind;
  int32_t m_region = 156;
};

class XBKivReporterUnit : public XBReporterUnit {
 public:
  using XBReporterUnit::XBReporterUnit;
  const QosReportBody* Pack(bool forFile) override;
};

class XBKivReporterUnitEx : public XBReporterUnit {
 public:
  using XBReporterUnit::XBReporterUnit;
  const QosReportBody* Pack(bool forFile) override;
};

class XBKivLumoReporterUnit : public XBReporterUnit {
 public:
  using XBReporterUnit::XBReporterUnit;
  const QosReportBody* Pack(bool forFile) override;
};

class XBKivJBReporterUnit : public XBReporterUnit {
 public:
  using XBReporterUnit::XBReporterUnit;
  const QosReportBody* Pack(bool forFile) override;
};

class XBCDNVReporterUnit : public XBReporterUnit {
 public:
  using XBReporterUnit::XBReporterUnit;
  const QosReportBody* Pack(bool forFile) override;
};

// The configuration-state report.
class ConfigUnit : public XBReporterUnit {
 public:
  using XBReporterUnit::XBReporterUnit;
  const QosReportBody* Pack(bool forFile) override;
  void SetBundleId(const std::string& text) { m_bundleId = text; }
  void SetDeviceId(const std::string& text) { m_deviceId = text; }
  void SetSdkVersion(const std::string& text) { m_sdkVersion = text; }
  void SetOsText(const std::string& text) { m_osText = text; }
  void SetNetworkText(const std::string& text) { m_networkText = text; }
  // Fields 0 to 4; other indexes are ignored.
  void SetField(int index, int32_t value) {
    if (index >= 0 && index < 5) m_fields[index] = value;
  }

 private:
  std::string m_bundleId, m_deviceId, m_sdkVersion, m_osText, m_networkText;
  int32_t m_fields[5] = {0, 0, 0, 0, 0};
};

// The offline-voice report: one field per counter of OfflineVoiceStatistic.
class XBOfflineVoiceReporterUnit : public XBReporterUnit {
 public:
  XBOfflineVoiceReporterUnit() : XBReporterUnit(0) {}
  const QosReportBody* Pack(bool forFile) override;

  int32_t mode = 0;
  int32_t totalUploadRequest = 0, failedUploadRequest = 0, uploadFileSize = 0, uploadMaxFileSize = 0,
          uploadMinFileSize = 0;
  int32_t totalDownloadRequest = 0, failedDownloadRequest = 0, downloadFileSize = 0, downloadMaxFileSize = 0,
          downloadMinFileSize = 0;
  int32_t lastError = 0, apiLastError = 0, micLastError = 0, spkLastError = 0;
  int32_t uploadFileTime = 0, downloadFileTime = 0, capDelayMs = 0, playDelayMs = 0, playTimes = 0;
  int32_t rsttCount = 0, rsttFailures = 0, rsttRecordMs = 0, rsttCostMs = 0, rsttLastStatus = 0;
};

// "%s$%s$%s$%s": OS name, library version, network text and OS description (within 128 bytes).
std::string BuildReportDeviceText();
// Appends the text in pieces of 100 characters ("null" for null; a text over 300 characters
// gives only its first 100).
void SplitReportText(const char* text, std::vector<std::string>* out);
