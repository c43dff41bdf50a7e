// Real-time speech translation: the session's frame queue, its requests, its replies and the
// results per target language (speech_clients.h tells the life of a session).
#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/clock.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/facade_random.h"
#include "src/kv_report.h"
#include "src/speech_clients.h"
#include "src/xb_reporter.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kReportRealtimeTranslate = 2;
constexpr size_t kLoggedReplyBytes = 512;
// Upper bounds in ms of the first five cost buckets, each inclusive; the sixth takes the rest. A
// cost of 100 falls in bucket 0, 101 in bucket 1 and 1001 in bucket 5.
constexpr uint32_t kCostBounds[5] = {100, 200, 400, 600, 1000};

// The map is ordered by sequence number, so the pieces join in the order they were spoken even
// when replies came back out of order.
std::string Joined(const std::map<int, std::string>& texts) {
  std::string out;
  for (const auto& entry : texts) out += entry.second;
  return out;
}

// Stores a text under its sequence number while the language's texts stay within the bound.
void KeepText(std::map<int, std::string>* texts, size_t* bytes, int seq, const std::string& text) {
  // A text that does not fit is dropped whole, and what was stored before stays.
  if (*bytes + text.size() > RSTSHttp::kMaxResultTextBytes) {
    NV_LOG_FIRST(10, NV_LOG_WARNING, "RSTS result text over %zu bytes, the rest dropped", RSTSHttp::kMaxResultTextBytes);
    return;
  }
  // A new number creates an empty slot of size 0, and a repeated one finds its old text.
  // Subtracting the slot's size before adding the new one keeps the byte count right in both
  // cases.
  std::string& slot = (*texts)[seq];
  *bytes = *bytes - slot.size() + text.size();
  slot = text;
}

// Reads one target language out of a reply. Whatever is missing or malformed leaves the record's
// texts empty, which Merge takes as nothing to store, so one bad language does not affect the
// others.
RSTSHttp::LangRecord ParseLang(const cJSON* data, int language, int action) {
  RSTSHttp::LangRecord record;
  record.language = language;
  const char* code = GetLangCode(language);
  const cJSON* node = cJSON_GetObjectItemCaseSensitive(data, code);
  if (!cJSON_IsObject(node)) {
    LOGE("ParseLang, cannot find %s node", code);
    return record;
  }
  const cJSON* retCode = cJSON_GetObjectItemCaseSensitive(node, "retCode");
  if (!cJSON_IsNumber(retCode)) {
    LOGE("ParseLang, cannot find retCode node");
    return record;
  }
  if (retCode->valueint != 0) {
    // The language's own error code travels in the state field; FinishSession uses it when the
    // language ends without any result.
    record.state = retCode->valueint;
    return record;
  }
  const cJSON* inner = cJSON_GetObjectItemCaseSensitive(node, "data");
  const cJSON* state = cJSON_IsObject(inner) ? cJSON_GetObjectItemCaseSensitive(inner, "state") : nullptr;
  // Texts are taken only in states 0 and 2. Any other state, or a missing one, returns the record
  // without texts and without an error.
  if (!cJSON_IsNumber(state) || (state->valueint != 0 && state->valueint != 2)) return record;
  SpeechReply::Text(inner, "sourceText", &record.sourceText);
  SpeechReply::Text(inner, "targetText", &record.targetText);
  // The file id is read for action 2 alone; for other actions it stays empty.
  if (action == 2) SpeechReply::Text(inner, "fileId", &record.fileId);
  LOGI("source-text:%s,target-lang:%s, target-text:%s, target-fid:%s", record.sourceText.c_str(), code,
       record.targetText.c_str(), record.fileId.c_str());
  return record;
}

}  // namespace

// Used in two places: FillSilence queues it while the app is paused, and BuildBody sends it when a
// request has no frames of its own.
const uint8_t RSTSHttp::kSilenceFrame[60] = {
    0x36, 0x9d, 0x1b, 0x9a, 0x20, 0x00, 0x01, 0x68, 0xe8, 0xe8, 0xe8, 0xe8, 0xe8, 0xe8, 0xe8,
    0x84, 0x00, 0xb4, 0x74, 0x74, 0x74, 0x74, 0x74, 0x74, 0x74, 0x42, 0x00, 0x5a, 0x3a, 0x3a,
    0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x21, 0x00, 0x2d, 0x1d, 0x1d, 0x1d, 0x1d, 0x1d, 0x1d, 0x1d,
    0x1a, 0x3b, 0x60, 0xb5, 0xad, 0x60, 0xb5, 0xad, 0x60, 0xb5, 0xad, 0x60, 0xb5, 0xad, 0x67};

// The queue is allocated once at its full size, so adding a frame never allocates.
RSTSHttp::RSTSHttp() : SpeechClient(kRealtimeTranslatePath), m_frames(new Frame[kMaxQueuedFrames]) {}

RSTSHttp::~RSTSHttp() { Detach(); }

// Replies are handled under the same lock, so when this returns, no other thread is still inside a
// callback to the owner, and later results find a null owner.
void RSTSHttp::Detach() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_owner.store(nullptr);
}

void RSTSHttp::SetRegion(const char* regionWord) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  SpeechClient::SetRegion(regionWord);
}

void RSTSHttp::SetAppPause(bool paused) {
  LOGI("RSTS SetAppPause %d", paused ? 1 : 0);
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_paused = paused;
}

bool RSTSHttp::IsAppPaused() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_paused;
}

// ---- the session ----

void RSTSHttp::SetParams(int sourceLanguage, const int* targets, int count, int action, unsigned msFlushLimit) {
  // Must come before each Start: the results, the duration, the last error and the session id are
  // renewed here and not in Start, so a session without it would add to the previous one's
  // results.
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_sourceLanguage = sourceLanguage;
  m_flushLimitMs = msFlushLimit;
  m_action = action;
  m_targets.clear();
  // The count is clamped to 0..kMaxTargets, and a null list counts as empty, so the assignment
  // below never reads past what the caller gave.
  const int n = targets ? std::min(std::max(count, 0), kMaxTargets) : 0;
  m_targets.assign(targets, targets + n);
  m_targetCount = n;
  m_duration = 0;
  m_lastError = kSpeechSucceeded;
  m_results.clear();
  GenSessionID();
}

void RSTSHttp::GenSessionID() {
  const XBAppInfo& app = XBAppInfo::GetInstance();
  // The tick and three random numbers make the id differ between two sessions of the same player.
  // The digest gives it a fixed length, whatever the lengths of the names.
  const std::string source = app.AppId() + "-" + app.OpenId() + "-" + std::to_string(platform::TickMs32()) + "-" +
                             std::to_string(FacadeRandom(INT_MAX)) + "-" + std::to_string(FacadeRandom(INT_MAX)) +
                             "-" + std::to_string(FacadeRandom(INT_MAX));
  zorvan::Md5Context context;
  m_sessionId = zorvan::Md5HexWithContext(&context, source.data(), source.size());
  // The text it was made of names the player: only the id is logged.
  LOGI("RSTS Session ID:%s", m_sessionId.c_str());
}

void RSTSHttp::Start() {
  LOGI("RSTS Start");
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  // A stopped session still counts until its end request is out and its replies are in. Starting
  // earlier would mix late replies of the old session into the new one.
  if (m_started || m_awaiting || m_endPending) return;
  m_request.SetMaxAnswerBytes(kMaxSpeechAnswerBytes);
  // No state has changed yet, so a failure leaves the session idle and Start can be called again.
  if (m_request.InitWithURL(Url().c_str(), kRequestTimeoutMs, this) != 0) return;
  // BuildBody raises the number before using it, so the first request carries 0.
  m_seq = -1;
  m_startMs = platform::TickMs32();
  // The three flags fall one after the other: m_started in Stop, m_endPending when the end request
  // is sent, and m_awaiting when the results have been delivered.
  m_started = m_awaiting = m_endPending = true;
  m_sendTimes.clear();
  m_dropped = 0;
  ClearFrames();
}

void RSTSHttp::Stop() {
  LOGI("RSTS Stop");
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (!m_started) return;
  // Start of both the flush limit in RSTSFrameTick and the cost that FinishSession reports.
  m_stopMs = platform::TickMs32();
  // Stop sends nothing itself. The following ticks send what is still queued and then the end
  // request.
  m_started = false;
}

bool RSTSHttp::IsBusy() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_started || m_awaiting || m_endPending;
}

std::string RSTSHttp::SessionId() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_sessionId;
}

int RSTSHttp::QueuedFrames() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_queued;
}

int RSTSHttp::DroppedFrames() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_dropped;
}

// ---- the frame queue ----

void RSTSHttp::PushFrame(const void* frame, int length) {
  if (!m_started || !frame || length < 1 || length > kMaxFrameBytes) return;
  // A full queue drops the new frame and keeps the older ones, so the speech already queued stays
  // in one piece.
  if (m_queued >= kMaxQueuedFrames) {
    ++m_dropped;
    return;
  }
  // The free slot lies m_queued places behind the head and wraps round: in a ring of 10 with head
  // 8 and 3 queued, it would be slot 1.
  Frame& slot = m_frames[(m_head + m_queued) % kMaxQueuedFrames];
  std::memcpy(slot.bytes, frame, static_cast<size_t>(length));
  slot.length = length;
  ++m_queued;
}

std::string RSTSHttp::TakeFrames() {
  std::string data;
  for (int n = 0; n < kMaxFramesPerRequest && m_queued > 0; ++n) {
    const Frame& front = m_frames[m_head];
    // Frames are never split: one that would exceed the byte limit stays at the head for the next
    // request.
    if (data.size() + static_cast<size_t>(front.length) > static_cast<size_t>(kRequestDataBytes)) break;
    data.append(reinterpret_cast<const char*>(front.bytes), static_cast<size_t>(front.length));
    m_head = (m_head + 1) % kMaxQueuedFrames;
    --m_queued;
  }
  return data;
}

void RSTSHttp::ClearFrames() {
  m_head = 0;
  m_queued = 0;
}

void RSTSHttp::FillSilence() {
  if (m_fillCalls++ % 100 == 0) LOGD("RSTS FillSilence tick");
  const uint32_t now = platform::TickMs32();
  // The first call only sets the reference time, so it adds no frames.
  if (!m_hasLastFill) {
    m_lastFillMs = now;
    m_hasLastFill = true;
  }
  // Unsigned subtraction stays right when the 32-bit tick wraps: from 4294967290 to 20 gives 26.
  const uint32_t elapsed = now - m_lastFillMs;
  if (elapsed < 20) return;
  // One frame is added for every full 20 ms, so 70 ms gives three. A gap of a second or more, as
  // when an earlier pause ended long ago, adds nothing and only moves the reference time.
  if (elapsed < 1000) {
    for (uint32_t n = elapsed / 20; n > 0; --n) {
      if (!m_started || m_queued >= kMaxQueuedFrames) continue;
      PushFrame(kSilenceFrame, static_cast<int>(sizeof kSilenceFrame));
      if (m_silenceFrames++ % 50 == 0) LOGI("RSTS fill silence frame");
    }
  }
  m_lastFillMs = now;
}

// ---- requests ----

bool RSTSHttp::RSTSFrameTick() {
  // Held for the whole tick, so the state tested here cannot change before the request is sent.
  // The result tells whether frames were waiting when the tick looked.
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (m_started && m_paused) FillSilence();
  if (m_queued > 0) {
    // m_sendTimes has one entry per unanswered request, so its size is the number in flight.
    const bool room = static_cast<int>(m_sendTimes.size()) < kMaxRequestsInFlight;
    if (m_started) {
      // While speech goes on, a request waits until enough frames have gathered. Whatever is left
      // below that number goes out after Stop.
      if (m_queued >= kFramesPerRequest && room) SendHttpData();
    } else if (m_endPending) {
      // After Stop, data requests continue only while more is queued than the end request can
      // carry and the flush limit has not passed. Then the end request goes out, even if the limit
      // on requests in flight is reached.
      const bool flushing = platform::TickMs32() - m_stopMs < m_flushLimitMs && m_queued > kMaxFramesPerRequest;
      if (!flushing)
        SendHttpEnd();
      else if (room)
        SendHttpData();
    } else {
      ClearFrames();  // no session would take them
    }
    return true;
  }
  // With an empty queue the end request is still needed, because the session can finish only after
  // it.
  if (!m_started && m_endPending) SendHttpEnd();
  return false;
}

void RSTSHttp::SendHttpData() {
  if (m_dataCalls++ % 5 == 0) LOGD("RSTS SendHttpData Tick!!!!");
  const std::string frames = TakeFrames();
  HttpPost(BuildBody(frames, false), m_seq, false);
}

void RSTSHttp::SendHttpEnd() {
  LOGI("RSTS SendHttpEnd");
  const std::string frames = TakeFrames();
  // The end request is the last to carry speech, so frames that did not fit into it are discarded
  // here.
  ClearFrames();
  // Built in a statement of its own because BuildBody raises m_seq, and the post below has to pass
  // the raised number.
  const std::string body = BuildBody(frames, true);
  m_endPending = false;
  if (!HttpPost(body, m_seq, true)) {
    // No reply will end the session: it ends with what it has (a transfer failure for the
    // languages without a result) once nothing is in flight.
    m_lastError = kSpeechTransferFailed;
    // If earlier requests are still in flight, the reply to the last of them finishes the session
    // instead.
    if (m_sendTimes.empty()) FinishSession();
  }
}

std::string RSTSHttp::TargetLangArray(const std::vector<int>& targets) {
  std::string out = "[";
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i) out += ",";
    out += zorvan::JsonQuote(GetLangCode(targets[i]));
  }
  return out + "]";
}

std::string RSTSHttp::GetPostData(const std::string& sessionId, const std::string& openId, int sourceLanguage,
                                  const std::vector<int>& targets, int action, const std::string& data, int seq,
                                  bool isEnd) {
  // The text fields go through JsonQuote because ids may contain characters that JSON must escape.
  // The data is placed between plain quotes, as Base64 text has none of those. isEnd is written as
  // the number 1 or 0.
  return "{\"SID\":" + zorvan::JsonQuote(sessionId) + ",\"openId\":" + zorvan::JsonQuote(openId) +
         ",\"srcLang\":" + zorvan::JsonQuote(GetLangCode(sourceLanguage)) + ",\"targetLang\":" +
         TargetLangArray(targets) + ",\"action\":" + zorvan::JsonQuote(GetActionWord(action)) + ",\"data\":\"" +
         data + "\",\"seq\":" + std::to_string(seq) + ",\"isEnd\":" + (isEnd ? "1" : "0") + "}";
}

std::string RSTSHttp::BuildBody(const std::string& frames, bool isEnd) {
  ++m_seq;
  std::string data;
  // A request without frames carries one silence frame, so its data field is never empty. This
  // happens when the end request finds nothing queued.
  if (frames.empty())
    zorvan::Base64Encode(std::string(reinterpret_cast<const char*>(kSilenceFrame), sizeof kSilenceFrame), &data);
  else
    zorvan::Base64Encode(frames, &data);
  // The data is the player's voice: only its size is logged.
  LOGI("RSTS HTTP req, seq=%d, end=%d, data=%zu bytes", m_seq, isEnd ? 1 : 0, frames.size());
  return GetPostData(m_sessionId, XBAppInfo::GetInstance().OpenId(), m_sourceLanguage, m_targets, m_action, data,
                     m_seq, isEnd);
}

bool RSTSHttp::HttpPost(const std::string& body, int seq, bool isEnd) {
  const uint32_t now = platform::TickMs32();
  // Entered before the task is added and removed again on failure, so the map holds just the
  // requests that await a reply. An entry left behind would keep the session from finishing.
  m_sendTimes[seq] = now;
  const std::string authorization =
      "Bearer " + SpeechToken(SpeechTickPayload(XBAppInfo::GetInstance().AppId(), now));
  if (m_request.AddTask(authorization.c_str(), body.c_str(), seq, isEnd ? 1 : 0) != 0) {
    LOGE("HTTPRequest AddTask failed.");
    m_sendTimes.erase(seq);
    return false;
  }
  return true;
}

// ---- replies ----

int RSTSHttp::ParseResponse(int result, const char* body, int action, const std::vector<int>& targets,
                            int* duration, int* serviceCode, std::vector<LangRecord>* records) {
  SpeechReply reply;
  const int code = reply.Parse(result, body, body ? std::strlen(body) : 0, false);
  // Handed out before the result is judged, since it explains a service error. The duration and
  // the records are filled only on success.
  if (serviceCode) *serviceCode = reply.ServiceCode();
  if (code != kSpeechSucceeded) return code;
  if (duration) *duration = SpeechReply::Int(reply.Data(), "duration");
  if (records)
    for (int target : targets) records->push_back(ParseLang(reply.Data(), target, action));
  return kSpeechSucceeded;
}

void RSTSHttp::onDidRecvResopnse(int result, int seq, int isEnd, const char* body) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  const uint32_t now = platform::TickMs32();
  uint32_t cost = 0;
  auto sent = m_sendTimes.find(seq);
  // Each answered request leaves the map, whether its reply is good or bad. A number that is not
  // in the map counts with a cost of 0.
  if (sent != m_sendTimes.end()) {
    cost = now - sent->second;
    m_sendTimes.erase(sent);
  }
  const std::string logged = std::string(body ? body : "").substr(0, kLoggedReplyBytes);
  LOGI("RSTS HTTP rsp, seq=%d, end=%d", seq, isEnd);
  LOGI("RSTS http response: cost:%u, %d, %s", cost, result, logged.c_str());
  int bucket = 0;
  while (bucket < 5 && cost > kCostBounds[bucket]) ++bucket;
  ++m_costCounts[bucket];

  int duration = 0, serviceCode = 0;
  std::vector<LangRecord> records;
  const int code = ParseResponse(result, body, m_action, m_targets, &duration, &serviceCode, &records);
  if (code == kSpeechServiceError && m_serviceErrors++ % 10 == 0) LOGE("RSTT error:%d", serviceCode);
  if (code != kSpeechSucceeded) {
    // The last failure is kept and a later success does not clear it, but it is reported only for
    // languages that end without a result.
    m_lastError = code;
  } else {
    // Added in 64 bits and clamped, as the service's number could overflow an int, which is
    // undefined for signed values.
    const int64_t sum = static_cast<int64_t>(m_duration) + duration;
    m_duration = static_cast<int>(std::min<int64_t>(std::max<int64_t>(sum, INT_MIN), INT_MAX));
    Merge(seq, records);
  }
  // The session ends when the end request has been sent and nothing is in flight. This need not be
  // the reply to the end request, since replies can overtake each other.
  if (m_awaiting && !m_endPending && m_sendTimes.empty()) FinishSession();
}

void RSTSHttp::Merge(int seq, const std::vector<LangRecord>& records) {
  for (const LangRecord& r : records) {
    // An empty record creates no entry, so a language without any result is later reported with
    // m_lastError.
    if (r.state == 0 && r.sourceText.empty() && r.targetText.empty() && r.fileId.empty()) continue;
    LangResult& result = m_results[r.language];
    if (!r.sourceText.empty()) KeepText(&result.sourceTexts, &result.sourceBytes, seq, r.sourceText);
    if (!r.targetText.empty()) KeepText(&result.targetTexts, &result.targetBytes, seq, r.targetText);
    if (!r.fileId.empty()) result.fileId = r.fileId;
    // A later state of 0 does not erase an earlier error, but the error counts only if no text or
    // file id arrived.
    if (r.state != 0) result.state = r.state;
  }
}

// Delivers one result per target language to the owner and reports it, then frees the client for
// the next session. Both callers hold m_mu.
void RSTSHttp::FinishSession() {
  const uint32_t cost = platform::TickMs32() - m_stopMs;
  LOGI("RSTS Cost: %u ms", cost);
  NimbrelVoiceEngine* owner = Owner();
  for (int target : m_targets) {
    auto it = m_results.find(target);
    int code = m_lastError;
    std::string source, translated, fileId;
    if (it != m_results.end()) {
      const LangResult& r = it->second;
      source = Joined(r.sourceTexts);
      translated = Joined(r.targetTexts);
      fileId = r.fileId;
      // Partial success counts as success: a language with one translated piece and one failed
      // piece gives its text with kSpeechSucceeded. It is a service error only when a state is set
      // and there is nothing to deliver.
      code = r.state != 0 && source.empty() && translated.empty() && fileId.empty() ? kSpeechServiceError
                                                                                   : kSpeechSucceeded;
    }
    if (owner)
      owner->OnRSTS(code, m_sourceLanguage, target, source.c_str(), translated.c_str(), fileId.c_str(), m_duration);
    // The report goes out even when the owner has been detached.
    ReportResult(target, code, cost);
  }
  // Cleared only after the loop, because the report of each language contains the same cost
  // counts.
  std::fill(std::begin(m_costCounts), std::end(m_costCounts), 0);
  m_sendTimes.clear();
  // Cleared last, so the client stays busy during the owner's callbacks and a Start from inside
  // one is ignored.
  m_awaiting = false;
}

void RSTSHttp::ReportResult(int targetLanguage, int code, uint32_t cost) {
  KvReport& kv = KvReportImpl::GetInstance();
  ReportSpeechEnv(kReportRealtimeTranslate);
  kv.ReportItem(kReportRealtimeTranslate, "srclang", GetLangCode(m_sourceLanguage));
  kv.ReportItem(kReportRealtimeTranslate, "targetlang", GetLangCode(targetLanguage));
  std::string costs;
  // The six bucket counts are joined with $, for example 3$1$0$0$0$2 for three replies within 100
  // ms, one within 200 ms and two over 1000 ms.
  for (int i = 0; i < 6; ++i) costs += (i ? "$" : "") + std::to_string(m_costCounts[i]);
  kv.ReportItem(kReportRealtimeTranslate, "costdist", costs.c_str());
  kv.ReportItemInt32(kReportRealtimeTranslate, "duration", m_duration);
  kv.ReportItemUInt32(kReportRealtimeTranslate, "cost", cost);
  kv.ReportItemInt32(kReportRealtimeTranslate, "error", code);
  kv.FinishReport(kReportRealtimeTranslate);
}

}  // namespace nimbrel_voice
