// The key-value pairs of one key-value report kind and their conversion into a report record:
// the keys are registered once (at most kMaxKeys) and kept in ascending byte order; a value
// lives from its ReportItem until the next ConvertToKqos, which empties every value.
//
// The record it fills has one item (log id 300 + report id, type 2, no integers) whose texts
// are "gdata_kv" and then lines "key=value&key=value..." of fewer than 127 characters, at most
// nine lines; pairs that do not fit are dropped and logged. No lock: KvReportImpl guards it.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct QosReportBody;

class KqosData {
 public:
  static constexpr int kMaxKeys = 17;

  bool RegisterKey(const char* key);
  bool ReportItem(const char* key, const char* value);
  // Fills the record and then clears the values (the keys stay registered).
  void ConvertToKqos(QosReportBody* record);
  void ClearValues();
  bool IsEmpty() const { return m_items.empty(); }

  void SetLogId(int32_t logId) { m_logId = logId; }
  int32_t LogId() const { return m_logId; }
  uint32_t BizId() const { return m_bizId; }

 private:
  const char* m_name = "KqosData";
  uint32_t m_bizId = 4;
  int32_t m_logId = -1;
  std::map<std::string, std::string> m_items;
};
