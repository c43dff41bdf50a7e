// The same first steps from C++, with the codec header that the package declares opus for.
#include <cstdio>

#include "INimbrelVoiceEngine.h"
#include "NimbrelVoice.h"
#include "NimbrelVoiceOpus.h"

int main() {
  int failed = 0;
  // A mismatch is printed and remembered in failed, but the later steps still run, so one run
  // reports each step that went wrong and main returns 1.
  auto check = [&](const char* what, int result, int expected) {
    if (result != expected) {
      std::fprintf(stderr, "%s answered %d, not %d\n", what, result, expected);
      failed = 1;
    }
  };
  check("CreateInstance", NimbrelVoice_CreateInstance(), NV_OK);
  check("SetAppInfo", NimbrelVoice_SetAppInfo("consumer.app", "consumer-key", "player-2"), NV_OK);
  check("Init", NimbrelVoice_Init(), NV_OK);
  unsigned char buffer[4096];
  const int r = NimbrelVoice_Poll(buffer, static_cast<int>(sizeof buffer));
  // NV_OK skips the check and NV_ERR_POLL_NO_MESSAGE passes it, so either answer is accepted here.
  if (r != NV_OK) check("Poll", r, NV_ERR_POLL_NO_MESSAGE);
  // Calling the codec, not just including its header, makes the link step need opus too.
  if (opus_codec::opus_encoder_get_size(1) <= 0) {
    std::fprintf(stderr, "opus_encoder_get_size answered nothing\n");
    failed = 1;
  }
  check("Deinit", NimbrelVoice_Deinit(), NV_OK);
  std::printf("C++ consumer: %s\n", failed ? "failed" : "ok");
  return failed;
}
