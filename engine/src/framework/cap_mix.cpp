/*
 * Gathers the source buffers of one capture tick in m_pOut and hands the result on when the tick
 * ends. Process copies the first buffer and mixes later ones into it; Flush sends the frame,
 * empties it and sets m_nTickBuffers back to 0. That counter is what tells a first buffer from a
 * later one, so all Process calls of a tick must come before its Flush.
 */
#include "engine/src/framework/cap_mix.h"

#include <cstdio>
#include <cstring>

#include "audiodsp/audio_util.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/pcm_node_util.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

CapMix::CapMix() : TNode(NodeName::kCapMix) {
  if (GetBuf(&m_pOut) == 0 && m_pOut) ClearOutput();
}

CapMix::~CapMix() {
  LeaveStages();
  if (m_pOut) m_pOut->Release();
  if (m_pSilence) m_pSilence->Release();
}

void CapMix::ClearOutput() {
  m_pOut->SetLength(0);
  m_pOut->SetFlags(0);
}

bool CapMix::TakeInto(const CDatBuf* src) {
  const int n = src->Length();
  if (!m_pOut || m_pOut->GetCapacity() < n) {
    // A frame larger than any before: pools of that block size from now on.
    CDatBuf* bigger = nullptr;
    // The larger buffer is in hand before the old one is released, so a failure leaves the
    // previous output usable.
    if (BufAlloc::Init(n) != 0 || GetBuf(&bigger) != 0 || !bigger) return false;
    if (m_pOut) m_pOut->Release();
    m_pOut = bigger;
  }
  src->CopyAttributes(m_pOut);
  m_pOut->SetData(src->Data(), n);
  return true;
}

int CapMix::Process(CDatBuf* buf) {
  if (!buf) return -1;
  const bool counting = StageCountingOn(m_pCtx);
  if (counting) ++m_nCalls;
  // End of stream is handled here only as the first buffer of a tick. Setting the counter to 1
  // makes buffers that follow in the same tick take the mixing path.
  if ((buf->GetFlags() & DBF_EOS) && m_nTickBuffers == 0) {
    if (counting) ++m_nEosIn;
    TakeInto(buf);
    m_nTickBuffers = 1;
    m_bEosPending = true;
    return 0;
  }
  // The increment stands first in the condition, so buffers are counted with the microphone off
  // too; the event goes out on buffers 20, 40, 60 and so on while it is on.
  if (++m_nFrames % 20 == 0 && m_bEnabled && m_pCtx) m_pCtx->PostEvent(2, 2, 0);
  if (m_nTickBuffers == 0)
    ++m_nFirst;
  else
    ++m_nSecond;
  if (m_nTickBuffers == 0) {
    if (counting) ++m_nIn;
    TakeInto(buf);
  } else if (buf->Length() > 0 && m_pOut) {
    audioutil::IAudioUtil* util = audioutil::GetAudioUtil();
    // Only frames of equal length are mixed. A buffer of another length is used only if the output
    // is still empty, in which case it becomes the output.
    if (buf->Length() == m_pOut->Length() && util) {
      // The joined frame keeps the time and delay of its earliest source: an output at 990 with
      // delay 10 (980) takes over 1000 and 40 from a buffer at 960.
      if (buf->LessThan(m_pOut)) {
        m_pOut->SetCaptureTime(buf->GetCaptureTime());
        m_pOut->SetDelay(buf->GetDelay());
      }
      if (counting) ++m_nMix;
      util->MixInto(reinterpret_cast<int16_t*>(m_pOut->Data()), reinterpret_cast<const int16_t*>(buf->Data()),
                    buf->Length());
    } else if (m_pOut->Length() == 0) {
      if (counting) ++m_nIn;
      TakeInto(buf);
    }
  }
  ++m_nTickBuffers;
  return 0;
}

int CapMix::Flush() {
  m_nTickBuffers = 0;
  const bool counting = StageCountingOn(m_pCtx);
  const bool eos = m_bEosPending;
  m_bEosPending = false;
  if (!m_pOut) return -1;
  // The flag is tested as well as the pending mark, because a later buffer of the tick may have
  // replaced an empty end-of-stream frame and its flags. The end-of-stream frame goes to output 0
  // alone.
  if (eos && (m_pOut->GetFlags() & DBF_EOS)) {
    if (counting) ++m_nEosOut;
    Output(kOutputData, 0, m_pOut);
    ClearOutput();
    return 0;
  }
  // A frame without payload still goes out if it carries flags.
  if (m_pOut->Length() > 0 || m_pOut->GetFlags() != 0) {
    if (counting) ++m_nOut;
    m_pOut->SetProducerId(1);
    Output(kOutputData, 1, m_pOut);
    Output(kOutputData, 0, m_pOut);
    ClearOutput();
    return 0;
  }
  if (m_bEnabled) return 0;
  // Microphone off: the recorder keeps running in real time on silence.
  if (!m_pSilence) {
    // The silence buffer is filled once and sent again on later ticks. Output 0 gets nothing here,
    // so the encoding chain sees no filler.
    if (GetBuf(&m_pSilence) != 0 || !m_pSilence) {
      m_pSilence = nullptr;
      return -1;
    }
    static const uint8_t kZeros[kSilenceBytes] = {};
    m_pSilence->SetData(kZeros, kSilenceBytes);
    m_pSilence->SetFormatPair(16000, 1);
    m_pSilence->SetFlags(DBF_SILENCE);
    m_pSilence->SetProducerId(1);
  }
  Output(kOutputData, 1, m_pSilence);
  return 0;
}

int CapMix::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  // Commands for other nodes skip the switch and are passed on unchanged; a handled command is
  // passed on as well.
  if (CompareNodeName(cmd->to, GetName()) == 0) {
    switch (cmd->cmdId) {
      case ENG_EVT_ENABLE_CAPTURE: {
        TraceKey key;
        m_bEnabled = CmdSwitch(*cmd, &key);
        const char* what = m_bEnabled ? "enable" : "disable";
        if (key.name[0] != '\0') Q_SubReturn(&key, "EventCapMix", 0, 5, "%s cap mix", what);
        LOGI("[info] capmix enablemic %d, tracename:%s, traceid:%u\n", m_bEnabled ? 1 : 0, key.name, key.id);
        if (m_pCtx) m_pCtx->PostEvent(2, m_bEnabled ? 1 : 0, 0);
        LOGI("framework| CapMix(%p).DoCmd ENG_EVT_ENABLE_MIC. NotifyEvent with m_bEnableOut = %s",
             static_cast<void*>(this), m_bEnabled ? "true" : "false");
        break;
      }
      case ENG_EVT_SET_MEMBER_ID:
        break;
      default:
        return -1;
    }
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

void CapMix::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!text || size <= 0) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  // Idle needs both counts at zero, whereas one of them at zero is enough for grade 5 below.
  if (idle) *idle = m_nIn == 0 && m_nOut == 0;
  std::snprintf(text, static_cast<size_t>(size), "ie:%u,oe:%u,mix:%u,in:%u,out:%u", m_nEosIn.Get(), m_nEosOut.Get(),
                m_nMix.Get(), m_nIn.Get(), m_nOut.Get());
  if (grade) *grade = (m_nIn == 0 || m_nOut == 0) ? 5 : GetResult();
  // Cleared only after the text is written, so these counts cover the time since the last report;
  // a call refused for its text argument clears nothing.
  m_nMix = 0;
  m_nEosIn = 0;
  m_nEosOut = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
