// The jitter buffer's other sources: voice files (Speex and Opus frame records, MP3 through the
// MP3 reader, ADTS AAC detected only), streamed text-to-speech audio, and synchronised playout
// that follows a time given by the engine.
#include <cstring>
#include <new>

#include "audiocodec/audio_codec.h"
#include "audiocodec/mp3_decoder.h"
#include "engine/src/framework/jitterEx.h"
#include "engine/src/framework/recv_util.h"
#include "engine/src/framework/strm_type.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {
constexpr int kHeaderBytes = 7;
}  // namespace

void CJitterEx::SetFilePlayingWord(int v) {
  if (EngineStatus* st = NodeStatus(this)) st->filePlaying = static_cast<uint8_t>(v);
}

void CJitterEx::CloseFile() {
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = nullptr;
}

bool CJitterEx::LoadAudioFile(const char* path) {
  platform::CsLock lock(m_lock);
  if (m_nState != kIdle) return false;
  if (!path || !path[0]) {
    LOGE(" LoadAudioFile illegal filename (%s)", path ? path : "");
    return false;
  }
  CloseFile();
  m_pFile = std::fopen(path, "rb");
  if (!m_pFile) {
    LOGE(" LoadAudioFile open file(%s) failed filename ", path);
    return false;
  }
  auto fail = [this](const char* text) {
    LOGE("%s", text);
    CloseFile();
    return false;
  };
  if (std::fseek(m_pFile, 0, SEEK_END) != 0) return fail("ERROR Seek file END failed..\n");
  const long size = std::ftell(m_pFile);
  if (size < 0 || std::fseek(m_pFile, 0, SEEK_SET) != 0) return fail("ERROR Seek file SET failed..\n");
  uint8_t h[kHeaderBytes];
  if (std::fread(h, 1, kHeaderBytes, m_pFile) != kHeaderBytes) return fail(" Read file header failed. Header size is 7 .");

  int codec = audiocodec::kCodecSpeex, rate = 16000, channels = 1, bitrate = 12800;
  m_bOpus = false;
  m_bMp3 = false;
  m_bFileEffect = false;
  const bool mp3 = (h[0] == 'I' && h[1] == 'D' && h[2] == '3') || (h[0] == 0xFF && (h[1] >> 4) == 0xF);
  const bool aac = !mp3 && h[0] == 0xFF && h[6] == 0xFC;
  if (aac) {
    if (h[3] == 0x80) return fail("Not support 64k bitrate aac");
    LOGI(" CJitterEx::LoadAudioFile Load AAC file...");
    codec = audiocodec::kCodecAac;
    rate = 48000;
    channels = 2;
    bitrate = 32000;
    m_nRecordSize = 0;
  } else if (mp3) {
    CloseFile();
    if (!m_pMp3) m_pMp3 = new (std::nothrow) audiocodec::CMp3Decoder();
    if (!m_pMp3) {
      LOGE("[Error] create mp3decoder");
      return false;
    }
    const int ret = m_pMp3->Open(path);
    LOGI("open mp3 file ret=%d", ret);
    if (ret <= 0) return false;
    rate = m_pMp3->GetSampleRate();
    channels = m_pMp3->GetChannels();
    LOGI("mp3 file samplate=%d, channel=%d", rate, channels);
    codec = audiocodec::kCodecMp3;
    bitrate = 32000;
    m_bMp3 = true;
  } else {
    // Opus frame records: a length byte L and L bytes, the first three records consistent.
    const int L = h[0];
    bool opus = L >= 1;
    if (opus && std::fseek(m_pFile, L + 1, SEEK_SET) != 0) {
      LOGE("check opus is error.\n");
      opus = false;
    }
    for (int k = 0; opus && k < 3; ++k) {
      uint8_t b;
      if (std::fread(&b, 1, 1, m_pFile) != 1) {
        LOGW(k == 0 ? "file is small..\n" : "file is too small.\n");
        opus = false;
      } else if (b != L) {
        opus = false;
      } else if (k < 2 && std::fseek(m_pFile, L, SEEK_CUR) != 0) {
        opus = false;
      }
    }
    if (opus) {
      m_bOpus = true;
      codec = audiocodec::kCodecOpus;
      bitrate = 24000;
      m_nRecordSize = L + 1;
    } else {
      const int mode = (h[0] >> 3) & 15;
      if (mode == 6) {
        m_nRecordSize = 60;
        bitrate = 23800;
      } else if (mode == 4) {
        m_nRecordSize = 32;
        bitrate = 12800;
      } else {
        return fail(" CJitterEx::LoadAudioFile Cant't know encode type..");
      }
      if (size % m_nRecordSize == 1) {
        uint8_t effect = 0;
        if (std::fseek(m_pFile, size - 1, SEEK_SET) != 0 || std::fread(&effect, 1, 1, m_pFile) != 1) {
          LOGE("ERROR Read extra byte error..\n");
        } else {
          LOGI("Rnd play for voiceEffect = %d.\n", effect);
          if (m_pRender) m_pRender->SetVoiceEffectMode(effect);
          m_bFileEffect = true;
        }
      }
    }
  }
  if (m_pFile && std::fseek(m_pFile, 0, SEEK_SET) != 0) return fail(" CJitterEx::LoadAudioFile fseek failed.");
  StrmFormat* f = m_pFileType ? m_pFileType->GetFormat() : nullptr;
  if (!m_pFileType || m_pFileType->GetCodec() != codec || m_pFileType->GetBitRate() != bitrate ||
      f->channels != channels || f->sampleRate != rate) {
    if (m_pFileType) m_pFileType->Release();
    m_pFileType = nullptr;
    if (CParStrmType::CreateAudio(&m_pFileType, codec, rate, channels, 16, CParStrmType::kRefWord, bitrate) !=
        kStrmOk) {
      m_pFileType = nullptr;
      LOGE(" CParStrmType::CreateAudio failed...");
      CloseFile();
      return false;
    }
  }
  if (m_pRender) m_pRender->ReleaseMemberRef();
  m_nFilePos = 0;
  m_bFilePlaying = true;
  m_nState = kPlaying;
  m_nReadEnd = 0;
  return true;
}

int CJitterEx::ProcessAudioFileStream() {
  SetFilePlayingWord(1);
  if (!EnsureOwnedOutput()) return kNoRealFrame;
  uint8_t* dst = m_pOut->Data();
  const int capacity = m_pOut->GetCapacity();
  const uint32_t first = m_bFirstOut ? static_cast<uint32_t>(DBF_FIRST) : 0u;
  if (m_bMp3) {
    const int n = m_pMp3 ? m_pMp3->GetPcmData(dst, capacity, false) : 0;
    if (n > 0) {
      m_pOut->SetFlags(DBF_TSO | first);
      m_bFirstOut = false;
      m_pOut->SetLength(n);
      m_pOut->SetStreamType(m_pFileType);
      m_pOut->SetFormatPair(m_pMp3->GetSampleRate(), m_pMp3->GetChannels());
      return kRealFrame;
    }
    LOGI("mp3 GetPcmData finish or error ret=%d", n);
    ++m_nReadEnd;
    SetOutput(DBF_NOTNEED);
    return kNoRealFrame;
  }
  if (!m_pFile) {
    LOGE(" CJitterEx::ProcessAudioFileStream fDataSrc Error!!");
    return kNoFile;
  }
  if (m_nRecordSize == 0) {
    // ADTS AAC: detected, but there is no AAC decoder, so no frames are read; the play ends
    // like a file that ran out.
    uint8_t h[kHeaderBytes];
    const long pos = std::ftell(m_pFile);
    if (std::fread(h, 1, kHeaderBytes, m_pFile) != kHeaderBytes || std::fseek(m_pFile, pos, SEEK_SET) != 0) {
      LOGE(" CJitterEx::ProcessAudioFileStream fseek failed.");
      return kNoFile;
    }
    ++m_nReadEnd;
    SetOutput(DBF_NOTNEED);
    return kNoRealFrame;
  }
  if (m_nSeekPos >= 0) {
    const int ret = std::fseek(m_pFile, m_nSeekPos, SEEK_SET);
    if (ret == 0) m_nFilePos = m_nSeekPos;
    LOGI("seek play file seekpos=%d, ret=%d", m_nSeekPos, ret);
    m_nSeekPos = -1;
  }
  const int size = m_nRecordSize < capacity ? m_nRecordSize : capacity;
  const int got = static_cast<int>(std::fread(dst, 1, size, m_pFile));
  if (got == m_nRecordSize) {
    m_nFilePos += m_nRecordSize;
    int len = got;
    if (m_bOpus) {
      std::memmove(dst, dst + 1, got - 1);
      len = got - 1;
    }
    m_pOut->SetFlags(DBF_TSO | first);
    m_bFirstOut = false;
    m_pOut->SetLength(len);
    m_pOut->SetStreamType(m_pFileType);
    return kRealFrame;
  }
  LOGE(" CJitterEx::ProcessOutput() Read Audio file %d(%d) bytes failed.", got, m_nRecordSize);
  ++m_nReadEnd;
  SetOutput(DBF_NOTNEED);
  if (m_bFileEffect && m_pRender) {
    m_pRender->SetVoiceEffectMode(-1);
    m_bFileEffect = false;
  }
  if (m_pRender) m_pRender->ReleaseMemberRef();
  return kNoRealFrame;
}

bool CJitterEx::StopFile(bool callback) {
  platform::CsLock lock(m_lock);
  m_nSeekPos = 0;
  if (!m_pFile && !m_pMp3) return false;
  Reset(kResetDisable);
  m_nState = kIdle;
  m_bFilePlaying = false;
  CloseFile();
  delete m_pMp3;
  m_pMp3 = nullptr;
  m_bMp3 = false;
  SetFilePlayingWord(0);
  if (callback && m_pEndCb) m_pEndCb(0);
  m_nReadEnd = 0;
  return true;
}

void CJitterEx::SetFileEndCallback(JitterFileEndCallback cb) {
  platform::CsLock lock(m_lock);
  m_pEndCb = cb;
}

void CJitterEx::SetFileSeekPos(int bytes) {
  platform::CsLock lock(m_lock);
  m_nSeekPos = bytes;
}

int CJitterEx::GetFilePosition() {
  platform::CsLock lock(m_lock);
  return m_nFilePos;
}

bool CJitterEx::TTSPlayStart() {
  platform::CsLock lock(m_lock);
  if (m_nState != kIdle || !m_pTTS) return false;
  int rate = 0, channels = 0;
  m_pTTS->GetFormat(&rate, &channels);
  if (rate <= 0) rate = 16000;
  if (channels <= 0) channels = 1;
  StrmFormat* f = m_pFileType ? m_pFileType->GetFormat() : nullptr;
  if (!m_pFileType || m_pFileType->GetCodec() != audiocodec::kCodecOpus || m_pFileType->GetBitRate() != 64000 ||
      f->sampleRate != rate || f->channels != channels) {
    if (m_pFileType) m_pFileType->Release();
    m_pFileType = nullptr;
    if (CParStrmType::CreateAudio(&m_pFileType, audiocodec::kCodecOpus, rate, channels, 16, CParStrmType::kRefWord,
                                  64000) != kStrmOk) {
      m_pFileType = nullptr;
      LOGE(" CParStrmType::CreateAudio failed...");
      return false;
    }
  }
  m_bTTS = true;
  if (m_pRender) m_pRender->ReleaseMemberRef();
  m_nState = kPlaying;
  return true;
}

int CJitterEx::ProcessTTSOutput() {
  if (!EnsureOwnedOutput()) return kNoRealFrame;
  int len = m_pOut->GetCapacity();
  if (!m_pTTS->Pop(m_pOut->Data(), &len)) {
    // Nothing ready yet: nothing goes downstream (the previous frame must not play twice).
    SetOutput(DBF_NOTNEED);
    return kNoRealFrame;
  }
  if (len <= 0) {
    m_nState = kIdle;
    m_bTTS = false;
    SetOutput(DBF_EMPTY);
    return kNoRealFrame;
  }
  m_pOut->SetFlags(DBF_TSO | (m_bFirstOut ? static_cast<uint32_t>(DBF_FIRST) : 0u));
  m_bFirstOut = false;
  m_pOut->SetLength(len < m_pOut->GetCapacity() ? len : m_pOut->GetCapacity());
  m_pOut->SetStreamType(m_pFileType);
  StrmFormat* f = m_pFileType->GetFormat();
  m_pOut->SetFormatPair(f->sampleRate, f->channels);
  return kRealFrame;
}

void CJitterEx::TTSPlayStop() {
  platform::CsLock lock(m_lock);
  m_nState = kIdle;
  m_bTTS = false;
  Reset(kResetDisable);
}

void CJitterEx::SetSyncTime(uint32_t sender, uint32_t time) {
  platform::CsLock lock(m_lock);
  m_nSyncSender = sender;
  m_nSyncTime = time;
  m_bSyncMode = true;
  if (sender != m_nSender) return;
  const uint32_t s = m_store.GetSyncValue();
  if (s >= time) {
    if (IsSyncActive() && s - time > 2000 && time != 0 && m_nState == kPlaying && m_store.Size() < 1204) {
      m_nState = kFilling;
      m_bPlayAllowed = false;
    }
  } else if (s != 0 && !PlayoutOn()) {
    const int n = m_store.DropSyncBefore(time);
    if (n > 0) m_stat.Record(CJBStat::kDropped, n, kDropSync);
  }
}

void CJitterEx::SetPlayAllowed(uint32_t sender, bool allowed) {
  platform::CsLock lock(m_lock);
  if (sender != m_nSender) return;
  if (m_bSyncMode) m_bPlayAllowed = allowed;
  if (!allowed) {
    m_nState = kFilling;
    m_bPlayAllowed = false;
    StartFill();  // a fill from what is stored now, not from the spurt's first frames
  }
}

}  // namespace ZorvanKiv
