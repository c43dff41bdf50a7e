#include "engine/src/framework/AutoDec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audiocodec/dec_wrappers.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/recv_util.h"
#include "engine/src/framework/strm_type.h"
#include "platform/sync.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {
constexpr uint32_t kUncounted = DBF_EMPTY;
constexpr int kLogLimit = 100;
}  // namespace

AutoDec::AutoDec() : TNode("AutoDec") { Init(kBlockSize); }

AutoDec::~AutoDec() {
  LeaveStages();
  ReleaseWrapper();
}

void AutoDec::ReleaseWrapper() {
  delete m_pDec;
  m_pDec = nullptr;
}

void AutoDec::SetEngineCtx(Ctx* ctx) {
  TNode::SetEngineCtx(ctx);
  if (auto* base = dynamic_cast<CDecBase*>(m_pDec)) base->SetEngineCtx(ctx);
}

void AutoDec::Count(QosKind kind) {
  if (m_bFileMode || !QosCounting(this)) return;
  switch (kind) {
    case kIn: ++m_nIn; break;
    case kOut: ++m_nOut; break;
    case kEos:
      ++m_nEos;
      m_nIn.TakeBack();
      break;
    case kBad: ++m_nBad; break;
    case kDecFail: ++m_nDecFail; break;
  }
}

int AutoDec::ChooseWrapper(int codec, int rate, int channels) {
  if (m_pDec && codec == m_nCodec && rate == m_nSampleRate && channels == m_nChannels) return 0;
  int row = -1;
  switch (codec) {
    case audiocodec::kCodecSpeex:
      if (rate == 8000) {
        row = 2;
      } else if (rate == 16000) {
        row = 3;
      } else {
        Count(kDecFail);
        NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "Erro : sample rate not supported.\n");
        return -1;
      }
      break;
    case audiocodec::kCodecOpus: row = 4; break;
    case audiocodec::kCodecAac: row = 6; break;
    case audiocodec::kCodecAmrWb:
    case audiocodec::kCodecAmr: break;
    default:
      Count(kDecFail);
      NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "#####AutoDec:: codec is error,nCodec=%d\n", codec);
      ReleaseWrapper();
      m_nCodec = m_nSampleRate = m_nChannels = 0;
      return -1;
  }
  if (row >= 0) {
    const DecTableRow& r = g_decTable[row];
    ReleaseWrapper();
    if (rate == 0) rate = r.sampleRate;
    if (channels == 0) channels = r.channels;
    m_pDec = r.create(rate, channels, CParStrmType::kRefWord, codec, r.bitRate);
  }
  m_nCodec = codec;
  m_nSampleRate = rate;
  m_nChannels = channels;
  if (m_pDec) {
    m_pDec->Reset();
    auto* base = dynamic_cast<CDecBase*>(m_pDec);
    if (!base) {
      Count(kDecFail);
      NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "#####AutoDec:: dynamic_cast error");
      return -1;
    }
    base->SetEngineCtx(GetCtx());
  }
  return 0;
}

int AutoDec::Process(CDatBuf* buf) {
  ++m_nCalls;
  if (!buf) {
    Output(kOutputData, 0, nullptr);
    return 0;
  }
  uint32_t flags = buf->GetFlags();
  const uint32_t lossCount = buf->GetExtra();
  const int inLen = buf->Length();
  const bool lost = (flags & DBF_LOST) != 0;
  if (inLen <= 0 && !lost) {
    Output(kOutputData, 0, buf);
    return 0;
  }
  if (!(flags & kUncounted)) Count(kIn);
  CParStrmType* type = buf->PeekStreamType();
  if (!type) {
    Count(kBad);
    return 0;
  }
  const int codec = type->GetCodec();
  if (codec == audiocodec::kCodecMp3) {
    Count(kDecFail);
    Output(kOutputData, 0, buf);
    return 0;
  }
  const StrmFormat* fmt = type->GetFormat();
  if (ChooseWrapper(codec, fmt->sampleRate, fmt->channels) != 0) return -1;
  if (!m_pDec) {
    Count(kDecFail);
    return -1;
  }
  m_nLastFlags = flags;
  if (flags & DBF_EOS) {
    Count(kEos);
    m_pDec->Reset();
    return 0;
  }
  if (flags & DBF_FIRST) m_pDec->Reset();
  if (!lost) {
    flags |= DBF_TSO;
    buf->SetFlags(flags);
  }
  uint32_t w1 = 0, w2 = 0;
  uint16_t w3 = 0;
  buf->GetSenderInfo(&w1, &w2, &w3);
  const int r = m_pDec->SetInput(buf);
  if (r != 0) NV_LOG_FIRST(kLogLimit, NV_LOG_WARNING, "[Info][AutoDec][ProcessInput] decode error %d\n", r);

  CDatBuf* pcm = nullptr;
  if (GetBuf(&pcm) != 0 || !pcm) {
    NV_LOG_FIRST(kLogLimit, NV_LOG_ERROR, "framework| AutoDec no buffer for a frame");
    return -1;
  }
  pcm->SetFlags(flags);
  pcm->SetSender(w1, w2, w3);
  pcm->SetUid(buf->GetUid());
  int len = m_pDec->GetFrame(pcm->Data(), pcm->GetCapacity());
  if (len < 0) len = 0;
  pcm->SetLength(len);
  pcm->SetFormatPair(m_nSampleRate, m_nChannels);

  int16_t* s = reinterpret_cast<int16_t*>(pcm->Data());
  const int samples = pcm->Length() / 2;
  if ((flags & DBF_HASEXTRA) && samples > 0) {
    double sum = 0;
    for (int i = 0; i < samples; ++i) sum += static_cast<double>(s[i]) * s[i];
    UpdateLumoMosEng(lossCount, static_cast<float>(sum / samples));
  }
  int volume = 100;
  Ctx* ctx = GetCtx();
  if (ctx) ctx->GetMemberVolume(static_cast<int>(buf->GetUid()), &volume);
  if (volume != 100) {
    const float k = static_cast<float>(volume) / 100.0f;
    for (int i = 0; i < samples; ++i) {
      float v = std::trunc(static_cast<float>(s[i]) * k);
      s[i] = static_cast<int16_t>(v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : v));
    }
  }
  if (ctx && GetId() >= 0 && GetId() <= 7 && samples > 0) ctx->GetChannelMeter(GetId())->UpdateMeter(s, pcm->Length());
  if (!m_bFileMode) {
    if (!(flags & kUncounted)) Count(kOut);
    Output(kOutputData, 0, pcm);
  } else {
    pcm->CopyTo(buf);
  }
  ++m_nFrames;
  m_nBytes += static_cast<uint32_t>(inLen > 0 ? inLen : 0);
  pcm->Release();
  return 0;
}

int AutoDec::UpdateLumoMosEng(uint32_t factor, float energy) {
  Ctx* ctx = GetCtx();
  ChannelStat* rec = nullptr;
  if (!ctx || ctx->GetChannelStat(GetId(), &rec) != 0) return -1;
  const int lostCount = static_cast<int>(static_cast<double>(factor) * 0.5 + 0.5);
  if (lostCount == 0) return 0;
  int weight = 0;
  if (energy >= 1000000.0f) {
    weight = 10;
  } else if (energy >= 100000.0f) {
    weight = 3;
  } else if (energy >= 1000.0f) {
    weight = 2;
  } else if (energy >= 0.0f) {
    weight = 1;
  }
  rec->counter[0] += lostCount;
  NV_LOG_FIRST(kLogLimit, NV_LOG_INFO, "vak curEng:%f, iFactorEn:%d, nIndex:%d, nLostPkgCnt:%d, allframe=%d", energy, weight, GetId(), lostCount,
       static_cast<int>(rec->counter[0]));
  if (lostCount < 18) {
    rec->counter[lostCount] += weight;
  } else {
    rec->counter[17] += (lostCount / 18) * weight;
  }
  return 0;
}

int AutoDec::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, NodeName::kAutoDec) != 0) {
    Output(kOutputCmd, 0, buf);
    return 0;
  }
  EngineStatus* st = NodeStatus(this);
  switch (cmd->cmdId) {
    case ENG_EVT_SET_STAT_PARA:
      m_nStatSwitch = static_cast<int8_t>(cmd->param.data.bytes[0]);
      break;
    case ENG_EVT_FILL_STAT:
      if (m_nStatSwitch > 0 && GetCtx() && m_pDec) m_pDec->FillStat();
      if (st && st->statEvent2.load()) st->statEvent2.load()->Set();
      break;
    case ENG_EVT_RESET_STAT:
      if (m_nStatSwitch > 0 && m_pDec) m_pDec->ResetStat();
      if (st && st->statEvent2.load()) st->statEvent2.load()->Reset();
      break;
    case ENG_EVT_SET_RND_NOTIFY:
      LOGI("AutoDec::DoCmd ENG_EVT_SET_RND_NOTIFY");
      if (cmd->toId == GetId()) m_nRenderValue = cmd->param.nValue;
      return -1;
    default:
      return -1;
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

int AutoDec::GetDecodeStat(int* decodedMs, int* compressedBytes) const {
  if (decodedMs) {
    const double ms = m_nCodec == audiocodec::kCodecAac ? 42.666666 : 20.0;
    *decodedMs = static_cast<int>(m_nFrames * ms);
  }
  if (compressedBytes) *compressedBytes = static_cast<int>(m_nBytes);
  return 0;
}

void AutoDec::ResetDecodeStat() {
  m_nFrames = 0;
  m_nBytes = 0;
}

void AutoDec::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled() || m_bFileMode || !text || size < 1) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = !m_nIn && !m_nOut && !m_nEos && !m_nBad && !m_nDecFail;
  int pos = static_cast<int>(std::strlen(text));
  if (pos < size) {
    std::snprintf(text + pos, size - pos, "decfail:%u,bad:%u,eos:%u,in:%u,out:%u", m_nDecFail.Get(), m_nBad.Get(),
                  m_nEos.Get(), m_nIn.Get(), m_nOut.Get());
  }
  if (grade) *grade = GetResult();
  m_nEos = 0;
  m_nBad = 0;
  m_nDecFail = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
