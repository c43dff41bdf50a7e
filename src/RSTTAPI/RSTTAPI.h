// Real-time speech-to-text sessions as the audio engine's encoder drives them: one session per
// recording, fed with encoded frames, reporting its result through RSTTAPISessionNotify (from
// the capture thread for a time-out, from the session's worker for the service's answer).
// Every call but RSTTAPI_ClearStoppedSessions and RSTTAPI_DetachNotify returns -1 while the
// service is not configured (src/RSTTAPI/rstt_session.h).
#pragma once
#include <cstdint>

namespace zorvan {

class RSTTAPISessionNotify {
 public:
  // status 0 recognised (text), 1 time-out, 2 reply missing, 3 error.
  virtual void OnRSTTAPIResult(int sessionId, int status, const char* text, const char* filePath,
                               uint32_t startMs, uint32_t stopMs) = 0;

 protected:
  ~RSTTAPISessionNotify() = default;
};

}  // namespace zorvan

// A session id (1, 2, ...) or -1.
int RSTTAPI_CreateSession(zorvan::RSTTAPISessionNotify* notify, const char* recordPath);
// type 1 for Opus frames, 0 otherwise.
int RSTTAPI_SetRsttType(int sessionId, int type);
int RSTTAPI_StartSession(int sessionId);
int RSTTAPI_StopSession(int sessionId);
// One encoded frame and the length of the PCM it was encoded from.
int RSTTAPI_UploadSessionVoice(int sessionId, const void* data, int length, int pcmLength);
// Times out idle sessions and removes finished ones; called by the capture thread on every tick.
void RSTTAPI_ClearStoppedSessions();
// No session calls the notify after this returns (its owner is going away).
void RSTTAPI_DetachNotify(zorvan::RSTTAPISessionNotify* notify);
