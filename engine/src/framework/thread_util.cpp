#include "engine/src/framework/thread_util.h"

#include <cstring>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_proc.h"
#include "engine/src/utils/ctx.h"
#include "kws/key_voice.h"
#include "platform/clock.h"
#include "src/FullLinkQoS.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

constexpr int kQoSThreadUtil = 3;
constexpr uint32_t kStartReportInterval = 60000;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

const KeyVoiceApi kRecogniser = {KeyVoice_Init, KeyVoice_Begin, KeyVoice_End, KeyVoice_Feed, KeyVoice_Release,
                                 KeyVoice_Error};

}  // namespace

ThreadUtil::ThreadUtil() : m_pKv(&kRecogniser) {}

void ThreadUtil::SetKeyVoiceApi(const KeyVoiceApi* api) {
  platform::CsLock lock(m_lock);
  m_pKv = api ? api : &kRecogniser;
}

ThreadUtil::~ThreadUtil() {
  Stop(false);
  UnInitKeyVoice();
}

int ThreadUtil::SetCtx(Ctx* ctx) {
  m_pCtx = ctx;
  m_stat.SetCtx(ctx);
  return 0;
}

int ThreadUtil::SetRecvProc(RecvProc* recv) {
  if (!recv) return -1;
  m_pRecv = recv;
  return 0;
}

int ThreadUtil::PostCmd(CDatBuf* buf) {
  if (!buf) return -1;
  return m_queue.Push(buf);
}

int ThreadUtil::Start() {
  if (m_bRunning.load(std::memory_order_acquire) && !m_bStop.load(std::memory_order_acquire)) return 0;
  {
    platform::CsLock tick(m_tickLock);
    m_stat.SetReportInterval(kStartReportInterval);
    m_stat.Start();
  }
  WaitForEnd();  // a thread left running by Stop(noWait) ends first
  m_bStop.store(false, std::memory_order_release);
  m_bRunning.store(true, std::memory_order_release);
  const int r = CSysThread::Start();
  if (r != 0) m_bRunning.store(false, std::memory_order_release);
  return r;
}

int ThreadUtil::Stop(bool noWait) {
  m_bStop.store(true, std::memory_order_release);
  m_timer.Signal();
  if (!noWait) WaitForEnd();
  m_queue.Clear();
  platform::CsLock tick(m_tickLock);  // a running tick finishes first
  if (m_stat.IsStarted()) m_stat.Stop();
  return 0;
}

int ThreadUtil::SysThreadProc() {
  platform::SetCurrentThreadName("nv-util");
  platform::SetCurrentThreadPriority(15);
  m_bRunning.store(true, std::memory_order_release);
  m_nLastRenderTick = -1;
  m_nStallCount = 0;
  m_bStallReported = false;
  m_timer.Start(kPeriodMs);
  while (!m_bStop.load(std::memory_order_acquire)) {
    Q_ThreadTick(kQoSThreadUtil);
    StallWatch();
    m_timer.Wait();
    platform::CsLock tick(m_tickLock);
    if (m_bStop.load(std::memory_order_acquire)) break;
    AfterWait();
  }
  m_timer.Stop();
  m_bRunning.store(false, std::memory_order_release);
  return 0;
}

void ThreadUtil::RunTick() {
  platform::CsLock tick(m_tickLock);
  StallWatch();
  AfterWait();
}

void ThreadUtil::StallWatch() {
  if (m_bStallReported || !m_pCtx || !m_pCtx->GetStatus()) return;
  const int32_t ticks = m_pCtx->GetStatus()->renderTicks;
  if (ticks != m_nLastRenderTick) {
    m_nLastRenderTick = ticks;
    m_nStallCount = 0;
    return;
  }
  if (++m_nStallCount > kStallTicks) {
    m_bStallReported = true;
    m_pCtx->PostEvent(kEvtRenderStalled, ticks, 0);
  }
}

void ThreadUtil::AfterWait() {
  if (m_pCtx && m_pCtx->GetStatus()) m_pCtx->GetStatus()->elapsedMs += static_cast<int32_t>(kPeriodMs);
  m_stat.Tick();
  ProcessCommands();
  RecordDataStep();
  TestPlayStep();
  KeyVoiceLoad();
  KeyVoiceFeed();
}

int ThreadUtil::ProcessCommands() {
  CDatBuf* buf = nullptr;
  while (m_queue.Pop(&buf) == 0 && buf) {
    EngineCmd* cmd = GetCmdRecord(buf);
    const int32_t id = cmd ? cmd->cmdId : 0;
    switch (id) {
      case ENG_EVT_TEST_PLAY_ON:
        m_bTestPlaying = true;
        m_nTestTicks = 0;
        m_testSource = m_pCtx ? m_pCtx->GetPlayBuffer() : nullptr;
        break;
      case ENG_EVT_TEST_PLAY_OFF:
        m_bTestPlaying = false;
        m_nTestTicks = 0;
        m_testSource.reset();
        m_nTestPos = 0;
        break;
      case ENG_EVT_REC_MODE_5005:
        break;
      case ENG_EVT_STOP_PLAY_RECDATA: {
        platform::CsLock lock(m_lock);
        EndRecordPlay();
        break;
      }
      case ENG_EVT_SET_STAT_PARA:
        m_stat.SetRptLevel(static_cast<int8_t>(cmd->param.data.bytes[0]));
        m_stat.SetRptEnabled(cmd->param.data.bytes[1] != 0);
        break;
      case ENG_EVT_DEVICE_CHANGED:
        LOGI("[info] An Audio Endpoint Device Has Changed, EDataFlow=%d", cmd->toId);
        if (m_pCtx) m_pCtx->GetDeviceManager()->InvalidateDeviceLists();
        break;
      case ENG_EVT_DEVICE_RESTART: {
        LOGI("[info] An Audio Endpoint Device Restart notify");
        const int32_t v = cmd->param.nValue;
        if (m_pCtx && (v == 0 || v == 1)) m_pCtx->GetDeviceManager()->SelectDevice(v, 0);
        break;
      }
      case ENG_EVT_MUTE_CHECK:
        if (m_pCtx && m_pCtx->GetEngineNotify()) m_pCtx->GetEngineNotify()->OnMuteSwitchResult(0);
        break;
      default:
        // Not a command of this thread: dropped, and the rest waits for the next tick.
        buf->Release();
        return -1;
    }
    buf->Release();
    buf = nullptr;
  }
  return 0;
}

int32_t ThreadUtil::SetRecordData(const void* data, int length) {
  if (!data || length == 0) return kRecordDataNull;
  platform::CsLock lock(m_lock);
  if (m_bRecActive.exchange(false)) {
    if (m_pCtx) m_pCtx->PostEvent(kEvtRecordDataPlayEnd, kPlayEnded, m_uRecMember);
  }
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  int refusedCode = kBadContent;
  uint32_t refusedMember = m_uRecMember;
  if (length < 0 || length > kRecordDataMax) {
    LOGE("framework| The data length too big Len=%d, Set recording data failed!", length);
    refusedCode = kBadLength;
  } else {
    if (!m_recData) m_recData.reset(new uint8_t[kRecordDataMax]());
    std::memcpy(m_recData.get(), data, static_cast<size_t>(length));
    m_uRecLength = static_cast<uint32_t>(length);
    m_uRecPos = 0;
    m_wFrameIndex = 0;
    if (length < kRecordDataMin) {
      LOGE("framework| The data content exception, Set recording data failed!");
    } else {
      const uint8_t* p = m_recData.get();
      const uint32_t member = Be32(p);
      const uint16_t version = Be16(p + 8);
      if (version != 1) {
        LOGE("framework| The data content exception, Version information is incorrect! RecVersion=%d", version);
        refusedMember = member;
      } else {
        m_uRecMember = member ? member : kDefaultMemberId;
        m_wRecVersion = version;
        m_wStoredWord = Be16(p + 10);
        m_wFrameCount = Be16(p + 12);
        m_uRecPos = kRecordHeaderBytes;
        m_uLastOddTick = 0;
        m_nDrift = 0;
        m_nRecTicks = 0;
        m_bRecActive.store(true, std::memory_order_release);
        if (st) ++st->recordDataAccepted;
        return -1;
      }
    }
  }
  if (st) ++st->recordDataRefused;
  if (m_pCtx) m_pCtx->PostEvent(kEvtRecordDataRefused, refusedCode, refusedMember);
  return length > kRecordDataMax || length < 0 ? kRecordDataTooLong : -1;
}

void ThreadUtil::EndRecordPlay() {
  if (m_pRecv) m_pRecv->PushEos(0, 0, static_cast<int>(m_uRecMember), m_wFrameIndex);
  m_bRecActive.store(false, std::memory_order_release);
  if (m_pCtx) m_pCtx->PostEvent(kEvtRecordDataPlayEnd, kPlayEnded, m_uRecMember);
  m_nRecTicks = 0;
  m_wFrameCount = 0;
  m_wFrameIndex = 0;
  m_uRecLength = 0;
  m_uRecPos = 0;
  m_uRecMember = 0;
  m_wRecVersion = 0;
  m_uLastOddTick = 0;
  m_nDrift = 0;
}

void ThreadUtil::RecordDataStep() {
  if (!m_bRecActive.load(std::memory_order_acquire)) return;
  platform::CsLock lock(m_lock);
  if (!m_bRecActive.load(std::memory_order_acquire)) return;
  ++m_nRecTicks;
  int frames = 0;
  if (m_nRecTicks & 1) {
    frames = 1;
    const uint32_t now = platform::TickMs32();
    if (m_uLastOddTick != 0) {
      m_nDrift += static_cast<int32_t>(now - m_uLastOddTick - kRecordFrameMs);
      if (m_nDrift >= static_cast<int32_t>(kRecordFrameMs)) {
        frames = 2;
        m_nDrift -= static_cast<int32_t>(kRecordFrameMs);
      }
    }
    m_uLastOddTick = now;
  }
  const EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  for (int f = 0; f < frames; ++f) {
    if (m_wFrameIndex >= m_wFrameCount) {
      EndRecordPlay();
      return;
    }
    ++m_wFrameIndex;
    // A frame count beyond the data is a broken image as much as a bad length is.
    uint32_t len = 0;
    if (m_uRecLength - m_uRecPos >= 2) {
      len = Be16(m_recData.get() + m_uRecPos);
      m_uRecPos += 2;
    }
    if (len == 0 || len > m_uRecLength - m_uRecPos) {
      LOGE("framework| The data length exception nFrameLen=%d!", static_cast<int>(len));
      EndRecordPlay();
      return;
    }
    if (st && st->speakerOn) {
      if (m_pRecv) {
        m_pRecv->PushPacket(m_recData.get() + m_uRecPos, static_cast<int>(len), 0, 0,
                            static_cast<int>(m_uRecMember), 0, m_wFrameIndex, 2, nullptr, 0);
      }
    } else {
      NV_LOG_FIRST(20, NV_LOG_WARNING, "framework| [WARN] System Speaker status closed \n");
    }
    m_uRecPos += len;
  }
}

void ThreadUtil::TestPlayStep() {
  if (!m_bTestPlaying || !m_pCtx) return;
  ++m_nTestTicks;
  if (m_nTestTicks % kTestPauseTicks == 0) return;
  const int size = m_testSource ? static_cast<int>(m_testSource->size()) : 0;
  if (m_nTestPos + kTestPacketBytes <= size) {
    if (m_pRecv) {
      m_pRecv->PushPacket(m_testSource->data() + m_nTestPos, kTestPacketBytes, 0, 0, kTestMemberId, 0,
                          m_nTestTicks & 0xFFFF, 0, nullptr, 0);
    }
    m_nTestPos += kTestPacketBytes;
  } else {
    m_nTestPos = 0;
  }
}

// ---- Keyword recogniser ----

int ThreadUtil::InitKeyVoice(const char* path) {
  if (m_bKvInit.load(std::memory_order_acquire) || m_bKvAsked.load(std::memory_order_acquire)) return 0;
  const size_t length = path ? strnlen(path, kKeyVoiceFolderChars) : 0;
  if (length == 0 || length == kKeyVoiceFolderChars) {
    // An empty folder would name the model at the filesystem's root.
    LOGW("ThreadUtil: no usable keyword model folder (%zu characters): keyword detection is off", length);
    return -1;
  }
  platform::CsLock lock(m_lock);
  LOGI("ThreadUtil::Init Key Voice path = %s  \n", path);
  std::memcpy(m_kvFolder, path, length + 1);
  ++m_kvAsk;
  m_bKvAsked.store(true, std::memory_order_release);
  return 0;
}

void ThreadUtil::KeyVoiceLoad() {
  if (!m_bKvAsked.load(std::memory_order_acquire)) return;
  char folder[kKeyVoiceFolderChars];
  uint32_t ask = 0;
  const KeyVoiceApi* api = nullptr;
  {
    platform::CsLock lock(m_lock);
    if (!m_bKvAsked.load(std::memory_order_acquire)) return;
    std::memcpy(folder, m_kvFolder, sizeof(folder));
    ask = m_kvAsk;
    api = m_pKv;
  }
  // The lock is free while the model loads: the capture thread's calls do not wait for it.
  void* handle = nullptr;
  const int r = api->init(&handle, folder, kKeyVoiceModel, nullptr);
  if (r == 0) {
    LOGI("ThreadUtil::Init Key Voice ret = %d,\n", r);
  } else {
    const char* why = api->error && handle ? api->error(handle) : "";
    const char* slash = folder[std::strlen(folder) - 1] == '/' ? "" : "/";
    LOGW("ThreadUtil: the keyword model %s%s%s is refused (%s): keyword detection is off", folder, slash,
         kKeyVoiceModel, why && *why ? why : "it does not load");
  }
  {
    platform::CsLock lock(m_lock);
    if (m_bKvAsked.load(std::memory_order_acquire) && ask == m_kvAsk) {
      m_bKvAsked.store(false, std::memory_order_release);
      if (r == 0) {
        m_kvHandle = handle;
        handle = nullptr;
        m_bKvInit.store(true, std::memory_order_release);
        BeginKeyVoice();
      }
    }
  }
  // A failed load may leave a recogniser behind; one that is no longer wanted goes too.
  if (handle) api->release(&handle);
}

int ThreadUtil::BeginKeyVoice() {
  const bool init = m_bKvInit.load(std::memory_order_acquire);
  LOGI("ThreadUtil::BeginKeyVoice  = %d,\n", init ? 1 : 0);
  if (!init) return -1;
  m_bKvHit.store(false, std::memory_order_release);
  m_bKvRunning.store(true, std::memory_order_release);
  return m_pKv->begin(m_kvHandle);
}

int ThreadUtil::EndKeyVoice() {
  const bool init = m_bKvInit.load(std::memory_order_acquire);
  const bool running = m_bKvRunning.load(std::memory_order_acquire);
  LOGI("ThreadUtil::EndKeyVoice  = %d,%d,\n", init ? 1 : 0, running ? 1 : 0);
  if (!init || !running) return -1;
  m_bKvRunning.store(false, std::memory_order_release);
  return m_pKv->end(m_kvHandle);
}

int ThreadUtil::UnInitKeyVoice() {
  platform::CsLock lock(m_lock);
  m_bKvAsked.store(false, std::memory_order_release);
  ++m_kvAsk;
  const bool init = m_bKvInit.load(std::memory_order_acquire);
  LOGI("ThreadUtil::Uninit Key Voice  = %d,\n", init ? 1 : 0);
  if (init) {
    if (m_bKvRunning.load(std::memory_order_acquire)) m_pKv->end(m_kvHandle);
    m_pKv->release(&m_kvHandle);
    m_kvHandle = nullptr;
    m_bKvInit.store(false, std::memory_order_release);
  }
  return 0;
}

int ThreadUtil::InsertKeyVoiceData(const void* data, int bytes) {
  if (!data || bytes <= 0) return -1;
  if (!m_bKvRunning.load(std::memory_order_acquire)) {
    NV_LOG_FIRST(100, NV_LOG_INFO, "ThreadUtil :: key voice not set begine..\n");
    return 0;
  }
  return static_cast<int>(m_kvFifo.Write(data, static_cast<uint32_t>(bytes)));
}

bool ThreadUtil::CheckKeyVoiceHit() {
  // Without a hit (nearly every frame) the lock is not taken: this thread holds it while it feeds
  // the recogniser, and the capture thread asks at every frame.
  if (!m_bKvHit.load(std::memory_order_acquire)) return false;
  platform::CsLock lock(m_lock);
  if (!m_bKvHit.load(std::memory_order_acquire)) return false;
  EndKeyVoice();
  BeginKeyVoice();
  return true;
}

void ThreadUtil::KeyVoiceFeed() {
  platform::CsLock lock(m_lock);
  if (!m_bKvInit.load(std::memory_order_acquire)) return;
  uint8_t chunk[kKeyVoiceChunk];
  uint32_t got = 0;
  while (m_kvFifo.Count() >= kKeyVoiceChunk && m_kvFifo.Read(chunk, kKeyVoiceChunk, &got)) {
    if (!m_bKvRunning.load(std::memory_order_acquire)) continue;
    if (m_pKv->feed(m_kvHandle, chunk, static_cast<int>(kKeyVoiceChunk)) == 1)
      m_bKvHit.store(true, std::memory_order_release);
  }
}

}  // namespace ZorvanKiv
