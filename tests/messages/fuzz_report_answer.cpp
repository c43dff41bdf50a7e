// Any bytes as an answer of the player-report service: the query answer's reader and the finish
// of a report whose answer may be a token (its middle part decoded into the key-value report).
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/NimbrelVoiceReportPlayer.h"
#include "utils/src/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static nimbrel_voice::NimbrelVoiceReportPlayer* reporter = [] {
    SetConsoleLogEnabled(false);
    return new nimbrel_voice::NimbrelVoiceReportPlayer();
  }();
  const char* text = reinterpret_cast<const char*>(data);
  std::string openId;
  nimbrel_voice::NimbrelVoiceReportPlayer::ReadCheckAnswer(0, text, static_cast<int>(size), &openId);
  reporter->FinishReport(24577, text, static_cast<int>(size));
  return 0;
}
