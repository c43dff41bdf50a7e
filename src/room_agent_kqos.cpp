// The room's report units: the room link unit from the statistics block, and the engine, jitter
// buffer and messaging-app units from the audio engine's statistics, with the room's identity.
// Called by the facade on the game's thread (a room's end) and by the saving on the task thread,
// which keeps the room's and the engine's record files (kqos_files.h) current every 30 s.
#include <cstring>
#include <memory>
#include <string>

#include "engine/src/libinterface/engine.h"
#include "src/kqos_files.h"
#include "src/report_context.h"
#include "src/time_of_day.h"
#include "src/room_agent.h"
#include "src/xb_reporter.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

constexpr int64_t kSaveIntervalMs = 30000;

// The last save of the engine's record file by any room (ms; task thread). The first save check
// of the process stands for the library's load (the clock a host or test injects is set after).
int64_t g_engineSaveMs = -1;

bool SaveDue(int64_t now, int64_t last) { return now - last >= kSaveIntervalMs || now < last; }

ReportRttWindow RttFrom(const int32_t* read) {
  // ReadRtt gives {average (rounded), minimum (0 for none), maximum}.
  ReportRttWindow w;
  w.average = static_cast<float>(read[0]);
  w.minimum = read[1];
  w.maximum = read[2];
  return w;
}

}  // namespace

RoomAgent::StatCopy RoomAgent::CopyStat() {
  StatCopy c;
  platform::CsLock lock(m_lock);
  c.joinRequestText = m_stat.m_joinRequestText;
  c.accessUrlText = m_stat.m_accessUrlText;
  c.accessAddressText = m_stat.m_accessAddressText;
  c.roomId = m_stat.m_roomId;
  c.memberId = m_stat.m_memberPair[0];
  c.joinResult = m_stat.m_joinResult;
  const int64_t d = m_stat.m_joinEndMs - m_stat.m_checkinStartMs;
  c.joinDurationMs = d < 0 ? 0 : d;
  c.checkinCount = m_stat.m_checkinCount;
  c.roomInfoFlag = m_stat.m_roomInfoFlag;
  return c;
}

// What the room units share: the room's identity and the platform texts of the report context.
void RoomAgent::SetRoomIdentity(XBReporterUnit* unit, const StatCopy& stat) {
  const ReportContext::Texts texts = ReportContext::Get().GetTexts();
  unit->SetRegion(ReportContext::Get().GetRegion());
  unit->SetSdkVersion(texts.sdkVersion.c_str());
  unit->SetText2(texts.osDescription.c_str());
  unit->SetText3(texts.networkText.c_str());
  unit->SetText0(stat.joinRequestText.c_str());
  unit->SetBasePair(static_cast<uint32_t>(stat.roomId), static_cast<uint32_t>(stat.roomId >> 32));
  unit->SetBaseWord(static_cast<uint32_t>(stat.memberId));
}

bool RoomAgent::GetRoomKqos(XBReporterUnit* unit, int flag, int reset) {
  LOGD("RoomAgent::TickSaveQos roomtype=%d", m_roomType);
  XBCDNVReporterUnit* u = dynamic_cast<XBCDNVReporterUnit*>(unit);
  if (u == nullptr) return false;
  XBPlatformInfo& info = XBPlatformInfo::GetInstance();
  const StatCopy stat = CopyStat();
  SetRoomIdentity(u, stat);
  u->SetDeviceId((std::string(info.GetDeviceId()) + "|" + stat.accessUrlText).c_str());
  u->SetBundleID(info.GetAppType());
  u->SetText6(BuildReportEnvText().c_str());
  u->SetAccessText(stat.accessAddressText.c_str());

  CDNVLinkFigures f;
  f.joinResult = stat.joinResult;
  f.joinDurationMs = stat.joinDurationMs;
  f.joinSteps = stat.checkinCount;
  f.statSeconds = static_cast<int32_t>(m_stat.TakeQuitDuration());
  f.rangeMode = m_roomMode.load() == 5 ? 1 : 0;
  f.voiceHandedToSend = m_stat.m_secondSendCount.load();
  f.dataReceived = m_stat.m_secondRecvCount.load();
  f.checkin1Phase = m_stat.m_checkin1Sends.load();
  f.checkin2Phase = m_stat.m_checkin2Sends.load();
  f.checkinReplies = m_stat.m_checkinReplies.load();
  f.checkinReady = m_stat.m_checkinReady.load();
  f.signalsHandled = m_stat.m_signalReceived.load();
  f.voiceSendsDone = m_stat.m_voiceSent.load();
  f.dataToEngine = m_stat.m_voiceReceived.load();
  f.callerFlag = flag;
  int32_t rtt[6];
  m_stat.ReadRtt(rtt, reset != 0);
  f.rtt1 = RttFrom(rtt);
  f.rtt2 = RttFrom(rtt + 3);
  f.joinReplyFlag = stat.roomInfoFlag;
  u->SetFigures(f);
  return true;
}

bool RoomAgent::GetKivKqos(XBReporterUnit* unit, XBReporterUnit* extended, ZorvanKiv::ISpeechEngine* engine,
                           int engineArg) {
  LOGD("RoomAgent::GetKivKqos roomtype=%d", m_roomType);
  if (engine == nullptr) return false;
  std::unique_ptr<KivQosReport> report(new KivQosReport());
  std::memset(report.get(), 0, sizeof(KivQosReport));
  if (!engine->GetEngineStats(report.get(), engineArg != 0)) return false;
  const bool joined = IsJoined();
  bool filled = false;
  XBKivReporterUnit* a = dynamic_cast<XBKivReporterUnit*>(unit);
  if (a != nullptr && joined) {
    XBPlatformInfo& info = XBPlatformInfo::GetInstance();
    const StatCopy stat = CopyStat();
    SetRoomIdentity(a, stat);
    a->SetBundleID(info.GetAppType());
    a->SetDeviceId(info.GetDeviceId());
    a->SetText6((BuildReportEnvText() + "|" + stat.accessAddressText).c_str());
    a->SetKivQosReport(*report);
    a->SetJoinDuration(stat.joinDurationMs);
    filled = true;
  }
  XBKivReporterUnitEx* b = dynamic_cast<XBKivReporterUnitEx*>(extended);
  if (b != nullptr && joined) {
    const ReportContext& context = ReportContext::Get();
    b->SetRegion(context.GetRegion());
    b->SetKivQosReport(*report);
    b->SetDeviceState(context.HeadsetSeen(), context.BluetoothSeen(), context.LastDeviceEvent());
    b->SetMuteSwitchResult(context.MuteSwitchResult());
    LOGD("ZorvanVoiceEngine::ReportKiv type=%d,lastAudioDeviceType_=%d", b->AudioDeviceType(),
         context.LastDeviceEvent());
    filled = true;
  }
  return filled;
}

bool RoomAgent::GetKivJBKqos(XBReporterUnit* unit, ZorvanKiv::ISpeechEngine* engine, int engineArg) {
  LOGD("RoomAgent::GetKivJBKqos roomtype=%d", m_roomType);
  XBKivJBReporterUnit* u = dynamic_cast<XBKivJBReporterUnit*>(unit);
  if (u == nullptr || engine == nullptr || !IsJoined()) return false;
  std::unique_ptr<KivJBStatBlock> block(new KivJBStatBlock());
  std::memset(block.get(), 0, sizeof(KivJBStatBlock));
  if (!engine->GetJitterStats(block.get(), engineArg != 0)) return false;
  XBPlatformInfo& info = XBPlatformInfo::GetInstance();
  const StatCopy stat = CopyStat();
  SetRoomIdentity(u, stat);
  u->SetDeviceId(info.GetDeviceId());
  u->SetText6((BuildReportEnvText() + "|" + stat.accessAddressText).c_str());
  u->SetStats(block->fields);
  u->SetBlock576(block->small);
  return true;
}

bool RoomAgent::GetKivLumoKqos(XBReporterUnit* unit, ZorvanKiv::ISpeechEngine* engine, int engineArg) {
  LOGD("RoomAgent::GetKivLumoKqos roomtype=%d", m_roomType);
  XBKivLumoReporterUnit* u = dynamic_cast<XBKivLumoReporterUnit*>(unit);
  if (u == nullptr || engine == nullptr || !IsJoined()) return false;
  u->SetLumoRegion(ReportContext::Get().GetRegion());
  // The engine answers eight floats; the report takes the first four.
  float mos[8] = {};
  if (!engine->GetMosStats(mos, engineArg != 0)) return false;
  const double figures[4] = {mos[0], mos[1], mos[2], mos[3]};
  u->SetFigures(figures);
  KivLumoQosRecord record = {};
  if (!engine->GetCdnPackStats(&record, engineArg != 0)) return false;
  u->SetChannels(record);
  LOGI("CDN pack info: %s", u->ChannelText().c_str());
  return true;
}

// ---------------------------------------------------------------------------------------------
// The record files.

int RoomAgent::TickSaveKqos(ZorvanKiv::ISpeechEngine* engine) {
  if (!m_bJoinStarted.load() || m_nStatus.load() == STATUS_IDLE || !IsJoined()) return 0;
  const int64_t now = GetTimeMs();
  if (g_engineSaveMs < 0) g_engineSaveMs = now;
  const bool first = m_bKqosFirstSave;
  const bool roomDue = first || SaveDue(now, m_lastKqosSaveMs);
  if (!roomDue && !SaveDue(now, g_engineSaveMs)) return 0;
  m_bKqosFirstSave = false;
  const std::string folder = kqos_files::QosFolderPath();
  if (folder.empty()) return 0;
  if (roomDue) {
    m_lastKqosSaveMs = now;
    XBCDNVReporterUnit unit(m_roomType);
    if (GetRoomKqos(&unit, 0, 0)) SaveUnit(folder, kqos_files::RoomFileName(m_roomName), &unit);
  }
  // At a room's first check the engine's file is written only when no room wrote one yet.
  const bool engineDue =
      first ? !kqos_files::FileExists(folder, kqos_files::kEngineFile) : SaveDue(now, g_engineSaveMs);
  if (engineDue) {
    g_engineSaveMs = now;
    XBKivReporterUnit unit(m_roomType);
    if (GetKivKqos(&unit, nullptr, engine, 0)) SaveUnit(folder, kqos_files::kEngineFile, &unit);
  }
  return 0;
}

bool RoomAgent::SaveUnit(const std::string& folder, const std::string& name, XBReporterUnit* unit) {
  const QosReportBody* record = unit->Pack(true);
  uint8_t package[kKqosPackageBytes];
  uint32_t length = sizeof(package);
  if (record == nullptr || !XBReporter::GetInstance().PkgGQos(record, package, &length)) {
    NV_LOG_FIRST(20, 5, "the record of %s could not be packed", name.c_str());
    return false;
  }
  return kqos_files::SaveKqos(folder, name, package, length);
}

}  // namespace zorvan
