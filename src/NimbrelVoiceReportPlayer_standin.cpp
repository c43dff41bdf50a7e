// PLACEHOLDER player reporter: a report cannot be posted yet. The player-report machinery
// replaces this file.
#include "src/NimbrelVoiceReportPlayer.h"

#include <atomic>

#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {
std::atomic<bool> g_reportSelf{false};
}  // namespace

int NimbrelVoiceReportPlayer::ReportToSVR() {
  LOGE("player reports are not available yet");
  return -1;
}

void NimbrelVoiceReportPlayer::SetReportedPlayerInfo(const char** openIds, const unsigned int* memberIds,
                                                     int count) {
  if (!openIds || !memberIds || count <= 0) return;
  std::lock_guard<std::mutex> lock(m_mu);
  m_players.clear();
  for (int i = 0; i < count; ++i) m_players[memberIds[i]] = openIds[i] ? openIds[i] : "";
}

bool IsReportSelf() { return g_reportSelf.load(); }
void SetReportSelf(bool on) { g_reportSelf.store(on); }

}  // namespace nimbrel_voice
