// The request proxy of one real-time speech-to-text session: it carries the session's start
// request, one request per chunk of encoded voice and the end request to the speech-recognition
// service, one after the other on a worker thread of its own, over one keep-alive libcurl handle,
// so that the engine's capture thread never waits for the network.
//
//   Init(session id, application id, endpoint)   starts the worker (-1 when it cannot start)
//   SendStartReq()                                makes the handle and queues the start request
//   SendChunkReq / SendEndReq (voice id, body)    queue a chunk or the end request
//   Release()                                     the worker stops (a transfer under way is
//                                                 aborted) and frees its own state when it ends
//
// Every request is an HTTPS POST to the endpoint's host and path (its scheme replaced), with a
// total time-out of 5 s; the end request's reply goes to the session (RSTTAPISessionMgr::
// DeliverEndReply), the other replies are only logged. After the end task the worker ends and
// refuses further requests. While the service is slow, at most kMaxQueuedChunks chunk requests
// wait: a new one pushes out the oldest waiting chunk, which is counted. Replies longer than
// kMaxReplyBytes stop their transfer (an error).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvan {

class RSTTAPIHTTPProxy {
 public:
  enum TaskType { kTaskStart = 1, kTaskChunk = 2, kTaskEnd = 3 };
  static constexpr size_t kTaskBytes = 9024;
  static constexpr size_t kMaxQueuedChunks = 32;
  static constexpr size_t kMaxReplyBytes = 64 * 1024;

  RSTTAPIHTTPProxy();
  // Release.
  ~RSTTAPIHTTPProxy();
  RSTTAPIHTTPProxy(const RSTTAPIHTTPProxy&) = delete;
  RSTTAPIHTTPProxy& operator=(const RSTTAPIHTTPProxy&) = delete;

  int Init(int sessionId, const std::string& appId, const std::string& endpoint);
  // 0, or -1 when no handle could be made (nothing queued) or the worker does not run.
  int SendStartReq();
  // 0, or -1 when the worker does not run or the body does not fit a task.
  int SendChunkReq(const std::string& voiceId, const void* body, size_t length);
  int SendEndReq(const std::string& voiceId, const void* body, size_t length);
  void Release();

  bool IsRunning() const;
  // Chunk requests pushed out of the queue while the service was slow.
  int DroppedChunks() const;

  // "https://" followed by everything after the first "//" of the endpoint (the whole endpoint
  // when it has none).
  static std::string HttpsUrl(const std::string& endpoint);
  // The request's address: "?cmd=1&appid=<id>" for the start request, else
  // "?platform=ios&appid=<id>&cmd=6&voice_id=<voice id>"; cut beyond 1023 characters.
  static std::string TaskUrl(int type, const std::string& url, const std::string& appId, const std::string& voiceId);

  // Workers that have not ended yet, process-wide; WaitForWorkers waits until none is left
  // (false when some still run after timeoutMs).
  static int LiveWorkers();
  static bool WaitForWorkers(uint32_t timeoutMs);

  struct Shared;

 private:
  int Queue(int type, const std::string& voiceId, const void* body, size_t length);

  std::shared_ptr<Shared> m_shared;
};

}  // namespace zorvan
