#include "engine/src/libAudioDevice/AudCapDs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace snd = platform::sound;

namespace {

constexpr int kCodeLock = 1008;
constexpr int kCodeOverflow = 1009;
constexpr int kAttempts = 10;
std::atomic<int> g_testFrameBytes{0};  // fixed at the first test read of the process

}  // namespace

CAudCapDs* CreateAudCapDs() { return new (std::nothrow) CAudCapDs(); }

CAudCapDs::CAudCapDs() : CAudCap("AudCapDs") {}

CAudCapDs::~CAudCapDs() {
  LeaveStages();
  UnInit();
}

void CAudCapDs::ReportError(const char* step, int code, int result) {
  const int err = errno;
  if (!m_pCtx || std::find(m_reportedSteps.begin(), m_reportedSteps.end(), step) != m_reportedSteps.end()) return;
  m_reportedSteps.push_back(step);
  const std::string text =
      m_pCtx->GetDeviceManager()->NodeErrorText(kDirCapture, "CAudCapDs", step, m_nSampleRate, result, err);
  m_pCtx->ReportError(code, text.c_str());
}

bool CAudCapDs::SetFormat(int rate, int channels, int) {
  if (rate < 8000 || rate > 48000 || channels < 1 || channels > 8) return false;
  if ((rate == m_nSampleRate && channels == m_nChannels) || m_bCompatibleMode) return true;
  m_nSampleRate = rate;
  m_nChannels = channels;
  if (m_bInitialized && m_captureBuffer) RestartCapture();
  return true;
}

int CAudCapDs::Init() {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (st) {
    // A node that fell behind three times stays in compatible mode for its later opens.
    m_bCompatibleMode = (st->windows10.load() && st->conexantCapture.load()) || m_bForcedCompatible;
    LOGI("[SystemInfo] VistaOrWin7 System %d\n", st->vistaOrLater.load());
    LOGI("[SystemInfo] Win10 System %d\n", st->windows10.load());
    LOGI("[SystemInfo] ConexantSoundCard %d\n", st->conexantCapture.load());
    LOGI("[SystemInfo] CAudCapDs bCompatibleMode:%d\n", m_bCompatibleMode);
  }
  GUID guid;
  GetCaptureDeviceId(&guid);
  std::wstring guidText = snd::GuidText(guid);
  int32_t hr = snd::Card().OpenCaptureDevice(&guid, &m_captureDevice);
  NV_LOG_FIRST(10, NV_LOG_INFO, "%p DirectSoundCaptureCreate, %ls", static_cast<void*>(this), guidText.c_str());
  if (hr != snd::kOk) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p DirectSoundCaptureCreate, %ls error, errno=%d, hr=%x!", static_cast<void*>(this),
                 guidText.c_str(), errno, hr);
    return -1;
  }
  if (m_bCompatibleMode || m_nSampleRate == 0 || m_nChannels == 0) {
    m_nSampleRate = kDefaultRate;
    m_nChannels = kDefaultChannels;
  }
  m_nBlockAlign = m_nChannels * 2;
  snd::WaveFormat wfx = snd::PcmFormat(m_nSampleRate, static_cast<uint16_t>(m_nChannels));
  m_nBufferBytes = m_nSampleRate * m_nChannels * 6;
  m_nBytesPerMs = m_nBlockAlign * m_nSampleRate / 1000;
  m_frames.Reset(m_nSampleRate, m_nBlockAlign);
  m_nFrameBytes = m_frames.Peek();
  NV_LOG_FIRST(10, NV_LOG_INFO, "Before CreateCaptureBuffer wfx.nChannels=%d wfx.nSamplesPerSec=%d wfx.wBitsPerSample=%d",
               m_nChannels, m_nSampleRate, 16);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    hr = m_captureDevice->CreateBuffer(wfx, static_cast<uint32_t>(m_nBufferBytes), &m_captureBuffer);
    if (hr == snd::kOk) break;
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CreateCaptureBuffer error!, hr=%d error erc=%d", static_cast<void*>(this), hr,
                 errno);
    m_captureBuffer.reset();
    m_captureDevice.reset();
    platform::SleepMs(10);
    hr = snd::Card().OpenCaptureDevice(&guid, &m_captureDevice);
    if (hr != snd::kOk) {
      NV_LOG_FIRST(10, NV_LOG_ERROR, "%p after CreateCaptureBuffer DirectSoundCaptureCreate, %ls error!",
                   static_cast<void*>(this), guidText.c_str());
      return hr;
    }
  }
  LOGI("%p After DirectSoundCaptureCreate, m_pDevice = %p", static_cast<void*>(this),
       static_cast<void*>(m_captureDevice.get()));
  m_nReadPos = 0;
  m_bStarted.store(false);
  m_bMorePending = false;
  if (!m_captureBuffer) return -1;
  m_bInitialized = true;
  return 0;
}

int CAudCapDs::UnInit() {
  m_captureBuffer.reset();
  m_captureDevice.reset();
  m_bInitialized = false;
  return 0;
}

bool CAudCapDs::Start() {
  if (!m_bInitialized && Init() != 0) {
    m_enableTime.SetState(static_cast<int32_t>(0x80000007u));
    NotifyDeviceState(0);
    return false;
  }
  if (m_captureBuffer && !m_bStarted.load()) {
    int r = Resume();
    if (r < 0) {
      m_enableTime.SetState(r);
      NotifyDeviceState(0);
      return false;
    }
    NotifyDeviceState(1);
    return true;
  }
  m_enableTime.SetState(static_cast<int32_t>(0x80000008u));
  NotifyDeviceState(0);
  return false;
}

int CAudCapDs::Resume() {
  bool traced = m_pendingTrace.name[0] != '\0';
  if (traced) Q_SubTrace(&m_pendingTrace, "CapResume", "%s", "");
  if (!m_captureBuffer || !m_bInitialized) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapDs::Resume  status error!", static_cast<void*>(this));
    if (traced) Q_SubReturn(&m_pendingTrace, "CapResume", -1, 1, "inner error");
    return -1;
  }
  if (m_bStarted.load()) {
    if (traced) Q_SubReturn(&m_pendingTrace, "CapResume", 0, 3, "already start");
    return -1;
  }
  if (!m_bOutputEnabled.load()) {
    if (traced) Q_SubReturn(&m_pendingTrace, "CapResume", 0, 3, "status error");
    return 0;
  }
  // Audio captured before the start is skipped.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint32_t capture = 0, read = 0;
    int32_t hr = m_captureBuffer->GetCurrentPosition(&capture, &read);
    if (hr == snd::kOk) {
      m_nReadPos = static_cast<int>(read);
      break;
    }
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p GetCurrentPosition, hr=%d error erc=%d", static_cast<void*>(this), hr, errno);
    platform::SleepMs(50);
  }
  int32_t hr = snd::kErrFail;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    hr = m_captureBuffer->Start();
    if (hr == snd::kOk) break;
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p Start, hr=%d error erc=%d", static_cast<void*>(this), hr, errno);
    if (traced) Q_SubReturn(&m_pendingTrace, "CapResume", hr, 1, "start failed");
    platform::SleepMs(10);
  }
  if (hr != snd::kOk) return hr;
  if (m_pFarEnd) m_pFarEnd->RequestSync(0);
  m_bStarted.store(true);
  if (traced) Q_SubReturn(&m_pendingTrace, "CapResume", 0, 5, "start cap ok");
  m_uStartTime = platform::TickMs32();
  return 0;
}

bool CAudCapDs::Stop() {
  bool traced = m_pendingTrace.name[0] != '\0';
  if (traced) Q_SubTrace(&m_pendingTrace, "CapPause", "%s", "");
  if (!m_bInitialized || !m_captureBuffer) {
    if (traced) Q_Process(&m_pendingTrace, "Cap stop inner error");
    return false;
  }
  if (!m_bStarted.load()) {
    if (traced) Q_SubReturn(&m_pendingTrace, "CapPause", 0, 3, "already stopped");
    return true;
  }
  m_bStarted.store(false);
  NotifyDeviceState(-1);
  int32_t hr = m_captureBuffer->Stop();
  if (traced) Q_SubReturn(&m_pendingTrace, "CapPause", hr, hr == snd::kOk ? 5 : 1, "%s", "");
  return true;
}

int CAudCapDs::Pause() {
  Stop();
  if (!m_captureBuffer) return -1;
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (m_captureBuffer->Lock(0, static_cast<uint32_t>(m_nBufferBytes), &p1, &n1, &p2, &n2) != snd::kOk) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapDs::Pause, error erc=%d", static_cast<void*>(this), errno);
    return 0;
  }
  std::memset(p1, 0, n1);
  if (n2) std::memset(p2, 0, n2);
  if (m_captureBuffer->Unlock(p1, n1, p2, n2) != snd::kOk) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapDs::Pause Unlock error!", static_cast<void*>(this));
    return -1;
  }
  return 0;
}

int CAudCapDs::GetBufLen() {
  if (!m_captureBuffer) return -1;
  uint32_t capture = 0, read = 0;
  int32_t hr = m_captureBuffer->GetCurrentPosition(&capture, &read);
  if (hr != snd::kOk) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapDs::GetCurrentPosition error!, hr=%d error erc=%d",
                 static_cast<void*>(this), hr, errno);
    return -1;
  }
  int n = static_cast<int>(read) - m_nReadPos;
  if (n < 0) n += m_nBufferBytes;
  return n;
}

// The capture test: a frame of "autotest.pcm" in place of the microphone.
int CAudCapDs::TestFrame(uint8_t* data, int capacity) {
  EngineStatus* st = m_pCtx->GetStatus();
  CaptureTestRecord& test = st->captureTest;
  int expected = 0;
  int bytes = (m_nSampleRate * m_nChannels * 40 / 1000) / m_nBlockAlign * m_nBlockAlign;
  g_testFrameBytes.compare_exchange_strong(expected, bytes);
  int n = std::min(g_testFrameBytes.load(), capacity);
  if (test.ReadTest(data, n)) {
    test.WriteCapture(data, n);
    test.AddCounter(1, 20);
    return n;
  }
  float e = static_cast<float>(test.GetCounter(1)) + 1e-10f;
  char text[260];
  std::snprintf(text, sizeof(text), "{\"autotest_cap_eof\":%d,\"vad_ratio\":%d,\"KBps\":%.01f}", 1,
                static_cast<int>(test.GetCounter(2) * 100.0f / e), test.GetCounter(3) * 1000.0f / 1024.0f / e);
  test.CloseTest();
  m_pCtx->NotifyDeviceEvent(400, text);
  return -1;
}

int CAudCapDs::FillBuffer(uint8_t* data, int capacity, int* pending) {
  int frameBytes = m_frames.Peek();
  if (!m_captureBuffer || !data || frameBytes > capacity || frameBytes <= 0) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapDs::FillBuffer param error!", static_cast<void*>(this));
    return -1;
  }
  if (pending) *pending = 0;
  if (!m_bStarted.load()) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapDs::FillBuffer not start cap!", static_cast<void*>(this));
    return -1;
  }
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (st && st->captureTest.IsTestOpen()) return TestFrame(data, capacity);

  int n = GetBufLen();
  if (n <= frameBytes) return 0;
  if (n > m_nBytesPerMs * 1000) {
    // Too far behind: drop 800 ms at once and tell the far end how much went.
    int skip = m_nBytesPerMs * 800;
    skip -= skip % m_nBlockAlign;
    ++m_nOverflowCount;
    m_nReadPos = (m_nReadPos + skip) % m_nBufferBytes;
    n -= skip;
    if (m_pFarEnd) m_pFarEnd->PushFrame(6, 0, nullptr, skip, m_nSampleRate, m_nChannels);
    if (m_nOverflowCount >= 3 && !m_bCompatibleMode) {
      ReportError("FillBuffer", kCodeOverflow, m_nOverflowCount);
      m_bCompatibleMode = true;
      m_bForcedCompatible = true;
      RestartCapture();
      NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapDs::FillBuffer error! It should be RestartCapture in Compatible Mode!",
                   static_cast<void*>(this));
      return 0;
    }
    if (n <= frameBytes) return 0;
  }
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  int32_t hr = m_captureBuffer->Lock(static_cast<uint32_t>(m_nReadPos), static_cast<uint32_t>(frameBytes), &p1, &n1,
                                     &p2, &n2);
  if (hr != snd::kOk) {
    ReportError("FillBuffer::Lock", kCodeLock, hr);
    LOGE(" CAudCapDs::FillBuffer -- Lock Buffer Failed !!!\n");
    return -1;
  }
  std::memcpy(data, p1, n1);
  if (n2) std::memcpy(data + n1, p2, n2);
  m_nReadPos = static_cast<int>((static_cast<uint32_t>(m_nReadPos) + n1 + n2) % static_cast<uint32_t>(m_nBufferBytes));
  m_captureBuffer->Unlock(p1, n1, p2, n2);
  m_frames.Next();
  m_nFrameBytes = m_frames.Peek();
  if (pending) *pending = n - frameBytes;
  return frameBytes;
}

}  // namespace ZorvanKiv
