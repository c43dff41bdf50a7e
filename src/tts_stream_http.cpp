// Streamed text-to-speech: the stream request, the reading of its reply (audio header, chunks or
// an error body) and the queue that the render side pulls one packet from per tick.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/speech_clients.h"
#include "src/xb_reporter.h"
#include "utils/src/common/encodings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kStreamRate = 16000;
constexpr int kStreamChannels = 1;
// The bytes of an error body that are kept for reading it.
constexpr size_t kMaxErrorBody = 16 * 1024;

bool ContainsNoCase(const std::string& text, const char* word) {
  return zorvan::StrCaseStr(text.c_str(), word) != nullptr;
}

}  // namespace

std::string TTSStreamHttp::GetPostData(const std::string& appId, const std::string& openId, const std::string& text,
                                       const std::string& voiceType) {
  const std::string body = "{\"appid\":" + zorvan::JsonQuote(appId) + ",\"openId\":" + zorvan::JsonQuote(openId) +
                           ",\"text\":" + zorvan::JsonQuote(text) + ",\"voiceType\":" + zorvan::JsonQuote(voiceType) +
                           "}";
  LOGI("tts stream post:%s", body.c_str());
  return body;
}

bool TTSStreamHttp::MarksAudioStream(const char* line, size_t length) {
  if (!line || length == 0) return false;
  const std::string text(line, strnlen(line, length));
  return ContainsNoCase(text, "Transfer-Encoding") && (ContainsNoCase(text, "chunked") || ContainsNoCase(text, "identity"));
}

int TTSStreamHttp::ErrorDetailOf(const char* data, size_t length) {
  if (!data || length == 0) return 2;
  const std::string text(data, length);
  if (ContainsNoCase(text, "html")) return 1;
  int detail = 0;
  if (cJSON* root = cJSON_ParseWithLength(data, length)) {
    LOGI("tts stream http result:%s", text.c_str());
    const cJSON* retCode = cJSON_GetObjectItemCaseSensitive(root, "retCode");
    if (cJSON_IsNumber(retCode) && retCode->valueint != 0) {
      LOGE("stream TTS ret code %d", retCode->valueint);
      detail = retCode->valueint;
    }
    cJSON_Delete(root);
  }
  return detail != 0 ? detail : 2;
}

int TTSStreamHttp::StartTTSStream(const char* text, const char* voiceType, int msTimeout) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_inFlight = true;
  m_stopAsked = false;
  m_text = text ? text : "";
  m_voiceType = voiceType ? voiceType : "";
  m_cutter.Reset();
  m_dropped = 0;
  m_httpStatus = 0;
  m_errorBody.clear();
  const std::string url = m_endpoint.Url();
  if (m_request.InitWithURL(url.c_str(), msTimeout, this, 0) != 0) {
    LOGE("HTTPRequest InitWithURL(%s, %d, %p) failed.", url.c_str(), msTimeout, static_cast<void*>(this));
    ResetStream();
    return -1;
  }
  const XBAppInfo& app = XBAppInfo::GetInstance();
  const std::string body = GetPostData(app.AppId(), app.OpenId(), m_text, m_voiceType);
  const int64_t seconds = platform::WallUs() / 1000000;
  m_request.AddHeader("Authorization", ("Bearer " + SpeechToken(SpeechExpiryPayload(app.AppId(), seconds))).c_str());
  m_request.AddHeader("Content-Type", "application/octet-stream");
  if (m_request.SetData(body.data(), static_cast<int>(body.size())) != 0) {
    LOGE("HTTPRequest SetData(%s) failed.", body.c_str());
    ResetStream();
    return -1;
  }
  m_postTime = platform::TickMs32();
  if (m_request.Post() != 0) {
    LOGE("HTTPRequest Post failed.");
    ResetStream();
    return -1;
  }
  return 0;
}

void TTSStreamHttp::onDidRecvHeader(const char* line, int length) {
  if (!line || length <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  std::string text(line, strnlen(line, static_cast<size_t>(length)));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  LOGI("onDidRecvHeader %s", text.c_str());
  // Each status line (an interim 1xx one is followed by another) says whether the headers that
  // follow belong to an answer that can carry audio.
  if (text.compare(0, 5, "HTTP/") == 0) {
    const size_t blank = text.find(' ');
    m_httpStatus = blank == std::string::npos ? 0 : std::atoi(text.c_str() + blank + 1);
    return;
  }
  if (m_streaming || !MarksAudioStream(text.data(), text.size())) return;
  if (m_httpStatus < 200 || m_httpStatus > 299) return;  // an error answer, chunked or not
  m_sampleRate = kStreamRate;
  m_channels = kStreamChannels;
  NimbrelVoiceEngine* owner = Owner();
  ZorvanKiv::ISpeechEngine* engine = owner ? owner->AudioEngine() : nullptr;
  if (engine) engine->PlayTTSVoiceStart(this);
  m_streaming = true;
}

void TTSStreamHttp::onDidRecvData(const char* data, int length) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  LOGI("onDidRecvData %d", length);
  if (!m_streaming) {
    // An error body: kept (bounded) and read at the end of the transfer.
    if (data && length > 0 && m_errorBody.size() < kMaxErrorBody)
      m_errorBody.append(data, std::min(static_cast<size_t>(length), kMaxErrorBody - m_errorBody.size()));
    return;
  }
  if (m_postTime != 0) {
    LOGI("TTS Stream delay:%d ms", static_cast<int>(platform::TickMs32() - m_postTime));
    m_postTime = 0;
  }
  const bool wasMalformed = m_cutter.Malformed();
  m_cutter.Feed(data, length, [this](const uint8_t* packet, int n) { PushAudio(packet, n); });
  if (!wasMalformed && m_cutter.Malformed()) LOGE("tts stream: a chunk length is out of range, the rest is dropped");
}

void TTSStreamHttp::onDidRecvResopnse(int status) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  LOGI("onDidRecvResopnse status=%d", status);
  if (m_streaming && status == 0 && !m_stopAsked) {
    m_audio.emplace_back();  // the end marker: the result follows when the render side reaches it
    m_inFlight = false;
    return;
  }
  // A reply that is no audio stream says why in its body (a transfer that got none leaves 0).
  if (!m_streaming && !m_errorBody.empty()) m_errorDetail = ErrorDetailOf(m_errorBody.data(), m_errorBody.size());
  Finish(m_streaming && (m_stopAsked || status == 0) ? kStreamSpeechDone : kStreamSpeechFailed);
}

bool TTSStreamHttp::PushAudio(const void* data, int length) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (m_stopAsked || !m_inFlight || !data || length <= 0) return false;
  const size_t cost = static_cast<size_t>(length) + kQueueEntryBytes;
  if (m_queuedBytes + cost > kMaxQueuedBytes) {
    if (m_dropped++ == 0) LOGE("tts stream: more than %zu bytes of audio wait, chunks are dropped", kMaxQueuedBytes);
    return false;
  }
  m_audio.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
  m_queuedBytes += cost;
  return true;
}

bool TTSStreamHttp::PopAudio(void* buffer, int* length) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (!buffer || !length || m_audio.empty()) return false;
  std::string& chunk = m_audio.front();
  if (chunk.empty()) {
    m_audio.pop_front();
    Finish(kStreamSpeechDone);
    *length = 0;
    return true;
  }
  if (chunk.size() > static_cast<size_t>(std::max(*length, 0))) {
    LOGE("tts stream: a chunk of %zu bytes does not fit the render buffer of %d, dropped", chunk.size(), *length);
    m_queuedBytes -= chunk.size() + kQueueEntryBytes;
    m_audio.pop_front();
    return false;
  }
  std::memcpy(buffer, chunk.data(), chunk.size());
  *length = static_cast<int>(chunk.size());
  m_queuedBytes -= chunk.size() + kQueueEntryBytes;
  m_audio.pop_front();
  return true;
}

void TTSStreamHttp::GetFormat(int* sampleRate, int* channels) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (sampleRate) *sampleRate = m_sampleRate;
  if (channels) *channels = m_channels;
}

int TTSStreamHttp::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (m_inFlight) {
    m_stopAsked = true;
    m_request.Reset();  // the transfer's end arrives as onDidRecvResopnse
  } else {
    Finish(kStreamSpeechDone);
  }
  ClearAudioQueue();
  return 0;
}

bool TTSStreamHttp::IsRunning() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (!m_inFlight && m_stopAsked) ClearAudioQueue();
  return m_inFlight || !m_audio.empty();
}

bool TTSStreamHttp::IsStopping() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_stopAsked && m_inFlight;
}

void TTSStreamHttp::Detach() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  SetOwner(nullptr);
}

int TTSStreamHttp::DroppedChunks() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_dropped;
}

void TTSStreamHttp::ClearAudioQueue() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_audio.clear();
  m_queuedBytes = 0;
}

void TTSStreamHttp::Finish(int code) {
  if (NimbrelVoiceEngine* owner = Owner()) owner->OnTextToStreamSpeech(code, m_text.c_str(), m_errorDetail);
  ResetStream();
}

void TTSStreamHttp::ResetStream() {
  m_text.clear();
  m_voiceType.clear();
  m_errorDetail = 0;
  m_inFlight = false;
  m_streaming = false;
  m_postTime = 0;
  m_cutter.Reset();
  m_errorBody.clear();
  m_httpStatus = 0;
}

}  // namespace nimbrel_voice
