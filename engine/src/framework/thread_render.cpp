#include "engine/src/framework/thread_render.h"

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/thread_capture.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "src/FullLinkQoS.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

constexpr int kQoSReceive = 2;
constexpr int kQoSThreadRender = 2;
constexpr int kJitterResetOnStop = 2;
constexpr int kDeviceTypeWord = 1;

}  // namespace

bool RenderLink::HasAudioToPlay() {
  CAudRnd* r = Get();
  return r && r->GetBufLen() > 0;
}

int RenderLink::GetBufferedMs() {
  CAudRnd* r = Get();
  const int ms = r ? r->GetBufMs() : 0;
  m_nLastMs.store(ms, std::memory_order_relaxed);
  return ms;
}

void RenderLink::SetVoiceEffectMode(int mode) {
  if (CAudRnd* r = Get()) r->SetVoiceEffectsMode(mode);
}

bool RenderLink::QueryRenderSwitch() {
  CAudRnd* r = Get();
  return r && r->QueryRenderSwitch();
}

ThreadRender::ThreadRender() {
  for (int i = 0; i < kChannels; ++i) m_postNodes[i] = &m_post[i];
}

ThreadRender::~ThreadRender() {
  Stop(false);
  Uninit();
}

void ThreadRender::SetRenderFactory(RenderFactory factory) { m_factory = std::move(factory); }

CAudRnd* ThreadRender::MakeRender() {
  const Audio3AConfig* cfg = m_pCtx ? m_pCtx->GetDeviceConfig() : nullptr;
  const int type = cfg ? Load3AWord(cfg, kDeviceTypeWord) : 0;
  if (m_factory) return m_factory(type);
  return CreateAudRndDs();
}

int ThreadRender::SetJitterBuffers(CJitterEx* base) {
  if (!base) return -1;
  for (int i = 0; i < kChannels; ++i) m_jitter[i] = base + i;
  return 0;
}

int ThreadRender::SetJitterBufferList(CJitterEx* const* list) {
  if (!list) return -1;
  for (int i = 0; i < kChannels; ++i) m_jitter[i] = list[i];
  return 0;
}

int ThreadRender::SetCtx(Ctx* ctx) {
  m_pCtx = ctx;
  return 0;
}

int ThreadRender::Init() {
  platform::CsLock lock(m_graphLock);
  m_pRnd = MakeRender();
  m_renderLink.Set(m_pRnd);
  for (int i = 0; i < kChannels; ++i) {
    CJitterEx* jb = m_jitter[i];
    if (!jb) return -1;
    if (!jb->GetCtx()) jb->SetEngineCtx(m_pCtx);
    jb->RegisterNode(jb);
    jb->SetNext(0, &m_decoders[i]);
    if (m_pRnd) jb->SetRender(&m_renderLink);
    jb->SetId(i);
    jb->SetPlayMix(&m_mix);
    Q_RegistProc(kQoSReceive, jb, "JB-%d", i + 1);
    AutoDec& dec = m_decoders[i];
    dec.SetEngineCtx(m_pCtx);
    dec.SetNext(0, &m_resamplers[i]);
    dec.SetId(i);
    dec.BufAlloc::Init(kBlockSize);
    Q_RegistProc(kQoSReceive, &dec, "Dec-%d", i + 1);
    CResamplePrep& rs = m_resamplers[i];
    rs.SetEngineCtx(m_pCtx);
    rs.RegisterNode(&rs);
    rs.BufAlloc::Init(kBlockSize);
    rs.SetId(i);
    rs.SetNext(0, &m_post[i]);
    Q_RegistProc(kQoSReceive, &rs, "RndResample-%d", i + 1);
    m_post[i].SetEngineCtx(m_pCtx);
    m_post[i].SetNext(0, &m_mix);
    m_post[i].SetId(i);
    Q_RegistProc(kQoSReceive, &m_post[i], "PostProc-%d", i + 1);
  }
  m_mix.Reset();
  m_mix.SetEngineCtx(m_pCtx);
  m_mix.SetRenderNode(m_pRnd);
  m_mix.SetId(0);
  if (m_pRnd) m_mix.SetNext(0, m_pRnd);
  Q_RegistProc(kQoSReceive, &m_mix, "Mix", 0);
  if (!m_pCapture) return -1;
  if (m_pRnd) {
    m_pRnd->SetChannelRecords(m_postNodes);
    m_pRnd->SetEngineCtx(m_pCtx);
    m_pRnd->SetId(0);
    m_pRnd->Init();
    m_pRnd->SetFarEnd(m_pFarEnd);
  }
  m_pCapture->SetRenderMixLink(&m_mix);
  m_pCapture->SetRender(m_pRnd);
  if (m_pRnd) Q_RegistProc(kQoSReceive, m_pRnd, "Rnd", 0);
  LOGI("framework| ThreadRender(%p).Init. With Result = %d", static_cast<void*>(this), 0);
  return 0;
}

int ThreadRender::Start() {
  if (IsRunning() && !m_bStop.load(std::memory_order_acquire)) return 0;
  WaitForEnd();  // a thread left running by Stop(noWait) ends first
  m_bStop.store(false, std::memory_order_release);
  const int r = CSysThread::Start();
  LOGI("framework| ThreadRender(%p).Start.", static_cast<void*>(this));
  return r;
}

int ThreadRender::Stop(bool noWait) {
  m_bStop.store(true, std::memory_order_release);
  m_timer.Signal();
  if (!noWait) WaitForEnd();
  {
    // Without the wait the thread may still run: it finishes its tick first and then runs no
    // other.
    platform::CsLock lock(m_graphLock);
    ProcessCommands();
    m_queue.Clear();
  }
  LOGI("framework| ThreadRender(%p).Stop.", static_cast<void*>(this));
  return 0;
}

int ThreadRender::Uninit() {
  platform::CsLock lock(m_graphLock);
  if (m_pRnd || m_pRetiredRnd) DetachRender();
  delete m_pRetiredRnd;
  m_pRetiredRnd = nullptr;
  if (!m_pRnd) return 0;
  m_pRnd->Stop();
  if (m_pRnd->GetCtx()) m_pRnd->RemoveNode(m_pRnd);
  delete m_pRnd;
  m_pRnd = nullptr;
  LOGI("framework| ThreadRender(%p).Uninit.", static_cast<void*>(this));
  return 0;
}

int ThreadRender::PostCmd(CDatBuf* buf) {
  if (!buf) return -1;
  return m_queue.Push(buf);
}

int ThreadRender::SysThreadProc() {
  platform::SetCurrentThreadName("nv-render");
  platform::SetCurrentThreadPriority(15);
  if (EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr) st->renderTicks = 0;
  if (!WaitForEngineStart(m_pCtx, m_bStop)) return 0;
  {
    platform::CsLock lock(m_graphLock);
    if (!m_pRnd) return 0;
  }
  m_bRunning.store(true, std::memory_order_release);
  m_timer.Start(kPeriodMs);
  while (!m_bStop.load(std::memory_order_acquire)) {
    Q_ThreadTick(kQoSThreadRender);
    if (EngineStatus* s = m_pCtx->GetStatus()) ++s->renderTicks;
    m_timer.Wait();
    platform::CsLock lock(m_graphLock);
    if (m_bStop.load(std::memory_order_acquire)) break;
    Tick();
  }
  platform::CsLock lock(m_graphLock);
  m_bRunning.store(false, std::memory_order_release);
  m_timer.Stop();
  for (CJitterEx* jb : m_jitter) {
    if (jb) jb->Reset(kJitterResetOnStop);
  }
  if (m_pRnd) m_pRnd->Stop();
  LOGI("%s", "ThreadRender abort\n");
  return 0;
}

void ThreadRender::RunTick() {
  platform::CsLock lock(m_graphLock);
  Tick();
}

void ThreadRender::Tick() {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (st && st->renderResetRequest) {
    ResetRnd();
    PostCaptureRestart();
    st->renderResetRequest = 0;
  }
  ProcessCommands();
  PullPasses();
}

void ThreadRender::PullPasses() {
  // After a reset that could make no render node there is nothing to pull for.
  if (!m_pRnd) return;
  const EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    m_mix.SetCurChannel(-1);
    if (st && st->mode == 0) {
      for (CJitterEx* jb : m_jitter) {
        // Its expected frame is missing while the device still holds 80 ms: wait for it.
        if (jb && jb->IsExpectedMissing()) return;
      }
    }
    if (!m_pRnd->IsNeedFillData() && m_pRnd->QueryRenderSwitch()) return;
    bool delivered = false;
    for (int i = 0; i < kChannels; ++i) {
      m_mix.SetCurChannel(i);
      if (m_jitter[i] && m_jitter[i]->Process(nullptr) == 0) delivered = true;
    }
    m_mix.MixEnd();
    if (!delivered && !m_bFillAll.load(std::memory_order_acquire)) return;
  }
}

void ThreadRender::ProcessCommands() {
  CDatBuf* buf = nullptr;
  while (m_queue.Pop(&buf) == 0 && buf) {
    EngineCmd* cmd = GetCmdRecord(buf);
    if (cmd && cmd->cmdId == ENG_EVT_SET_CAP_DEVICE_API) {
      ResetRnd();
      PostCaptureRestart();
    }
    for (CJitterEx* jb : m_jitter) {
      if (jb) jb->DoCmd(buf);
    }
    buf->Release();
    buf = nullptr;
  }
}

void ThreadRender::ResetRnd() {
  LOGI("framework| ThreadRender:: ResetRnd .");
  if (m_pRnd) {
    // Also when no new node can be made, nothing may hold the retired one, which the next reset
    // or Uninit destroys.
    DetachRender();
    if (m_pRnd->GetCtx()) m_pRnd->RemoveNode(m_pRnd);
    m_pRnd->Uninit();
    delete m_pRetiredRnd;
    m_pRetiredRnd = m_pRnd;
    m_pRnd = nullptr;
  }
  CAudRnd* rnd = MakeRender();
  if (!rnd) return;
  LinkRender(rnd);
}

void ThreadRender::DetachRender() {
  // Commands still reach the mixer (at Stop): its output no longer leads to a render node.
  m_renderLink.Set(nullptr);
  m_mix.SetRenderNode(nullptr);
  m_mix.SetNext(0, &m_noRender);
  if (m_pCapture) m_pCapture->DropRender();
}

void ThreadRender::LinkRender(CAudRnd* rnd) {
  const EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  const int rate = st ? st->renderRate.load() : 0;
  const int channels = st ? st->renderChannels.load() : 0;
  Q_RegistProc(kQoSReceive, rnd, "Rnd", 0);
  m_mix.SetRenderNode(rnd);
  m_mix.SetId(0);
  m_mix.SetNext(0, rnd);
  m_renderLink.Set(rnd);
  for (CJitterEx* jb : m_jitter) {
    if (jb) jb->SetRender(&m_renderLink);
  }
  rnd->SetChannelRecords(m_postNodes);
  rnd->SetEngineCtx(m_pCtx);
  rnd->SetId(0);
  // A stopped engine has cleared the status block: the node keeps its own format then.
  if (rate > 0 && channels > 0) rnd->SetFormat(rate, channels);
  rnd->Init();
  rnd->SetFarEnd(m_pFarEnd);
  if (m_pCapture) m_pCapture->SetRender(rnd);
  if (m_nPlayParam != 0) rnd->SetPlayParam(m_nPlayParam);
  if (st && st->speakerOn) rnd->EnableOutput(true);
  m_pRnd = rnd;
}

int ThreadRender::PostCaptureRestart() {
  CDatBuf* buf = nullptr;
  if (GetBuf(&buf) != 0 || !buf) return -1;
  if (BuildCmdInt2(buf, ENG_EVT_SET_CAP_DEVICE_API, NodeName::kThreadRender, 0, NodeName::kThreadCapture, 0, 0, 0) ==
          0 &&
      m_pCapture)
    m_pCapture->PostCmd(buf);
  buf->Release();
  return 0;
}

// ---- Queries and forwarders ----

CAudRnd* ThreadRender::GetRnd() {
  platform::CsLock lock(m_graphLock);
  return m_pRnd;
}

int ThreadRender::GetDecodeStat(int* a, int* b, bool reset) {
  platform::CsLock lock(m_graphLock);  // the decoders count on the render thread
  int sumA = 0, sumB = 0;
  for (AutoDec& dec : m_decoders) {
    int x = 0, y = 0;
    dec.GetDecodeStat(&x, &y);
    sumA += x;
    sumB += y;
    if (reset) dec.ResetDecodeStat();
  }
  if (a) *a = sumA;
  if (b) *b = sumB;
  return 0;
}

int ThreadRender::GetDeviceIndex() {
  platform::CsLock lock(m_graphLock);
  return m_pRnd ? m_pRnd->GetDeviceIndex() : -1;
}

bool ThreadRender::ReadEnableTime(EnableTimeRecord::Info* out, bool reset) {
  platform::CsLock lock(m_graphLock);
  if (!out || !m_pRnd) return false;
  m_pRnd->ReadEnableTime(out, reset);
  return true;
}

void ThreadRender::SetPlayParam(int v) {
  platform::CsLock lock(m_graphLock);
  if (!m_pRnd) return;
  m_pRnd->SetPlayParam(v);
  m_nPlayParam = v;
}

void ThreadRender::SetGraphNotify(CProcessingGraphNotify* notify) {
  platform::CsLock lock(m_graphLock);
  if (m_pRnd) m_pRnd->SetMixOption(notify != nullptr);
}

bool ThreadRender::SetExternalPlayer(IExternalPlayer* obj) {
  platform::CsLock lock(m_graphLock);
  if (!m_pRnd) return false;
  m_pRnd->SetExternalPlayer(obj);
  return true;
}

bool ThreadRender::EnableExternalPlayer(bool on) {
  platform::CsLock lock(m_graphLock);
  if (!m_pRnd) return false;
  m_pRnd->EnableExternalPlayer(on);
  return true;
}

bool ThreadRender::IsExternalPlayerSet() {
  platform::CsLock lock(m_graphLock);
  return m_pRnd && m_pRnd->IsExternalPlayerSet();
}

bool ThreadRender::WriteExternalFarEnd(const void* data, int bytes) {
  platform::CsLock lock(m_graphLock);
  if (!m_pFarEnd || !m_pRnd || !m_pRnd->IsExternalPlayerSet()) return false;
  m_pRnd->WriteExternalFarEnd(data, bytes);
  return true;
}

}  // namespace ZorvanKiv
