/* A game's first steps through the installed C header: create, application info, init, poll,
 * deinit. Exit status 0 when every step answers as documented. */
#include <stdio.h>

#include "NimbrelVoice.h"

static int Check(const char* what, int result, int expected) {
  if (result != expected) {
    fprintf(stderr, "%s answered %d, not %d\n", what, result, expected);
    return 1;
  }
  return 0;
}

int main(void) {
  unsigned char buffer[4096];
  int failed = 0;
  failed |= Check("Init before CreateInstance", NimbrelVoice_Init(), NV_ERR_NO_INSTANCE);
  failed |= Check("CreateInstance", NimbrelVoice_CreateInstance(), NV_OK);
  failed |= Check("Init before SetAppInfo", NimbrelVoice_Init(), NV_ERR_NEED_SETAPPINFO);
  failed |= Check("SetAppInfo", NimbrelVoice_SetAppInfo("consumer.app", "consumer-key", "player-1"), NV_OK);
  failed |= Check("Init", NimbrelVoice_Init(), NV_OK);
  failed |= Check("SetMode", NimbrelVoice_SetMode(NV_MODE_REALTIME), NV_OK);
  int r = NimbrelVoice_Poll(buffer, (int)sizeof buffer);
  if (r != NV_OK && r != NV_ERR_POLL_NO_MESSAGE) failed |= Check("Poll", r, NV_ERR_POLL_NO_MESSAGE);
  failed |= Check("Deinit", NimbrelVoice_Deinit(), NV_OK);
  printf("C consumer: %s\n", failed ? "failed" : "ok");
  return failed;
}
