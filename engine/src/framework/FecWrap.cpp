/*
 * Groups packets, computes a parity for each full group and lets the next packet carry it. Process
 * builds a trailer from the current index and generation, hands packet and trailer to AddToGroup,
 * asks GetRedundant for a waiting parity and then writes the block in place. SetFecAlgo and
 * end-of-stream buffers go through NextGroup, which abandons the unfinished group. Index,
 * generation and the pending-parity fields are shared by these steps and must stay in step.
 */
#include "engine/src/framework/FecWrap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

constexpr int kNamePrefix = 7;  // "FecWrap..."
constexpr int kDataBlockBytes = 12;
constexpr int kParityBlockExtra = 17;  // a parity-carrying block is the parity length + 17
constexpr int kDataItemBytes = 9;      // 0x00 byte + the data item
const uint8_t kFecOffBlock[4] = {0x00, 0x01, 0x00, FecWrap::kEndMark};

uint8_t* PutLe16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  return p + 2;
}

}  // namespace

FecWrap::FecWrap() : TNode(NodeName::kFecWrap) { m_code.SetFecNMParam(m_n, m_m); }

bool FecWrap::Counting() const {
  if (!Q_IsFLQoSEnabled()) return false;
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  const int mode = st ? static_cast<int>(st->mode) : 0;
  return mode == 0 || mode == 4;
}

// The generation has 4 bits, so 0 follows 15. A waiting parity must go too: its trailer names the
// current generation minus one, which would be the wrong group after this step.
void FecWrap::NextGroup() {
  m_nGeneration = (m_nGeneration + 1) & 0x0F;
  m_bParityPending = false;
  m_nIndex = 0;
  m_nGroupLen = 0;  // an abandoned group leaves no length behind
}

void FecWrap::SetEnableFec(bool on) {
  LOGI("FecWrap  set fec enable=%d", on ? 1 : 0);
  m_bEnable = on;
}

void FecWrap::SetFecAlgo(int algo) {
  LOGD("setfecalgo\n");
  m_nAlgo = algo;
  int n = 0;
  switch (algo) {
    case 3: n = 2; LOGD("setfecalgo, pknum=2\n"); break;
    case 2: n = 3; LOGD("setfecalgo, pknum=3\n"); break;
    case 1: n = 4; LOGD("setfecalgo, pknum=4\n"); break;
    default: break;
  }
  // Value 0 keeps the group size and code parameters, but is still written into the trailers.
  if (n != 0) {
    m_n = n;
    m_m = 1;
    m_code.SetFecNMParam(m_n, m_m);
  }
  NextGroup();
}

int FecWrap::AddToGroup(const uint8_t* bytes, int len) {
  if (m_nIndex < m_n) {
    m_code.setData(m_nIndex, bytes, len);  // refuses (and logs) packets beyond the slot
    m_nGroupLen = std::max(m_nGroupLen, len);
  }
  if (m_nIndex != m_n - 1) {
    ++m_nIndex;
    return 0;
  }
  // A group with a packet beyond the slot has no valid parity: none is computed or sent.
  if (m_nGroupLen <= RED_CALC_DATA_LEN) {
    m_code.SetDataLen(m_nGroupLen);
    m_code.encoding();
  }
  m_nGeneration = (m_nGeneration + 1) & 0x0F;
  // Kept apart because m_nGroupLen starts again while this parity still waits. An oversized group
  // is marked pending as well, so that GetRedundant can count and log it.
  m_nParityLen = m_nGroupLen;
  m_nGroupLen = 0;
  m_bParityPending = true;
  m_nIndex = 0;
  m_nNextParity = m_n;
  return 1;
}

// Hands out a parity once: with n = 3 and m = 1, m_nNextParity goes from 3 to 4, and the next call
// clears the pending flag.
bool FecWrap::GetRedundant() {
  if (!m_bParityPending || m_nNextParity < m_n || m_nNextParity >= m_n + m_m) {
    m_bParityPending = false;
    return false;
  }
  // m_parity holds RED_CALC_DATA_LEN bytes, so a longer length must stop here, before GetData.
  if (m_nParityLen > RED_CALC_DATA_LEN) {
    // The packet still goes, with its data trailer only.
    if (Counting()) ++m_nBad;
    LOGE("fec data len big len FEC_PACKET_SIZE");
    m_bParityPending = false;
    return false;
  }
  m_code.GetData(m_nNextParity, m_parity, m_nParityLen);
  ++m_nNextParity;
  return true;
}

int FecWrap::Process(CDatBuf* packet) {
  ++m_nCalls;
  if (!packet) return -1;
  const bool count = Counting();
  if (packet->GetFlags() & DBF_EOS) {
    NextGroup();
    if (count) ++m_nEos;
    Output(kOutputData, 0, packet);
    return 0;
  }
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  const int mode = st ? static_cast<int>(st->mode) : 0;
  // In these modes the packet leaves with no block at all, whereas FEC off still appends 4 bytes.
  if (mode == 1 || mode == 2 || mode == 3 || mode == 5) {
    Output(kOutputData, 0, packet);
    return 0;
  }
  if (!m_bEnable) {
    if (packet->AppendData(kFecOffBlock, sizeof kFecOffBlock) != 0) {
      NV_LOG_FIRST(20, NV_LOG_ERROR, "framework| FecWrap: no room for the FEC block, len=%d", packet->Length());
      return -1;
    }
    Output(kOutputData, 0, packet);
    return 0;
  }
  if (count) ++m_nIn;

  const int len = packet->Length();
  // Index 1 in generation 4 under algorithm 2 gives 00 00 00 14 22. Built before AddToGroup, which
  // may advance both index and generation.
  const uint8_t trailer[kTrailerBytes] = {0x00, 0x00, 0x00,
                                          static_cast<uint8_t>((m_nIndex << 4) | m_nGeneration),
                                          static_cast<uint8_t>((m_nAlgo << 4) | kKindData)};
  // The group keeps the packet with its data trailer; the trailer is written behind the packet
  // for that, then the block is written over it.
  if (packet->GetCapacity() - len < kDataBlockBytes || packet->AppendData(trailer, kTrailerBytes) != 0) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "framework| FecWrap: no room for the FEC block, len=%d", len);
    if (count) ++m_nBad;
    return -1;
  }
  const int l1 = len + kTrailerBytes;
  const bool completed = AddToGroup(packet->Data(), l1) == 1;
  bool parity = !completed && GetRedundant();
  // Without room the packet falls back to the data block. The parity is then lost, as GetRedundant
  // has already moved past it.
  if (parity && packet->GetCapacity() - len < m_nParityLen + kParityBlockExtra) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "framework| FecWrap: no room for the parity packet, len=%d", len);
    if (count) ++m_nBad;
    parity = false;
  }

  // Starts at the old end and so covers the appended trailer. A 50-byte packet leaves with 62
  // bytes, or with 67 plus the parity length.
  uint8_t* p = packet->Data() + len;
  *p++ = 0x00;
  if (!parity) {
    *p++ = kItemData;
    p = PutLe16(p, kTrailerBytes);
    std::memcpy(p, trailer, kTrailerBytes);
    p += kTrailerBytes;
    p = PutLe16(p, kDataItemBytes);
  } else {
    const int itemLen = 2 * kTrailerBytes + m_nParityLen;
    *p++ = kItemParity;
    p = PutLe16(p, itemLen);
    std::memcpy(p, trailer, kTrailerBytes);
    p += kTrailerBytes;
    std::memcpy(p, m_parity, static_cast<size_t>(m_nParityLen));
    p += m_nParityLen;
    // Completing the group has already moved the generation on, so the parity belongs to the one
    // before: 5 gives 4, and 0 gives 15.
    const int protectedGen = m_nGeneration == 0 ? 15 : m_nGeneration - 1;
    *p++ = 0x00;
    *p++ = static_cast<uint8_t>(l1 >> 8);
    *p++ = static_cast<uint8_t>(l1);
    *p++ = static_cast<uint8_t>(((m_nNextParity - 1) << 4) | protectedGen);
    *p++ = static_cast<uint8_t>((m_nAlgo << 4) | kKindParity);
    p = PutLe16(p, itemLen + 4);
  }
  *p++ = kEndMark;
  packet->SetLength(static_cast<int>(p - packet->Data()));
  if (count) ++m_nOut;
  Output(kOutputData, 0, packet);
  return 0;
}

int FecWrap::DoCmd(CDatBuf* buf) {
  LOGD("[info] FecWrap Docmd\n");
  if (!buf) return -1;
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) {
    LOGE("[info] FecWrap Docmd pcmd is NULL\n");
    return -1;
  }
  if (CompareNodeNamePrefix(cmd->to, GetName(), kNamePrefix) != 0) {
    Output(kOutputCmd, 0, buf);
    return 0;
  }
  if (cmd->cmdId == ENG_EVT_ENABLE_XOR_FEC) {
    LOGI("[info] FecWrap enable=%d\n", cmd->param.bValue);
    SetEnableFec(cmd->param.bValue != 0);
  } else if (cmd->cmdId == ENG_EVT_SET_XOR_FEC) {
    const long algo = cmd->param.nValue;
    LOGI("[info] FecWrap algo=%ld\n", algo);
    // SetFecAlgo itself would take any value and start a new group, so the range is checked here.
    if (algo < 0 || algo > 3)
      LOGI("[info] FecWrap error, algo is a invalid value, algo=%ld\n", algo);
    else
      SetFecAlgo(static_cast<int>(algo));
  }
  return 0;
}

void FecWrap::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled()) return;
  if (text && size > 0)
    std::snprintf(text, static_cast<size_t>(size), "enable%d,bad:%u,eos:%u,in:%u,out:%u", m_bEnable ? 1 : 0,
                  m_nBad.Get(), m_nEos.Get(), m_nIn.Get(), m_nOut.Get());
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = m_nIn == 0 && m_nOut == 0;
  if (grade) *grade = (!m_bEnable && m_nIn == 0) ? 5 : GetResult();
  m_nBad = 0;
  m_nEos = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
