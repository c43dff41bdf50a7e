#include "engine/src/framework/audio_key_voice.h"

#include <cstdio>
#include <cstring>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/thread_util.h"
#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

CAudioKeyVoice::CAudioKeyVoice() : TNode(NodeName::kAudioKeyVoice) {}

int CAudioKeyVoice::SetEncoder(AutoEnc* enc) {
  if (!enc) return -1;
  m_pEnc = enc;
  return 0;
}

int CAudioKeyVoice::SetUtilThread(ThreadUtil* util) {
  if (!util) return -1;
  m_pUtil = util;
  return 0;
}

void CAudioKeyVoice::Release() {
  if (m_pUtil) m_pUtil->UnInitKeyVoice();
  m_bKeyVoice = m_bKeywords = false;
  m_bAppliedKeyVoice = m_bAppliedKeywords = false;
}

int CAudioKeyVoice::ProcessingMode() const {
  const EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  return st ? st->mode.load() : 0;
}

bool CAudioKeyVoice::Counting() const {
  if (!Q_IsFLQoSEnabled()) return false;
  const int mode = ProcessingMode();
  return mode == 0 || mode == 4;
}

void CAudioKeyVoice::ApplyModes() {
  if (m_bAppliedKeyVoice == m_bKeyVoice && m_bAppliedKeywords == m_bKeywords) return;
  if (m_bKeywords)
    m_bFeed = true;
  else if (m_bKeyVoice)
    m_bFeed = ProcessingMode() == 0;
  if (m_bHold) return;
  if (m_bKeyVoice || m_bKeywords) {
    if (m_pUtil && m_bFeed) m_pUtil->InitKeyVoice(m_path);
  } else if (m_pUtil) {
    m_pUtil->UnInitKeyVoice();
  }
  m_bAppliedKeyVoice = m_bKeyVoice;
  m_bAppliedKeywords = m_bKeywords;
  m_bReported = false;
  m_nWindow = 0;
  if (m_pEnc) m_pEnc->SetCivilVoiceFlag(m_bKeyVoice ? 1 : 0);
}

int CAudioKeyVoice::Process(CDatBuf* frame) {
  const bool count = Counting();
  if (count) ++m_nCalls;
  if (!frame) return -1;
  if (count) {
    ++m_nIn;
    if (!frame->Data() || frame->Length() == 0) ++m_nBad;
  }
  ApplyModes();
  if ((m_bKeyVoice || m_bKeywords) && !m_bHold) {
    if (m_bReported && ++m_nWindow > kWindowFrames) {
      m_bReported = false;
      m_nWindow = 0;
    }
    if (m_pUtil && m_pUtil->CheckKeyVoiceHit()) {
      if (m_bKeyVoice && m_pEnc) m_pEnc->StartCivilTimer();
      if (m_bKeywords && !m_bReported) {
        if (m_pNotify) m_pNotify->onReportKeyWords(true);
        m_bReported = true;
        m_bHit = true;
      }
    }
    if (m_bFeed && m_pUtil && frame->Data() && frame->Length() > 0)
      m_pUtil->InsertKeyVoiceData(frame->Data(), frame->Length());
  }
  if (count) ++m_nOut;
  Output(kOutputData, 0, frame);
  return 0;
}

void CAudioKeyVoice::StorePath(const EngineCmd* cmd, int cut) {
  std::memset(m_path, 0, sizeof(m_path));
  const int avail = cmd->param.data.len < kCmdMaxData ? cmd->param.data.len : kCmdMaxData;
  const char* text = reinterpret_cast<const char*>(cmd->param.data.bytes);
  const int len = static_cast<int>(strnlen(text, static_cast<size_t>(avail)));
  if (len < kMinPath || len > kMaxPath) {
    // Refused, not cut: the recogniser is then not started rather than pointed elsewhere.
    LOGW("CAudioKeyVoice: a keyword model path of %d characters is refused (%d..%d): keyword detection is off", len,
         kMinPath, kMaxPath);
    return;
  }
  const int keep = len - cut;
  if (keep > 0) std::memcpy(m_path, text, static_cast<size_t>(keep));
}

int CAudioKeyVoice::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, GetName()) == 0) {
    const bool on = cmd->param.bValue != 0;
    switch (cmd->cmdId) {
      case ENG_EVT_START_RECORD:
        m_bHit = false;
        if (m_bKeyVoice && !m_bCivil) m_bFeed = false;
        break;
      case ENG_EVT_STOP_RECORD:
        if (m_bKeywords) {
          if (!m_bHit && m_pNotify) m_pNotify->onReportKeyWords(false);
          m_bHit = false;
        }
        break;
      case ENG_EVT_KEY_VOICE_MODE:
        m_bKeyVoice = on;
        LOGI("CAudioKeyVoice::keyvoice %d.\n", on ? 1 : 0);
        break;
      case ENG_EVT_KEY_VOICE_PATH:
        StorePath(cmd, 0);
        LOGI("CAudioKeyVoice::keyvoice::path %s.\n", m_path);
        break;
      case ENG_EVT_KEY_VOICE_FILE: {
        const int avail = cmd->param.data.len < kCmdMaxData ? cmd->param.data.len : kCmdMaxData;
        LOGI("CAudioKeyVoice::keyvoice::path %.*s.\n", avail, reinterpret_cast<const char*>(cmd->param.data.bytes));
        StorePath(cmd, static_cast<int>(std::strlen(ThreadUtil::kKeyVoiceModel)));
        break;
      }
      case ENG_EVT_ENABLE_CIVIL_VOICE:
        m_bHold = on;
        LOGI("CAudioKeyVoice::keyvoice::enable %d.\n", on ? 1 : 0);
        break;
      case ENG_EVT_ENABLE_KEYWORDS:
        m_bKeywords = on;
        m_bFeed = true;
        LOGI("CAudioKeyVoice::keywords::enable %d.\n", on ? 1 : 0);
        break;
      case ENG_EVT_ENABLE_KEY_FILTER:
        m_bCivil = on;
        m_bFeed = m_bKeywords ? true : on;
        break;
      default:
        break;
    }
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

void CAudioKeyVoice::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled()) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = m_nIn == 0 && m_nOut == 0 && m_nBad == 0;
  const bool enabled = (m_bKeywords || m_bKeyVoice) && !m_bHold;
  if (text && size > 0)
    std::snprintf(text, static_cast<size_t>(size), "enable:%d,bad:%d,in:%u,out:%u", enabled ? 1 : 0,
                  static_cast<int>(m_nBad.Get()), m_nIn.Get(), m_nOut.Get());
  if (grade) *grade = (!enabled && m_nIn == 0) ? 5 : GetResult();
  m_nBad = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
