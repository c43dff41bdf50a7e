/*
 * Controls volume, mute, microphone boost and the recording source of one playback and one
 * recording device through mixer lines. Open finds the mixer whose product name matches the
 * device, keeps its handle and saves the lines it needs; the getters and setters then look through
 * a saved line for a control of the wanted type. A line that was not found keeps zero controls,
 * and reads or writes on it return -1 without reaching the mixer. Stereo mix spans both
 * directions: it needs an open recording device and also changes the microphone lines of the
 * playback mixer, so closing playback ends it first.
 */
#include "engine/src/libAudioDevice/XPDevice.h"

#include <vector>

#include "engine/src/libAudioDevice/W7Device.h"
#include "platform/sound/card.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace snd = platform::sound;

namespace {

// A case-sensitive substring search, so an entry matches anywhere in a line name: "Front Mic" is
// found in "Front Microphone". The table has no end mark, so n must not exceed its length.
bool Contains(const std::wstring& name, const wchar_t* const* table, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (name.find(table[i]) != std::wstring::npos) return true;
  return false;
}

const wchar_t* const kMicNames[] = {L"麦克风", L"麦克风音量", L"Microphone", L"microphone", L"Rear Pink In"};
const wchar_t* const kFrontMicNames[] = {L"Front Mic", L"Front Pink In"};
const wchar_t* const kStereoMixNames[] = {L"立体声", L"立体声混音", L"您听到的声音", L"波形输出混音",
                                          L"混音", L"Stereo", L"stereo", L"Mix",
                                          L"mix", L"Mixed Output", L"What You Hear", L"Stereo Mix"};

// The counts 5, 2 and 12 are the table lengths. Adding or removing a name needs its count changed
// as well, or entries are missed or read past the end.
bool IsMicName(const std::wstring& n) { return Contains(n, kMicNames, 5); }
bool IsFrontMicName(const std::wstring& n) { return Contains(n, kFrontMicNames, 2); }
bool IsStereoMixName(const std::wstring& n) { return Contains(n, kStereoMixNames, 12); }
bool IsMic(const snd::MixerLineInfo& l) { return l.componentType == snd::kLineSrcMicrophone; }
bool IsAnalog(const snd::MixerLineInfo& l) { return l.componentType == snd::kLineSrcAnalog; }
// A line is judged by its control count alone, so a real line without controls is treated like one
// that was never found.
bool Present(const snd::MixerLineInfo& l) { return l.controls > 0; }

// The first destination of the given type; *failed tells whether any query before it failed.
bool FindDestination(snd::LegacyMixer& m, uint32_t h, uint32_t type, snd::MixerLineInfo* out, bool* failed) {
  uint32_t count = 0;
  *failed = false;
  if (m.GetDestinationCount(h, &count) != snd::kMixerOk) {
    *failed = true;
    return false;
  }
  for (uint32_t d = 0; d < count; ++d) {
    snd::MixerLineInfo line;
    if (m.GetDestination(h, d, &line) != snd::kMixerOk) {
      *failed = true;
      // One unreadable destination does not end the search. If destination 0 fails and destination
      // 1 matches, the result is true with *failed also true, and the caller decides whether that
      // is good enough.
      continue;
    }
    if (line.componentType == type) {
      *out = line;
      return true;
    }
  }
  return false;
}

// Product name of the mixer behind the default wave device: 44100 Hz stereo first, then
// 16000 Hz mono.
std::wstring DefaultProductName(snd::LegacyMixer& m, snd::Flow flow, uint32_t lineType) {
  const snd::WaveFormat formats[] = {snd::PcmFormat(44100, 2), snd::PcmFormat(16000, 1)};
  for (const auto& f : formats) {
    uint32_t h = 0;
    if (m.OpenForWave(flow, f, &h) != snd::kMixerOk) continue;
    snd::MixerLineInfo line;
    bool failed;
    std::wstring name;
    if (FindDestination(m, h, lineType, &line, &failed)) name = line.targetProduct;
    // Closed before the name is tested, so neither the return nor the next round leaves the handle
    // open. An empty name falls through to the second format.
    m.Close(h);
    if (!name.empty()) return name;
  }
  return std::wstring();
}

// Opens the first mixer whose destination of lineType names the device, else the first mixer
// that has such a destination. 0 when none.
uint32_t OpenMatchingMixer(snd::LegacyMixer& m, const std::wstring& name, uint32_t lineType) {
  int fallback = -1;
  uint32_t n = m.DeviceCount();
  // A mixer with the exact product name is returned still open, and the caller must close it; the
  // others are closed on the way. If mixer 0 lacks the destination while 1 and 2 have it under
  // other names, fallback becomes 1 and mixer 1 is opened again after the loop.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t h = 0;
    if (m.Open(i, &h) != snd::kMixerOk) continue;
    snd::MixerLineInfo line;
    bool failed;
    if (FindDestination(m, h, lineType, &line, &failed)) {
      if (line.targetProduct == name) return h;
      if (fallback < 0) fallback = static_cast<int>(i);
    }
    m.Close(h);
  }
  uint32_t h = 0;
  if (fallback >= 0 && m.Open(static_cast<uint32_t>(fallback), &h) == snd::kMixerOk) return h;
  return 0;
}

// Sources that cannot be read are left out, so a position in the result need not equal the source
// index, and a size of 1 means one readable source.
std::vector<snd::MixerLineInfo> Sources(snd::LegacyMixer& m, uint32_t h, const snd::MixerLineInfo& dest) {
  std::vector<snd::MixerLineInfo> out;
  for (uint32_t s = 0; s < dest.connections; ++s) {
    snd::MixerLineInfo line;
    if (m.GetSource(h, dest.destination, s, &line) == snd::kMixerOk) out.push_back(line);
  }
  return out;
}

}  // namespace

CXPDevice::CXPDevice() : m_mixer(snd::Card().Mixer()) {}

// Playback goes first: ending stereo mix writes to the recording mixer too, and that needs the
// capture handle and the stereo-mix line that CloseCapture clears.
CXPDevice::~CXPDevice() {
  CloseRender();
  CloseCapture();
}

// Maps the interface's numbers to saved lines. Playback has control 0, its destination line;
// capture has 0 for the destination, 1 for the microphone and 2 for the front microphone. Anything
// else gives null, while a valid number may still yield a line that is absent.
const CXPDevice::Line* CXPDevice::LineFor(int direction, int control) const {
  if (direction == kDirPlayback) return control == 0 ? &m_renderLine : nullptr;
  if (direction != kDirCapture) return nullptr;
  switch (control) {
    case 0: return &m_captureLine;
    case 1: return &m_captureMicLine;
    case 2: return &m_captureFrontMicLine;
    default: return nullptr;
  }
}

// The first control of the type decides the result, even if reading it fails. -1 means an absent
// line or no such control; other nonzero values are the mixer's own codes.
int CXPDevice::ReadFirst(uint32_t mixer, const Line& line, uint32_t type, int32_t* value) {
  if (!Present(line)) return -1;
  std::vector<snd::MixerControlInfo> controls;
  uint32_t r = m_mixer.GetLineControls(mixer, line.lineId, &controls);
  if (r != snd::kMixerOk) return static_cast<int>(r);
  for (const auto& c : controls)
    if (c.type == type) return static_cast<int>(m_mixer.GetControlValue(mixer, c.controlId, value));
  return -1;
}

// The writing twin of ReadFirst, with the same result codes. Later controls of the same type on
// the line are left alone.
int CXPDevice::WriteFirst(uint32_t mixer, const Line& line, uint32_t type, int32_t value) {
  if (!Present(line)) return -1;
  std::vector<snd::MixerControlInfo> controls;
  uint32_t r = m_mixer.GetLineControls(mixer, line.lineId, &controls);
  if (r != snd::kMixerOk) return static_cast<int>(r);
  for (const auto& c : controls)
    if (c.type == type) return static_cast<int>(m_mixer.SetControlValue(mixer, c.controlId, value));
  return -1;
}

int CXPDevice::GetVolume(int direction, int control, unsigned* value) {
  const Line* line = LineFor(direction, control);
  if (!value || !line) return -1;
  int32_t v = 0;
  int r = ReadFirst(MixerFor(direction), *line, snd::kControlVolume, &v);
  // Keeps the low 16 bits, which gives 0 to 65535, the range SetVolume accepts. On failure *value
  // stays as the caller left it.
  if (r == 0) *value = static_cast<unsigned>(v) & 0xFFFF;
  return r;
}

// Playback volume can be read but not set here. The absent line is refused before the write, so a
// -1 from WriteFirst can then be read as a missing volume control.
int CXPDevice::SetVolume(int direction, int control, unsigned value) {
  if (direction != kDirCapture || value > 65535) return -1;
  const Line* line = LineFor(direction, control);
  if (!line || !Present(*line)) return -1;
  int r = WriteFirst(m_captureMixer, *line, snd::kControlVolume, static_cast<int32_t>(value));
  return r == -1 ? 0 : r;  // a line without a volume control: nothing to do
}

// Capture stops at the first mute control, through ReadFirst. Playback is more patient: a mute
// control that cannot be read is passed over and the next one is tried. *muted changes only on
// success.
int CXPDevice::GetMute(int direction, int control, bool* muted) {
  const Line* line = LineFor(direction, control);
  if (!muted || !line) return -1;
  if (direction == kDirCapture) {
    int32_t v = 0;
    int r = ReadFirst(m_captureMixer, *line, snd::kControlMute, &v);
    if (r == 0) *muted = v != 0;
    return r;
  }
  // Playback: the first mute control of the destination whose read succeeds.
  if (!Present(m_renderLine)) return -1;
  std::vector<snd::MixerControlInfo> controls;
  if (m_mixer.GetLineControls(m_renderMixer, m_renderLine.lineId, &controls) != snd::kMixerOk) return -1;
  for (const auto& c : controls) {
    int32_t v = 0;
    if (c.type == snd::kControlMute && m_mixer.GetControlValue(m_renderMixer, c.controlId, &v) == snd::kMixerOk) {
      *muted = v != 0;
      return 0;
    }
  }
  return -1;
}

// MixerFor returns the capture mixer for any direction but playback, so the null check on the line
// must come first to turn unknown directions away.
int CXPDevice::SetMute(int direction, int control, bool mute) {
  const Line* line = LineFor(direction, control);
  if (!line) return -1;
  return WriteFirst(MixerFor(direction), *line, snd::kControlMute, mute ? 1 : 0);
}

int CXPDevice::Open(int direction, const DeviceRecord* record) {
  if (direction == kDirPlayback) return OpenRender(record);
  if (direction == kDirCapture) return OpenCapture(record);
  return -1;
}

// Logs the destination and then its readable sources. Names of 255 or more UTF-8 bytes are left
// out of the log.
void CXPDevice::LogSources(const char* prefix, uint32_t mixer, const Line& dest) {
  std::string name = WideToUtf8(dest.name);
  if (name.size() < 255) LOGI("%s Name:%s##########ID:%d", prefix, name.c_str(), static_cast<int>(dest.componentType));
  for (const auto& s : Sources(m_mixer, mixer, dest)) {
    name = WideToUtf8(s.name);
    if (name.size() < 255) LOGI("%s Name:%s##########ID:%d", prefix, name.c_str(), static_cast<int>(s.componentType));
  }
}

// Starts by closing, so a failed open leaves no playback mixer behind. A record with a GUID is
// matched by its description; without one, or with a null record, the product name behind the
// default wave device is used.
int CXPDevice::OpenRender(const DeviceRecord* record) {
  CloseRender();
  std::wstring name = record && record->hasGuid ? record->description
                                                : DefaultProductName(m_mixer, snd::Flow::kRender, snd::kLineSpeakers);
  if (name.empty()) return -1;
  m_renderMixer = OpenMatchingMixer(m_mixer, name, snd::kLineSpeakers);
  if (!m_renderMixer) return -1;
  bool failed = false;
  Line speakers, headphones;
  bool haveSpeakers = FindDestination(m_mixer, m_renderMixer, snd::kLineSpeakers, &speakers, &failed);
  // Speakers win outright when no query before them failed. After a failure the headphones are
  // preferred if the mixer has them, and speakers found in spite of the failure are the last
  // choice.
  if (haveSpeakers && !failed) {
    m_renderLine = speakers;
  } else if (FindDestination(m_mixer, m_renderMixer, snd::kLineHeadphones, &headphones, &failed)) {
    m_renderLine = headphones;
  } else if (haveSpeakers) {
    m_renderLine = speakers;
  } else {
    CloseRender();
    return -1;
  }
  LogSources("CXPDevice::CheckSPKMicSrcAndFrontMic", m_renderMixer, m_renderLine);
  std::vector<Line> sources = Sources(m_mixer, m_renderMixer, m_renderLine);
  bool found = false;
  for (const auto& s : sources)
    if (IsMicName(s.name) && (IsMic(s) || IsAnalog(s))) {
      m_renderMicLine = s;
      found = true;
      break;
    }
  // A single readable source is taken as the microphone whatever its name or type. With neither
  // microphone line found the open still succeeds, and those lines stay absent.
  if (!found && sources.size() == 1) m_renderMicLine = sources[0];
  for (const auto& s : sources)
    if (IsFrontMicName(s.name) && (IsMic(s) || IsAnalog(s))) {
      m_renderFrontMicLine = s;
      break;
    }
  return 0;
}

// Unlike playback, recording cannot be opened without a microphone line: when none is found the
// mixer is closed again and -1 returned.
int CXPDevice::OpenCapture(const DeviceRecord* record) {
  CloseCapture();
  std::wstring name = record && record->hasGuid ? record->description
                                                : DefaultProductName(m_mixer, snd::Flow::kCapture, snd::kLineWaveIn);
  if (name.empty()) return -1;
  m_captureMixer = OpenMatchingMixer(m_mixer, name, snd::kLineWaveIn);
  bool failed = false;
  // Stricter than OpenRender: a wave-in destination found after a failed query is refused. The
  // search writes straight into m_captureLine, and CloseCapture clears it again on this path.
  if (!m_captureMixer || !FindDestination(m_mixer, m_captureMixer, snd::kLineWaveIn, &m_captureLine, &failed) ||
      failed) {
    CloseCapture();
    return -1;
  }
  LogSources("CXPDevice::CheckMicAndFrontMic", m_captureMixer, m_captureLine);
  std::vector<Line> sources = Sources(m_mixer, m_captureMixer, m_captureLine);
  bool found = false;
  for (const auto& s : sources)
    if (IsMic(s)) {
      m_captureMicLine = s;
      found = true;
      break;
    }
  // Without a line of microphone type, a lone source stands in for it; with several, guessing is
  // not attempted.
  if (!found && sources.size() == 1) {
    m_captureMicLine = sources[0];
    found = true;
  }
  if (!found) {
    CloseCapture();
    return -1;
  }
  // The source to return to when stereo mix ends. It starts as the microphone and may be replaced
  // below by the one the user had picked.
  m_micSourceId = static_cast<int32_t>(m_captureMicLine.lineId);
  for (const auto& s : sources)
    if (IsAnalog(s) && IsStereoMixName(s.name)) {
      m_stereoMixLine = s;
      break;
    }
  // The front (or a second) microphone: kept whenever its own search finds one.
  found = false;
  for (const auto& s : sources)
    if (IsAnalog(s) && IsFrontMicName(s.name)) {
      m_captureFrontMicLine = s;
      found = true;
      break;
    }
  // Without a front microphone by name, the last other line of microphone type is used. With
  // microphone lines A, B and C, A is already the microphone and C is taken here.
  if (!found)
    for (auto it = sources.rbegin(); it != sources.rend(); ++it)
      if (IsMic(*it) && it->lineId != m_captureMicLine.lineId) {
        m_captureFrontMicLine = *it;
        break;
      }
  // Recording source: a microphone (or the front microphone) the user picked stays picked;
  // anything else gives way to the microphone.
  std::vector<snd::MixerControlInfo> controls;
  if (m_mixer.GetLineControls(m_captureMixer, m_captureLine.lineId, &controls) == snd::kMixerOk) {
    for (const auto& c : controls) {
      if (c.type != snd::kControlMux) continue;
      std::vector<snd::MixerItem> items;
      std::vector<int32_t> values;
      // Items and values are paired by index, so unequal sizes make them unusable. The recording
      // source is then left as it is and the open goes on.
      if (m_mixer.GetMuxItems(m_captureMixer, c.controlId, &items) != snd::kMixerOk ||
          m_mixer.GetMuxValues(m_captureMixer, c.controlId, &values) != snd::kMixerOk || items.size() != values.size())
        break;
      bool keep = false;
      for (size_t i = 0; i < items.size(); ++i) {
        // The first item with value 1 is the current source; the search ends there whether or not
        // it is a microphone.
        if (values[i] != 1) continue;
        for (const auto& s : sources)
          if (s.lineId == items[i].lineId &&
              (IsMic(s) || (IsAnalog(s) && s.name.find(L"Front Mic") != std::wstring::npos))) {
            keep = true;
            m_micSourceId = static_cast<int32_t>(s.lineId);
          }
        break;
      }
      if (!keep) SelectSource(static_cast<uint32_t>(m_micSourceId));
      break;
    }
  }
  // Unmutes the destination, the microphone and the front microphone. Results are ignored because
  // a line may be absent or have no mute control.
  for (int control = 0; control < 3; ++control) SetMute(kDirCapture, control, false);
  return 0;
}

// Stereo mix must end while the playback handle and lines are still valid, since StopStereoMix
// mutes the microphone lines through them.
void CXPDevice::CloseRender() {
  if (m_stereoMixEnabled) StopStereoMix();
  if (m_renderMixer) m_mixer.Close(m_renderMixer);
  m_renderMixer = 0;
  m_renderLine = m_renderMicLine = m_renderFrontMicLine = Line();
  m_stereoMixEnabled = 0;
}

void CXPDevice::CloseCapture() {
  if (m_captureMixer) m_mixer.Close(m_captureMixer);
  m_captureMixer = 0;
  m_captureLine = m_captureMicLine = m_captureFrontMicLine = m_stereoMixLine = Line();
  m_micSourceId = -2;
}

int CXPDevice::Close(int direction) {
  if (direction == kDirPlayback) {
    CloseRender();
    return 0;
  }
  if (direction == kDirCapture) {
    CloseCapture();
    return 0;
  }
  return -1;
}

// Covers on/off and loudness controls whose name passes HasBoostName. The loop does not stop at a
// match: a write sets each such switch, and the returned result is that of the last one. For
// reads, the last successful one sets *on. -1 means no switch was found or the line has the wrong
// type.
int CXPDevice::BoostSwitches(uint32_t mixer, const Line& line, bool micOrAnalog, bool write, bool* on) {
  if (!Present(line) || !(IsMic(line) || (micOrAnalog && IsAnalog(line)))) return -1;
  std::vector<snd::MixerControlInfo> controls;
  if (m_mixer.GetLineControls(mixer, line.lineId, &controls) != snd::kMixerOk) return -1;
  int result = -1;
  for (const auto& c : controls) {
    if ((c.type != snd::kControlOnOff && c.type != snd::kControlLoudness) || !HasBoostName(c.name)) continue;
    if (write) {
      result = static_cast<int>(m_mixer.SetControlValue(mixer, c.controlId, *on ? 1 : 0));
    } else {
      int32_t v = 0;
      result = static_cast<int>(m_mixer.GetControlValue(mixer, c.controlId, &v));
      if (result == 0) *on = v != 0;
    }
  }
  return result;
}

// One line that answers is enough for success. The calls share *on, so the last successful read,
// in the order capture then playback, gives the value.
int CXPDevice::GetMicBoost(bool* on) {
  if (!on) return -1;
  int a = BoostSwitches(m_captureMixer, m_captureMicLine, false, false, on);
  int b = BoostSwitches(m_captureMixer, m_captureFrontMicLine, true, false, on);
  int c = BoostSwitches(m_renderMixer, m_renderMicLine, false, false, on);
  int d = BoostSwitches(m_renderMixer, m_renderFrontMicLine, true, false, on);
  return (a != 0 && b != 0 && c != 0 && d != 0) ? -1 : 0;
}

int CXPDevice::SetMicBoost(bool on) {
  int a = BoostSwitches(m_captureMixer, m_captureMicLine, false, true, &on);
  int b = BoostSwitches(m_captureMixer, m_captureFrontMicLine, true, true, &on);
  int c = BoostSwitches(m_renderMixer, m_renderMicLine, false, true, &on);
  int d = BoostSwitches(m_renderMixer, m_renderFrontMicLine, true, true, &on);
  return (a != 0 && b != 0 && c != 0 && d != 0) ? -1 : 0;
}

// The boost is a switch, so the first value is either 20 or 0; the other three are constants.
// Nothing is written to info when the read fails.
int CXPDevice::GetMicBoostInf(float info[4]) {
  if (!info) return -1;
  bool on = false;
  int r = GetMicBoost(&on);
  if (r != 0) return r;
  info[0] = on ? 20.0f : 0.0f;
  info[1] = 20.0f;
  info[2] = 0.0f;
  info[3] = 20.0f;
  return 0;
}

// Any nonzero first value turns the boost on, so 10 has the same effect as 20; the other elements
// are not read.
int CXPDevice::SetMicBoostInf(const float* info) {
  if (!info) return -1;
  return SetMicBoost(info[0] != 0.0f);
}

// The flag, which makes CloseRender undo the mode, is set after a successful start, but cleared on
// a stop whatever StopStereoMix returns.
int CXPDevice::EnableStereoMix(bool on) {
  if (on) {
    int r = StartStereoMix();
    if (r == 0) m_stereoMixEnabled = 1;
    return r;
  }
  m_stereoMixEnabled = 0;
  return StopStereoMix();
}

bool CXPDevice::HasStereoMix() { return Present(m_stereoMixLine); }

bool CXPDevice::StereoMixUsable() const { return IsAnalog(m_stereoMixLine) && IsStereoMixName(m_stereoMixLine.name); }

// Selects one source of the wave-in multiplexer: every item is written, 1 for that line and 0
// for the others.
int CXPDevice::SelectSource(uint32_t lineId) {
  if (!Present(m_captureLine)) return -1;
  std::vector<snd::MixerControlInfo> controls;
  if (m_mixer.GetLineControls(m_captureMixer, m_captureLine.lineId, &controls) != snd::kMixerOk) return -1;
  for (const auto& c : controls) {
    if (c.type != snd::kControlMux) continue;
    std::vector<snd::MixerItem> items;
    uint32_t r = m_mixer.GetMuxItems(m_captureMixer, c.controlId, &items);
    if (r != snd::kMixerOk) return static_cast<int>(r);
    std::vector<int32_t> values;
    // For items with line ids 10, 11 and 12 and lineId 11 this builds 0, 1, 0. An id that matches
    // no item yields zeros throughout.
    for (const auto& item : items) values.push_back(item.lineId == lineId ? 1 : 0);
    return static_cast<int>(m_mixer.SetMuxValues(m_captureMixer, c.controlId, values));
  }
  return -1;
}

// Results of the single steps are ignored, so a card without microphone lines on the playback side
// still enters the mode once its source line is usable.
int CXPDevice::StartStereoMix() {
  if (!StereoMixUsable()) return -1;
  SelectSource(m_stereoMixLine.lineId);
  WriteFirst(m_captureMixer, m_stereoMixLine, snd::kControlMute, 0);
  WriteFirst(m_renderMixer, m_renderMicLine, snd::kControlMute, 0);
  WriteFirst(m_renderMixer, m_renderFrontMicLine, snd::kControlMute, 0);
  // Raises a quiet playback microphone to 0x7FFF, about half of the 65535 maximum, so that it is
  // heard in the mix. A volume of 40000 is left alone, 10000 becomes 32767.
  for (const Line* line : {&m_renderMicLine, &m_renderFrontMicLine}) {
    int32_t v = 0;
    if (ReadFirst(m_renderMixer, *line, snd::kControlVolume, &v) == 0 && v < 0x7FFF)
      WriteFirst(m_renderMixer, *line, snd::kControlVolume, 0x7FFF);
  }
  return 0;
}

// Goes back to m_micSourceId and mutes the lines that StartStereoMix unmuted. Microphone volumes
// raised by the start keep their new level.
int CXPDevice::StopStereoMix() {
  if (!StereoMixUsable()) return -1;
  SelectSource(static_cast<uint32_t>(m_micSourceId));
  WriteFirst(m_captureMixer, m_stereoMixLine, snd::kControlMute, 1);
  WriteFirst(m_renderMixer, m_renderMicLine, snd::kControlMute, 1);
  WriteFirst(m_renderMixer, m_renderFrontMicLine, snd::kControlMute, 1);
  return 0;
}

}  // namespace ZorvanKiv
