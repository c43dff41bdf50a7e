// The Kqos reporter: the process-wide sender of statistics reports over one UDP link to the
// region's Kqos collector; the application identity every report carries; and the text helpers
// of the reports. The report units live in xb_reporter_unit.h.
//
//   XBReporter& r = XBReporter::GetInstance();
//   r.SetReportUrl("udp://host:8011", 400, 0);  // game thread; marks the url changed
//   r.Init();                                   // room task thread: (re)connects after a change
//   r.ReportGQos(unit.Pack(false));             // any thread: one package, one datagram
//   r.PkgGQos(record, buffer, &length);         // the same package into a saved-file buffer
//   r.ReportGQosBuffer(bytes, length);          // a saved package sent again unchanged
//
// Every package takes the next number of one process-wide sequence (starting at 0), whether it is
// sent or saved; a saved package sent again repeats its number. Reports on a link that is not
// connected fail in the send and are logged. Packing and sending are serialised: the sequence
// counter, the send buffer and the link are shared by the game's thread, the room task thread
// and the HTTP threads.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "src/proto/kqos_package.h"
#include "src/net/cdnv_net.h"
#include "src/xb_reporter_unit.h"

class XBReporter {
 public:
  static XBReporter& GetInstance();

  // The Kqos endpoint ("udp://host:port") and the two connect values; false for a null url.
  // A url other than the stored one marks the url changed.
  bool SetReportUrl(const char* url, int32_t connectTimeoutMs, int32_t connectArg);
  std::string GetReportUrl() const;
  bool IsUrlChanged() const;
  // Only after a url change: closes the link, takes the configuration's report url when it has
  // one, connects, and clears the change mark whatever the result.
  void Init();
  bool IsConnected() const;
  void SetAppID(const char* appId);
  std::string GetAppID() const;

  // Packs the record with the next sequence number and sends it; false when packing failed or
  // not every byte was sent.
  bool ReportGQos(const QosReportBody* record);
  // Sends an already packed package (a saved record file). The bytes must read as one whole
  // package; anything else is refused (logged, false) and never sent.
  bool ReportGQosBuffer(const void* data, uint32_t length);
  // Packs the record with the next sequence number into the caller's buffer; *length holds the
  // buffer's size (at least kKqosPackageBytes) and receives the package length.
  bool PkgGQos(const QosReportBody* record, uint8_t* buffer, uint32_t* length);

 private:
  XBReporter() = default;
  // Wraps the record into m_package with the next sequence number and packs it into the buffer;
  // the packing result (0 or a negative code).
  int BuildLocked(const QosReportBody* record, uint8_t* buffer, uint32_t capacity, uint32_t* length);

  mutable std::mutex m_mu;  // the url, the application id and the flags
  std::string m_url;
  std::string m_appId;
  int32_t m_connectTimeoutMs = 0;
  int32_t m_connectArg = 0;
  bool m_urlChanged = false;
  bool m_connected = false;

  std::mutex m_sendMu;  // the link, the sequence, the package and the send buffer
  zorvan::CDNVSocket m_link;
  uint32_t m_sequence = 0;
  QOSCSPKG m_package = {};
  uint8_t m_sendBuffer[kKqosPackageBytes] = {};
};

// The application identity every report carries; written by the facade's SetAppInfo, read by
// the units' Pack, the speech clients, the rooms and the full-link QoS collector.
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

// "%s$%s$%s$%s": OS name, library version, network text and OS description (within 128 bytes).
std::string BuildReportDeviceText();
// "%u$%s$%s$%s$%s$%s$%s$%s$%s": the time in seconds, OS name, OS version, five empty texts and
// the extra device text (within 128 bytes).
std::string BuildReportEnvText();
// Appends the text in pieces: "null" for null, an empty text for "", the first 100 characters of
// a text over 300, pieces of 100 (and the rest) for 100 to 300, the text whole below 100.
void SplitReportText(const char* text, std::vector<std::string>* out);
