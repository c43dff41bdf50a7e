// The engine object: construction, set-up (SetAppInfo, SetServerInfo, Init, SetNotify), Uninit,
// the command pass-through, the logging switches, the region and the plug-in face.
#include "src/NimbrelVoiceEngine.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "src/NimbrelVoiceAdapters.h"
#include "src/NimbrelVoiceConfig.h"
#include "src/OfflineVoiceStatistic.h"
#include "src/ThreadLogFile.h"
#include "src/kv_report.h"
#include "src/region_table.h"
#include "src/report_context.h"
#include "src/sdk_version.h"
#include "src/xb_config.h"
#include "src/xb_reporter.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/common/settings.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

constexpr int kAccessPort = 10001;
constexpr int kQosPort = 8011;

std::string DefaultServerUrl() {
  return "udp://" + zorvan::GetSetting("access.default-host", "cn.access.nimbrelvoice.net") + ":" +
         std::to_string(kAccessPort);
}

// The Kqos collector of a region: 156 and 158 have their own, every other region shares a third
// (all on the port of the setting qos.port).
std::string QosUrlForRegion(int region) {
  std::string host;
  if (region == 156)
    host = zorvan::GetSetting("qos.host-cn", "qos-cn.nimbrelvoice.net");
  else if (region == 158)
    host = zorvan::GetSetting("qos.host-tw", "qos-tw.nimbrelvoice.net");
  else
    host = zorvan::GetSetting("qos.host-global", "qos-global.nimbrelvoice.net");
  int64_t port = zorvan::GetSettingInt("qos.port", kQosPort);
  if (port < 1 || port > 65535) port = kQosPort;
  return "udp://" + host + ":" + std::to_string(port);
}

}  // namespace

std::atomic<uint8_t> g_headsetState{0};
std::atomic<uint8_t> g_bluetoothState{0};

void ParseServerUrl(const char* url, std::string* regionWord, int* regionCode) {
  std::string word = "cn";
  int code = 156;
  if (url) {
    std::string head(url, strnlen(url, 9));
    bool found = false;
    if (head.size() == 9 && head.compare(0, 6, "udp://") == 0 && head[8] == '.') {
      for (const RegionEntry& entry : kRegionTable) {
        if (head.compare(6, 2, entry.code) == 0) {
          word = entry.code;
          code = entry.number;
          found = true;
          break;
        }
      }
    }
    if (!found) {
      std::string full(url);
      if (full.compare(0, 11, "udp://capi.") == 0) {
        word = "capi";
      } else if (full.compare(0, 10, "udp://sgp.") == 0) {
        word = "sg";
        code = 702;
      }
    }
  }
  if (regionWord) *regionWord = word;
  if (regionCode) *regionCode = code;
}

NimbrelVoiceEngine::NimbrelVoiceEngine()
    : m_strServerUrl(DefaultServerUrl()), m_pVister(zorvan::CDNVister::GetInstance()) {
  SetConsoleLogLevel(NV_LOG_INFO);
  LOGI("NimbrelVoice Version:%s", GetSdkVersion());
  XBReporter::GetInstance().SetReportUrl(QosUrlForRegion(156).c_str(), 400, 0);
  zorvan::XBConfig::GetInstance().SetServerInfoUrl(m_strServerUrl);
  m_reportPlayer.SetEngine(this);
  m_civilReporter.SetEngine(this);
}

NimbrelVoiceEngine::~NimbrelVoiceEngine() { Teardown(); }

void NimbrelVoiceEngine::Teardown() {
  m_ttsStreamHttp.Detach();  // a stream still arriving must not reach the audio engines, which go first
  m_rstsHttp.Detach();       // nor a translation session's last reply
  if (m_bInit) Uninit();
  if (m_pVister) {
    m_pVister->SetNotify(nullptr);
    m_pVister->SetBusyProbe(nullptr);
  }
  if (!m_engines.empty()) NimbrelVoiceConfig::GetEngineInstance()->SetNotify(nullptr);
  // A stopped audio engine keeps its threads, which call the network adapters: the engines go
  // (their threads joined) before the adapters.
  m_pKiv = nullptr;
  m_engines.clear();
  for (auto* p : m_netNotifies) delete p;
  for (auto* p : m_roomNotifies) delete p;
  for (auto* p : m_visterNotifies) delete p;
  m_netNotifies.clear();
  m_roomNotifies.clear();
  m_visterNotifies.clear();
}

const char* NimbrelVoiceEngine::GetSdkVersion() { return NIMBREL_SDK_VERSION; }

bool NimbrelVoiceEngine::CheckInit() const {
  if (m_bInit) return true;
  LOGE("you have not Init, please Init first!");
  return false;
}

int NimbrelVoiceEngine::SetAppInfo(const char* appId, const char* appKey, const char* openId) {
  LOGI("NimbrelVoiceEngine::SetAppInfo");
  if (!appId || !appKey || !openId) {
    LOGE("SetAppInfo parameter is NULL.");
    return NV_ERR_PARAM_NULL;
  }
  if (TooLongForRoom(appId) || TooLongForRoom(appKey) || TooLongForRoom(openId)) {
    LOGE("SetAppInfo a parameter is longer than %d characters.", static_cast<int>(kMaxRoomText));
    return NV_ERR_PARAM_INVALID;
  }
  XBReporterUnit::ResetSequenceCounters();
  m_strAppId = appId;
  m_strAppKey = appKey;
  m_strOpenId = openId;
  XBAppInfo::GetInstance().Set(m_strOpenId, m_strAppId, m_strAppKey);
  if (m_strAppId.empty() || m_strAppKey.empty() || m_strOpenId.empty()) {
    LOGE("SetAppInfo the length of parameter is zero.");
    return NV_ERR_PARAM_NULL;
  }
  m_bAppInfo = true;
  LOGI("appinfo: appid=%s,  openid=%s", appId, openId);
  KvReportImpl::GetInstance().Init(appId, openId);
  CThreadLogFile::GetInstance()->SetAppInfo(appId, openId, m_nRegion);
  m_voiceHttp.SetOpenId(openId);
  m_saveVoiceHttp.SetOpenId(openId);
  NimbrelVoiceReportPlayer::SetAppInfo(appId, appKey, openId);
  OfflineVoiceStatistic::GetInstance().SetOpenId(openId);
  XBReporter::GetInstance().SetAppID(appId);
  {
    platform::GuardedLock lock(GetReportLock());
    ReportTexts& texts = GetReportTexts();
    texts.appId = m_strAppId;
    texts.appKey = m_strAppKey;
    texts.openId = m_strOpenId;
    texts.engine = this;
  }
  return NV_OK;
}

int NimbrelVoiceEngine::SetServerInfo(const char* url) {
  if (!url) {
    LOGE("SetServerInfo the URL is NULL.");
    return NV_ERR_PARAM_NULL;
  }
  if (!*url) {
    LOGE("SetServerInfo the URL is empty.");
    return NV_ERR_PARAM_NULL;
  }
  if (TooLongForRoom(url)) {
    LOGE("SetServerInfo the URL is longer than %d characters.", static_cast<int>(kMaxRoomText));
    return NV_ERR_PARAM_INVALID;
  }
  LOGI("NimbrelVoiceEngine::SetServerInfo to %s", url);
  std::string word;
  int code = 156;
  ParseServerUrl(url, &word, &code);
  SetRegion(word.c_str(), code);
  m_strServerUrl = url;
  zorvan::XBConfig::GetInstance().SetServerInfoUrl(m_strServerUrl);
  return NV_OK;
}

int NimbrelVoiceEngine::SetRegion(const char* regionWord, int regionCode) {
  LOGI("NimbrelVoiceEngine::SetRegion(Region %d) ", regionCode);
  m_nRegion = regionCode;
  XBReporter::GetInstance().SetReportUrl(QosUrlForRegion(regionCode).c_str(), 400, 0);
  Q_SetServerUrl(regionCode == 156 ? 1 : 2, "");
  m_speechTranslateHttp.SetRegion(regionWord);
  m_rstsHttp.SetRegion(regionWord);
  m_ttsHttp.SetRegion(regionWord);
  m_tttHttp.SetRegion(regionWord);
  zorvan::ReportContext::Get().SetRegion(regionCode);
  return NV_OK;
}

int NimbrelVoiceEngine::Init() {
  LOGI("NimbrelVoiceEngine::Init");
  invoke(3, 0, 0, nullptr);
  if (!m_bAppInfo) {
    LOGE("Init failed, please setappinfo first!");
    return NV_ERR_NEED_SETAPPINFO;
  }
  if (m_bInit) {
    LOGI("NimbrelVoiceEngine::Init  have Inited");
    return NV_OK;
  }
  m_nRealtimeState = 0;
  ZorvanKiv::ISpeechEngine* kiv = ZorvanKiv::NewSpeechEngine();
  if (!kiv) {
    LOGE("Init, Create kiv engine error!");
    return NV_ERR_INIT_FAILED;
  }
  m_engines.emplace_back(kiv);
  m_pKiv = kiv;

  auto& platformInfo = zorvan::XBPlatformInfo::GetInstance();
  std::string bundleId = platformInfo.GetAppType();
  if (!bundleId.empty()) LOGI("BundleID is :%s", bundleId.c_str());
  CThreadLogFile::GetInstance()->SetAppInfo(m_strAppId.c_str(), m_strOpenId.c_str(), m_nRegion);
  // No config.json is the normal case (XBConfig logs it at level 2); one that fails to read is an error.
  if (!zorvan::XBConfig::GetInstance().Init() && zorvan::XBConfig::GetInstance().FileFound()) {
    LOGE("Read Config file error!");
  }
  m_strOsDesc = zorvan::GetOsDescription();
  m_strNetType = zorvan::GetNetworkTypeText();
  zorvan::ReportContext::Texts texts;
  texts.osDescription = m_strOsDesc;
  texts.networkText = m_strNetType;
  texts.bundleId = bundleId;
  texts.sdkVersion = GetSdkVersion();
  texts.kqosPath = NimbrelVoiceConfig::KqosFilePath();
  zorvan::ReportContext::Get().SetTexts(texts);
  NimbrelVoiceConfig::GetEngineInstance()->SetNotify(static_cast<NimbrelVoiceConfigNotify*>(this));

  if (m_pKiv->InitEngine() != 0) {
    LOGE("Engine init error");
    return NV_ERR_INIT_FAILED;
  }
  m_pKiv->SetPlayCallback(g_PlayAudioFile_Callback);

  m_pNetNotify = new (std::nothrow) KivNetNotify(this);
  if (!m_pNetNotify) {
    LOGE("create kiv notify error!");
    return NV_ERR_INIT_FAILED;
  }
  m_netNotifies.push_back(m_pNetNotify);
  m_pKiv->SetNetworkSink(m_pNetNotify);
  m_pKiv->SetNotify(static_cast<ZorvanKiv::ISpeechNotify*>(this));

  m_pRoomNotify = new (std::nothrow) CDNVRoomNotify(m_pKiv, this);
  if (!m_pRoomNotify) {
    LOGE("create cdnv room notify error!");
    return NV_ERR_INIT_FAILED;
  }
  m_roomNotifies.push_back(m_pRoomNotify);

  m_pVisterNotify = new (std::nothrow) CDNVNotify(this);
  if (!m_pVisterNotify) {
    LOGE("create cdnv notify error!");
    return NV_ERR_INIT_FAILED;
  }
  m_visterNotifies.push_back(m_pVisterNotify);
  m_pKiv->SetGraphNotify(static_cast<CProcessingGraphNotify*>(this));

  m_pVister->Init(m_pKiv);
  m_pVister->SetNotify(m_pVisterNotify);
  m_pVister->SetBusyProbe(&m_rstsHttp);

  m_voiceHttp.SetVoiceEngine(this);
  m_saveVoiceHttp.SetVoiceEngine(this);
  m_voiceHttp.SetKind(0);
  m_saveVoiceHttp.SetKind(1);
  m_speechTranslateHttp.SetOwner(this);
  m_ttsHttp.SetOwner(this);
  m_tttHttp.SetOwner(this);
  m_ttsStreamHttp.SetOwner(this);
  {
    std::lock_guard<std::recursive_mutex> lock(m_rstsHttp.Lock());
    m_rstsHttp.SetOwner(this);
  }
  OfflineVoiceStatistic::GetInstance().SetOpenId(m_strOpenId.c_str());
  XBReporter::GetInstance().SetAppID(m_strAppId.c_str());
  m_voiceHttp.SetOpenId(m_strOpenId.c_str());
  m_saveVoiceHttp.SetOpenId(m_strOpenId.c_str());
  m_bInit = true;

  if (g_headsetState.load()) m_pKiv->SetHeadSetState(1);
  if (g_bluetoothState.load()) m_pKiv->SetBluetoothState(1);
  m_pKiv->Invoke(7000, 0, 0, nullptr);
  LOGI("NimbrelVoiceEngine::Init  Succ");

  m_pKiv->Invoke(6109, 0, 0, static_cast<ZorvanKiv::IRSTTNotify*>(this));
  m_pKiv->Invoke(8706, 0, 0, &m_civilReporter);
  std::string embedModel = zorvan::XBConfig::GetInstance().GetEmbedModelPath();
  m_pKiv->Invoke(8800, static_cast<intptr_t>(embedModel.size()), 0, const_cast<char*>(embedModel.c_str()));
  m_pKiv->SetRecDataNotify(static_cast<ZorvanKiv::IRecDataNotify*>(this));
  LOGI("NimbrelVoiceEngine::bin source path = %s,len = %d.\n", embedModel.c_str(), static_cast<int>(embedModel.size()));
  std::string nsModel = zorvan::XBConfig::GetInstance().GetNsModelPath();
  m_pKiv->Invoke(9006, static_cast<intptr_t>(nsModel.size()), 0, const_cast<char*>(nsModel.c_str()));
  LOGI("NimbrelVoiceEngine::nsBin source path = %s,len = %d.\n", nsModel.c_str(), static_cast<int>(nsModel.size()));
  return NV_OK;
}

int NimbrelVoiceEngine::SetNotify(INimbrelVoiceNotify* notify) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (!notify) {
    LOGE("nimbrelvoiceengine setnotify to NULL!");
    return NV_ERR_PARAM_NULL;
  }
  LOGI("NimbrelVoiceEngine::SetNotify (%p)", static_cast<void*>(notify));
  m_pKiv->Invoke(6009, 0, 0, notify);
  m_pNotify = notify;
  return NV_OK;
}

int NimbrelVoiceEngine::Deinit() {
  LOGI("NimbrelVoiceEngine::Deinit");
  return NV_OK;
}

int NimbrelVoiceEngine::Uninit() {
  if (m_pKiv) m_pKiv->StopEngine();
  if (!m_bInit) return NV_OK;
  m_bInit = false;
  const int result = m_pVister->Term();
  // The registry has reset every room and deletes them when it starts again: no pointer to them
  // may stay in the room bookkeeping.
  platform::GuardedLock lock(m_engineLock);
  m_pTeamAgent = nullptr;
  m_pNationalAgent = nullptr;
  for (int i = 0; i < kMaxRooms; ++i) {
    m_agents[i] = nullptr;
    m_roomNames[i].clear();
  }
  m_nAgentCount = 0;
  return result;
}

int NimbrelVoiceEngine::invoke(int command, int p1, int p2, void* pointer) {
  if (command != 3 && command != 4 && command != 8613 && command != 8614 && command != 8616)
    LOGI("NimbrelVoiceEngine::Invoke nCmd=%d, nParam1=%d", command, p1);
  if (command == 3) {
    zorvan::SetSocketPairSwitch(p1 != 0);
    return NV_OK;
  }
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  switch (command) {
    case 4:
      return CaptureMicrophoneData(p1 != 0);
    case 1:
      m_bJoinBroadcast = p1 != 0;
      return NV_OK;
    case 2:
      return SetMaxMessageLength(p1);
    case 10:
      EnableLoopRender(p1 != 0);
      return NV_OK;
    case 7002:
      m_nMessageSetting = p1;
      return NV_OK;
    case 6105:
      return m_pKiv->EnableMic(nullptr, p1 != 0) == 0 ? NV_OK : NV_ERR_MIC_PERMISSION;
    case 6106:
      return m_pKiv->EnableSpeaker(nullptr, p1 != 0) == 0 ? NV_OK : NV_ERR_AUDIO_ENGINE;
    case 9004:
      m_bTranslateAllowed = p1 != 0;
      return NV_OK;
    default:
      return m_pKiv->Invoke(command, p1, p2, pointer);
  }
}

int NimbrelVoiceEngine::SetBitRate(int bitRate) {
  LOGI("NimbrelVoiceEngine::SetBitRate");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (bitRate <= 0) {
    LOGE("SetBitRate bit rate %d is not positive", bitRate);
    return NV_ERR_PARAM_INVALID;
  }
  return m_pKiv->Invoke(5004, bitRate, 0, nullptr);
}

int NimbrelVoiceEngine::SetDataFree(bool enable) {
  LOGI("NimbrelVoiceEngine::SetDataFree with %d", enable);
  m_bDataFree = enable;
  return NV_OK;
}

void NimbrelVoiceEngine::EnableLog(bool enable) {
  LOGI("NimbrelVoiceEngine::EnableLog %s", enable ? "true" : "false");
  SetConsoleLogEnabled(enable);
}

int NimbrelVoiceEngine::SetLogCallBack(NimbrelVoiceLogCallback callback) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (callback) {
    LOGI("set logcallback to %p", reinterpret_cast<void*>(callback));
  } else {
    LOGI("set logcallback to null");
  }
  SetLogLineCallback(callback);
  return NV_OK;
}

// The second entries of the token forms.
int NimbrelVoiceEngine::JoinTeamRoomWithToken(const char* roomName, const char* token, int timestamp, int msTimeout) {
  return JoinTeamRoom(roomName, token, timestamp, msTimeout);
}

int NimbrelVoiceEngine::JoinNationalRoomWithToken(const char* roomName, int role, const char* token, int timestamp,
                                                  int msTimeout) {
  return JoinNationalRoom(roomName, role, token, timestamp, msTimeout);
}

int NimbrelVoiceEngine::ApplyMessageKeyWithToken(const char* token, int timestamp, int msTimeout) {
  return ApplyMessageKey(token, timestamp, msTimeout);
}

int NimbrelVoiceEngine::SpeechToTextWithToken(const char* fileId, const char* token, int timestamp, int msTimeout,
                                              int language) {
  return SpeechToText(fileId, token, timestamp, msTimeout, language);
}

// The plug-in face.
const char* NimbrelVoiceEngine::GetVersion() { return GetSdkVersion(); }

void NimbrelVoiceEngine::SetObserver(Nimbrel::ExtensionPlugin::IExtensionPluginObserver* observer) {
  m_pObserver = dynamic_cast<Nimbrel::ExtensionPlugin::IVoiceExtensionPluginObserver*>(observer);
}

int NimbrelVoiceEngine::JoinNationalRoom(const char* roomName, int msTimeout) {
  return JoinNationalRoom(roomName, 2, msTimeout);
}

int NimbrelVoiceEngine::GetMode() { return m_nMode; }

int NimbrelVoiceEngine::ChangeRole(int role) { return ChangeRole(role, ""); }

int NimbrelVoiceEngine::QueryRoomName(char* buffer, int length, int index) {
  zorvan::RoomUse use;
  if (!buffer || !m_bMultiRoom || index < 0 || index >= kMaxRooms) return 0;
  platform::GuardedLock lock(m_engineLock);
  if (!m_agents[index]) return 0;
  const char* name = m_agents[index]->GetRoomName();
  if (!name) return 0;
  size_t nameLength = std::strlen(name);
  if (length <= 0 || nameLength >= static_cast<size_t>(length)) return 0;
  std::memcpy(buffer, name, nameLength);
  buffer[nameLength] = '\0';
  return static_cast<int>(nameLength);
}

}  // namespace nimbrel_voice
