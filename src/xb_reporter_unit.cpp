// The report units and their record positions.
#include "src/xb_reporter_unit.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "src/proto/kqos_package.h"
#include "src/xb_reporter.h"

namespace {

constexpr int kTextLimit = kKqosTextBytes - 1;  // characters of a text that go out

std::atomic<uint32_t> g_roomSequence{0};
std::atomic<uint32_t> g_offlineSequence{0};
std::atomic<uint32_t> g_configSequence{0};

uint32_t LogIdFor(int kind, uint32_t kind1, uint32_t kind2) {
  if (kind == 1) return kind1;
  if (kind == 2) return kind2;
  return 1;
}

// "%d|%d|..." of the values.
std::string Joined(const int32_t* values, int n, char separator = '|') {
  std::string out;
  char number[16];
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    std::snprintf(number, sizeof number, "%d", values[i]);
    out += number;
  }
  return out;
}

int32_t RttMinimum(const ReportRttWindow& w) { return w.minimum == 10000 ? 0 : w.minimum; }
int32_t RttAverage(const ReportRttWindow& w) { return static_cast<int32_t>(w.average + 0.5f); }
int32_t RttMaximum(const ReportRttWindow& w) { return w.maximum == 0 ? RttMinimum(w) : w.maximum; }

uint32_t NonNegative(int64_t ms) {
  if (ms < 0) return 0;
  return ms > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(ms);
}

}  // namespace

// ---- base ----

XBReporterUnit::XBReporterUnit(int roomKind, uint32_t logIdKind1, uint32_t logIdKind2)
    : m_roomKind(roomKind), m_logId(LogIdFor(roomKind, logIdKind1, logIdKind2)), m_record(new QosReportBody()) {
  BeginPack();
}

XBReporterUnit::~XBReporterUnit() = default;

void XBReporterUnit::SetText0(const char* roomName) {
  if (roomName) m_roomName = roomName;
}
void XBReporterUnit::SetBasePair(uint32_t low, uint32_t high) {
  m_roomId = (static_cast<uint64_t>(high) << 32) | low;
}
void XBReporterUnit::SetBaseWord(uint32_t memberId) { m_memberId = memberId; }
void XBReporterUnit::SetSdkVersion(const char* text) {
  if (text) m_sdkVersion = text;
}
void XBReporterUnit::SetText2(const char* osText) {
  if (osText) m_osText = osText;
}
void XBReporterUnit::SetText3(const char* networkText) {
  if (networkText) m_networkText = networkText;
}
void XBReporterUnit::SetDeviceId(const char* text) {
  if (text) m_deviceId = text;
}
void XBReporterUnit::SetBundleID(const char* text) {
  if (text) m_bundleId = text;
}
void XBReporterUnit::SetText6(const char* envText) {
  if (envText) m_envText = envText;
}

void XBReporterUnit::ResetSequenceCounters() {
  g_roomSequence.store(0);
  g_offlineSequence.store(0);
}
uint32_t XBReporterUnit::NextRoomSequence() { return g_roomSequence.fetch_add(1); }
uint32_t XBReporterUnit::NextOfflineSequence() { return g_offlineSequence.fetch_add(1); }

QosReportBody* XBReporterUnit::BeginPack() {
  QosReportBody* r = m_record.get();
  r->Reset();
  r->bizid = kKqosBizId;
  r->count = 1;
  QosReportItem& item = r->items[0];
  item.logid = m_logId;
  item.extra = 0;
  item.type = 2;
  QosColumnsValue& c = item.value.columns;
  c.intCount = kKqosMaxInts;
  std::memset(c.ints, 0, sizeof c.ints);
  c.ints[0] = static_cast<uint32_t>(m_region);
  c.textCount = kKqosMaxTexts;
  std::memset(c.texts, 0, sizeof c.texts);
  XBAppInfo& app = XBAppInfo::GetInstance();
  SetTextAt(0, app.AppId());
  SetTextAt(1, app.OpenId());
  return r;
}

void XBReporterUnit::SetInt(int n, uint32_t value) { m_record->items[0].value.columns.ints[n] = value; }

void XBReporterUnit::SetTextAt(int n, const std::string& text) {
  char* field = m_record->items[0].value.columns.texts[n];
  const size_t length = text.size() < static_cast<size_t>(kTextLimit) ? text.size() : kTextLimit;
  text.copy(field, length);
  field[length] = '\0';
}

void XBReporterUnit::PackBaseTexts() {
  char roomId[24];
  std::snprintf(roomId, sizeof roomId, "%llu", static_cast<unsigned long long>(m_roomId));
  SetTextAt(2, m_roomName);
  SetTextAt(3, roomId);
  SetTextAt(4, m_osText);
  SetTextAt(5, m_networkText);
  SetTextAt(6, m_envText);
  SetTextAt(7, m_bundleId);
  SetTextAt(8, m_sdkVersion);
  SetTextAt(9, m_deviceId);
}

// ---- XBKivReporterUnit ----

XBKivReporterUnit::XBKivReporterUnit(int roomKind) : XBReporterUnit(roomKind, 701, 706) {}

// integers 0 region, 1 member id, 2..4 fields 0..2, 5..8 fields 305, 308, 307, 310, 9..12
// fields 311..314, 13 field 302 (0 above 10000), 14 field 318, 15..24 fields 4..13, 26 and 27
// fields 304 and 303, 28 the join duration, 29 field 317; texts 2..9 the base texts.
const QosReportBody* XBKivReporterUnit::Pack(bool) {
  QosReportBody* r = BeginPack();
  const int32_t* f = m_report.fields;
  SetInt(1, m_memberId);
  for (int i = 0; i < 3; ++i) SetInt(2 + i, f[i]);
  const int a[4] = {305, 308, 307, 310};
  for (int i = 0; i < 4; ++i) SetInt(5 + i, f[a[i]]);
  for (int i = 0; i < 4; ++i) SetInt(9 + i, f[311 + i]);
  SetInt(13, f[302] > 10000 ? 0 : f[302]);
  SetInt(14, f[318]);
  for (int i = 0; i < 10; ++i) SetInt(15 + i, f[4 + i]);
  SetInt(26, f[304]);
  SetInt(27, f[303]);
  SetInt(28, NonNegative(m_joinDurationMs));
  SetInt(29, f[317]);
  PackBaseTexts();
  return r;
}

// ---- XBKivReporterUnitEx ----

XBKivReporterUnitEx::XBKivReporterUnitEx(int roomKind) : XBReporterUnit(roomKind, 713, 714) {}

// integers 0 region, 2 and 3 fields 0 and 1, 4..11 fields 14..21, 12 the audio device type, 13
// the last device event type, 14..16 fields 373..375, 17 the mute-switch result, 18..20 fields
// 370..372, 21 field 307, 22 field 3, 23..25 fields 319..321; texts 2..5 the six-row table
// columns j = 0..3 ("%d|..." of fields 322 + 8j + k, k = 0..3, row by row: k fixed per text),
// texts 6..9 the details of the two channels with the highest ratio field (22 + c) / (30 + c).
const QosReportBody* XBKivReporterUnitEx::Pack(bool) {
  QosReportBody* r = BeginPack();
  const int32_t* f = m_report.fields;
  SetInt(2, f[0]);
  SetInt(3, f[1]);
  for (int i = 0; i < 8; ++i) SetInt(4 + i, f[14 + i]);
  SetInt(12, AudioDeviceType());
  SetInt(13, m_lastEventType);
  for (int i = 0; i < 3; ++i) SetInt(14 + i, f[373 + i]);
  SetInt(17, m_muteResult);
  for (int i = 0; i < 3; ++i) SetInt(18 + i, f[370 + i]);
  SetInt(21, f[307]);
  SetInt(22, f[3]);
  for (int i = 0; i < 3; ++i) SetInt(23 + i, f[319 + i]);

  // Text 2 + k: fields 322 + 8j + k for the six rows j.
  for (int k = 0; k < 4; ++k) {
    int32_t column[6];
    for (int j = 0; j < 6; ++j) column[j] = f[322 + 8 * j + k];
    SetTextAt(2 + k, Joined(column, 6));
  }

  // Channels by ratio, highest first; a swap only when the later ratio is strictly greater.
  float ratio[8];
  int order[8];
  for (int i = 0; i < 8; ++i) {
    order[i] = i;
    ratio[i] = f[30 + i] > 0 ? static_cast<float>(f[22 + i]) / static_cast<float>(f[30 + i]) : 0.0f;
  }
  for (int pass = 0; pass < 7; ++pass)
    for (int i = 0; i < 7 - pass; ++i)
      if (ratio[order[i + 1]] > ratio[order[i]]) {
        const int t = order[i];
        order[i] = order[i + 1];
        order[i + 1] = t;
      }
  for (int slot = 0; slot < 2; ++slot) {
    const int c = order[slot];
    if (f[30 + c] <= 0) continue;
    int32_t brief[11] = {f[30 + c], f[22 + c], f[38 + c]};
    for (int i = 0; i < 8; ++i) brief[3 + i] = f[238 + 8 * c + i];
    int32_t detail[24];
    for (int j = 0; j < 3; ++j) {
      int32_t* d = detail + 8 * j;
      d[0] = f[46 + 3 * c + j];
      d[1] = f[70 + 3 * c + j];
      d[2] = f[94 + 3 * c + j];
      d[3] = f[190 + 3 * c + j];
      d[4] = f[214 + 3 * c + j];
      d[5] = f[118 + 9 * c + 3 * j];
      d[6] = f[119 + 9 * c + 3 * j];
      d[7] = f[120 + 9 * c + 3 * j];
    }
    SetTextAt(6 + 2 * slot, Joined(brief, 11));
    SetTextAt(7 + 2 * slot, Joined(detail, 24));
  }
  m_report = KivQosReport();
  m_headset = m_bluetooth = false;
  m_lastEventType = m_muteResult = 0;
  return r;
}

// ---- XBKivLumoReporterUnit ----

XBKivLumoReporterUnit::XBKivLumoReporterUnit(int roomKind) : XBReporterUnit(roomKind, 715, 715) {}

void XBKivLumoReporterUnit::SetFigures(const double figures[4]) {
  char text[kKqosTextBytes];
  std::snprintf(text, sizeof text, "%.2f|%.2f|%.2f|%.2f", figures[0], figures[1], figures[2], figures[3]);
  m_figuresText = text;
}

void XBKivLumoReporterUnit::SetChannels(const KivLumoQosRecord& record) {
  std::string text;
  for (int c = 0; c < 4; ++c) {
    if (c > 0) text += ',';
    text += Joined(record.channels[c], 7);
  }
  m_channelText = text;
}

// integer 0 region; texts 2 the four figures and 3 the channels.
const QosReportBody* XBKivLumoReporterUnit::Pack(bool) {
  QosReportBody* r = BeginPack();
  SetTextAt(2, m_figuresText);
  SetTextAt(3, m_channelText);
  m_figuresText.clear();
  m_channelText.clear();
  return r;
}

// ---- XBCDNVReporterUnit ----

XBCDNVReporterUnit::XBCDNVReporterUnit(int roomKind) : XBReporterUnit(roomKind, 702, 705) {}

// integers 0 region, 1 member id, 2 join result, 3 join duration, 4 join steps, 5 seconds of
// the block, 6 range mode, 7 voice handed to send, 8 data received, 9 and 10 check-in phase
// sends, 11 check-in replies, 12 check-in ready, 13 signalling handled, 14 voice sends done, 15
// data to the engine, 16 the caller's flag, 17..19 and 20..22 the RTT windows (minimum, average,
// maximum), 25 the join-reply flag, 29 -1 for a file or the next package number; texts 2..8
// the base texts, 9 "device id|access text".
const QosReportBody* XBCDNVReporterUnit::Pack(bool forFile) {
  QosReportBody* r = BeginPack();
  const CDNVLinkFigures& g = m_figures;
  SetInt(1, m_memberId);
  SetInt(2, g.joinResult);
  SetInt(3, NonNegative(g.joinDurationMs));
  SetInt(4, g.joinSteps);
  SetInt(5, g.statSeconds);
  SetInt(6, g.rangeMode);
  SetInt(7, g.voiceHandedToSend);
  SetInt(8, g.dataReceived);
  SetInt(9, g.checkin1Phase);
  SetInt(10, g.checkin2Phase);
  SetInt(11, g.checkinReplies);
  SetInt(12, g.checkinReady);
  SetInt(13, g.signalsHandled);
  SetInt(14, g.voiceSendsDone);
  SetInt(15, g.dataToEngine);
  SetInt(16, g.callerFlag);
  const ReportRttWindow* windows[2] = {&g.rtt1, &g.rtt2};
  for (int w = 0; w < 2; ++w) {
    SetInt(17 + 3 * w, RttMinimum(*windows[w]));
    SetInt(18 + 3 * w, RttAverage(*windows[w]));
    SetInt(19 + 3 * w, RttMaximum(*windows[w]));
  }
  SetInt(25, g.joinReplyFlag);
  SetInt(29, forFile ? -1 : static_cast<int32_t>(NextRoomSequence()));
  PackBaseTexts();
  SetTextAt(9, m_deviceId + "|" + m_accessText);
  return r;
}

// ---- XBKivJBReporterUnit ----

XBKivJBReporterUnit::XBKivJBReporterUnit(int roomKind) : XBReporterUnit(roomKind, 704, 707) {}

void XBKivJBReporterUnit::SetStats(const int32_t fields[KivJBStatBlock::kFields]) {
  if (fields) std::memcpy(m_block.fields, fields, sizeof m_block.fields);
}

void XBKivJBReporterUnit::SetBlock576(const int32_t small[8]) {
  if (small) std::memcpy(m_block.small, small, sizeof m_block.small);
}

// integers 0 region, 1 member id, 2..25 block fields 30..33, 38..41, 46..49, 62..65, 168..171
// and 352..355, 26..29 the small block; text 7 block fields 150..159; the other texts base.
const QosReportBody* XBKivJBReporterUnit::Pack(bool) {
  QosReportBody* r = BeginPack();
  const int32_t* f = m_block.fields;
  SetInt(1, m_memberId);
  const int starts[6] = {30, 38, 46, 62, 168, 352};
  for (int s = 0; s < 6; ++s)
    for (int i = 0; i < 4; ++i) SetInt(2 + 4 * s + i, f[starts[s] + i]);
  for (int i = 0; i < 4; ++i) SetInt(26 + i, m_block.small[i]);
  PackBaseTexts();
  SetTextAt(7, Joined(f + 150, 10));
  return r;
}

// ---- ConfigUnit ----

ConfigUnit::ConfigUnit(int roomKind) : XBReporterUnit(roomKind, 741, 741) { m_logId = 741; }

// integers 0 region, 2..6 fields 0..4, 29 the next configuration package number; texts 4 OS
// text, 5 network text, 7 bundle id, 8 SDK version, 9 device id.
const QosReportBody* ConfigUnit::Pack(bool) {
  QosReportBody* r = BeginPack();
  for (int i = 0; i < 5; ++i) SetInt(2 + i, m_fields[i]);
  SetInt(29, g_configSequence.fetch_add(1));
  SetTextAt(4, m_osText);
  SetTextAt(5, m_networkText);
  SetTextAt(7, m_bundleId);
  SetTextAt(8, m_sdkVersion);
  SetTextAt(9, m_deviceId);
  return r;
}

// ---- XBOfflineVoiceReporterUnit ----

XBOfflineVoiceReporterUnit::XBOfflineVoiceReporterUnit() : XBReporterUnit(0, 703, 703) {
  m_logId = 703;
  m_deviceId.clear();
}

// integers 0 region, 2 mode, 3 and 4 uploads and failures, 5 and 6 downloads and failures, 7
// and 8 upload and download bytes, 9 last error, 10 and 11 upload and download times, 12 the
// capture delay (0 above 10000), 13 the play delay (0 outside 0..10000), 14 plays, 15 the API's
// last error, 16 and 17 microphone and speaker errors, 18..22 the speech-to-text figures, 29 the
// next offline-voice package number; texts 4 OS text, 5 network text, 6 environment text, 7
// bundle id, 8 SDK version, 9 device id.
const QosReportBody* XBOfflineVoiceReporterUnit::Pack(bool) {
  QosReportBody* r = BeginPack();
  SetInt(2, mode);
  SetInt(3, totalUploadRequest);
  SetInt(4, failedUploadRequest);
  SetInt(5, totalDownloadRequest);
  SetInt(6, failedDownloadRequest);
  SetInt(7, uploadFileSize);
  SetInt(8, downloadFileSize);
  SetInt(9, lastError);
  SetInt(10, uploadFileTime);
  SetInt(11, downloadFileTime);
  SetInt(12, capDelayMs > 10000 ? 0 : capDelayMs);
  SetInt(13, playDelayMs < 0 || playDelayMs > 10000 ? 0 : playDelayMs);
  SetInt(14, playTimes);
  SetInt(15, apiLastError);
  SetInt(16, micLastError);
  SetInt(17, spkLastError);
  const int32_t rstt[5] = {rsttCount, rsttFailures, rsttRecordMs, rsttCostMs, rsttLastStatus};
  for (int i = 0; i < 5; ++i) SetInt(18 + i, rstt[i]);
  SetInt(29, static_cast<int32_t>(NextOfflineSequence()));
  SetTextAt(4, m_osText);
  SetTextAt(5, m_networkText);
  SetTextAt(6, m_envText);
  SetTextAt(7, m_bundleId);
  SetTextAt(8, m_sdkVersion);
  SetTextAt(9, m_deviceId);
  return r;
}
