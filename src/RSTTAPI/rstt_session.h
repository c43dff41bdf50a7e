// Real-time speech-to-text sessions: the process-wide manager that numbers and keeps them, and
// the session that buffers a recording's encoded voice into chunks, names the stream with a
// voice id, watches for inactivity and reads the service's end reply.
//
// Life of a session (all on the capture thread but the end reply, which comes on the session's
// proxy worker): CreateSession (the proxy's worker starts) -> StartSession (start request,
// state 1) -> UploadSessionVoice per encoded frame (a chunk request whenever the buffered PCM
// would pass 24000 bytes) -> StopSession (the last chunk and the end request, state 2) -> the end
// reply, a failure or 10 s without activity (the notify gets exactly one result, state 3) -> the
// session leaves the map on a later capture tick.
//
// The service is configured by two settings, read whenever a session is made: rstt.host (host of
// "http://<host>/cgi-bin/lumovoicereco", requested over HTTPS) and rstt.app-id (20 lowercase
// letters and digits). Without a usable pair every call but ClearStoppedSessions answers -1.
//
// Locks: the manager's lock, then a session's; the worker takes a session's lock without the
// manager's. A session found for its end reply stays alive (shared ownership) until the reply
// has been handled; a removed session's worker stops and frees only its own state. The player's
// voice and open id never reach a log.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/critical_section.h"
#include "src/RSTTAPI/RSTTAPI.h"
#include "src/RSTTAPI/rstt_proxy.h"
#include "utils/src/httpclient/xb_httprequest.h"

namespace zorvan {

// What an end reply asks of its session.
struct RsttReplyOutcome {
  bool ends = false;  // the session reports `status` with `text` and is stopped
  int status = 0;
  std::string text;
  bool setsTimestamp = false;  // the session takes `timestamp` (and nothing else happens)
  std::string timestamp;
};

// Reads an end reply (completion code, body): codes 2 (status 1), 12 (status 2) and other
// failures (status 3) end the session; a readable body with "ret" 0 and "is_final_res" 1 ends it
// with the sentences' texts; "ret" 30304 and replies without a final result change nothing; a
// "timestamp" is taken only when it is at most kMaxTimestampChars of letters, digits and ".:_-".
RsttReplyOutcome ReadRsttEndReply(int code, const char* body, size_t length);
constexpr size_t kMaxTimestampChars = 64;

class RSTTAPISession : public XBHttpDelegate {
 public:
  static constexpr int kChunkBytes = 8000;
  static constexpr int kChunkPcmBytes = 24000;
  static constexpr int kMaxPcmBytes = 0x200000;
  static constexpr uint32_t kTimeoutMs = 10000;
  enum State { kCreated = 0, kStarted = 1, kStopping = 2, kStopped = 3 };

  explicit RSTTAPISession(int id);
  ~RSTTAPISession() override;

  void Init(const std::string& appId, const std::string& endpoint, const std::string& filePath,
            const std::string& guid, RSTTAPISessionNotify* notify);
  int SetRsttType(int type);
  int Start();
  int Upload(const void* data, int count, int pcmCount);
  int Stop();
  // True when the session timed out now (its notify got status 1).
  bool CheckTimeout();
  // The end reply (the proxy's worker).
  void onDidRecvResopnse(int code, const HttpResponse& response) override;
  // Forgets the notify when it is this one: no result reaches it afterwards.
  void ForgetNotify(RSTTAPISessionNotify* notify);

  int GetState() const;
  std::string VoiceId() const;
  int DroppedChunks() const;

  // The chunk body and the end body of the service.
  static std::string ChunkBody(const std::string& appId, const std::string& timestamp, int seq,
                               const uint8_t* data, int length, int encodeType);
  static std::string EndBody(const std::string& appId, const std::string& timestamp, int seq, int encodeType,
                             const std::string& guid);

 private:
  void SendChunk();
  void DoStop();
  void GenVoiceID();
  void Notify(int status, const char* text);
  void Close();

  mutable platform::CriticalSection m_lock;
  std::string m_endpoint, m_appId, m_timestamp, m_voiceId, m_guid;
  int m_seq = 0;
  RSTTAPISessionNotify* m_notify = nullptr;
  int m_id;
  std::string m_resultText;
  int m_chunkPcmBytes = 0;
  int m_chunkBytes = 0;
  int m_totalPcmBytes = 0;
  uint8_t m_chunk[kChunkBytes] = {};
  std::string m_filePath;
  std::unique_ptr<RSTTAPIHTTPProxy> m_proxy;
  int m_droppedBefore = 0;  // chunks a released proxy had dropped
  int m_state = kCreated;
  uint32_t m_startTime = 0, m_stopTime = 0, m_lastActive = 0;
  int m_encodeType = 8;
};

class RSTTAPISessionMgr {
 public:
  static constexpr const char* kPath = "/cgi-bin/lumovoicereco";

  // Made on first use, never destroyed.
  static RSTTAPISessionMgr& GetInstance();

  // Reads the settings; true when the service is usable.
  bool Configure();
  bool Ready() const;
  std::string Endpoint() const;

  int CreateSession(RSTTAPISessionNotify* notify, const char* filePath);
  // Logs "No such session" at logLevel (0: not at all) when the id is unknown.
  std::shared_ptr<RSTTAPISession> FindSession(int id, int logLevel = 5);
  int SetRsttType(int id, int type);
  int StartSession(int id);
  int StopSession(int id);
  int UploadSessionVoice(int id, const void* data, int count, int pcmCount);
  void ClearStoppedSessions();
  void DetachNotify(RSTTAPISessionNotify* notify);
  // The end reply of a session's proxy (its worker): handed to the session when it still exists.
  void DeliverEndReply(int id, int code, const HttpResponse& response);
  size_t SessionCount() const;

 private:
  RSTTAPISessionMgr();

  mutable platform::CriticalSection m_lock;
  std::map<int, std::shared_ptr<RSTTAPISession>> m_sessions;
  int m_lastId = 0;
  std::string m_appId, m_endpoint, m_guid;
};

}  // namespace zorvan
