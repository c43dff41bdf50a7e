/*
 * Hands packets out at the end of the chain, choosing the way by state: loopback wins when a
 * receiver is set, then record mode, then the network sink. DoCmd switches that state and Process
 * reads it for the next packet. InitRecModeParam sets the packet limit and rewinds the block
 * before RecModeProcess fills it; the first packet past the limit makes the block go out or be
 * dropped. Two sets of figures run side by side: the QoS counters, gated by Counting, and the send
 * statistics of AddSendStat, which are not.
 */
#include "engine/src/framework/NetSink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audiocodec/audio_codec.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

const uint8_t kEosMarker[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Record-mode engine events.
constexpr int kEvtRecordFailed = 19;
constexpr int kEvtRecordTimeReached = 21;
constexpr int kEvtRecordCancelled = 22;
constexpr int kRecTooShort = 1003;
// Reported when no block buffer exists, for instance if a first recording starts with a limit of 0
// and so ends before anything is allocated.
constexpr int kRecNoBuffer = 1004;

uint8_t* PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

// High half first: 9999 becomes 00 00 27 0F.
uint8_t* PutBe32(uint8_t* p, uint32_t v) {
  p = PutBe16(p, v >> 16);
  return PutBe16(p, v & 0xFFFF);
}

}  // namespace

NetSink::NetSink() : TNode(NodeName::kNetSink) {}

NetSink::~NetSink() {
  LeaveStages();
  delete[] m_pRecBuf;
}

// A missing context or status counts as mode 0, so only the QoS switch can then turn counting off.
bool NetSink::Counting() const {
  if (!Q_IsFLQoSEnabled()) return false;
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  const int mode = st ? static_cast<int>(st->mode) : 0;
  return mode == 0 || mode == 4;
}

int NetSink::SetNetworkSink(INetworkSink* sink) {
  if (!sink) return -1;
  m_pSink = sink;
  return 0;
}

int NetSink::SetLoopbackReceiver(ILoopbackReceiver* receiver) {
  if (!receiver) return -1;
  m_pLoopback = receiver;
  return 0;
}

// record[1] is left untouched. The return value is read before the reset, so it survives it.
int NetSink::GetSendStat(int32_t* record, bool reset) {
  const int large = static_cast<int>(m_nStatLarge);
  if (record) {
    record[0] = static_cast<int32_t>(m_nStatPackets);
    record[2] = static_cast<int32_t>(m_nStatLarge);
  }
  if (reset) m_nStatPackets = m_nStatLarge = 0;
  return large;
}

void NetSink::AddSendStat(int length) {
  if (length <= 0) return;
  ++m_nStatPackets;
  m_nStatBytes += static_cast<uint64_t>(length) + kStatOverhead;
  // 527 bytes plus 21 make 548 and do not count; 528 is the first length that does.
  if (length + kStatOverhead > kStatLargeLimit) ++m_nStatLarge;
}

int NetSink::Process(CDatBuf* packet) {
  ++m_nCalls;
  if ((!m_bLoopback && !m_pSink) || !packet) return -1;
  uint8_t* data = nullptr;
  int len = 0;
  packet->GetData(&data, &len);
  ++m_nPacketCounter;
  const bool eos = (packet->GetFlags() & DBF_EOS) != 0;
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;

  if (m_bLoopback) {
    if (m_pLoopback) {
      const int member = st ? static_cast<int>(st->ownMemberId) : 0;
      const int seq = static_cast<int>(m_nPacketCounter & 0xFFFF);
      if (eos) {
        LOGI("NetSink::Process EOS");
        m_pLoopback->PushEos(0, 0, member, seq);
      } else if (data && len > 0) {
        m_pLoopback->PushPacket(data, len, 0, 0, member, 0, seq, 0, nullptr, 0);
      }
      return 0;
    }
    // Loopback without a receiver falls back to the sink, which the test at the top did not check
    // while the loopback flag was set.
    if (!m_pSink) return -1;
  }

  // Second step for the same packet: starting from 0, the first two network packets carry the
  // numbers 2 and 4.
  ++m_nPacketCounter;
  if (m_bRecMode) return RecModeProcess(packet);

  const void* out = data;
  int outLen = len;
  if (eos) {
    out = kEosMarker;
    outLen = sizeof kEosMarker;
  } else if (!data || len <= 0) {
    return -1;  // nothing to send
  }
  const bool count = Counting();
  if (count) {
    ++m_nIn;
    if (eos) ++m_nEos;
  }
  int bad = 0, ignored = 0;
  m_pSink->SendPacket(out, outLen, m_nPacketCounter, 0, &bad, &ignored);
  if (count) {
    if (ignored > 0) m_nIgnore += static_cast<uint32_t>(ignored);
    if (bad > 0) m_nBad += static_cast<uint32_t>(bad);
    // A packet counts as out unless it was purely ignored: bad 0 with ignored 1 does not count,
    // bad 1 with ignored 1 does.
    if (bad > 0 || ignored <= 0) ++m_nOut;
  }
  AddSendStat(outLen);
  return 0;
}

void NetSink::InitRecModeParam(int maxTimeMs) {
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  m_wRecCodec = static_cast<uint16_t>(st ? static_cast<int>(st->codec) : 0);
  const int member = st ? static_cast<int>(st->ownMemberId) : 0;
  m_nRecMember = member != 0 ? static_cast<uint32_t>(member) : kNoMemberId;
  // One packet stands for 40 ms with AAC and 80 ms otherwise, so 60000 ms give 1500 or 750
  // packets. The cap keeps the 16-bit field from wrapping.
  const int total = std::max(0, maxTimeMs) / (m_wRecCodec == audiocodec::kCodecAac ? 40 : 80);
  m_wRecTotal = static_cast<uint16_t>(std::min(total, 0xFFFF));
  m_nRecBufSize = kRecBufferBytes;
  m_wRecStored = 0;
  m_nRecOffset = 0;
  m_wRecCalls = 0;
  m_wHeaderWord = 1;
  LOGI("framework| NetSink::InitRecModeParam nMaxTime=%d, wFrameTotal=%d, dwBufTotalLen=%d", maxTimeMs, m_wRecTotal,
       m_nRecBufSize);
}

// The buffer itself is kept for the next recording and freed by the destructor.
void NetSink::ClearRecord() {
  m_bRecMode = false;
  m_wRecCalls = 0;
  m_wRecStored = 0;
  m_nRecOffset = 0;
  m_wRecTotal = 0;
}

int NetSink::RecModeProcess(CDatBuf* packet) {
  if (!packet) return -1;
  ++m_wRecCalls;
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  // Calls are counted, not stored packets, so end-of-spurt and refused packets use up the limit
  // too. With a limit of 750, calls 1 to 750 may store and call 751 closes the block; its own data
  // is not added.
  if (m_wRecCalls <= m_wRecTotal) {
    if (!m_pRecBuf) {
      m_pRecBuf = new (std::nothrow) uint8_t[kRecBufferBytes];
      if (m_pRecBuf) std::memset(m_pRecBuf, 0, kRecBufferBytes);
    }
    if (!m_pRecBuf || packet->GetFlags() == DBF_EOS) return 0;
    // Offset 0 marks a block without a header. The count written here is the limit and is replaced
    // before sending.
    if (m_nRecOffset == 0 && m_nRecBufSize >= 16) {
      uint8_t* p = PutBe32(m_pRecBuf, m_nRecMember);
      p = PutBe32(p, 0);
      p = PutBe16(p, m_wHeaderWord);
      p = PutBe16(p, m_wRecCodec);
      PutBe16(p, m_wRecTotal);
      m_nRecOffset = kRecHeaderBytes;
    }
    uint8_t* data = nullptr;
    int len = 0;
    packet->GetData(&data, &len);
    // A packet that does not fit is skipped whole and not counted, so the count matches the
    // entries; a shorter one may still fit later.
    if (data && len > 0 && len <= 0xFFFF && m_nRecOffset + 2 + len <= m_nRecBufSize) {
      PutBe16(m_pRecBuf + m_nRecOffset, static_cast<uint32_t>(len));
      std::memcpy(m_pRecBuf + m_nRecOffset + 2, data, static_cast<size_t>(len));
      m_nRecOffset += 2 + len;
      ++m_wRecStored;
    }
    return 0;
  }

  if (m_pCtx) m_pCtx->PostEvent(kEvtRecordTimeReached, 0, 0);
  if (st) st->recordingFlag = 0;
  if (m_wRecStored >= kRecMinPackets && m_pRecBuf) {
    if (st) {
      st->recordedMessages += 1;
      st->recordedBytes += m_wRecStored;
    }
    // Offset 12 is the count field, after 4 + 4 + 2 + 2 header bytes.
    PutBe16(m_pRecBuf + 12, m_wRecStored);
    int bad = 0, ignored = 0;
    // 750 stored packets give 60; 8 give 0, which is raised to 1.
    if (m_pSink)
      m_pSink->SendPacket(m_pRecBuf, m_nRecOffset, std::max(1, m_wRecStored * 80 / 1000), 2, &bad, &ignored);
    LOGI("framework| NetSink::RecModeProcess SendNetPacket dwDataOffset=%d", m_nRecOffset);
  } else {
    if (st) st->recordFailedMessages += 1;
    if (m_pCtx) m_pCtx->PostEvent(kEvtRecordFailed, m_pRecBuf ? kRecTooShort : kRecNoBuffer, 0);
  }
  ClearRecord();
  return 0;
}

int NetSink::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, GetName()) == 0) {
    EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
    switch (cmd->cmdId) {
      case ENG_EVT_ENABLE_LOOP_RENDER:
        m_bLoopback = cmd->param.bValue;
        break;
      case ENG_EVT_SET_NETWORK_SINK:
        // Unlike SetNetworkSink, the command can store null; outside loopback Process then returns
        // -1.
        m_pSink = static_cast<INetworkSink*>(cmd->param.pValue);
        break;
      case ENG_EVT_REC_MODE_PARAM:
        m_bRecMode = true;
        InitRecModeParam(cmd->param.nValue);
        break;
      case ENG_EVT_REC_MODE_5005:
        m_wRecTotal = m_wRecCalls;  // the next packet sends the block
        if (st) st->recordingFlag = 0;
        break;
      case ENG_EVT_REC_MODE_CANCEL:
        ClearRecord();
        if (st) st->recordingFlag = 0;
        if (m_pCtx) m_pCtx->PostEvent(kEvtRecordCancelled, 0, 0);
        break;
      default:
        // An unknown command addressed to this node is not forwarded, while commands for other
        // nodes pass through.
        return -1;
    }
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

void NetSink::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled()) return;
  if (text && size > 0)
    std::snprintf(text, static_cast<size_t>(size), "ignore:%u,bad:%u,eos:%u,in:%u,out:%u", m_nIgnore.Get(),
                  m_nBad.Get(), m_nEos.Get(), m_nIn.Get(), m_nOut.Get());
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = false;
  if (grade) *grade = GetResult();
  m_nIgnore = 0;
  m_nBad = 0;
  m_nEos = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
