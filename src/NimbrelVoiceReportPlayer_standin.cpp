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

bool IsReportSelf() { return g_reportSelf.load(); }
void SetReportSelf(bool on) { g_reportSelf.store(on); }

}  // namespace nimbrel_voice
