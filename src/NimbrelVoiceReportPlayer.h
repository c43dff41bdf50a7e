// Player reports: the voice of reported players is kept in ring buffers, uploaded with the
// report and the report posted to the report service.
#pragma once

namespace nimbrel_voice {

class NimbrelVoiceReportPlayer {
 public:
  NimbrelVoiceReportPlayer() = default;
  // Posts the prepared report once its voice has been uploaded.
  int ReportToSVR();
};

// The process-wide report-self switch: the civil-voice reporter posts the report instead of the
// player reporter.
bool IsReportSelf();
void SetReportSelf(bool on);

}  // namespace nimbrel_voice
