#include "engine/src/libAudioDevice/AudRndDs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "audiodsp/audio_util.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace snd = platform::sound;

namespace {

constexpr int kCodeOpen = 1005;
constexpr int kCodeStall = 1006;
constexpr int kCodeDevice = 1007;
constexpr int kCodeOverfull = 1028;
constexpr int kMaxWrite = 8192;
constexpr int kSilenceStop = 50;      // one second of silent frames
constexpr int kFinalSilenceStop = 20;
constexpr uint32_t kFlagEos = 0x2;
constexpr uint32_t kFlagEmpty = 0x8000;

uint32_t ChannelMask(int channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return 0;
  }
}

}  // namespace

AudRndDs* CreateAudRndDs() { return new (std::nothrow) AudRndDs(); }

AudRndDs::AudRndDs() : CAudRnd("AudRndDs") { SetFormat(16000, 1); }

AudRndDs::~AudRndDs() {
  LeaveStages();
  if (m_bOpen.load()) Uninit();
}

void AudRndDs::ReportError(const char* step, int code, int result) {
  const int err = errno;
  if (!m_pCtx || std::find(m_reportedSteps.begin(), m_reportedSteps.end(), step) != m_reportedSteps.end()) return;
  m_reportedSteps.push_back(step);
  const std::string text =
      m_pCtx->GetDeviceManager()->NodeErrorText(kDirPlayback, "AudRndDs", step, m_nSampleRate, result, err);
  m_pCtx->ReportError(code, text.c_str());
}

void AudRndDs::ResetPositions() {
  m_uWritePos = 0;
  m_uLastWriteCursor = 0;
  m_uLastPlayCursor = 0;
  m_nSilentWrites = 0;
  m_uFirstWriteTime = 0;
  m_bStarted.store(false);
  m_nRestart = 1;
}

int AudRndDs::Init() {
  if (m_bOpen.load()) return 0;
  GUID guid;
  GetRenderDeviceId(&guid);
  std::wstring guidText = snd::GuidText(guid);
  NV_LOG_FIRST(10, NV_LOG_INFO, " DSO,InitDevice, GUID %ls", guidText.c_str());
  int step = 1;
  int32_t hr = snd::Card().OpenPlaybackDevice(&guid, &m_directSound);
  if (hr != snd::kOk) {
    ReportError("Init::DirectSoundCreate", kCodeOpen, hr);
  } else {
    // Steps 2 and 3 (cooperative window and level) have nothing to do on this platform.
    step = 4;
    hr = m_directSound->CreateBuffer(snd::PcmFormat(m_nSampleRate, static_cast<uint16_t>(m_nChannels)),
                                     m_uBufferBytes, &m_playBuffer);
    if (hr != snd::kOk) {
      // More than two channels (or a card that wants it) take the extensible form.
      step = 5;
      hr = m_directSound->CreateBuffer(
          snd::ExtensibleFormat(m_nSampleRate, static_cast<uint16_t>(m_nChannels), snd::kSubFormatPcm, 16, 0,
                                ChannelMask(m_nChannels)),
          m_uBufferBytes, &m_playBuffer);
      if (hr != snd::kOk) ReportError("Init::CreateSoundBuffer", kCodeOpen, hr);
    }
  }
  if (!m_playBuffer) {
    m_directSound.reset();
    NV_LOG_FIRST(30, NV_LOG_ERROR,
                 " DSO,Init Error,WAVEFORMATEX, nChannels=%d nSamplesRate=%d hr=%d,nStep=%d,LastErrNo=%d\n",
                 m_nChannels, m_nSampleRate, hr, step, errno);
    return -1;
  }
  NV_LOG_FIRST(30, NV_LOG_INFO, " DSO,Init Ok,WAVEFORMATEX, nChannels=%d nSamplesRate=%d", m_nChannels,
               m_nSampleRate);
  // 20 ms in whole samples; at rates that are no multiple of 50 the silent frames alternate in
  // length so that they keep to the clock.
  m_nFrameBytes = (m_nSampleRate * m_nChannels * 40 / 1000) / m_nBlockAlign * m_nBlockAlign;
  m_uBytesPerMs = static_cast<uint32_t>(m_nFrameBytes / 20);
  m_silenceFrames.Reset(m_nSampleRate, m_nBlockAlign);
  ResetPositions();
  m_bOpen.store(true);
  SetVolume(m_pCtx ? m_pCtx->GetRenderVolume() : 0xFF00);
  return 0;
}

int AudRndDs::Uninit() {
  m_bOpen.store(false);
  if (m_bStarted.load()) Stop();
  m_playBuffer.reset();
  m_directSound.reset();
  ResetPositions();
  return 0;
}

bool AudRndDs::SetFormat(int rate, int channels) {
  if (rate < 8000 || rate > 48000 || channels < 1 || channels > 8) {
    LOGE(" AudRndDs::SetFormat  Error nSampleRate=%d,  nChannels=%d\n", rate, channels);
    return false;
  }
  if (rate == m_nSampleRate && channels == m_nChannels) return true;
  m_nSampleRate = rate;
  m_nChannels = channels;
  m_nBlockAlign = channels * 2;
  m_uBufferBytes = static_cast<uint32_t>(rate * channels * 2);
  m_uCanFillLevel = m_uBufferBytes * 120 / 1000;
  m_uNeedFillLevel = m_uBufferBytes * 80 / 1000;
  if (m_bOpen.load()) RestartDevice();
  return true;
}

void AudRndDs::EnableOutput(bool on) {
  if (m_bOutputEnabled.load() == on) return;
  m_bOutputEnabled.store(on);
  if (!on && m_bStarted.load()) Stop();
}

int AudRndDs::SetVolume(int volume) {
  if (!m_playBuffer || volume < 0) return -1;
  int v = std::min(volume, 65535);
  float db = -100.0f;
  if (v > 0) {
    audioutil::IAudioUtil* util = audioutil::GetAudioUtil();
    if (util) db = util->GainToDb(v / 65535.0f);
  }
  int32_t hundredths = static_cast<int32_t>(std::max(-100.0f, db) * 100.0f);
  return m_playBuffer->SetVolume(hundredths) == snd::kOk ? 0 : -1;
}

int AudRndDs::DSOSyncPositions(int* queued) {
  if (!m_playBuffer) return -1;
  if (queued) *queued = 0;
  uint32_t play = 0, write = 0;
  int32_t hr = m_playBuffer->GetCurrentPosition(&play, &write);
  if (hr != snd::kOk) {
    NV_LOG_FIRST(30, NV_LOG_ERROR,
                 " AudRndDs::DSOSyncPositions GetCurrentPosition Error! nChannels=%d nSamplesRate=%d hr=%d LastErrNo=%d",
                 m_nChannels, m_nSampleRate, hr, errno);
    return -1;
  }
  if (play >= m_uBufferBytes || write >= m_uBufferBytes) return -1;
  m_uPlayCursor = play;
  m_uWriteCursor = write;
  // Our write position fell behind the device's write cursor: what we queued was played.
  if (m_uWritePos < write && m_uBufferBytes - write + m_uWritePos > m_uBufferBytes / 2) {
    Stop();
    return -1;
  }
  int64_t q = static_cast<int64_t>(m_uWritePos) - play;
  if (q < 0) q += m_uBufferBytes;
  if (q > m_uBufferBytes / 2) {
    uint32_t restart = 10 * m_uBytesPerMs;
    restart -= restart % static_cast<uint32_t>(m_nBlockAlign);
    m_uWritePos = (m_uLastPlayCursor + restart) % m_uBufferBytes;
    q = restart;
  }
  m_uLastWriteCursor = write;
  m_uLastPlayCursor = play;
  if (queued) *queued = static_cast<int>(q);
  return 0;
}

int AudRndDs::GetBufLen() {
  if (m_uFirstWriteTime == 0) return 0;
  int q = 0;
  if (DSOSyncPositions(&q) != 0) return 0;
  if (static_cast<uint32_t>(q) > m_uBufferBytes / 2) ReportError("GetBufLen", kCodeOverfull, q);
  return q;
}

int AudRndDs::LockRegion(uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2, uint32_t* n2) {
  int32_t hr = m_playBuffer->Lock(offset, bytes, p1, n1, p2, n2);
  if (hr == snd::kErrBufferLost) {
    m_playBuffer->Restore();
    hr = m_playBuffer->Lock(offset, bytes, p1, n1, p2, n2);
  }
  return hr;
}

void AudRndDs::SyncFarEnd() {
  if (!m_pFarEnd || !m_bStarted.load()) return;
  if (m_pFarEnd->TakeSyncRequest(0) || m_pFarEnd->TakeNewData(GetId())) AEC_SyncPlayCaptureDelay();
}

int AudRndDs::WriteToDevice(const uint8_t* data, int bytes, int* queued, int silent) {
  if (m_uBufferBytes == 0 || bytes < 1 || bytes > kMaxWrite || !m_playBuffer || !m_bOutputEnabled.load()) {
    NV_LOG_FIRST(100, NV_LOG_ERROR, " AudRndDs::WriteToDevice, nLen=%d, frameType=%d, m_pBuffer=%p,m_bOutputEnabled=%d",
                 bytes, silent, static_cast<void*>(m_playBuffer.get()), m_bOutputEnabled.load() ? 1 : 0);
    return -1;
  }
  if (!silent && !data) return -1;
  // Only whole sample frames go into the ring: a stray byte would shift every later sample.
  bytes -= bytes % m_nBlockAlign;
  if (bytes == 0) return -1;
  if (!silent && bytes != m_nFrameBytes) m_nFrameBytes = bytes;
  int q = 0;
  if (DSOSyncPositions(&q) != 0) return -1;
  if (static_cast<uint64_t>(q) + bytes > static_cast<uint64_t>(m_uBufferBytes) * 8 / 10) return -1;
  if (!silent && m_nRestart && m_pFarEnd && !m_pFarEnd->IsEnabled()) {
    m_nRestart = 0;
    m_uWritePos = m_uPlayCursor;
  }
  SyncFarEnd();
  if (queued) *queued = q;
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  int32_t hr = LockRegion(m_uWritePos, static_cast<uint32_t>(bytes), &p1, &n1, &p2, &n2);
  if (hr != snd::kOk) {
    ReportError("Lock", kCodeDevice, hr);
    LOGE(" AudRndDs::WriteToDevice Lock Buffer Error !!!!\n");
    return -1;
  }
  bool feed = m_bStarted.load() && m_pFarEnd;
  if (!silent) {
    m_nSilentWrites = 0;
    std::memcpy(p1, data, n1);
    if (n2) std::memcpy(p2, data + n1, n2);
    if (feed) m_pFarEnd->WriteRender(data, bytes);
  } else {
    ++m_nSilentWrites;
    std::memset(p1, 0, n1);
    if (n2) std::memset(p2, 0, n2);
    if (feed) {
      m_pFarEnd->WriteRender(p1, static_cast<int>(n1));
      if (n2) m_pFarEnd->WriteRender(p2, static_cast<int>(n2));
    }
  }
  m_playBuffer->Unlock(p1, n1, p2, n2);
  q += bytes;
  m_uWritePos = (m_uWritePos + static_cast<uint32_t>(bytes)) % m_uBufferBytes;

  if (m_uFirstWriteTime == 0) m_uFirstWriteTime = std::max<uint32_t>(1, platform::TickMs32());
  if (!m_bStarted.load() && m_bOpen.load() && static_cast<uint32_t>(q) >= m_uNeedFillLevel) {
    Start();
  } else if (m_nSilentWrites >= kSilenceStop) {
    Stop();
  }
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (st && st->farEndOn.load() && st->renderNodeId.load() == GetId()) st->renderDelayMs = MsOfBytes(q);
  return 0;
}

int AudRndDs::FillSilence(uint32_t flags) {
  if ((flags & kFlagEmpty) && !m_bStarted.load()) return 2;
  int q = 0;
  int bytes = m_silenceFrames.Next();
  if (bytes <= 0) bytes = m_nFrameBytes;
  WriteToDevice(nullptr, bytes, &q, 1);
  if (flags & (kFlagEmpty | kFlagEos)) {
    FinalPlay();
    if (m_nSilentWrites > kFinalSilenceStop) Stop();
  }
  return 0;
}

void AudRndDs::FinalPlay() {
  if (m_bFinalPlayDone || !m_playBuffer) return;
  uint32_t free = m_uBufferBytes - static_cast<uint32_t>(GetBufLen());
  free -= free % static_cast<uint32_t>(m_nBlockAlign);
  if (free == 0) {
    m_bFinalPlayDone = true;
    return;
  }
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  int32_t hr = m_playBuffer->Lock(m_uWritePos, free, &p1, &n1, &p2, &n2);
  if (hr != snd::kOk) {
    NV_LOG_FIRST(30, NV_LOG_ERROR, " AudRndDs::FinalPlay Error! nChannels=%d nSamplesRate=%d hr=%d LastErrNo=%d",
                 m_nChannels, m_nSampleRate, hr, errno);
    return;
  }
  std::memset(p1, 0, n1);
  if (n2) std::memset(p2, 0, n2);
  m_playBuffer->Unlock(p1, n1, p2, n2);
  m_bFinalPlayDone = true;
}

uint32_t AudRndDs::GetDsStatus() {
  uint32_t status = 0;
  if (m_playBuffer && m_playBuffer->GetStatus(&status) == snd::kOk) {
    m_nStatusFailures = 0;
    return status;
  }
  if (++m_nStatusFailures > 200) {
    NV_LOG_FIRST(10, NV_LOG_INFO, " AudRndDs::GetDsStatus the ds is stop! %x,restart", status);
    m_nStatusFailures = 0;
    m_bStarted.store(true);
    RestartDevice();
  }
  return 0;
}

bool AudRndDs::CanFillData() {
  if (DebugTableOn()) WriteDebugRow(nullptr, static_cast<int>(m_uCanFillLevel), static_cast<int>(GetDsStatus()));
  if (!m_bOpen.load() || !m_bOutputEnabled.load()) return false;
  const int q = GetBufLen();
  if (static_cast<uint32_t>(q) <= m_uCanFillLevel) {
    m_nFillRefusals = 0;
    return true;
  }
  if (++m_nFillRefusals > 100) {
    ReportError("CanFillData", kCodeStall, m_nFillRefusals);
    NV_LOG_FIRST(100, NV_LOG_ERROR, " AudRndDs::CanFillData m_nGetFailCount, err %x,restart", m_nFillRefusals);
    m_nFillRefusals = 0;
    RestartDevice();
    return true;
  }
  if (MsOfBytes(q) > 100) {
    if (m_playBuffer && !(GetDsStatus() & snd::kStatusPlaying)) {
      ReportError("GetDsStatus", kCodeStall, 0);
      NV_LOG_FIRST(100, NV_LOG_ERROR, " AudRndDs::CanFillData GetDsStatus, err %x,restart", 0);
      m_bStarted.store(false);
    }
    if (!m_bStarted.load()) {
      NV_LOG_FIRST(100, NV_LOG_INFO, " AudRndDs::CanFillData, Start %x", 0);
      Start();
    }
  }
  return false;
}

bool AudRndDs::IsNeedFillData() {
  if (!m_bOpen.load() || !m_bOutputEnabled.load()) return false;
  int q = GetBufLen();
  if (static_cast<uint32_t>(q) <= m_uNeedFillLevel) return true;
  if (m_bStarted.load()) return false;
  if (q == 0) return true;
  if (MsOfBytes(q) > 100) {
    ReportError("IsNeedFillData", kCodeStall, q);
    NV_LOG_FIRST(10, NV_LOG_INFO, " AudRndDs::IsNeedFillData, Start %x", q);
    Start();
  }
  return false;
}

bool AudRndDs::Start() {
  if (!m_bOpen.load() && Init() != 0) {
    m_enableTime.SetState(static_cast<int32_t>(0x80000009u));
    NotifyDeviceState(0);
    return false;
  }
  if (!m_playBuffer) {
    m_enableTime.SetState(static_cast<int32_t>(0x8000000Au));
    NotifyDeviceState(0);
    return false;
  }
  int32_t hr = m_playBuffer->Play();
  if (hr != snd::kOk) {
    NV_LOG_FIRST(30, NV_LOG_ERROR, " AudRndDs::Start Error! nChannels=%d nSamplesRate=%d hr=%d,LastErrNo=%d",
                 m_nChannels, m_nSampleRate, hr, errno);
    ReportError("Start", kCodeDevice, hr);
    m_enableTime.SetState(hr);
    NotifyDeviceState(0);
    return false;
  }
  m_bStarted.store(true);
  m_bFinalPlayDone = false;
  NotifyDeviceState(1);
  if (m_pFarEnd) m_pFarEnd->RequestSync(0);
  return true;
}

bool AudRndDs::Stop() {
  if (!m_bStarted.load()) return true;
  if (!m_playBuffer) return false;
  int32_t hr = m_playBuffer->Stop();
  if (hr != snd::kOk) {
    ReportError("Stop", kCodeDevice, hr);
    NV_LOG_FIRST(30, NV_LOG_ERROR,
                 " AudRndDs::Stop m_pBuffer->Stop Error! nChannels=%d nSamplesRate=%d hr=%d LastErrNo=%d", m_nChannels,
                 m_nSampleRate, hr, errno);
  } else {
    m_bStarted.store(false);
  }
  hr = m_playBuffer->SetCurrentPosition(0);
  if (hr != snd::kOk)
    NV_LOG_FIRST(30, NV_LOG_ERROR,
                 " AudRndDs::Stop m_pBuffer->SetCurrentPosition Error! nChannels=%d nSamplesRate=%d hr=%d LastErrNo=%d",
                 m_nChannels, m_nSampleRate, hr, errno);
  if (m_bStarted.load()) return false;
  Flush();
  ResetPositions();
  NotifyDeviceState(-1);
  return true;
}

void AudRndDs::Flush() {
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  int32_t hr = m_playBuffer->Lock(0, m_uBufferBytes, &p1, &n1, &p2, &n2);
  if (hr != snd::kOk) {
    ReportError("Flush", kCodeDevice, hr);
    NV_LOG_FIRST(30, NV_LOG_ERROR, " AudRndDs::Flush Error! nChannels=%d nSamplesRate=%d hr=%d LastErrNo=%d",
                 m_nChannels, m_nSampleRate, hr, errno);
    return;
  }
  std::memset(p1, 0, n1);
  if (n2) std::memset(p2, 0, n2);
  m_playBuffer->Unlock(p1, n1, p2, n2);
}

// Makes the far end hold what the device will still play, so that the echo reference lines up
// with the sound that leaves the speaker (the stale reference goes, so a second request never
// puts the same audio in twice).
void AudRndDs::AEC_SyncPlayCaptureDelay() {
  if (!m_pFarEnd || !m_pFarEnd->IsEnabled()) return;
  m_pFarEnd->PushFrame(1, static_cast<uint32_t>(GetId()), nullptr, 0, 0, 0);
  int n = 0;
  DSOSyncPositions(&n);
  if (n == 0 || !m_playBuffer) return;
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  int32_t hr = LockRegion(m_uLastPlayCursor, static_cast<uint32_t>(n), &p1, &n1, &p2, &n2);
  int n2nd = 0;
  if (hr != snd::kOk) {
    DSOSyncPositions(&n2nd);
    if (n2nd > 0) hr = LockRegion(m_uLastPlayCursor, static_cast<uint32_t>(n2nd), &p1, &n1, &p2, &n2);
  }
  // Room for the whole device buffer from the first re-alignment on.
  if (m_realign.capacity() < m_uBufferBytes) m_realign.reserve(m_uBufferBytes);
  m_realign.assign(static_cast<size_t>(std::max(n, n2nd)), 0);
  if (hr == snd::kOk) {
    std::memcpy(m_realign.data(), p1, std::min<size_t>(n1, m_realign.size()));
    if (n2 && n1 < m_realign.size()) std::memcpy(m_realign.data() + n1, p2, std::min<size_t>(n2, m_realign.size() - n1));
    m_playBuffer->Unlock(p1, n1, p2, n2);
  } else {
    NV_LOG_FIRST(100, NV_LOG_WARNING, "[WARNING] DSOut -- Buffer Lost !!!!\n");
  }
  m_pFarEnd->Realign(m_realign.data(), static_cast<int>(m_realign.size()));
}

}  // namespace ZorvanKiv
