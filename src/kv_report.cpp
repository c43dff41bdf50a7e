// The process-wide key-value reporter: the key table, the report kinds and their sending.
#include "src/kv_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "src/proto/kqos_package.h"
#include "src/xb_reporter.h"
#include "utils/src/log/log.h"

namespace {

// kv_report_keys: the keys each report kind accepts, in table order (spaces are removed; a key
// that is then empty is skipped). Rows 6 to 9 are unused.
constexpr int kKeysPerRow = 15;
// The row number is the report id, so moving a row changes the log id its keys are sent under.
// Unfilled places are null pointers, which the loops must test for. The longest row has 12 keys;
// with the four standard ones that makes 16, within KqosData::kMaxKeys of 17.
const char* const kKvReportKeys[KvReportImpl::kReportKinds][kKeysPerRow] = {
    {"env", "sfid1", "sfid2", "sfid3", "lang", "action", "stext", "ttext", "tfid", "duration", "cost", "error"},
    {"env", "sfid1", "sfid2", "sfid3", "tupload", "cost", "error", "strial1", "strial2", "strial3"},
    {"env", "srclang", "targetlang", "duration", "cost", "costdist", "error"},
    {"env", "lang", "text", "fid1", "fid2", "fid3", "error", "cost"},
    {"env", "lang", "stext", "ttext", "error", "cost"},
    {"env", "errCode", "roomName", "magicType", "enable", "method", "costTime"},
    {},
    {},
    {" "},
    {},
};
// ReportData reports values under these same names, so a change here needs the same change there.
const char* const kStandardKeys[] = {"buzid", "logid", "appid", "openid"};

// The key must not be null. Only the space character is removed, so " a b" becomes "ab" while a
// tab would stay.
std::string WithoutSpaces(const char* key) {
  std::string out;
  for (const char* p = key; *p != '\0'; ++p)
    if (*p != ' ') out += *p;
  return out;
}

}  // namespace

// The language runs the initialisation of a local static once even when several threads make the
// first call, so no lock is needed here.
KvReportImpl& KvReportImpl::GetInstance() {
  // Never destroyed: an HTTP thread may still finish a report while the process exits.
  static KvReportImpl* instance = new KvReportImpl();
  return *instance;
}

KvReportImpl::~KvReportImpl() { Clear(); }

// Values that were reported but not yet finished are dropped along with their reports.
void KvReportImpl::Clear() {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_reports.clear();
  m_appId.clear();
  m_openId.clear();
}

// The range check comes before the table access. A row that is empty or holds only a blank key,
// such as row 8, gives false, so CreateKqosData makes no entry for it.
bool KvReportImpl::HasKeys(int n) {
  if (n < 0 || n >= kReportKinds) return false;
  for (const char* key : kKvReportKeys[n])
    if (key != nullptr && !WithoutSpaces(key).empty()) return true;
  return false;
}

// Does not check n itself: CreateKqosData calls it only after HasKeys has accepted the row.
void KvReportImpl::RegisterKeys(int n, KqosData* data) {
  for (const char* key : kKvReportKeys[n]) {
    if (key == nullptr) continue;
    const std::string k = WithoutSpaces(key);
    if (!k.empty()) data->RegisterKey(k.c_str());
  }
  for (const char* key : kStandardKeys) data->RegisterKey(key);
}

void KvReportImpl::CreateKqosData(int n) {
  const int32_t logId = kLogIdBase + n;
  // An existing entry is kept, so a repeated Init does not throw away values already collected.
  // Report id 3, for example, is stored under 303.
  if (m_reports.count(logId) != 0 || !HasKeys(n)) return;
  std::unique_ptr<KqosData> data(new KqosData());
  data->SetLogId(logId);
  RegisterKeys(n, data.get());
  m_reports.emplace(logId, std::move(data));
}

// Until this has run there are no entries, and ReportItem refuses every id. A later call replaces
// the identity; a null argument becomes an empty text.
void KvReportImpl::Init(const char* appId, const char* openId) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  m_appId = appId ? appId : "";
  m_openId = openId ? openId : "";
  for (int n = 0; n < kReportKinds; ++n) CreateKqosData(n);
}

std::string KvReportImpl::AppId() const {
  // The text is copied while the lock is held, so a concurrent Init cannot change it under the
  // caller.
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_appId;
}

std::string KvReportImpl::OpenId() const {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  return m_openId;
}

bool KvReportImpl::ReportItem(int id, const char* key, const char* value) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  if (key == nullptr || value == nullptr) {
    LOGE("%s.%s. Error: null pointer = {itemKey:%p, itemValue:%p}", m_name, "KvReportImpl::ReportItem",
         static_cast<const void*>(key), static_cast<const void*>(value));
    return false;
  }
  auto it = m_reports.find(kLogIdBase + id);
  if (it == m_reports.end()) {
    LOGE("%s.%s. Error: cannot find logid %d", m_name, "KvReportImpl::ReportItem", id);
    return false;
  }
  // An entry without data is useless, so it is erased; later calls for this id then end at the
  // lookup above.
  if (!it->second) {
    LOGE("%s.%s. Error: kqosData null pointer.", m_name, "KvReportImpl::ReportItem");
    m_reports.erase(it);
    return false;
  }
  // Key and value together may have at most 124 characters, so that the pair with its "=" still
  // fits into one line. "lang" and "en" give 4 + 2 + 2 = 8 and pass.
  if (std::strlen(key) + std::strlen(value) + 2 >= 127) {
    LOGE("%s.%s. item is too long", m_name, "KvReportImpl::ReportItem");
    return false;
  }
  if (!it->second->ReportItem(key, value)) {
    LOGE("%s.%s. pKqosData->ReportItem failed.", m_name, "KvReportImpl::ReportItem");
    return false;
  }
  return true;
}

bool KvReportImpl::ReportItemFloat(int id, const char* key, float value) {
  char text[128];
  // A float is written with six decimals, 0.5 as "0.500000"; even the largest one needs fewer than
  // 50 characters.
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return ReportItem(id, key, text);
}

bool KvReportImpl::ReportItemDouble(int id, const char* key, double value) {
  char text[128];
  // A very large double has up to 309 digits before the point and is cut to 127 characters here.
  // ReportItem then refuses the text for its length, so a shortened number is never stored.
  std::snprintf(text, sizeof text, "%f", value);
  return ReportItem(id, key, text);
}

bool KvReportImpl::ReportItemUInt64(int id, const char* key, uint64_t value) {
  char text[128];
  // PRIu64 picks the format that matches uint64_t on each platform, where "%lu" would be right
  // only on some.
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return ReportItem(id, key, text);
}

bool KvReportImpl::ReportItemInt64(int id, const char* key, int64_t value) {
  char text[128];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return ReportItem(id, key, text);
}

bool KvReportImpl::ReportItemUInt32(int id, const char* key, uint32_t value) {
  char text[128];
  std::snprintf(text, sizeof text, "%u", value);
  return ReportItem(id, key, text);
}

bool KvReportImpl::ReportItemInt32(int id, const char* key, int32_t value) {
  char text[128];
  std::snprintf(text, sizeof text, "%d", value);
  return ReportItem(id, key, text);
}

// The caller must hold m_mu, because the identity and the values are read here without taking it.
void KvReportImpl::ReportData(KqosData* data) {
  LOGI("ReportData ...");
  if (data->IsEmpty()) return;
  // The standard pairs are filled in at sending time, so a report carries the identity of the
  // latest Init, even if its other items were reported before that.
  data->ReportItem("buzid", std::to_string(data->BizId()).c_str());
  data->ReportItem("logid", std::to_string(data->LogId()).c_str());
  data->ReportItem("appid", m_appId.c_str());
  data->ReportItem("openid", m_openId.c_str());
  std::unique_ptr<QosReportBody> record(new QosReportBody());
  // The conversion empties the values before the send, so a failed send is logged and not repeated
  // by the next FinishReport.
  data->ConvertToKqos(record.get());
  if (!XBReporter::GetInstance().ReportGQos(record.get()))
    LOGE("%s.%s. Error: logid %d report failed.", m_name, "KvReportImpl::ReportData", data->LogId());
}

void KvReportImpl::FinishReport(int id) {
  std::lock_guard<std::recursive_mutex> lock(m_mu);
  // -1 has to be handled before the lookup, where it would mean log id 299, which no report kind
  // uses.
  if (id == -1) {
    for (auto& entry : m_reports) {
      if (!entry.second) {
        LOGE("%s.%s. Error: kqosData null pointer", m_name, "KvReportImpl::FinishReport");
        // One entry without data does not keep the remaining kinds from being sent.
        continue;
      }
      ReportData(entry.second.get());
    }
    return;
  }
  auto it = m_reports.find(kLogIdBase + id);
  // An id that has no keys, such as 7, ends here: Init made no entry for it.
  if (it == m_reports.end() || !it->second) {
    LOGE("%s.%s. Error: cannot find qosid:%d", m_name, "KvReportImpl::FinishReport", kLogIdBase + id);
    return;
  }
  ReportData(it->second.get());
}
