/*
 * Wraps received, end-of-stream and local packets in pooled buffers and runs them through the
 * receive graph on the caller's thread. The context and the jitter buffers must be set before Init
 * wires the graph, and pushes are dropped until Start. Commands are only queued by PostCmd; the
 * next push on a started path delivers them ahead of its own packet. Per-sender counters build up
 * during the pushes, and GetStat reports and clears them under the same receive lock.
 */
#include "engine/src/framework/recv_proc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/src/format/format.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

constexpr int kQoSKindReceive = 2;

// Appends to out at *used (snprintf semantics: a cut text stays terminated).
void Append(char* out, int size, int* used, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void Append(char* out, int size, int* used, const char* fmt, ...) {
  if (*used >= size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(out + *used, static_cast<size_t>(size - *used), fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs, so the sum is capped. With size 10, used 6
  // and a 7-character text, 3 characters are written, used becomes 9, and later calls return at
  // once.
  if (n > 0) *used = std::min(size - 1, *used + n);
}

}  // namespace

RecvProc::~RecvProc() {
  LeaveStages();
  Stop();
}

uint32_t RecvProc::FlagsOfType(int type, bool local) {
  // Local packets go without the two from-network flags. Kinds 0 and 2, like unknown ones, carry
  // the base flags alone.
  const uint32_t base = local ? DBF_NETPKT : (DBF_NETPKT | DBF_FROMNET | DBF_FROMNET2);
  switch (type) {
    case 1: return base | DBF_PKTTYPE1;
    case 3: return base | DBF_PKTTYPE3;
    case 4: return base | DBF_PKTTYPE4;
    case 5: return base | DBF_PKTTYPE5;
    case 6: return base | DBF_PKTTYPE6;
    default: return base;
  }
}

int RecvProc::SetJitterBuffers(CJitterEx* base) {
  if (!base) return -1;
  // The step is the size of CJitterEx, so this suits a plain array only; objects of a larger
  // derived class must come through SetJitterBufferList.
  for (int i = 0; i < kChannels; ++i) m_jitter[i] = base + i;
  return 0;
}

int RecvProc::SetJitterBufferList(CJitterEx* const* list) {
  if (!list) return -1;
  for (int i = 0; i < kChannels; ++i) m_jitter[i] = list[i];
  return 0;
}

namespace {
constexpr int kReservedPackets = 128;  // 5 s of 40 ms packets
}  // namespace

int RecvProc::Init() {
  if (!m_pCtx) return -1;
  m_netSrc.SetEngineCtx(m_pCtx);
  m_netSrc.SetNext(0, &m_dmx);
  m_netSrc.RegisterNode(&m_netSrc);
  m_netSrc.SetId(0);
  Q_RegistProc(kQoSKindReceive, this, "NetSrc", 0);
  m_dmx.SetEngineCtx(m_pCtx);
  m_dmx.SetId(0);
  Q_RegistProc(kQoSKindReceive, &m_dmx, "Dmx", 0);
  for (int i = 0; i < kChannels; ++i) {
    // Channels before a missing jitter buffer are already wired when this fails, and the reserve
    // below is not made.
    if (!m_jitter[i]) return -1;
    m_dmx.SetNext(i, &m_fec[i]);
    m_fec[i].SetEngineCtx(m_pCtx);
    m_fec[i].SetNext(0, &m_unpack[i]);
    m_fec[i].SetId(i);
    // Report names count from 1 while node ids count from 0: channel 0 appears as Fec-1.
    Q_RegistProc(kQoSKindReceive, &m_fec[i], "Fec-%d", i + 1);
    m_unpack[i].SetEngineCtx(m_pCtx);
    m_unpack[i].SetNext(0, m_jitter[i]);
    m_unpack[i].SetId(i);
    Q_RegistProc(kQoSKindReceive, &m_unpack[i], "Unpack-%d", i + 1);
    // A jitter buffer that already has a context keeps it.
    if (!m_jitter[i]->GetCtx()) m_jitter[i]->SetEngineCtx(m_pCtx);
  }
  // Packets wait in the jitter buffers: made now, so that receiving allocates nothing later.
  Reserve(kReservedPackets);
  return 0;
}

int RecvProc::Start() {
  // A second Start changes nothing, so a running path keeps its channel tables and queued
  // commands.
  if (m_bStarted.load(std::memory_order_acquire)) return 0;
  {
    // The channel tables are the graph's: a push on another thread must not see them change.
    platform::CsLock lock(m_recvLock);
    m_dmx.ResetChannels();
  }
  // Commands posted while the path was stopped are discarded here and never reach the graph.
  m_cmdQueue.Clear();
  m_bStarted.store(true, std::memory_order_release);
  return 0;
}

int RecvProc::Stop() {
  // The flag falls before the lock is taken. Pushes test it under the lock, so one already running
  // finishes before the channel event is reported, and later ones return without touching the
  // graph.
  m_bStarted.store(false, std::memory_order_release);
  {
    platform::CsLock lock(m_recvLock);
    m_dmx.ReportChannelEvent();
  }
  m_cmdQueue.Clear();
  return 0;
}

int RecvProc::PostCmd(CDatBuf* buf) {
  if (!buf) return -1;
  return m_cmdQueue.Push(buf);
}

void RecvProc::DrainCommands() {
  CDatBuf* cmd = nullptr;
  while (m_cmdQueue.Pop(&cmd) == 0 && cmd) {
    m_netSrc.DoCmd(cmd);
    // Gives back the reference that the queue held for this command.
    cmd->Release();
    cmd = nullptr;
  }
}

CDatBuf* RecvProc::MakePacket(const void* data, int length, uint32_t flags) {
  CDatBuf* buf = nullptr;
  if (GetBuf(&buf) != 0 || !buf) return nullptr;
  // A length of 0 is accepted; only null data or a negative length gives the buffer back.
  if (!data || length < 0) {
    buf->Release();
    return nullptr;
  }
  const int n = std::min(length, buf->GetCapacity());
  buf->SetData(data, n);
  buf->SetTs1(platform::TickMs32());
  buf->SetFlags(flags);
  return buf;
}

int RecvProc::PushPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a6,
                         int a7, int type, const uint8_t* ext, int extLength) {
  platform::CsLock lock(m_recvLock);
  // Counted before the started test, so the reported calls include packets dropped while stopped.
  ++m_nCalls;
  if (!m_bStarted.load(std::memory_order_acquire)) return 0;
  const uint32_t member = static_cast<uint32_t>(memberId);
  CountSender(streamLow, streamHigh, member, kCountIn);
  DrainCommands();
  CDatBuf* buf = MakePacket(data, length, FlagsOfType(type, false));
  if (!buf) return -1;
  buf->SetSender(member, static_cast<uint32_t>(a6), static_cast<uint16_t>(a7));
  if (ext && extLength >= 1 && extLength <= CDatBuf::kMaxExtension) buf->SetExtension(ext, extLength);
  CountSender(streamLow, streamHigh, member, kCountOut);
  m_netSrc.Process(buf);
  // Drops this function's own reference; a node that keeps the packet needs one of its own.
  buf->Release();
  return 0;
}

int RecvProc::PushEos(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) {
  platform::CsLock lock(m_recvLock);
  ++m_nCalls;
  if (!m_bStarted.load(std::memory_order_acquire)) return 0;
  const uint32_t member = static_cast<uint32_t>(memberId);
  CountSender(streamLow, streamHigh, member, kCountEosIn);
  DrainCommands();
  CDatBuf* buf = nullptr;
  if (GetBuf(&buf) != 0 || !buf) return -1;
  // {size 24, options 'A' (field 1 and 1-byte lengths), version 1, member id in field 1}.
  FmtInfo info{};
  info.nSize = 24;
  info.cOptions = 'A';
  info.cType = 1;
  info.nField1 = member;
  int len = 0;
  // The packet is built directly in the buffer's storage, so its length has to be set afterwards.
  // If either step fails, the buffer is returned and nothing enters the graph.
  if (fmt_build_eos(&info, buf->Data(), buf->GetCapacity(), &len) != 0 || buf->SetLength(len) != 0) {
    buf->Release();
    return -1;
  }
  buf->SetTs1(platform::TickMs32());
  buf->SetFlags(DBF_NETPKT);
  // The sender fields stay 0 because the member id travels inside the packet, in field 1.
  buf->SetSender(0, 0, static_cast<uint16_t>(a4));
  CountSender(streamLow, streamHigh, member, kCountEosOut);
  m_netSrc.Process(buf);
  buf->Release();
  return 0;
}

int RecvProc::PushLocal(const void* data, int length, int type) {
  platform::CsLock lock(m_recvLock);
  if (!m_bStarted.load(std::memory_order_acquire)) return 0;
  DrainCommands();
  CDatBuf* buf = MakePacket(data, length, FlagsOfType(type, true));
  if (!buf) return -1;
  m_netSrc.Process(buf);
  buf->Release();
  return 0;
}

bool RecvProc::Counting(uint32_t streamLow, uint32_t streamHigh) const {
  if (!Q_IsFLQoSEnabled() || (streamLow == 0 && streamHigh == 0)) return false;
  const EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  // Without a context or status block the mode is taken as 0, which counts.
  const int mode = st ? st->mode.load() : 0;
  return mode == 0 || mode == 4;
}

void RecvProc::CountSender(uint32_t streamLow, uint32_t streamHigh, uint32_t memberId, CountKind kind) {
  if (!Counting(streamLow, streamHigh)) return;
  char key[kKeySize];
  // High word 1 and low word 5 give 4294967301, so member 7 has the key "4294967301_7". The
  // longest key takes 32 bytes with its terminator, well within kKeySize.
  const uint64_t stream = (static_cast<uint64_t>(streamHigh) << 32) | streamLow;
  std::snprintf(key, sizeof(key), "%" PRIu64 "_%u", stream, memberId);
  for (int i = 0; i < m_nSenders; ++i) {
    SenderStat& s = m_senders[i];
    if (std::strcmp(s.key, key) != 0) continue;
    switch (kind) {
      case kCountIn: ++s.in; ++m_nIn; break;
      case kCountOut: ++s.out; ++m_nOut; break;
      case kCountEosIn: ++s.ei; ++m_nIn; break;
      case kCountEosOut: ++s.eo; ++m_nOut; break;
    }
    return;
  }
  // With 16 senders in the table, a further one is left out of the totals as well, until GetStat
  // empties the table.
  if (m_nSenders >= kMaxSenders) return;
  SenderStat& s = m_senders[m_nSenders++];
  std::memcpy(s.key, key, sizeof(key));
  s.ei = s.eo = s.in = s.out = 0;
}

void RecvProc::GetFecStat(uint32_t* record, bool reset) {
  platform::CsLock lock(m_recvLock);  // the pushes count on the receiving thread
  for (int i = 0; i < kChannels; ++i) m_fec[i].GetFecStat(record, i, reset);
}

void RecvProc::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  // With full-link QoS off, none of the caller's outputs is written.
  if (!Q_IsFLQoSEnabled()) return;
  platform::CsLock lock(m_recvLock);
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = false;
  int used = 0;
  if (text && size > 0) text[0] = '\0';
  const bool started = m_bStarted.load(std::memory_order_acquire);
  // A stopped path that received nothing gets the fixed grade 5. The grade is taken here because
  // ResetCounters below clears what it is based on.
  const int g = (!started && m_nIn == 0) ? 5 : GetResult();
  if (text && size > 0) {
    // Sorts indexes rather than the large entries. Keys compare as text, so "10_1" comes before
    // "9_1".
    int order[kMaxSenders];
    for (int i = 0; i < m_nSenders; ++i) order[i] = i;
    std::sort(order, order + m_nSenders,
              [this](int a, int b) { return std::strcmp(m_senders[a].key, m_senders[b].key) < 0; });
    for (int k = 0; k < m_nSenders; ++k) {
      const SenderStat& s = m_senders[order[k]];
      Append(text, size, &used, "%sid:%s,in:%u,out:%u,ei:%u,eo:%u", k == 0 ? "" : " ", s.key, s.in, s.out, s.ei,
             s.eo);
    }
    // With exactly one sender the totals are left out. With none the text is just the totals, and
    // with several they follow the sender list after a "$".
    if (m_nSenders != 1) {
      Append(text, size, &used, "%senable:%d,in:%u,out:%u", m_nSenders > 0 ? "$" : "", started ? 1 : 0, m_nIn.Get(),
             m_nOut.Get());
    }
  }
  if (grade) *grade = g;
  m_nSenders = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
