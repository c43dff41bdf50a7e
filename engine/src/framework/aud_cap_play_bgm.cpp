/*
 * Plays a music file as a capture source, with m_local, a ring of decoded PCM, between the file
 * reader and the 20 ms tick. SetPlayPath picks the reader from the file extension and learns the
 * file format, and PlayBgm then lets Process begin. A playing tick refills the ring, takes out one
 * frame in the file's format, converts it to the target format, scales it and sends it on; a tick
 * while nothing plays sends silence. Process and the operations that open, pause or reformat
 * playback share their state under m_lock, and the private helpers rely on the caller holding it.
 */
#include "engine/src/framework/aud_cap_play_bgm.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/pcm_node_util.h"
#include "engine/src/framework/play_mix.h"
#include "engine/src/utils/ctx.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

using platform::CsLock;

namespace {

// Indexed by the 4-bit rate index of the ADTS header, so the order is fixed: index 3 is 48000 and
// index 8 is 16000.
constexpr int kAdtsRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr int kHeaderBytes = 10;        // what the ADTS readers take in first
constexpr int kDecodedCapacity = 16384;  // one decoded AAC frame of up to 8 channels
// Bounds the read loop of one Process call, so that very short decoded frames cannot hold the
// capture thread.
constexpr int kMaxReadsPerTick = 64;
constexpr int kEventPlayEnd = 32;

// Tests the twelve sync bits and the two layer bits, which must be zero. The mask skips the
// version and checksum bits, so F0, F1, F8 and F9 all pass as second byte, while FB, an MP3
// header, gives F2 and fails.
bool AdtsSync(const uint8_t* h) { return h[0] == 0xFF && (h[1] & 0xF6) == 0xF0; }

// The 13-bit length is spread over three bytes and counts the header too. With the low two bits of
// h[3] at 0, h[4] = 0x20 and h[5] = 0x1F it is 0x20 << 3 = 256 bytes.
int AdtsFrameLength(const uint8_t* h) { return ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5); }

}  // namespace

CAudCapPlayBGM::CAudCapPlayBGM() : CAudCap(NodeName::kAudCapPlayBgm) {
  m_local.Init(kLocalRingBytes);
  m_decoder.SetFileMode(true);
  m_decoder.BufAlloc::Init(kDecodedCapacity);
  EnsurePool();
}

// m_pStrmType outlives UnInit because later files reuse it, so its reference is dropped only here.
CAudCapPlayBGM::~CAudCapPlayBGM() {
  LeaveStages();
  UnInit();
  if (m_pStrmType) m_pStrmType->Release();
}

// Grows the block size to the largest frame the node has to hold and never shrinks it. It has to
// run after each change of the file format, target format or codec, since the ticks fill whole
// frames into these blocks.
void CAudCapPlayBGM::EnsurePool() {
  int need = 10240;
  need = std::max(need, m_nFrameBytes);
  need = std::max(need, PcmFrameBytes(m_nTargetRate, m_nTargetChannels));
  if (m_nCodec == kCodecAac) need = std::max(need, kDecodedCapacity);
  if (GetBlockSize() < need) BufAlloc::Init(need);
}

// ---- control ----

bool CAudCapPlayBGM::Start() {
  // There is no device to open: the flag only feeds IsStarted and GetBufLen, and music waits for
  // PlayBgm.
  m_bStarted.store(true);
  return true;
}

bool CAudCapPlayBGM::Stop() {
  CsLock g(m_lock);
  UnInitLocked(false);
  m_bStarted.store(false);
  return true;
}

int CAudCapPlayBGM::UnInit() {
  CsLock g(m_lock);
  return UnInitLocked(false);
}

void CAudCapPlayBGM::CloseFile() {
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = nullptr;
}

// Drops everything tied to the current file; the caller holds m_lock. Volume and the local
// playback switch survive. Without keepTarget the output format falls back to 16 kHz mono, whose
// 20 ms frame is 16000 / 50 * 2 = 640 bytes.
int CAudCapPlayBGM::UnInitLocked(bool keepTarget) {
  CloseFile();
  m_szPath[0] = '\0';
  m_readers = kReadersNone;
  m_nCodec = kCodecNone;
  m_bPlaying = m_bOpened = m_bEof = false;
  m_pMp3.reset();
  m_bMp3Open = false;
  m_nFileRate = m_nFileChannels = m_nBitRate = m_nLastFrameLength = m_nFrameBytes = 0;
  m_local.Clear();
  m_nPlayState = 1;
  if (!keepTarget) {
    m_nTargetRate = 16000;
    m_nTargetChannels = 1;
    m_nSilentBytes = 640;
  }
  return 0;
}

// The bit depth is ignored, and the conversion in Process does not use these two values: it goes
// by the format from SetCapFormat.
bool CAudCapPlayBGM::SetFormat(int rate, int channels, int) {
  m_nSampleRate = rate;
  m_nChannels = channels;
  return true;
}

int CAudCapPlayBGM::GetPlayState() {
  CsLock g(m_lock);
  return m_nPlayState;
}

int CAudCapPlayBGM::SetPlayPath(const char* path) {
  if (!path) return -1;
  CsLock g(m_lock);
  if (std::strlen(path) >= static_cast<size_t>(kMaxPath)) {
    LOGE("CAudCapPlayBGM::SetPlayPath path is too long.");
    return -1;
  }
  // A new file keeps the capture format the engine set for it.
  if (m_bOpened || m_pFile) UnInitLocked(true);
  // The length check leaves room for the terminator: at most 259 characters go into the 260-byte
  // array.
  std::strcpy(m_szPath, path);
  if (InitBGM() == 1) return 0;
  // InitBGM returns at its first failure and leaves behind what it had opened, so the file,
  // decoder and path are cleared here.
  UnInitLocked(true);
  return -1;
}

// Switching off is a full stop: it closes the file and resets the target format, so SetPlayPath
// must come before the next start. PauseBgm is the way to stop for a while and keep the file.
bool CAudCapPlayBGM::PlayBgm(bool on) {
  CsLock g(m_lock);
  if (!on) {
    UnInitLocked(false);
    return true;
  }
  if (m_bOpened) {
    m_bPlaying = true;
    m_nNotPlayingTicks = 0;
    return true;
  }
  m_bPlaying = false;
  return false;
}

int CAudCapPlayBGM::PauseBgm(bool pause) {
  CsLock g(m_lock);
  if (pause) {
    m_bPlaying = false;
  } else {
    m_bPlaying = m_bOpened;  // nothing to resume without a file
    m_nNotPlayingTicks = 0;
  }
  return 0;
}

// Rate, channels and silence size change together under the lock, and the pool grows before the
// next tick can fill a frame of the new size.
int CAudCapPlayBGM::SetCapFormat(int rate, int channels) {
  CsLock g(m_lock);
  if (!IsValidPcmFormat(rate, channels)) {
    LOGE("CAudCapPlayBGM::SetCapFormat refused rate=%d channels=%d", rate, channels);
    return -1;
  }
  m_nTargetRate = rate;
  m_nTargetChannels = channels;
  m_nSilentBytes = PcmFrameBytes(rate, channels);
  EnsurePool();
  return 0;
}

// The switch is kept even when no mixer is linked; the mixer hears of it only if it is linked at
// the time of the call.
int CAudCapPlayBGM::EnableLocalPlay(bool on) {
  CsLock g(m_lock);
  m_bLocalPlay = on;
  if (CPlayMix* mix = Music()) mix->SetBgmPlaying(on);
  return 0;
}

void CAudCapPlayBGM::SetVolume(int v) {
  CsLock g(m_lock);
  m_nVolume = v < 0 ? 12 : std::min(v, 800);
}

// The command goes on to the base class even when it was handled here, and the caller gets the
// base's result. A refused capture format therefore shows only in the log.
int CAudCapPlayBGM::DoCmd(CDatBuf* buf) {
  EngineCmd* cmd = GetCmdRecord(buf);
  if (!cmd) return -1;
  if (CompareNodeName(cmd->to, GetName()) == 0) {
    if (cmd->cmdId == ENG_EVT_SET_BGM_VOLUME)
      SetVolume(cmd->param.nValue);
    else if (cmd->cmdId == ENG_EVT_BGM_DATA)
      SetCapFormat(CmdDataInt(*cmd, 0), CmdDataInt(*cmd, 1));
  }
  return CAudCap::DoCmd(buf);
}

// ---- file ----

int CAudCapPlayBGM::CheckStreamType(const char* path) {
  // Cleared first, so that a refused path cannot keep the readers of an earlier file.
  m_readers = kReadersNone;
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  const size_t extLength = dot ? std::strlen(dot + 1) : 0;
  // The text after the last dot of the whole path is taken, so a dot in a folder name counts as
  // well: "/a.b/song" gives "b/song", six characters, and is refused. The tests below compare
  // three letters without case, so "MP3" and "aacp" both match.
  if (!dot || extLength < 3 || extLength > 5) {
    LOGE("AudCapPlayBGM::file path may be error.\n");
    return kCodecNone;
  }
  const char* ext = dot + 1;
  LOGI("!!!!!!!! format = %s.\n", ext);
  if (strncasecmp(ext, "aac", 3) == 0) {
    m_readers = kReadersAdts;
    return kCodecAac;
  }
  // AMR is recognised but gets no readers, so InitBGM refuses it a few steps later.
  if (strncasecmp(ext, "amr", 3) == 0) return kCodecAmr;
  if (strncasecmp(ext, "mp3", 3) == 0) {
    m_readers = kReadersMp3;
    return kCodecMp3;
  }
  return kCodecNone;
}

// Returns 1 when the file is ready and 0 on failure. m_bOpened is set only after every step has
// succeeded, because PlayBgm and PauseBgm start playback on that flag alone.
int CAudCapPlayBGM::InitBGM() {
  m_pFile = platform::OpenRegularFile(m_szPath, platform::FileOpen::kRead, true, nullptr);  // never waits on a FIFO
  if (!m_pFile) {
    LOGE("#### Open play file error.\n");
    return 0;
  }
  m_nCodec = CheckStreamType(m_szPath);
  if (m_nCodec == kCodecNone) {
    LOGE("###### file format error,not support.\n");
    return 0;
  }
  if (m_nCodec == kCodecMp3) {
    if (!m_pMp3) m_pMp3.reset(new (std::nothrow) audiocodec::CMp3Decoder());
    if (!m_pMp3) {
      LOGE("[Error] playBGM create mp3decoder");
      return 0;
    }
    // The decoder opens the file by path itself; m_pFile stays open beside it, but the MP3 reads
    // do not use it.
    const int r = m_pMp3->Open(m_szPath);
    LOGI("PlayBGM open mp3 file ret=%d", r);
    if (r < 1) {
      LOGE("PlayBGM open mp3 file failed, ret=%d", r);
      return 0;
    }
    m_bMp3Open = true;
    LOGI("mp3 file samplate=%d, channel=%d", m_pMp3->GetSampleRate(), m_pMp3->GetChannels());
  }
  if (m_readers == kReadersNone) {
    LOGE("##### can not get file info.\n");
    return 0;
  }
  if (ReadFormat() < 0) {
    LOGE("##### GET PLAY FILE infomation error.\n");
    return 0;
  }
  if (!m_pStrmType) {
    CParStrmType::CreateAudio(&m_pStrmType, m_nCodec, m_nFileRate, m_nFileChannels, 16, CParStrmType::kRefWord,
                              m_nBitRate);
  } else {
    m_pStrmType->SetCodec(m_nCodec);
    m_pStrmType->SetBitRate(m_nBitRate);
    m_pStrmType->GetFormat()->sampleRate = m_nFileRate;
    m_pStrmType->GetFormat()->channels = m_nFileChannels;
  }
  EnsurePool();
  m_bOpened = true;
  m_bEof = false;
  m_nPlayState = 0;
  LOGI("@@@@@@@ BGM file format:channels =  %d,samplerate = %d.\n", m_nFileChannels, m_nFileRate);
  return 1;
}

int CAudCapPlayBGM::ReadFormat() {
  switch (m_readers) {
    case kReadersAdts: return AdtsFormat();
    case kReadersMp3: return Mp3Format();
    default: return -1;
  }
}

// Any result below 1 makes Process end playback.
int CAudCapPlayBGM::ReadFrame(uint8_t* data, int capacity) {
  switch (m_readers) {
    case kReadersAdts: return AdtsFrame(data, capacity);
    case kReadersMp3: return Mp3Frame(data, capacity);
    default: return -1;
  }
}

// Learns the format from the first frame header, then seeks back to that header so that AdtsFrame
// delivers the first frame too.
int CAudCapPlayBGM::AdtsFormat() {
  uint8_t h[kHeaderBytes];
  if (std::fread(h, 1, kHeaderBytes, m_pFile) != static_cast<size_t>(kHeaderBytes)) return -1;
  long start = 0;
  if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
    // An ID3v2 size has seven bits per byte and leaves out the tag's own ten bytes: 00 00 02 01
    // means 2 * 128 + 1 = 257, so the audio starts at offset 267.
    const long tag = (static_cast<long>(h[6] & 0x7F) << 21) | ((h[7] & 0x7F) << 14) | ((h[8] & 0x7F) << 7) | (h[9] & 0x7F);
    if (std::fseek(m_pFile, tag, SEEK_CUR) != 0) {
      LOGE("CAudCapPlayBGM::Get_AAC_FormatInfo fseek failed.");
      return -1;
    }
    start = kHeaderBytes + tag;
    if (std::fread(h, 1, kHeaderBytes, m_pFile) != static_cast<size_t>(kHeaderBytes)) {
      LOGE("CAudCapPlayBGM::Get_AAC_FormatInfo read header failed.");
      return -1;
    }
  }
  LOGI("@@@@@@ BUFFER HEAD 0x%x, 0x%x.\n", h[0], h[1]);
  if (!AdtsSync(h)) {
    LOGE("###### FILE NOT AAC or maybe ADIF OF AAC.\n");
    return -1;
  }
  // Four bits reach 15 but the table ends at 11; the check keeps the lookup inside it.
  const int index = (h[2] >> 2) & 0x0F;
  if (index > 11) return -1;
  const int channels = ((h[2] & 0x01) << 2) | (h[3] >> 6);
  if (channels < 1) return -1;  // configuration 0: the layout is in the stream, not supported
  int rate = kAdtsRates[index];
  if (rate <= 24000) rate *= 2;  // a low-rate header carries the doubled-rate extension
  const int frameLength = AdtsFrameLength(h);
  m_nFileRate = rate;
  m_nFileChannels = channels;
  // An estimate from the first frame alone, taking 1024 samples per frame: at 48000 Hz and 256
  // bytes, 46.875 frames a second make 12000 bytes, or 96000 bits per second.
  m_nBitRate = static_cast<int>(rate / 1024.0 * frameLength) * 8;
  m_nFrameBytes = PcmFrameBytes(rate, channels);
  if (std::fseek(m_pFile, start, SEEK_SET) != 0) return -1;
  EnsurePool();
  return 0;
}

// Delivers one compressed frame with its header. It does not search for the next sync word, so one
// damaged header ends playback.
int CAudCapPlayBGM::AdtsFrame(uint8_t* data, int capacity) {
  if (!m_pFile || !data || capacity < kHeaderBytes) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "##### read file buffer is less.\n");
    return -1;
  }
  if (std::fread(data, 1, kHeaderBytes, m_pFile) != static_cast<size_t>(kHeaderBytes)) {
    NV_LOG_FIRST(10, NV_LOG_INFO, "##### read play file is less.\n ");
    return -1;
  }
  if (!AdtsSync(data)) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "###### FILE NOT AAC or maybe ADIF OF AAC.\n");
    return -1;
  }
  const int length = AdtsFrameLength(data);
  if (length < kHeaderBytes) {  // a corrupt header: no frame can be this short
    NV_LOG_FIRST(10, NV_LOG_ERROR, "##### read raw data error.\n");
    return -1;
  }
  if (capacity < length) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "##### read file buffer is less.\n");
    return -1;
  }
  // Cannot go below zero, where the cast would turn it into a huge size, because shorter lengths
  // were refused above.
  const size_t rest = static_cast<size_t>(length - kHeaderBytes);
  if (std::fread(data + kHeaderBytes, 1, rest, m_pFile) != rest) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "##### read raw data error.\n");
    return -1;
  }
  m_nLastFrameLength = length;
  return length;
}

int CAudCapPlayBGM::Mp3Format() {
  if (!m_pMp3) return -1;
  m_nFileRate = m_pMp3->GetSampleRate();
  m_nFileChannels = m_pMp3->GetChannels();
  m_nBitRate = m_pMp3->GetBitRate();
  if (!IsValidPcmFormat(m_nFileRate, m_nFileChannels)) return -1;
  m_nFrameBytes = PcmFrameBytes(m_nFileRate, m_nFileChannels);
  LOGI("mp3 m_nFrameByte=%d", m_nFrameBytes);
  EnsurePool();
  return 0;
}

// Delivers PCM that is already decoded, which is why Process skips DecodeInPlace for MP3. A result
// of 0 or less is passed up unchanged and becomes the value of the end event.
int CAudCapPlayBGM::Mp3Frame(uint8_t* data, int capacity) {
  if (!m_bMp3Open || !m_pMp3) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "can't read mp3 file data, for mp3 flag is false,maybe mp3 initbgm failed!");
    return -1;
  }
  const int r = m_pMp3->GetPcmData(data, capacity, false);
  if (r < 1) {
    LOGI("mp3 GetPcmData finish or error ret=%d", r);
    return r;
  }
  m_nLastFrameLength = r;
  return r;
}

// The decoder gets the engine context at the first frame that finds one set. An empty result
// counts as a failure, like an error code.
bool CAudCapPlayBGM::DecodeInPlace(CDatBuf* frame) {
  if (!m_decoder.GetCtx() && m_pCtx) m_decoder.SetEngineCtx(m_pCtx);
  return m_decoder.Process(frame) == 0 && frame->Length() > 0;
}

// ---- the tick ----

int CAudCapPlayBGM::SilentTick() {
  // Music decoded ahead is dropped, so after a pause playback goes on with the next unread frame
  // of the file.
  m_local.Clear();
  ++m_nNotPlayingTicks;
  CDatBuf* buf = nullptr;
  if (GetBuf(&buf) != 0 || !buf) return -1;
  std::memset(buf->Data(), 0, static_cast<size_t>(m_nSilentBytes));
  buf->SetLength(m_nSilentBytes);
  buf->SetTs0(4);
  buf->SetFormatPair(m_nTargetRate, m_nTargetChannels);
  buf->SetCaptureTime(platform::TickMs32());
  buf->SetDelay(20);
  // The mixer's music ring gets silence only while it holds less than a frame, so that silence
  // never piles up ahead of the music (nothing reads the ring while local playback is off).
  CPlayMix* mix = Music();
  if (mix && mix->GetBgmBytes() < m_nSilentBytes) mix->WriteBgm(buf->Data(), m_nSilentBytes);
  Output(kOutputData, 0, buf);
  buf->Release();
  return 0;
}

int CAudCapPlayBGM::Process(CDatBuf*) {
  CsLock g(m_lock);
  ++m_nCalls;
  if (!m_bPlaying) return SilentTick();
  CDatBuf* out = nullptr;
  if (GetBuf(&out) != 0 || !out) return -1;
  uint8_t* pcm = out->Data();
  // Zeroed first, so that a short read from the ring leaves silence at the end of the frame
  // instead of old block contents.
  std::memset(pcm, 0, static_cast<size_t>(std::min(out->GetCapacity(), m_nFrameBytes)));
  CPlayMix* mix = Music();
  // Without this brake the file would run ahead of the player. The tick then reads nothing and
  // sends nothing. The limit is in bytes, so its time depends on the format: 6400 bytes are 200 ms
  // at 16 kHz mono but about 33 ms at 48 kHz stereo.
  if (mix && mix->GetBgmBytes() > kMusicAheadBytes) {
    out->Release();  // the player has not heard what was played yet
    return 0;
  }
  // Decoded frames and ticks differ in size, and the ring carries the remainder over. If a read
  // gives 4096 bytes and a tick takes 3840, 256 bytes stay behind each time, and after 15 ticks
  // the 16th needs no read.
  for (int reads = 0; m_local.Count() < m_nFrameBytes && !m_bEof && reads < kMaxReadsPerTick; ++reads) {
    CDatBuf* frame = nullptr;
    if (GetBuf(&frame) != 0 || !frame) break;
    const int n = ReadFrame(frame->Data(), frame->GetCapacity());
    bool ok = n >= 1;
    if (ok) {
      frame->SetLength(n);
      frame->SetTs0(4);
      frame->SetFlags(m_bFirstFrame ? DBF_FIRST : DBF_TSO);
      m_bFirstFrame = false;
      frame->SetStreamType(m_pStrmType);
      if (m_nCodec != kCodecMp3 && !DecodeInPlace(frame)) {
        NV_LOG_FIRST(10, NV_LOG_ERROR, "#### AudCapPlayBGM::decode error, codec %d.\n", m_nCodec);
        ok = false;
      }
    }
    if (!ok) {
      // The end of the file, or a frame that cannot be read or decoded, ends playback.
      LOGI("#### AudCapPlayBGM::file play end.\n");
      m_bEof = true;
      // Sent when the end is found, while the ring may still hold music. It carries the read
      // result, or -1 when bytes were read but could not be decoded.
      if (m_pCtx) m_pCtx->PostEvent(kEventPlayEnd, n >= 1 ? -1 : n, 0);
    }
    const bool stored = ok && m_local.Write(frame->Data(), frame->Length()) == 1;
    if (ok && !stored)
      NV_LOG_FIRST(10, NV_LOG_ERROR, "#### AudCapPlayBGM::local ring full, %d bytes dropped.\n", frame->Length());
    frame->Release();
    if (!stored) break;
  }
  if (!m_bEof) {
    const int got = m_local.Read(pcm, m_nFrameBytes);
    if (got < m_nFrameBytes) NV_LOG_FIRST(20, NV_LOG_ERROR, "########### READE ERROR %d.\n", got);
  } else {
    // The file is closed at once, but m_bPlaying stays set until the ring is empty. With 5000
    // bytes left and 3840 per frame, this tick plays 3840, the next 1160 plus silence, and the one
    // after stops.
    CloseFile();
    m_pMp3.reset();
    m_bMp3Open = false;
    m_bOpened = false;
    if (m_local.Count() > 0) {
      m_local.Read(pcm, m_nFrameBytes);  // the rest, zero-padded to a frame
    } else {
      m_bPlaying = false;
      m_nPlayState = 1;
      out->Release();
      return 0;
    }
  }
  out->SetLength(m_nFrameBytes);
  out->SetTs0(4);
  out->SetFormatPair(m_nFileRate, m_nFileChannels);
  out->SetCaptureTime(platform::TickMs32());
  out->SetDelay(20);
  m_resample.ConvertTo(out, m_nTargetRate, m_nTargetChannels);
  // A failed conversion is recognised by the format the buffer still carries; a frame in the
  // file's format must not reach an output that expects the target format.
  if (out->GetSampleRate() != m_nTargetRate || out->GetChannels() != m_nTargetChannels) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "AudCapPlayBGM::%d Hz %d ch cannot be converted, frame dropped", m_nFileRate,
                 m_nFileChannels);
    out->Release();
    return 0;
  }
  // The product fits an int even at 800 percent (32768 * 800 is about 26 million), so only the
  // result needs limiting: 20000 at 200 percent becomes 32767. Scaling comes before the local
  // write, so the player hears the level that is sent.
  if (m_nVolume != 100) {
    int16_t* s = reinterpret_cast<int16_t*>(out->Data());
    for (int i = 0, n = out->Length() / 2; i < n; ++i)
      s[i] = static_cast<int16_t>(std::clamp(s[i] * m_nVolume / 100, -32768, 32767));
  }
  if (m_bLocalPlay) {
    if (mix)
      mix->WriteBgm(out->Data(), out->Length());
    else
      NV_LOG_FIRST(10, NV_LOG_ERROR, "###### AudCapBGM::native loop play handle is NULL.\n");
  }
  Output(kOutputData, 0, out);
  out->Release();
  return 0;
}

}  // namespace ZorvanKiv
