// Microphone and speaker switches and queries, audio devices, volumes, headset and Bluetooth
// state, the mute check, and the audio engine's device, level and speech events.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include "engine/src/libAudioDevice/IDevice.h"
#include "src/NimbrelVoiceAdapters.h"
#include "src/NimbrelVoiceEngine.h"
#include "src/facade_trace.h"
#include "src/report_context.h"
#include "utils/src/log/log.h"

namespace nimbrel_voice {

namespace {

// Both of these EnableMic results reach the game as NV_ERR_MIC_PERMISSION; only the trace keeps
// them apart, by the raw code and its text.
constexpr int kMicPermission = 200;
constexpr int kMicInvalidDevice = 201;
constexpr int kDeviceTextBytes = 512;  // each half of a device description
// Counts the place of a terminator, as TextToWide does, so at most 255 wide characters of a device
// id are used.
constexpr size_t kSelectIdChars = 256;
constexpr int kMaxMicVolume = 1000;  // a boost of 10

// Process-wide values of the device handlers.
std::atomic<int> g_muteResult{0};
// False until the first mute result arrives, which lets GetMuteResult tell "no answer yet" (-1)
// from a stored result of 0.
std::atomic<bool> g_muteChecked{false};

// The two modes in which the microphone and speaker switches work; in any other mode they answer
// NV_ERR_MODE.
bool IsRealtime(int mode) { return mode == NV_MODE_REALTIME || mode == NV_MODE_HIGHQUALITY; }

// Wide text (at most `chars` characters, stopping at a zero) as UTF-8 into out[size], cut at a
// character boundary and zero-terminated. The platform's code page is UTF-8, so the "ANSI" id and
// the UTF-8 name are converted alike.
void WideToText(const wchar_t* text, size_t chars, char* out, size_t size) {
  // The bounded length matters because the text may fill its array without a terminating zero.
  std::string utf8 = ZorvanKiv::WideToUtf8(std::wstring(text, wcsnlen(text, chars)));
  // One byte is kept for the terminator, so size must be at least 1. If the cut falls inside a
  // character, the loop below steps back to its first byte: two 3-byte characters with size 5
  // start at n = 4, which is a continuation byte, and end at n = 3, one whole character.
  size_t n = std::min(utf8.size(), size - 1);
  while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, utf8.data(), n);
  out[n] = '\0';
}

// UTF-8 text as wide text of at most max - 1 characters; malformed bytes become U+FFFD.
std::wstring TextToWide(const char* text, size_t max) {
  std::wstring out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // The limit counts a terminator that is not written here: with max 256 the loop stops at 255
  // characters.
  while (*p && out.size() + 1 < max) {
    uint32_t c = *p;
    // The number of continuation bytes that the lead byte announces, or -1 for a byte that cannot
    // start a character, such as a stray continuation byte.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
      out += L'\uFFFD';
      ++p;
      continue;
    }
    // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // continuation bytes.
    c = extra == 0 ? c : (c & (0x3F >> extra));
    int i = 1;
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9. The
    // terminating zero is not a continuation byte, so a sequence cut off by the end of the text
    // stops here and nothing past the end is read.
    for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3F);
    // A sequence that ends too early becomes a single U+FFFD. Only the lead byte and the
    // continuation bytes already accepted are skipped; the byte that broke the sequence is
    // examined again as a possible lead byte.
    if (i <= extra) {
      out += L'\uFFFD';
      p += i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    p += extra + 1;
  }
  return out;
}

}  // namespace

// ---- Microphone and speaker ----

int NimbrelVoiceEngine::OpenMicBody(const TraceKey* key) {
  if (key) Q_SubTrace(key, "OpenMic", "%s", "");
  if (!CheckInit()) {
    if (key) Q_SubReturn(key, "OpenMic", NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  if (m_bSaveVoice) m_pKiv->EnableVAD(false);
  // Read once, so that the check here and the high-quality branch below decide on the same value
  // even if the mode changes meanwhile.
  const int mode = m_nMode;
  if (!IsRealtime(mode)) {
    LOGE("Not in RealTime or HIGHQUALITY mode.");
    if (key) Q_SubReturn(key, "OpenMic", NV_ERR_MODE, 1, "mode error");
    return NV_ERR_MODE;
  }
  bool loopRender = false;
  IsEnableLoopRender(&loopRender);
  // With multi-room or loop rendering on, the microphone may open without the single-room state
  // and role checks.
  if (!m_bMultiRoom && !loopRender) {
    const int state = m_nRealtimeState;
    // Only state 2 will do: a room that is being quit (3) refuses the microphone just as the idle
    // state (0) does.
    if (state != 2) {
      LOGE("OpenMic, but not in room");
      if (key) Q_SubReturn(key, "OpenMic", NV_ERR_REALTIME_STATE, 1, "state should be %d, current is:realtimeState=%d", 2,
                           state);
      return NV_ERR_REALTIME_STATE;
    }
    // The role counts only after a national join, where it must be 1; after a team or range join
    // it is not looked at.
    if (m_nJoinKind == 2 && m_nRole != 1) {
      LOGE("OpenMic in bigroom, but not a anchor");
      if (key) Q_SubReturn(key, "OpenMic", NV_ERR_NOT_ANCHOR, 1, "not anchor");
      return NV_ERR_NOT_ANCHOR;
    }
  }
  // Sent before the already-open return below, so an open microphone gets it too. CloseMicBody
  // sends the same command with 0.
  m_pKiv->Invoke(6010, 1, 0, nullptr);
  // CloseMicBody leaves the device open in this mode and only stops sending, so the next OpenMic
  // usually finds it open. Sending must therefore be switched on before the already-open return,
  // or a reopened microphone would stay silent to the rooms.
  if (mode == NV_MODE_HIGHQUALITY) {
    LOGI("open mic in highquality mode, so enablesendvoicedate true");
    if (m_pNetNotify) m_pNetNotify->SetSend(true);
  }
  if (m_pKiv->IsMicEnabled()) {
    LOGI("Microphone has already opened !");
    if (key) Q_SubReturn(key, "OpenMic", 0, 3, "already open");
    return NV_OK;
  }
  const int result = m_pKiv->EnableMic(key, true);
  if (result == 0) {
    if (key) Q_SubReturn(key, "OpenMic", 0, 5, "%s", "");
    return NV_OK;
  }
  // The trace gets the engine's own code, the caller the public one.
  if (result == kMicPermission || result == kMicInvalidDevice) {
    LOGE("NimbrelVoiceEngine::OpenMic, but don't have microphone permission.");
    if (key)
      Q_SubReturn(key, "OpenMic", result, 1, "%s",
                  result == kMicPermission ? "don't have microphone permission" : "invalid device");
    return NV_ERR_MIC_PERMISSION;
  }
  LOGE("NimbrelVoiceEngine::OpenMic internale kiv error, ret=%d.", result);
  if (key) Q_SubReturn(key, "OpenMic", result, 1, "EnableMic failed");
  return NV_ERR_AUDIO_ENGINE;
}

// Checks set-up and mode but neither room state nor role, so the microphone can also be closed
// after the room has been left.
int NimbrelVoiceEngine::CloseMicBody(const TraceKey* key) {
  if (key) Q_SubTrace(key, "CloseMic", "%s", "");
  if (!CheckInit()) {
    if (key) Q_SubReturn(key, "CloseMic", NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  const int mode = m_nMode;
  if (!IsRealtime(mode)) {
    LOGE("Not in RealTime or HIGHQUALITY mode.");
    if (key) Q_SubReturn(key, "CloseMic", NV_ERR_MODE, 1, "mode error");
    return NV_ERR_MODE;
  }
  m_pKiv->Invoke(6010, 0, 0, nullptr);
  if (!m_pKiv->IsMicEnabled()) {
    LOGI("Microphone has already closed !");
    if (key) Q_SubReturn(key, "CloseMic", 0, 3, "already closed");
    return NV_OK;
  }
  // The game's own capture still needs the device, so it stays open and the call counts as a
  // success. CaptureMicrophoneData(false) clears the flag, after which CloseMic gets past this
  // point.
  if (m_bCaptureMic) {
    LOGI("Capturing audio data...");
    if (key) Q_SubReturn(key, "CloseMic", 0, 3, "is capturing");
    return NV_OK;
  }
  // The device itself stays on and only the sending of packets stops; OpenMicBody reverses this
  // with SetSend(true).
  if (mode == NV_MODE_HIGHQUALITY) {
    LOGI("closemic in highquality mode, so just enablesendvoicedate false");
    if (m_pNetNotify) m_pNetNotify->SetSend(false);
    return NV_OK;
  }
  const int result = m_pKiv->EnableMic(key, false);
  if (result == 0) {
    if (key) Q_SubReturn(key, "CloseMic", 0, 5, "%s", "");
    return NV_OK;
  }
  LOGE("NimbrelVoiceEngine::CloseMic, meets some internal error, ret=%d.", result);
  if (key) Q_SubReturn(key, "CloseMic", result, 1, "EnableMic failed");
  return NV_ERR_AUDIO_ENGINE;
}

// One body for both directions: the current rooms are switched first, then the audio engine, whose
// result decides the answer.
int NimbrelVoiceEngine::SpeakerBody(const TraceKey* key, bool on) {
  // Lives until the method returns, so it spans the room calls, the lock and the engine call.
  zorvan::RoomUse use;
  const char* sub = on ? "OpenSpeaker" : "CloseSpeaker";
  if (key) Q_SubTrace(key, sub, "%s", "");
  if (!CheckInit()) {
    if (key) Q_SubReturn(key, sub, NV_ERR_NOT_INIT, 1, "have not Init");
    return NV_ERR_NOT_INIT;
  }
  if (!IsRealtime(m_nMode)) {
    LOGE("Not in RealTime or HIGHQUALITY mode.");
    if (key) Q_SubReturn(key, sub, NV_ERR_MODE, 1, "mode error");
    return NV_ERR_MODE;
  }
  // In multi-room mode the rooms keep their own speaker settings and only the audio engine is
  // switched.
  if (!m_bMultiRoom && m_pVister->RoomCount() > 0) {
    // The rooms stop or resume passing received voice on. Only the agents are called under the
    // room lock: the audio engine and the registry are called outside it.
    platform::GuardedLock lock(m_engineLock);
    // Either agent may be null, since a player can be in just one kind of room or in none.
    if (m_pTeamAgent) m_pTeamAgent->EnableRoomSpeaker(on, key);
    if (m_pNationalAgent) m_pNationalAgent->EnableRoomSpeaker(on, key);
  }
  const int result = m_pKiv->EnableSpeaker(key, on);
  if (result == 0) {
    if (key) Q_SubReturn(key, sub, 0, 5, "%s", "");
    return NV_OK;
  }
  if (key) Q_SubReturn(key, sub, result, 1, "%s", "");
  LOGE("NimbrelVoiceEngine::%s, meets some internal error, ret=%d.", sub, result);
  return NV_ERR_AUDIO_ENGINE;
}

namespace {

// The four public switches: a trace of their own around the body.
template <typename Body>
int TracedSwitch(TraceIdCounter* ids, const char* name, Body body) {
  // The key made here is passed to the body, which hangs its sub-trace on it. Both the opening and
  // the closing trace are thus written on every path through the body, early refusals included.
  LOGI("NimbrelVoiceEngine::%s", name);
  TraceKey key = ids->Next(name);
  Q_Trace(&key, 3000, "%s", "");
  const int result = body(&key);
  Q_Return(&key, result, result == 0 ? 5 : 1, "%s", "");
  return result;
}

}  // namespace

// The counter is static: all engine objects share it, and each of the four switches numbers its
// calls separately.
int NimbrelVoiceEngine::OpenMic() {
  static TraceIdCounter s_ids;
  return TracedSwitch(&s_ids, "OpenMic", [this](const TraceKey* key) { return OpenMicBody(key); });
}

int NimbrelVoiceEngine::CloseMic() {
  static TraceIdCounter s_ids;
  return TracedSwitch(&s_ids, "CloseMic", [this](const TraceKey* key) { return CloseMicBody(key); });
}

int NimbrelVoiceEngine::OpenSpeaker() {
  static TraceIdCounter s_ids;
  return TracedSwitch(&s_ids, "OpenSpeaker", [this](const TraceKey* key) { return SpeakerBody(key, true); });
}

int NimbrelVoiceEngine::CloseSpeaker() {
  static TraceIdCounter s_ids;
  return TracedSwitch(&s_ids, "CloseSpeaker", [this](const TraceKey* key) { return SpeakerBody(key, false); });
}

// Unlike OpenSpeaker this needs no real-time mode, leaves the rooms alone and writes no trace; it
// goes straight to the engine's SetSpeakerOn.
int NimbrelVoiceEngine::EnableSpeakerOn(bool enable) {
  LOGI("NimbrelVoiceEngine::EnableSpeakerOn");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  const int result = m_pKiv->SetSpeakerOn(enable);
  if (result != 0) {
    LOGE("NimbrelVoiceEngine::EnableSpeakerOn kiv enable speaker error, ret=%d", result);
    return NV_ERR_AUDIO_ENGINE;
  }
  return NV_OK;
}

// Has no mode or room check, so the game can capture outside a room.
int NimbrelVoiceEngine::CaptureMicrophoneData(bool on) {
  LOGI("NimbrelVoiceEngine::CaptureMicrophoneData(%d)", on);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  // Set before the microphone is opened, so that a CloseMic coming in between already sees the
  // capture and leaves the device open.
  m_bCaptureMic = on;
  m_pKiv->Invoke(6011, on ? 1 : 0, 0, nullptr);
  if (on) {
    // A microphone that is already open is used as it is; only a closed one is opened.
    if (!m_pKiv->IsMicEnabled() && m_pKiv->EnableMic(nullptr, true) != 0) return NV_ERR_AUDIO_ENGINE;
    return NV_OK;
  }
  // Ending the capture does not close an open microphone, which a room may be using; CloseMic does
  // that, now that the flag is clear.
  if (m_pKiv->IsMicEnabled()) {
    LOGI("Mic is opening...");
    return NV_OK;
  }
  return m_pKiv->EnableMic(nullptr, false) != 0 ? NV_ERR_AUDIO_ENGINE : NV_OK;
}

// In high quality mode this stays true after CloseMic, which stops only the sending there.
bool NimbrelVoiceEngine::IsMicOpen() { return m_pKiv && m_pKiv->IsMicEnabled(); }

bool NimbrelVoiceEngine::IsSpeakerOpen() { return m_pKiv && m_pKiv->IsSpeakerEnabled(); }

// Gives -1 without an audio engine, and unlike the calls that use CheckInit logs no error then.
int NimbrelVoiceEngine::GetMicState() { return m_pKiv ? m_pKiv->Invoke(8401, 0, 0, nullptr) : -1; }

int NimbrelVoiceEngine::GetSpeakerState() { return m_pKiv ? m_pKiv->Invoke(8512, 0, 0, nullptr) : -1; }

bool NimbrelVoiceEngine::IsSpeaking() {
  // Without an audio engine nobody can be speaking.
  if (!m_pKiv) return false;
  if (!IsRealtime(m_nMode)) {
    LOGE("Not in RealTime or HIGHQUALITY mode.");
    return true;
  }
  return m_pKiv->Invoke(6111, 0, 0, nullptr) != 0;
}

int NimbrelVoiceEngine::TestMic() {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  LOGI("NimbrelVoiceEngine::TestMic");
  // High quality mode is refused too, unlike in the microphone and speaker switches.
  if (m_nMode != NV_MODE_REALTIME) return NV_ERR_RECORDING;
  return m_pKiv->Invoke(1018, 0, 0, nullptr);
}

// The answer is a level or, before Init, NV_ERR_NOT_INIT in the same int, so callers must tell the
// two apart.
int NimbrelVoiceEngine::GetMicLevel(bool fadeOut) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return m_pKiv->Invoke(5010, fadeOut ? 1 : 0, 0, nullptr);
}

int NimbrelVoiceEngine::GetSpeakerLevel() {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return m_pKiv->Invoke(5011, 0, 0, nullptr);
}

// ---- Devices ----

namespace {

// Runs op on the device control of the kind (1 microphone, 0 speaker) with the control, or null
// when the engine has none; any other kind answers 0 without touching the engine.
template <typename Op>
int WithDeviceControl(ZorvanKiv::ISpeechEngine* kiv, int kind, Op op) {
  // op is compiled for both control types, so it may use only methods that both offer under the
  // same name. The pointer starts as null, and op has to check it.
  if (kind == 1) {
    ZorvanKiv::IMicControl* control = nullptr;
    kiv->GetMicCtrl(&control);
    return op(control);
  }
  if (kind == 0) {
    ZorvanKiv::ISpeakerControl* control = nullptr;
    kiv->GetSpeakerCtrl(&control);
    return op(control);
  }
  return 0;
}

}  // namespace

int NimbrelVoiceEngine::GetDeviceCount(int kind) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return WithDeviceControl(m_pKiv, kind, [kind](auto* control) {
    if (!control) {
      LOGI("%s", kind == 1 ? "GetDeviceCount getmiccontrol Err!" : "GetDeviceCount getspeakerctrl Err!");
      return -1;
    }
    // This 0 is what the caller gets when the control fails without writing a count; the control's
    // result itself is only logged.
    int count = 0;
    const int result = control->GetDeviceCount(&count);
    LOGI("GetDeviceCount ret=%d, count=%d", result, count);
    return count;
  });
}

// Needs a buffer of at least 1024 bytes: the device id starts at byte 0, the name at byte 512,
// each ended by a zero.
int NimbrelVoiceEngine::DescribleDevice(int kind, int index, char* buffer1024) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return WithDeviceControl(m_pKiv, kind, [index, buffer1024](auto* control) {
    if (index == -1 || !buffer1024) return static_cast<int>(NV_ERR_PARAM_NULL);
    ZorvanKiv::DeviceDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    if (!control || control->DescribeDevice(index, &desc) != 0) return static_cast<int>(NV_ERR_DEVICE);
    // Cleared only after the device has been described, so a refused call leaves the caller's
    // buffer as it was.
    std::memset(buffer1024, 0, 2 * kDeviceTextBytes);
    // Up to 256 wide characters are read but only 511 bytes fit. Of 256 three-byte characters 170
    // are kept: the cut at 511 moves back to 510.
    WideToText(desc.id, 256, buffer1024, kDeviceTextBytes);
    WideToText(desc.name, 256, buffer1024 + kDeviceTextBytes, kDeviceTextBytes);
    return static_cast<int>(NV_OK);
  });
}

int NimbrelVoiceEngine::SelectDevice(int kind, const char* deviceId) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return WithDeviceControl(m_pKiv, kind, [deviceId](auto* control) {
    if (!deviceId) return static_cast<int>(NV_ERR_PARAM_NULL);
    // Takes the UTF-8 id that DescribleDevice writes into the first half of its buffer.
    const std::wstring id = TextToWide(deviceId, kSelectIdChars);
    if (!control || control->SelectDeviceById(id.c_str()) != 0) return static_cast<int>(NV_ERR_DEVICE);
    return static_cast<int>(NV_OK);
  });
}

// The index is not checked here; the control judges it, and its refusal becomes NV_ERR_DEVICE.
int NimbrelVoiceEngine::SelectDeviceByIndex(int kind, int index) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return WithDeviceControl(m_pKiv, kind, [index](auto* control) {
    return !control || control->SelectDevice(index) != 0 ? static_cast<int>(NV_ERR_DEVICE) : static_cast<int>(NV_OK);
  });
}

int NimbrelVoiceEngine::GetSelDevice(int kind, int* out) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  return WithDeviceControl(m_pKiv, kind, [out](auto* control) {
    return !control || control->GetSelectedDevice(out) != 0 ? static_cast<int>(NV_ERR_DEVICE)
                                                             : static_cast<int>(NV_OK);
  });
}

int NimbrelVoiceEngine::EnableLoopRender(bool on) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  const int result = m_pKiv->EnableLoopRender(on);
  // Loop rendering lets the microphone open without a room, so the engine is started here instead
  // of relying on a join. Switching it off does not stop the engine.
  if (on) StartKiv();
  return result > 0 ? NV_ERR_AUDIO_ENGINE : NV_OK;
}

// Before Init the target is not written, so callers must give it a value first, as OpenMicBody
// does.
void NimbrelVoiceEngine::IsEnableLoopRender(bool* out) {
  if (!CheckInit()) return;
  if (out) *out = m_pKiv->IsLoopRenderEnabled();
}

// ---- Volumes ----

int NimbrelVoiceEngine::SetMicVolume(int volume) {
  LOGI("NimbrelVoiceEngine::SetMicVolume vol=%d", volume);
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  // The engine takes the volume as a boost of volume / 100 and refuses one above 10; a negative
  // volume reaches it as a huge unsigned one. Refused here, before anything is sent or stored.
  if (volume < 0 || volume > kMaxMicVolume) {
    LOGE("NimbrelVoiceEngine::SetMicVolume volume %d is outside 0..%d", volume, kMaxMicVolume);
    return NV_ERR_PARAM_INVALID;
  }
  int level;
  // A lower volume gives a higher level, and the upper bounds are inclusive: 60 gives 6, 69 gives
  // 5, 70 and 80 give 4, and anything above 90, boosts up to 1000 included, gives 0.
  if (volume <= 10)
    level = 24;
  else if (volume <= 50)
    level = 9;
  else if (volume <= 60)
    level = 6;
  else if (volume <= 69)
    level = 5;
  else if (volume <= 80)
    level = 4;
  else if (volume <= 90)
    level = 3;
  else
    level = 0;
  m_pKiv->Invoke(8204, level, 0, nullptr);
  // GetMicVolume answers from this copy and does not ask the engine.
  m_nMicVolume = volume;
  // The engine's own result is returned here, not mapped to NV_ERR_AUDIO_ENGINE.
  return m_pKiv->Invoke(5017, volume, 0, nullptr);
}

int NimbrelVoiceEngine::GetMicVolume(int* volume) {
  LOGI("NimbrelVoiceEngine::GetMicVolume");
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  // A null pointer is accepted: nothing is written and the call still succeeds.
  if (volume) *volume = m_nMicVolume;
  return NV_OK;
}

int NimbrelVoiceEngine::SetSpeakerVolume(int volume) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  // Above 100 is taken as 100; the engine ignores a negative volume, so it is refused here.
  if (volume < 0) {
    LOGE("NimbrelVoiceEngine::SetSpeakerVolume volume %d is negative", volume);
    return NV_ERR_PARAM_INVALID;
  }
  m_nSpeakerVolume = std::min(volume, 100);
  // Scales 0..100 to 0..65535 and drops the fraction: 50 gives 32767, 100 gives 65535, and 250 is
  // first cut to 100. GetSpeakerVolume returns the cut value, not the scaled one.
  const int engineVolume = static_cast<int>(static_cast<float>(m_nSpeakerVolume) / 100.0f * 65535.0f);
  LOGI("NimbrelVoiceEngine::SetSpeakerVolume(int win nVol:%d)", engineVolume);
  m_pKiv->Invoke(5003, engineVolume, 0, nullptr);
  return NV_OK;
}

int NimbrelVoiceEngine::GetSpeakerVolume(int* volume) {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  if (volume) *volume = m_nSpeakerVolume;
  return NV_OK;
}

// ---- Headset, Bluetooth, mute check ----

int NimbrelVoiceEngine::SetHeadSetState(int state) {
  LOGI("NimbrelVoiceEngine::SetHeadsetState!!");
  // Process-wide, not per engine object, and stored whether or not an engine exists.
  g_headsetState.store(static_cast<uint8_t>(state));
  // Without an audio engine the state waits for Init, which hands it over.
  return m_pKiv ? m_pKiv->SetHeadSetState(state) : NV_OK;
}

int NimbrelVoiceEngine::SetBluetoothState(int state) {
  LOGI("NimbrelVoiceEngine::SetBluetoothState!!");
  g_bluetoothState.store(static_cast<uint8_t>(state));
  return m_pKiv ? m_pKiv->SetBluetoothState(state) : NV_OK;
}

void NimbrelVoiceEngine::EnableBluetoothSCO(bool enable) {
  LOGI("NimbrelVoiceEngine::EnableBluetoothSCO = %d,", enable);
  // Without an audio engine the request is dropped; unlike the headset and Bluetooth states it is
  // not stored.
  if (m_pKiv) m_pKiv->Invoke(8600, enable ? 1 : 0, 0, nullptr);
}

int NimbrelVoiceEngine::getAudioDeviceConnectionState() {
  LOGI("NimbrelVoiceEngine::getAudioDeviceConnectionState");
  return m_pKiv ? m_pKiv->getAudioDeviceConnectionState() : 0;
}

int NimbrelVoiceEngine::CheckDeviceMuteState() {
  if (!CheckInit()) return NV_ERR_NOT_INIT;
  // NV_OK says only that the check was asked for. Results come in through OnMuteSwitchResult and
  // are read from the poll message or GetMuteResult.
  m_pKiv->Invoke(9003, 0, 0, nullptr);
  return NV_OK;
}

int NimbrelVoiceEngine::GetMuteResult() { return g_muteChecked.load() ? g_muteResult.load() : -1; }

// ---- Engine events (engine threads) ----

void NimbrelVoiceEngine::OnMuteSwitchResult(int) {
  LOGI("OnMuteSwitchResult( %d )", 0);
  g_muteResult.store(0);
  // Set after the result, and GetMuteResult reads the flag first, so whoever sees true also finds
  // a stored result.
  g_muteChecked.store(true);
  zorvan::ReportContext::Get().SetMuteSwitchResult(0);
  PollMessage message;
  message.what = kMsgMuteSwitch;
  message.arg1 = 0;
  m_queue.Push(message);
}

// Runs on engine threads, so the event is queued and reaches the game from its own Poll call.
void NimbrelVoiceEngine::onDeviceEvent(int type, const char* text) {
  // While paused, these two types are dropped entirely: no message is queued and the report
  // context is not told.
  if ((type == 50 || type == 51) && m_bPaused) return;
  PollMessage message;
  message.what = kMsgDeviceEvent;
  message.arg1 = type;
  if (text) message.text = text;
  m_queue.Push(message);
  zorvan::ReportContext& context = zorvan::ReportContext::Get();
  context.OnDeviceEvent(type);
  LOGD("onDeviceEvent onEvent type=%d,headset=%d,blue=%d", type, context.HeadsetSeen() ? 1 : 0,
       context.BluetoothSeen() ? 1 : 0);
}

// The public entry, which differs from the engine's callback only in its first letter. Forwarding
// gives events from the game the same treatment, the rule for paused state included.
void NimbrelVoiceEngine::OnDeviceEvent(int type, const char* text) { onDeviceEvent(type, text); }

void NimbrelVoiceEngine::onUpdateMicLevel(int level) {
  LOGI("onUpdateMicLevel( %d )", level);
  PollMessage message;
  message.what = kMsgMicLevel;
  message.arg1 = level;
  m_queue.Push(message);
}

// p2 carries a pointer to a zero-terminated wide device text as an integer, or 0 for none.
int NimbrelVoiceEngine::SpeechNotify(int eventId, int p1, intptr_t p2, int) {
  // Other events are ignored, and the answer is 0 either way, so the caller cannot tell whether a
  // message was queued.
  if (eventId < 29 || eventId > 31) return 0;
  LOGI("SpeechNotify:event=%d", eventId);
  PollMessage message;
  // All three events share this one message code; arg1 tells them apart.
  message.what = 29;
  message.arg1 = eventId;
  message.arg2 = p1;
  const wchar_t* device = reinterpret_cast<const wchar_t*>(p2);
  if (device) {
    // Each wide character is at least one byte: 512 of them can never fit with the terminator.
    const size_t chars = wcsnlen(device, kDeviceTextBytes);
    std::string text = chars < kDeviceTextBytes ? ZorvanKiv::WideToUtf8(std::wstring(device, chars)) : std::string();
    // The first test is needed because an overlong text was replaced by an empty one, which would
    // pass the second. The second catches texts that grow in UTF-8: 300 characters of three bytes
    // make 900 bytes and are not passed on.
    if (chars < kDeviceTextBytes && text.size() < kDeviceTextBytes) {
      message.text = text;
      LOGI("nevent=%d, ndataflow=%d, device info:%s", eventId, p1, text.c_str());
    } else {
      LOGE("device ");
    }
  }
  // Queued even when the device text is missing or too long; the game then gets the event with an
  // empty text.
  m_queue.Push(message);
  return 0;
}

}  // namespace nimbrel_voice
