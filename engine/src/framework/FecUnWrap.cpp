/*
 * Rebuilds lost voice packets from XOR parity carried by later packets of the same sender. Process
 * passes each packet on, but in voice modes AddPacket first strips an optional tail block and
 * copies the data, and any parity, into a ring of slots. Parity triggers DoRepair, which gathers
 * the slots of one sender and group and, if exactly enough are there, outputs the missing packet
 * ahead of the one that brought the parity. The group size follows the algorithm number in the
 * packets, through SetFecAlgo. An end packet empties the slots.
 */
#include "engine/src/framework/FecUnWrap.h"

#include <cstdio>
#include <cstring>

#include "engine/src/format/format.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_util.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {
constexpr uint32_t kNoSender = 0xFFFFFFFFu;
constexpr uint32_t kUncounted = DBF_EMPTY;  // 0x8000: not counted
constexpr uint32_t kRebuiltFlags = 0x8008C;
constexpr int kLogLimit = 100;
}  // namespace

FecUnWrap::FecUnWrap() : TNode("FecUnWrap"), m_pCode(new XorCode(8, 1, kDataLen)), m_slots(new Slot[kSlots]) {
  m_pCode->SetFecNMParam(3, 1);
  ClearSlots();
}

FecUnWrap::~FecUnWrap() {
  LeaveStages();
  delete m_pCode;
  delete[] m_slots;
}

// The write position m_nRing is left where it is; any start works, because slots are found by
// sender and group, not by position.
void FecUnWrap::ClearSlots() {
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = m_slots[i];
    s.length = 0;
    s.sender = kNoSender;
    s.generation = s.index = s.kind = kUnused;
    s.ts0 = 0;
    s.algo = 0;
  }
  std::memset(m_work, 0, sizeof m_work);
}

void FecUnWrap::Count(QoSCount* counter) {
  if (QosCounting(this)) ++*counter;
}

int FecUnWrap::Process(CDatBuf* buf) {
  ++m_nCalls;
  if (!buf) return -1;
  bool counted = !(buf->GetFlags() & kUncounted);
  if (counted) Count(&m_nIn);
  bool eos = (buf->GetFlags() & DBF_EOS) != 0;
  if (eos) {
    ClearSlots();
    if (QosCounting(this)) {
      ++m_nQosEos;
      m_nIn.TakeBack();
    }
    Output(kOutputData, 0, buf);
    return 0;
  }
  if (!IsVoiceMode(NodeMode(this))) {
    Output(kOutputData, 0, buf);
    return 0;
  }
  // Runs before the output because it may shorten the buffer and may send a rebuilt packet first.
  // Its result is ignored: a packet that cannot be stored still goes on.
  if (m_bEnable) AddPacket(buf);
  if (counted) Count(&m_nOut);
  Output(kOutputData, 0, buf);
  return 0;
}

// Replaces a tail block by the one item wanted from it. The packet ends with a two-byte
// little-endian block length and 0x08; the block's first byte is skipped, then come items of type,
// two-byte length and data. With n = 100 and block length 20, start is 77 and the items fill 78 to
// 96; a 5-byte item at 78 is moved from 81 to 77 and the length becomes 82. False leaves the
// packet as it was.
bool FecUnWrap::StripBlock(CDatBuf* buf, uint8_t* d, int* len) {
  int n = *len;
  if (n < 4 || d[n - 1] != 0x08) return false;
  int start = n - ReadLe16(d + n - 3) - 3;
  if (start < 1 || start > 1023 || start + 1 >= n - 3) return false;
  const int end = n - 3;  // the block length and the end mark follow the items
  for (int pos = start + 1; pos + 3 <= end;) {
    uint8_t type = d[pos];
    int itemLen = ReadLe16(d + pos + 1);
    // An item that claims to reach past the block ends the search, so the copy below stays inside
    // the packet.
    if (pos + 3 + itemLen > end) break;
    if ((type == 0x10 || type == 0x11) && itemLen <= kDataLen) {
      // Source and target can overlap, as the item moves down by only a few bytes, so memcpy would
      // not do.
      std::memmove(d + start, d + pos + 3, itemLen);
      *len = start + itemLen;
      buf->SetLength(*len);
      return true;
    }
    pos += 3 + itemLen;
  }
  return false;
}

// Matches slots that DoRepair has consumed: they are marked kUnused but keep their sender, group
// and index. A late copy of such a packet is therefore not stored again, while slots still waiting
// for parity are not compared.
bool FecUnWrap::IsExistPacket(uint32_t sender, uint8_t generation, uint8_t index) const {
  for (int i = 0; i < kSlots; ++i) {
    const Slot& s = m_slots[i];
    if (s.kind == kUnused && s.sender == sender && s.generation == generation && s.index == index) {
      NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "have exist pakcet in fec buffer,pkid=%d", index);
      return true;
    }
  }
  return false;
}

// Copies without checking the length, so callers must keep len within kDataLen. Once the ring is
// full, the oldest slot is overwritten, whichever sender it belongs to.
void FecUnWrap::StoreSlot(const uint8_t* data, int len, uint32_t sender, uint8_t gen, uint8_t idx, uint8_t kind,
                          uint32_t ts0, int algo) {
  Slot& s = m_slots[m_nRing];
  std::memcpy(s.data, data, len);
  s.length = len;
  s.sender = sender;
  s.generation = gen;
  s.index = idx;
  s.kind = kind;
  s.ts0 = ts0;
  s.algo = algo;
  m_nRing = (m_nRing + 1) % kSlots;
}

bool FecUnWrap::AddPacket(CDatBuf* buf) {
  uint8_t* d = nullptr;
  int len = 0;
  if (buf->GetData(&d, &len) != 0 || !d || len < 1) {
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "buf is null");
    return false;
  }
  if (len >= 4 && d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF) {
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "latest eos judge");
    return false;
  }
  if (len < 2 || !(d[1] & 0x10)) return false;
  StripBlock(buf, d, &len);
  // Stripping can leave a single byte (start 1 with an empty item), and the trailer read below
  // needs two.
  if (len < 2) return true;

  const uint32_t sender = buf->GetUid();
  // The low half of the last byte gives the kind: 2 is data alone, 4 is data followed by parity.
  // The high half is the algorithm number, so 0x32 means data under algorithm 3.
  const int kind = d[len - 1] & 15;
  if (kind == 2) {
    if (len > kDataLen) {
      NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "data big then FEC_DATA_BUF_LEN buf length , len=%d", len);
      return false;
    }
    // One byte holds both numbers: 0x25 is group 5, index 2. The trailer is stored with the data,
    // so the parity calculation covers it too.
    uint8_t gen = d[len - 2] & 15, idx = d[len - 2] >> 4;
    if (IsExistPacket(sender, gen, idx)) return false;
    StoreSlot(d, len, sender, gen, idx, kData, buf->GetTs0(), d[len - 1] >> 4);
    return true;
  }
  if (kind != 4) return true;

  if (len < 5) return false;
  // The length of the data part, big-endian. With len 165 and offset 100, the data with its own
  // two-byte trailer fills 0 to 99, the parity 100 to 159 and the outer trailer the last 5 bytes.
  int offset = ReadBe16(d + len - 4);
  if (offset > kDataLen) {
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "bOffSet data big then FEC_DATA_BUF_LEN buf length , len=%d", offset);
    return false;
  }
  int parityLen = len - offset - 5;
  if (offset < 5 || parityLen < 0) {
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "why have redund data but len is too small or too big, len=%d, audiolen=%d",
                 parityLen, offset);
    return false;
  }
  uint8_t gen = d[offset - 2] & 15, idx = d[offset - 2] >> 4;
  if (IsExistPacket(sender, gen, idx)) return false;
  StoreSlot(d, offset, sender, gen, idx, kData, buf->GetTs0(), d[offset - 1] >> 4);
  // By now the data part is stored and stays available for a later repair; only the parity is
  // turned away.
  if (parityLen < 1 || parityLen > kDataLen) {
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "why have redund data but len is too small or too big, len=%d, audiolen=%d",
                 parityLen, offset);
    return false;
  }
  uint8_t pgen = d[len - 2] & 15, pidx = d[len - 2] >> 4;
  StoreSlot(d + offset, parityLen, sender, pgen, pidx, kParity, buf->GetTs0(), d[len - 1] >> 4);
  // The parity names its own group, which need not be that of the data it travels with, so the
  // repair uses pgen.
  DoRepair(pgen, buf);
  return true;
}

void FecUnWrap::ClearGroup(uint32_t sender, uint8_t generation) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = m_slots[i];
    if (s.sender != sender || s.generation != generation) continue;
    s.length = 0;
    s.sender = kNoSender;
    s.generation = s.index = s.kind = kUnused;
  }
}

// Makes a single attempt per parity packet at restoring a group. With 3 data packets per group,
// two data and one parity are enough, three data need no repair, and one data with one parity is
// too little. False means nothing was repaired or the rebuilding broke off.
bool FecUnWrap::DoRepair(uint8_t generation, CDatBuf* trigger) {
  ++m_nParity;
  const uint32_t sender = trigger->GetUid();
  int match[kSlots];
  int total = 0, normal = 0, algo = -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = m_slots[i];
    if (s.sender != sender || s.generation != generation || s.kind == kUnused) continue;
    if (algo < 0) {
      algo = s.algo;
    } else if (s.algo != algo) {
      NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "error, one group id have diff algo, so return, algo=%d, bufalog=%d, pkid=%d",
                   algo, s.algo, s.index);
      ++m_nAlgoErrors;
      ClearGroup(sender, generation);
      return false;
    }
    if (s.kind == kData) ++normal;
    match[total++] = i;
    // Consumes the slot whatever the outcome, so it is not gathered again. Its bytes and length
    // stay valid and are used further down.
    s.kind = kUnused;
  }
  // The coder is still set up for the previous group size, so this group is given up and only
  // later ones use the new setting.
  if (algo != m_nGroupAlgo) {
    ++m_nAlgoErrors;
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "algo changed, this time not do repair logic\n");
    m_nGroupAlgo = algo;
    SetFecAlgo(algo);
    return false;
  }
  if (normal == m_n) {
    ++m_nNotNeeded;
    return true;
  }
  if (total < m_n) {
    ++m_nRepairFailed;
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "not have enough packet to repair\n");
    return false;
  }
  if (total > m_n) {
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "fec totalpkgnum>pkgnum, totalpkgnum=%d,pkgnum=%d", total, m_n);
    ++m_nAlgoErrors;
    return false;
  }
  NV_LOG_FIRST(kLogLimit, NV_LOG_INFO, "need do lost packet repair, totalpkgnum=%d,normalnum=%d,_pkgNum=%d,_rednum=%d", total, normal, m_n, m_m);
  const int slots = m_n + m_m;
  // One means missing; each stored packet placed below clears its own mark, and what remains is
  // what the coder must rebuild.
  for (int i = 0; i < slots; ++i) m_erasures[i] = 1;
  m_pCode->Clear();
  int aligned = 0;
  for (int k = 0; k < total; ++k) {
    const Slot& s = m_slots[match[k]];
    if (s.index >= slots) continue;  // an index outside the group cannot be placed
    m_erasures[s.index] = 0;
    m_pCode->setData(s.index, s.data, s.length);
    // The longest packet sets the length for the whole calculation, and a rebuilt packet is given
    // that length too, since its own was never received.
    if (s.length > aligned) aligned = s.length;
  }
  m_pCode->SetErasures(m_erasures);
  m_pCode->SetDataLen(aligned);
  if (!m_pCode->decoding()) return false;
  for (int idx = 0; idx < slots; ++idx) {
    if (!m_erasures[idx]) continue;
    NV_LOG_FIRST(kLogLimit, NV_LOG_INFO, "the pkgid:%d, the %d packet need to repair, nalignlen=%d", generation, idx, aligned);
    ++m_nRepaired;
    m_pCode->GetData(idx, m_work, aligned);
    // Indexes from m_n upward are parity, which has no use further down the graph.
    if (idx >= m_n) continue;
    CDatBuf* out = nullptr;
    if (GetBuf(&out) != 0 || !out) return false;
    FmtFrame frm;
    if (out->SetData(m_work, aligned) != 0 || fmt_parse(out->Data(), aligned, &frm) != 0) {
      out->Release();
      return false;
    }
    NV_LOG_FIRST(kLogLimit, NV_LOG_INFO, "vak the pkgid:%d, the %d packet need to repair,and then set to next node, tick=%d,  pbufts0=%d", generation,
         idx, static_cast<int>(frm.nField2), static_cast<int>(trigger->GetTs0()));
    // The first timestamp comes from the rebuilt packet's own header, because the trigger belongs
    // to a different frame; arrival time, sender and version are borrowed from the trigger.
    out->SetTs0(frm.nField2);
    out->SetTs1(trigger->GetTs1());
    out->SetUid(trigger->GetUid());
    out->SetVersion(trigger->GetVersion());
    out->SetFlags(trigger->GetFlags() | kRebuiltFlags);
    Output(kOutputData, 0, out);
    out->Release();
  }
  return true;
}

int FecUnWrap::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  // Only the first 9 characters are compared, so a name with a suffix matches as well. A command
  // addressed here stops here, even when its id is not handled.
  if (CompareNodeNamePrefix(cmd->to, NodeName::kFecUnWrap, 9) == 0) {
    if (cmd->cmdId == ENG_EVT_ENABLE_XOR_FEC) {
      LOGI("[info] FecUnWrap enable=%d\n", cmd->param.nValue != 0 ? 1 : 0);
      SetEnableFec(cmd->param.nValue != 0);
    }
    return 0;
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

// Switching off only stops new packets from being stored; the slots already filled are kept.
void FecUnWrap::SetEnableFec(bool on) {
  LOGI("Set FecEnable  bEnable=%d", on ? 1 : 0);
  m_bEnable = on;
}

// Sets how many data packets share one parity packet: algorithm 3 gives 2, 2 gives 3 and 1 gives
// 4. Any other number is recorded in m_nAlgo but leaves the group size and the coder unchanged.
void FecUnWrap::SetFecAlgo(int algo) {
  LOGD("FecUnWrap setfecalgo\n");
  m_nAlgo = algo;
  int n;
  switch (algo) {
    case 3: n = 2; break;
    case 2: n = 3; break;
    case 1: n = 4; break;
    default: return;
  }
  LOGI("setfecalgo, pknum=%d\n", n);
  m_n = n;
  m_m = 1;
  m_pCode->SetFecNMParam(n, 1);
}

// Fills column i of a table with rows of 8 words, so i = 2 writes entries 2, 10, 18, 26 and 34;
// the caller's table needs at least 36 words. An index outside 0 to 3 or a null table skips the
// writing, but the log and the reset still happen.
void FecUnWrap::GetFecStat(uint32_t* table, int i, bool reset) {
  if (table && i >= 0 && i < 4) {
    table[i] = static_cast<uint32_t>(m_nAlgo);
    table[8 + i] = m_nRepaired;
    table[16 + i] = m_nParity;
    table[24 + i] = m_nRepairFailed;
    table[32 + i] = m_nNotNeeded;
  }
  LOGI("feckivstat, rednum=%u, repairnum=%u, repairfaild=%u, notneedreparit=%u, algochangeerrnum=%u\n", m_nParity,
       m_nRepaired, m_nRepairFailed, m_nNotNeeded, m_nAlgoErrors);
  if (reset) m_nRepaired = m_nParity = m_nRepairFailed = m_nNotNeeded = 0;
}

// Appends to what text already holds, so it must arrive terminated. The idle answer is taken
// before the counters are cleared for the next report.
void FecUnWrap::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled() || !text || size < 1) return;
  int pos = static_cast<int>(std::strlen(text));
  if (pos < size)
    std::snprintf(text + pos, size - pos, "eos:%u,in:%u,out:%u", m_nQosEos.Get(), m_nIn.Get(), m_nOut.Get());
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = m_nQosEos == 0 && m_nIn == 0 && m_nOut == 0;
  if (grade) *grade = GetResult();
  m_nQosEos = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
