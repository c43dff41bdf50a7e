// The report units: one statistics report each, held as a report record with one item of thirty
// integers and ten texts. The base holds what every report shares (room identity, platform
// texts); each unit adds its own figures, and Pack writes base and own fields into the unit's
// fixed record positions:
//
//   XBCDNVReporterUnit unit(agent->GetRoomType());   // the log id follows the room kind
//   agent->GetRoomKqos(&unit, 0, 1);                 // a room fills it
//   XBReporter::GetInstance().ReportGQos(unit.Pack(false));
//
// Every Pack writes text 0 = the application id and text 1 = the open id (from XBAppInfo, read
// while packing) and cuts every text at 127 characters. The returned record lives as long as the
// unit. Units never hold a token, a room key or an auth key: no setter takes one.
//
// Record positions (integer n, text n; unnamed ones are 0 or empty), per unit:
//   base: integer 0 region (156 until set), 1 member id; texts 2 room name, 3 room id ("%llu"),
//         4 OS text, 5 network text, 6 environment text, 7 bundle id, 8 SDK version, 9 device id.
//   XBKivReporterUnit (701 / 706), XBKivReporterUnitEx (713 / 714), XBKivLumoReporterUnit (715),
//   XBCDNVReporterUnit (702 / 705), XBKivJBReporterUnit (704 / 707) by room kind 1 / 2 (any
//   other kind: log id 1); XBOfflineVoiceReporterUnit 703 and ConfigUnit 741.
//   Their own positions are listed at each Pack in xb_reporter_unit.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct QosReportBody;

// The engine's QoS report (GetEngineStats): the receive record (303 words), eight capture
// words, the statistics record (62 words) and three voice-activity words, read by position.
struct KivQosReport {
  static constexpr int kFields = 376;
  static constexpr int kBytes = kFields * 4;
  int32_t fields[kFields];
};

// The engine's jitter-buffer statistics (GetJitterStats): 576 words and an 8-word block.
struct KivJBStatBlock {
  static constexpr int kFields = 576;
  int32_t fields[kFields];
  int32_t small[8];
};

// The messaging-app audio QoS record (GetCdnPackStats): 8 channels of 7 words.
struct KivLumoQosRecord {
  int32_t channels[8][7];
};

// An RTT window as the room keeps it: average, minimum (10000: none) and maximum.
struct ReportRttWindow {
  float average = 0.0f;
  int32_t minimum = 10000;
  int32_t maximum = 0;
};

class XBReporterUnit {
 public:
  virtual ~XBReporterUnit();
  // forFile: packed for a saved record file. The record lives as long as the unit.
  virtual const QosReportBody* Pack(bool forFile) = 0;
  // Integer 0.
  virtual void SetRegion(int32_t region) { m_region = region; }

  void SetText0(const char* roomName);
  void SetBasePair(uint32_t roomIdLow, uint32_t roomIdHigh);
  void SetBaseWord(uint32_t memberId);
  void SetSdkVersion(const char* text);
  void SetText2(const char* osText);
  void SetText3(const char* networkText);
  void SetDeviceId(const char* text);
  void SetBundleID(const char* text);
  void SetText6(const char* envText);

  int RoomKind() const { return m_roomKind; }
  uint32_t LogId() const { return m_logId; }

  // The process-wide package counters of the room-link unit and of the offline-voice unit; the
  // facade's SetAppInfo resets both.
  static void ResetSequenceCounters();
  static uint32_t NextRoomSequence();
  static uint32_t NextOfflineSequence();

 protected:
  // Log ids for room kinds 1 and 2 (any other kind leaves log id 1).
  XBReporterUnit(int roomKind, uint32_t logIdKind1, uint32_t logIdKind2);

  // Empties the item (region in integer 0, the application and open ids in texts 0 and 1);
  // the writers below then fill it.
  QosReportBody* BeginPack();
  void SetInt(int n, uint32_t value);
  void SetInt(int n, int32_t value) { SetInt(n, static_cast<uint32_t>(value)); }
  void SetTextAt(int n, const std::string& text);
  // Texts 2 to 9 from the base fields.
  void PackBaseTexts();

  int m_roomKind;
  uint32_t m_logId = 1;
  int32_t m_region = 156;
  std::string m_roomName;
  uint64_t m_roomId = 0;
  uint32_t m_memberId = 0;
  std::string m_sdkVersion, m_osText, m_networkText, m_envText;
  std::string m_deviceId = "UnknownUDID";
  std::string m_bundleId = "UnknownBundleID";
  std::unique_ptr<QosReportBody> m_record;
};

// The engine QoS of a room.
class XBKivReporterUnit : public XBReporterUnit {
 public:
  explicit XBKivReporterUnit(int roomKind);
  const QosReportBody* Pack(bool forFile) override;
  void SetKivQosReport(const KivQosReport& report) { m_report = report; }
  // Ms from the room-information reply to the end of the join; negative counts as 0.
  void SetJoinDuration(int64_t ms) { m_joinDurationMs = ms; }

 private:
  KivQosReport m_report = {};
  int64_t m_joinDurationMs = 0;
};

// The per-channel engine detail, from the same engine report; sends none of the base texts.
class XBKivReporterUnitEx : public XBReporterUnit {
 public:
  explicit XBKivReporterUnitEx(int roomKind);
  const QosReportBody* Pack(bool forFile) override;  // clears the unit's own fields at the end
  void SetKivQosReport(const KivQosReport& report) { m_report = report; }
  // The facade's device flags and last device event type (below 22), and its last mute-switch
  // result.
  void SetDeviceState(bool headset, bool bluetooth, int32_t lastEventType) {
    m_headset = headset;
    m_bluetooth = bluetooth;
    m_lastEventType = lastEventType;
  }
  void SetMuteSwitchResult(int32_t result) { m_muteResult = result; }
  // 3 headset and Bluetooth, 1 headset, 2 Bluetooth, 0 neither.
  int32_t AudioDeviceType() const { return (m_headset ? 1 : 0) | (m_bluetooth ? 2 : 0); }

 private:
  KivQosReport m_report = {};
  bool m_headset = false;
  bool m_bluetooth = false;
  int32_t m_lastEventType = 0;
  int32_t m_muteResult = 0;
};

// The messaging-app audio QoS: the region and two texts only.
class XBKivLumoReporterUnit : public XBReporterUnit {
 public:
  explicit XBKivLumoReporterUnit(int roomKind);
  const QosReportBody* Pack(bool forFile) override;  // empties both texts at the end
  virtual void SetLumoRegion(int32_t region) { SetRegion(region); }
  // Text 2: "%.2f|%.2f|%.2f|%.2f".
  void SetFigures(const double figures[4]);
  // Text 3: the first four channels, seven values joined by "|", channels by ",".
  void SetChannels(const KivLumoQosRecord& record);
  const std::string& ChannelText() const { return m_channelText; }

 private:
  std::string m_figuresText, m_channelText;
};

// What a room's statistics block gives the room-link unit.
struct CDNVLinkFigures {
  int32_t joinResult = 0;     // 1 check-in ready reached, 0 timed out
  int64_t joinDurationMs = 0; // negative counts as 0
  int32_t joinSteps = 0;      // room information, check-in one, check-in two (with resends)
  int32_t statSeconds = 0;    // since the block was started
  int32_t rangeMode = 0;      // 1 when the room's range mode is 5
  int32_t voiceHandedToSend = 0;
  int32_t dataReceived = 0;
  int32_t checkin1Phase = 0;  // sends of the room-information / check-in-one phase
  int32_t checkin2Phase = 0;
  int32_t checkinReplies = 0;
  int32_t checkinReady = 0;
  int32_t signalsHandled = 0;
  int32_t voiceSendsDone = 0;  // 4 bytes or more sent
  int32_t dataToEngine = 0;
  int32_t callerFlag = 0;
  ReportRttWindow rtt1, rtt2;
  int32_t joinReplyFlag = 0;
};

// The room link statistics.
class XBCDNVReporterUnit : public XBReporterUnit {
 public:
  explicit XBCDNVReporterUnit(int roomKind);
  // Integer 29: -1 for a saved file, else the next room-link package number.
  const QosReportBody* Pack(bool forFile) override;
  void SetFigures(const CDNVLinkFigures& figures) { m_figures = figures; }
  // The access address the room talked to; text 9 is "device id|access text".
  void SetAccessText(const char* text) {
    if (text) m_accessText = text;
  }

 private:
  CDNVLinkFigures m_figures;
  std::string m_accessText;
};

// The jitter-buffer statistics; takes no bundle id (text 7 holds its own figures).
class XBKivJBReporterUnit : public XBReporterUnit {
 public:
  explicit XBKivJBReporterUnit(int roomKind);
  const QosReportBody* Pack(bool forFile) override;
  void SetStats(const int32_t fields[KivJBStatBlock::kFields]);
  void SetBlock576(const int32_t small[8]);

 private:
  KivJBStatBlock m_block = {};
};

// The configuration-state report (once per process).
class ConfigUnit : public XBReporterUnit {
 public:
  explicit ConfigUnit(int roomKind = 0);
  const QosReportBody* Pack(bool forFile) override;
  void SetBundleId(const std::string& text) { SetBundleID(text.c_str()); }
  void SetDeviceId(const std::string& text) { XBReporterUnit::SetDeviceId(text.c_str()); }
  void SetSdkVersion(const std::string& text) { XBReporterUnit::SetSdkVersion(text.c_str()); }
  void SetOsText(const std::string& text) { SetText2(text.c_str()); }
  void SetNetworkText(const std::string& text) { SetText3(text.c_str()); }
  // Fields 0 to 4 are integers 2 to 6; other indexes are ignored.
  void SetField(int index, int32_t value) {
    if (index >= 0 && index < 5) m_fields[index] = value;
  }

 private:
  int32_t m_fields[5] = {0, 0, 0, 0, 0};
};

// The offline-voice report: one field per counter of OfflineVoiceStatistic.
class XBOfflineVoiceReporterUnit : public XBReporterUnit {
 public:
  XBOfflineVoiceReporterUnit();
  // Integer 29: the next offline-voice package number.
  const QosReportBody* Pack(bool forFile) override;

  int32_t mode = 1;
  int32_t totalUploadRequest = 0, failedUploadRequest = 0, uploadFileSize = 0, uploadMaxFileSize = 0,
          uploadMinFileSize = 0;
  int32_t totalDownloadRequest = 0, failedDownloadRequest = 0, downloadFileSize = 0, downloadMaxFileSize = 0,
          downloadMinFileSize = 0;
  int32_t lastError = 0, apiLastError = 0, micLastError = 0, spkLastError = 0;
  int32_t uploadFileTime = 0, downloadFileTime = 0, capDelayMs = 0, playDelayMs = 0, playTimes = 0;
  // The five figures of the "##### RSTT" line, in its order.
  int32_t rsttCount = 0, rsttFailures = 0, rsttRecordMs = 0, rsttCostMs = 0, rsttLastStatus = 0;
};
