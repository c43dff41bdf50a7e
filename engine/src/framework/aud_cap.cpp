/*
 * Common part of the capture sources: each call of Process reads one frame from the source,
 * conditions it and sends it on with its delays. Commands arrive in DoCmd, which only records a
 * microphone request; MicOpt carries it out at the start of the next Process, while the requested
 * and the enabled flag differ. Reading goes through FillBuffer, followed by TimeFill, which
 * watches the gaps between reads. GetStat turns the frames sent and the enabled time into a frame
 * rate and a grade. Some timing figures are shared by the capture nodes of the process, so they
 * are atomics.
 */
#include "engine/src/framework/aud_cap.h"

#include <algorithm>
#include <cstring>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

constexpr uint32_t kFlagEos = 0x2;

// Fill timing shared by all capture nodes of the process (plain words, as the figures are only
// indicative when two capture nodes run).
std::atomic<uint32_t> g_lastFill{0};
std::atomic<bool> g_lastFillSet{false};
std::atomic<uint32_t> g_intervalSum{0};
std::atomic<int> g_lowFpsStreak{0};
std::atomic<uint32_t> g_restartTraceId{0};
std::atomic<bool> g_restartTraceSeeded{false};

}  // namespace

// With c = 1 each channel computes y[n] = x[n] - 2x[n-1] + x[n-2] + 1.98y[n-1] - 0.98017y[n-2],
// which takes out a constant offset and lets higher frequencies through. From a zero state, two
// samples of 1000 give 1000 and then 980. The state must be kept between calls, or each frame
// would start with a jump.
void HumFilter(int16_t* pcm, int bytes, int channels, float state[2][2]) {
  if (!pcm || channels < 1 || bytes < 2) return;
  const int frames = (bytes / 2) / channels;
  const float c = 1.0f;  // one section, k = 0: cos(2 pi 50 k / rate)
  // The state has two rows, so channels beyond the second stay unfiltered.
  for (int ch = 0; ch < std::min(channels, 2); ++ch) {
    float s0 = state[ch][0], s1 = state[ch][1];
    for (int i = 0; i < frames; ++i) {
      int16_t& v = pcm[i * channels + ch];
      float x = v;
      float y = x + s0;
      s0 = (0.99f * y - x) * 2.0f * c + s1;
      s1 = x - 0.98017f * y;
      // Only the stored sample is clamped; the state goes on with the unclamped y.
      v = y >= 32767.0f ? 32767 : y <= -32768.0f ? -32768 : static_cast<int16_t>(y);
    }
    state[ch][0] = s0;
    state[ch][1] = s1;
  }
}

CAudCap::CAudCap(const char* name) : TNode(name) {}
CAudCap::~CAudCap() { LeaveStages(); }

int CAudCap::ProcessingMode() const {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  return st ? st->mode.load() : 0;
}

bool CAudCap::EnableCapTap(bool on) {
  m_bCapTap = on;
  return m_bCapTap;
}

int CAudCap::SetEnableState(int state) {
  m_enableTime.SetState(state);
  return 0;
}

int CAudCap::EnableBluetooth(bool on) {
  LOGI("Audcap::use EnableBluetooth %d...\n", on);
  return 0;
}

CECFarEnd* CAudCap::SetCapParam(CECFarEnd* farEnd) {
  m_pFarEnd = farEnd;
  return m_pFarEnd;
}

void CAudCap::NotifyDeviceState(int state) {
  if (!m_pCtx) return;
  // A state outside these four gives code 0, and nothing is sent.
  int code = state == 1 ? 30 : state == 0 ? 31 : state == 2 ? 33 : state == -1 ? 32 : 0;
  if (code) m_pCtx->NotifyDeviceEvent(code, nullptr);
}

int CAudCap::GetCaptureDeviceId(GUID* out) {
  if (!out) return -1;
  *out = GUID();
  if (m_pCtx) m_pCtx->GetDeviceManager()->GetSelectedDeviceGuid(kDirCapture, out);
  return 0;
}

// The end of a stream is an empty buffer with the end flag. It goes out whether or not output is
// enabled, as EnableOutput calls this after it has cleared that flag.
int CAudCap::SendEos() {
  CDatBuf* buf = nullptr;
  if (GetBuf(&buf) != 0 || !buf) return -1;
  buf->SetLength(0);
  buf->SetFlags(kFlagEos);
  ++m_nEos;
  Output(kOutputData, 0, buf);
  buf->Release();
  return 0;
}

int CAudCap::EnableOutput(bool on) {
  LOGI("CAudCap::EnableOutput bEnabled=%d, m_bEnableOutput=%d", on, m_bOutputEnabled.load());
  if (on == m_bOutputEnabled.load()) return 0;
  m_bOutputEnabled.store(on);
  // Setting the request along with the flag leaves MicOpt nothing to do after a direct call. Both
  // keep the new value whatever the device call returns.
  m_bRequestedMic = on;
  int r;
  if (on) {
    r = Resume();
  } else {
    r = Pause();
    // Sent after Pause, so that the end mark follows the frames read before it.
    SendEos();
  }
  if (r != 0)
    NV_LOG_FIRST(10, NV_LOG_ERROR, "%p CAudCapDs::EnableOutput failure! iRet=%d, m_bEnableOutput=%s",
                 static_cast<void*>(this), r, m_bOutputEnabled.load() ? "true" : "false");
  LOGI("framework| CAudCap(%p).EnableOutput. Set to %s, with iRet=%d.", static_cast<void*>(this), on ? "true" : "false",
       r);
  return r;
}

int CAudCap::MicOpt() {
  // Equal flags mean that nothing is pending, which also covers a request that was taken back
  // before this call.
  if (m_bRequestedMic == m_bOutputEnabled.load()) return 0;
  bool want = m_bRequestedMic;
  const char* what = want ? "enable" : "disable";
  // An empty name means that the request came without a trace. The pending trace is reset on both
  // ways out, so that it is answered only once.
  bool traced = m_pendingTrace.name[0] != '\0';
  if (EnableOutput(want) != 0) {
    LOGE("AudCap::start mic error...\n");
    if (traced) Q_SubReturn(&m_pendingTrace, "Device", -10, 1, "%s mic failed", what);
    m_pendingTrace.Reset();
    return kSourceFailed;
  }
  if (traced) Q_SubReturn(&m_pendingTrace, "Device", 0, 5, "%s mic ok", what);
  m_pendingTrace.Reset();
  return 0;
}

// A failed Stop or UnInit is logged and the restart goes on; a failed Init ends it. Capture starts
// again only when the engine status says that the microphone is on, not by this node's own flag.
int CAudCap::RestartCapture() {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  int mode = ProcessingMode();
  bool micOn = st && st->micOn.load();
  bool tracing = (mode == 0 || mode == 4) && micOn;
  // The first restart in the process seeds the trace id, and later ones count up from it.
  if (!g_restartTraceSeeded.exchange(true)) g_restartTraceId.store(Q_NewTraceId());
  TraceKey key("RestartCapture", g_restartTraceId.fetch_add(1));
  if (tracing) Q_Trace(&key, 3000, "%s", "");
  if (!Stop()) {
    if (tracing) Q_Process(&key, "Stop failed.");
    LOGE(" RestartCapture Stop  Failed ErrorNo,this=%p!!!\n", static_cast<void*>(this));
  }
  int e = UnInit();
  if (e != 0) {
    if (tracing) Q_Process(&key, "UnInit failed.");
    LOGE(" RestartCapture UnInit  Failed ErrorNo=%d,this=%p!!!\n", e, static_cast<void*>(this));
  }
  e = Init();
  if (e != 0) {
    if (tracing) Q_Return(&key, 0, 1, "Init failed");
    LOGE(" RestartCapture Init  Failed ErrorNo=%d,this=%p!!!\n", e, static_cast<void*>(this));
    return -1;
  }
  if (micOn) {
    m_bOutputEnabled.store(true);
    if (!Start()) {
      LOGE(" RestartCapture Start  Failed ErrorNo,this=%p!!!\n", static_cast<void*>(this));
      if (tracing) Q_Return(&key, 0, 1, "Start failed");
      return -1;
    }
    if (tracing) Q_Return(&key, 0, 5, "%s", "");
  }
  return 0;
}

void CAudCap::UpdateEnabledTime() {
  int mode = ProcessingMode();
  if (mode != 0 && mode != 4) return;
  const uint32_t now = platform::TickMs32();
  // A last time of 0 means that no span is open, so a clock reading of 0 is stored as 1. Switching
  // off stores 0, which keeps the time spent off out of the sum.
  if (m_bOutputEnabled.load() && m_bStarted.load()) {
    // Each caller takes the time since the one before: the two threads split it, none counts it
    // twice (a time read before the other thread's is no step back).
    const uint32_t last = m_uLastEnabledUpdate.exchange(now ? now : 1);
    // The signed difference stays right when the 32-bit clock wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const int32_t step = static_cast<int32_t>(now - last);
    if (last != 0 && step > 0) m_uEnabledMs.fetch_add(static_cast<uint64_t>(step));
  } else {
    m_uLastEnabledUpdate.store(0);
  }
}

// Only gaps above 40 ms are counted, despite the counter's name. After more than 50 reads, ten or
// more such gaps make their average go out as event 23, once while the reported flag stays set.
void CAudCap::TimeFill() {
  ++m_nFillCalls;
  uint32_t now = platform::TickMs32();
  if (!g_lastFillSet.exchange(true)) {
    g_lastFill.store(now);
  } else {
    uint32_t d = now - g_lastFill.load();
    // One gap above 100 ms is enough for a report: the counters are set to pass both tests below,
    // and the sum to ten times the gap. A gap of 150 ms gives 1500 / 10 = 150.
    if (d > 100) {
      m_nFillCalls = 51;
      m_nNormalIntervals = 10;
      g_intervalSum.store(d * 10);
    } else if (d >= 41) {
      ++m_nNormalIntervals;
      g_intervalSum.fetch_add(d);
    }
    g_lastFill.store(now);
  }
  if (m_nFillCalls > 50) {
    if (m_nNormalIntervals < 10) {
      NV_LOG_FIRST(20, NV_LOG_INFO, "framework CAudCap::Process FillBuffer iReadByte=%d\n", m_nFrameBytes);
    } else if (!m_bIntervalReported && m_pCtx) {
      int avg = static_cast<int>(g_intervalSum.load() / static_cast<uint32_t>(m_nNormalIntervals));
      m_pCtx->PostEvent(23, avg, avg);
      m_bIntervalReported = true;
    }
    m_nFillCalls = 0;
    m_nNormalIntervals = 0;
    g_intervalSum.store(0);
  }
}

int CAudCap::Process(CDatBuf*) {
  ++m_nCalls;
  // Runs before the started test, because a pending request may be what starts the source.
  int r = MicOpt();
  if (r != 0) return r;
  if (!m_bStarted.load()) return kNotStarted;
  if (m_bOutputEnabled.load()) UpdateEnabledTime();
  // Buffers are made larger before one is taken, so that a frame above 3840 bytes fits in a single
  // block.
  if (m_nFrameBytes > 3840 && GetBlockSize() < m_nFrameBytes) BufAlloc::Init(m_nFrameBytes);
  CDatBuf* buf = nullptr;
  if (GetBuf(&buf) != 0 || !buf) {
    ++m_nBad;
    return kNoBuffer;
  }
  uint8_t* data = nullptr;
  int capacity = 0;
  buf->GetData(&data, &capacity);
  // Cleared first, so that whatever FillBuffer leaves unwritten is silence and not the samples of
  // an earlier frame.
  std::memset(data, 0, capacity);
  int pending = 0;
  int n = FillBuffer(data, capacity, &pending);
  TimeFill();
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (IsDeviceCapture() && st) st->captureBufferedBytes = pending;
  int result;
  if (n > 0) {
    // At least one more read of the same size is waiting; the result tells the caller so.
    m_bMorePending = pending >= n;
    // The tap gets the samples as read, before the hum filter and the gain.
    if (m_pCapTap && m_bCapTap) m_pCapTap->OnCapture(data, n);
    m_nCapturedMs += 20;
    buf->SetLength(n);
    buf->SetFormatPair(m_nSampleRate, m_nChannels);
    // Bytes still waiting in the source, as time: 960 bytes at 32 bytes per ms are 30 ms, and the
    // delay set below is then 50, as the frame itself adds 20. Without a known byte rate 10 ms is
    // assumed.
    int delayMs = m_nBytesPerMs > 0 ? pending / m_nBytesPerMs : 10;
    int refMs = (st && st->farEndOn.load()) ? st->renderDelayMs.load() : 80;
    buf->SetSender(static_cast<uint32_t>(delayMs), static_cast<uint32_t>(refMs));
    buf->SetCaptureTime(platform::TickMs32());
    buf->SetDelay(delayMs + 20);
    int16_t* pcm = reinterpret_cast<int16_t*>(data);
    if (IsDeviceCapture()) {
      // Filtering comes before the gain, so that an offset is not amplified along with the signal.
      HumFilter(pcm, n, m_nChannels, m_hum);
      if (m_fMicGain != 1.0f) ScaleSamples(pcm, n / 2, m_fMicGain);
    } else if (m_fSourceGain - 1.0f > 0.01f || 1.0f - m_fSourceGain > 0.01f) {
      ScaleSamples(pcm, n / 2, m_fSourceGain);
    }
    // With output off the frame has still been read, so the source does not fill up; it is just
    // not sent.
    if (m_bOutputEnabled.load()) {
      ++m_nOut;
      Output(kOutputData, 0, buf);
    }
    result = m_bMorePending ? kFrameMorePending : kFrameOut;
  } else if (n == -9) {
    ++m_nBad;
    LOGE("AudCap::mic may be change api..\n");
    result = kSourceFailed;
  } else {
    m_bMorePending = false;
    result = kNothingRead;
  }
  buf->Release();
  return result;
}

int CAudCap::DoCmd(CDatBuf* buf) {
  EngineCmd* rec = GetCmdRecord(buf);
  if (!rec) return -1;
  // Six characters of the name are compared. Commands for other nodes are passed on, while those
  // for this one end here.
  if (CompareNodeNamePrefix(rec->to, GetName(), 6) != 0) {
    Output(kOutputCmd, 0, buf);
    return 0;
  }
  switch (rec->cmdId) {
    case ENG_EVT_ENABLE_CAPTURE: {
      TraceKey key;
      bool enable = CmdSwitch(*rec, &key);
      bool traced = key.name[0] != '\0';
      bool cur = m_bRequestedMic;
      // A request is in flight from the command that changes it until MicOpt applies it.
      bool inFlight = cur != m_bOutputEnabled.load();
      LOGI("[info] audcap enablemic %d, tracename:%s, traceid:%u\n", enable, key.name, key.id);
      if (enable == cur) {
        if (traced)
          Q_SubReturn(&key, "EventAudCap", 0, 5, "%s", inFlight ? "already in process, ignore" : "is already, ignore");
      } else if (!inFlight) {
        if (traced) {
          Q_SubTrace(&key, "Device", "%s", "");
          Q_SubReturn(&key, "EventAudCap", 0, 5, "mic status change");
        }
        m_pendingTrace = key;
      } else {
        // The new request undoes the one still waiting: after on and then off before the next
        // Process, both flags are off again and the device is never touched. Both traces are
        // answered here, since MicOpt will see nothing to do.
        if (m_pendingTrace.name[0]) {
          Q_SubReturn(&m_pendingTrace, "EventAudCap", 0, 5, "%s roll back, cancel", cur ? "OpenMic" : "CloseMic");
          m_pendingTrace.Reset();
        }
        if (traced) Q_SubReturn(&key, "EventAudCap", 0, 5, "eliminated with the last operation, ignore");
      }
      m_bRequestedMic = enable;
      if (enable)
        m_enableTime.Start();
      else
        m_enableTime.Stop();
      return 0;
    }
    case ENG_EVT_SET_FORMAT: {
      int32_t v[2] = {0, 0};
      if (rec->param.data.len >= sizeof(v)) std::memcpy(v, rec->param.data.bytes, sizeof(v));
      SetFormat(v[0], v[1], 16);
      return 0;
    }
    case ENG_EVT_RESTART_CAPTURE:
      RestartCapture();
      return 0;
    case ENG_EVT_ENABLE_DS_CAPTURE:
      // Needs the full name, not just the prefix, and switches the device within this call instead
      // of leaving it to MicOpt.
      if (std::strcmp(rec->to, GetName()) == 0) {
        LOGI("[info] audcap enablemic Only %d\n", rec->param.bValue);
        EnableOutput(rec->param.bValue != 0);
      }
      return 0;
    case ENG_EVT_SET_CAP_VOLUME: {
      int32_t volume = rec->param.nValue;
      // A payload of exactly four bytes takes the place of nValue. The volume is held within 0 to
      // 65535 and scaled to at most 1, so 32768 gives about 0.5.
      if (rec->param.data.len == sizeof(int32_t)) std::memcpy(&volume, rec->param.data.bytes, sizeof(volume));
      volume = std::max(0, volume);
      m_fSourceGain = static_cast<float>(std::min(volume, 65535)) / 65535.0f;
      return 0;
    }
    case ENG_EVT_SET_MIC_BOOST: {
      float gain;
      if (rec->param.data.len >= sizeof(gain)) {
        // Copied bytewise, as the payload need not be aligned for a float. A shorter payload
        // leaves the gain as it was.
        std::memcpy(&gain, rec->param.data.bytes, sizeof(gain));
        m_fMicGain = gain;
      }
      return 0;
    }
    case ENG_EVT_SET_BLUETOOTH_STATE:
      EnableBluetooth(rec->param.bValue != 0);
      return 0;
    case 5080:
      if (EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr) {
        if (rec->param.bValue)
          st->captureTest.OpenTest();
        else
          st->captureTest.CloseTest();
      }
      return 0;
    case 5083:
      LOGI("CAudCap::Enable stereo cap...\n");
      return 0;
    case ENG_EVT_CAP_SWITCH_5044:
    case ENG_EVT_SET_HEADSET_STATE:
    case 5062:
    case 5069:
    case 5092:
    case 5094:
    case 5109:
      return 0;  // accepted; nothing to do for these sources
    default:
      return -1;
  }
}

void CAudCap::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!text || size <= 0) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  // The node with id 0 is never reported as idle.
  if (idle) *idle = GetId() == 0 ? false : m_nOut == 0;
  // Closes the span up to now, so that the time taken below covers the same stretch as the frame
  // count.
  UpdateEnabledTime();
  const uint64_t enabledMs = m_uEnabledMs.exchange(0);
  // Also taken in processing modes other than 0 and 4, where no enabled time is added up. It gets
  // the best grade, as there is no rate to judge.
  if (!m_bOutputEnabled.load() || !m_bStarted.load() || enabledMs == 0) {
    if (grade) *grade = 5;
    std::snprintf(text, size, "enable:0,bad:%u,eos:%u,out:%u", m_nBad.Get(), m_nEos.Get(), m_nOut.Get());
  } else {
    // 500 frames in 10000 ms make 50 fps and grade 5.
    float fps = m_nOut * 1000.0f / static_cast<float>(enabledMs);
    int g;
    if (fps >= 49) {
      g = 5;
    } else if (fps >= 45) {
      g = 4;
    } else if (fps >= 25) {
      g = 3;
    } else {
      // Low reports in a row lower the grade step by step: the first gives 3, the second and third
      // 2, later ones 1. The streak is shared by the process, and a report of 25 fps or more ends
      // it.
      int streak = ++g_lowFpsStreak;
      g = streak == 1 ? 3 : streak <= 3 ? 2 : 1;
    }
    if (fps >= 25) g_lowFpsStreak.store(0);
    if (grade) *grade = g;
    std::snprintf(text, size, "enable:%d,fps:%.1f,bad:%u,eos:%u,out:%u", 1, fps, m_nBad.Get(), m_nEos.Get(),
                  m_nOut.Get());
  }
  m_nBad = 0;
  m_nEos = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
