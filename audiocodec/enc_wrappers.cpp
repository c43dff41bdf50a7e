/*
 * Encodes 20 ms PCM frames to Opus, Speex or MP3 behind one interface, with a table of factories
 * to choose from. Opus and MP3 copy the frame into a private input buffer in SetInput and encode
 * it in GetEncoded; Speex encodes in SetInput and GetEncoded only writes out the bits. CEncBase
 * owns the codec object and input buffer that the Opus and MP3 wrappers share. Their setting
 * changes replace the codec, and a failed replacement sets m_nError, after which no method here
 * revives the wrapper. The AAC wrapper has no codec and reports failure.
 */
#include "audiocodec/enc_wrappers.h"

#include <speex/speex.h>

#include <cstring>
#include <new>

#include "audiocodec/mp3_enc.h"
#include "audiocodec/opus_coder.h"
#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

using audiocodec::CAudioEnc;

CEncBase::CEncBase() : TNode("ENC_Base") {}

CEncBase::~CEncBase() {
  // Speex uses neither member: it leaves both null and cleans up its own state in its own
  // destructor.
  ReleaseCodec();
  if (m_pInput) m_pInput->Release();
}

bool CEncBase::MakeInput() {
  CDatBuf* buf = nullptr;
  CDatBlk* blk = nullptr;
  if (!CDatBuf::Create(&buf)) return false;
  // On failure the half-made buffer is given back and m_pInput stays null.
  if (CDatBlk::Create(&blk, kInputBytes) != 0) {
    buf->Release();
    return false;
  }
  buf->SetBlock(blk, 0, 0);
  // Drops the local reference, so the block lives on through the buffer alone.
  blk->Release();
  m_pInput = buf;
  return true;
}

int CEncBase::CopyInput(CDatBuf* buf) {
  if (!m_pInput) return -1;
  // Header fields are copied even when the data turns out to be too long. The length is then set
  // to 0, so an earlier frame is not encoded again in its place.
  buf->CopyAttributes(m_pInput);
  if (m_pInput->SetData(buf->Data(), buf->Length()) != 0) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "encoder input of %d bytes exceeds %d bytes", buf->Length(), kInputBytes);
    m_pInput->SetLength(0);
    return -1;
  }
  return 0;
}

// With setVbr false the vbr argument is ignored and the codec keeps its own default. The setting
// is made before Init, and each failure after creation releases the codec, so m_pCodec only ever
// receives an initialised one.
int CEncBase::MakeCodec(int type, int bitRate, int vbr, bool setVbr) {
  CAudioEnc* codec = nullptr;
  if (!audiocodec::CreateAudioEncoder(type, &codec) || !codec) return kEncNoCodec;
  if (setVbr && codec->SetParam(type == audiocodec::kCodecTypeOpus ? 2 : 0, vbr) != 0) {
    audiocodec::ReleaseAudioCodec(codec);
    return -1;
  }
  if (!codec->Init(m_nSampleRate, bitRate, m_nChannels, 16)) {
    audiocodec::ReleaseAudioCodec(codec);
    return -1;
  }
  m_pCodec = codec;
  return 0;
}

// Clearing the pointer makes a second call do nothing, which matters because Rebuild, the
// constructors and the base destructor may all reach this.
void CEncBase::ReleaseCodec() {
  if (!m_pCodec) return;
  m_pCodec->Uninit();
  audiocodec::ReleaseAudioCodec(m_pCodec);
  m_pCodec = nullptr;
}

// For example, 50 coded frames of 20 ms give 1000. Callers read a negative result as having no
// codec.
int CEncBase::CodedMs() {
  if (!m_pCodec) return -1;
  audiocodec::AudioCodecInfo info{};
  m_pCodec->GetInfo(&info);
  return static_cast<int>(info.nFrames * info.fFrameMs);
}

// ---- Opus ----

COpusWrapEnc::COpusWrapEnc(int sampleRate, int channels, int bitRate) {
  m_nSampleRate = sampleRate;
  m_nChannels = channels;
  m_nBitRate = bitRate;
  // The input buffer is only made once the codec exists. If either step fails the codec is
  // released, so a wrapper with m_nError at 0 has both.
  if (MakeCodec(audiocodec::kCodecTypeOpus, bitRate, 1, false) != 0 || !MakeInput()) {
    ReleaseCodec();
    LOGE("[Error][COpusWrapEnc::GetEncoded]: Failed to create encoder.\n");
    m_nError = -1;
  }
}

IEncBase* COpusWrapEnc::CreateEnc(int sampleRate, int channels, int, int, int bitRate, int) {
  LOGD("######## Opus Encoder.\n");
  return new (std::nothrow) COpusWrapEnc(sampleRate, channels, bitRate);
}

int COpusWrapEnc::SetInput(CDatBuf* buf) {
  if (!buf) return -1;
  // The result is dropped on purpose of the flow: an oversized frame leaves length 0, and
  // GetEncoded then returns 0 for it.
  CopyInput(buf);
  return 0;
}

int COpusWrapEnc::GetEncoded(uint8_t* dst, int capacity) {
  if (m_nError != 0 || !dst) {
    NV_LOG_FIRST(100, NV_LOG_ERROR, "[Error][COpus::GetEncoded]: Failed to get encoder ptr.\n");
    return 0;
  }
  // The stored frame is not cleared after encoding, so calling again without a new SetInput
  // encodes the same PCM once more.
  if (!m_pInput || m_pInput->Length() == 0 || capacity <= 0) return 0;
  // Carries the room in dst into the codec and the encoded size back out.
  int outBytes = capacity;
  if (!m_pCodec->Encode(m_pInput->Data(), m_pInput->Length(), dst, &outBytes)) return 0;
  return outBytes;
}

// Replaces the codec by a new one with these settings; any failure leaves the wrapper failed.
int COpusWrapEnc::Rebuild(int bitRate, bool vbr) {
  // The old codec goes first, so after a failure there is none to fall back to and m_nError must
  // block further encoding.
  ReleaseCodec();
  const int rc = MakeCodec(audiocodec::kCodecTypeOpus, bitRate, vbr ? 1 : 0, true);
  if (rc != 0) m_nError = -1;
  return rc;
}

int COpusWrapEnc::Reset() {
  // Unlike the decoder wrapper, a failed encoder stays failed here.
  if (m_nError != 0) return -1;
  // The encoder made anew with the same settings is the same encoder reset (allocates nothing:
  // this runs at the end of every talk spurt).
  if (auto* opus = dynamic_cast<audiocodec::COpusEnc*>(m_pCodec); opus && opus->ResetState()) return 0;
  return Rebuild(m_nBitRate, m_bVbr);
}

int COpusWrapEnc::SetBitRate(int bitRate) {
  // Rebuilding would discard the encoder's history, so an unchanged rate is turned away before it
  // gets that far. The same result covers a failed wrapper.
  if (bitRate == m_nBitRate || m_nError != 0) {
    LOGI(" OpusEncoder: Failed to set bitrate %d\n", bitRate);
    return kEncUnchanged;
  }
  if (Rebuild(bitRate, m_bVbr) != 0) return -1;
  // Stored only after the rebuild succeeds, so m_nBitRate names the rate of the last working
  // codec.
  m_nBitRate = bitRate;
  LOGI(" OpusEncoder: SetBitRate [SampleRate=%d, Ch=%d, BitRate=%d]\n", m_nSampleRate, m_nChannels, bitRate);
  return 0;
}

int COpusWrapEnc::SetVBR(bool on) {
  if (on == m_bVbr || m_nError != 0) {
    LOGI(" OpusEncoder: keep vbr setting not changed. vbr = %d\n", on ? 1 : 0);
    return kEncUnchanged;
  }
  // Rebuilds at the current bit rate; m_bVbr follows only on success, as later rebuilds pass it
  // on.
  if (Rebuild(m_nBitRate, on) != 0) return -1;
  m_bVbr = on;
  LOGI(" OpusEncoder: SetVBR [SampleRate=%d, Ch=%d, SetVBR=%d]\n", m_nSampleRate, m_nChannels, on ? 1 : 0);
  return 0;
}

int COpusWrapEnc::ResetStat() { return m_pCodec ? 0 : -1; }

int COpusWrapEnc::FillStat() {
  const int ms = CodedMs();
  if (ms < 0) return -1;
  EngineStatus* status = GetCtx() ? GetCtx()->GetStatus() : nullptr;
  // Keeps the largest value seen in the shared status instead of adding up, so repeated calls do
  // not count the same frames twice.
  if (status && ms > status->maxEncodedMs) status->maxEncodedMs = ms;
  return 0;
}

// ---- Speex ----

namespace {

// Speex quality step for a bit rate: the first step whose limit the rate does not exceed.
int SpeexQuality(int bitRate) {
  static const int kLimits[] = {3950, 5750, 7750, 9800, 12800, 16800, 20600, 23800, 27800, 34400, 42400};
  // A rate of 15000 passes the limits up to 12800 and stops at 16800, giving 5; 23800 equals its
  // limit and gives 7. Anything above 42400 gives 10.
  for (int q = 0; q < 11; ++q) {
    if (bitRate <= kLimits[q]) return q;
  }
  return 10;
}

}  // namespace

CSXMonoEnc::CSXMonoEnc(int sampleRate, int bitRate) {
  m_nSampleRate = sampleRate;
  m_nChannels = 1;
  m_nBitRate = bitRate;
  m_nInit = Init();
  if (m_nInit != 0) m_nError = -1;
}

// Sets up the bit buffer, then the encoder state, then its options. The early failures free the
// bit buffer and clear m_bBits; the later ones leave both parts in place for the destructor. The
// quality starts at a fixed step per band, and the bit rate given to the constructor affects it
// only through SetBitRate.
int CSXMonoEnc::Init() {
  speex_bits_init(&m_bits);
  if (!m_bits.chars) return -1;
  m_bBits = true;
  const SpeexMode* mode = nullptr;
  if (m_nSampleRate == 8000) {
    mode = &speex_nb_mode;
    m_nFrameBytes = 320;
    m_nQuality = 8;
    LOGI("######## CSXMonoEnc::Init SPEEX NB.\n");
  } else if (m_nSampleRate == 16000) {
    mode = &speex_wb_mode;
    m_nFrameBytes = 640;
    m_nQuality = 7;
    LOGI("######## CSXMonoEnc::Init SPEEX WB.\n");
  } else {
    speex_bits_destroy(&m_bits);
    m_bBits = false;
    return -1;
  }
  m_pState = speex_encoder_init(mode);
  if (!m_pState) {
    speex_bits_destroy(&m_bits);
    m_bBits = false;
    LOGI("## Erro CSXMonoEnc::Init Erro.\n");
    return -1;
  }
  // Variable bit rate is turned off before the quality step is applied.
  int off = 0;
  if (speex_encoder_ctl(m_pState, SPEEX_SET_VBR, &off) != 0) {
    LOGE("## Erro CSXMonoEnc::Init SPEEX_SET_VBR Erro.\n");
    return -1;
  }
  if (speex_encoder_ctl(m_pState, SPEEX_SET_QUALITY, &m_nQuality) != 0) {
    LOGE("## Erro CSXMonoEnc::Init SPEEX_SET_QUALITY Erro.\n");
    return -1;
  }
  return 0;
}

CSXMonoEnc::~CSXMonoEnc() {
  if (m_pState) speex_encoder_destroy(m_pState);
  if (m_bBits) speex_bits_destroy(&m_bits);
}

IEncBase* CSXMonoEnc::CreateEnc(int sampleRate, int, int, int, int bitRate, int) {
  CSXMonoEnc* enc = new (std::nothrow) CSXMonoEnc(sampleRate, bitRate);
  // Deleting runs the destructor, which frees whatever Init left behind.
  if (enc && enc->m_nInit != 0) {
    delete enc;
    return nullptr;
  }
  return enc;
}

int CSXMonoEnc::SetInput(CDatBuf* buf) {
  // Encoding happens here, not in GetEncoded. A frame set before the last one was fetched replaces
  // its bits.
  if (!m_pState || !m_bBits) return 0;
  // An input that is not one frame leaves nothing to hand out.
  speex_bits_reset(&m_bits);
  if (buf && buf->Length() == m_nFrameBytes && buf->Data()) {
    // The PCM may sit at any byte offset: copy it into aligned samples.
    spx_int16_t pcm[320];
    std::memcpy(pcm, buf->Data(), static_cast<size_t>(m_nFrameBytes));
    speex_encode_int(m_pState, pcm, &m_bits);
  }
  return 0;
}

int CSXMonoEnc::GetEncoded(uint8_t* dst, int capacity) {
  if (!m_bBits || !dst || capacity <= 0) return 0;
  // Pads the bits to a whole byte. With no frame encoded there is nothing to pad and the result is
  // 0.
  speex_bits_insert_terminator(&m_bits);
  const int n = speex_bits_write(&m_bits, reinterpret_cast<char*>(dst), capacity);
  speex_bits_reset(&m_bits);  // one frame in, one frame out
  return n;
}

int CSXMonoEnc::Reset() {
  // Clears the signal history but keeps the chosen quality.
  if (m_pState) speex_encoder_ctl(m_pState, SPEEX_RESET_STATE, nullptr);
  return 0;
}

int CSXMonoEnc::SetBitRate(int bitRate) {
  // The upper bound is the last limit in SpeexQuality, so its fallback is not reached from here.
  if (bitRate < 1 || bitRate > 42400 || !m_pState) return -1;
  m_nQuality = SpeexQuality(bitRate);
  LOGI(" CSXMonoEnc: SetBitRate [SampleRate=%d, BitRate=%d, Q=%d]\n", m_nSampleRate, bitRate, m_nQuality);
  // Applied to the running encoder, so no history is lost, unlike the rebuilds of Opus and MP3.
  speex_encoder_ctl(m_pState, SPEEX_SET_QUALITY, &m_nQuality);
  m_nBitRate = bitRate;
  return 0;
}

// ---- MP3 ----

CAudioMp3Enc::CAudioMp3Enc(int sampleRate, int channels, int bitRate) {
  m_nSampleRate = sampleRate;
  m_nChannels = channels;
  m_nBitRate = bitRate;
  // Bytes in 20 ms of 16-bit PCM: 16000 Hz mono gives 16000 * 40 / 1000 = 640.
  m_nFrameBytes = sampleRate * channels * 40 / 1000;
  if (MakeCodec(audiocodec::kCodecTypeMp3, bitRate, 0, false) == 0 && MakeInput()) {
    LOGI("MP3 Create Succ!!!");
  } else {
    ReleaseCodec();
    LOGE("[Error][CMp3::Constructor]: Failed to create encoder.\n");
    m_nError = -1;
  }
}

IEncBase* CAudioMp3Enc::CreateEnc(int sampleRate, int channels, int, int, int bitRate, int) {
  LOGD("######## CCMp3Enc Encoder.\n");
  return new (std::nothrow) CAudioMp3Enc(sampleRate, channels, bitRate);
}

int CAudioMp3Enc::SetInput(CDatBuf* buf) {
  if (!buf || m_nError != 0) return -1;
  CopyInput(buf);
  return 0;
}

int CAudioMp3Enc::GetEncoded(uint8_t* dst, int capacity) {
  if (m_nError != 0) {
    NV_LOG_FIRST(100, NV_LOG_ERROR, "[Error][CCMP3::GetEncoded]: Failed to get encoder ptr.\n");
    return 0;
  }
  // Only a frame of exactly m_nFrameBytes is encoded; an oversized input, stored with length 0, is
  // refused here too.
  if (!dst || !m_pInput || m_pInput->Length() != m_nFrameBytes || capacity <= 0) return 0;
  int outBytes = capacity;
  if (!m_pCodec->Encode(m_pInput->Data(), m_pInput->Length(), dst, &outBytes)) return 0;
  return outBytes;
}

int CAudioMp3Enc::Rebuild(int bitRate) {
  ReleaseCodec();
  // Turns kEncNoCodec into -1 as well. The new codec gets parameter 0 set to 0, so a value set
  // through EnableFEC does not survive a rebuild.
  const int rc = MakeCodec(audiocodec::kCodecTypeMp3, bitRate, 0, true) == 0 ? 0 : -1;
  m_nError = rc;
  return rc;
}

int CAudioMp3Enc::Reset() {
  if (m_nError != 0) return -1;
  return Rebuild(m_nBitRate);
}

int CAudioMp3Enc::SetBitRate(int bitRate) {
  // Checked before the error state, so asking for the current rate succeeds even on a failed
  // wrapper.
  if (bitRate == m_nBitRate) return 0;
  if (m_nError != 0) {
    LOGE("CAudioMp3Enc Set Bit Rate Error");
    return -1;
  }
  LOGI("Set Bit Rate, the bitrate is %d", bitRate);
  if (Rebuild(bitRate) != 0) {
    LOGE("CAudioMp3Enc Set Bit Rate Error");
    return -1;
  }
  m_nBitRate = bitRate;
  LOGI(" CCMp3Enc: SetBitRate [SampleRate=%d, Ch=%d, BitRate=%d]\n", m_nSampleRate, m_nChannels, bitRate);
  return 0;
}

int CAudioMp3Enc::EnableFEC(int on) {
  if (!m_pCodec) return -1;
  // This is the parameter that MakeCodec fills from its vbr argument for MP3. The codec object is
  // kept and run through Uninit and Init again with the new value.
  m_pCodec->SetParam(0, on != 0 ? 1 : 0);
  if (m_nSampleRate <= 0 || m_nBitRate <= 0 || m_nChannels <= 0) return -1;
  m_pCodec->Uninit();
  if (!m_pCodec->Init(m_nSampleRate, m_nBitRate, m_nChannels, 16)) {
    LOGE(" CCMp3Enc::EnableFEC codec init failed.");
    return -1;
  }
  LOGI("[Info][CCMp3Enc][EnableFEC] nVal: %d\n", on);
  return 0;
}

int CAudioMp3Enc::EncodeFinish(uint8_t* dst, int length, int capacity) {
  if (m_nError != 0) {
    LOGE("m_nError in Finish!!!");
    return -1;
  }
  auto* mp3 = dynamic_cast<audiocodec::CMp3Enc*>(m_pCodec);
  if (!mp3) return 0;
  if (!dst || length < 0 || length > capacity) return -1;
  // The tail goes right behind the last frame: with length 100 and capacity 1000 it starts at byte
  // 100 and may use 900.
  return mp3->FlushBuffer(dst + length, capacity - length);
}

// ---- AAC ----

CEAACPLUSEnc::CEAACPLUSEnc(int sampleRate, int channels, int bitRate) {
  m_nSampleRate = sampleRate;
  m_nChannels = channels;
  m_nBitRate = bitRate;
  // MakeInput is not called, since SetInput refuses each frame.
  MakeCodec(audiocodec::kCodecTypeAac, bitRate, 0, false);  // never made in this build
  if (!m_pCodec) {
    LOGE("[Error][CEAACPLUSEnc::Constructor]: Failed to create encoder.\n");
    m_nError = -1;
  }
}

IEncBase* CEAACPLUSEnc::CreateEnc(int sampleRate, int channels, int, int, int bitRate, int) {
  LOGD("######## EAACPLUS Encoder.\n");
  return new (std::nothrow) CEAACPLUSEnc(sampleRate, channels, bitRate);
}

int CEAACPLUSEnc::GetEncoded(uint8_t*, int) {
  NV_LOG_FIRST(100, NV_LOG_ERROR, "[Error][CEAACPLUSEnc::GetEncoded]: Failed to get encoder ptr.\n");
  return 0;
}

// Same layout as g_decTable, with MP3 added as row 7; that row has no decoder counterpart.
const EncTableRow g_encTable[kEncTableRows] = {
    {0, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, nullptr},
    {audiocodec::kCodecSpeex, 8000, 1, 15000, 16, &CSXMonoEnc::CreateEnc},
    {audiocodec::kCodecSpeex, 16000, 1, 23800, 16, &CSXMonoEnc::CreateEnc},
    {audiocodec::kCodecOpus, 16000, 1, 32000, 16, &COpusWrapEnc::CreateEnc},
    {audiocodec::kCodecAac, 48000, 2, 24000, 16, &CEAACPLUSEnc::CreateEnc},
    {audiocodec::kCodecAac, 48000, 2, 32000, 16, &CEAACPLUSEnc::CreateEnc},
    {audiocodec::kCodecMp3, 16000, 1, 16000, 16, &CAudioMp3Enc::CreateEnc},
};

}  // namespace ZorvanKiv
