#include "engine/src/framework/jitterEx.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "audiocodec/audio_codec.h"
#include "audiocodec/mp3_decoder.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_util.h"
#include "engine/src/framework/strm_type.h"
#include "engine/src/libinterface/engine.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {
std::atomic<int> g_instanceCounter{0};
std::atomic<int> g_badReports{0};

constexpr uint32_t kUncounted = DBF_EMPTY;
constexpr uint32_t kFlagFec = DBF_JB_FEC;
constexpr int kLateWindowMs = 20000;
constexpr int kMaxBridgeMs = 600;  // a gap in a spurt that concealment and breaks bridge
constexpr uint32_t kSameArrivalMs = 5;  // frames this close to the first of a fill came with it
constexpr int kLogLimit = 100;  // lines that may repeat per frame
constexpr int kMaxFileReadEnds = 101;  // failed reads before a file play ends

int64_t WallSeconds() { return platform::WallUs() / 1000000; }

// Integers of a command's data field at data bytes 0-3, 4-7, 8-11 and 12-15.
int32_t DataInt(const EngineCmd* cmd, int index) {
  int32_t v;
  std::memcpy(&v, cmd->param.data.bytes + 4 * index, sizeof v);
  return v;
}
}  // namespace

CJitterEx::CJitterEx() : TNode("JitterEx"), m_nInstance(++g_instanceCounter) {
  Init(kBlockSize);
  Reset(kResetConstruct);
}

CJitterEx::~CJitterEx() {
  LeaveStages();
  m_store.Clear();
  if (m_pOut) m_pOut->Release();
  CloseFile();
  delete m_pMp3;
  if (m_pFileType) m_pFileType->Release();
}

bool CJitterEx::PlayoutOn() const {
  EngineStatus* st = NodeStatus(this);
  return !st || st->playoutOn != 0;
}

int CJitterEx::DelayTrim() const {
  EngineStatus* st = NodeStatus(this);
  return st ? static_cast<int>(st->delayTrim) : 0;
}

bool CJitterEx::IsSyncActive() const { return m_bSyncMode && m_nSyncSender == m_nSender && m_nSyncKind == 1; }

int CJitterEx::Process(CDatBuf* buf) {
  platform::CsLock lock(m_lock);
  ++m_nCalls;
  m_stat.Tick();
  if (buf) {
    ProcessInput(buf);
    return 0;
  }
  if (!m_pRender) return -1;
  if (m_pMix && !m_pMix->IsNeedFillData()) return kNoRealFrame;
  int r = ProcessOutput();
  if (m_pOut && !(m_pOut->GetFlags() & DBF_NOTNEED)) {
    uint32_t flags = m_pOut->GetFlags();
    if (!(flags & kUncounted) && Q_IsFLQoSEnabled()) {
      if (flags & DBF_EOS) {
        ++m_nEosOut;
      } else {
        ++m_nOut;
      }
    }
    Output(kOutputData, 0, m_pOut);
  }
  return r;
}

int CJitterEx::ProcessInput(CDatBuf* frame) {
  if (!PlayoutOn() && !IsSyncActive()) return -1;
  const uint32_t flags = frame->GetFlags();
  if (flags & DBF_EOS) {
    LOGI(" mirsel CJitterEx::ProcessInput recv EOS, uid=%u!]\n", m_nSender);
    m_stat.OnPacket(-1, flags);
    m_nEstTarget = m_delay.ComputeTarget();
    if (m_nState != kPlaying) {
      if (m_store.Size() == 0) {
        Reset(kResetEos);
        return 0;
      }
      m_nExpected = m_store.FirstTick();
      m_nState = kPlaying;
      m_delay.ClearHistory();
    }
    m_store.Insert(frame, -1);
    return 0;
  }
  if (!(flags & kUncounted) && Q_IsFLQoSEnabled()) ++m_nIn;

  const uint32_t sender = frame->GetUid();
  if (m_nSender == 0) {
    m_nSender = sender;
    m_store.SetOwner(sender);
  } else if (sender != m_nSender) {
    m_bSyncMode = false;
    Reset(kResetNewSender);
    m_nSender = sender;
    m_store.SetOwner(sender);
  }

  CParStrmType* type = frame->PeekStreamType();
  const int codec = type ? type->GetCodec() : -1;
  if (frame->GetVersion() == 4) {
    const int32_t raw = static_cast<int32_t>(frame->GetTs0() & 0xFFFF);
    const int32_t last = m_store.LargestTick() & 0xFFFF;
    if (raw < 100 && last >= 60001) ++m_nWrap;
    int32_t tick = raw;
    if (m_nWrap > 0) tick = (raw >= 60001 && last < 100) ? (m_nWrap - 1) * 65536 + raw : m_nWrap * 65536 + raw;
    frame->SetTs0(static_cast<uint32_t>(tick));
  }
  const int32_t tick = static_cast<int32_t>(frame->GetTs0());
  if (tick < 1 || codec < 1) return -1;

  m_nCodec = codec;
  if (codec != m_nLastCodec) {
    const int oldMs = m_nFrameMs;
    const int newMs = codec == audiocodec::kCodecAac ? 40 : 20;
    m_nFrameMs = newMs;
    m_stat.Reset();
    m_stat.ResetCodecCounters();
    m_delay.SetFrameMs(newMs);
    m_store.SetFrameMs(newMs);
    m_stat.SetFrameMs(newMs);
    m_nEstTarget = m_nEstTarget * oldMs / newMs;
    if (m_nTarget) m_nTarget = (m_nTarget * oldMs / newMs) * 7 / 10;
    m_nMaxConceal = codec == audiocodec::kCodecAac ? 2 : 8;
    m_nLastCodec = codec;
  }

  if (m_store.WasSeen(tick) && !m_store.IsEosAt(tick, false)) {
    m_stat.Record(CJBStat::kDropped, 1, kDropDuplicate);
    return 0;
  }
  m_stat.OnPacket(tick, flags);

  const int64_t gap = m_nExpected >= 0 ? static_cast<int64_t>(tick - m_nExpected) * m_nFrameMs : 0;
  if (gap < 0) {
    const bool concealed = m_nState == kPlaying && !(flags & kFlagFec) && TakeConcealedMark(tick);
    if (concealed && m_store.CountReal() == 0) {
      // The store had run dry and this frame, concealed in its place, came after all: it was
      // late, not lost, and so is the network for the ones behind it. Playout goes back to it,
      // later by as much as it was late (as a spurt that refilled would be, but without the
      // refill's gap). The ticks from it on are played, not skipped.
      m_nSkipped = std::max(0, m_nSkipped - (m_nExpected - tick));
      m_nExpected = tick;
    } else if (gap >= -kLateWindowMs) {
      if (flags & kFlagFec) {
        NV_LOG_FIRST(kLogLimit, NV_LOG_INFO, "insert why nGapTime < 0, nGapTime=%d, repair packet, ntick=%d, mintick=%d, nexttick=%d",
             static_cast<int>(gap), tick, m_store.FirstTick(), m_nExpected);
      }
      m_stat.Record(CJBStat::kDropped, 1, kDropLate);
      if (++m_nLate > 1000 / m_nFrameMs) Reset(kResetLate);
      return 0;
    } else if (m_nState != kPlaying) {
      Reset(kResetVeryLate);
    }
  }
  m_nLate = 0;
  if (m_nState == kIdle) {
    m_nState = kFilling;
    if (Ctx* ctx = GetCtx()) ctx->PostEvent(1, m_nSender, 1);
  }
  if (tick % 100 == 0) {
    LOGI("framework CJitterEx::ProcessInput m_jbBuffer.Insert m_nUserId=%d, m_nInstID=%d, nTick=%d, jbsize=%d\n",
         static_cast<int>(m_nSender), m_nInstance, tick, m_store.Size());
  }
  if (m_store.Insert(frame, tick) != 0) return -1;
  const int slot = static_cast<int>(static_cast<uint32_t>(tick) % kArrivals);
  m_arrivalTick[slot] = tick;
  m_arrivalMs[slot] = platform::TickMs32();
  if (m_nState == kPlaying) m_delay.Note(CJBDelay::kNoteArrival);
  if (m_nState == kFilling) NoteFill();
  if (!IsSyncActive() && DelayTrim() != 2) {
    TrimFullDelay();
  } else if (m_store.Size() >= 4213 && !PlayoutOn()) {
    m_store.DropMs(10000);
  }
  return 0;
}

bool CJitterEx::TakeConcealedMark(int32_t tick) {
  const int32_t marks = static_cast<int32_t>(sizeof m_concealed);
  if (tick >= m_nExpected || m_nExpected - tick > marks || !m_concealed[tick % marks]) return false;
  m_concealed[tick % marks] = 0;
  // The delay estimate counts a concealed frame as played only now that it came, too late: a
  // frame that never comes was lost, and no depth of buffer would have played it.
  m_delay.Note(CJBDelay::kNotePlayed);
  return true;
}

void CJitterEx::RecordJump(int frames) {
  if (frames >= 1 && frames <= 49) m_stat.Record(CJBStat::kJump, frames);
}

void CJitterEx::TrimFullDelay() {
  const int32_t prev = m_nExpected < 0 ? m_store.FirstTick() : m_nExpected;
  const int n = m_store.ClearFullDelay(m_nEstTarget);
  if (n < 1) return;
  m_nExpected = m_store.FirstTick();
  m_stat.Record(CJBStat::kDropped, n, kDropTrim);
  RecordJump(m_nExpected - prev - n);
  m_nState = kPlaying;
}

bool CJitterEx::CanPlay() {
  if (m_nTarget == 0) {
    m_nTarget = m_delay.GetTarget();
    m_nEstTarget = m_nTarget;
  }
  const uint32_t now = platform::TickMs32();
  if (m_nStartDecision == 0) m_nStartDecision = now ? now : 1;
  const bool sync = IsSyncActive();
  if (now - m_nStartDecision >= 1200 && m_nState == kFilling && m_store.Size() >= 1 && !sync) return true;
  if (!sync) return FillDepth(now) >= m_nTarget;
  if (m_store.Size() < 1404) return m_store.Size() >= m_nTarget && m_bPlayAllowed;
  LOGI(" mirsel CJitterEx::CanPlay,the data is too more, force to play!!!\n");
  m_bPlayAllowed = true;
  return true;
}

int CJitterEx::FillDepth(uint32_t now) {
  // The target is a time depth ahead of the ear, not a count of frames (which would wait longer
  // for every frame lost): the ticks the store reaches from its first frame, the holes of lost
  // frames included; or, when more, the frames the sender has sent since the first ones came
  // (those not here yet are lost or late, and waiting for them would hold the whole spurt back
  // by one packet's loss or lateness). Only this spurt's frames and ticks: what the renderer
  // still holds (another member's voice, music, the last spurt's tail) does not protect a frame
  // of this spurt from coming late, since the render thread pulls one every period whatever the
  // device holds. Nothing stored is no depth, however long the fill has waited.
  int depth = m_store.RealSpan();
  if (depth > 0 && m_nFillStartMs != 0) {
    depth = std::max(depth, m_nFillSpan0 + static_cast<int>((now - m_nFillStartMs) / m_nFrameMs));
  }
  return depth;
}

void CJitterEx::StartFill(bool fromNow) {
  m_nFillStartMs = 0;
  if (m_store.CountReal() == 0) return;
  if (fromNow) {
    NoteFill();
    return;
  }
  // Frames kept across a restart (the next spurt, stored while the last one played out or
  // before a jump in the ticks was found) have been waiting since they came: the fill counts
  // from the first of them to come, with the ticks that came with it, as if it had started then.
  // (From the restart, a spurt whose first packets came a pull or two before it started that
  // much deeper than every other, and later.)
  const int32_t first = m_store.FirstTick();
  uint32_t start = 0;
  bool found = false;
  for (int k = 0; k < kArrivals; ++k) {
    uint32_t at = 0;
    if (!StoredArrival(first + k, &at)) continue;
    if (!found || static_cast<int32_t>(at - start) < 0) start = at;
    found = true;
  }
  if (!found) {
    NoteFill();
    return;
  }
  int32_t last = -1, firstReal = -1;
  for (int k = 0; k < kArrivals; ++k) {
    uint32_t at = 0;
    if (!StoredArrival(first + k, &at)) continue;
    if (firstReal < 0) firstReal = first + k;
    if (at - start <= kSameArrivalMs) last = first + k;
  }
  m_nFillStartMs = start ? start : 1;
  m_nFillSpan0 = last - firstReal + 1;
}

bool CJitterEx::StoredArrival(int32_t tick, uint32_t* at) {
  const int slot = static_cast<int>(static_cast<uint32_t>(tick) % kArrivals);
  if (m_arrivalTick[slot] != tick || !m_store.HasTick(tick) || m_store.IsEosAt(tick, false)) return false;
  *at = m_arrivalMs[slot];
  return true;
}

void CJitterEx::NoteFill() {
  // The first frames of a fill, and those that came with them (the rest of their packet).
  const uint32_t now = platform::TickMs32();
  if (m_nFillStartMs == 0) m_nFillStartMs = now ? now : 1;
  if (now - m_nFillStartMs <= kSameArrivalMs) m_nFillSpan0 = m_store.RealSpan();
}

uint32_t CJitterEx::FillingOutput() {
  // A fill is heard as silence, which keeps the device's queue at the depth it had; a fill that
  // starts while the device still plays the last spurt's tail (the next spurt stored already, or
  // the ticks jumped) lets that tail play out first. Else the next spurt would start behind a
  // queue of silence, later by it than a spurt after a pause (up to 60 ms over the same depth).
  return m_pRender->HasAudioToPlay() ? DBF_EMPTY : DBF_JB_FILLING;
}

void CJitterEx::SetOutput(uint32_t flags) {
  m_pOut->SetFlags(flags);
  m_pOut->SetLength(0);
}

bool CJitterEx::EnsureOwnedOutput() {
  if (m_pOut && m_bOutOwned) {
    CDatBlk* blk = nullptr;
    int off = 0, len = 0;
    m_pOut->GetBlock(&blk, &off, &len);
    if (blk) {
      m_pOut->SetBlock(blk, 0, blk->GetSize());
      blk->Release();
      return true;
    }
  }
  CDatBuf* fresh = nullptr;
  if (GetBuf(&fresh) != 0 || !fresh) return false;
  if (m_pOut) {
    m_pOut->CopyAttributes(fresh);
    m_pOut->Release();
  }
  m_pOut = fresh;
  m_bOutOwned = true;
  return true;
}

int CJitterEx::ProcessOutput() {
  if (!m_pOut) {
    if (GetBuf(&m_pOut) != 0 || !m_pOut) {
      m_pOut = nullptr;
      return kNoRealFrame;
    }
    m_bOutOwned = true;
  }
  const int64_t wall = WallSeconds();
  if (wall - m_nLastDelaySample > 1) {
    m_nLastDelaySample = wall;
    const int rb = m_pRender->GetBufferedMs();
    if (rb < 1000) m_stat.AddDelaySample(static_cast<uint32_t>(m_store.Size() * m_nFrameMs + rb));
  }
  if (!PlayoutOn() || m_nState == kIdle) {
    SetOutput(DBF_EMPTY);
    return kNoRealFrame;
  }
  if (m_nState == kFilling) {
    if (!CanPlay()) {
      SetOutput(FillingOutput());
      return kNoRealFrame;
    }
    m_nState = kPlaying;
    m_delay.ClearHistory();
    m_nExpected = m_store.FirstTick();
    m_nTarget = 0;
  }
  if (m_nExpected < 0) m_nExpected = m_store.FirstTick();

  if (m_bFilePlaying) {
    const int r = ProcessAudioFileStream();
    if (m_nReadEnd >= kMaxFileReadEnds && !(r == kNoRealFrame && m_pRender->HasAudioToPlay())) {
      LOGI("JitterEx:: offline file play end...\n");
      StopFile(true);
    }
    return r;
  }
  if (m_bTTS) return ProcessTTSOutput();
  if (m_nExpected < 0) {
    // Playing with nothing stored (a time drop took every frame): there is no tick to conceal
    // from, and the next frames start a spurt.
    SetOutput(DBF_EMPTY);
    Reset(kResetEmpty);
    return kNoRealFrame;
  }

  if (GetJBDataBuf(m_nExpected)) return kRealFrame;

  uint32_t flags = 0;
  const int32_t t = m_store.NextAtOrAfter(m_nExpected, &flags);
  if (t >= 0 && (flags & DBF_EOS)) {
    m_nExpected = t > 0 ? t : 0;
    CDatBuf* eos = nullptr;
    if (m_store.Take(&eos, t) == 0) {
      m_pOut->Release();
      m_pOut = eos;
      m_bOutOwned = false;
    }
    if (m_store.Size() > 0) {
      // The next talk spurt is stored already: it starts as every spurt does (the end of
      // stream goes downstream, so that the decoder starts afresh too).
      Restart(kResetEos, true);
      return kNoRealFrame;
    }
    Reset(kResetEos);
    SetOutput(DBF_NOTNEED);
    return kRealFrame;
  }
  if (m_store.CountReal() > 0) {
    // The gap counts from the last frame played: what was concealed or broken since is part of
    // it. (From the expected tick, a spurt whose end of stream was lost would be joined to the
    // one before across the sender's tick skip, once concealment had moved the expected tick
    // on, and wait for it to come round.)
    const int distance = std::abs(t - (m_nExpected - m_nSkipped));
    if (distance * m_nFrameMs <= kMaxBridgeMs) {
      ConcealPacket();
      return kNoRealFrame;
    }
    NV_LOG_FIRST(kLogLimit, NV_LOG_INFO, "jb the interv too big, the next m_nTick=%d", t);
    // A pause longer than concealment covers: the spurt after it (whose end of stream before it
    // was lost) starts as every spurt does.
    m_stat.Record(CJBStat::kJump, distance);
    SetOutput(FillingOutput());
    Restart(kResetJump, true);
    return kNoRealFrame;
  }
  if (m_store.Size() > 0) {
    SetOutput(DBF_EOS);
    Reset(kResetEos);
    return kNoRealFrame;
  }
  // The store ran dry while playing: the expected frame and every one after it are missing
  // (lost, late, or the spurt ended and its end of stream was lost). They are concealed and then
  // broken as missing frames are, keeping the spurt's timeline, until no frame has come for as
  // long as concealment bridges; only then does the buffer reset (and refill for what follows).
  if (m_nSkipped * m_nFrameMs < kMaxBridgeMs) {
    ConcealPacket();
    return kNoRealFrame;
  }
  if (!m_bResetByEos && !m_bBreak && !m_pRender->HasAudioToPlay()) {
    m_bBreak = true;
    m_stat.OnBreakBegin(m_nExpected);
    LOGI("break!!!!JB and RndBuf are empty.");
  }
  SetOutput(DBF_EMPTY);
  Reset(kResetEmpty);
  return kNoRealFrame;
}

bool CJitterEx::GetJBDataBuf(int32_t tick) {
  CDatBuf* frame = nullptr;
  if (m_store.Take(&frame, tick) != 0) return false;
  if (frame->GetFlags() & kFlagFec) {
    NV_LOG_FIRST(kLogLimit, NV_LOG_INFO, "good, jb process output get repair packet, ntick=%d", tick);
    ++m_nFecUsed;
  }
  GetNormalPacket(frame);
  return true;
}

void CJitterEx::GetNormalPacket(CDatBuf* frame) {
  m_bBreakLogged = false;
  if (m_bBreak) {
    LOGI("end break!!!! Normal packet.nsize=%d", m_store.Size());
    m_stat.OnBreakEnd(m_nExpected);
    m_bBreak = false;
  }
  m_bResetByEos = false;
  if (m_pOut) m_pOut->Release();
  m_pOut = frame;
  m_bOutOwned = false;
  uint32_t w2 = 0;
  uint16_t w3 = 0;
  frame->GetSenderInfo(nullptr, &w2, &w3);
  frame->SetSender(static_cast<uint32_t>(m_nExpected), w2, w3);
  m_concealed[m_nExpected % 20] = 0;
  ++m_nExpected;
  m_stat.Record(CJBStat::kPlayed, 0, 0, frame->GetFlags());
  if (m_nConceal > 0) m_stat.Record(CJBStat::kLossRun, m_nConceal);
  m_nConceal = 0;
  uint32_t flags = DBF_TSO;
  if (m_bFirstOut) flags |= DBF_FIRST;
  m_bFirstOut = false;
  m_delay.Note(CJBDelay::kNotePlayed);
  ChannelStat* rec = nullptr;
  if (Ctx* ctx = GetCtx(); ctx && ctx->GetChannelStat(GetId(), &rec) == 0) rec->counter[0] += 1;
  if (m_nSkipped > 0) {
    flags |= DBF_HASEXTRA;
    frame->SetExtra(static_cast<uint32_t>(m_nSkipped));
  }
  m_nSkipped = 0;
  frame->SetFlags(flags);
}

void CJitterEx::ConcealPacket() {
  m_concealed[m_nExpected % 20] = 1;
  if (m_nConceal >= m_nMaxConceal) {
    if (!m_bBreakLogged) {
      LOGI("break!!!!more than 8 lost packets.");
      m_stat.CountConcealBreak();
      m_bBreakLogged = true;
    }
    SetOutput(DBF_NOTNEED);
  } else {
    m_bBreakLogged = false;
    ++m_nConceal;
    SetOutput(DBF_LOST);
    uint32_t w2 = 0;
    uint16_t w3 = 0;
    m_pOut->GetSenderInfo(nullptr, &w2, &w3);
    m_pOut->SetSender(static_cast<uint32_t>(m_nExpected), w2, w3);
    m_stat.Record(CJBStat::kLossRun, 0);
  }
  ++m_nExpected;
  ++m_nSkipped;
}

void CJitterEx::Reset(int reason) { Restart(reason, false); }

void CJitterEx::Restart(int reason, bool keepFrames) {
  platform::CsLock lock(m_lock);  // also called by the render thread beside the receive path
  LOGI(" mirsel CJitterEx::Reset jbResetReason=%d,packetCount=%d]\n", reason, m_store.Size());
  m_nCodec = 0;
  m_bFirstOut = true;
  if (m_nExpected >= 0) {
    m_stat.CloseRange(-1);
    m_stat.OnReset(reason);
  }
  if (m_nConceal > 0) m_stat.Record(CJBStat::kLossRun, m_nConceal);
  m_nConceal = 0;
  if (reason != kResetEos) {
    m_nEstTarget = m_delay.ComputeTarget();
  } else {
    m_bResetByEos = true;
  }
  m_delay.AddDelayPoint(m_nEstTarget * m_nFrameMs, false);
  keepFrames = keepFrames && m_store.CountReal() > 0;
  m_nState = keepFrames ? kFilling : kIdle;
  if (!keepFrames) {
    const int n = m_store.Clear();
    if (n > 0) m_stat.Record(CJBStat::kDropped, n, kDropReset);
    m_nWrap = 0;
  }
  m_nLate = 0;
  m_nStartDecision = 0;
  StartFill(false);
  m_delay.Note(CJBDelay::kNoteExpiry);
  m_nTarget = 0;
  std::memset(m_concealed, 0, sizeof m_concealed);
  if (reason == kResetDisable) m_nTarget = m_delay.GetMin();
  m_nSkipped = 0;
  m_nExpected = -1;
  m_delay.ClearHistory();
  if (Ctx* ctx = GetCtx()) {
    ctx->PostEvent(1, m_nSender, 0);
    if (keepFrames) ctx->PostEvent(1, m_nSender, 1);  // the next spurt is here
  }
}

int CJitterEx::SetJitterDelay(int defaultMs, int minMs, int maxMs) {
  platform::CsLock lock(m_lock);
  LOGI(" mirsel CJitterEx: SetJitterDelay [nDefaultMS=%d, nMinMS=%d, nMaxMS=%d]\n", defaultMs, minMs, maxMs);
  if (minMs < 80 || defaultMs < minMs || maxMs > 2000) return -1;
  m_delay.AddDelayPoint(minMs, true);
  m_delay.SetLimits(defaultMs / m_nFrameMs, minMs / m_nFrameMs, maxMs / m_nFrameMs, m_nFrameMs);
  m_nEstTarget = minMs / m_nFrameMs;
  m_nTarget = 0;
  return 0;
}

int CJitterEx::SetRender(IJitterRenderer* renderer) {
  if (!renderer) return -1;
  platform::CsLock lock(m_lock);
  m_pRender = renderer;
  return 0;
}

void CJitterEx::SetPlayMix(IJitterFillQuery* mixer) {
  platform::CsLock lock(m_lock);
  m_pMix = mixer;
}

bool CJitterEx::HasEnoughData() {
  platform::CsLock lock(m_lock);
  return m_nState == kPlaying && m_store.Size() >= 4;
}

bool CJitterEx::IsExpectedMissing() {
  platform::CsLock lock(m_lock);
  if (m_nState != kPlaying || !m_pRender || m_pRender->GetBufferedMs() < 80 || !m_pRender->QueryRenderSwitch() ||
      m_nExpected <= 0 || m_store.HasTick(m_nExpected)) {
    return false;
  }
  if (m_store.Size() == 0) return true;
  uint32_t flags = 0;
  m_store.NextAtOrAfter(m_nExpected, &flags);
  return !(flags & DBF_EOS);
}

uint32_t CJitterEx::GetBoundSender() {
  platform::CsLock lock(m_lock);  // the receive path rebinds the channel on its own thread
  return m_nSender;
}

int CJitterEx::GetPacketCount() {
  platform::CsLock lock(m_lock);
  return m_store.Size();
}

int CJitterEx::GetState() {
  platform::CsLock lock(m_lock);
  return m_nState;
}

int32_t CJitterEx::GetExpectedTick() {
  platform::CsLock lock(m_lock);
  return m_nExpected;
}

int CJitterEx::GetTarget() {
  platform::CsLock lock(m_lock);
  return m_nTarget;
}

int CJitterEx::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, NodeName::kJitterEx) != 0) {
    Output(kOutputCmd, 0, buf);
    return 0;
  }
  {
    platform::CsLock lock(m_lock);
    const bool mine = cmd->toId == GetId();
    switch (cmd->cmdId) {
      case ENG_EVT_ENABLE_RENDER: {
        TraceKey key;
        const bool enable = CmdSwitch(*cmd, &key);
        LOGI("[info] audcap enableJitter %d, tracename:%s, traceid:%u\n", enable ? 1 : 0, key.name, key.id);
        if (!enable && !IsSyncActive()) {
          StopFile(false);
          Reset(kResetDisable);
        }
        if (key.name[0]) Q_SubReturn(&key, "EventAudJitter", 0, 5, "%s", enable ? "enable" : "disable");
        break;
      }
      case ENG_EVT_SET_JITTER_DELAY: {
        const int minMs = DataInt(cmd, 0), dflt = DataInt(cmd, 1), maxMs = DataInt(cmd, 2);
        SetJitterDelay(dflt, minMs, maxMs);
        break;
      }
      case ENG_EVT_RESET_JB_STAT:
        m_stat.Reset();
        break;
      case 4037:
        m_nSwitch4037 = cmd->param.bValue;
        if (m_nSwitch4037 == 0) m_nInstance = ++g_instanceCounter;
        break;
      case ENG_EVT_SYNC_4041:
        SetSyncTime(static_cast<uint32_t>(DataInt(cmd, 0)), static_cast<uint32_t>(DataInt(cmd, 1)));
        break;
      case ENG_EVT_SYNC_4042:
      case ENG_EVT_SYNC_4044:
        if (static_cast<uint32_t>(DataInt(cmd, 0)) == m_nSender) {
          SetPlayAllowed(m_nSender, cmd->cmdId == ENG_EVT_SYNC_4042);
        }
        break;
      case ENG_EVT_SYNC_4043:
        if (static_cast<uint32_t>(DataInt(cmd, 0)) == m_nSender) {
          m_bSyncMode = false;
          m_bPlayAllowed = false;
          Reset(kResetSyncOff);
        }
        break;
      case ENG_EVT_SYNC_4045:
        if (static_cast<uint32_t>(DataInt(cmd, 0)) == m_nSender) {
          const int32_t prev = m_nExpected < 0 ? m_store.FirstTick() : m_nExpected;
          const int n = m_store.DropMs(DataInt(cmd, 3));
          if (n > 0) {
            m_nExpected = m_store.FirstTick();
            m_stat.Record(CJBStat::kDropped, n, kDropTime);
            RecordJump(m_nExpected - prev - n);
          }
        }
        break;
      case ENG_EVT_SYNC_4047:
        m_nSyncKind = DataInt(cmd, 1);
        break;
      case ENG_EVT_STOP_PLAY_RECDATA:
        Reset(kResetCommand);
        break;
      case ENG_EVT_PLAY_FILE: {
        LOGI("jb getindex=%d", GetId());
        if (mine) {
          char path[kCmdMaxData + 1];
          int n = cmd->param.data.len < kCmdMaxData ? cmd->param.data.len : kCmdMaxData;
          std::memcpy(path, cmd->param.data.bytes, n);
          path[n] = '\0';
          LOGI("jb start playfile");
          StopFile(false);
          // A file that cannot be played ends at once, so that the game hears of it.
          if (!LoadAudioFile(path) && m_pEndCb) m_pEndCb(kPlayFileFailed);
        }
        break;
      }
      case ENG_EVT_STOP_PLAY_FILE:
        if (mine) {
          LOGI("deal stopplaytestsound cmd, jitter index=%d", GetId());
          StopFile(false);
        }
        break;
      case ENG_EVT_SET_DATA_OBSERVER:
        SetDumpPlugin(static_cast<INodeDumpPlugin*>(cmd->param.pValue));
        break;
      case ENG_EVT_TTS_PLAY_START:
        if (mine) {
          LOGI("ENG_EVT_TTS_PLAY_START %p", cmd->param.pValue);
          m_pTTS = static_cast<ITTSQueue*>(cmd->param.pValue);
          if (m_pTTS) TTSPlayStart();
        }
        break;
      case ENG_EVT_TTS_PLAY_STOP:
        if (mine) {
          LOGI("ENG_EVT_TTS_PLAY_STOP event");
          if (m_pTTS) TTSPlayStop();
        }
        return -1;
      default:
        return -1;
    }
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

int CJitterEx::GetJBStat(uint32_t* record, bool reset) {
  if (!record) return -1;
  platform::CsLock lock(m_lock);
  const int64_t lost = m_stat.Lost();
  const JBCodecFlags& c = m_stat.CodecFlags();
  record[0] = lost > 0 ? static_cast<uint32_t>(lost) : 0;
  record[1] = c.recv3C;
  record[2] = c.recvBit24;
  record[3] = c.recvBit25;
  record[4] = c.played3C;
  record[5] = c.playedBit24;
  record[6] = c.playedBit25;
  if (reset) m_stat.ResetCodecCounters();
  return 0;
}

float CJitterEx::GetLossRate() {
  platform::CsLock lock(m_lock);
  uint32_t received = 0;
  int64_t lost = 0;
  m_stat.TakeSinceQuery(&received, &lost);
  if (received == 0) return -1.0f;
  if (lost < 0) lost = 0;
  return static_cast<float>(static_cast<double>(lost) / static_cast<double>(lost + received));
}

void CJitterEx::GetStatRecord(JBStatRecord* record) {
  platform::CsLock lock(m_lock);
  m_stat.Differences(record, true);
}

int CJitterEx::GetRunInfo(JBRunInfo* record, bool reset) {
  platform::CsLock lock(m_lock);
  if (!record || !m_pRender) return -1;
  *record = JBRunInfo();
  m_stat.CloseRange(-1);
  m_stat.FillRunInfo(record);
  const int rb = m_pRender->GetLastBufferedMs();
  if (rb < 1000) {
    const bool sync = IsSyncActive();
    const uint32_t cap = sync ? 80000 : 3000;
    const uint32_t d = static_cast<uint32_t>(m_store.CountReal() * m_nFrameMs + rb);
    record->currentDelayMs = d < cap ? d : cap;
    record->syncMode = sync ? 1 : 0;
  }
  record->codec = m_nCodec;
  if (reset) m_stat.Reset();
  return 0;
}

int CJitterEx::GetStatRecordEx(JBStatRecordEx* record, bool reset) {
  platform::CsLock lock(m_lock);
  if (!record || !m_pRender) return -1;
  *record = JBStatRecordEx();
  m_stat.FillRecordEx(record);
  if (reset) m_stat.ClearLossRateBins();
  return 0;
}

float CJitterEx::GetMosVal(bool reset) {
  platform::CsLock lock(m_lock);
  Ctx* ctx = GetCtx();
  ChannelStat* rec = nullptr;
  if (!ctx || ctx->GetChannelStat(GetId(), &rec) != 0) return -1.0f;
  const int frames = rec->counter[0] + 1;
  float w = 0.0f;
  for (int i = 1; i <= 17; ++i) {
    w += static_cast<float>(rec->counter[i]) * static_cast<float>(i) * (1.0f + 0.1f * static_cast<float>(i - 1));
  }
  float x = w * 100.0f / static_cast<float>(frames);
  if (x > 100.0f) x = 100.0f;
  if (x < 0.0f) x = 0.0f;
  const float m = x <= 35.0f ? 0.0002f * x * x - 0.0851f * x + 4.85f : 0.0002f * x * x - 0.0401f * x + 3.214f;
  const float result = m * 10.0f + 0.5f;
  if (GetId() == 0) LOGI("vak AllFrames:%d, wLoss:%f MosVal:%f", frames, w, result);
  if (reset) {
    for (auto& c : rec->counter) c = 0;
  }
  return frames == 1 ? -1.0f : result;
}

uint32_t CJitterEx::TakeCounter(bool reset) {
  platform::CsLock lock(m_lock);
  const uint32_t n = m_nFecUsed;
  if (reset) m_nFecUsed = 0;
  return n;
}

uint32_t CJitterEx::GetSyncTimestamp() {
  platform::CsLock lock(m_lock);
  return m_store.GetSyncValue();
}

void CJitterEx::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled() || !text || size < 1) return;
  platform::CsLock lock(m_lock);
  const int jb = m_store.Size();
  JBStatRecord d{};
  m_stat.Differences(&d, false);
  const uint32_t eosIn = m_stat.EosReceived() - m_nQosEosMark;
  m_nQosEosMark = m_stat.EosReceived();
  const bool playout = PlayoutOn();
  int pos = static_cast<int>(std::strlen(text));
  if (pos < size) {
    std::snprintf(text + pos, size - pos,
                  "enable:%d,recv:%u,lost:%u,cpld:[%d,%d,%d,%d,%d,%d,%d],jb:%d,ei:%u,eo:%u,in:%u,out:%u",
                  playout ? 1 : 0, static_cast<uint32_t>(d.received), static_cast<uint32_t>(d.lost), d.lossRun[0],
                  d.lossRun[1], d.lossRun[2], d.lossRun[3], d.lossRun[4], d.lossRun[5], d.lossRun7Plus, jb, eosIn,
                  m_nEosOut, m_nIn.Get(), m_nOut.Get());
  }
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = !m_nIn && !m_nOut && !eosIn && !m_nEosOut && !jb;
  int g;
  if (!playout && m_nIn == 0) {
    g = 5;
  } else {
    const int expected = m_nPrevJb - jb + static_cast<int>(m_nIn);
    if (expected < 10) {
      g = 3;
    } else {
      const double ratio = static_cast<double>(m_nOut) / expected;
      if (ratio > 0.8) {
        g = 5;
      } else if (ratio > 0.6) {
        g = 4;
      } else if (ratio > 0.1) {
        g = 3;
      } else {
        g = 0;
      }
      if (g) {
        g_badReports = 0;
      } else {
        const int bad = ++g_badReports;
        g = bad == 1 ? 3 : (bad <= 3 ? 2 : 1);
      }
    }
  }
  if (grade) *grade = g;
  m_nPrevJb = jb;
  m_nEosOut = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
