// Player reports: the voice of reported players is kept in ring buffers, uploaded with the
// report and the report posted to the report service.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace nimbrel_voice {

class NimbrelVoiceReportPlayer {
 public:
  NimbrelVoiceReportPlayer() = default;
  // Posts the prepared report once its voice has been uploaded.
  int ReportToSVR();
  // Replaces the reported players (member id -> open id; a repeated member id keeps the later
  // open id) for a count above 0.
  void SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds, int count);

 private:
  std::mutex m_mu;
  std::map<uint32_t, std::string> m_players;
};

// The process-wide report-self switch: the civil-voice reporter posts the report instead of the
// player reporter.
bool IsReportSelf();
void SetReportSelf(bool on);

}  // namespace nimbrel_voice
