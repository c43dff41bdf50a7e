// The speech-service clients that the engine object owns, one object each for the engine's life:
//   SpeechTranslateHttp  file speech translation and speech-to-text by file id (result 19)
//   TTSHttp              text-to-speech into a stored file (result 21)
//   TTTHttp              the replies of text translation (result 22); nothing sends its request
//   TTSStreamHttp        streamed text-to-speech, played at once through the render path (33)
//   RSTSHttp             real-time speech translation of the microphone (result 20)
//
// Life of a whole-reply request (SpeechTranslateHttp, TTSHttp): the engine object's call makes
// its checks, then Do... on the game's thread posts the request (busy from here; -1 and idle when
// it cannot be posted) -> the reply on the request's thread: ParseResponse, the engine object's
// result handler (one poll message), the key-value report, the reset; busy is cleared last.
// Exactly one result follows every posted request, whatever the transfer's outcome.
//
// Streamed text-to-speech (TTSStreamHttp) is idle -> requesting -> streaming (an audio header
// started the render side's playback, chunks are queued as they arrive) -> playing out (the
// transfer ended, the render side pulls the rest and then the end marker) -> idle, with exactly
// one result (4096 played or stopped, 4101 failed) per started stream.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/libinterface/engine_notify.h"
#include "src/speech_request.h"
#include "src/tts_stream_cutter.h"
#include "utils/src/httpclient/xb_httprequest.h"

namespace nimbrel_voice {

class NimbrelVoiceEngine;

// What every speech client keeps: its owner (the engine object, which queues its results, set by
// Init and never cleared) and its service address.
class SpeechClient {
 public:
  void SetOwner(NimbrelVoiceEngine* owner) { m_owner.store(owner); }
  NimbrelVoiceEngine* Owner() const { return m_owner.load(); }
  // The region rule (speech_request.h); a refused region word leaves the address as it was.
  void SetRegion(const char* regionWord) { m_endpoint.SetRegion(regionWord, m_regionPath); }
  std::string Region() const { return m_endpoint.Region(); }
  std::string Url() const { return m_endpoint.Url(); }
  // True while a request of this client runs.
  bool IsBusy() const { return m_busy.load(); }

 protected:
  SpeechClient(const char* path, const char* regionPath = nullptr, bool withPort = true)
      : m_endpoint(path, withPort), m_regionPath(regionPath) {}
  ~SpeechClient() = default;

  std::atomic<NimbrelVoiceEngine*> m_owner{nullptr};
  std::atomic<bool> m_busy{false};
  SpeechEndpoint m_endpoint;
  const char* m_regionPath;
};

// A client whose reply arrives whole on the request's thread.
class SpeechHttpClient : public SpeechClient, public zorvan::XBHttpDelegate {
 protected:
  using SpeechClient::SpeechClient;
  ~SpeechHttpClient() override { CloseRequest(); }
  // Destroys the request: a reply under way finishes first and none starts later. Each client's
  // destructor calls it before its own members go.
  void CloseRequest() { m_request.reset(); }
  // The request frame: busy and the start time set, then InitWithURL, the "Authorization"
  // header with the token, the body and Post. -1 (logged, busy cleared) when a step fails; the
  // caller has recorded what the reply needs before.
  int PostRequest(const std::string& body, const std::string& token, int msTimeout);
  // The milliseconds since the start; notes the end time.
  uint32_t FinishTiming();
  void ResetTiming();

  uint32_t m_startMs = 0;
  uint32_t m_endMs = 0;
  int m_serviceCode = 0;
  std::unique_ptr<zorvan::XBHttpRequest> m_request{new zorvan::XBHttpRequest()};
};

class SpeechTranslateHttp : public SpeechHttpClient {
 public:
  SpeechTranslateHttp() : SpeechHttpClient(kSpeechTranslatePath) {}
  ~SpeechTranslateHttp() override { CloseRequest(); }
  // The request for the (already trimmed) file id: 0 when it was posted, -1 when not.
  int DoSpeechTranslate(const char* fileId, int sourceLanguage, int targetLanguage, int action, int msTimeout);
  // {"appid":..,"openid":..,"srcLang":..,"targetLang":..,"fileId":.., "action":..}, escaped.
  static std::string BuildSpeechTranslateBody(const std::string& appId, const std::string& openId,
                                              int sourceLanguage, int targetLanguage, const std::string& fileId,
                                              int action);
  // The common steps, then "data"."sourceText" (required), "targetText", "fileId", "duration".
  static int ParseResponse(int result, const std::string& body, std::string* sourceText, std::string* targetText,
                           std::string* targetFileId, int* duration, int* serviceCode);
  void onDidRecvResopnse(int result, const zorvan::HttpResponse& response) override;

 private:
  void ReportResult(int code, const std::string& targetFileId, int duration, uint32_t cost);
  void Reset();

  int m_sourceLanguage = -1;
  int m_targetLanguage = -1;
  int m_action = -1;
  std::string m_fileId;
};

class TTSHttp : public SpeechHttpClient {
 public:
  TTSHttp() : SpeechHttpClient(kTextToSpeechPath) {}
  ~TTSHttp() override { CloseRequest(); }
  // The request for the text (at most kMaxSpeechTextBytes, cut by the caller): 0 posted, -1 not.
  int DoTTS(const char* text, int language, int voiceType, int msTimeout);
  // {"appid":..,"openid":..,"lang":..,"text":..,"voiceType":<int>}, escaped.
  static std::string BuildTTSBody(const std::string& appId, const std::string& openId, int language,
                                  const std::string& text, int voiceType);
  // The common steps, then "data"."fileId" when present.
  static int ParseResponse(int result, const std::string& body, std::string* fileId, int* serviceCode);
  void onDidRecvResopnse(int result, const zorvan::HttpResponse& response) override;

 private:
  void Reset();

  int m_language = -1;
  int m_voiceType = -1;
  std::string m_text;
};

class TTTHttp : public SpeechHttpClient {
 public:
  // The text-to-speech address until a region is set, then the text-translation path.
  TTTHttp() : SpeechHttpClient(kTextToSpeechPath, kTextTranslatePath) {}
  ~TTTHttp() override { CloseRequest(); }
  // The common steps, then "data"."text" when present.
  static int ParseResponse(int result, const std::string& body, std::string* targetText, int* serviceCode);
  void onDidRecvResopnse(int result, const zorvan::HttpResponse& response) override;

 private:
  void Reset();

  int m_sourceLanguage = -1;
  int m_targetLanguage = -1;
  std::string m_sourceText;
};

class TTSStreamHttp : public SpeechClient, public zorvan::XBStreamHttpDelegate, public ZorvanKiv::ITTSQueue {
 public:
  // The reply's bound: two minutes of 64 kbit/s audio with its length fields, far more than a
  // 255-byte text speaks. A longer reply stops its transfer (result 4101).
  static constexpr size_t kMaxAnswerBytes = 1u << 20;
  // At most this much memory waits in the queue, each packet counted with its entry's
  // bookkeeping; later chunks are dropped and counted.
  static constexpr size_t kMaxQueuedBytes = 2u << 20;
  static constexpr size_t kQueueEntryBytes = sizeof(std::string) + 16;

  TTSStreamHttp() : SpeechClient(kStreamSpeechPath, nullptr, false) { m_request.SetMaxAnswerBytes(kMaxAnswerBytes); }
  ~TTSStreamHttp() override = default;

  // Posts the stream request (under the lock, so that the first callback waits for it): 0, or
  // -1 (logged, idle) when it cannot be posted.
  int StartTTSStream(const char* text, const char* voiceType, int msTimeout);
  // Ends the stream: a running transfer is cancelled (its end brings the result), otherwise the
  // result 4096 is given at once; the queued audio is dropped. 0.
  int Stop();
  // A request in flight or audio queued (a queue left after a stop is emptied first).
  bool IsRunning();
  // A stop was asked while the request is in flight.
  bool IsStopping();
  // Forgets the owner under the lock: no callback reaches the engine object or its audio engine
  // from then on (the engine object's destructor, before its audio engines go).
  void Detach();
  // {"appid":..,"openId":..,"text":..,"voiceType":<text>}, escaped; logged at level 2.
  static std::string GetPostData(const std::string& appId, const std::string& openId, const std::string& text,
                                 const std::string& voiceType);
  // The error detail of a reply body that is no audio stream: 1 with "html", the non-zero
  // "retCode" of a JSON body, else 2.
  static int ErrorDetailOf(const char* data, size_t length);
  // True for a header line naming Transfer-Encoding chunked or identity (case ignored).
  static bool MarksAudioStream(const char* line, size_t length);

  // zorvan::XBStreamHttpDelegate (request thread)
  void onDidRecvResopnse(int status) override;
  void onDidRecvData(const char* data, int length) override;
  void onDidRecvHeader(const char* line, int length) override;

  // ZorvanKiv::ITTSQueue (render thread): PopAudio's faces.
  bool Pop(void* buffer, int* length) override { return PopAudio(buffer, length); }
  void Reset() override { ClearAudioQueue(); }
  void GetFormat(int* sampleRate, int* channels) override;

  // The oldest chunk into the buffer (*length: its capacity on entry, the chunk's length on
  // return): false with nothing queued or a chunk too long for the buffer (dropped); true with
  // length 0 for the end marker, which also gives the result 4096.
  bool PopAudio(void* buffer, int* length);
  // Queues a copy (lock held): false after a stop, with nothing in flight, or beyond the bound.
  bool PushAudio(const void* data, int length);
  // Chunks dropped for the bound in the current stream.
  int DroppedChunks();

 private:
  void ClearAudioQueue();
  void ResetStream();
  void Finish(int code);

  std::recursive_mutex m_mu;  // every member below
  bool m_inFlight = false;
  bool m_stopAsked = true;
  bool m_streaming = false;
  int m_httpStatus = 0;  // of the last status line
  uint32_t m_postTime = 0;
  int m_errorDetail = 0;
  std::string m_voiceType;
  std::string m_text;
  std::string m_errorBody;  // the first bytes of a reply that is no audio stream
  int m_sampleRate = 0;
  int m_channels = 0;
  std::deque<std::string> m_audio;  // one packet each; an empty entry marks the end
  size_t m_queuedBytes = 0;
  int m_dropped = 0;
  TtsStreamCutter m_cutter;
  zorvan::XBStreamHttpRequest m_request;  // last: destroyed first
};

// Real-time speech translation of the microphone. The encoder's frames (capture thread, through
// the engine object's IRSTSEnc) wait in a bounded queue; the room registry's ticker (its task
// thread, RSTSFrameTick) cuts them into numbered requests of one session, which one task thread
// posts in order; the replies (that thread) collect the partial texts per target language; after
// the end request's reply the engine object gets OnRSTS once per target language.
//
//   idle --Start--> recording --Stop--> flushing --end request sent--> awaiting end
//        <------------------- the last reply handled: results reported ------------
//
// While recording, requests carry 10 frames (up to 15 when a tick is late); after Stop the rest
// goes out in requests of 15 until at most 15 remain or the flush limit has passed, then the end
// request carries at most 15 and drops the rest. While the application is paused, silence frames
// keep the session's time going. Every member is guarded by the client's lock (Lock()); PushFrame
// expects it held. The player's voice and open id never reach a log.
class RSTSHttp : public SpeechClient, public zorvan::RSTSHttpDelegate, public ZorvanKiv::IRSTSSend {
 public:
  static constexpr int kMaxQueuedFrames = 151;
  static constexpr int kMaxFrameBytes = 960;
  static constexpr int kFramesPerRequest = 10;
  static constexpr int kMaxFramesPerRequest = 15;
  static constexpr int kRequestDataBytes = 4096;
  static constexpr int kMaxTargets = 16;
  // Requests posted and not yet answered beyond which no further data request is built (the
  // frames wait in the queue instead): about six seconds of speech while the service is slow.
  static constexpr int kMaxRequestsInFlight = 32;
  // Text kept per language and kind (source, target) of a session; later texts are dropped.
  static constexpr size_t kMaxResultTextBytes = 64 * 1024;
  static constexpr int kRequestTimeoutMs = 10000;
  static const uint8_t kSilenceFrame[60];

  RSTSHttp();
  ~RSTSHttp() override;

  // The session's parameters (targets: count values, at most kMaxTargets are kept); the previous
  // session's results are forgotten and a new session id is made.
  void SetParams(int sourceLanguage, const int* targets, int count, int action, unsigned msFlushLimit);
  // From idle only: starts the session's task thread (nothing happens when it cannot start).
  void Start();
  void Stop();
  bool IsBusy();
  // Queues a copy of one encoded frame while recording (1..kMaxFrameBytes bytes, at most
  // kMaxQueuedFrames waiting; others are dropped and counted). The caller holds Lock().
  void PushFrame(const void* frame, int length);
  void SetAppPause(bool paused);
  bool IsAppPaused() const;
  // The region rule under the client's lock.
  void SetRegion(const char* regionWord);
  // Forgets the owner under the lock (the engine object is going away).
  void Detach();
  std::recursive_mutex& Lock() { return m_mu; }

  // ZorvanKiv::IRSTSSend (the room registry's ticker): true while frames are queued.
  bool RSTSFrameTick() override;
  // zorvan::RSTSHttpDelegate (the session's task thread).
  void onDidRecvResopnse(int result, int seq, int isEnd, const char* body) override;

  // What one reply gives for one target language.
  struct LangRecord {
    int state = 0;
    int language = -1;
    std::string sourceText, targetText, fileId;
  };
  // The common reply steps, then the duration and a record per target language, in order
  // (records only with 40961). Never logs the "retCode" of a refused reply (the caller does).
  static int ParseResponse(int result, const char* body, int action, const std::vector<int>& targets,
                           int* duration, int* serviceCode, std::vector<LangRecord>* records);
  // "[\"en\",\"ja\"]" of the targets' language codes.
  static std::string TargetLangArray(const std::vector<int>& targets);
  static std::string GetPostData(const std::string& sessionId, const std::string& openId, int sourceLanguage,
                                 const std::vector<int>& targets, int action, const std::string& data, int seq,
                                 bool isEnd);

  // For tests and diagnostics (under the lock).
  std::string SessionId();
  int QueuedFrames();
  int DroppedFrames();

 private:
  struct Frame {
    int length = 0;
    uint8_t bytes[kMaxFrameBytes];
  };
  struct LangResult {
    int state = 0;
    std::map<int, std::string> sourceTexts, targetTexts;
    size_t sourceBytes = 0, targetBytes = 0;
    std::string fileId;
  };

  void GenSessionID();
  void FillSilence();
  // Up to kMaxFramesPerRequest frames from the front that fit kRequestDataBytes, concatenated.
  std::string TakeFrames();
  void ClearFrames();
  void SendHttpData();
  void SendHttpEnd();
  std::string BuildBody(const std::string& frames, bool isEnd);
  bool HttpPost(const std::string& body, int seq, bool isEnd);
  void Merge(int seq, const std::vector<LangRecord>& records);
  void FinishSession();
  void ReportResult(int targetLanguage, int code, uint32_t cost);

  mutable std::recursive_mutex m_mu;  // every member below
  bool m_started = false;
  bool m_awaiting = false;
  bool m_endPending = false;
  bool m_paused = false;
  int m_seq = -1;
  unsigned m_flushLimitMs = 0;
  int m_targetCount = 0;
  uint32_t m_startMs = 0, m_stopMs = 0;
  int m_costCounts[6] = {};
  std::string m_sessionId;
  int m_sourceLanguage = 0;
  int m_action = 0;
  std::vector<int> m_targets;
  int m_duration = 0;
  int m_lastError = kSpeechSucceeded;
  std::map<int, LangResult> m_results;
  std::map<int, uint32_t> m_sendTimes;
  // The frame queue: a ring of kMaxQueuedFrames slots, filled once (no allocation per frame).
  std::unique_ptr<Frame[]> m_frames;
  int m_head = 0;
  int m_queued = 0;
  int m_dropped = 0;
  // Silence fill and the counters of the log lines that repeat.
  bool m_hasLastFill = false;
  uint32_t m_lastFillMs = 0;
  uint32_t m_fillCalls = 0, m_silenceFrames = 0, m_dataCalls = 0, m_serviceErrors = 0;
  zorvan::RSTSHttpRequest m_request;  // last: destroyed first
};

}  // namespace nimbrel_voice
