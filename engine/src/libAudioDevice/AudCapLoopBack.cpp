#include "engine/src/libAudioDevice/AudCapLoopBack.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace snd = platform::sound;

namespace {
constexpr int kMaxPasses = 5;
constexpr int64_t kBufferDuration = 10000000;  // one second in 100 ns units
}  // namespace

CAudCapLoopBack* CreateAudCapLoopBack(uint32_t majorVersion) {
  return majorVersion >= 6 ? new (std::nothrow) CAudCapLoopBack() : nullptr;
}

CAudCapLoopBack::CAudCapLoopBack() : CAudCap("AudCapLoopBack") {}

CAudCapLoopBack::~CAudCapLoopBack() {
  LeaveStages();
  UnInit();
}

int CAudCapLoopBack::DoCmd(CDatBuf* buf) {
  EngineCmd* rec = GetCmdRecord(buf);
  if (rec && CompareNodeName(rec->to, GetName()) == 0 && rec->cmdId == ENG_EVT_ENABLE_LOOPBACK) {
    bool on = rec->param.bValue != 0;
    m_bOutputEnabled.store(on);
    if (on)
      Start();
    else
      Stop();
    m_bRequestedMic = on;
  }
  return CAudCap::DoCmd(buf);
}

bool CAudCapLoopBack::Start() {
  if (!m_audioClock) Init();
  Resume();
  return true;
}

bool CAudCapLoopBack::Stop() {
  Pause();
  return true;
}

bool CAudCapLoopBack::SetFormat(int rate, int channels, int) {
  // The mix format decides the format: nothing is stored.
  return rate >= 8000 && rate <= 48000 && channels >= 1 && channels <= 8;
}

int CAudCapLoopBack::UnInit() {
  m_bHaveMixFormat = false;
  m_captureClient.reset();
  m_audioClock.reset();
  m_audioClient.reset();
  std::vector<uint8_t>().swap(m_accumBuffer);
  m_bAccumSized = false;
  m_nAccumCapacity = 0;
  m_nPendingBytes = 0;
  m_bStarted.store(false);
  return 0;
}

// The audio client of the default playback endpoint (multimedia role): the loopback follows
// the system default, not the device selected in the device manager.
int CAudCapLoopBack::GetCurrentRenderDeviceClient() {
  snd::SoundCard& card = snd::Card();
  std::wstring id;
  if (!card.GetDefaultEndpoint(snd::Flow::kRender, snd::Role::kMultimedia, &id)) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::GetCurrentCaptureDeviceClient GetDevice error!",
                 static_cast<void*>(this));
    return snd::kErrNotFound;
  }
  int32_t hr = card.ActivateAudioClient(id, &m_audioClient);
  if (hr != snd::kOk)
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::GetCurrentCaptureDeviceClient Activate error!",
                 static_cast<void*>(this));
  return hr;
}

// Asks for the mix format and adjusts it to 16-bit PCM at the mix rate and channels; the sound
// system converts. Samples of other sizes are never passed on as if they were 16-bit.
int CAudCapLoopBack::ConsultFormat() {
  if (!m_audioClient) return -1;
  m_bHaveMixFormat = false;
  snd::WaveFormat f;
  if (m_audioClient->GetMixFormat(&f) != snd::kOk) {
    LOGE(" CAudCapLoopBack::ConsultFormat -- GetMixFormat error!!!\n");
    return -1;
  }
  bool changed = false;
  if (f.formatTag == snd::kFormatPcm || f.formatTag == snd::kFormatFloat) {
    changed = f.formatTag != snd::kFormatPcm || f.bitsPerSample != 16;
    f.formatTag = snd::kFormatPcm;
    f.bitsPerSample = 16;
  } else if (f.formatTag == snd::kFormatExtensible &&
             (f.subFormat == snd::kSubFormatFloat || f.subFormat == snd::kSubFormatPcm)) {
    changed = f.subFormat != snd::kSubFormatPcm || f.bitsPerSample != 16 || f.validBits != 16;
    f.subFormat = snd::kSubFormatPcm;
    f.validBits = 16;
    f.bitsPerSample = 16;
  } else {
    if (f.formatTag == snd::kFormatExtensible) LOGE(" CAudCapLoopBack::ConsultFormat -- Format Error!!!\n");
    return -1;
  }
  if (f.channels < 1 || f.channels > 8 || f.sampleRate < 1000) return -1;
  if (changed) {
    f.blockAlign = static_cast<uint16_t>(f.channels * 16 / 8);
    f.avgBytesPerSec = f.blockAlign * f.sampleRate;
  }
  m_mixFormat = f;
  m_bHaveMixFormat = true;
  m_nSampleRate = static_cast<int>(f.sampleRate);
  m_nChannels = f.channels;
  m_nBytesPerMs = static_cast<int>(f.avgBytesPerSec / 1000);
  m_frames.Reset(m_nSampleRate, f.blockAlign);
  m_nFrameBytes = m_frames.Peek();
  if (m_frames.MaxBytes() > 3840) BufAlloc::Init(m_frames.MaxBytes());
  if (!m_bAccumSized) {
    m_bAccumSized = true;
    m_nAccumCapacity = f.avgBytesPerSec > static_cast<uint32_t>(kMaxAccumBytes) ? 0 : static_cast<int>(f.avgBytesPerSec);
    if (m_nAccumCapacity) m_accumBuffer.assign(static_cast<size_t>(m_nAccumCapacity), 0);
  }
  return 0;
}

int CAudCapLoopBack::Init() {
  UnInit();
  int step = 0;
  int32_t hr = GetCurrentRenderDeviceClient();
  if (hr == snd::kOk) {
    step = 1;
    hr = ConsultFormat();
  }
  if (hr == snd::kOk) {
    step = 2;
    hr = m_audioClient->Initialize(true, kBufferDuration, m_mixFormat);
  }
  if (hr == snd::kOk) {
    step = 3;
    hr = m_audioClient->GetCaptureService(&m_captureClient);
  }
  if (hr == snd::kOk) {
    step = 4;
    hr = m_audioClient->GetClockService(&m_audioClock);
  }
  if (hr != snd::kOk) NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::Init error step=%d!", static_cast<void*>(this), step);
  return hr;
}

int CAudCapLoopBack::Resume() {
  if (!m_audioClient || !m_captureClient) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::Resume  status error!", static_cast<void*>(this));
    return -1;
  }
  if (m_bStarted.load() || !m_bOutputEnabled.load()) return -1;
  int32_t hr = m_audioClient->Start();
  if (hr != snd::kOk) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::Resume m_pAudClient->Start error!", static_cast<void*>(this));
    return hr;
  }
  m_nPendingBytes = 0;
  m_bStarted.store(true);
  return 0;
}

int CAudCapLoopBack::Pause() {
  if (!m_audioClient) return -1;
  m_nPendingBytes = 0;
  m_bStarted.store(false);
  if (m_audioClient->Stop() < 0)
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::Pause m_pAudClient->Stop error!", static_cast<void*>(this));
  int32_t hr = m_audioClient->Reset();
  if (hr != snd::kOk)
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::Pause m_pAudClient->Reset error!", static_cast<void*>(this));
  return hr;
}

int CAudCapLoopBack::GetBufLen() { return m_bStarted.load() ? m_nPendingBytes : -1; }

int CAudCapLoopBack::FillBuffer(uint8_t* data, int capacity, int* pending) {
  int frameBytes = m_frames.Peek();
  if (!data || !m_bStarted.load() || capacity < frameBytes || !m_bHaveMixFormat || !m_captureClient ||
      !m_audioClock || m_accumBuffer.empty() || m_nAccumCapacity <= frameBytes || frameBytes <= 0) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::FillBuffer status error!", static_cast<void*>(this));
    return -1;
  }
  if (pending) *pending = 0;
  int getFailures = 0;
  const int blockAlign = m_mixFormat.blockAlign;
  for (int pass = 0; pass < kMaxPasses && m_nPendingBytes < 5 * frameBytes; ++pass) {
    uint32_t next = 0;
    if (m_captureClient->GetNextPacketSize(&next) != snd::kOk) {
      NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::FillBuffer GetNextPacketSize data FAILED!!!",
                   static_cast<void*>(this));
      break;
    }
    if (next == 0) break;
    uint8_t* packet = nullptr;
    uint32_t frames = 0, flags = 0;
    int32_t hr = m_captureClient->GetBuffer(&packet, &frames, &flags);
    if (hr != snd::kOk || !packet) {
      if (++getFailures >= 4) {
        RestartCapture();
        NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::FillBuffer GetBuffer data FAILED RestartCapture!!!",
                     static_cast<void*>(this));
        return 0;
      }
      NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::FillBuffer GetBuffer data FAILED!!!", static_cast<void*>(this));
      if (hr == snd::kOk) m_captureClient->ReleaseBuffer(0);
      continue;
    }
    if (!(flags & snd::kPacketSilent)) {
      int size = blockAlign * static_cast<int>(frames);
      if (size <= m_nAccumCapacity - m_nPendingBytes) {
        std::memcpy(m_accumBuffer.data() + m_nPendingBytes, packet, static_cast<size_t>(size));
        m_nPendingBytes += size;
      } else {
        m_nPendingBytes = 0;
        if (size > m_nAccumCapacity) {
          m_captureClient->ReleaseBuffer(frames);
          NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::FillBuffer cap data too more!!!!", static_cast<void*>(this));
          return 0;
        }
        std::memcpy(m_accumBuffer.data(), packet, static_cast<size_t>(size));
        m_nPendingBytes = size;
        NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapLoopBack::FillBuffer data cap error!", static_cast<void*>(this));
      }
    }
    m_captureClient->ReleaseBuffer(frames);
  }
  int result = 0;
  if (m_nPendingBytes >= frameBytes) {
    std::memcpy(data, m_accumBuffer.data(), static_cast<size_t>(frameBytes));
    m_nPendingBytes -= frameBytes;
    std::memmove(m_accumBuffer.data(), m_accumBuffer.data() + frameBytes, static_cast<size_t>(m_nPendingBytes));
    m_frames.Next();
    m_nFrameBytes = m_frames.Peek();
    result = frameBytes;
  }
  if (pending) *pending = m_nPendingBytes;
  return result;
}

}  // namespace ZorvanKiv
