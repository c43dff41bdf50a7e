// PLACEHOLDER operations of the engine object whose behaviour is not built yet: offline messages,
// saved voice and player reports. Each makes the initialisation check of every operation, logs at
// level 5 that it is not available yet and refuses with 4109. Handlers called from other threads
// only log (the first ten times). Each operation moves to its own file as it is built.
#include "src/NimbrelVoiceEngine.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

#define NV_PENDING()                          \
  do {                                        \
    if (!CheckInit()) return NV_ERR_NOT_INIT; \
    LOGE("not available yet");                \
    return NV_ERR_NOT_SUPPORTED;              \
  } while (0)

#define NV_PENDING_HANDLER() NV_LOG_FIRST(10, NV_LOG_ERROR, "not available yet")

// The class's own operations.
int NimbrelVoiceEngine::SetMaxMessageLength(int) { NV_PENDING(); }
int NimbrelVoiceEngine::CheckReportedState(const char*) { NV_PENDING(); }

// Offline messages, saved voice and player reports.
int NimbrelVoiceEngine::GetFileParam(const char*, unsigned int*, float*) { NV_PENDING(); }
int NimbrelVoiceEngine::SetReportBufferTime(int) { NV_PENDING(); }
int NimbrelVoiceEngine::SetReportedPlayerInfo(const char**, const unsigned int*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::ReportPlayer(const char**, int, const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::StartSaveVoice() { NV_PENDING(); }
int NimbrelVoiceEngine::StopSaveVoice() { NV_PENDING(); }
int NimbrelVoiceEngine::SetRecSaveTs(int) { NV_PENDING(); }
int NimbrelVoiceEngine::SetPlayFileIndex(const char*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::StartPlaySaveVoiceTs(int) { NV_PENDING(); }
int NimbrelVoiceEngine::StopPlaySaveVoice() { NV_PENDING(); }
int NimbrelVoiceEngine::DelAllSaveVoiceFile(const char*, int) { NV_PENDING(); }
int NimbrelVoiceEngine::StartRecording(const char*, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::StopRecording() { NV_PENDING(); }
int NimbrelVoiceEngine::UploadRecordedFile(const char*, int, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::DownloadRecordedFile(const char*, const char*, int, bool) { NV_PENDING(); }
int NimbrelVoiceEngine::PlayRecordedFile(const char*) { NV_PENDING(); }
int NimbrelVoiceEngine::StopPlayFile() { NV_PENDING(); }

// Callbacks of the audio engine, the registry and the message clients.
void NimbrelVoiceEngine::OnRecNodeData(const void*, int, int) { NV_PENDING_HANDLER(); }
void NimbrelVoiceEngine::PlayAudioFileCallback() { NV_PENDING_HANDLER(); }

}  // namespace nimbrel_voice
