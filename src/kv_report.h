// Key-value reports: the speech services, the player reports and the magic-voice switch each
// describe one finished operation as key-value pairs and send it as one report record. A report
// kind is a report id 0..9 (log id 300 + id); its accepted keys are a fixed row of the key table
// (plus "buzid", "logid", "appid" and "openid", filled when it is sent).
//
//   KvReport& kv = KvReportImpl::GetInstance();
//   kv.Init(appId, openId);                     // once the application is known
//   kv.ReportItem(3, "lang", "en");              // any thread
//   kv.ReportItemInt32(3, "error", 0);
//   kv.FinishReport(3);                          // packs and sends it; the values are emptied
//
// A report that is never finished keeps its values for the next FinishReport of its id.
// Every operation runs under one lock; FinishReport sends while it holds it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/kqos_data.h"

class KvReport {
 public:
  virtual void Init(const char* appId, const char* openId) = 0;
  virtual bool ReportItem(int id, const char* key, const char* value) = 0;
  virtual bool ReportItemFloat(int id, const char* key, float value) = 0;
  virtual bool ReportItemDouble(int id, const char* key, double value) = 0;
  virtual bool ReportItemUInt64(int id, const char* key, uint64_t value) = 0;
  virtual bool ReportItemInt64(int id, const char* key, int64_t value) = 0;
  virtual bool ReportItemUInt32(int id, const char* key, uint32_t value) = 0;
  virtual bool ReportItemInt32(int id, const char* key, int32_t value) = 0;
  // id -1 sends every report kind.
  virtual void FinishReport(int id) = 0;
  virtual ~KvReport() = default;
};

class KvReportImpl final : public KvReport {
 public:
  static constexpr int kReportKinds = 10;
  static constexpr int kLogIdBase = 300;

  static KvReportImpl& GetInstance();

  void Init(const char* appId, const char* openId) override;
  bool ReportItem(int id, const char* key, const char* value) override;
  bool ReportItemFloat(int id, const char* key, float value) override;
  bool ReportItemDouble(int id, const char* key, double value) override;
  bool ReportItemUInt64(int id, const char* key, uint64_t value) override;
  bool ReportItemInt64(int id, const char* key, int64_t value) override;
  bool ReportItemUInt32(int id, const char* key, uint32_t value) override;
  bool ReportItemInt32(int id, const char* key, int32_t value) override;
  void FinishReport(int id) override;
  ~KvReportImpl() override;

  std::string AppId() const;
  std::string OpenId() const;

  // Whether row n of the key table has a key that is not blank (false for n outside 0..9).
  static bool HasKeys(int n);

 private:
  KvReportImpl() = default;
  void CreateKqosData(int n);
  void RegisterKeys(int n, KqosData* data);
  void ReportData(KqosData* data);
  void Clear();

  const char* m_name = "KvReportImpl";
  mutable std::recursive_mutex m_mu;
  std::string m_appId, m_openId;
  std::map<int32_t, std::unique_ptr<KqosData>> m_reports;
};
