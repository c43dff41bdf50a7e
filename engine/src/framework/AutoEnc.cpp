#include "engine/src/framework/AutoEnc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/owned_buffer.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {
namespace {

constexpr int kFrameMs = 20;
constexpr int kMaxLengthByte = 255;  // a frame behind a one-byte length is capped to fit it
constexpr int kVoiceChangeNone = 9;  // command 5037's "no voice change"

// The MP3 flush request shared by every encoder node: StopRec sets it, StartRec clears it and
// the next MP3 frame encoded carries what the MP3 encoder still held.
std::atomic<bool> g_mp3Flush{false};

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

AutoEnc::AutoEnc() : TNode(NodeName::kAutoEnc) {
  m_pOut = MakeOwnedBuffer(kOutputBytes);
}

AutoEnc::~AutoEnc() {
  LeaveStages();
  // A session still running must not call a node that is gone.
  RSTTAPI_DetachNotify(this);
  {
    platform::CsLock lock(m_lock);
    CloseRecordFile();
  }
  ReleaseEncoder();
  if (m_pOut) m_pOut->Release();
}

int AutoEnc::SetEngineCtx(Ctx* ctx) {
  TNode::SetEngineCtx(ctx);
  if (auto* base = dynamic_cast<CEncBase*>(m_pEnc)) base->SetEngineCtx(ctx);
  return 0;
}

void AutoEnc::SetVBR(bool on) {
  if (on != m_bVbr) m_bVbrChanged = true;
  m_bVbr = on;
}

int AutoEnc::EnableFEC(bool on) {
  m_nFec = on ? 1 : 0;
  if (!m_pEnc) return -1;
  LOGI("[Info][AutoEnc][EnableFEC] bEnable: %d\n", m_nFec);
  m_pEnc->EnableFEC(m_nFec);
  return 0;
}

void AutoEnc::SetVideoMode(bool on, uint32_t timestamp, uint32_t parameter) {
  if (on == m_bVideoMode) return;
  LOGI("[Info][CAutoEnc][SetVideoMode] bVideoMode: %d, dwVideoTimestamp: %u\n", on ? 1 : 0, timestamp);
  m_uVideoPar1 = timestamp;
  m_uVideoPar2 = parameter;
  m_bVideoMode = on;
  m_uVideoTs = 0;
}

void AutoEnc::GetEncodeStat(int* encodedMs, int* encodedBytes, int* civilTimeouts) const {
  if (encodedMs) *encodedMs = m_nEncFrames * kFrameMs;
  if (encodedBytes) *encodedBytes = m_nEncBytes;
  if (civilTimeouts) *civilTimeouts = m_nCivilTimeouts;
}

void AutoEnc::ResetEncodeStat() {
  m_nEncFrames = 0;
  m_nEncBytes = 0;
  m_nCivilTimeouts = 0;
}

void AutoEnc::GetRecordRatio(int* length, float* ratio) const {
  platform::CsLock lock(m_lock);
  if (length) *length = m_nLastRecLen;
  if (ratio) *ratio = static_cast<float>(m_nLastRecLen) / 3000.0f;
}

bool AutoEnc::IsRecording() const {
  platform::CsLock lock(m_lock);
  return m_bRecording;
}

bool AutoEnc::Counting(const EngineStatus* st) const {
  if (!Q_IsFLQoSEnabled()) return false;
  const int mode = st ? static_cast<int>(st->mode) : 0;
  return mode == 0 || mode == 4;
}

void AutoEnc::ReleaseEncoder() {
  delete m_pEnc;
  m_pEnc = nullptr;
  m_nRow = kNoEncRow;
}

int AutoEnc::SelectEncoder(const EngineStatus* st, int level, bool count) {
  int row = m_nRow;
  switch (m_nCodec) {
    case audiocodec::kCodecSpeex:
      if (st->captureRate == 8000) {
        row = 2;
      } else if (st->captureRate == 16000) {
        row = 3;
      } else {
        if (count) ++m_nEncFail;
        NV_LOG_FIRST(100, level, "Erro : sample rate not supported.\n");
        return -1;
      }
      break;
    case audiocodec::kCodecOpus: row = 4; break;
    case audiocodec::kCodecAac: row = 6; break;
    case audiocodec::kCodecMp3: row = 7; break;
    case audiocodec::kCodecAmrWb:
    case audiocodec::kCodecAmr:
      break;  // no AMR encoder: whatever wrapper there is stays
    default:
      NV_LOG_FIRST(100, level, "##AutoEnc Warning:: no codec Support.\n");
      ReleaseEncoder();
      row = kNoEncRow;
      break;
  }
  if (row != kNoEncRow && row != m_nRow) {
    ReleaseEncoder();
    const EncTableRow& r = g_encTable[row];
    IEncBase* enc = r.create ? r.create(r.sampleRate, r.channels, 200000, r.codecId, r.bitRate, r.channels) : nullptr;
    if (enc) {
      enc->EnableFEC(m_nFec);
      enc->SetVBR(m_bVbr);
      auto* base = dynamic_cast<CEncBase*>(enc);
      if (!base) {
        delete enc;
        if (count) ++m_nEncFail;
        NV_LOG_FIRST(100, level, "Erro AutoEnc:: dynamic_cast = NULL\n");
        return -1;
      }
      base->SetEngineCtx(m_pCtx);
      m_pEnc = enc;
      m_nRow = row;
    }
  }
  if (!m_pEnc) {
    if (count) ++m_nEncFail;
    NV_LOG_FIRST(100, level, "Erro AutoEnc:: m_pEnc = NULL\n");
    return -1;
  }
  if (m_bVbrChanged && m_nCodec == audiocodec::kCodecOpus) {
    m_pEnc->SetVBR(m_bVbr);
    m_bVbrChanged = false;
  }
  if (m_nBitRateChanged) {
    m_pEnc->SetBitRate(m_nBitRate);
    m_nBitRateChanged = 0;
  }
  return 0;
}

int AutoEnc::Process(CDatBuf* frame) {
  ++m_nCalls;
  if (!frame) return -1;
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  const bool count = Counting(st);
  if (frame->GetFlags() & DBF_EOS) {
    m_uVideoTs = 0;
    if (m_pEnc) m_pEnc->Reset();
    m_wTs = static_cast<uint16_t>(m_wTs + kEosTimestampGap);
    if (count) ++m_nEos;
    Output(kOutputData, 0, frame);
    return 0;
  }
  uint8_t* pcm = nullptr;
  int pcmLen = 0;
  frame->GetData(&pcm, &pcmLen);
  if (m_pCtx && pcm && pcmLen > 0)
    m_pCtx->GetCaptureMeter()->UpdateMeter(reinterpret_cast<const int16_t*>(pcm), pcmLen);
  if (!m_bEncEnable) return 0;
  if (count) ++m_nIn;
  if (!st || !m_pOut) {
    if (count) ++m_nBad;
    NV_LOG_FIRST(100, NV_LOG_ERROR, "Erro AutoEnc:: pCtx = NULL\n");
    return -1;
  }
  if (SelectEncoder(st, NV_LOG_ERROR, count) != 0) return -1;

  m_pOut->SetFlags(0);
  m_pOut->SetCaptureTime(frame->GetCaptureTime());
  m_pOut->SetDelay(frame->GetDelay());
  m_pEnc->SetInput(frame);
  ++m_nEncFrames;

  const int mode = st->mode;
  uint8_t* out = m_pOut->Data();
  const int capacity = m_pOut->GetCapacity();
  const bool lengthByte = m_nCodec == audiocodec::kCodecOpus && mode != 0;
  int len = 0;
  if (lengthByte) {
    const int n = m_pEnc->GetEncoded(out + 1, std::min(capacity - 1, kMaxLengthByte));
    if (n > 0) {
      out[0] = static_cast<uint8_t>(n);
      len = n + 1;
    }
  } else {
    len = m_pEnc->GetEncoded(out, capacity);
  }
  if (len <= 0) return 0;
  m_nEncBytes += len;
  if (m_nCodec == audiocodec::kCodecMp3 && g_mp3Flush.exchange(false)) {
    if (auto* mp3 = dynamic_cast<CAudioMp3Enc*>(m_pEnc)) {
      const int r = mp3->EncodeFinish(out, len, capacity);
      if (r > 0) len += r;
    }
  }
  m_pOut->SetLength(len);
  m_pOut->SetTs0(m_wTs++);

  if (m_nCivilFlag) WriteCivilVoice(lengthByte ? out + 1 : out, lengthByte ? len - 1 : len);

  {
    platform::CsLock lock(m_lock);
    if (m_bRecording) {
      if (mode == 3) RSTTAPI_UploadSessionVoice(m_nRsttSession, out, len, pcmLen);
      RecData(out, len);
      return 0;
    }
    if (mode == 1 || mode == 2 || mode == 3) return 0;
    if (mode == 5) {
      if (m_pRsts) m_pRsts->RSTSProcess(out, len);
      return 0;
    }
  }

  if (m_bVideoMode && st->captureRate == 48000) {
    m_uVideoTs = platform::TickMs32();
    m_pOut->SetTs1(m_uVideoTs);
    m_pOut->AddFlags(DBF_NETPKT);  // the packet node writes it as the time trailer
  }
  if (count) ++m_nOut;
  Output(kOutputData, 0, m_pOut);
  return 0;
}

void AutoEnc::DoEnc(CDatBuf** out, CDatBuf* frame) {
  if (!out) return;
  *out = nullptr;
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (!frame || !st || !m_pOut) return;
  if (SelectEncoder(st, NV_LOG_INFO, false) != 0) return;
  m_pOut->SetFlags(0);
  m_pOut->SetCaptureTime(frame->GetCaptureTime());
  m_pOut->SetDelay(frame->GetDelay());
  m_pEnc->SetInput(frame);
  ++m_nEncFrames;
  uint8_t* data = m_pOut->Data();
  const int n = m_pEnc->GetEncoded(data + 1, std::min(m_pOut->GetCapacity() - 1, kMaxLengthByte));
  if (n <= 0) return;
  data[0] = static_cast<uint8_t>(n);
  m_nEncBytes += n + 1;
  m_pOut->SetLength(n + 1);
  m_pOut->SetTs0(m_wTs++);
  m_pOut->AddRef();
  *out = m_pOut;
}

// ---- Commands ----

int AutoEnc::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, GetName()) != 0) {
    Output(kOutputCmd, 0, buf);
    return 0;
  }
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  const EngineCmdParam& p = cmd->param;
  switch (cmd->cmdId) {
    case ENG_EVT_SET_MEMBER_ID: m_nCivilType = p.nValue; break;
    case ENG_EVT_SET_CODEC: m_nCodec = p.nValue; break;
    case ENG_EVT_SET_BITRATE:
      m_nBitRate = p.nValue;
      m_nBitRateChanged = 1;
      break;
    case ENG_EVT_ENABLE_FEC:
      m_nFec = p.raw[0];
      EnableFEC(m_nFec != 0);
      break;
    case ENG_EVT_SET_CODEC_OPTION:
      if (m_pEnc) m_pEnc->SetOption(p.nValue);
      break;
    case ENG_EVT_SYNC_4041:
      SetVideoMode(true, ReadU32(p.data.bytes + 4), ReadU32(p.data.bytes));
      break;
    case ENG_EVT_SYNC_4046:
      SetVideoMode(ReadU32(p.data.bytes + 12) != 0, ReadU32(p.data.bytes + 4), ReadU32(p.data.bytes));
      break;
    case ENG_EVT_SET_STAT_PARA: m_nStatSwitch = static_cast<int8_t>(p.data.bytes[0]); break;
    case ENG_EVT_FILL_STAT:
      if (m_nStatSwitch > 0 && m_pCtx && m_pEnc) m_pEnc->FillStat();
      if (st && st->statEvent1) st->statEvent1.load()->Set();
      break;
    case ENG_EVT_RESET_STAT:
      if (m_nStatSwitch > 0 && m_pEnc) m_pEnc->ResetStat();
      if (st && st->statEvent1) st->statEvent1.load()->Reset();
      break;
    case ENG_EVT_START_RECORD: {
      LOGI("AutoEnc::DoCmd ENG_EVT_StartRecord\n");
      const int n = static_cast<int>(strnlen(reinterpret_cast<const char*>(p.data.bytes),
                                             std::min<int>(p.data.len, kCmdMaxData)));
      if (n >= kPathChars) {
        LOGE("AutoEnc::DoCmd record path of %d characters refused", n);
        return -1;
      }
      {
        platform::CsLock lock(m_lock);
        std::memcpy(m_recPath, p.data.bytes, static_cast<size_t>(n));
        m_recPath[n] = '\0';
      }
      StartRec();
      break;
    }
    case ENG_EVT_STOP_RECORD:
      LOGI("AutoEnc::DoCmd ENG_EVT_StopRecord\n");
      StopRec();
      break;
    case ENG_EVT_RSTS_StartRecord: {
      LOGI("AutoEnc::DoCmd ENG_EVT_RSTS_StartRecord,%p", p.pValue);
      platform::CsLock lock(m_lock);
      m_pRsts = static_cast<IRSTSEnc*>(p.pValue);
      if (m_pRsts) m_pRsts->BeginRSTS();
      break;
    }
    case ENG_EVT_RSTS_StopRecord: {
      LOGI("AutoEnc::DoCmd ENG_EVT_RSTS_StopRecord");
      platform::CsLock lock(m_lock);
      if (m_pRsts) m_pRsts->EndRSTS();
      m_pRsts = nullptr;
      break;
    }
    case ENG_EVT_MaxRecordMsTime: {
      LOGI("AutoEnc::DoCmd ENG_EVT_MaxRecordMsTime, msTime=%d\n", p.nValue);
      platform::CsLock lock(m_lock);
      m_nMaxRecMs = p.nValue;
      break;
    }
    case ENG_EVT_ENABLE_CHANGE_VOICE: {
      platform::CsLock lock(m_lock);
      m_nVoiceChangeType = p.nValue == kVoiceChangeNone ? -1 : p.nValue;
      LOGI("AutoEnc::offline with changeVoice..%d.\n", m_nVoiceChangeType);
      break;
    }
    case ENG_EVT_ENABLE_CODEC_VBR: SetVBR(p.bValue != 0); break;
    case ENG_EVT_SET_REPORT_TAP: m_pReportTap = static_cast<INodeDumpPlugin*>(p.pValue); break;
    case ENG_EVT_SET_CIVIL_PRE_TIME: m_nCivilTimeout = p.nValue; break;
    case ENG_EVT_SET_CIVIL_TOTAL_TIME: m_nCivilTotal = p.nValue; break;
    default:
      return -1;
  }
  Output(kOutputCmd, 0, buf);
  return 0;
}

void AutoEnc::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!Q_IsFLQoSEnabled()) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = m_nIn == 0 && m_nOut == 0 && m_nEos == 0 && m_nBad == 0 && m_nEncFail == 0;
  if (text && size > 0)
    std::snprintf(text, static_cast<size_t>(size), "enable:%d,encfail:%u,bad:%u,eos:%u,in:%u,out:%u",
                  m_bEncEnable ? 1 : 0, m_nEncFail.Get(), m_nBad.Get(), m_nEos.Get(), m_nIn.Get(), m_nOut.Get());
  if (grade) *grade = (!m_bEncEnable && m_nIn == 0) ? 5 : GetResult();
  m_nEos = 0;
  m_nBad = 0;
  m_nEncFail = 0;
  ResetCounters();
}

void AutoEnc::OnRSTTAPIResult(int, int status, const char* text, const char* filePath, uint32_t startMs,
                              uint32_t stopMs) {
  IRSTTNotify* notify = m_pRsttNotify.load(std::memory_order_acquire);
  if (notify) notify->OnRSTT(status, status, text, filePath, startMs, stopMs);
}

// ---- Recording ----

void AutoEnc::CloseRecordFile() {
  if (!m_pFile) return;
  std::fflush(m_pFile);
  std::fclose(m_pFile);
  m_pFile = nullptr;
}

int AutoEnc::StartRec() {
  platform::CsLock lock(m_lock);
  CloseRecordFile();
  m_bRecFailed = false;
  if (m_nCodec == audiocodec::kCodecMp3) {
    g_mp3Flush = false;
    if (m_pEnc) m_pEnc->Reset();
  }
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  if (st && st->mode == 3) {
    m_bRecording = true;
    m_nBytesWritten = 0;
    m_nRsttSession = RSTTAPI_CreateSession(this, m_recPath);
    RSTTAPI_StartSession(m_nRsttSession);
    RSTTAPI_SetRsttType(m_nRsttSession, m_nCodec == audiocodec::kCodecOpus ? 1 : 0);
  }

  // The folder of the file: up to its last separator; the working folder when it has none.
  const char* sep = nullptr;
  for (const char* c = m_recPath; *c; ++c)
    if (*c == '/' || *c == '\\') sep = c;
  if (!sep) {
    std::strcpy(m_recFolder, ".");
  } else if (sep == m_recPath) {
    std::strcpy(m_recFolder, "/");
  } else {
    const size_t n = static_cast<size_t>(sep - m_recPath);
    std::memcpy(m_recFolder, m_recPath, n);
    m_recFolder[n] = '\0';
  }
  const long long freeMb = static_cast<long long>(platform::FreeBytes(m_recFolder) / 1048576u);
  LOGI("\nmirsel strDirName=%s, size=%lld\n", m_recFolder, freeMb);
  if (freeMb < kMinFreeMb) {
    LOGW("AutoEnc::StartRec %s: %lld MB free, a recording needs %d", m_recFolder, freeMb, kMinFreeMb);
    m_bRecFailed = true;
    return -1;
  }
  // The game names the path: a FIFO, a device or a folder under it is refused at once and left
  // as it was.
  platform::FileRead opened;
  m_pFile = platform::OpenRegularFile(m_recPath, platform::FileOpen::kWrite, true, &opened);
  if (!m_pFile) {
    LOGW("AutoEnc::StartRec Open file(%s) failed: %s", m_recPath, platform::FileReadReason(opened, 0).c_str());
    m_bRecFailed = true;
    return -1;
  }
  // Unbuffered: each write says what reached the file, so that the count is what the file holds.
  std::setvbuf(m_pFile, nullptr, _IONBF, 0);
  m_nBytesWritten = 0;
  // The AMR magic line is counted, so the frames follow it.
  const int codec = st ? static_cast<int>(st->codec) : 0;
  const char* magic = codec == audiocodec::kCodecAmrWb ? "#!AMR-WB\n" : codec == audiocodec::kCodecAmr ? "#!AMR\n" : nullptr;
  if (magic && !WriteRecord(reinterpret_cast<const uint8_t*>(magic), static_cast<int>(std::strlen(magic)))) return -1;
  m_bRecording = true;
  m_bUploadPending = false;
  m_bCivilTimer = false;
  m_nCivilElapsed = 0;
  return 0;
}

int AutoEnc::RecData(const uint8_t* data, int length) {
  platform::CsLock lock(m_lock);
  if (!m_pFile || !data || length <= 0) return 0;
  ++m_nRecTicks;
  if (m_nBytesWritten > kMaxRecordBytes || m_nRecTicks > m_nMaxRecMs / kFrameMs) {
    NV_LOG_FIRST(20, NV_LOG_INFO, "record is to largest limited, recorddatasize=%d, m_nRecTick=%d", m_nBytesWritten,
                 m_nRecTicks);
    return 0;
  }
  // The file's position is the count: every write is unbuffered and counted once the file took
  // it, and a short one ends the recording (no position to fix, no seek per frame).
  return WriteRecord(data, length) ? 0 : -1;
}

bool AutoEnc::WriteRecord(const uint8_t* data, int length) {
  const size_t written = std::fwrite(data, 1, static_cast<size_t>(length), m_pFile);
  if (written == static_cast<size_t>(length)) {
    m_nBytesWritten += length;
    return true;
  }
  // A full disk or a failing one: the file keeps the whole frames before this one, and the
  // recording ends there.
  const int err = errno;
  LOGE("AutoEnc: the record file %s took %d of %d bytes (%s): the recording ends at %d bytes", m_recPath,
       static_cast<int>(written), length, std::strerror(err), m_nBytesWritten);
  if (written > 0 && ::ftruncate(::fileno(m_pFile), m_nBytesWritten) != 0)
    LOGE("AutoEnc: the record file %s keeps a part of its last frame", m_recPath);
  CloseRecordFile();
  m_bRecFailed = true;
  return false;
}

bool AutoEnc::TakeRecordFailure() {
  platform::CsLock lock(m_lock);
  const bool failed = m_bRecFailed;
  m_bRecFailed = false;
  return failed;
}

int AutoEnc::StopRec() {
  platform::CsLock lock(m_lock);
  EngineStatus* st = m_pCtx ? m_pCtx->GetStatus() : nullptr;
  const int mode = st ? static_cast<int>(st->mode) : 0;
  if (mode == 3 && m_nVoiceChangeType != -1 && m_pFile) std::fputc(m_nVoiceChangeType & 0xFF, m_pFile);
  CloseRecordFile();
  m_nRecTicks = 0;
  if (m_nCodec == audiocodec::kCodecMp3) {
    LOGI("MP3 Encoder, flushing last frame!!!");
    g_mp3Flush = true;
  }
  if (mode == 1 || mode == 2 || mode == 3) {
    m_nLastRecType = mode;
    m_nLastRecLen = m_nBytesWritten;
    if (mode == 3) RSTTAPI_StopSession(m_nRsttSession);
  }
  m_bRecording = false;
  if (m_nCivilFlag) m_bUploadPending = true;
  return 0;
}

// ---- Civil voice ----

int AutoEnc::WriteCivilVoice(const uint8_t* data, int length) {
  if (!data || length <= 0) return -1;
  const int type = IsRecording() ? kRecordingCivilType : m_nCivilType;
  if (m_pReportTap) m_pReportTap->OnNodeData(static_cast<uint32_t>(type), data, length, GetName(), GetId());
  if (m_bCivilTimer) {
    m_nCivilElapsed += kFrameMs;
    if (m_nCivilElapsed >= m_nCivilTimeout) {
      LOGI("AutoEnc::detect civil voice time out..%d.\n", m_bUploadPending ? 1 : 0);
      if (m_pReportTap) m_pReportTap->ReportCivilVoice(nullptr);
      ++m_nCivilTimeouts;
      m_bCivilTimer = false;
      m_nCivilElapsed = 0;
    }
  }
  return 0;
}

int AutoEnc::StartUpCivilVoice(const char* fileId) {
  if (!fileId) {
    m_bUploadPending = false;
    LOGI("CAutoEnc::Civil Voice fileID is NULL");
    return -1;
  }
  if (m_bUploadPending) {
    LOGI("CAutoEnc::Civil Voice fileID %s.\n", fileId);
    if (m_pReportTap) m_pReportTap->ReportCivilVoice(fileId);
    m_bUploadPending = false;
  }
  return 0;
}

}  // namespace ZorvanKiv
