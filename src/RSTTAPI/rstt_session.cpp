/*
 * Gathers encoded voice frames into chunks, sends them through a proxy and turns the reply to the
 * end request, or a silence that lasts too long, into one callback. The C functions at the end go
 * to a single manager, which finds the session by id and calls it. Sessions are created, started,
 * fed and stopped in that order, and leave the map only once they are stopped. Calls from the
 * engine take the manager's lock and then the session's; the proxy's worker gives the manager's
 * lock back before it takes the session's.
 */
#include "src/RSTTAPI/rstt_session.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr const char kDefaultHost[] = "rstt.nimbrelvoice.net";
constexpr const char kDefaultAppId[] = "nimbrelvoicerstt0001";
constexpr size_t kAppIdChars = 20;

// Only characters that can stand unescaped in the request body, where an "&" or "=" would add a
// field. The parameter is unsigned because isalnum is undefined for negative values.
bool IsTimestampChar(unsigned char c) { return std::isalnum(c) || c == '.' || c == ':' || c == '_' || c == '-'; }

// The id is put unescaped into both the URL and the request body, hence the narrow set of
// characters.
bool UsableAppId(const std::string& id) {
  if (id.size() != kAppIdChars) return false;
  for (unsigned char c : id)
    if (!std::islower(c) && !std::isdigit(c)) return false;
  return true;
}

// A host name with an optional ":port": letters, digits, "." and "-" only, so that the setting
// names a host and never a path, query or user.
bool UsableHost(const std::string& host) {
  // Without a colon, substr up to npos takes the whole string as the name. Only the first colon
  // splits, so "a:80:1" leaves the port "80:1", which the digit test refuses, and "a:" is refused
  // for its empty port.
  const size_t colon = host.find(':');
  const std::string name = host.substr(0, colon);
  if (name.empty() || name.size() > 253) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  if (colon == std::string::npos) return true;
  const std::string port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (unsigned char c : port)
    if (!std::isdigit(c)) return false;
  return true;
}

}  // namespace

// ---- the end reply ----

RsttReplyOutcome ReadRsttEndReply(int code, const char* body, size_t length) {
  RsttReplyOutcome out;
  // The transfer itself failed, so the body is not read. Code 2 becomes status 1 (time-out), 12
  // becomes 2 (reply missing) and any other code becomes 3 (error).
  if (code != 0) {
    out.ends = true;
    out.status = code == 2 ? 1 : code == 12 ? 2 : 3;
    return out;
  }
  // Parsed by length, so the body needs no terminator. A null root is harmless below:
  // cJSON_IsNumber answers false for null and cJSON_Delete ignores it.
  cJSON* root = body && length > 0 ? cJSON_ParseWithLength(body, length) : nullptr;
  const cJSON* ret = root ? cJSON_GetObjectItemCaseSensitive(root, "ret") : nullptr;
  if (!cJSON_IsNumber(ret)) {
    cJSON_Delete(root);
    out.ends = true;
    out.status = 3;
    return out;
  }
  if (ret->valueint != 0) {
    // 30304 leaves the outcome untouched, so the session is not ended by it. 30604 ends it as
    // recognised with no text, and any other non-zero value ends it as an error.
    if (ret->valueint != 30304) {
      out.ends = true;
      out.status = ret->valueint == 30604 ? 0 : 3;
    }
  } else if (const cJSON* stamp = cJSON_GetObjectItemCaseSensitive(root, "timestamp")) {
    // A reply with a timestamp is not looked at for a final result. A timestamp that is not a
    // string counts as empty, which passes the test and replaces the one held.
    const std::string text = cJSON_IsString(stamp) && stamp->valuestring ? stamp->valuestring : "";
    bool usable = text.size() <= kMaxTimestampChars;
    for (size_t i = 0; usable && i < text.size(); ++i) usable = IsTimestampChar(static_cast<unsigned char>(text[i]));
    if (usable) {
      out.setsTimestamp = true;
      out.timestamp = text;
    } else {
      LOGW("rstt reply: timestamp of %zu characters refused", text.size());
    }
  } else {
    const cJSON* isFinal = cJSON_GetObjectItemCaseSensitive(root, "is_final_res");
    if (cJSON_IsNumber(isFinal) && isFinal->valueint == 1) {
      out.ends = true;
      const cJSON* res = cJSON_GetObjectItemCaseSensitive(root, "res");
      const cJSON* sentences = cJSON_IsObject(res) ? cJSON_GetObjectItemCaseSensitive(res, "sentences") : nullptr;
      // The sentences are joined in order with nothing between them: "ab" and "cd" give "abcd". An
      // empty array is readable and gives status 0 with empty text.
      bool readable = cJSON_IsArray(sentences);
      const cJSON* sentence = nullptr;
      if (readable) {
        cJSON_ArrayForEach(sentence, sentences) {
          const cJSON* text = cJSON_IsObject(sentence) ? cJSON_GetObjectItemCaseSensitive(sentence, "text") : nullptr;
          if (!cJSON_IsString(text) || !text->valuestring) {
            readable = false;
            break;
          }
          out.text += text->valuestring;
        }
      }
      out.status = readable ? 0 : 3;
      // One unreadable sentence voids the whole result, so the part already joined is not
      // reported.
      if (!readable) out.text.clear();
    }
  }
  cJSON_Delete(root);
  return out;
}

// ---- session ----

RSTTAPISession::RSTTAPISession(int id) : m_id(id), m_lastActive(platform::TickMs32()) {}

RSTTAPISession::~RSTTAPISession() = default;

void RSTTAPISession::Init(const std::string& appId, const std::string& endpoint, const std::string& filePath,
                          const std::string& guid, RSTTAPISessionNotify* notify) {
  platform::CsLock lock(m_lock);
  m_appId = appId;
  m_endpoint = endpoint;
  m_filePath = filePath;
  m_guid = guid;
  m_notify = notify;
  m_totalPcmBytes = 0;
  // A proxy whose worker cannot start refuses every request; the session then times out. Without
  // an endpoint (a session read on its own) there is nothing to send to.
  if (m_endpoint.empty()) return;
  // A failed allocation leaves m_proxy null; later steps test for that, send nothing, and the
  // session ends by time-out.
  m_proxy.reset(new (std::nothrow) RSTTAPIHTTPProxy());
  if (m_proxy) m_proxy->Init(m_id, m_appId, m_endpoint);
}

int RSTTAPISession::SetRsttType(int type) {
  platform::CsLock lock(m_lock);
  // This value goes out as voice_encode_type in the bodies built from now on, so it has to be set
  // before the first chunk is sent.
  m_encodeType = type == 0 ? 4 : 8;
  return 0;
}

int RSTTAPISession::Start() {
  platform::CsLock lock(m_lock);
  m_startTime = m_lastActive = platform::TickMs32();
  // The result is not looked at: when the request cannot be queued, the session still counts as
  // started and gets its answer from CheckTimeout.
  if (m_proxy) m_proxy->SendStartReq();
  m_state = kStarted;
  m_chunkPcmBytes = m_chunkBytes = m_totalPcmBytes = 0;
  return 0;
}

int RSTTAPISession::Upload(const void* data, int count, int pcmCount) {
  platform::CsLock lock(m_lock);
  if (!data || count <= 0) return 0;
  m_lastActive = platform::TickMs32();
  // Keeps a session that is already stopping from sending a second end request through the limits
  // below.
  const bool stopping = m_state == kStopping || m_state == kStopped;
  // The total is tested before the frame is added, so the frame that reaches the limit is still
  // taken and the next one stops the session and is discarded.
  if (m_totalPcmBytes >= kMaxPcmBytes) {
    if (!stopping) {
      std::printf("PCM_DATA_MAX_LEN is %d\n", kMaxPcmBytes);
      DoStop();
    }
    return 0;
  }
  // The chunk is sent before a frame that would take it past the limit, so frames are never split.
  // If the limit were 1000, with 900 held and a frame of 200, the 900 would go out and the next
  // chunk would begin with the 200.
  if (pcmCount > 0 && m_chunkPcmBytes + pcmCount > kChunkPcmBytes) SendChunk();
  // Here the encoded bytes count, not the PCM length. A frame that would bring them to kChunkBytes
  // or beyond is not copied, and it stops the session instead.
  if (m_chunkBytes + count >= kChunkBytes) {
    if (!stopping) DoStop();
    return 0;
  }
  std::memcpy(m_chunk + m_chunkBytes, data, static_cast<size_t>(count));
  m_chunkBytes += count;
  if (pcmCount > 0) {
    m_chunkPcmBytes += pcmCount;
    m_totalPcmBytes += pcmCount;
  }
  return 0;
}

void RSTTAPISession::GenVoiceID() {
  // The id is a hash over the service's timestamp or, while there is none, the clock's seconds as
  // eight bytes with the lowest first, then the file path and the process word. Seconds of
  // 0x01020304 give the bytes 04 03 02 01 00 00 00 00.
  std::string input;
  if (!m_timestamp.empty()) {
    input = m_timestamp;
  } else {
    const uint64_t seconds = static_cast<uint64_t>(platform::WallUs() / 1000000);
    for (int i = 0; i < 8; ++i) input += static_cast<char>((seconds >> (8 * i)) & 0xFF);
  }
  input += m_filePath;
  // The same four bytes for every session of this process.
  static const uint32_t kProcessWord = static_cast<uint32_t>(getpid());
  for (int i = 0; i < 4; ++i) input += static_cast<char>((kProcessWord >> (8 * i)) & 0xFF);
  m_voiceId = Md5Hex(input.data(), input.size());
  LOGI("voice id:%s", m_voiceId.c_str());
}

std::string RSTTAPISession::ChunkBody(const std::string& appId, const std::string& timestamp, int seq,
                                      const uint8_t* data, int length, int encodeType) {
  // The body is a byte 3, the fields as text, a zero byte and then the raw voice, whose size is in
  // len. It has to be passed on with its size, since a C string would end before the voice.
  std::string body(1, '\x03');
  body += "&appid=" + appId + "&vr_domain=10&max_result_count=1&timestamp=" + timestamp +
          "&seq=" + std::to_string(seq) + "&len=" + std::to_string(length) +
          "&samples_per_sec=16000&bits_per_sample=16&voice_file_type=4&voice_encode_type=" +
          std::to_string(encodeType) + "&result_type=1&end=0&cont_res=0";
  // Added as a char: appending the literal "\0" as a string would add nothing.
  body += '\0';
  if (data && length > 0) body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  return body;
}

std::string RSTTAPISession::EndBody(const std::string& appId, const std::string& timestamp, int seq, int encodeType,
                                    const std::string& guid) {
  // Same layout as a chunk, but with len=0, end=1 and the guid, and nothing after the zero byte.
  std::string body(1, '\x03');
  body += "&appid=" + appId + "&vr_domain=10&max_result_count=1&timestamp=" + timestamp +
          "&seq=" + std::to_string(seq) +
          "&len=0&samples_per_sec=16000&bits_per_sample=16&voice_file_type=4&voice_encode_type=" +
          std::to_string(encodeType) + "&result_type=1&guid=" + guid + "&end=1&cont_res=0";
  body += '\0';
  return body;
}

void RSTTAPISession::SendChunk() {
  // A closed session (its proxy released) sends nothing more.
  if (m_proxy) {
    if (m_voiceId.empty()) GenVoiceID();
    const std::string body = ChunkBody(m_appId, m_timestamp, m_seq, m_chunk, m_chunkBytes, m_encodeType);
    m_proxy->SendChunkReq(m_voiceId, body.data(), body.size());
    // seq is a byte offset into the encoded voice. Starting from 0, chunks of 700 and 650 bytes
    // carry seq 0 and 700, and the end request 1350. It advances whether or not the chunk was
    // queued, so a lost chunk leaves a gap and does not shift the later ones.
    m_seq += m_chunkBytes;
  }
  // Reset even without a proxy, so that frames do not pile up in the buffer.
  m_chunkPcmBytes = m_chunkBytes = 0;
}

int RSTTAPISession::Stop() {
  platform::CsLock lock(m_lock);
  if (m_state == kStopping || m_state == kStopped) return 0;
  // The state stays as it was, so such a session is ended by CheckTimeout.
  if (m_voiceId.empty()) return -1;  // nothing was ever sent
  DoStop();
  return 0;
}

void RSTTAPISession::DoStop() {
  if (m_voiceId.empty()) return;
  // The rest of the voice must go first: it has to be queued ahead of the end task, after which
  // the proxy refuses requests, and it moves m_seq to the total that the end request carries.
  SendChunk();
  // Restarting the idle time gives the reply a full kTimeoutMs to arrive.
  m_stopTime = m_lastActive = platform::TickMs32();
  if (m_proxy) {
    const std::string body = EndBody(m_appId, m_timestamp, m_seq, m_encodeType, m_guid);
    m_proxy->SendEndReq(m_voiceId, body.data(), body.size());
  }
  m_state = kStopping;
  m_totalPcmBytes = 0;
}

bool RSTTAPISession::CheckTimeout() {
  platform::CsLock lock(m_lock);
  if (m_state == kStopped) return false;
  // Unsigned subtraction stays right when the 32-bit tick wraps: from 0xFFFFFFF0 to 0x10 it gives
  // 32 ms.
  if (platform::TickMs32() - m_lastActive < kTimeoutMs) return false;
  Notify(1, "");
  m_state = kStopped;
  return true;
}

// Runs with the session's lock held. The text and path point into the session's strings or a
// literal, so a receiver has to copy what it wants to keep after the call.
void RSTTAPISession::Notify(int status, const char* text) {
  if (m_notify) m_notify->OnRSTTAPIResult(m_id, status, text, m_filePath.c_str(), m_startTime, m_stopTime);
}

// Called with the lock held and only after Notify, which still needs the id and the result text
// that are cleared here.
void RSTTAPISession::Close() {
  m_timestamp.clear();
  m_voiceId.clear();
  m_resultText.clear();
  m_seq = 0;
  m_id = 0;
  // Saved before the proxy goes, so that DroppedChunks can still answer for a closed session.
  if (m_proxy) m_droppedBefore = m_proxy->DroppedChunks();
  // The worker (which may be the caller) ends after this task and frees its own state.
  m_proxy.reset();
}

void RSTTAPISession::onDidRecvResopnse(int code, const HttpResponse& response) {
  platform::CsLock lock(m_lock);
  // A reply that comes after the time-out was reported is dropped here, so the owner does not get
  // a second result.
  if (m_state == kStopped) {
    LOGI("session already stopped.");
    return;
  }
  if (code == 2)
    LOGD("HTTP Timeout");
  else if (code == 12)
    LOGD("HTTP nil error");
  else if (code != 0)
    LOGD("HTTP Error");
  RsttReplyOutcome outcome = ReadRsttEndReply(code, response.body.data(), response.body.size());
  if (outcome.setsTimestamp) m_timestamp = outcome.timestamp;
  // A reply that does not end the session leaves it waiting. The proxy's worker finishes with the
  // end task, so what remains is the time-out.
  if (!outcome.ends) return;
  m_resultText = outcome.text;
  Notify(outcome.status, m_resultText.c_str());
  m_state = kStopped;
  Close();
}

void RSTTAPISession::ForgetNotify(RSTTAPISessionNotify* notify) {
  // Taking the lock waits for a callback under way in another thread, so none is running once the
  // pointer is cleared.
  platform::CsLock lock(m_lock);
  if (m_notify == notify) m_notify = nullptr;
}

int RSTTAPISession::GetState() const {
  platform::CsLock lock(m_lock);
  return m_state;
}

std::string RSTTAPISession::VoiceId() const {
  platform::CsLock lock(m_lock);
  return m_voiceId;
}

int RSTTAPISession::DroppedChunks() const {
  platform::CsLock lock(m_lock);
  return m_proxy ? m_proxy->DroppedChunks() : m_droppedBefore;
}

// ---- manager ----

RSTTAPISessionMgr& RSTTAPISessionMgr::GetInstance() {
  // Never destroyed: workers may still look sessions up while the process ends.
  static RSTTAPISessionMgr* instance = new RSTTAPISessionMgr();
  return *instance;
}

RSTTAPISessionMgr::RSTTAPISessionMgr() { Configure(); }

// Runs at construction and again for each session made through the C layer, so changed settings
// apply to the next session; existing ones keep the copies they got in Init.
bool RSTTAPISessionMgr::Configure() {
  const std::string host = GetSetting("rstt.host", kDefaultHost);
  const std::string appId = GetSetting("rstt.app-id", kDefaultAppId);
  const bool usable = UsableHost(host) && UsableAppId(appId);
  if (!usable) NV_LOG_FIRST(5, NV_LOG_ERROR, "rstt service settings refused (host or application id malformed)");
  platform::CsLock lock(m_lock);
  // Both are emptied together when either is malformed, which makes Ready answer false.
  m_appId = usable ? appId : std::string();
  m_endpoint = usable ? "http://" + host + kPath : std::string();
  return usable;
}

bool RSTTAPISessionMgr::Ready() const {
  platform::CsLock lock(m_lock);
  return !m_appId.empty() && !m_endpoint.empty();
}

std::string RSTTAPISessionMgr::Endpoint() const {
  platform::CsLock lock(m_lock);
  return m_endpoint;
}

int RSTTAPISessionMgr::CreateSession(RSTTAPISessionNotify* notify, const char* filePath) {
  platform::CsLock lock(m_lock);
  if (!notify) {
    LOGE("CrateSession Error with NULL notify");
    return -1;
  }
  // Ids only count up, so a late reply for a removed session cannot reach a newer one.
  const int id = ++m_lastId;
  std::shared_ptr<RSTTAPISession> session(new (std::nothrow) RSTTAPISession(id));
  if (!session) {
    LOGE("Create session error with new NULL");
    return -1;
  }
  session->Init(m_appId, m_endpoint, filePath ? filePath : "", m_guid, notify);
  m_sessions[id] = session;
  return id;
}

// Returns a shared_ptr so that the session outlives its removal from the map while a caller uses
// it. Callers in this class already hold m_lock, so the lock has to be recursive. A logLevel of 0
// keeps a miss silent.
std::shared_ptr<RSTTAPISession> RSTTAPISessionMgr::FindSession(int id, int logLevel) {
  platform::CsLock lock(m_lock);
  auto it = m_sessions.find(id);
  if (it == m_sessions.end()) {
    if (logLevel > 0) NV_LOG(logLevel, "No such session %d", id);
    return nullptr;
  }
  return it->second;
}

int RSTTAPISessionMgr::SetRsttType(int id, int type) {
  platform::CsLock lock(m_lock);
  std::shared_ptr<RSTTAPISession> s = FindSession(id);
  return s ? s->SetRsttType(type) : -1;
}

int RSTTAPISessionMgr::StartSession(int id) {
  platform::CsLock lock(m_lock);
  std::shared_ptr<RSTTAPISession> s = FindSession(id);
  return s ? s->Start() : -1;
}

int RSTTAPISessionMgr::StopSession(int id) {
  platform::CsLock lock(m_lock);
  std::shared_ptr<RSTTAPISession> s = FindSession(id);
  return s ? s->Stop() : -1;
}

int RSTTAPISessionMgr::UploadSessionVoice(int id, const void* data, int count, int pcmCount) {
  platform::CsLock lock(m_lock);
  std::shared_ptr<RSTTAPISession> s = FindSession(id, 0);
  if (!s) {
    // The encoder uploads every frame: the line is written only at first.
    NV_LOG_FIRST(20, NV_LOG_DEBUG, "No such session %d", id);
    return -1;
  }
  const int result = s->Upload(data, count, pcmCount);
  // A look at one other session: the first of the map, or the second when the first is this one.
  auto other = m_sessions.begin();
  if (other != m_sessions.end() && other->first == id) ++other;
  // One look per frame keeps the cost of an upload small; ClearStoppedSessions goes through the
  // whole map.
  if (other != m_sessions.end() && other->second->GetState() == RSTTAPISession::kStopped) m_sessions.erase(other);
  return result;
}

void RSTTAPISessionMgr::ClearStoppedSessions() {
  // A time-out is reported from inside this loop, so that callback runs with both the manager's
  // and the session's lock held.
  platform::CsLock lock(m_lock);
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    // A session that timed out now, or that its end reply or a failure stopped earlier.
    if (it->second->CheckTimeout() || it->second->GetState() == RSTTAPISession::kStopped)
      it = m_sessions.erase(it);
    else
      ++it;
  }
}

// Going through the map is enough: a session removed from it is already stopped and does not
// notify again.
void RSTTAPISessionMgr::DetachNotify(RSTTAPISessionNotify* notify) {
  platform::CsLock lock(m_lock);
  for (auto& entry : m_sessions) entry.second->ForgetNotify(notify);
}

// Runs on the proxy's worker thread. A reply whose session has been removed is dropped.
void RSTTAPISessionMgr::DeliverEndReply(int id, int code, const HttpResponse& response) {
  // Looked up under the manager's lock, handled without it: the session stays alive meanwhile.
  std::shared_ptr<RSTTAPISession> s = FindSession(id);
  if (s) s->onDidRecvResopnse(code, response);
}

size_t RSTTAPISessionMgr::SessionCount() const {
  platform::CsLock lock(m_lock);
  return m_sessions.size();
}

}  // namespace zorvan

// ---- the C entry layer ----

using zorvan::RSTTAPISessionMgr;

int RSTTAPI_CreateSession(zorvan::RSTTAPISessionNotify* notify, const char* recordPath) {
  if (!notify) return -1;
  RSTTAPISessionMgr& mgr = RSTTAPISessionMgr::GetInstance();
  // Settings are read before the session is made, because it copies the application id and
  // endpoint when it is created.
  if (!mgr.Configure()) return -1;
  return mgr.CreateSession(notify, recordPath);
}

int RSTTAPI_SetRsttType(int sessionId, int type) {
  RSTTAPISessionMgr& mgr = RSTTAPISessionMgr::GetInstance();
  // Ready reflects the latest settings read, so malformed ones found by a later create call make
  // this and the next three functions answer -1 for running sessions too.
  return mgr.Ready() ? mgr.SetRsttType(sessionId, type) : -1;
}

int RSTTAPI_StartSession(int sessionId) {
  RSTTAPISessionMgr& mgr = RSTTAPISessionMgr::GetInstance();
  return mgr.Ready() ? mgr.StartSession(sessionId) : -1;
}

int RSTTAPI_StopSession(int sessionId) {
  RSTTAPISessionMgr& mgr = RSTTAPISessionMgr::GetInstance();
  return mgr.Ready() ? mgr.StopSession(sessionId) : -1;
}

int RSTTAPI_UploadSessionVoice(int sessionId, const void* data, int length, int pcmLength) {
  RSTTAPISessionMgr& mgr = RSTTAPISessionMgr::GetInstance();
  return mgr.Ready() ? mgr.UploadSessionVoice(sessionId, data, length, pcmLength) : -1;
}

// Not tied to Ready, so sessions left over when the settings became unusable still time out and
// are removed.
void RSTTAPI_ClearStoppedSessions() { RSTTAPISessionMgr::GetInstance().ClearStoppedSessions(); }

void RSTTAPI_DetachNotify(zorvan::RSTTAPISessionNotify* notify) {
  RSTTAPISessionMgr::GetInstance().DetachNotify(notify);
}
