/*
 * Takes decoded voice frames to the playback device. Process follows the format of each incoming
 * frame, runs noise suppression, gain control, volume and voice effects on it in place, hands it
 * to the subclass's WriteToDevice and then passes it to output 0; when there is nothing to play or
 * output is off, a silent buffer can go out instead. The signal processors are created at first
 * use and kept, so the settings made through DoCmd are stored in members and applied at creation
 * or by the setters. Counters and energy codes gather along the way until GetStat reports and
 * clears them.
 */
#include "engine/src/framework/aud_rnd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>

#include "audiodsp/agc.h"
#include "audiodsp/change_voice.h"
#include "audiodsp/dsp.h"
#include "audiodsp/reverb.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/engine_stat.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

using platform::CsLock;

namespace {

// Single bits that one frame can combine: a first frame that also carries audio has 0x2004.
constexpr uint32_t kFlagNormal = 0x4;
constexpr uint32_t kFlagConceal = 0x20;
constexpr uint32_t kFlagBreak = 0x1000;
constexpr uint32_t kFlagFirst = 0x2000;
constexpr uint32_t kFlagSilence = 0x4000;
constexpr uint32_t kFlagEmpty = 0x8000;
constexpr uint32_t kFlagJbFilling = 0x10000;
// With at least 500 ms between codes this covers 180 s or more; after that no codes are added
// until GetStat empties the list.
constexpr size_t kMaxEnergyCodes = 361;

// Shared by all render nodes of the process, so that their debug tables get different file names.
std::atomic<int> g_debugFileNumber{0};
// Also shared by all render nodes: the 500 ms spacing of energy codes in EnergyTick runs across
// them and not per node.
std::atomic<uint32_t> g_lastEnergyTime{0};
std::atomic<bool> g_energyTimeSet{false};
std::atomic<uint32_t> g_nsFailures{0};

int64_t NowSeconds() { return platform::WallUs() / 1000000; }

}  // namespace

void ScaleSamples(int16_t* data, int samples, float gain) {
  if (!data) return;
  for (int i = 0; i < samples; ++i) {
    float v = data[i] * gain;
    // The limits are tested before the cast, because converting a float outside the 16-bit range
    // is undefined. 20000 with gain 2 gives 32767; values in range lose their fraction.
    data[i] = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : static_cast<int16_t>(v);
  }
}

// ---- enable-time record ----

void EnableTimeRecord::Start() {
  CsLock g(m_cs);
  ++m_info.enableCount;
  // A second Start while running counts as an enable but keeps the first start time, so the
  // running period is not cut short. Zero means not running.
  if (m_startSeconds == 0) m_startSeconds = NowSeconds();
}

void EnableTimeRecord::Stop() {
  CsLock g(m_cs);
  // A Stop without a running period adds no time but is still counted as a disable.
  if (m_startSeconds != 0) {
    m_info.totalSeconds += static_cast<uint32_t>(NowSeconds() - m_startSeconds);
    m_startSeconds = 0;
  }
  ++m_info.disableCount;
}

// Both forms report the total including the running period: 5 s stored and 10 s running give 15.
// With reset the running part is moved into the stored total and timing ends until the next Start;
// the total and the counts themselves are kept.
void EnableTimeRecord::Read(Info* out, bool reset) {
  if (!out) return;
  CsLock g(m_cs);
  uint32_t running = m_startSeconds ? static_cast<uint32_t>(NowSeconds() - m_startSeconds) : 0;
  *out = m_info;
  if (reset) {
    m_info.totalSeconds += running;
    m_startSeconds = 0;
    out->totalSeconds = m_info.totalSeconds;
  } else {
    out->totalSeconds += running;
  }
}

void EnableTimeRecord::SetState(int32_t state) {
  CsLock g(m_cs);
  m_info.state = state;
}

// ---- the node ----

CAudRnd::CAudRnd(const char* name) : TNode(name), m_nDebugFileNumber(g_debugFileNumber++) {
  BufAlloc::Init(8192);
  // EnergyTick never goes past this size and clearing keeps the storage, so adding a code does not
  // allocate during playback.
  m_energyCodes.reserve(kMaxEnergyCodes);
}

CAudRnd::~CAudRnd() {
  LeaveStages();
  CloseDebugTable();
  if (m_pSilenceBuf) m_pSilenceBuf->Release();
  for (audiodsp::IDsp* d : {m_pReverb, m_pChangeVoc, m_pNs, m_pAgc})
    if (d) d->Release();
}

// Without a context or status the mode counts as 0, which keeps the noise suppressor in Process
// off.
int CAudRnd::ProcessingMode() const {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  return st ? st->mode.load() : 0;
}

int CAudRnd::GetBufMs() { return m_nSampleRate > 0 && m_nChannels > 0 ? MsOfBytes(GetBufLen()) : 0; }

int CAudRnd::MsOfBytes(int bytes) const {
  if (m_nSampleRate <= 0 || m_nChannels <= 0) return 0;
  // Two bytes per sample: 3840 bytes at 48 kHz stereo are 3840000 / 192000 = 20 ms. The product is
  // 64-bit because an int would overflow from about 2.1 MB.
  return static_cast<int>(static_cast<int64_t>(bytes) * 1000 / (m_nSampleRate * m_nChannels * 2));
}

// In mode 0 an active external player counts as rendering; in the other modes only the node's own
// device does.
bool CAudRnd::QueryRenderSwitch() const {
  if (ProcessingMode() != 0) return m_bOpen.load();
  return m_bOpen.load() || m_bExternalActive.load();
}

// Reads exactly eight entries, so the caller's array must have that many; a null base leaves the
// present ones.
void CAudRnd::SetChannelRecords(TNode* const* base) {
  if (!base) return;
  for (int i = 0; i < 8; ++i) m_pChannelRecords[i] = base[i];
}

int CAudRnd::WriteExternalFarEnd(const void* data, int bytes) {
  if (!m_pFarEnd) return -1;
  CountStat(kStatWi, static_cast<uint32_t>(bytes));
  return m_pFarEnd->WriteRender(data, bytes);
}

void CAudRnd::SetExternalPlayer(IExternalPlayer* obj) {
  m_pExternal.store(obj);
  m_pSavedExternal = obj;
}

// Switching off parks the current player in m_pSavedExternal and switching on puts it back. A
// second switch-off finds no player and leaves the parked one alone.
void CAudRnd::EnableExternalPlayer(bool on) {
  if (on) {
    m_pExternal.store(m_pSavedExternal);
    return;
  }
  if (IExternalPlayer* cur = m_pExternal.load()) {
    m_pSavedExternal = cur;
    m_pExternal.store(nullptr);
    m_bExternalActive.store(false);
    m_nExternalWord = 0;
  }
}

// The result is cleared first, so without a context the caller gets an empty GUID and still a
// return value of 0.
int CAudRnd::GetRenderDeviceId(GUID* out) {
  if (!out) return -1;
  *out = GUID();
  if (m_pCtx) m_pCtx->GetDeviceManager()->GetSelectedDeviceGuid(kDirPlayback, out);
  return 0;
}

void CAudRnd::NotifyDeviceState(int state) {
  if (!m_pCtx) return;
  m_pCtx->NotifyDeviceEvent(state == 1 ? 40 : state == 0 ? 41 : 42, nullptr);
}

void CAudRnd::RestartDevice() {
  Stop();
  Uninit();
  Init();
}

// ---- statistics ----

void CAudRnd::CountStat(int kind, uint32_t n) {
  // Callers need not check the mode: counts are dropped unless the QoS report is on and the mode
  // is 0 or 4. The unit depends on the kind; WriteExternalFarEnd counts bytes, while Process
  // counts frames.
  if (!Q_IsFLQoSEnabled()) return;
  int mode = ProcessingMode();
  if (mode != 0 && mode != 4) return;
  switch (kind) {
    case kStatIn: m_nIn += n; break;
    case kStatOut: m_nOut += n; break;
    case kStatSilence: m_nSilence += n; break;
    case kStatMix: m_nMix += n; break;
    case kStatBad: m_nBad += n; break;
    case kStatWo: m_nWo += n; break;
    case kStatWi: m_nWi += n; break;
    default: break;
  }
}

void CAudRnd::AccumulateEnergy(const uint8_t* data, int bytes) {
  if (!Q_IsFLQoSEnabled() || !data || bytes <= 1) return;
  int mode = ProcessingMode();
  if (mode != 0 && mode != 4) return;
  CsLock g(m_statLock);
  const int16_t* s = reinterpret_cast<const int16_t*>(data);
  // The square of a 16-bit sample is at most 2^30 and fits an int; the sum is 64-bit.
  for (int i = 0; i < bytes / 2; ++i) m_uEnergySum += static_cast<uint64_t>(s[i] * s[i]);
  m_uEnergyCount += static_cast<uint32_t>(bytes / 2);
}

// Process calls this first, even for a null buffer, so the call count and the code intervals go on
// without audio. Each code sums up what was written to the device since the node's last code.
void CAudRnd::EnergyTick() {
  if (!Q_IsFLQoSEnabled()) return;
  ++m_nCalls;
  CsLock g(m_statLock);
  uint32_t now = platform::TickMs32();
  // The very first call sets the starting time, so that the first interval is measured from now
  // and not from zero.
  if (!g_energyTimeSet.exchange(true)) g_lastEnergyTime.store(now);
  if (m_energyCodes.size() >= kMaxEnergyCodes || now - g_lastEnergyTime.load() < 500) return;
  // Code 0 means that no samples arrived, which differs from code 1, samples whose level rounds
  // down to zero. A steady level of 500 gives 4, because it lies from 400 up to 600.
  uint8_t code = 0;
  if (m_uEnergyCount) {
    uint32_t rms = static_cast<uint32_t>(std::sqrt(static_cast<double>(m_uEnergySum / m_uEnergyCount)));
    code = rms == 0 ? 1 : rms < 200 ? 2 : rms < 400 ? 3 : rms < 600 ? 4 : rms < 800 ? 5 : rms < 1000 ? 6 : 7;
  }
  m_energyCodes.push_back(code);
  g_lastEnergyTime.store(now);
  m_uEnergySum = 0;
  m_uEnergyCount = 0;
}

size_t CAudRnd::EnergyCodes() const {
  CsLock g(m_statLock);
  return m_energyCodes.size();
}

void CAudRnd::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  // Returns before anything is cleared, so a call without a text buffer loses no counts.
  if (!text || size <= 0) return;
  CsLock g(m_statLock);
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = false;
  std::string codes;
  for (size_t i = 0; i < m_energyCodes.size(); ++i) {
    if (i) codes += ' ';
    // The codes run from 0 to 7, so one digit holds each.
    codes += static_cast<char>('0' + m_energyCodes[i]);
  }
  m_energyCodes.clear();
  bool external = m_pExternal.load() != nullptr;
  // Read once into locals, so that the choice of the text form and the printed values agree while
  // other threads keep counting.
  uint32_t wi = m_nWi.load(), wo = m_nWo.load();
  if (!external && wi == 0 && wo == 0) {
    std::snprintf(text, size, "enable:%d,energy:%s,mix:%u,bad:%u,silence:%u,in:%u,out:%u",
                  m_bOutputEnabled.load() ? 1 : 0, codes.c_str(), m_nMix.load(), m_nBad.load(), m_nSilence.load(),
                  m_nIn.Get(), m_nOut.Get());
  } else {
    std::snprintf(text, size, "enable:%d,energy:%s,mix:%u,bad:%u,silence:%u,w:%u,wi:%u,wo:%u,in:%u,out:%u",
                  m_bOutputEnabled.load() ? 1 : 0, codes.c_str(), m_nMix.load(), m_nBad.load(), m_nSilence.load(),
                  external ? 1u : 0u, wi, wo, m_nIn.Get(), m_nOut.Get());
  }
  // Taken before ResetCounters. A node that was switched off and received no frames gets 5 without
  // asking GetResult.
  if (grade) *grade = (!m_bOutputEnabled.load() && m_nIn == 0) ? 5 : GetResult();
  // Cleared so that the next report covers only the time after this one.
  m_nSilence = 0;
  m_nMix = 0;
  m_nBad = 0;
  m_nWi = 0;
  m_nWo = 0;
  ResetCounters();
}

// ---- debug table ----

void CAudRnd::CloseDebugTable() {
  if (m_pDebugFile) std::fclose(m_pDebugFile);
  m_pDebugFile = nullptr;
}

// The file is opened with the first row, together with the column titles. If it cannot be opened
// the row is dropped and the next row tries again.
void CAudRnd::WriteDebugRow(CDatBuf* buf, int tick, int detail) {
  if (!m_pDebugFile) {
    // The render debug table goes to "yxlog" in the base folder.
    std::string dir = platform::JoinPath(platform::GetBaseDir(), "yxlog");
    platform::MakeDirs(dir);
    char name[64];
    std::snprintf(name, sizeof(name), "RndOut_%d_%d.txt", static_cast<int>(getpid()), m_nDebugFileNumber);
    m_pDebugFile = std::fopen(platform::JoinPath(dir, name).c_str(), "w");
    if (!m_pDebugFile) return;
    std::fputs("Time \t DsDateLen \t DsDataTimeLen \t Tick \t IsConceal \t bStartPlay \t bInit \t bEnableOutput \t "
               "m_dwCanFillLevelSize \t m_nPlaySampleRate \t m_nPlayChannels \t DataSampleRate \t DataChannel \t "
               "dwFlag \t nlen \t IsNull \t nDsStatus\t DetailTime\n",
               m_pDebugFile);
  }
  char timeText[64];
  FormatLogTime(timeText, sizeof(timeText));
  int rate = 0, ch = 0;
  uint32_t flags = 0;
  int len = 0;
  if (buf) {
    buf->GetFormatPair(&rate, &ch);
    flags = buf->GetFlags();
    len = buf->Length();
  }
  std::fprintf(m_pDebugFile, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\n",
               static_cast<int>(platform::TickMs32()), GetBufLen(), GetBufMs(), tick, (flags & kFlagConceal) ? 1 : 0,
               m_bStarted.load() ? 1 : 0, m_bOpen.load() ? 1 : 0, m_bOutputEnabled.load() ? 1 : 0, detail,
               m_nSampleRate, m_nChannels, rate, ch, static_cast<int>(flags), len, buf ? 0 : 1, detail, timeText);
}

// ---- post-processing and effects ----

void CAudRnd::NsPostProcess(uint8_t* data, int bytes) {
  // Created at the first frame that needs it. If that fails, the audio passes unchanged and the
  // next frame tries again.
  if (!m_pNs && audiodsp::CreateDsp(audiodsp::kDspNoiseSuppression, &m_pNs) != 0) m_pNs = nullptr;
  if (!m_pNs) return;
  if (m_pNs->ProcessInPlace(reinterpret_cast<int16_t*>(data), m_nSampleRate, m_nChannels, bytes / 2) != 0) {
    // Logs the first failure and then every hundredth, because this runs for each frame.
    if (g_nsFailures.fetch_add(1) % 100 == 0)
      LOGE("CAudRnd::WriteToDevice | Error: m_pFeNsxDsp->Process() returns -1.");
  }
}

void CAudRnd::AgcPostProcess(uint8_t* data, int bytes) {
  if (!data || bytes <= 0 || m_nChannels <= 0) return;
  if (!m_pAgc) {
    if (audiodsp::CreateDsp(audiodsp::kDspAgc, &m_pAgc) != 0 || !m_pAgc) {
      m_pAgc = nullptr;
      LOGE("CAudRnd::Create Agc ERROR.\n");
      return;
    }
    // The settings are applied only when the object is created. A later change of target or mode
    // has no effect on an existing one until command 5101 releases it and the next frame makes a
    // new one.
    if (auto* agc = dynamic_cast<audiodsp::IAgc*>(m_pAgc)) {
      if (ProcessingMode() != 0)
        agc->SetConfig(3, 9);
      else if (m_bExternalAgc && m_bExternalPlay.load())
        agc->SetConfig(m_nAgcTarget, 12);
    }
  }
  // The gain control counts samples per channel (the noise suppressor counts all of them).
  m_pAgc->ProcessInPlace(reinterpret_cast<int16_t*>(data), m_nSampleRate, m_nChannels, bytes / 2 / m_nChannels);
}

// True means that m_pChangeVoc exists and accepted the current rate and channel count.
bool CAudRnd::CreateChangeVoc() {
  if (m_pChangeVoc) return true;
  if (audiodsp::CreateDsp(audiodsp::kDspChangeVoice, &m_pChangeVoc) != 0 || !m_pChangeVoc) {
    m_pChangeVoc = nullptr;
    NV_LOG_FIRST(10, NV_LOG_ERROR, "CAudRnd::Create ChangeVoc error.,\n");
    return false;
  }
  auto* cv = dynamic_cast<audiodsp::IChangeVoc*>(m_pChangeVoc);
  if (!cv) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "CAudRnd::Create pChangeVoc error.,\n");
  } else if (!cv->Init(m_nSampleRate, m_nChannels)) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "CAudRnd::Init ChangeVoc error..\n");
    cv = nullptr;
  }
  if (!cv) {
    // A half-made changer is not kept: callers take a non-null pointer as ready for use, and a
    // null one makes the next call try again.
    m_pChangeVoc->Release();
    m_pChangeVoc = nullptr;
    return false;
  }
  // A changer made later takes the pitch and tempo chosen so far.
  cv->SetPitch(m_nPitch);
  cv->SetTempo(m_nTempo);
  return true;
}

bool CAudRnd::CreateReverb() {
  if (m_pReverb) return true;
  if (audiodsp::CreateDsp(audiodsp::kDspReverb, &m_pReverb) != 0 || !m_pReverb) {
    m_pReverb = nullptr;
    return false;
  }
  // A reverb made later takes the mode stored so far, just as the changer takes pitch and tempo.
  if (auto* rv = dynamic_cast<audiodsp::IReverb*>(m_pReverb)) rv->SetMode(m_nReverbMode);
  return true;
}

// Without a voice changer the frame passes unchanged (a failed creation only skips the effect).
int CAudRnd::ChangeVocProcess(uint8_t* data, int len) {
  if (!CreateChangeVoc()) return len;
  return m_pChangeVoc->ProcessInPlace(reinterpret_cast<int16_t*>(data), m_nSampleRate, m_nChannels, len);
}

int CAudRnd::ReverbProcess(uint8_t* data, int len) {
  if (CreateReverb()) m_pReverb->ProcessInPlace(reinterpret_cast<int16_t*>(data), m_nSampleRate, m_nChannels, len);
  return len;
}

// Tells Process whether the voice changer still holds a full frame. A slower tempo gives more
// audio than goes in, so one input frame can lead to several writes.
bool CAudRnd::IsHaveData() {
  if (!m_pChangeVoc) return false;
  auto* cv = dynamic_cast<audiodsp::IChangeVoc*>(m_pChangeVoc);
  if (!cv) {
    LOGE("CAudRnd::IsHaveMoreData pChangeVoc error.,\n");
    return false;
  }
  return cv->HasFrame();
}

int CAudRnd::EffectsProcess(uint8_t* data, int len) {
  // Length 0 is a request to drain: no new input, only a frame the changer has buffered. Process
  // makes it only after IsHaveData has said yes, and a reverb that is on is applied to that frame
  // too.
  if (len == 0) {
    int r = ChangeVocProcess(data, 0);
    if (r > 0 && m_bReverb) ReverbProcess(data, r);
    return r;
  }
  if (!m_bEffects) return 0;
  int r = len;
  if (m_bChangeVoc) {
    r = ChangeVocProcess(data, len);
    // The changer may take in a frame without giving one back yet; 0 tells Process that there is
    // nothing to write this time.
    if (r < 1) return 0;
  }
  if (m_bReverb) ReverbProcess(data, r);
  return r;
}

void CAudRnd::SetReverbMode(int mode) {
  if (!m_bReverb) return;
  // A reverb created here still gets the old mode, and the steps below bring it to the new one.
  CreateReverb();
  if (mode == m_nReverbMode) return;
  if (m_pReverb) {
    m_pReverb->Reset();
    if (auto* rv = dynamic_cast<audiodsp::IReverb*>(m_pReverb)) rv->SetMode(mode);
  }
  // Stored even when no reverb could be made, so that CreateReverb applies it once creation
  // succeeds.
  m_nReverbMode = mode;
  LOGI("CAudRnd::Set m_ReverbMode=%d", mode);
}

// Ignored while the voice changer is off. The new pitch is stored even if no changer could be
// made, and CreateChangeVoc applies it later; the reset drops audio the changer still holds from
// the old pitch.
void CAudRnd::SetVoicePitch(int pitch) {
  LOGI("CAudRnd::Set pitch= %d,src pitch = %d.\n", pitch, m_nPitch);
  if (!m_bChangeVoc) return;
  CreateChangeVoc();
  if (pitch == m_nPitch) return;
  if (m_pChangeVoc) {
    m_pChangeVoc->Reset();
    if (auto* cv = dynamic_cast<audiodsp::IChangeVoc*>(m_pChangeVoc)) cv->SetPitch(pitch);
  }
  m_nPitch = pitch;
  LOGI("CAudRnd::Set Pitch...... ok..\n");
}

// Works like SetVoicePitch, with the same condition that the changer is switched on.
void CAudRnd::SetVoiceTempo(int tempo) {
  LOGI("CAudRnd::SET Tempo = %d, srctempo = %d.\n", tempo, m_nTempo);
  if (!m_bChangeVoc) return;
  CreateChangeVoc();
  if (tempo == m_nTempo) return;
  if (m_pChangeVoc) {
    m_pChangeVoc->Reset();
    if (auto* cv = dynamic_cast<audiodsp::IChangeVoc*>(m_pChangeVoc)) cv->SetTempo(tempo);
  }
  m_nTempo = tempo;
  LOGI("CAudRnd:: Set Tempo...... ok..\n");
}

// Sets pitch, tempo and reverb mode back to 0 along with the objects, so that effects created
// later do not start from the values of an earlier preset.
void CAudRnd::ReleaseEffects() {
  if (!m_bEffects) return;
  if (m_pChangeVoc) m_pChangeVoc->Release();
  m_pChangeVoc = nullptr;
  m_bChangeVoc = false;
  m_nPitch = 0;
  m_nTempo = 0;
  if (m_pReverb) m_pReverb->Release();
  m_pReverb = nullptr;
  m_bReverb = false;
  m_nReverbMode = 0;
  m_bEffects = false;
}

// A mode from 0 to 8 picks a row of the table: mode 3 is pitch -9, tempo -50 and reverb mode 5.
// Any other mode releases the effects.
int CAudRnd::SetVoiceEffectsMode(int mode) {
  LOGI("CAudRnd:: SetVoiceEffectsMode %d.", mode);
  struct Preset {
    bool changeVoc, reverb;
    int pitch, tempo, reverbMode;
  };
  static const Preset kPresets[9] = {
      {false, true, 0, 0, 4},   {false, true, 0, 0, 5},  {true, false, -10, -30, 0},
      {true, true, -9, -50, 5}, {true, false, 9, 0, 0},  {true, false, -9, 0, 0},
      {true, false, -3, -30, 0}, {true, false, 4, 0, 0}, {true, false, 7, 30, 0},
  };
  if (mode < 0 || mode > 8) {
    ReleaseEffects();
    return 0;
  }
  const Preset& p = kPresets[mode];
  // The switches must be set before the setters below, which ignore calls while their effect is
  // off.
  m_bEffects = true;
  m_bChangeVoc = p.changeVoc;
  m_bReverb = p.reverb;
  if (p.reverb) SetReverbMode(p.reverbMode);
  if (p.changeVoc) {
    SetVoicePitch(p.pitch);
    SetVoiceTempo(p.tempo);
  }
  return 0;
}

// ---- the render chain ----

int CAudRnd::Process(CDatBuf* buf) {
  // Handles one frame; r, len and play decide what becomes of it. A null buffer ends here with -1,
  // after the energy tick and the debug row.
  EnergyTick();
  if (m_bDebugTable) WriteDebugRow(buf, -100, 0);
  if (!buf) return -1;
  // Made once and used again for every silent tick. If the pool has no buffer, the frame counts as
  // bad and the next call tries again.
  if (!m_pSilenceBuf) {
    if (GetBuf(&m_pSilenceBuf) != 0 || !m_pSilenceBuf) {
      m_pSilenceBuf = nullptr;
      CountStat(kStatBad, 1);
      return -1;
    }
    m_pSilenceBuf->SetLength(0);
    m_pSilenceBuf->AddFlags(kFlagSilence);
    m_pSilenceBuf->SetProducerId(GetId());
  }
  int rate = 0, channels = 0;
  buf->GetFormatPair(&rate, &channels);
  if (rate != m_nSampleRate || channels != m_nChannels) SetFormat(rate, channels);

  uint8_t* data = nullptr;
  int len = 0;
  buf->GetData(&data, &len);
  uint32_t flags = buf->GetFlags();
  // With effects on, an empty frame becomes a frame of zeros. The changer and reverb then keep
  // getting input and can play out their tail, and EffectsProcess does not mistake it for a drain
  // request.
  if (len == 0 && m_bEffects && data && buf->GetCapacity() >= m_nFrameBytes && m_nFrameBytes > 0) {
    std::memset(data, 0, m_nFrameBytes);
    buf->SetLength(m_nFrameBytes);
    len = m_nFrameBytes;
  }
  CAudioVolume* meter = m_pCtx ? m_pCtx->GetOutputMeter() : nullptr;
  // A frame with no flags, or only the empty flag, carries nothing to play, and the -1 says so.
  // With effects on, not even silence is written for it.
  if (flags == 0 || flags == kFlagEmpty) {
    if (meter) meter->ResetMeter();
    if (!m_bEffects) {
      CountStat(kStatSilence, 1);
      FillSilence(kFlagEmpty);
    }
    return -1;
  }
  m_uLastUid = buf->GetUid();

  bool play = true;
  if (len == 0) {
    // A break without data is counted as bad and ends here: no silence for the device, nothing for
    // output 0.
    if (flags & kFlagBreak) {
      CountStat(kStatBad, 1);
      return 0;
    }
    if (meter) meter->ResetMeter();
    CountStat(kStatSilence, 1);
    // The next node gets the silent buffer only when FillSilence returns 0 and the frame is not
    // marked as jitter buffer filling.
    if (FillSilence(flags) != 0 || (flags & kFlagJbFilling)) return 0;
    play = false;
  } else if (!m_bOutputEnabled.load()) {
    // With output disabled the device gets nothing, but the silent buffer still goes to output 0
    // in place of the frame.
    play = false;
  }

  if (play) {
    EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
    if (flags & kFlagFirst) {
      if (st && st->farEndOn.load() && m_pFarEnd) m_pFarEnd->PushFrame(1, static_cast<uint32_t>(GetId()), nullptr, 0, 0, 0);
      m_nRestart = 1;
      m_bFirstData = true;
      // A first frame without the normal flag only announces the start, so silence is played and
      // its data is not used.
      if (!(flags & kFlagNormal)) {
        if (meter) meter->ResetMeter();
        CountStat(kStatSilence, 1);
        FillSilence(kFlagEmpty);
        return 0;
      }
    }
    if (!(flags & kFlagEmpty)) CountStat(kStatIn, 1);
    if (st) st->renderNodeId = GetId();
    // Gain control comes before the volume here; the other way round it would work against the
    // volume that was chosen.
    if (ProcessingMode() != 0) {
      NsPostProcess(data, len);
      AgcPostProcess(data, len);
    }
    // Works on the buffer itself, so output 0 gets the scaled samples as well.
    if (m_nVolumePercent != 100) ScaleSamples(reinterpret_cast<int16_t*>(data), len / 2, m_nVolumePercent / 100.0f);
    // Starts at 0 so that the write loop below runs once when no effects are on.
    int r = 0;
    if (m_bEffects) {
      r = EffectsProcess(data, len);
      if (r == 0) {
        CountStat(kStatBad, 1);
        return 0;
      }
      if (r != len) {
        LOGI("CAudRnd::Change Voc may be error...ret = %d,nLen = %d.\n", r, len);
        // The changer may return another length than it was given; it becomes the write length,
        // limited to what the buffer can hold.
        len = std::min(r, buf->GetCapacity());
      }
    }
    if (ProcessingMode() == 0 && m_bExternalPlay.load() && m_pExternal.load() && m_bExternalAgc)
      AgcPostProcess(data, len);
    // Writes the frame, then drains the changer into the same buffer and writes again for as long
    // as a full frame is waiting. A negative drain result ends the loop.
    while (r >= 0) {
      if (meter) meter->UpdateMeter(reinterpret_cast<const int16_t*>(data), len);
      EngineStatEx::GetInstance()->OnPlayVoice();
      if (!(flags & kFlagEmpty)) CountStat(kStatOut, 1);
      AccumulateEnergy(data, len);
      int written = 0;
      WriteToDevice(data, len, &written, 0);
      if (!IsHaveData()) break;
      r = EffectsProcess(data, 0);
      if (r != len) {
        LOGI("CAudRnd::Change Voc may be error...ret = %d,nLen = %d.\n", r, len);
        len = std::max(0, std::min(r, buf->GetCapacity()));
      }
    }
    buf->SetProducerId(GetId());
    Output(kOutputData, 0, buf);
    return 0;
  }
  // One frame long in the current format, so that the next node keeps its timing, and no longer
  // than the block it sits in.
  m_pSilenceBuf->SetLength(std::min(std::max(m_nFrameBytes, 0), m_pSilenceBuf->GetCapacity()));
  Output(kOutputData, 0, m_pSilenceBuf);
  return 0;
}

// ---- commands ----

int CAudRnd::DoCmd(CDatBuf* buf) {
  EngineCmd* rec = GetCmdRecord(buf);
  if (!rec) return -1;
  // Only the first six characters of the name are compared, so one command can reach several
  // render nodes. Commands for others are passed on untouched.
  if (CompareNodeNamePrefix(rec->to, GetName(), 6) != 0) {
    Output(kOutputCmd, 0, buf);
    return 0;
  }
  switch (rec->cmdId) {
    case ENG_EVT_ENABLE_RENDER: {
      TraceKey key;
      bool enable = CmdSwitch(*rec, &key);  // data form (trace key and switch) or bool form
      LOGI("[info] audcap enableRnd %d, tracename:%s, traceid:%u\n", enable, key.name, key.id);
      // The bool form carries no trace name, and an earlier key then stays in place.
      if (key.name[0]) m_traceKey = key;
      if (enable)
        m_enableTime.Start();
      else
        m_enableTime.Stop();
      EnableOutput(enable);
      bool traced = key.name[0] != '\0';
      if (!enable) {
        if (IExternalPlayer* ext = m_pExternal.load()) {
          if (traced) Q_SubProcess(&key, "EventAudRnd", "wwise stop play");
          ext->Stop();
          m_bExternalActive.store(false);
          m_nExternalWord = 0;
        }
      }
      if (traced) Q_SubReturn(&key, "EventAudRnd", 0, 5, "%s", enable ? "enable" : "disable");
      break;
    }
    case ENG_EVT_SET_FORMAT: {
      int32_t v[2] = {0, 0};
      if (rec->param.data.len >= sizeof(v)) std::memcpy(v, rec->param.data.bytes, sizeof(v));
      SetFormat(v[0], v[1]);
      break;
    }
    case ENG_EVT_SET_VOLUME:
      SetVolume(rec->param.nValue);
      break;
    case ENG_EVT_RESTART_RENDER:
      RestartDevice();
      break;
    case 4038:
      m_bDebugTable = rec->param.bValue != 0;
      if (!m_bDebugTable) {
        CloseDebugTable();
        // A new number, so that the next table does not overwrite the one just closed.
        m_nDebugFileNumber = g_debugFileNumber++;
      }
      break;
    case ENG_EVT_SET_DEVICE:
      // The name prefix can match several nodes, so the id picks the one that is meant.
      if (rec->toId == GetId()) m_pDeviceValue = rec->param.pValue;
      break;
    case ENG_EVT_ENABLE_REVERB:
      // Sets both switches together, so turning the reverb off also takes the voice changer out of
      // Process.
      m_bReverb = m_bEffects = rec->param.bValue != 0;
      LOGI("CAudRnd::DoCmd ENG_EVT_ENABLE_REVERB. receive cmd ={m_bEnableReverb:%s}. However we ignore it.",
           m_bReverb ? "true" : "false");
      break;
    case ENG_EVT_SET_REVERB_MODE:
      SetReverbMode(rec->param.nValue);
      break;
    case ENG_EVT_RELEASE_EFFECTS:
      ReleaseEffects();
      break;
    case 5059:
      m_uOption5059 = rec->param.bValue;
      break;
    case 5071:
      m_bTmwMix = rec->param.bValue != 0;
      LOGI("AudRnd::MixEnd set m_bTmwMix=%d", m_bTmwMix);
      break;
    case 5073:
      SetMixOption(rec->param.bValue != 0);
      break;
    case 5098:
      m_bExternalPlay.store(rec->param.bValue != 0);
      // The node's own device is stopped when the external player takes over.
      if (m_bExternalPlay.load() && m_bOpen.load()) Stop();
      LOGI("AudRnd::set wwise flag = %d.\n", m_bExternalPlay.load());
      break;
    case 5099:
      m_bExternalAgc = rec->param.bValue != 0;
      break;
    case 5100:
      m_nAgcTarget = rec->param.nValue;
      break;
    case 5101:
      // The next frame that needs gain control creates a new object with the target and mode valid
      // then.
      if (m_pAgc) m_pAgc->Release();
      m_pAgc = nullptr;
      break;
    default:
      // An unknown command is not passed on, unlike the handled ones, which go to the command
      // output below.
      return -1;
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

}  // namespace ZorvanKiv
