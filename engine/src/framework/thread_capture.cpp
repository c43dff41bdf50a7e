/*
 * Runs the capture side of the voice graph on a periodic thread. Each tick first handles queued
 * commands and then pulls frames from up to two active sources. Microphone frames go through a
 * resampler, the key-voice node and preprocessing to the mixer, while a second source joins at the
 * mixer. Mixed audio goes on to the encoder, packing, FEC and the network sink, and by a second
 * output to the recorder. The graph lock covers each tick and the changes to sources and links, so
 * these wait for a running tick to end.
 */
#include "engine/src/framework/thread_capture.h"

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/thread_util.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "src/FullLinkQoS.h"
#include "src/RSTTAPI/RSTTAPI.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

constexpr int kQoSSend = 1;
constexpr int kQoSThreadCapture = 1;
// Version tests take the modern branch: the loopback capture of the endpoint interface.
constexpr uint32_t kOsMajorVersion = 10;
// Passed to SetEnableState when a restarted microphone's EnableOutput returned 0; other results
// are passed on as they are.
constexpr int kEnableStateNoResult = 999;

// Source results of a pull.
constexpr int kPullProduced = 2;
// Counts as a produced frame only from the second active source.
constexpr int kPullSecondProduced = 3;
constexpr int kPullNothing = 4;
constexpr int kPullNotStarted = -9;

CAudCap* MakeDeviceSource(int slot) {
  switch (slot) {
    case ThreadCapture::kSlotMic: return CreateAudCapDs();
    case ThreadCapture::kSlotLoopback: return CreateAudCapLoopBack(kOsMajorVersion);
    case ThreadCapture::kSlotBgm: return new CAudCapPlayBGM();
    default: return nullptr;  // the hook-record source does not exist in this build
  }
}

}  // namespace

ThreadCapture::ThreadCapture() = default;

ThreadCapture::~ThreadCapture() {
  Stop(false);
  platform::CsLock lock(m_graphLock);
  DestroySources();
}

void ThreadCapture::SetSourceFactory(SourceFactory factory) { m_factory = std::move(factory); }

// A set factory replaces the device sources completely: when it returns null, no device source is
// tried in its place.
CAudCap* ThreadCapture::MakeSource(int slot) { return m_factory ? m_factory(slot) : MakeDeviceSource(slot); }

int ThreadCapture::SetCtx(Ctx* ctx) {
  m_pCtx = ctx;
  return 0;
}

int ThreadCapture::Register(TNode* node) { return node->RegisterNode(node); }

void ThreadCapture::Unregister(TNode* node) {
  if (!node->GetCtx()) return;
  // Remove exactly this node: RemoveNode takes the first one of its name and id.
  platform::CsLock lock(node->GetCtx()->RegistryLock());
  // The registry lock is held over both the lookup and the removal, so the entry that was found is
  // the one removed.
  if (node->FindNode(node->GetName(), node->GetId()) == node) node->RemoveNode(node);
}

void ThreadCapture::LinkSource(int slot, CAudCap* src, TNode* next) {
  src->SetEngineCtx(m_pCtx);
  Register(src);
  src->BufAlloc::Init(kBlockSize);
  src->SetNext(0, next);
  src->SetId(slot);
}

void ThreadCapture::LinkResampler(int slot, TNode* next) {
  CResamplePrep& rs = m_resamplers[slot];
  rs.SetEngineCtx(m_pCtx);
  Register(&rs);
  rs.BufAlloc::Init(kBlockSize);
  // The resamplers share one node name, so the slot number as id is what tells them apart in the
  // registry.
  rs.SetId(slot);
  rs.SetNext(0, next);
}

// Makes only the microphone source here; the loopback and music sources are added later, on
// demand. The slot loop wires whatever the table holds, then the common part from the mixer to the
// sink follows.
int ThreadCapture::Init() {
  platform::CsLock lock(m_graphLock);
  m_sources[kSlotMic] = MakeSource(kSlotMic);
  m_bHookRec = false;
  m_bLoopback = false;
  SelectSources();
  for (int i = 0; i < kSlots; ++i) {
    CAudCap* src = m_sources[i];
    if (!src) continue;
    LinkSource(i, src, &m_resamplers[i]);
    Q_RegistProc(kQoSSend, src, "Cap-%d", i + 1);
    // Only slot 0 passes through the key-voice and preprocessing nodes; the others feed the mixer
    // directly.
    LinkResampler(i, i > 0 ? static_cast<TNode*>(&m_mix) : &m_keyVoice);
    Q_RegistProc(kQoSSend, &m_resamplers[i], "CapResample-%d", i + 1);
    if (i > 0) continue;
    m_keyVoice.SetEngineCtx(m_pCtx);
    Register(&m_keyVoice);
    m_keyVoice.SetNext(0, &m_pre);
    m_keyVoice.SetId(0);
    Q_RegistProc(kQoSSend, &m_keyVoice, "KeyVoice", 0);
    m_pre.SetEngineCtx(m_pCtx);
    Register(&m_pre);
    m_pre.SetNext(0, &m_mix);
    m_pre.SetId(0);
    Q_RegistProc(kQoSSend, &m_pre, "PreProc", 0);
    src->SetCapParam(m_pFarEnd);
  }
  m_mix.SetEngineCtx(m_pCtx);
  m_mix.SetNext(0, &m_enc);
  m_rec.SetEngineCtx(m_pCtx);
  m_rec.SetUpEncoder();
  // Output 1 of the mixer feeds the recorder beside the encoder on output 0.
  m_mix.SetNext(1, &m_rec);
  m_mix.BufAlloc::Init(kBlockSize);
  m_mix.SetId(0);
  Q_RegistProc(kQoSSend, &m_mix, "CapMix", 0);
  m_enc.SetEngineCtx(m_pCtx);
  m_enc.SetNext(0, &m_pack);
  m_enc.BufAlloc::Init(kBlockSize);
  m_enc.SetId(0);
  Q_RegistProc(kQoSSend, &m_enc, "Enc", 0);
  m_pack.SetEngineCtx(m_pCtx);
  m_pack.SetNext(0, &m_fec);
  m_pack.SetId(0);
  Q_RegistProc(kQoSSend, &m_pack, "Pack", 0);
  m_fec.SetEngineCtx(m_pCtx);
  m_fec.SetNext(0, &m_sink);
  m_fec.SetId(0);
  Q_RegistProc(kQoSSend, &m_fec, "Fec", 0);
  m_sink.SetEngineCtx(m_pCtx);
  Q_RegistProc(kQoSSend, &m_sink, "NetSink", 0);
  m_keyVoice.SetEncoder(&m_enc);
  m_keyVoice.SetUtilThread(m_pUtil);
  // Commands queued before Init are handled here, so the microphone source sees them before the
  // loop below initialises it.
  ProcessCommands();
  for (CAudCap* src : m_sources) {
    if (src) src->Init();
  }
  LOGI("framework| ThreadCapture(%p).Init.", static_cast<void*>(this));
  return 0;
}

int ThreadCapture::Start() {
  if (IsRunning() && !m_bStop.load(std::memory_order_acquire)) return 0;
  // The wait must come before the stop flag is cleared; otherwise the old thread could miss its
  // stop and run on beside the new one.
  WaitForEnd();  // a thread left running by Stop(noWait) ends first
  m_bStop.store(false, std::memory_order_release);
  const int r = CSysThread::Start();
  LOGI("ThreadCapture start=%d", r);
  // A failed thread start shows only in this flag and the log, since the method returns 0 either
  // way.
  m_bRunning.store(r == 0, std::memory_order_release);
  return 0;
}

int ThreadCapture::Stop(bool noWait) {
  // Set before the lock is taken, because the thread tests it again once it holds the lock.
  // Whichever side gets the lock first, no tick runs after the sources are stopped.
  m_bStop.store(true, std::memory_order_release);
  m_bRunning.store(false, std::memory_order_release);
  {
    // The thread finishes its tick first and runs no other once the stop flag is seen.
    platform::CsLock lock(m_graphLock);
    for (int i = 0; i < m_nActive && i < 2; ++i) {
      if (m_active[i]) m_active[i]->Stop();
    }
    m_bHookRec = false;
    m_bLoopback = false;
    // Commands still queued take effect now. Clear then drops what is left if a buffer that is no
    // command record ended the handling early.
    ProcessCommands();
    m_queue.Clear();
  }
  LOGI("framework| ThreadCapture(%p).Stop.", static_cast<void*>(this));
  // Wakes a thread that is waiting for its next period, so that it sees the stop flag at once.
  m_timer.Signal();
  // Waits without the graph lock, which the thread may still need to finish its last round.
  if (!noWait) WaitForEnd();
  return 0;
}

// The caller holds the graph lock. A source leaves the registry before it is deleted, so that no
// lookup by name can return a dead node.
void ThreadCapture::DestroySources() {
  for (CAudCap*& src : m_sources) {
    if (!src) continue;
    src->UnInit();
    Unregister(src);
    delete src;
    src = nullptr;
  }
  // The active places only point into the source table and own nothing. The retired microphone was
  // already uninitialised and unregistered by ResetCapture, so it only needs deleting.
  m_active[0] = m_active[1] = nullptr;
  delete m_pRetiredMic;
  m_pRetiredMic = nullptr;
}

int ThreadCapture::Uninit() {
  platform::CsLock lock(m_graphLock);
  DestroySources();
  m_keyVoice.Release();
  LOGI("framework| ThreadCapture(%p).Uninit.", static_cast<void*>(this));
  return 0;
}

// Only queues the buffer; the command takes effect at the start of the next tick, or in Init or
// Stop.
int ThreadCapture::PostCmd(CDatBuf* buf) {
  if (!buf) return -1;
  return m_queue.Push(buf);
}

int ThreadCapture::SysThreadProc() {
  platform::SetCurrentThreadName("nv-capture");
  platform::SetCurrentThreadPriority(15);
  if (!WaitForEngineStart(m_pCtx, m_bStop, &m_startWaits)) return 0;
  m_bRunning.store(true, std::memory_order_release);
  m_timer.Start(kPeriodMs);
  while (!m_bStop.load(std::memory_order_acquire)) {
    Q_ThreadTick(kQoSThreadCapture);
    RSTTAPI_ClearStoppedSessions();
    // The wait happens outside the graph lock, which leaves the setters and getters time to run
    // between ticks.
    m_timer.Wait();
    platform::CsLock lock(m_graphLock);
    // The flag is tested again under the lock because Stop may have stopped the sources while this
    // thread waited.
    if (m_bStop.load(std::memory_order_acquire) || !Tick()) break;
  }
  m_timer.Stop();
  m_bRunning.store(false, std::memory_order_release);
  return 0;
}

// Does the work of one period on the caller's thread, under the same lock as the thread's own
// loop.
bool ThreadCapture::RunTick() {
  platform::CsLock lock(m_graphLock);
  return Tick();
}

bool ThreadCapture::Tick() {
  ProcessCommands();
  // Commands are handled even in the tick that ends the thread.
  if (!m_bKeepRunning.load(std::memory_order_acquire)) return false;
  PullPasses();
  return true;
}

// Pulls one frame per active source and pass, and repeats to catch up on queued audio, at most
// kMaxPasses times. Without music a further pass needs a frame from every active source:
// microphone 2 and loopback 4 end after this pass. With music one productive source is enough, so
// microphone 2 and music 4 lead to another pass.
void ThreadCapture::PullPasses() {
  const bool bgm = m_bBgm;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool every = true;
    bool some = false;
    for (int i = 0; i < m_nActive && i < 2; ++i) {
      CAudCap* src = m_active[i];
      if (!src) {
        // An empty place counts as a source without a frame, so outside music mode there is only
        // one pass.
        every = false;
        continue;
      }
      int r;
      if (i == 0 && m_pre.IsHaveMoreData()) {
        // Voice-changer output is pending: drain it instead of pulling a new frame.
        m_pre.ProcessCVData();
        r = kPullProduced;
      } else {
        r = src->Process(nullptr);
      }
      const bool produced = r == kPullProduced || (i == 1 && r == kPullSecondProduced);
      some = some || produced;
      every = every && produced;
      if (bgm) {
        // When the microphone, which comes first, has nothing, the music is not pulled either, so
        // it does not run ahead of the voice.
        if (r == kPullNothing) break;
        // A source that is not started counts as productive here, so music goes on while the
        // microphone is off.
        if (r == kPullNotStarted) some = true;
      }
    }
    if (!m_pCtx || !m_pCtx->GetStatus()) break;
    // Runs after each pass, so the frames of one pass are mixed together before the next ones
    // arrive.
    m_mix.Flush();
    if (bgm ? !some : !every) break;
  }
}

int ThreadCapture::ProcessCommands() {
  CDatBuf* buf = nullptr;
  while (m_queue.Pop(&buf) == 0 && buf) {
    if (buf->Length() != kEngineCmdSize) {
      // Not a command record: dropped, and the rest waits for the next tick.
      buf->Release();
      return -1;
    }
    // The graph reacts first and the active sources second, so a source that this command has just
    // made active receives it as well.
    HandleCommand(buf);
    for (int i = 0; i < m_nActive && i < 2; ++i) {
      if (m_active[i]) m_active[i]->DoCmd(buf);
    }
    // Drops the reference that came with the popped buffer.
    buf->Release();
    buf = nullptr;
  }
  return 0;
}

void ThreadCapture::HandleCommand(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return;
  switch (cmd->cmdId) {
    case ENG_EVT_ENABLE_HOOK_REC:
      // Hook recording and loopback exclude each other and the last command wins. Switching either
      // one off also clears the other.
      m_bHookRec = cmd->param.bValue != 0;
      m_bLoopback = false;
      SelectSources();
      break;
    case ENG_EVT_ENABLE_LOOPBACK:
      m_bHookRec = false;
      m_bLoopback = cmd->param.bValue != 0;
      if (m_bLoopback) AddLoopbackSource();
      SelectSources();
      break;
    case ENG_EVT_SET_FORMAT:
      // The loopback source takes the format also while it is not active.
      if (m_sources[kSlotLoopback]) m_sources[kSlotLoopback]->DoCmd(buf);
      break;
    case ENG_EVT_SET_CAP_DEVICE_API:
      RestartCapture();
      break;
    default:
      break;
  }
}

// Decides the active pair from the three mode flags. The microphone keeps the first place; the
// second goes to loopback, else hook recording, else music. With no flag set, the second source is
// stopped and only one place is pulled.
void ThreadCapture::SelectSources() {
  if (!m_bHookRec && !m_bLoopback && !m_bBgm) {
    m_nActive = 1;
    if (m_active[1]) {
      m_active[1]->Stop();
      m_active[1] = nullptr;
    }
  } else {
    m_nActive = 2;
  }
  // An occupied first place is kept; after a microphone reset it is empty and takes the table's
  // entry, which may be null.
  if (!m_active[0]) m_active[0] = m_sources[kSlotMic];
  int slot = -1;
  if (m_bLoopback)
    slot = kSlotLoopback;
  else if (m_bHookRec)
    slot = kSlotHookRec;
  else if (m_bBgm)
    slot = kSlotBgm;
  if (slot < 0) return;
  // The outgoing source is only stopped. It stays in the table and can become active again.
  if (m_active[1] && m_active[1] != m_sources[slot]) m_active[1]->Stop();
  m_active[1] = m_sources[slot];
}

void ThreadCapture::AddLoopbackSource() {
  if (m_active[1]) return;
  // Made before the old source is touched, so that a failure leaves the old one in the table.
  CAudCap* src = MakeSource(kSlotLoopback);
  if (!src) return;
  if (CAudCap* old = m_sources[kSlotLoopback]) {
    // An earlier loopback source (dropped from the active pair) leaves the registry first.
    old->UnInit();
    Unregister(old);
    delete old;
  }
  m_sources[kSlotLoopback] = src;
  LinkSource(kSlotLoopback, src, &m_resamplers[kSlotLoopback]);
  LinkResampler(kSlotLoopback, &m_mix);
  src->Init();
}

// Needs m_bBgm to be set already and makes the source once; later calls find the slot filled and
// return.
void ThreadCapture::AddBgmSource() {
  if (!m_bBgm || m_sources[kSlotBgm]) return;
  CAudCap* src = MakeSource(kSlotBgm);
  if (!src) return;
  m_sources[kSlotBgm] = src;
  LinkSource(kSlotBgm, src, &m_mix);  // music comes in the capture format: no resampler
  src->Init();
  src->SetBgmLink(m_pRenderMix);
}

// Takes the microphone source out of use without destroying it at once. At most one retired source
// is kept: retiring the next one deletes the one before.
void ThreadCapture::ResetCapture() {
  LOGI("framework| ThreadCapture:: ResetCap .");
  CAudCap* mic = m_sources[kSlotMic];
  if (!mic) return;
  mic->UnInit();
  // Out of reach by name from now on, also when no new source can be made: it is destroyed at
  // the next reset or at Uninit.
  Unregister(mic);
  delete m_pRetiredMic;
  m_pRetiredMic = mic;
  m_sources[kSlotMic] = nullptr;
  // Cleared so that ticks skip the first place until a new source is put there.
  if (m_active[0] == mic) m_active[0] = nullptr;
}

// Replaces the microphone source and gives the new one the settings the thread remembers: format,
// far end, tap, render node and Bluetooth option. If no source can be made, the slot stays empty,
// and the next such command tries again.
void ThreadCapture::RestartCapture() {
  LOGI("framework| ThreadCapture:: RestartCap.");
  ResetCapture();
  CAudCap* src = MakeSource(kSlotMic);
  if (!src) return;
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  Q_RegistProc(kQoSSend, src, "Cap-%d", 1);
  src->SetEngineCtx(m_pCtx);
  // The registry holds only the new source afterwards.
  src->ClearRegistry();
  LinkSource(kSlotMic, src, &m_resamplers[kSlotMic]);
  // A stopped engine has cleared the status block: the source keeps its own format then.
  if (st && st->captureRate > 0 && st->captureChannels > 0) src->SetFormat(st->captureRate, st->captureChannels, 16);
  // Follows the format call, so the source is initialised with the engine's capture format when
  // there is one.
  src->Init();
  src->SetCapParam(m_pFarEnd);
  if (m_pCapTap) src->SetCapTap(m_pCapTap);
  if (m_pRender) src->SetRenderNode(m_pRender);
  src->EnableCapTap(m_bCapTap);
  // Capture option byte 1 switches Bluetooth capture on; bytes 0 and 2 stand for source
  // operations that do nothing for these sources.
  if (st && st->captureOption[1]) src->EnableBluetooth(true);
  m_sources[kSlotMic] = src;
  m_active[0] = src;
  // The engine regards the microphone as on, so the new source must be switched on too or capture
  // would stay silent after the change.
  if (st && st->micOn) {
    const int r = src->EnableOutput(true);
    m_active[0]->SetEnableState(r != 0 ? r : kEnableStateNoResult);
  }
}

// ---- Settings and forwarders ----

int ThreadCapture::SetNetworkSink(INetworkSink* sink) {
  if (!sink) return -1;
  platform::CsLock lock(m_graphLock);
  return m_sink.SetNetworkSink(sink);
}

int ThreadCapture::SetLoopbackReceiver(ILoopbackReceiver* receiver) {
  if (!receiver) return -1;
  platform::CsLock lock(m_graphLock);
  return m_sink.SetLoopbackReceiver(receiver);
}

int ThreadCapture::SetUtilThread(ThreadUtil* util) {
  if (!util) return 0;
  platform::CsLock lock(m_graphLock);
  m_pUtil = util;
  m_keyVoice.SetUtilThread(util);
  return 0;
}

// Only stores the pointer; a microphone source receives it in Init or RestartCapture. It therefore
// has to be set before Init to reach the first source.
int ThreadCapture::SetFarEnd(CECFarEnd* farEnd) {
  platform::CsLock lock(m_graphLock);
  m_pFarEnd = farEnd;
  return 0;
}

int ThreadCapture::SetRender(CAudRnd* rnd) {
  if (!rnd) return 0;
  platform::CsLock lock(m_graphLock);
  m_pre.SetRenderNode(rnd);
  if (m_sources[kSlotMic]) m_sources[kSlotMic]->SetRenderNode(rnd);
  // Kept for the microphone source that a later restart makes.
  m_pRender = rnd;
  return 0;
}

void ThreadCapture::DropRender() {
  platform::CsLock lock(m_graphLock);
  m_pre.DropRenderNode();
  // Sources made from now on get no render node.
  m_pRender = nullptr;
}

// The link is handed over when the music source is made, so it must be set before EnableBgmSource.
void ThreadCapture::SetRenderMixLink(CPlayMix* mix) {
  platform::CsLock lock(m_graphLock);
  m_pRenderMix = mix;
}

// One object serves two nodes: the key-voice node gets it as graph notify, the preprocessing node
// as microphone level sink.
int ThreadCapture::SetGraphNotify(CProcessingGraphNotify* notify) {
  platform::CsLock lock(m_graphLock);
  m_keyVoice.SetGraphNotify(notify);
  m_pre.SetMicLevelSink(notify);
  return 0;
}

int ThreadCapture::SetCapTap(ICaptureTap* tap) {
  platform::CsLock lock(m_graphLock);
  if (m_sources[kSlotMic]) m_sources[kSlotMic]->SetCapTap(tap);
  // Remembered even without a microphone source, so that RestartCapture can apply it to the next
  // one.
  m_pCapTap = tap;
  return 0;
}

int ThreadCapture::EnableCapTap(bool on) {
  platform::CsLock lock(m_graphLock);
  if (m_sources[kSlotMic]) m_sources[kSlotMic]->EnableCapTap(on);
  m_bCapTap = on;
  return 0;
}

int ThreadCapture::SetKeepRunning(bool on) {
  // Atomic, so no graph lock is needed. Off ends the thread at its next tick; on again afterwards
  // does not bring it back without a Start.
  m_bKeepRunning.store(on, std::memory_order_release);
  return 0;
}

int ThreadCapture::EnableEncode(bool on) {
  platform::CsLock lock(m_graphLock);
  // Background music keeps the encoder running.
  if (on || !m_bBgm) m_enc.Enable(on);
  return 0;
}

int ThreadCapture::EnableBgmSource() {
  platform::CsLock lock(m_graphLock);
  if (m_bBgm) return 0;
  // Set before AddBgmSource and SelectSources, since both test it.
  m_bBgm = true;
  AddBgmSource();
  SelectSources();
  return 0;
}

int ThreadCapture::GetEncodeStat(int* a, int* b, int* c, bool reset) {
  platform::CsLock lock(m_graphLock);
  // Reading and resetting happen under one lock, so no tick can add counts between them that the
  // reset would lose.
  m_enc.GetEncodeStat(a, b, c);
  if (reset) m_enc.ResetEncodeStat();
  return 0;
}

int ThreadCapture::GetRecordRatio(int* count, float* ratio) {
  platform::CsLock lock(m_graphLock);
  m_enc.GetRecordRatio(count, ratio);
  return 0;
}

bool ThreadCapture::ReadMicEnableTime(EnableTimeRecord::Info* out, bool reset) {
  platform::CsLock lock(m_graphLock);
  // After a microphone reset without a new source there is nothing to read, and *out stays
  // untouched.
  if (!out || !m_active[0]) return false;
  m_active[0]->ReadEnableTime(out, reset);
  return true;
}

int ThreadCapture::GetSendStat(int32_t* record, bool reset) {
  platform::CsLock lock(m_graphLock);
  return m_sink.GetSendStat(record, reset);
}

int ThreadCapture::GetRecSaveTs() { return m_rec.GetRecSaveTs(); }

void ThreadCapture::SetRsttNotify(IRSTTNotify* notify) {
  platform::CsLock lock(m_graphLock);
  m_enc.SetRsttNotify(notify);
}

int ThreadCapture::StartUpCivilVoice(const char* fileId) {
  platform::CsLock lock(m_graphLock);
  return m_enc.StartUpCivilVoice(fileId);
}

int ThreadCapture::StopRec() {
  platform::CsLock lock(m_graphLock);
  m_enc.StopRec();
  // Asked only after StopRec, so that a failure while the recording is being finished is reported
  // too.
  return m_enc.TakeRecordFailure() ? -1 : 0;
}

PlaceholderSink* ThreadCapture::GetPlaceholderSink() {
  platform::CsLock lock(m_graphLock);
  return m_pre.GetPlaceholderSink();
}

void ThreadCapture::GetVadInfo(int* out3) {
  platform::CsLock lock(m_graphLock);
  m_pre.GetVadInfo(out3);
}

int ThreadCapture::GetVoiceIdentify() {
  platform::CsLock lock(m_graphLock);
  return m_pre.GetVoiceIdentify();
}

bool ThreadCapture::IsSpeaking() {
  platform::CsLock lock(m_graphLock);
  return m_pre.IsSpeaking();
}

// Callers hold the graph lock. Null while the slot is empty or when a factory supplied another
// type; the music methods below then return -1, or false for PlayBgm.
CAudCapPlayBGM* ThreadCapture::Bgm() const { return dynamic_cast<CAudCapPlayBGM*>(m_sources[kSlotBgm]); }

int ThreadCapture::SetBgmPlayPath(const char* path) {
  platform::CsLock lock(m_graphLock);
  CAudCapPlayBGM* b = Bgm();
  return b ? b->SetPlayPath(path) : -1;
}

bool ThreadCapture::PlayBgm(bool on) {
  platform::CsLock lock(m_graphLock);
  CAudCapPlayBGM* b = Bgm();
  return b ? b->PlayBgm(on) : false;
}

int ThreadCapture::PauseBgm(bool on) {
  platform::CsLock lock(m_graphLock);
  CAudCapPlayBGM* b = Bgm();
  return b ? b->PauseBgm(on) : -1;
}

int ThreadCapture::SetBgmCapFormat(int rate, int channels) {
  platform::CsLock lock(m_graphLock);
  CAudCapPlayBGM* b = Bgm();
  return b ? b->SetCapFormat(rate, channels) : -1;
}

int ThreadCapture::EnableBgmLocalPlay(bool on) {
  platform::CsLock lock(m_graphLock);
  CAudCapPlayBGM* b = Bgm();
  return b ? b->EnableLocalPlay(on) : -1;
}

int ThreadCapture::GetBgmPlayState() {
  platform::CsLock lock(m_graphLock);
  CAudCapPlayBGM* b = Bgm();
  return b ? b->GetPlayState() : -1;
}

int ThreadCapture::GetDeviceIndex() {
  platform::CsLock lock(m_graphLock);
  // Reports the microphone's device, never that of the second source.
  return m_active[0] ? m_active[0]->GetDeviceIndex() : -1;
}

}  // namespace ZorvanKiv
