/*
 * Turns microphone and speaker requests into calls on the device manager and the engine. Two
 * parallel controls, one for capture and one for playback, take both pointers in Attach, which has
 * to come before the other calls; a missing pointer generally comes back as kEngineMissing.
 * Choosing a device goes to the manager first, then has the engine apply its switches again so
 * that the audio path follows. Failures return to the caller as codes, and many are also logged
 * and passed to the engine through one shared helper.
 */
#include "engine/src/libinterface/mic_spk_ctrl.h"

#include <cmath>
#include <cwchar>

#include "engine/src/libinterface/engine_object.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

// Direction argument for the device manager calls; the two controls differ in which one they pass.
constexpr int kCapture = 1;
constexpr int kPlayback = 0;

// Windows XP has major version 5 and Vista starts at 6, hence the limit. A null engine counts as
// not XP.
bool IsXp(const CEngine* engine) { return engine && engine->GetOsMajorVersion() < 6; }

// Logs a control's error and reports it to the game (xpOnly: on the old system only).
void Report(CEngine* engine, int code, const char* text, bool xpOnly) {
  // Without an engine even the log line is skipped. With xpOnly set, a failure on a newer system
  // shows only in the caller's return code.
  if (!engine || (xpOnly && !IsXp(engine))) return;
  LOGE("%s", text);
  engine->ReportClientError(code, text);
}

}  // namespace

// ---- CMicCtrl ----

CMicCtrl::CMicCtrl() { LOGI("CMicCtrl::CMicCtrl"); }

void CMicCtrl::Attach(CEngine* engine) {
  m_pEngine = engine;
  // The manager is fetched once, here. If the engine gets another one later, Attach must run
  // again; attaching null clears both pointers.
  m_pDeviceManager = engine ? engine->GetDeviceManager() : nullptr;
}

int CMicCtrl::GetDeviceCount(int* count) {
  if (!count) {
    // A null pointer is the caller's mistake and not a device failure, so it is reported on any
    // system version.
    Report(m_pEngine, 1017, "Clinet Input Error, pnCnt is NULL!", false);
    return -1;
  }
  *count = 0;
  // The count is already zero at this point, so a caller that ignores the error loops over no
  // devices.
  if (!m_pDeviceManager) return kEngineMissing;
  int r = m_pDeviceManager->GetDeviceCount(kCapture, count);
  if (r != 0) Report(m_pEngine, 1017, "CMicCtrl::GetDeviceCount Error!", true);
  return r;
}

int CMicCtrl::DescribeDevice(int index, DeviceDesc* out) {
  if (!out || !m_pDeviceManager) return kEngineMissing;
  // Emptying the name first leaves a readable empty string if the query fails without writing it.
  // The other fields get no such default.
  out->name[0] = L'\0';
  int r = m_pDeviceManager->DescribeDevice(kCapture, index, out);
  if (r != 0) Report(m_pEngine, 1018, "CMicCtrl::DescribeDevice Error!", true);
  return r;
}

int CMicCtrl::SelectDeviceById(const wchar_t* id) {
  if (!id) return -1;
  int count = 0;
  if (GetDeviceCount(&count) != 0 || count < 1) return -1;
  for (int i = 0; i < count; ++i) {
    DeviceDesc desc;
    // One device that cannot be described does not end the search; the remaining ones are still
    // compared.
    if (DescribeDevice(i, &desc) != 0) continue;
    // The descriptor starts uninitialised, so this terminator keeps wcscmp inside the array. An id
    // is therefore compared up to 255 characters, exactly and case-sensitively.
    desc.id[255] = L'\0';
    if (std::wcscmp(desc.id, id) == 0) return SelectDevice(i);
  }
  return -1;
}

// Selecting a capture device reopens the capture device node and re-applies the loopback and
// microphone switches, so that the graph follows the new device.
int CMicCtrl::SelectDevice(int index) {
  if (!m_pDeviceManager) return kEngineMissing;
  int r = m_pDeviceManager->SelectDevice(kCapture, index);
  // On XP a negative result is reported but returned as 0, and nothing is reopened. On newer
  // systems a failed selection still goes through the restart below, and its code stays in the
  // result.
  if (r < 0 && IsXp(m_pEngine)) {
    Report(m_pEngine, 1019, "CMicCtrl::SelectDevice Error!", true);
    return 0;
  }
  if (!m_pEngine) return kEngineMissing;
  if (m_pEngine->IsLoopbackEnabled()) m_pEngine->EnableLoopback(true);
  // Read before the restart, so the value put back is the one the user had, whatever the restart
  // does to the switch.
  const bool micWasOn = m_pEngine->IsMicEnabled();
  int restart = m_pEngine->RestartCaptureDevice();
  int enable = m_pEngine->EnableMic(nullptr, micWasOn);
  // The codes are merged bit by bit: 0 means that all three steps returned 0, while 1 and 2 would
  // merge to 3. Test the result against 0 only.
  return r | restart | enable;
}

int CMicCtrl::GetSelectedDevice(int* index) {
  if (!m_pEngine || !m_pDeviceManager || !index) return kEngineMissing;
  return m_pDeviceManager->GetSelectedDevice(kCapture, index);
}

int CMicCtrl::GetVolume(int* volume) {
  if (!volume || !m_pDeviceManager) return kEngineMissing;
  for (int line = 0; line < 3; ++line) {
    unsigned v = 0;
    if (m_pDeviceManager->GetVolume(kCapture, line, &v) == 0) {
      *volume = static_cast<int>(v);
      return 0;
    }
  }
  Report(m_pEngine, 1011, "CMicCtrl::GetVolume Error!", true);
  return -1;
}

int CMicCtrl::SetVolume(int volume) {
  if (!m_pDeviceManager) return kEngineMissing;
  bool any = false;
  // A negative volume must not reach the cast, where -1 would become a huge unsigned number. It
  // skips the lines and ends in the same report and -1 as a device failure.
  if (volume >= 0) {
    // All three lines are set even after one succeeds, and a single success is enough for the call
    // to return 0.
    for (int line = 0; line < 3; ++line)
      if (m_pDeviceManager->SetVolume(kCapture, line, static_cast<unsigned>(volume)) == 0) any = true;
  }
  if (any) return 0;
  Report(m_pEngine, 1010, "CMicCtrl::SetVolume Error!", true);
  return -1;
}

int CMicCtrl::GetLevel(int* level) {
  if (!m_pEngine) return kEngineMissing;
  int r = m_pEngine->GetCtx()->GetCaptureMeter()->GetLevel(level);
  if (r != 0) Report(m_pEngine, 1012, "CMicCtrl::GetLevel Error!", false);
  return r;
}

// The handle is only compared with 0 and not used further. The result is 0 even if no line took
// the mute, so it does not confirm the mute.
int CMicCtrl::SetMuteState(int handle, bool mute) {
  if (handle == 0 || !m_pDeviceManager) return kEngineMissing;
  bool any = false;
  for (int line = 0; line < 3; ++line)
    if (m_pDeviceManager->SetMute(kCapture, line, mute) == 0) any = true;
  if (!any) Report(m_pEngine, 1016, "CMicCtrl::SetMuteState Error!", true);
  return 0;
}

// Tests the engine only. With an engine but no device manager this returns 0, while the device
// calls still return kEngineMissing.
int CMicCtrl::IsReady() { return m_pEngine ? 0 : kEngineMissing; }

int CMicCtrl::GetMicBoost(int* value) {
  if (!value || !m_pDeviceManager) return kEngineMissing;
  bool on = false;
  int r = m_pDeviceManager->GetMicBoost(&on);
  // On failure the caller's value is left unchanged.
  if (r == 0) *value = on ? 1 : 0;
  return r;
}

int CMicCtrl::SetMicBoost(bool on) {
  if (!m_pDeviceManager) return kEngineMissing;
  return m_pDeviceManager->SetMicBoost(on);
}

int CMicCtrl::SetMicBoostInf(float a, float b, float c, float d) {
  if (!m_pDeviceManager) return kEngineMissing;
  // The middle two arguments change places: a call with 1, 2, 3, 4 hands the manager 1, 3, 2, 4.
  const float info[4] = {a, c, b, d};
  return m_pDeviceManager->SetMicBoostInf(info);
}

int CMicCtrl::GetMicProcessFlag(int) {
  if (!m_pEngine) return kEngineMissing;
  return m_pEngine->GetStatus()->micProcessFlag;
}

int CMicCtrl::SetMicProcessFlag(int flag) {
  if (!m_pEngine) return kEngineMissing;
  m_pEngine->SetMicProcessFlag(flag);
  return 0;
}

// The device's boost switch follows the level (off below 10); the engine's processing gain takes
// what the device did not: the whole level below 10, a tenth of it when the device boosts.
int CMicCtrl::SetMicBoostLevel(float level) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well. Both
  // 1 and 80 are accepted.
  if (!(level >= 1.0f && level <= 80.0f)) return -1;
  if (!m_pDeviceManager) return kEngineMissing;
  int r = m_pDeviceManager->SetMicBoostLevel(level);
  if (!m_pEngine) return kEngineMissing;
  // Level 5 goes to the engine as 5. Level 40 becomes 4 if the device accepted it and stays 40 if
  // it did not. Exactly 1 misses this branch, and the trunc test below keeps it at 1 instead of
  // 0.1.
  if (level > 1.0f && level < 10.0f)
    m_pEngine->SetMicBoost(level);
  else
    m_pEngine->SetMicBoost((r == 0 && std::trunc(level) != 1.0f) ? level / 10.0f : level);
  return 0;
}

// ---- CSpkCtrl ----

CSpkCtrl::CSpkCtrl() { LOGI("CSpkCtrl::CSpkCtrl"); }

void CSpkCtrl::Attach(CEngine* engine) {
  m_pEngine = engine;
  m_pDeviceManager = engine ? engine->GetDeviceManager() : nullptr;
}

int CSpkCtrl::GetDeviceCount(int* count) {
  if (!count) return -1;
  *count = 0;
  if (!m_pDeviceManager) return kEngineMissing;
  int r = m_pDeviceManager->GetDeviceCount(kPlayback, count);
  if (r != 0) Report(m_pEngine, 1023, "CSpkCtrl::GetDeviceCount Error!", false);
  return r;
}

int CSpkCtrl::DescribeDevice(int index, DeviceDesc* out) {
  if (!out || !m_pDeviceManager) return kEngineMissing;
  out->name[0] = L'\0';
  int r = m_pDeviceManager->DescribeDevice(kPlayback, index, out);
  if (r != 0) Report(m_pEngine, 1024, "CSpkCtrl::DescribeDevice Error!", false);
  return r;
}

// The id goes straight to the manager, without the search the microphone control makes. Any
// failure becomes -1, yet both switches are still applied again, and since -1 has all bits set the
// merged result stays -1.
int CSpkCtrl::SelectDeviceById(const wchar_t* id) {
  if (!id) return -1;
  if (!m_pDeviceManager || !m_pEngine) return kEngineMissing;
  int r = m_pDeviceManager->SelectRenderDeviceById(id) == 0 ? 0 : -1;
  int mic = m_pEngine->EnableMic(nullptr, m_pEngine->IsMicEnabled());
  int spk = m_pEngine->EnableSpeaker(nullptr, m_pEngine->IsSpeakerEnabled());
  return r | mic | spk;
}

int CSpkCtrl::SelectDevice(int index) {
  if (!m_pDeviceManager) return kEngineMissing;
  int r = m_pDeviceManager->SelectDevice(kPlayback, index);
  // Only -1 ends the call early. Another nonzero code lets the restart go ahead and remains in the
  // merged result.
  if (r == -1) {
    Report(m_pEngine, 1025, "CSpkCtrl::SelectDevice Error!", false);
    return -1;
  }
  if (!m_pEngine) return kEngineMissing;
  if (m_pEngine->IsLoopbackEnabled()) m_pEngine->EnableLoopback(true);
  const bool speakerWasOn = m_pEngine->IsSpeakerEnabled();
  int restart = m_pEngine->RestartRenderDevice();
  int enable = m_pEngine->EnableSpeaker(nullptr, speakerWasOn);
  return r | restart | enable;
}

int CSpkCtrl::GetSelectedDevice(int* index) {
  if (!index || !m_pDeviceManager) return kEngineMissing;
  int r = m_pDeviceManager->GetSelectedDevice(kPlayback, index);
  if (r != 0) Report(m_pEngine, 1026, "CSpkCtrl::GetSelectedDevice Error!", false);
  return r;
}

int CSpkCtrl::GetVolume(int* volume) {
  // The value comes from the engine's status and not from the device, so no device manager is
  // needed.
  if (!volume || !m_pEngine) return kEngineMissing;
  *volume = m_pEngine->GetStatus()->speakerVolume;
  return 0;
}

// A negative volume is refused before anything changes; a volume above the device's range still
// reaches the engine's playback volume (the device and the level gain refuse it themselves).
int CSpkCtrl::SetVolume(int volume) {
  if (!m_pDeviceManager || !m_pEngine) return kEngineMissing;
  if (volume < 0) return -1;
  int r = m_pEngine->SetSpeakerVolume(volume);
  if (m_pDeviceManager->SetVolume(kPlayback, 1, static_cast<unsigned>(volume)) != 0 && !IsXp(m_pEngine))
    Report(m_pEngine, 1020, "CSpkCtrl::SetVolume:SessionSPK Error!", false);
  m_pEngine->GetCtx()->SetSpeakerGain(volume);
  return r;
}

int CSpkCtrl::GetLevel(int* level) {
  if (!m_pEngine) return kEngineMissing;
  int r = m_pEngine->GetCtx()->GetSpeakerLevel(level);
  if (r != 0) Report(m_pEngine, 1022, "CSpkCtrl::GetLevel Error!", false);
  return r;
}

int CSpkCtrl::Reserved8(void* pointer) {
  if (!pointer || !m_pDeviceManager) return kEngineMissing;
  return 0;
}

int CSpkCtrl::SetMuteState(int handle, bool mute) {
  if (handle == 0 || !m_pDeviceManager) return kEngineMissing;
  int a = m_pDeviceManager->SetMute(kPlayback, 0, mute);
  int b = m_pDeviceManager->SetMute(kPlayback, 1, mute);
  return a | b;
}

int CSpkCtrl::IsReady() { return m_pEngine ? 0 : kEngineMissing; }

}  // namespace ZorvanKiv
