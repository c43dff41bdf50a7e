// Room statistics reports after failed joins and quits, the configuration-state report, and the
// application of a remote configuration answer.
#include "src/NimbrelVoiceConfig.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/facade_random.h"
#include "src/xb_reporter.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// Builds statistics units and hands their packed records to the reporter singleton; a unit that
// packs to null is dropped. The room reports let an agent fill a unit and send it only if that
// call succeeds, and SampleReport thins out some of them by a configured percentage. OnConfig
// applies a fetched audio configuration before it calls ReportConfigState, so that report already
// reads the new configuration word.
void Send(XBReporterUnit& unit) {
  const QosReportBody* record = unit.Pack(false);
  if (record) XBReporter::GetInstance().ReportGQos(record);
}

// Folds the answer code into four values: 0 gives 1, 1 gives 2, 4 stays 4, and anything else, such
// as 2 or -1, gives 3.
int ConfigCodeField(int code) {
  switch (code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 4:
      return 4;
    default:
      return 3;
  }
}

}  // namespace

// A configured percentage outside 0 to 100 counts as 50. The comparison is strict, so a setting of
// 30 passes a draw of 29 but not of 30.
bool NimbrelVoiceEngine::SampleReport() {
  int percent = NimbrelVoiceConfig::GetEngineInstance()->GetQosPercent();
  if (percent < 0 || percent > 100) percent = 50;
  return static_cast<int>(FacadeRandom(100)) < percent;
}

void NimbrelVoiceEngine::ReportKiv(zorvan::IRoomAgent* agent) {
  LOGI("ZorvanVoiceEngine::ReportKiv");
  if (!agent || !m_pKiv) return;
  const int type = agent->GetRoomType();
  XBKivReporterUnit unit(type);
  XBKivReporterUnitEx extended(type);
  const bool sampled = SampleReport();
  // Sampling decides only about the extended unit: an unsampled call passes null in its place and
  // still sends the basic one.
  if (!agent->GetKivKqos(&unit, sampled ? &extended : nullptr, m_pKiv, 1)) return;
  Send(unit);
  if (sampled) Send(extended);
}

void NimbrelVoiceEngine::ReportLumoData(zorvan::IRoomAgent* agent) {
  LOGI("ZorvanVoiceEngine::ReportLumoData");
  if (!agent || !m_pKiv) return;
  XBKivLumoReporterUnit unit(agent->GetRoomType());
  if (SampleReport() && agent->GetKivLumoKqos(&unit, m_pKiv, 1)) Send(unit);
}

void NimbrelVoiceEngine::ReportKivJBStat(zorvan::IRoomAgent* agent) {
  LOGI("ZorvanVoiceEngine::ReportKivJBStat");
  if (!agent || !m_pKiv) return;
  XBKivJBReporterUnit unit(agent->GetRoomType());
  if (SampleReport() && agent->GetKivJBKqos(&unit, m_pKiv, 1)) Send(unit);
}

void NimbrelVoiceEngine::ReportCDNV(zorvan::IRoomAgent* agent, bool flag) {
  LOGI("ZorvanVoiceEngine::ReportCDNV");
  if (!agent) return;
  XBCDNVReporterUnit unit(agent->GetRoomType());
  if (agent->GetRoomKqos(&unit, flag ? 1 : 0, 1)) Send(unit);
}

void NimbrelVoiceEngine::ReportConfigState(bool afterAnswer, int code) {
  LOGI("ZorvanVoiceEngine::ReportConfigState");
  // One report per process life of the engine: the first call uses it up, sampled or not.
  if (m_bConfigStateReported.exchange(true)) return;
  if (!SampleReport()) return;
  ConfigUnit unit(0);
  auto& info = zorvan::XBPlatformInfo::GetInstance();
  unit.SetBundleId(info.GetAppType());
  unit.SetDeviceId(info.GetDeviceId());
  unit.SetRegion(m_nRegion);
  unit.SetSdkVersion(GetSdkVersion());
  unit.SetField(4, m_configWords[0].load());
  unit.SetOsText(m_strOsDesc);
  {
    // The lock covers only the shared text and is released before the unit is sent.
    platform::GuardedLock lock(m_engineLock);
    unit.SetNetworkText(m_strNetType);
  }
  unit.SetField(0, afterAnswer ? 2 : 1);
  unit.SetField(1, 1);
  if (afterAnswer) {
    unit.SetField(2, ConfigCodeField(code));
    // Milliseconds since Check3AConfig stored its request time. The report made by QuitRoom has no
    // answer to measure, so it leaves fields 2 and 3 unset.
    unit.SetField(3, static_cast<int32_t>(zorvan::GetTimeMs() - m_n3ARequestMs.load()));
  }
  Send(unit);
}

void NimbrelVoiceEngine::OnConfig(int code) {
  LOGI("OnConfig:%d", code);
  Remote3AConfig config;
  if (NimbrelVoiceConfig::GetEngineInstance()->Get3AConfig(&config) == 0) {
    Apply3AConfig(config);
    m_configWords[0].store(config.audio.words[49]);
    m_configWords[1].store(config.audio.words[50]);
  }
  ReportConfigState(true, code);
}

}  // namespace nimbrel_voice
