/*
 * Removes the echo of the far end from captured frames, writing the result back into the same
 * buffer. Process follows the frame's sample rate, makes a canceller through Init when it is
 * enabled and has none, feeds the far-end reference and then calls CancelEcho. The far end's echo
 * mode decides which of the two cancellers Init makes, and HasCanceller tells the other methods
 * whether one is there. After each pass the echo figure goes into a process-wide atomic that other
 * threads can read.
 */
#include "engine/src/framework/aec_node.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "aec/echo_canceller.h"
#include "aec/voice_processor.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/pcm_node_util.h"
#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

constexpr char kAecNodeName[] = "AEC";
constexpr int kBlockCancellerParam = 10;  // the status block holds no parameter for it here

std::atomic<int> g_echoFigure{0};

// The negated comparison also catches NaN, for which every comparison is false. Both limits are
// tested before the cast, as casting a float outside the int16_t range is undefined; -1.9 becomes
// -1.
int16_t FloatToSample(float v) {
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;  // NaN gives 0
  if (v >= 32767.0f) return 32767;
  return static_cast<int16_t>(v);  // truncation toward zero
}

}  // namespace

CAEC::CAEC() : TNode(kAecNodeName) {
  std::strncpy(m_stat.name, "DSP_AEC", sizeof(m_stat.name) - 1);
  m_stat.value = 20.0f;
}

CAEC::~CAEC() { Release(); }

// Reading and clearing in one exchange keeps a figure stored by the capture thread in between from
// being lost.
int CAEC::TakeEchoFigure(bool reset) { return reset ? g_echoFigure.exchange(0) : g_echoFigure.load(); }

int CAEC::Init(int rate) {
  m_nTailFrames = 0;
  if (!m_pFarEnd) return 0;
  int nlpMode = 2;
  Audio3AConfig* cfg = m_pCtx ? m_pCtx->GetDeviceConfig() : nullptr;
  // The device configuration counts only when its word 0 is set. A word of -1 there means the
  // default: 3 for the echo mode, 2 for the NLP mode.
  if (cfg && Load3AWord(cfg, 0) != 0) {
    const int32_t nlp = Load3AWord(cfg, 8), ec = Load3AWord(cfg, 6);
    nlpMode = nlp != -1 ? nlp : 2;
    m_pFarEnd->SetEcMode(ec != -1 ? ec : 3);
  }
  const int mode = m_pFarEnd->GetEcMode();
  // An existing canceller is kept as it is, so a change of rate has to go through Release first,
  // as SetRate does.
  if ((mode == 2 || mode == 3) && !HasCanceller()) {
    int r = VoiceProcessorCreate(512, 160, kBlockCancellerParam);
    VoiceProcessorSetMode(mode);
    NV_LOG_FIRST(10, NV_LOG_INFO, "debug: AEC2.0 VPInit m_nEcMode=%d,ret = %d", mode, r);
    m_bBlock = true;
    m_nBlockMode = mode;
  }
  if (mode == 1 && !HasCanceller()) {
    if (AecCreate(&m_pAec) != 0 || !m_pAec) {
      m_pAec = nullptr;
      return 0;
    }
    // A canceller that cannot be initialised is freed at once, so that HasCanceller stays false
    // and CancelEcho never runs it.
    if (AecInit(m_pAec, 16000, 16000, static_cast<int16_t>(nlpMode)) != 0) {
      AecFree(m_pAec);
      m_pAec = nullptr;
      return 0;
    }
    LOGI("CAEC::Init Done ER_AEC mode");
  }
  if (mode < 0 || mode > 3) return 0;
  m_nRate = rate;
  m_nChannels = 1;
  m_pFarEnd->Reset();
  if (!HasCanceller()) return 0;
  // Room for four times 10 ms: 640 samples at 16000 Hz, 320 at 8000 Hz.
  const size_t work = static_cast<size_t>(4 * (rate * 10 / 1000));
  m_near.assign(work, 0.0f);
  m_out.assign(work, 0.0f);
  m_blockOut.assign(kBlockFrame, 0);
  m_bInited = true;
  return 1;
}

void CAEC::Release() {
  if (m_pAec) AecFree(m_pAec);
  m_pAec = nullptr;
  // The block canceller is shared by the process, so it is destroyed only when this node holds it.
  if (m_bBlock) VoiceProcessorDestroy();
  m_bBlock = false;
  m_near.clear();
  m_out.clear();
  m_bInited = false;
}

void CAEC::SetEnable(bool on) {
  m_bEnabled = on;
  if (m_pFarEnd) m_pFarEnd->Enable(on);
  // The source record holds no data, so switching off leaves two frames of tail.
  m_nTailFrames = on ? 0 : 2;
}

int CAEC::SetRate(int rate) {
  if (rate != 8000 && rate != 16000) return -1;
  if (rate == m_nRate) return 0;
  Release();
  Init(rate);
  // Init stores the rate only when it gets far enough. Setting it here as well keeps Process from
  // seeing a change of rate again with the next frame.
  m_nRate = rate;
  if (m_pFarEnd) m_pFarEnd->SetFormat(rate, m_nChannels > 0 ? m_nChannels : 1);
  return 0;
}

int CAEC::DoVpReR(int16_t* frame, int, int bytes, float* gains) {
  const int mode = m_pFarEnd ? m_pFarEnd->GetEcMode() : 0;
  NV_LOG_FIRST(10, NV_LOG_INFO, "debug: AEC_RER process module %d", mode);
  if (mode != 3 || !frame || bytes != 2 * kBlockFrame || !gains || !m_bBlock) return -1;
  return VoiceProcessorDoReR(frame, nullptr, frame, kBlockFrame, gains);
}

int CAEC::GetErle() {
  if (m_pAec) return AecGetErleAverage(m_pAec);
  if (m_bBlock) return VoiceProcessorGetEchoStat();
  return 0;
}

int CAEC::Process(CDatBuf* buf) {
  if (!buf) return -1;
  if (buf->GetFlags() & DBF_EOS) {
    Output(kOutputData, 0, buf);
    return 0;
  }
  if (!m_pFarEnd) return -1;
  const int rate = buf->GetSampleRate();
  if (rate != m_nRate && SetRate(rate) != 0) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, "CAEC::sample is not support %d.\n", rate);
    return -1;
  }
  if (m_bEnabled) {
    if (!HasCanceller() && Init(rate) != 1) {
      NV_LOG_FIRST(10, NV_LOG_ERROR, "CAEC::Process Init Error!");
      return 0;
    }
    // Fed before the test for an empty frame, so the reference moves on once per call even when
    // there is nothing to cancel.
    m_pFarEnd->FeedFarEnd(m_pAec);
  }
  // While switched off, frames are still cancelled until the tail is used up; an empty frame does
  // not use up any of it.
  if ((!m_bEnabled && m_nTailFrames == 0) || buf->Length() == 0) return 0;
  CancelEcho(buf, rate, buf->GetChannels());
  if (m_nTailFrames > 0) --m_nTailFrames;
  return 0;
}

void CAEC::CancelEcho(CDatBuf* buf, int rate, int channels) {
  if (!buf || rate <= 0 || channels <= 0 || !m_pFarEnd) {
    NV_LOG_FIRST(100, NV_LOG_ERROR, "[INFO-AEC] CancelEcho  m_pInType m_pOutType NULL");
    return;
  }
  int16_t* pcm = reinterpret_cast<int16_t*>(buf->Data());
  const int samples = buf->Length() / 2;
  if (!pcm || samples <= 0 || !HasCanceller()) return;  // passes unchanged
  if (channels != 1) {
    // The cancellers take mono; interleaved channels pass unchanged.
    NV_LOG_FIRST(10, NV_LOG_ERROR, "CAEC::CancelEcho %d channels are not cancelled", channels);
    return;
  }
  if (m_pAec && m_near.size() >= static_cast<size_t>(kCoreFrame)) {
    // Works in steps of 160 samples, so a 320-sample frame takes two calls. Samples go in as
    // floats at their int16_t scale, which is why the way back only clamps and truncates.
    for (int at = 0; at < samples; at += kCoreFrame) {
      const int n = std::min(kCoreFrame, samples - at);
      for (int i = 0; i < n; ++i) m_near[i] = pcm[at + i];
      const float* nearBands[1] = {m_near.data()};
      float* outBands[1] = {m_out.data()};
      if (AecProcess(m_pAec, nearBands, 1, outBands, n, 10, 0) != 0) continue;  // left as captured
      for (int i = 0; i < n; ++i) pcm[at + i] = FloatToSample(m_out[i]);
    }
  } else if (m_bBlock) {
    // Only frames that have their reference in the far block; a partial frame stays as it is.
    const int16_t* far = m_pFarEnd->GetFarBlock();
    const int mode = m_pFarEnd->GetEcMode();
    // Near and far are read at the same offset, so both bounds must hold. A frame of 500 samples
    // has at most its first 320 cancelled, and the last 180 stay as captured.
    for (int at = 0; at + kBlockFrame <= samples && at + kBlockFrame <= CECFarEnd::kFarBlockSamples; at += kBlockFrame) {
      if (VoiceProcessorProcess(pcm + at, far + at, kBlockFrame, kBlockFrame, m_blockOut.data()) > 0)
        std::memcpy(pcm + at, m_blockOut.data(), sizeof(int16_t) * kBlockFrame);
      NV_LOG_FIRST(10, NV_LOG_INFO, "debug: AEC open success to %d", mode);
    }
  }
  g_echoFigure.store(GetErle());
}

// Commands for other nodes are passed on untouched, and so are the ones handled here; an unknown
// id under this node's name stops with -1.
int CAEC::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, GetName()) == 0) {
    switch (cmd->cmdId) {
      case ENG_EVT_ENABLE_LOOP_RENDER:
        break;
      case ENG_EVT_ENABLE_AEC:
        SetEnable(cmd->param.bValue != 0);
        break;
      case ENG_EVT_SET_STAT_PARA:
        m_nReportLevel = CmdDataInt(*cmd, 0);
        break;
      case ENG_EVT_FILL_STAT:
        LOGI("CAEC::FillStat | Info: RptLevel=%d", m_nReportLevel);
        break;
      case ENG_EVT_RESET_STAT:
        if (m_nReportLevel > 0) {
          m_stat.frames = 0;
          std::memset(m_stat.reserved, 0, sizeof(m_stat.reserved));
        }
        break;
      default:
        return -1;
    }
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

}  // namespace ZorvanKiv
