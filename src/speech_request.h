// What the speech-service clients share: the service address and the region rule that picks its
// host, the language codes and action words of the requests, the signed token of the
// "Authorization" header, the common steps of reading a JSON reply, and the limits on texts.
//
// Address: "https://<host>:<port><path>" with the settings speech.host (speech.nimbrelvoice.net)
// and speech.port (443), read when an endpoint is made. A region word r gives
// "https://<r>.<host>:<port><path>"; "cn" and "capi" give the default form. Only the region words
// of the server addresses (the region table's codes) are taken: any other word is refused and the
// address stays as it was, so a region never names a host outside the configured service domain.
//
// Token: the HS256 JSON Web Token of the application (XBAppInfo) over "{"appId":..,"ts":<tick>}"
// or "{"appId":..,"exp":<seconds>}", made afresh for every request. Its two first parts are
// logged at debug level; the signature, the token and the application key never are.
//
// Replies (SpeechReply::Parse), in order: a non-zero transfer result 40962; not JSON, no integer
// "retCode" 40964; a non-zero "retCode" 40963 (the value kept as the service code); no "data"
// object 40964; else 40961 with "data" to read the client's own fields from. Replies longer than
// kMaxSpeechAnswerBytes stop their transfer, which then reports a failed transfer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct cJSON;

namespace nimbrel_voice {

class PollMessage;

// Completion codes of the speech results.
enum SpeechResultCode {
  kSpeechSucceeded = 40961,
  kSpeechTransferFailed = 40962,
  kSpeechServiceError = 40963,
  kSpeechBadReply = 40964,
  kStreamSpeechDone = 4096,   // played to its end, or stopped
  kStreamSpeechFailed = 4101  // the request failed or the reply was no audio stream
};

// Service paths.
constexpr const char kSpeechTranslatePath[] = "/api/v2/translator/offline";
constexpr const char kRealtimeTranslatePath[] = "/api/v1/translator/realtime";
constexpr const char kTextToSpeechPath[] = "/api/v1/tts";
constexpr const char kTextTranslatePath[] = "/api/v1/ttt";
constexpr const char kStreamSpeechPath[] = "/api/v1/rtts";

// The longest reply body a whole-reply client collects.
constexpr size_t kMaxSpeechAnswerBytes = 64 * 1024;
// Texts that the speech calls send are at most this many bytes.
constexpr size_t kMaxSpeechTextBytes = 255;
// Poll data texts that are formatted keep at most this many bytes (and their NUL).
constexpr size_t kMaxPollTextBytes = 1023;

// Language codes of SpeechLanguageType values 0..15 ("zh" .. "zh-TW"); "" for any other value.
const char* GetLangCode(int language);
// "stt", "speechTranslate", "sts" for 0..2; "" for any other value.
const char* GetActionWord(int action);

// The settings speech.host and speech.port.
std::string SpeechServiceHost();
int SpeechServicePort();
// True for the region words a server address can give (the region table, "cn", "capi").
bool IsSpeechRegionWord(const char* region);

// One client's service address. Thread-safe.
class SpeechEndpoint {
 public:
  // "https://<host>:<port><path>" from the settings of this moment. withPort false leaves the
  // port out while it is 443 (the scheme's own).
  explicit SpeechEndpoint(const char* path, bool withPort = true);
  // The region rule with regionPath (the path of the construction when null): null changes
  // nothing (true); a refused word is logged and changes nothing (false).
  bool SetRegion(const char* region, const char* regionPath = nullptr);
  std::string Url() const;
  // The last region word taken ("" before any).
  std::string Region() const;

 private:
  mutable std::mutex m_mu;
  std::string m_host;
  int m_port;
  std::string m_path;
  std::string m_url;
  std::string m_region;
};

// The payloads and the token (application id and key of XBAppInfo).
std::string SpeechTickPayload(const std::string& appId, uint32_t tickMs);
std::string SpeechExpiryPayload(const std::string& appId, int64_t seconds);
std::string SpeechToken(const std::string& payload);

// The common reply steps (see the top of this file). Owns the parsed reply.
class SpeechReply {
 public:
  SpeechReply() = default;
  ~SpeechReply();
  SpeechReply(const SpeechReply&) = delete;
  SpeechReply& operator=(const SpeechReply&) = delete;

  // logServiceError false leaves the level-5 line of a non-zero "retCode" to the caller.
  int Parse(int transferResult, const char* body, size_t length, bool logServiceError = true);
  // The non-zero "retCode" of a refused reply, else 0.
  int ServiceCode() const { return m_serviceCode; }
  // The "data" object after a 40961 (null otherwise).
  const cJSON* Data() const { return m_data; }
  // A text member of an object: false when it is missing or not a text.
  static bool Text(const cJSON* object, const char* key, std::string* out);
  // An integer member of an object: 0 when it is missing or not a number.
  static int Int(const cJSON* object, const char* key);

 private:
  cJSON* m_root = nullptr;
  const cJSON* m_data = nullptr;
  int m_serviceCode = 0;
};

// Sets a message's data to the text (cut to kMaxPollTextBytes at a character boundary) with its
// terminating NUL.
void SetPollText(PollMessage* message, const std::string& text);

// The "env" item that opens every speech report, and a text as up to three items key1..key3 of
// 100-character pieces ("null" for a null text).
void ReportSpeechEnv(int reportId);
void ReportTextPieces(int reportId, const char* keyBase, const char* text);

}  // namespace nimbrel_voice
