/*
 * Fetches remote settings for audio, logging and tracing and keeps them in a record that callers
 * copy out. Update3AConfig posts a JSON request; the delegate hands the answer to RecvResponse,
 * WalkResponse digs the settings text out of the nested reply, and Unpack3AConfig lays its values
 * over the record. The outcome goes to the registered notify as a code. One flag admits a single
 * request at a time, one lock guards the record and another the notify pointer. Helpers at the end
 * parse log times and build folder paths.
 */
#include "src/NimbrelVoiceConfig.h"

#include <cjson/cJSON.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/paths.h"
#include "platform/seam.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/common/settings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr const char* kDefaultServiceUrl = "https://config.nimbrelvoice.net";
// A limit on the request text, not an allocated buffer: Update3AConfig refuses a body of 1024
// bytes or more, so 1023 is the longest that is sent.
constexpr size_t kRequestBufferSize = 1024;
constexpr size_t kMaxAnswerBytes = 32 * 1024;

// Deleting the root frees the whole tree, so nodes looked up inside it are borrowed and must not
// be used after the JsonPtr is gone.
struct CJsonDeleter {
  void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using JsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

// The audio words and the keys that fill them (words 0, 15, 50, 52, 53 and 69 have none).
const struct {
  // Used as an index into the record's audio words without a range check, so a new entry must stay
  // inside that array.
  int word;
  const char* key;
} kAudioKeys[] = {
    {1, "api_type"},
    {2, "mic_src"},
    {3, "spk_sink"},
    {4, "voip_set"},
    {5, "delay"},
    {6, "aec"},
    {7, "update_speed"},
    {8, "nlp"},
    {9, "vad"},
    {10, "ns"},
    {11, "adj_ne"},
    {12, "adj_ref_ovrf"},
    {13, "adj_fe"},
    {14, "agc_target"},
    {16, "use_lumochat"},
    {17, "use_lumochat_aec"},
    {18, "use_lumochat_ns"},
    {19, "use_lumochat_agc"},
    {20, "use_lumochat_mix"},
    {21, "use_lumochat_hw"},
    {22, "aec_lumochat_mode"},
    {23, "ns_lumochat_mode"},
    {24, "agc_target_lumochat"},
    {25, "agc_compress_lumochat"},
    {26, "use_agc"},
    {27, "use_vad"},
    {28, "use_ns"},
    {29, "use_hw"},
    {30, "use_hw_pro"},
    {31, "use_pre_agc"},
    {32, "use_nnagc_switch"},
    {33, "ios_soft_aec"},
    {34, "use_aec"},
    {35, "use_mic_dectect"},
    {36, "pre_set_mode"},
    {37, "vad_trailing"},
    {38, "use_transient_noise"},
    {39, "use_rnd_pro"},
    {40, "use_rnd_alg"},
    {41, "use_pitchvad"},
    {42, "pitch_vad_level"},
    {43, "bluetooth_sco_enable"},
    {44, "rnd_mode_nsvad"},
    {45, "disable_kqos_file"},
    {46, "voip_headset_mtk"},
    {47, "samsung_s789"},
    {48, "use_bluetooth_cap"},
    {49, "use_virtual_speaker"},
    {51, "use_stereo_cap"},
    {54, "quit_mode"},
    {55, "use_call_back"},
    {56, "nUseRnnVad"},
    {57, "nRnnVadMode"},
    {58, "use_civil_voice"},
    {59, "use_switch_capsrc"},
    {60, "use_ios13_mode"},
    {61, "callback_lock"},
    {62, "use_voip_ios"},
    {63, "use_wwise_agc"},
    {64, "wwise_agc_level"},
    {65, "use_wwise_mic_level"},
    {66, "use_wwise_mic_peak"},
    {67, "wwise_mic_hold_time"},
    {68, "use_ios_device_restart"},
};

// The integer value of an item as cJSON gives it: numbers truncated, true 1, other kinds 0.
int32_t IntOf(const cJSON* item) {
  // 2.9 gives 2, and cJSON holds numbers outside the int range at the nearest int limit. A number
  // written as text, such as "12", is not a number here and ends as 0.
  if (cJSON_IsNumber(item)) return item->valueint;
  if (cJSON_IsTrue(item)) return 1;
  return 0;
}

// An absent key keeps the field's present value, but a key that is there with a null, a text or
// false writes 0.
void StoreInt(cJSON* cfg, const char* key, int32_t* field) {
  cJSON* item = cJSON_GetObjectItem(cfg, key);
  if (item) *field = IntOf(item);
}

// Takes the array by reference so that sizeof gives 260 and not the size of a pointer. At most 259
// characters are kept, and the explicit zero is needed because strncpy does not end a text that
// fills the space. An empty text does replace the old one; an absent key or another type does not.
void StoreText(cJSON* cfg, const char* key, char (&field)[260]) {
  cJSON* item = cJSON_GetObjectItem(cfg, key);
  if (!cJSON_IsString(item) || !item->valuestring) return;
  std::strncpy(field, item->valuestring, sizeof(field) - 1);
  field[sizeof(field) - 1] = 0;
}

// A text that cannot be parsed stores -1, while an absent key or a value that is not text leaves
// the field alone.
void StoreTime(cJSON* cfg, const char* key, int64_t* field) {
  cJSON* item = cJSON_GetObjectItem(cfg, key);
  if (cJSON_IsString(item) && item->valuestring) *field = NimbrelVoiceConfig::ParseLogTime(item->valuestring);
}

// False when the list under `key` names the current value (entries split at ",", spaces
// stripped, ASCII case ignored). An absent or empty list: true.
bool IsListValid(cJSON* cfg, const char* key, const char* current, bool brand) {
  cJSON* item = cJSON_GetObjectItem(cfg, key);
  if (!cJSON_IsString(item) || !item->valuestring || !*item->valuestring) return true;
  if (!current) current = "";
  // Only the first 1023 characters of the list count; whatever follows is not compared.
  std::string list(item->valuestring, strnlen(item->valuestring, 1023));
  if (brand)
    LOGI("NimbrelVoice::Config currentBrand: %s, config brands: %s", current, list.c_str());
  else
    LOGI("NimbrelVoice::Config currentOsVersion: %s, config osVersion: %s", current, list.c_str());
  std::string cur = zorvan::TrimString(current ? current : "");
  std::vector<std::string> entries;
  zorvan::SplitString(list, &entries, ",");
  // Whole entries are compared, not beginnings: for "abc, Def" a current value of "DEF" matches
  // and gives false, while "de" matches nothing and gives true.
  for (const std::string& e : entries)
    if (strcasecmp(zorvan::TrimString(e).c_str(), cur.c_str()) == 0) return false;
  return true;
}

// An unknown base folder gives an empty path, not one made of the name alone; callers can test for
// that.
std::string FolderPath(const char* name) {
  std::string base = platform::GetBaseDir();
  if (base.empty()) return std::string();
  return platform::JoinPath(base, name);
}

// One number of a log time; false unless digits follow (at most nine, so the parts stay in range).
bool ReadPart(const char*& p, long* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for one of this number.
  errno = 0;
  // strtol skips leading white space and accepts a sign. ParseLogTime relies on the first to get
  // past the blank between date and time.
  long v = std::strtol(p, &end, 10);
  if (end == p || errno != 0 || v > 999999999L || v < -999999999L) return false;
  *out = v;
  // The position moves only after a number has been accepted; on failure p and the output stay as
  // they were.
  p = end;
  return true;
}

}  // namespace

void CConfigHttpDelegate::onDidRecvResopnse(int status, const zorvan::HttpResponse& response) {
  if (m_owner) m_owner->RecvResponse(status, response);
}

// Built on first use and never destroyed: the log thread and HTTP threads may still use them
// while the process exits.
NimbrelVoiceConfig* NimbrelVoiceConfig::GetEngineInstance() {
  static NimbrelVoiceConfig* instance = new NimbrelVoiceConfig();
  return instance;
}

// A separate object from the engine's: each has its own record, busy flag and notify, so an answer
// received by one is not visible through the other.
NimbrelVoiceConfig* NimbrelVoiceConfig::GetLogInstance() {
  static NimbrelVoiceConfig* instance = new NimbrelVoiceConfig();
  return instance;
}

// Set once here for the request object that every update reuses.
NimbrelVoiceConfig::NimbrelVoiceConfig() { m_request.SetMaxAnswerBytes(kMaxAnswerBytes); }
NimbrelVoiceConfig::~NimbrelVoiceConfig() = default;

// Builds [1, "ConfigService:GetConfig", 1, 1, {"request": {"rec": {"rule_id": {"i32": 0}, "item":
// {"map": [...]}}}}] as text. Every node is attached to root as it is made, so the one delete at
// the end frees them all.
std::string NimbrelVoiceConfig::BuildRequestBody(const std::string& bid, int cid, const std::string& openID,
                                                 const std::string& device, const std::string& osName) {
  cJSON* root = cJSON_CreateArray();
  cJSON_AddItemToArray(root, cJSON_CreateNumber(1));
  cJSON_AddItemToArray(root, cJSON_CreateString("ConfigService:GetConfig"));
  cJSON_AddItemToArray(root, cJSON_CreateNumber(1));
  cJSON_AddItemToArray(root, cJSON_CreateNumber(1));
  cJSON* args = cJSON_CreateObject();
  cJSON_AddItemToArray(root, args);
  cJSON* rec = cJSON_AddObjectToObject(cJSON_AddObjectToObject(args, "request"), "rec");
  cJSON_AddNumberToObject(cJSON_AddObjectToObject(rec, "rule_id"), "i32", 0);
  cJSON* map = cJSON_AddArrayToObject(cJSON_AddObjectToObject(rec, "item"), "map");
  cJSON_AddItemToArray(map, cJSON_CreateString("str"));
  cJSON_AddItemToArray(map, cJSON_CreateString("str"));
  // Must equal the number of pairs in the table below; a field added or removed there needs this
  // number changed too.
  cJSON_AddItemToArray(map, cJSON_CreateNumber(10));
  cJSON* fields = cJSON_CreateObject();
  cJSON_AddItemToArray(map, fields);
  // The map declares its values as "str", so the number is sent as text. The table keeps only a
  // pointer to this string, which is why it is a named local.
  const std::string cidText = std::to_string(cid);
  const std::pair<const char*, const std::string*> values[] = {
      {"bid", &bid}, {"cid", &cidText}, {"oid", &openID}, {"did", &device}, {"sdk_ver", nullptr},
      {"app_ver", nullptr}, {"os", &osName}, {"os_ver", nullptr}, {"mac_type", nullptr}, {"mfrs", nullptr},
  };
  // A null entry in the table is still sent, with an empty text, which keeps the count of ten
  // right.
  for (const auto& v : values) cJSON_AddStringToObject(fields, v.first, v.second ? v.second->c_str() : "");
  // The printed text is a separate allocation from the tree and is freed on its own after being
  // copied. If printing fails the body is empty, and Update3AConfig refuses it.
  char* text = cJSON_PrintUnformatted(root);
  std::string body = text ? text : "";
  cJSON_free(text);
  cJSON_Delete(root);
  return body;
}

// Returns true once the request has been posted; the result itself comes later through OnConfig.
// False means that nothing was posted, and then no code is reported.
bool NimbrelVoiceConfig::Update3AConfig(int cid, const std::string& bid, const std::string& openID,
                                        const std::string& device) {
  zorvan::XBPlatformInfo& info = zorvan::XBPlatformInfo::GetInstance();
  LOGI("Update3AConfig for [bid:%s, openID:%s, device:%s, brand:%s, cid:%d]", bid.c_str(), openID.c_str(),
       device.c_str(), info.GetManufacturer(), cid);
  // The exchange tests and sets the flag in one step, so of several simultaneous callers just one
  // goes on. Each failing exit below must clear it again, or every later update would be refused
  // as busy; after a post, RecvResponse clears it.
  if (m_busy.exchange(true)) {
    LOGE("Update3AConfig is Busy");
    return false;
  }
  // Made on the first update and then reused. The request is given a bare pointer to it, so this
  // object keeps the ownership.
  if (!m_delegate) {
    m_delegate.reset(new (std::nothrow) CConfigHttpDelegate(this));
    if (!m_delegate) {
      LOGE("new CConfigHttpDelegate error");
      m_busy.store(false);
      return false;
    }
  }
  // The time-out 0 keeps the HTTP client's own limits.
  std::string url = zorvan::GetSetting("config.service-url", kDefaultServiceUrl);
  if (m_request.InitWithURL(url.c_str(), 0, m_delegate.get(), 0) != 0) {
    m_busy.store(false);
    return false;
  }
  std::string body = BuildRequestBody(bid, cid, openID, device, info.GetOsName());
  if (body.empty() || body.size() >= kRequestBufferSize) {
    LOGE("Build 3A Config Request Error");
    m_busy.store(false);
    return false;
  }
  m_request.SetData(body.data(), static_cast<int>(body.size()));
  m_request.Post();
  return true;
}

// Waits for a running Report, since that holds the same lock during its callback. Once another
// thread's SetNotify(nullptr) has returned, the old notify gets no further call and may be
// destroyed.
void NimbrelVoiceConfig::SetNotify(NimbrelVoiceConfigNotify* notify) {
  platform::CsLock g(m_notifyLock);
  m_notify = notify;
}

NimbrelVoiceConfigNotify* NimbrelVoiceConfig::GetNotify() {
  platform::CsLock g(m_notifyLock);
  return m_notify;
}

// The callback runs with the notify lock held, so that the notify cannot be exchanged or withdrawn
// in the middle of it. A slow OnConfig therefore holds up SetNotify and GetNotify.
void NimbrelVoiceConfig::Report(int code) {
  platform::CsLock g(m_notifyLock);
  if (m_notify) m_notify->OnConfig(code);
}

// Turns the HTTP status into the reported code: status 2 gives 1, any other non-zero status gives
// 6, and status 0 gives the outcome of WalkResponse (0, 3 or 4).
void NimbrelVoiceConfig::RecvResponse(int status, const zorvan::HttpResponse& response) {
  // Cleared before any report, so an OnConfig handler can start the next update without being
  // refused as busy.
  m_busy.store(false);
  if (status == 2) {
    Report(1);
    return;
  }
  if (status != 0) {
    Report(6);
    return;
  }
  LOGI("NimbrelVoiceConfig::RecvResponse response: %s", response.body.c_str());
  Report(WalkResponse(response.body));
}

// Returns 3 for a reply that does not have the expected shape and 4 when the result has no
// "success" node; in both cases the record stays as it was.
int NimbrelVoiceConfig::WalkResponse(const std::string& body) {
  if (body.empty()) return 3;
  // Parses by length and owns the tree until the method returns; all nodes picked below point into
  // it.
  JsonPtr root(cJSON_ParseWithLength(body.data(), body.size()));
  if (!root) return 3;
  // The reply envelope: [version, name, type, seq, result].
  if (!cJSON_IsArray(root.get()) || cJSON_GetArraySize(root.get()) <= 4) return 3;
  cJSON* result = cJSON_GetArrayItem(root.get(), 4);
  // cJSON returns null for a lookup in a null node, so a missing result also ends in the test
  // below.
  cJSON* success = cJSON_GetObjectItem(result, "success");
  if (!success) {
    LOGE("No success Node");
    return 4;
  }
  // Each step below: the node, or the message logged when it is missing (outcome 3).
  auto step = [](cJSON* from, const char* name, const char* missing) -> cJSON* {
    cJSON* n = cJSON_GetObjectItem(from, name);
    if (!n) LOGE("%s", missing);
    return n;
  };
  // A list is [element type, count, entries...]: index 2 is its first entry.
  auto firstEntry = [](cJSON* list, const char* tooShort, const char* missing) -> cJSON* {
    if (cJSON_GetArraySize(list) < 3) {
      LOGE("%s", tooShort);
      return nullptr;
    }
    cJSON* n = cJSON_GetArrayItem(list, 2);
    if (!n) LOGE("%s", missing);
    return n;
  };
  cJSON* rec = step(success, "rec", "No rec Node");
  if (!rec) return 3;
  // A reply without this node is a valid answer, not an error: the record is marked as received
  // with defaults in force, and Get3AConfig then succeeds.
  cJSON* items = cJSON_GetObjectItem(rec, "config_items");
  if (!items) {
    LOGE("No config_items Node");
    platform::CsLock g(m_lock);
    m_record.useDefaults = true;
    m_record.received = true;
    return 0;
  }
  // Follows lst, first entry, items, lst, first entry, name. The first missing node makes all
  // later ones null, so one message is logged, for the step that failed, and the single test of
  // name covers the whole chain.
  cJSON* lst = step(items, "lst", "No lst Node");
  cJSON* first = lst ? firstEntry(lst, "No more nodes in lst node", "No items node") : nullptr;
  cJSON* itemsOfFirst = first ? step(first, "items", "No itms Node") : nullptr;
  cJSON* inner = itemsOfFirst ? step(itemsOfFirst, "lst", "No inner lst Node") : nullptr;
  cJSON* item = inner ? firstEntry(inner, "No more nodes in inner lst node", "No key node") : nullptr;
  cJSON* name = item ? step(item, "name", "No key name node") : nullptr;
  if (!name) return 3;
  cJSON* nameStr = cJSON_GetObjectItem(name, "str");
  if (!cJSON_IsString(nameStr) || !nameStr->valuestring) {
    LOGE("No key name node Node");
    return 3;
  }
  // Only the first entry of the inner list is looked at; a first entry with another name ends the
  // walk even if the wanted one follows.
  if (std::strcmp(nameStr->valuestring, "3AConfig") != 0) {
    LOGE("Not 3AConfig Config");
    return 3;
  }
  cJSON* value = step(item, "value", "key value node");
  if (!value) return 3;
  cJSON* valueStr = cJSON_GetObjectItem(value, "str");
  if (!valueStr) {
    LOGE("No key value  Node");
    return 3;
  }
  if (!cJSON_IsString(valueStr) || !valueStr->valuestring) {
    LOGE("No keyValueNodeV->valuestring");
    return 3;
  }
  LOGI("3AConfig:%s", valueStr->valuestring);
  // The value is itself a JSON document stored as text, so it needs a second parse with a tree of
  // its own.
  JsonPtr cfg(cJSON_Parse(valueStr->valuestring));
  if (cfg) Unpack3AConfig(cfg.get());
  return 0;
}

// Lays the answer over the record: keys that are present replace values, absent keys keep what an
// earlier answer or the defaults left. If the device's brand or system version is on an exclusion
// list, no value is taken. The lists are checked before the lock because they do not touch the
// record.
void NimbrelVoiceConfig::Unpack3AConfig(cJSON* cfg) {
  bool brandValid = IsListValid(cfg, "invalid_brands", zorvan::XBPlatformInfo::GetInstance().GetManufacturer(), true);
  bool osValid = IsListValid(cfg, "invalid_os", zorvan::GetOsDescription(), false);
  platform::CsLock g(m_lock);
  if (brandValid && osValid) {
    for (const auto& k : kAudioKeys) StoreInt(cfg, k.key, &m_record.audio.words[k.word]);
    LogFlqConfig& l = m_record.logFlq;
    StoreInt(cfg, "log_type", &l.log_type);
    StoreInt(cfg, "log_level", &l.log_level);
    StoreInt(cfg, "log_flood", &l.log_flood);
    StoreInt(cfg, "log_report", &l.log_report);
    StoreInt(cfg, "flq_enable", &l.flq_enable);
    StoreInt(cfg, "flq_enable_resend", &l.flq_enable_resend);
    StoreInt(cfg, "flq_interval", &l.flq_interval);
    StoreInt(cfg, "heartbeat_second", &m_record.heartbeat_second);
    StoreInt(cfg, "fecconfig", &m_record.fecconfig);
    // Kept outside the record, so Get3AConfig does not deliver it; GetQosPercent does.
    StoreInt(cfg, "qos_percent", &m_qosPercent);
    StoreText(cfg, "log_url", l.log_url);
    StoreText(cfg, "flq_url", l.flq_url);
    StoreTime(cfg, "log_begin_time", &l.log_begin_time);
    StoreTime(cfg, "log_end_time", &l.log_end_time);
  } else {
    LOGI("NimbrelVoice::Config IsBrandValid: %d, IsOsValid: %d", brandValid, osValid);
  }
  // Parsed either way: the record's values (remote or defaults) now apply.
  m_record.useDefaults = false;
  // Nothing here sets this back, so after the first answer Get3AConfig keeps succeeding, even if
  // later updates fail.
  m_record.received = true;
}

// Returns -1 for a null pointer, 2 while no answer has been received (the output is untouched),
// and 0 with a copy. The whole record is copied under the lock, so the caller cannot get a mix of
// two answers.
int NimbrelVoiceConfig::Get3AConfig(Remote3AConfig* out) {
  if (!out) return -1;
  platform::CsLock g(m_lock);
  if (!m_record.received) return 2;
  *out = m_record;
  return 0;
}

int NimbrelVoiceConfig::GetQosPercent() {
  platform::CsLock g(m_lock);
  // StoreInt takes the number unchecked, so the range is enforced here: 100 stays, 101 or -1
  // becomes 50. The correction is stored as well.
  if (m_qosPercent < 0 || m_qosPercent > 100) m_qosPercent = 50;
  return m_qosPercent;
}

// Reads year, month, day, hour, minute and second as local time, with "-" inside the date and ":"
// inside the time. Gives -1 for null or a text that breaks this form; text after the seconds is
// ignored.
int64_t NimbrelVoiceConfig::ParseLogTime(const char* text) {
  if (!text) return -1;
  long part[6];
  const char seps[] = {'-', '-', 0, ':', ':'};
  const char* p = text;
  for (int i = 0; i < 6; ++i) {
    if (!ReadPart(p, &part[i])) return -1;
    // The zero separator after the day means that no character is required there: the number
    // reader skips the blank itself. The test on i keeps the index inside the five separators.
    if (i < 5 && seps[i]) {
      if (*p != seps[i]) return -1;
      ++p;
    }
  }
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0: year 2000 is stored as 100, month 3
  // as 2.
  tm.tm_year = static_cast<int>(part[0] - 1900);
  tm.tm_mon = static_cast<int>(part[1] - 1);
  tm.tm_mday = static_cast<int>(part[2]);
  tm.tm_hour = static_cast<int>(part[3]);
  tm.tm_min = static_cast<int>(part[4]);
  tm.tm_sec = static_cast<int>(part[5]);
  // Leaves it to mktime to decide whether daylight saving time applies. mktime also carries over
  // parts that are out of range, so month 13 becomes January of the next year and is not rejected.
  tm.tm_isdst = -1;
  time_t t = std::mktime(&tm);
  return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

// Only builds and logs the path; the folder is not created, unlike in SaveVoiceFilePath.
std::string NimbrelVoiceConfig::KqosFilePath() {
  std::string path = FolderPath("NimvoiceKqos");
  LOGI("##### KqosFilePath %s", path.c_str());
  return path;
}

std::string NimbrelVoiceConfig::LogFilePath() {
  std::string path = FolderPath("NimvoiceLog");
  LOGI("##### LogFilePath %s", path.c_str());
  return path;
}

std::string NimbrelVoiceConfig::SaveVoiceFilePath() {
  std::string path = FolderPath("SaveVoiceData");
  LOGI("##### SaveVoiceFilePath %s", path.c_str());
  // Creates the folder when it is missing. A failure is only logged and the path is still
  // returned, so a non-empty result does not prove that the folder exists.
  if (!path.empty() && !platform::DirExists(path) && !platform::MakeDirs(path)) LOGE("SaveVoiceDataPath _mkdir failed");
  return path;
}

}  // namespace nimbrel_voice
