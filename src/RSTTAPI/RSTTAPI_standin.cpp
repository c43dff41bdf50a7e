// PLACEHOLDER speech-to-text session layer: the service is never configured, so every session
// call answers -1 and there is nothing to clear. The speech services replace this file.
#include "src/RSTTAPI/RSTTAPI.h"

int RSTTAPI_CreateSession(zorvan::RSTTAPISessionNotify*, const char*) { return -1; }
int RSTTAPI_SetRsttType(int, int) { return -1; }
int RSTTAPI_StartSession(int) { return -1; }
int RSTTAPI_StopSession(int) { return -1; }
int RSTTAPI_UploadSessionVoice(int, const void*, int, int) { return -1; }
void RSTTAPI_ClearStoppedSessions() {}
