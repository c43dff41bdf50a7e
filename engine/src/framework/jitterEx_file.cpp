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
#include "engine/src/framework/voice_file.h"
#include "platform/paths.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

void CJitterEx::SetFilePlayingWord(int v) {
  if (EngineStatus* st = NodeStatus(this)) st->filePlaying = static_cast<uint8_t>(v);
}

// Clearing the pointer makes a second call harmless, which the failure paths and a reload rely on.
// The MP3 reader is left alone; StopFile deletes that.
void CJitterEx::CloseFile() {
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = nullptr;
}

// Picks the source that later render pulls read through ProcessAudioFileStream. A load is taken
// only in kIdle, and m_nState changes only at the very end, so a refused file leaves the node idle
// and another load can follow.
bool CJitterEx::LoadAudioFile(const char* path) {
  platform::CsLock lock(m_lock);
  if (m_nState != kIdle) {
    LOGE(" LoadAudioFile refused: the jitter buffer is busy (state %d)", m_nState);
    return false;
  }
  if (!path || !path[0]) {
    LOGE(" LoadAudioFile illegal filename (%s)", path ? path : "");
    return false;
  }
  CloseFile();
  // The game names the file: a FIFO, a device or a folder under the name is refused at once
  // (opening it must not hold the render thread).
  platform::FileRead opened;
  m_pFile = platform::OpenRegularFile(path, platform::FileOpen::kRead, true, &opened);
  if (!m_pFile) {
    LOGE(" LoadAudioFile open file(%s) failed filename (%s)", path, platform::FileReadReason(opened, 0).c_str());
    return false;
  }
  auto fail = [this](const char* text) {
    LOGE("%s", text);
    CloseFile();
    return false;
  };
  const uint64_t size = opened.size;
  uint8_t head[kVoiceFileHeadBytes];
  // A file shorter than the probe buffer is read only as far as it goes, so the short count is no
  // error in itself; fewer than kVoiceFileHeaderBytes bytes are refused below.
  const size_t want = size < sizeof head ? static_cast<size_t>(size) : sizeof head;
  const size_t got = std::fread(head, 1, want, m_pFile);
  if (got < kVoiceFileHeaderBytes) return fail(" Read file header failed. Header size is 7 .");
  const VoiceFileFormat format = ReadVoiceFileHead(head, got, size);
  // The probe result is only logged. Whether the file is taken depends on the refusal field alone.
  if (format.probe == VoiceFileFormat::kFileSmall) LOGW("file is small..\n");
  if (format.probe == VoiceFileFormat::kFileTooSmall) LOGW("file is too small.\n");
  if (format.refusal == VoiceFileFormat::kAac64k) return fail("Not support 64k bitrate aac");
  if (format.refusal != VoiceFileFormat::kAccepted) return fail(" CJitterEx::LoadAudioFile Cant't know encode type..");

  const int codec = format.codec;
  int rate = format.rate, channels = format.channels;
  const int bitrate = format.bitrate;
  m_bOpus = format.kind == VoiceFileFormat::kOpus;
  m_bMp3 = false;
  m_bFileEffect = false;
  if (format.kind == VoiceFileFormat::kAac) {
    LOGI(" CJitterEx::LoadAudioFile Load AAC file...");
    // A record size of 0 is the mark by which ProcessAudioFileStream finds its AAC branch.
    m_nRecordSize = 0;
  } else if (format.kind == VoiceFileFormat::kMp3) {
    // The MP3 reader opens the path itself, so m_pFile stays null for the whole MP3 play. That is
    // why StopFile tests both pointers.
    CloseFile();
    if (!m_pMp3) m_pMp3 = new (std::nothrow) audiocodec::CMp3Decoder();
    if (!m_pMp3) {
      LOGE("[Error] create mp3decoder");
      return false;
    }
    const int ret = m_pMp3->Open(path);
    LOGI("open mp3 file ret=%d", ret);
    if (ret <= 0) return false;
    // The rate and channel count from the decoder replace those of the probe before the stream
    // type is compared below.
    rate = m_pMp3->GetSampleRate();
    channels = m_pMp3->GetChannels();
    LOGI("mp3 file samplate=%d, channel=%d", rate, channels);
    m_bMp3 = true;
  } else {
    m_nRecordSize = format.recordSize;
    if (format.effectByte) {
      uint8_t effect = 0;
      // The effect number is the last byte of the file: with 331 bytes it is read at offset 330. A
      // failed read is only logged and the file plays without an effect.
      if (std::fseek(m_pFile, static_cast<long>(size - 1), SEEK_SET) != 0 || std::fread(&effect, 1, 1, m_pFile) != 1) {
        LOGE("ERROR Read extra byte error..\n");
      } else {
        LOGI("Rnd play for voiceEffect = %d.\n", effect);
        if (m_pRender) m_pRender->SetVoiceEffectMode(effect);
        m_bFileEffect = true;
      }
    }
  }
  // Reading the head and the effect byte moved the file position, while playout takes its records
  // from byte 0.
  if (m_pFile && std::fseek(m_pFile, 0, SEEK_SET) != 0) return fail(" CJitterEx::LoadAudioFile fseek failed.");
  StrmFormat* f = m_pFileType ? m_pFileType->GetFormat() : nullptr;
  // The stream type is kept when all four values match and rebuilt otherwise. f is null when there
  // is no type, so the null test has to stay first in this chain.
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
  // A file needs no fill, so the state goes straight to kPlaying.
  m_nState = kPlaying;
  m_nReadEnd = 0;
  return true;
}

// One pull delivers one record, or one piece of decoded MP3, in m_pOut. Running out does not stop
// the play here: each such pull adds to m_nReadEnd and sends DBF_NOTNEED.
int CJitterEx::ProcessAudioFileStream() {
  SetFilePlayingWord(1);
  if (!EnsureOwnedOutput()) return kNoRealFrame;
  uint8_t* dst = m_pOut->Data();
  const int capacity = m_pOut->GetCapacity();
  // m_bFirstOut is cleared only where a real frame is delivered, so pulls that yield nothing
  // before it do not use up the first-frame flag.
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
    // The play ends after many such pulls (ProcessOutput): the line is written once per play.
    if (m_nReadEnd == 0) LOGI("mp3 GetPcmData finish or error ret=%d", n);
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
    uint8_t h[kVoiceFileHeaderBytes];
    // The position is put back after the read, so every pull tests the same bytes and the end
    // comes from the m_nReadEnd count.
    const long pos = std::ftell(m_pFile);
    if (std::fread(h, 1, kVoiceFileHeaderBytes, m_pFile) != kVoiceFileHeaderBytes || std::fseek(m_pFile, pos, SEEK_SET) != 0) {
      LOGE(" CJitterEx::ProcessAudioFileStream fseek failed.");
      return kNoFile;
    }
    ++m_nReadEnd;
    SetOutput(DBF_NOTNEED);
    return kNoRealFrame;
  }
  // A seek is taken once, and -1 means none is waiting. The offset is used as given, so it must be
  // a multiple of the record size to meet a record start: with 32-byte records, 64 begins the
  // third. If fseek fails, m_nFilePos keeps its value.
  if (m_nSeekPos >= 0) {
    const int ret = std::fseek(m_pFile, m_nSeekPos, SEEK_SET);
    if (ret == 0) m_nFilePos = m_nSeekPos;
    LOGI("seek play file seekpos=%d, ret=%d", m_nSeekPos, ret);
    m_nSeekPos = -1;
  }
  const int size = m_nRecordSize < capacity ? m_nRecordSize : capacity;
  const int got = static_cast<int>(std::fread(dst, 1, size, m_pFile));
  // Only a whole record is played. A 65-byte file with 32-byte records gives two frames, then a
  // read of 1 byte, which counts as the end. A record larger than the buffer can never match
  // either.
  if (got == m_nRecordSize) {
    m_nFilePos += m_nRecordSize;
    int len = got;
    if (m_bOpus) {
      // The first byte of an Opus record is not passed on: a 33-byte record leaves as 32 bytes,
      // while m_nFilePos advances by 33. The ranges overlap, hence memmove.
      std::memmove(dst, dst + 1, got - 1);
      len = got - 1;
    }
    m_pOut->SetFlags(DBF_TSO | first);
    m_bFirstOut = false;
    m_pOut->SetLength(len);
    m_pOut->SetStreamType(m_pFileType);
    return kRealFrame;
  }
  if (m_nReadEnd == 0) LOGE(" CJitterEx::ProcessOutput() Read Audio file %d(%d) bytes failed.", got, m_nRecordSize);
  ++m_nReadEnd;
  SetOutput(DBF_NOTNEED);
  // Clearing the flag makes the switch back to -1 happen once, though further pulls may reach this
  // point.
  if (m_bFileEffect && m_pRender) {
    m_pRender->SetVoiceEffectMode(-1);
    m_bFileEffect = false;
  }
  if (m_pRender) m_pRender->ReleaseMemberRef();
  return kNoRealFrame;
}

bool CJitterEx::StopFile(bool callback) {
  platform::CsLock lock(m_lock);
  // Replaces a seek no pull has taken yet, so a position meant for this file is not applied to the
  // next.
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
  // The callback runs with m_lock held, after the file is closed and the state is idle; other
  // threads entering the node wait until it returns.
  if (callback && m_pEndCb) m_pEndCb(0);
  m_nReadEnd = 0;
  return true;
}

void CJitterEx::SetFileEndCallback(JitterFileEndCallback cb) {
  platform::CsLock lock(m_lock);
  m_pEndCb = cb;
}

// Only stores the offset; the next pull that reads records does the seek. A negative value
// withdraws a waiting one.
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
  // Speech shares m_pFileType with voice files, so a type left by a file is replaced unless it
  // already fits.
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
  // Set only once the stream type exists, because ProcessTTSOutput uses m_pFileType without a
  // test.
  m_bTTS = true;
  if (m_pRender) m_pRender->ReleaseMemberRef();
  m_nState = kPlaying;
  return true;
}

int CJitterEx::ProcessTTSOutput() {
  if (!EnsureOwnedOutput()) return kNoRealFrame;
  // len goes in as the buffer's capacity and comes back as the size of the piece.
  int len = m_pOut->GetCapacity();
  if (!m_pTTS->Pop(m_pOut->Data(), &len)) {
    // Nothing ready yet: nothing goes downstream (the previous frame must not play twice).
    SetOutput(DBF_NOTNEED);
    return kNoRealFrame;
  }
  // A successful Pop with no bytes ends the speech. The node returns to kIdle, the state
  // LoadAudioFile and TTSPlayStart require.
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

// The time is kept for whichever sender is named, but the store is touched only when that is the
// bound sender.
void CJitterEx::SetSyncTime(uint32_t sender, uint32_t time) {
  platform::CsLock lock(m_lock);
  m_nSyncSender = sender;
  m_nSyncTime = time;
  m_bSyncMode = true;
  if (sender != m_nSender) return;
  const uint32_t s = m_store.GetSyncValue();
  if (s >= time) {
    // Stored audio more than 2000 ahead holds playout: 5000 against a time of 2500 does, 4000 does
    // not. The outer test keeps the unsigned difference from wrapping. A time of 0 never holds,
    // nor does a store of 1204 or more.
    if (IsSyncActive() && s - time > 2000 && time != 0 && m_nState == kPlaying && m_store.Size() < 1204) {
      m_nState = kFilling;
      m_bPlayAllowed = false;
    }
  } else if (s != 0 && !PlayoutOn()) {
    const int n = m_store.DropSyncBefore(time);
    if (n > 0) m_stat.Record(CJBStat::kDropped, n, kDropSync);
  }
}

// Permission counts only in sync mode and leaves m_nState as it is; a refusal from the bound
// sender puts the node back to filling in either mode.
void CJitterEx::SetPlayAllowed(uint32_t sender, bool allowed) {
  platform::CsLock lock(m_lock);
  if (sender != m_nSender) return;
  if (m_bSyncMode) m_bPlayAllowed = allowed;
  if (!allowed) {
    m_nState = kFilling;
    m_bPlayAllowed = false;
    StartFill(true);  // a fill from what is stored now, not from the spurt's first frames
  }
}

}  // namespace ZorvanKiv
