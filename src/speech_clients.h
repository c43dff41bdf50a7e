// The speech-service clients that the engine object owns: file speech translation, text to
// speech, text translation, streamed text to speech and real-time speech translation.
#pragma once
#include <mutex>
#include <string>

#include "engine/src/libinterface/engine_notify.h"

namespace nimbrel_voice {

class NimbrelVoiceEngine;

// What every speech client keeps: its owner (the engine object, which queues its results) and
// the region word from which it derives its service address.
class SpeechClient {
 public:
  void SetOwner(NimbrelVoiceEngine* owner);
  NimbrelVoiceEngine* Owner() const;
  void SetRegion(const char* regionWord);
  std::string Region() const;
  // True while a request of this client runs.
  bool IsBusy() const;

 protected:
  SpeechClient() = default;
  ~SpeechClient() = default;
  mutable std::recursive_mutex m_mu;
  NimbrelVoiceEngine* m_owner = nullptr;
  std::string m_region;
  bool m_busy = false;
};

class SpeechTranslateHttp : public SpeechClient {
 public:
  // 0 when the request was started.
  int Request(const char* fileId, int sourceLanguage, int targetLanguage, int action, int msTimeout);
};

class TTSHttp : public SpeechClient {
 public:
  int Request(const char* text, int language, int voiceType, int msTimeout);
};

class TTTHttp : public SpeechClient {};

class TTSStreamHttp : public SpeechClient {
 public:
  int Request(const char* text, const char* voiceType, int msTimeout);
  // True while a streamed request or its audio is in progress.
  bool IsRunning() const;
  void Stop();
};

class RSTSHttp : public SpeechClient, public ZorvanKiv::IRSTSSend {
 public:
  // Prepares a session for the languages; 0 when the session can stream.
  int Prepare(int sourceLanguage, const int* targetLanguages, int targetCount, int action, int msFlushLimit);
  int Stop();
  void SetAppPause(bool paused);
  bool IsAppPaused() const;
  bool RSTSFrameTick() override;
  // The client's own lock: the owner pointer is written under it because the client's threads
  // may be running.
  std::recursive_mutex& Lock() { return m_mu; }

 private:
  bool m_appPaused = false;
};

}  // namespace nimbrel_voice
