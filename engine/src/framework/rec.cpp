/*
 * Encodes captured frames and collects them in one fixed record that goes to the listener when
 * full, when saving stops or when the save position jumps forward into a later record. Record
 * index and fill length together form the save time, so SetRecSaveTs moves the position by
 * rewriting these two. The recorder lock covers the record and both counters, because frames and
 * save operations arrive on different threads.
 */
#include "engine/src/framework/rec.h"

#include <cstdlib>
#include <cstring>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

constexpr int kOpusCodec = 4102;

}  // namespace

CRec::CRec() : TNode(NodeName::kRec) {
  Init(kBlockSize);
  EmptyAndMark(kRecordBytes);
}

CRec::~CRec() = default;

// The whole record is zeroed whatever the limit; the limit only decides how many slots get a mark.
// A limit of 162 marks the slots at offsets 0 and 81.
void CRec::EmptyAndMark(int limit) {
  std::memset(m_record, 0, sizeof(m_record));
  for (int k = 0; k * kSlotBytes < limit && k < kSlots; ++k) m_record[k * kSlotBytes] = kSlotMark;
}

bool CRec::SetUpEncoder() {
  // The context is read on the first call only, so the node must have it by then.
  if (!m_bEncSetUp) {
    m_enc.SetEngineCtx(GetCtx());
    m_enc.SetCodec(kOpusCodec);
    m_enc.SetVBR(false);
    m_bEncSetUp = true;
  }
  return true;
}

IRecDataNotify* CRec::SetRecDataNotify(IRecDataNotify* notify) {
  m_pNotify.store(notify, std::memory_order_release);
  return notify;
}

void CRec::StartSaveVoice() { m_bEnabled.store(true, std::memory_order_release); }

void CRec::Deliver() {
  if (IRecDataNotify* n = m_pNotify.load(std::memory_order_acquire)) n->OnRecNodeData(m_record, kRecordBytes, m_nRecIndex);
}

void CRec::StopSaveVoice() {
  m_bEnabled.store(false, std::memory_order_release);
  // Under the lock: a frame may be on its way into the record on the capture thread.
  platform::CsLock lock(m_lock);
  if (m_pNotify.load(std::memory_order_acquire)) {
    LOGI("when stop, push the rest voice data to save!\r\n");
    Deliver();
  }
  m_nRecLen = 0;
  m_nRecIndex = 0;
  EmptyAndMark(kRecordBytes);
}

// Index 2 with 810 bytes gives 2 x 10000 + 10 x 20 = 20200 ms. The caller holds the lock.
int CRec::SaveTsLocked() const { return m_nRecIndex * kRecordMs + (m_nRecLen / kSlotBytes) * kFrameMs; }

int CRec::GetRecSaveTs() {
  platform::CsLock lock(m_lock);
  const int inFile = (m_nRecLen / kSlotBytes) * kFrameMs;
  LOGI("getrecsavets m_recindex=%d, mreclen=%d,infilems=%d", m_nRecIndex, m_nRecLen, inFile);
  return SaveTsLocked();
}

void CRec::SetRecSaveTs(int ts) {
  platform::CsLock lock(m_lock);
  if (ts < 0) {
    LOGE("maybe ts too big than int range, m_recLen=%d, ts=%d", m_nRecLen, ts);
    return;
  }
  const int cur = SaveTsLocked();
  const int gap = cur - ts;
  // A difference of up to 999 ms either way leaves the position alone.
  if (std::abs(gap) <= 999) {
    LOGI("setts=%d, rects=%d,the gapts is:%d,not need change, so return\r\n", ts, cur, gap);
    return;
  }
  LOGI("gapts=%d", gap);
  // For ts = 25440, f is 2 and n is 5440 / 20 = 272, which puts the write position at 272 x 81 =
  // 22032.
  const int f = ts / kRecordMs;
  const int n = (ts % kRecordMs) / kFrameMs;
  if (cur < ts) {
    if (m_nRecIndex < f) {
      LOGI("push last fileindex to recdata to nimbrelvoiceengine, m_recIndex=%d, nowset fileinde%d\r\n", m_nRecIndex,
           f);
      // The unfinished record goes out under its old index, before the index moves. Indexes jumped
      // over get no record.
      Deliver();
      m_nRecLen = 0;
      EmptyAndMark(kRecordBytes);
      m_nRecIndex = f;
    }
    LOGI("quick save data infile offset frames=%d", n);
    if (n > 0) m_nRecLen = kSlotBytes * n;
  } else {
    if (f < m_nRecIndex) m_nRecIndex = f;
    LOGI("slow save data infile offset frames=%d, m_recindex=%d,fileindex=%d", n, m_nRecIndex, f);
    // Also at the start of a record (n = 0): the position must land on ts.
    m_nRecLen = kSlotBytes * n;
    EmptyAndMark(kSlotBytes * n);
  }
  if (m_nRecLen < 0 || m_nRecLen > kRecordBytes) {
    LOGE("maybe ts too big than int range, m_recLen=%d, ts=%d", m_nRecLen, ts);
    m_nRecLen = 0;
  }
}

int CRec::Process(CDatBuf* frame) {
  if (!frame || !m_bEnabled.load(std::memory_order_acquire)) return 0;
  platform::CsLock lock(m_lock);
  if (frame->GetProducerId() > 1) return -1;
  CDatBuf* copy = nullptr;
  if (GetBuf(&copy) != 0 || !copy) return -1;
  if (copy->SetData(frame->Data(), frame->Length()) != 0) {
    copy->Release();
    return -1;
  }
  frame->CopyAttributes(copy);
  copy->SetFlags(frame->GetFlags());
  CDatBuf* enc = nullptr;
  m_enc.DoEnc(&enc, copy);
  copy->Release();
  // An encoder that returns no buffer is not an error: the record simply does not advance.
  if (!enc) return 0;
  uint8_t* data = nullptr;
  int len = 0;
  const int r = enc->GetData(&data, &len);
  if (r != 0 || !data || len <= 0) {
    LOGE("ret = %d || encbuf== %p|| enclen =%d", r, static_cast<void*>(data), len);
    enc->Release();
    return -1;
  }
  // A frame that would run past the end of the record is dropped.
  if (m_nRecLen + len <= kRecordBytes) {
    std::memcpy(m_record + m_nRecLen, data, static_cast<size_t>(len));
    m_nRecLen += len;
  }
  enc->Release();
  if (m_nRecLen == kRecordBytes) {
    LOGI("push recdata to nimbrelvoiceengine\r\n");
    // The listener must get the record before it is cleared, and with the index it was filled
    // under, so the increment comes last.
    Deliver();
    m_nRecLen = 0;
    EmptyAndMark(kRecordBytes);
    ++m_nRecIndex;
  }
  return 0;
}

int CRec::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  // Commands for other nodes skip this check and are passed on; one for this node with an unlisted
  // id ends here.
  if (CompareNodeNamePrefix(cmd->to, NodeName::kRec, kRecNodePrefix) == 0) {
    switch (cmd->cmdId) {
      case 4030:
      case ENG_EVT_ENABLE_REC:
      case ENG_EVT_REC_PARAM:
        break;
      default:
        return -1;
    }
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

}  // namespace ZorvanKiv
