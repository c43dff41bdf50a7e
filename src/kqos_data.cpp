// One key-value report kind: its registered keys, their values and the record they become.
#include "src/kqos_data.h"

#include <cstring>

#include "src/proto/kqos_package.h"
#include "utils/src/log/log.h"

namespace {

constexpr size_t kLineLimit = 127;  // a line stays below this many characters
constexpr const char* kKvMarker = "gdata_kv";

const char* Shown(const char* text) { return text ? text : "null"; }

}  // namespace

bool KqosData::RegisterKey(const char* key) {
  if (key == nullptr) {
    LOGE("%s.%s. Error: null pointer", m_name, "KqosData::RegisterKey");
    return false;
  }
  if (m_items.count(key) != 0) return true;
  if (static_cast<int>(m_items.size()) >= kMaxKeys) {
    LOGE("%s.%s. Error: max item number reached = {current:%d,max:%d}", m_name, "KqosData::RegisterKey",
         static_cast<int>(m_items.size()), kMaxKeys);
    return false;
  }
  m_items.emplace(key, std::string());
  return true;
}

bool KqosData::ReportItem(const char* key, const char* value) {
  // The player's open id goes into the report, never into a log.
  const bool secret = key != nullptr && std::strcmp(key, "openid") == 0;
  LOGI("%s.%s. item = {itemKey:%s, itemValue:%s}", m_name, "KqosData::ReportItem", Shown(key),
       secret ? "(not logged)" : Shown(value));
  if (key == nullptr || value == nullptr) {
    LOGE("%s.%s. Error: null pointer = {itemKey:%p, itemValue:%p}", m_name, "KqosData::ReportItem",
         static_cast<const void*>(key), static_cast<const void*>(value));
    return false;
  }
  auto it = m_items.find(key);
  if (it == m_items.end()) {
    LOGE("%s.%s. Error: please register the key [%s] in kv_report_keys table first.", m_name, "KqosData::ReportItem",
         key);
    return false;
  }
  it->second = value;
  return true;
}

void KqosData::ClearValues() {
  for (auto& item : m_items) item.second.clear();
}

void KqosData::ConvertToKqos(QosReportBody* record) {
  if (record == nullptr) return;
  record->Reset();
  record->bizid = m_bizId;
  record->count = 1;
  QosReportItem& item = record->items[0];
  item.logid = static_cast<uint32_t>(m_logId);
  item.extra = 0;
  item.type = 2;
  QosColumnsValue& columns = item.value.columns;
  columns.intCount = 0;
  columns.textCount = 0;
  auto addLine = [&columns](const std::string& line) {
    const size_t n = line.size() < kKqosTextBytes - 1 ? line.size() : kKqosTextBytes - 1;
    line.copy(columns.texts[columns.textCount], n);
    columns.texts[columns.textCount][n] = '\0';
    ++columns.textCount;
  };
  addLine(kKvMarker);
  LOGI("%s.%s. Bizid:%d, Logid:%d", m_name, "KqosData::ConvertToKqos", static_cast<int>(m_bizId), m_logId);

  std::string line;
  int pairs = 0;
  for (const auto& entry : m_items) {
    if (columns.textCount >= kKqosMaxTexts) {
      LOGE("%s.%s. Error: max KQOS column reached = {current:%d,max:%d}", m_name, "KqosData::ConvertToKqos",
           columns.textCount, kKqosMaxTexts);
      break;
    }
    // A pair that cannot fit one line by itself (only the application and open ids escape the
    // length check of ReportItem) is cut to fit.
    std::string pair = entry.first + "=" + entry.second;
    if (pair.size() > kLineLimit - 1) pair.resize(kLineLimit - 1);
    if (line.size() + pair.size() + 1 >= kLineLimit && pairs > 0) {
      addLine(line);
      line.clear();
      pairs = 0;
      if (columns.textCount >= kKqosMaxTexts) continue;  // the next round logs and leaves
    } else if (pairs > 0) {
      line += '&';
    }
    line += pair;
    ++pairs;
  }
  if (pairs > 0 && columns.textCount < kKqosMaxTexts) addLine(line);
  ClearValues();
}
