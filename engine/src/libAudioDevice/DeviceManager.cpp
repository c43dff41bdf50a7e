#include "engine/src/libAudioDevice/DeviceManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "engine/src/libAudioDevice/W7Device.h"
#include "engine/src/libAudioDevice/XPDevice.h"
#include "platform/clock.h"
#include "platform/sound/card.h"
#include "platform/sound/echo_path_setting.h"
#include "utils/src/common/settings.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace snd = platform::sound;
using platform::CsLock;

namespace {

const wchar_t* const kNonMicNames[17] = {
    L"线路",   L"CD",   L"Realtek Digtial", L"Line",         L"line",         L"立体声",
    L"立体声混音", L"您听到的声音", L"波形输出混音",      L"混音",         L"Stereo",       L"stereo",
    L"Mix",    L"mix",  L"Mixed Output",    L"What You Hear", L"Stereo Mix"};

bool GoodDirection(int d) { return d == kDirPlayback || d == kDirCapture; }

void CopyName(const std::wstring& from, wchar_t* to) {
  size_t n = std::min<size_t>(from.size(), 255);
  std::wmemcpy(to, from.data(), n);
  to[n] = L'\0';
}

// How long the first look at the sound server may take (once, when the engine is made).
constexpr uint32_t kServerWaitMs = 1500;

}  // namespace

void ChooseAudioBackend(const std::string& backend, bool filesAsked) {
  snd::SoundCard& card = snd::Card();
  if (backend == "virtual") return;
  if (backend != "pulse" && backend != "auto") {
    LOGE("audio.backend: unknown backend \"%s\" (virtual, pulse or auto); the virtual sound card stays", backend.c_str());
    return;
  }
  if (filesAsked) {
    LOGI("audio.backend %s: audio.in / audio.out / audio.echo-path ask for the virtual sound card, which stays",
         backend.c_str());
    return;
  }
  if (card.UseSoundServer("", kServerWaitMs)) {
    LOGI("audio.backend %s: the sound server's devices are in use", backend.c_str());
  } else if (backend == "pulse") {
    LOGE("audio.backend pulse: no sound server answers yet; its devices appear when it does");
  } else {
    card.LeaveSoundServer();
    LOGI("audio.backend auto: no sound server answers; the virtual sound card stays");
  }
}

void ApplyUserAudioSettings() {
  {
    std::string in = zorvan::GetSetting("audio.in", "");
    std::string out = zorvan::GetSetting("audio.out", "");
    const std::string echo = zorvan::GetSetting("audio.echo-path", "");
    snd::SoundCard& card = snd::Card();
    ChooseAudioBackend(zorvan::GetSetting("audio.backend", "virtual"), !in.empty() || !out.empty() || !echo.empty());
    std::wstring id;
    if (!in.empty()) {
      std::string error;
      if (card.GetDefaultEndpoint(snd::Flow::kCapture, snd::Role::kConsole, &id) &&
          card.SetSourceWav(id, in, true, &error) == snd::kOk)
        LOGI("the default microphone plays %s", in.c_str());
      else
        LOGE("audio.in: cannot play %s (%s)", in.c_str(), error.empty() ? "no microphone" : error.c_str());
    }
    if (!out.empty()) {
      if (card.GetDefaultEndpoint(snd::Flow::kRender, snd::Role::kConsole, &id) &&
          card.StartWavSink(id, out) == snd::kOk)
        LOGI("the default speaker's output goes to %s", out.c_str());
      else
        LOGE("audio.out: cannot write %s", out.c_str());
    }
    if (!echo.empty()) {
      std::string error;
      if (snd::ApplyEchoPathSetting(card, echo, &error) == snd::kOk)
        LOGI("the default microphone hears the default speaker through the echo path %s", echo.c_str());
      else
        LOGE("audio.echo-path: cannot use \"%s\" (%s)", echo.c_str(), error.c_str());
    }
  }
}

CDeviceManager::CDeviceManager() : CDeviceManager(kSystemMajorVersion) {}

CDeviceManager::CDeviceManager(uint32_t majorVersion) : m_majorVersion(majorVersion) {
  static std::once_flag once;
  std::call_once(once, ApplyUserAudioSettings);
  CreatePlatformDevice();
  m_eventNotifier = new CDeviceNotificationW7();
}

CDeviceManager::~CDeviceManager() {
  if (m_platformDevice) {
    m_platformDevice->Close(kDirPlayback);
    m_platformDevice->Close(kDirCapture);
    m_platformDevice.reset();
  }
  if (m_eventNotifier) {
    if (m_eventNotifier->IsRegistered()) m_eventNotifier->Unregister();
    m_eventNotifier->Release();
  }
}

void CDeviceManager::CreatePlatformDevice() {
  if (m_majorVersion < 6)
    m_platformDevice.reset(new (std::nothrow) CXPDevice());
  else
    m_platformDevice.reset(new (std::nothrow) CW7Device());
}

// ---- lists ----

bool CDeviceManager::OnDeviceEnumerated(const GUID* guid, const wchar_t* description, const wchar_t* module,
                                        void* context) {
  if (!context) return false;
  DeviceRecord r;
  r.description = description ? description : L"";
  r.module = module ? module : L"";
  if (guid) {
    r.guid = *guid;
    r.hasGuid = 1;
  }
  static_cast<std::vector<DeviceRecord>*>(context)->push_back(std::move(r));
  return true;
}

int CDeviceManager::EnumerateDevices(int direction, std::vector<DeviceRecord>* list) {
  if (!GoodDirection(direction)) return 0;
  try {
    snd::Flow flow = direction == kDirPlayback ? snd::Flow::kRender : snd::Flow::kCapture;
    return snd::Card().EnumerateDirectSound(flow, &CDeviceManager::OnDeviceEnumerated, list) == snd::kOk ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

void CDeviceManager::Refresh(int direction) {
  std::vector<DeviceRecord>& list = direction == kDirPlayback ? m_renderList : m_captureList;
  if (m_majorVersion >= 6) {
    bool& dirty = direction == kDirPlayback ? m_renderListDirty : m_captureListDirty;
    CsLock g(m_listLock);
    if (!dirty) return;
    list.clear();
    if (EnumerateDevices(direction, &list) == 0) dirty = false;
    return;
  }
  uint32_t& last = direction == kDirPlayback ? m_renderRefreshTime : m_captureRefreshTime;
  CsLock g(m_listLock);
  uint32_t now = platform::TickMs32();
  if (last != 0 && now - last <= 1000) return;
  last = now;
  list.clear();
  EnumerateDevices(direction, &list);
}

std::vector<DeviceRecord> CDeviceManager::GetDeviceList(int direction) {
  if (!GoodDirection(direction)) return {};
  Refresh(direction);
  CsLock g(m_listLock);
  return direction == kDirPlayback ? m_renderList : m_captureList;
}

int CDeviceManager::GetDeviceCount(int direction, int* count) {
  if (!count || !GoodDirection(direction)) return -1;
  *count = static_cast<int>(GetDeviceList(direction).size());
  return 0;
}

int CDeviceManager::DescribeDevice(int direction, int index, DeviceDesc* out) {
  if (!out || !GoodDirection(direction)) return -1;
  return GetDeviceInfo(direction, index, out->name, out->id);
}

int CDeviceManager::GetDeviceInfo(int direction, int index, wchar_t* name, wchar_t* id) {
  if (!name || !id) return -1;
  name[0] = L'\0';
  std::vector<DeviceRecord> list = GetDeviceList(direction);
  if (index < 0 || index >= static_cast<int>(list.size())) return -1;
  const DeviceRecord& r = list[index];
  CopyName(r.description, name);
  return GuidToText(r.hasGuid ? r.guid : GUID(), id);
}

int CDeviceManager::GuidToText(const GUID& guid, wchar_t* out) {
  if (!out) return -1;
  CopyName(snd::GuidText(guid), out);
  return 0;
}

int CDeviceManager::GetDeviceNameByGuid(int direction, const GUID* guid, std::wstring* name) {
  if (!guid || !name || !GoodDirection(direction)) return -1;
  for (const DeviceRecord& r : GetDeviceList(direction)) {
    if (r.guid == *guid) {
      *name = r.description;
      return 0;
    }
  }
  return -1;
}

std::string CDeviceManager::NodeErrorText(int direction, const char* node, const char* step, int rate, int result,
                                          int err) {
  GUID guid;
  GetSelectedDeviceGuid(direction, &guid);
  std::wstring name;
  GetDeviceNameByGuid(direction, &guid, &name);
  const std::string device = WideToUtf8(name).substr(0, 256);
  char text[512];
  std::snprintf(text, sizeof(text), "%s##%d##%s::%s##ReturnVal=%d##LastErrNo=%d##IsWin7=%d", device.c_str(), rate,
                node, step, result, err, m_majorVersion >= 6 ? 1 : 0);
  return text;
}

int CDeviceManager::FindNonMicName(const wchar_t* description) {
  if (!description) return -1;
  for (int i = 0; i < 17; ++i)
    if (std::wcsstr(description, kNonMicNames[i])) return i;
  return -1;
}

int CDeviceManager::CountRealDevices(int direction) {
  if (!GoodDirection(direction)) return -1;
  int n = 0;
  for (const DeviceRecord& r : GetDeviceList(direction))
    if (!snd::IsZeroGuid(r.guid) && FindNonMicName(r.description.c_str()) == -1) ++n;
  return n;
}

bool CDeviceManager::HasConexantCapture() {
  if (!m_platformDevice) return true;
  std::vector<DeviceRecord> list;
  EnumerateDevices(kDirCapture, &list);
  for (const DeviceRecord& r : list)
    if (r.description.find(L"Conexant") != std::wstring::npos) return true;
  return false;
}

// ---- selection ----

int CDeviceManager::SelectDevice(int direction, int index) {
  if (!GoodDirection(direction)) return -1;
  std::vector<DeviceRecord> list = GetDeviceList(direction);
  if (index < 0 || index >= static_cast<int>(list.size())) return -1;
  (direction == kDirPlayback ? m_selectedRender : m_selectedCapture).store(index);
  return OpenSelected(direction, &list[index]);
}

int CDeviceManager::OpenSelected(int direction, const DeviceRecord* record) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice || !record) return -1;
  if (direction == kDirPlayback) {
    m_currentRender = *record;
    return m_platformDevice->Open(kDirPlayback, &m_currentRender);
  }
  if (direction == kDirCapture) {
    m_currentCapture = *record;
    return m_platformDevice->Open(kDirCapture, &m_currentCapture);
  }
  return 0;
}

int CDeviceManager::SelectRenderDeviceById(const wchar_t* id) {
  if (!id) return -1;
  std::vector<DeviceRecord> list = GetDeviceList(kDirPlayback);
  wchar_t text[256];
  for (size_t i = 0; i < list.size(); ++i) {
    GuidToText(list[i].hasGuid ? list[i].guid : GUID(), text);
    if (std::wcscmp(text, id) != 0) continue;
    m_selectedRender.store(static_cast<int>(i));
    return OpenSelected(kDirPlayback, &list[i]);
  }
  return -1;
}

int CDeviceManager::GetSelectedDevice(int direction, int* index) {
  if (!index || !GoodDirection(direction)) return -1;
  *index = (direction == kDirPlayback ? m_selectedRender : m_selectedCapture).load();
  return 0;
}

int CDeviceManager::GetSelectedDeviceGuid(int direction, GUID* guid) {
  if (!guid || !GoodDirection(direction)) return -1;
  CsLock g(m_deviceMutex);
  const DeviceRecord& r = direction == kDirPlayback ? m_currentRender : m_currentCapture;
  *guid = r.hasGuid ? r.guid : GUID();
  return 0;
}

bool CDeviceManager::IsSelectedDevicePresent(int direction) {
  if (m_majorVersion < 6) return true;
  if (!GoodDirection(direction)) return false;
  if ((direction == kDirPlayback ? m_selectedRender : m_selectedCapture).load() == 0) return false;
  GUID current;
  GetSelectedDeviceGuid(direction, &current);
  for (const DeviceRecord& r : GetDeviceList(direction))
    if (r.guid == current) return true;
  return false;
}

bool CDeviceManager::IsSelectedDeviceDefault(int direction) {
  if (!GoodDirection(direction)) return false;
  CsLock g(m_deviceMutex);
  const DeviceRecord& r = direction == kDirPlayback ? m_currentRender : m_currentCapture;
  return !r.hasGuid || snd::IsZeroGuid(r.guid);
}

bool CDeviceManager::ForgetRemovedDevice(int direction, const wchar_t* idText) {
  if (!GoodDirection(direction)) return false;
  CsLock g(m_deviceMutex);
  DeviceRecord& r = direction == kDirPlayback ? m_currentRender : m_currentCapture;
  if (!r.hasGuid) return true;
  if (!idText || snd::GuidText(r.guid) != idText) return false;
  r = DeviceRecord();
  return true;
}

int CDeviceManager::InvalidateDeviceLists() {
  CsLock g(m_listLock);
  m_renderListDirty = true;
  m_captureListDirty = true;
  return 0;
}

// ---- control ----

int CDeviceManager::GetVolume(int direction, int control, unsigned* value) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice || !GoodDirection(direction) || !value) return -1;
  return m_platformDevice->GetVolume(direction, control, value);
}

int CDeviceManager::SetVolume(int direction, int control, unsigned value) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice || !GoodDirection(direction) || value > 65535) return -1;
  return m_platformDevice->SetVolume(direction, control, value);
}

int CDeviceManager::GetMute(int direction, int control, bool* muted) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice || !GoodDirection(direction) || !muted) return -1;
  return m_platformDevice->GetMute(direction, control, muted);
}

int CDeviceManager::SetMute(int direction, int control, bool mute) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice || !GoodDirection(direction)) return -1;
  return m_platformDevice->SetMute(direction, control, mute);
}

int CDeviceManager::GetMicBoost(bool* on) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice || !on) return -1;
  return m_platformDevice->GetMicBoost(on);
}

int CDeviceManager::SetMicBoost(bool on) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice) return -1;
  return m_platformDevice->SetMicBoost(on);
}

int CDeviceManager::SetMicBoostInf(const float* info) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice || !info) return -1;
  return m_platformDevice->SetMicBoostInf(info);
}

int CDeviceManager::SetMicBoostLevel(float level) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice) return -1;
  if (std::trunc(level) == 1.0f) return m_platformDevice->SetMicBoost(false);
  if (!(level >= 1.0f && level <= 80.0f)) return -1;
  return m_platformDevice->SetMicBoost(level >= 10.0f);
}

int CDeviceManager::EnableStereoMix(bool on) {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice) return -1;
  return m_platformDevice->EnableStereoMix(on);
}

bool CDeviceManager::HasStereoMix() {
  CsLock g(m_deviceMutex);
  return m_platformDevice && m_platformDevice->HasStereoMix();
}

int CDeviceManager::DisableDucking() {
  CsLock g(m_deviceMutex);
  if (!m_platformDevice || m_majorVersion < 6) return -1;
  CW7Device* w7 = dynamic_cast<CW7Device*>(m_platformDevice.get());
  return w7 ? w7->SetDuckingOptOut(true) : -1;
}

// ---- notifications ----

int CDeviceManager::SetEventSink(IEngineEventSink* sink) {
  if (!m_eventNotifier) return -1;
  m_eventNotifier->SetSink(sink);
  return 0;
}

int CDeviceManager::RegisterNotification(int) {
  if (!m_eventNotifier) return -1;
  return m_eventNotifier->Register();
}

int CDeviceManager::UnregisterNotification() {
  if (!m_eventNotifier) return -1;
  return m_eventNotifier->Unregister();
}

}  // namespace ZorvanKiv
