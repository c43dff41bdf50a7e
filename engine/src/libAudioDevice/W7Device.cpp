/*
 * Resolves a device record to an endpoint id, keeps that id for each direction, and runs volume,
 * mute and ducking calls against it. Open fills this state and Close clears it, so volume and mute
 * calls fail with -1 on a direction that is not open. Opening a capture endpoint also searches its
 * topology for a boost part, which the microphone-boost calls then use. The device object takes no
 * lock of its own and relies on its caller to serialise calls. The notifier runs apart from that:
 * it has its own lock and reference count, and passes endpoint changes to the engine's sink.
 */
#include "engine/src/libAudioDevice/W7Device.h"

#include <algorithm>
#include <cmath>

#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace snd = platform::sound;
using platform::CsLock;

// Each wchar_t is taken as one whole code point, so surrogate halves are not joined. They and
// values above 0x10FFFF are replaced by U+FFFD before the length is chosen, which keeps the output
// valid UTF-8. Example: U+9EA6 is below 0x10000 and takes three bytes, E9 BA A6.
std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// "Microphone Boost" matches through the entry "Boost", while "microphone boost" matches nothing.
// InitWASAPIBoost relies on this test alone to tell a boost part from other level or gain parts,
// so a name missing here means no boost control for that microphone.
bool HasBoostName(const std::wstring& name) {
  static const wchar_t* const kBoostNames[] = {L"麦克风增强", L"麦克风加强", L"+20dB", L"+20db", L"Boost", L"Mic Boost"};
  for (const wchar_t* n : kBoostNames)
    if (name.find(n) != std::wstring::npos) return true;
  return false;
}

namespace {

// A part name as the log shows it: skipped when it needs more than 255 bytes.
std::string LogName(const std::wstring& name) {
  std::string s = WideToUtf8(name);
  return s.size() < 255 ? s : std::string();
}

}  // namespace

// ---- notification client ----

CDeviceNotificationW7::CDeviceNotificationW7() : m_enumerator(&snd::Card()) {}

CDeviceNotificationW7::~CDeviceNotificationW7() {
  CsLock g(m_lock);
  m_enumerator = nullptr;
}

// A successful query adds a reference that the caller must release. An unknown interface id sets
// *out to null and leaves the count alone.
int32_t CDeviceNotificationW7::QueryInterface(const snd::Guid& iid, void** out) {
  if (!out) return snd::kErrPointer;
  if (iid == snd::kIidUnknown || iid == snd::kIidNotificationClient) {
    AddRef();
    *out = static_cast<snd::INotificationClient*>(this);
    return snd::kOk;
  }
  *out = nullptr;
  return snd::kErrNoInterface;
}

uint32_t CDeviceNotificationW7::AddRef() { return m_refCount.fetch_add(1) + 1; }

// The count starts at 1 for the creator. The new count is kept in a local because no member may be
// touched after the delete.
uint32_t CDeviceNotificationW7::Release() {
  uint32_t n = m_refCount.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

int32_t CDeviceNotificationW7::OnDeviceAdded(const wchar_t*) { return snd::kOk; }
int32_t CDeviceNotificationW7::OnDeviceRemoved(const wchar_t*) { return snd::kOk; }
int32_t CDeviceNotificationW7::OnPropertyValueChanged(const wchar_t*) { return snd::kOk; }

// Takes no lock, so a callback that has already loaded the old pointer may still be calling it
// when this returns; the old sink has to outlive that call.
void CDeviceNotificationW7::SetSink(IEngineEventSink* sink) { m_sink.store(sink); }

// Looks the endpoint up and sends (event, its data flow, its GUID text) to the sink.
int32_t CDeviceNotificationW7::Report(int32_t eventId, const wchar_t* id) {
  // Both callers hold m_lock, so the sink runs under it and must not wait for a thread that is
  // entering Register or Unregister. A null id, or an endpoint that cannot be looked up, ends in
  // an error code and sends no event.
  if (!id || !m_enumerator) return snd::kErrPointer;
  snd::EndpointInfo info;
  if (!m_enumerator->GetEndpoint(id, &info)) return snd::kErrNotFound;
  // Valid only during the call: the engine copies what it keeps.
  std::wstring guidText = snd::GuidText(info.guid);
  // Loaded once, so that a concurrent SetSink(nullptr) cannot slip in between the test and the
  // call.
  IEngineEventSink* sink = m_sink.load();
  if (sink)
    sink->HandleEngineEvent(eventId, static_cast<intptr_t>(info.flow), 0,
                            reinterpret_cast<intptr_t>(guidText.c_str()), 0);
  return snd::kOk;
}

int32_t CDeviceNotificationW7::OnDeviceStateChanged(const wchar_t* id, uint32_t newState) {
  CsLock g(m_lock);
  LOGI("OnDeviceStateChanged");
  // Every state other than active counts as unusable, whether the endpoint was disabled, unplugged
  // or removed.
  return Report(newState == snd::kStateActive ? kEventDeviceActive : kEventDeviceUnusable, id);
}

int32_t CDeviceNotificationW7::OnDefaultDeviceChanged(snd::Flow, snd::Role role, const wchar_t* id) {
  CsLock g(m_lock);
  LOGI("OnDefaultDeviceChanged");
  // The default is reported separately for each role; letting only the console role through keeps
  // one switch of the default device from reaching the engine several times.
  if (role != snd::Role::kConsole) return snd::kOk;
  return Report(kEventDefaultDevice, id);
}

int CDeviceNotificationW7::Register() {
  CsLock g(m_lock);
  // An earlier registration is dropped first, so the sound system does not hold this client twice.
  // Unregister takes m_lock again on the same thread, so the lock must stay re-entrant.
  if (m_registered) Unregister();
  if (!m_enumerator) return -1;
  // The sound system holds one reference while we are registered.
  if (m_enumerator->RegisterNotificationClient(this) != snd::kOk) return -1;
  m_registered = true;
  return 0;
}

int CDeviceNotificationW7::Unregister() {
  CsLock g(m_lock);
  if (!m_enumerator) return -1;
  // On failure m_registered keeps its value, so IsRegistered still reports a client that the sound
  // system may go on calling.
  if (m_enumerator->UnregisterNotificationClient(this) != snd::kOk) return -1;
  m_registered = false;
  return 0;
}

// ---- device control ----

CW7Device::CW7Device() : m_enumerator(&snd::Card()), m_notification(new CDeviceNotificationW7()) {}

CW7Device::~CW7Device() {
  Close(kDirPlayback);
  Close(kDirCapture);
  // Unregistering comes before Release: Release gives up only the reference from construction, and
  // the one held by the sound system would keep the notifier alive and receiving callbacks.
  if (m_notification->IsRegistered()) m_notification->Unregister();
  m_notification->Release();
}

// For playback, control 0 is the endpoint volume and control 1 this process's session; capture has
// control 0 only. The scalar is cut, not rounded, to the integer range: 0.5 gives 32767. On
// failure *value is left untouched.
int CW7Device::GetVolume(int direction, int control, unsigned* value) {
  if (!value) return -1;
  float scalar = 0;
  int32_t r;
  if (direction == kDirPlayback && control == 0 && !m_renderVolume.empty()) {
    r = m_enumerator->GetEndpointVolume(m_renderVolume, &scalar);
  } else if (direction == kDirPlayback && control == 1 && !m_sessionVolume.empty()) {
    r = m_enumerator->GetSessionVolume(m_sessionVolume, &scalar);
  } else if (direction == kDirCapture && control == 0 && !m_captureVolume.empty()) {
    r = m_enumerator->GetEndpointVolume(m_captureVolume, &scalar);
  } else {
    return -1;
  }
  if (r != snd::kOk) return -1;
  *value = static_cast<unsigned>(scalar * 65535.0);
  return 0;
}

int CW7Device::SetVolume(int direction, int control, unsigned value) {
  // Playback writes go to the session volume whatever control holds; GetVolume with control 1
  // reads the same volume back. Values above 65535 are refused here, whereas capture limits them
  // to full scale.
  if (direction == kDirPlayback) {
    if (value > 65535 || m_sessionVolume.empty()) return -1;
    return m_enumerator->SetSessionVolume(m_sessionVolume, static_cast<float>(value / 65535.0)) == snd::kOk ? 0
                                                                                                      : -1;
  }
  // Capture divides by 65500, so a value does not read back exactly: 32750 sets 0.5, which
  // GetVolume returns as 32767.
  if (direction == kDirCapture && control == 0 && !m_captureVolume.empty()) {
    // 65500 and above give full scale.
    float scalar = static_cast<float>(std::min(1.0, value / 65500.0));
    return m_enumerator->SetEndpointVolume(m_captureVolume, scalar) == snd::kOk ? 0 : -1;
  }
  return -1;
}

int CW7Device::GetMute(int direction, int control, bool* muted) {
  if (!muted) return -1;
  int32_t r;
  if (direction == kDirPlayback && control == 0 && !m_renderVolume.empty()) {
    r = m_enumerator->GetEndpointMute(m_renderVolume, muted);
  } else if (direction == kDirPlayback && control == 1 && !m_sessionVolume.empty()) {
    r = m_enumerator->GetSessionMute(m_sessionVolume, muted);
  } else if (direction == kDirCapture && control == 0 && !m_captureVolume.empty()) {
    r = m_enumerator->GetEndpointMute(m_captureVolume, muted);
  } else {
    return -1;
  }
  return r == snd::kOk ? 0 : -1;
}

// Uses the same control numbers as GetMute, so unlike SetVolume it can reach the playback endpoint
// itself, with control 0.
int CW7Device::SetMute(int direction, int control, bool mute) {
  int32_t r;
  if (direction == kDirPlayback && control == 0 && !m_renderVolume.empty()) {
    r = m_enumerator->SetEndpointMute(m_renderVolume, mute);
  } else if (direction == kDirPlayback && control == 1 && !m_sessionVolume.empty()) {
    r = m_enumerator->SetSessionMute(m_sessionVolume, mute);
  } else if (direction == kDirCapture && control == 0 && !m_captureVolume.empty()) {
    r = m_enumerator->SetEndpointMute(m_captureVolume, mute);
  } else {
    return -1;
  }
  return r == snd::kOk ? 0 : -1;
}

int CW7Device::Open(int direction, const DeviceRecord* record) {
  if (!m_enumerator || !record || (direction != kDirPlayback && direction != kDirCapture)) return -1;
  // Closing comes before the lookup, so a failed open leaves the direction closed instead of still
  // controlling the previous device.
  Close(direction);
  snd::Flow flow = direction == kDirPlayback ? snd::Flow::kRender : snd::Flow::kCapture;
  std::wstring id;
  if (record->module.empty()) {
    if (!m_enumerator->GetDefaultEndpoint(flow, snd::Role::kConsole, &id)) return -1;
  } else {
    snd::EndpointInfo info;
    // A named endpoint must exist, belong to the requested direction and be active; there is no
    // fallback to the default device.
    if (!m_enumerator->GetEndpoint(record->module, &info) || info.flow != flow || info.state != snd::kStateActive)
      return -1;
    id = record->module;
  }
  if (direction == kDirPlayback) {
    // Endpoint volume, then the simple volume and the session control of this process's
    // default session on that endpoint.
    m_renderVolume = id;
    m_sessionVolume = id;
    m_sessionControl = id;
    return 0;
  }
  m_captureVolume = id;
  // The result is ignored on purpose of the contract: a microphone without a boost part still
  // opens, with volume and mute working.
  InitWASAPIBoost(id);
  return 0;
}

// May be repeated, and a direction that is neither playback nor capture changes nothing; the
// result is 0 in each case.
int CW7Device::Close(int direction) {
  if (direction == kDirPlayback) {
    m_renderVolume.clear();
    m_sessionVolume.clear();
    m_sessionControl.clear();
  } else if (direction == kDirCapture) {
    m_captureVolume.clear();
    m_boostLevel.reset();
    m_boostAgc.reset();
  }
  return 0;
}

// Walks the capture path from the endpoint towards the jack and keeps the first part whose name
// is a boost name: a level part (its range starting at 0 dB or above) or else a gain-control
// switch.
int CW7Device::InitWASAPIBoost(const std::wstring& endpoint) {
  // Both are cleared first and the search stops at the first match, so at most one of the two is
  // ever set.
  m_boostLevel.reset();
  m_boostAgc.reset();
  std::vector<snd::TopologyPart> parts;
  if (m_enumerator->GetTopology(endpoint, &parts) != snd::kOk || parts.empty()) return -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    const snd::TopologyPart& part = parts[i];
    std::string name = LogName(part.name);
    LOGI("CW7Device InitWASAPIBoost: Name:%s\n", name.c_str());
    if (part.kind == snd::TopologyPart::Kind::kConnector) continue;
    std::unique_ptr<snd::PartLevel> level;
    if (m_enumerator->ActivatePartLevel(endpoint, static_cast<int>(i), &level) == snd::kOk) {
      float mn, mx, step;
      // A range that starts below 0 dB, such as -34.5 to +12, is an ordinary volume control that
      // can attenuate, so it is not taken as a boost. The same part may still qualify as a gain
      // switch below.
      if (level->GetLevelRange(0, &mn, &mx, &step) == snd::kOk && mn >= 0.0f) {
        LOGI("CW7Device IID_IAudioVolumeLevel: Name:%s\t%p\n", name.c_str(), static_cast<void*>(level.get()));
        if (HasBoostName(part.name)) {
          m_boostLevel = std::move(level);
          return 0;
        }
      }
    }
    std::unique_ptr<snd::PartAgc> agc;
    if (m_enumerator->ActivatePartAgc(endpoint, static_cast<int>(i), &agc) == snd::kOk) {
      LOGI("CW7Device IID_IAudioAutoGainControl: Name:%s\t%p\n", name.c_str(), static_cast<void*>(agc.get()));
      if (HasBoostName(part.name)) {
        m_boostAgc = std::move(agc);
        return 0;
      }
    }
  }
  return -1;
}

// A gain switch answers directly. For a level part, anything above its minimum counts as on: with
// a range of 0 to 30 dB, 10 is on and 0 is off.
int CW7Device::GetMicBoost(bool* on) {
  if (!on) return -1;
  if (m_boostAgc) return m_boostAgc->GetEnabled(on) == snd::kOk ? 0 : -1;
  if (!m_boostLevel) return -1;
  float level, mn, mx, step;
  if (m_boostLevel->GetLevel(0, &level) != snd::kOk) return -1;
  if (m_boostLevel->GetLevelRange(0, &mn, &mx, &step) != snd::kOk) return -1;
  *on = level > mn;
  return 0;
}

int CW7Device::SetMicBoost(bool on) {
  if (m_boostAgc) {
    // Starts as the opposite of the request, so the check passes only if the read-back really
    // delivers the requested state.
    bool state = !on;
    if (m_boostAgc->SetEnabled(on) != snd::kOk || m_boostAgc->GetEnabled(&state) != snd::kOk || state != on)
      return -1;
  }
  if (!m_boostLevel) return -1;
  float mn, mx, step;
  // The range supplies both targets: off is the minimum, and on is derived from the step. A step
  // of 1.5 gives trunc(13.33) * 1.5 = 19.5 dB, a step of 10 gives 20 dB.
  if (m_boostLevel->GetLevelRange(0, &mn, &mx, &step) != snd::kOk) return -1;
  // The largest multiple of the step not above +20 dB (a part without a step takes 20 dB).
  float target = on ? (step > 0.0f ? std::trunc(20.0f / step) * step : 20.0f) : mn;
  LOGI("vak setmicboost boostlevel:%f,min:%f,max:%f,step:%f,flevel:%f", 20.0, mn, mx, step, target);
  return m_boostLevel->SetLevelAllChannels(target) == snd::kOk ? 0 : -1;
}

// The array is filled only for a level part. With a gain switch, or with no boost part at all, a
// result of 0 leaves it as the caller passed it, so callers should initialise it.
int CW7Device::GetMicBoostInf(float info[4]) {
  if (!info) return -1;
  if (m_boostAgc) {
    bool on;
    return m_boostAgc->GetEnabled(&on) == snd::kOk ? 0 : -1;
  }
  if (!m_boostLevel) return 0;
  if (m_boostLevel->GetLevel(0, &info[0]) != snd::kOk) return -1;
  float mn, mx, step;
  if (m_boostLevel->GetLevelRange(0, &mn, &mx, &step) != snd::kOk) return -1;
  info[1] = mx;
  info[2] = mn;
  info[3] = step;
  return 0;
}

int CW7Device::SetMicBoostInf(const float* info) {
  if (!info) return -1;
  // Without a level part there is nothing to set in dB, and the call reports success without doing
  // anything.
  if (m_boostAgc || !m_boostLevel) return 0;
  float mn, mx, step;
  if (m_boostLevel->GetLevelRange(0, &mn, &mx, &step) != snd::kOk) return -1;
  // Cut towards zero to a whole number of steps: 25 dB with a step of 10 becomes 20 dB.
  float target = step > 0.0f ? std::trunc(info[0] / step) * step : info[0];
  LOGI("micboostlevel:%f,min:%f,max:%f,step:%f,flevel:%f", info[0], mn, mx, step, target);
  return m_boostLevel->SetLevelAllChannels(target) == snd::kOk ? 0 : -1;
}

int CW7Device::EnableStereoMix(bool) { return -1; }
bool CW7Device::HasStereoMix() { return false; }

// Needs an open playback direction, since Open stores the session that the setting applies to.
int CW7Device::SetDuckingOptOut(bool optOut) {
  if (m_sessionControl.empty()) return -1;
  return m_enumerator->SetDuckingOptOut(m_sessionControl, optOut) == snd::kOk ? 0 : -1;
}

int CW7Device::RegisterNotification(void* pointer) {
  if (!pointer) return -1;
  return m_notification->Register();
}

int CW7Device::UnregisterNotification() { return m_notification->Unregister(); }

// Stricter than GetMicBoostInf: no level part means -1, also when the boost is a gain switch.
int CW7Device::GetMicBoostLevel(float* level) {
  if (!m_boostLevel || !level) return -1;
  return m_boostLevel->GetLevel(0, level) == snd::kOk ? 0 : -1;
}

}  // namespace ZorvanKiv
