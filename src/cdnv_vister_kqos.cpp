// The room registry's QoS reports, on the task thread: the start-up report (the reporter
// connected, the saved record files of the earlier run sent once), the removal of a destroyed
// room's record files, and the offline-voice report while no room is active.
#include <cstring>
#include <memory>
#include <new>

#include "engine/src/libinterface/engine.h"
#include "src/OfflineVoiceStatistic.h"
#include "src/cdnv_vister.h"
#include "src/kqos_startup_report.h"
#include "src/report_context.h"
#include "src/time_of_day.h"
#include "src/xb_reporter.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr int64_t kOfflineReportMs = 10000;
constexpr int kEngineErrorsCommand = 5013;  // a 32-byte record: speaker and microphone errors
constexpr int kEngineStatsCommand = 5015;   // the 62-word statistics record
constexpr int32_t kMaxDelayMs = 10000;

}  // namespace

void CDNVister::OnReportTask(int32_t, int32_t, void*) {
  // The files of the earlier run are taken once, before any room of this run can be joined (a
  // join posts this task before its own work), so a record of this run is never sent as one.
  if (!m_savedKqosTaken) {
    m_savedKqosTaken = true;
    if (!kqos_files::TakeSavedRecords(&m_savedKqos)) {
      LOGI("##### ReportLastKqos disable kqos file.");
      m_disableKqosFile.store(true);
    }
  }
  StartKqosStartupReport(&m_savedKqos);
}

void CDNVister::RemoveKqosFiles(const std::string& roomName, bool lastRoom) {
  const std::string folder = ReportContext::Get().GetTexts().kqosPath;
  if (folder.empty()) return;
  // Only files that are there: a room that never saved one logs nothing.
  const std::string roomFile = kqos_files::RoomFileName(roomName);
  if (kqos_files::FileExists(folder, roomFile)) kqos_files::RemoveFile(kqos_files::FilePath(folder, roomFile));
  if (lastRoom && kqos_files::FileExists(folder, kqos_files::kEngineFile)) {
    kqos_files::RemoveFile(kqos_files::FilePath(folder, kqos_files::kEngineFile));
  }
}

void CDNVister::ReportOfflineVoiceWhenDue() {
  const int64_t now = GetTimeMs();
  const int64_t last = m_offlineReportMs.load();
  if (last == 0 || now < last) {
    m_offlineReportMs.store(now);  // the first process task (or a clock set back) starts the count
    return;
  }
  if (now - last < kOfflineReportMs) return;
  m_offlineReportMs.store(now);
  ReportOfflineVoice();
}

void CDNVister::ReportOfflineVoice() {
  ZorvanKiv::ISpeechEngine* engine = m_engine.load();
  if (engine == nullptr || m_roomActive.load()) return;
  int32_t errors[8] = {};
  int32_t micError = 0;
  int32_t speakerError = 0;
  if (engine->Invoke(kEngineErrorsCommand, sizeof(errors), 0, errors) == 0) {
    speakerError = errors[0];
    micError = errors[1];
  }
  nimbrel_voice::OfflineVoiceStatistic& s = nimbrel_voice::OfflineVoiceStatistic::GetInstance();
  if (!s.HasData()) return;
  int32_t stats[62] = {};
  int32_t playDelay = 0;
  if (engine->Invoke(kEngineStatsCommand, sizeof(stats), 0, stats) == 0 && stats[4] >= 0 && stats[4] <= kMaxDelayMs) {
    playDelay = stats[4];
  }
  const int32_t netCost = s.GetNetCost();
  std::unique_ptr<XBOfflineVoiceReporterUnit> unit(new (std::nothrow) XBOfflineVoiceReporterUnit());
  if (!unit) return;
  const ReportContext& context = ReportContext::Get();
  const ReportContext::Texts texts = context.GetTexts();
  unit->SetBundleID(texts.bundleId.c_str());
  unit->SetSdkVersion(texts.sdkVersion.c_str());
  unit->SetDeviceId("");
  unit->SetRegion(context.GetRegion());
  unit->SetText3(texts.networkText.c_str());
  unit->SetText2(texts.osDescription.c_str());
  unit->SetText6(BuildReportEnvText().c_str());
  unit->mode = s.GetVoiceMode();
  unit->totalUploadRequest = s.GetUploadCount();
  unit->failedUploadRequest = s.GetUploadFailures();
  unit->uploadFileSize = s.GetUploadBytes();
  unit->uploadMaxFileSize = s.GetUploadMax();
  unit->uploadMinFileSize = s.GetUploadMin();
  unit->totalDownloadRequest = s.GetDownloadCount();
  unit->failedDownloadRequest = s.GetDownloadFailures();
  unit->downloadFileSize = s.GetDownloadBytes();
  unit->downloadMaxFileSize = s.GetDownloadMax();
  unit->downloadMinFileSize = s.GetDownloadMin();
  unit->lastError = s.GetLastError();
  unit->apiLastError = s.GetLastApiError();
  unit->micLastError = micError;
  unit->spkLastError = speakerError;
  unit->uploadFileTime = s.GetUploadTime();
  unit->downloadFileTime = s.GetDownloadTime();
  unit->capDelayMs = netCost > kMaxDelayMs ? 0 : netCost;
  unit->playDelayMs = playDelay;
  unit->playTimes = s.GetPlayCount();
  unit->rsttCount = s.GetRsttCount();
  unit->rsttFailures = s.GetRsttFailures();
  unit->rsttRecordMs = s.GetRsttRecordMs();
  unit->rsttCostMs = s.GetRsttCostMs();
  unit->rsttLastStatus = s.GetLastRsttStatus();
  const XBOfflineVoiceReporterUnit& u = *unit;
  LOGD("#####CDNVister::ReportOfflineVoice, Mode:%d,TotalUploadRequest:%d,FailedUploadRequest:%d,UploadFileSize:%d,"
       "UploadMaxFileSize:%d,UploadMinFileSize:%d,TotalDownloadRequest:%d,FailedDownloadRequest:%d,"
       "DownloadFileSize:%d,DownloadMaxFileSize:%d,DownloadMinFileSize:%d,LastError:%d,APILastError:%d,"
       "MicLastError:%d,SpkLastError:%d,UploadFileTime:%d,DownloadFileTime:%d,capDelayMs:%d,playDelayMs:%d,"
       "playTimes:%d",
       u.mode, u.totalUploadRequest, u.failedUploadRequest, u.uploadFileSize, u.uploadMaxFileSize,
       u.uploadMinFileSize, u.totalDownloadRequest, u.failedDownloadRequest, u.downloadFileSize,
       u.downloadMaxFileSize, u.downloadMinFileSize, u.lastError, u.apiLastError, u.micLastError, u.spkLastError,
       u.uploadFileTime, u.downloadFileTime, netCost, u.playDelayMs, u.playTimes);
  LOGI("##### RSTT, %d,%d,%d,%d,%d", u.rsttCount, u.rsttFailures, u.rsttRecordMs, u.rsttCostMs, u.rsttLastStatus);
  s.Reset();
  XBReporter::GetInstance().ReportGQos(unit->Pack(false));
}

}  // namespace zorvan
