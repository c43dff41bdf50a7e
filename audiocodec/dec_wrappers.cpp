/*
 * Turns received Opus and Speex frames into fixed-size 20 ms blocks of 16-bit PCM behind one
 * interface, and lists the factories in a table by codec, rate and bit rate. A caller creates a
 * wrapper through a table row, then alternates SetInput and GetFrame, one input for one output.
 * Opus keeps the input buffer by reference and decodes it in GetFrame, while Speex copies the
 * bytes into its bit reader at once. Lost frames still produce a full block, so playback timing
 * holds. The AAC entries only log and report failure.
 */
#include "audiocodec/dec_wrappers.h"

#include <speex/speex.h>

#include <cstring>
#include <new>

#include "audiocodec/opus_coder.h"
#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

// ---- Opus ----

COpusWrapDec::COpusWrapDec(int sampleRate, int channels, int bitRate)
    : m_nSampleRate(sampleRate), m_nChannels(channels), m_nBitRate(bitRate) {
  // A failure leaves m_pCodec null and m_nError at -1. The object still exists, and a later Reset
  // can bring it to life.
  if (MakeCodec() != 0) {
    LOGE("[Error][OpusDecoder::Destructor]: Failed to create decoder.\n");
    m_nError = -1;
  }
}

COpusWrapDec::~COpusWrapDec() {
  if (m_pHeld) m_pHeld->Release();
  ReleaseCodec();
}

IDecBase* COpusWrapDec::CreateDec(int sampleRate, int channels, int, int, int bitRate) {
  return new (std::nothrow) COpusWrapDec(sampleRate, channels, bitRate);
}

// 0; -1 when no codec is made (logged), -2 when it cannot be initialised (logged).
int COpusWrapDec::MakeCodec() {
  audiocodec::CAudioDec* codec = nullptr;
  if (!audiocodec::CreateAudioDecoder(audiocodec::kCodecTypeOpus, &codec) || !codec) return -1;
  if (!codec->Init(m_nSampleRate, m_nBitRate, m_nChannels, 16)) {
    audiocodec::ReleaseAudioCodec(codec);
    return -2;
  }
  m_pCodec = codec;
  // A fiftieth of a second: 16000 Hz gives 320 samples per channel, which is 640 bytes for mono.
  m_nSamples = m_nSampleRate / 50;
  return 0;
}

void COpusWrapDec::ReleaseCodec() {
  if (!m_pCodec) return;
  m_pCodec->Uninit();
  audiocodec::ReleaseAudioCodec(m_pCodec);
  m_pCodec = nullptr;
}

int COpusWrapDec::SetInput(CDatBuf* buf) {
  // The new reference is taken before the old one is dropped, so handing in the buffer already
  // held cannot free it in between. Null just clears the held frame.
  if (buf) buf->AddRef();
  if (m_pHeld) m_pHeld->Release();
  m_pHeld = buf;
  return 0;
}

int COpusWrapDec::GetFrame(uint8_t* dst, int capacity) {
  // The held frame is taken out of the member first and released at the end on each path, so a
  // second call without new input finds nothing and yields silence.
  CDatBuf* held = m_pHeld;
  m_pHeld = nullptr;
  const int frameBytes = m_nSamples * m_nChannels * 2;
  int result = 0;
  if (m_nError != 0 || !dst) {
    NV_LOG_FIRST(100, NV_LOG_ERROR, "@@@@@@[Error][COpusDec::GetFrame]: Failed to get decoder ptr  0x%x, -- %d.\n",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(dst)), m_nError);
  } else if (capacity < frameBytes) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "decoder output of %d bytes cannot hold a frame of %d bytes", capacity, frameBytes);
  } else {
    int got = capacity;
    bool ok = false;
    // Three cases: a real frame is decoded, a lost one is concealed if the codec can do so, and
    // with no input at all ok stays false and the block becomes silence.
    if (held && !(held->GetFlags() & DBF_LOST)) {
      ok = m_pCodec->Decode(held->Data(), held->Length(), dst, &got);
    } else if (held && m_pCodec->CanConceal()) {
      ok = m_pCodec->Decode(nullptr, 0, dst, &got);
    }
    if (!ok) got = 0;
    // Decoding 400 bytes of a 640-byte frame zeroes the last 240, and the result is 640 either
    // way.
    if (got < frameBytes) std::memset(dst + got, 0, static_cast<size_t>(frameBytes - got));
    result = frameBytes;
  }
  if (held) held->Release();
  return result;
}

int COpusWrapDec::Reset() {
  if (m_pHeld) m_pHeld->Release();
  m_pHeld = nullptr;
  // The decoder made anew is the same decoder reset (allocates nothing: this runs at the start of
  // every talk spurt received).
  if (auto* opus = dynamic_cast<audiocodec::COpusDec*>(m_pCodec); opus && opus->ResetState()) {
    m_nError = 0;
    return 0;
  }
  // Reached when there is no codec or its state cannot be reset in place. A successful MakeCodec
  // clears the error.
  ReleaseCodec();
  const int rc = MakeCodec();
  if (rc != 0) {
    LOGE(rc == -1 ? "CREATE Opus ERROR.\n" : "INIT Opus ERROR.\n");
    LOGI("###########AMR WB Rest encode.\n");
    m_nError = -1;
    return -1;
  }
  m_nError = 0;
  return 0;
}

int COpusWrapDec::FillStat() {
  if (!m_pCodec) return -1;
  audiocodec::AudioCodecInfo info{};
  m_pCodec->GetInfo(&info);
  EngineStatus* status = GetCtx() ? GetCtx()->GetStatus() : nullptr;
  if (status) status->totalDecodedMs += static_cast<int>(info.nFrames * info.fFrameMs);
  return 0;
}

// ---- Speex ----

CSpxMonoDec::CSpxMonoDec(int sampleRate) : m_nFrameBytes(sampleRate == 8000 ? 320 : 640) {
  speex_bits_init(&m_bits);
  // A null chars pointer means the bit buffer was not allocated, and the flag records whether
  // there is something to destroy.
  m_bBits = m_bits.chars != nullptr;
  if (sampleRate == 8000) {
    if (m_bBits) m_pState = speex_decoder_init(&speex_nb_mode);
    LOGI("######## CSpxMonoDec init SPEEX NB.\n");
  } else {
    if (m_bBits) m_pState = speex_decoder_init(&speex_wb_mode);
    LOGI("######## CSpxMonoDec init  SPEEX WB.\n");
  }
  if (!m_bBits || !m_pState) {
    // Frees whichever half was made and clears both markers, so the destructor does not free it
    // again.
    if (m_pState) speex_decoder_destroy(m_pState);
    if (m_bBits) speex_bits_destroy(&m_bits);
    m_pState = nullptr;
    m_bBits = false;
    m_nError = -1;
  }
}

CSpxMonoDec::~CSpxMonoDec() {
  if (m_pState) speex_decoder_destroy(m_pState);
  if (m_bBits) speex_bits_destroy(&m_bits);
}

IDecBase* CSpxMonoDec::CreateDec(int sampleRate, int, int, int, int) {
  CSpxMonoDec* dec = new (std::nothrow) CSpxMonoDec(sampleRate);
  // Unlike the Opus factory, a failed set-up is deleted here and the caller gets null.
  if (dec && dec->m_nError != 0) {
    delete dec;
    return nullptr;
  }
  return dec;
}

int CSpxMonoDec::SetInput(CDatBuf* buf) {
  // The bytes are copied into m_bits, so no reference to the buffer is kept. Null, flagged or
  // empty input only marks the next frame as lost.
  if (m_bBits && buf && !(buf->GetFlags() & DBF_LOST) && buf->Data() && buf->Length() > 0) {
    speex_bits_reset(&m_bits);
    speex_bits_read_from(&m_bits, reinterpret_cast<const char*>(buf->Data()), buf->Length());
    m_bLost = false;
  } else {
    m_bLost = true;
  }
  return 0;
}

int CSpxMonoDec::GetFrame(uint8_t* dst, int capacity) {
  if (!m_pState || !dst || capacity < m_nFrameBytes) return 0;
  // Room for the larger wide-band frame of 320 samples; narrow band fills 160 of them.
  spx_int16_t pcm[320];
  // A frame that Speex cannot read is concealed like a lost one.
  if (m_bLost || speex_decode_int(m_pState, &m_bits, pcm) != 0) speex_decode_int(m_pState, nullptr, pcm);
  // The input is used up: another GetFrame before the next SetInput is concealed.
  m_bLost = true;
  std::memcpy(dst, pcm, static_cast<size_t>(m_nFrameBytes));
  return m_nFrameBytes;
}

int CSpxMonoDec::Reset() {
  if (m_pState) speex_decoder_ctl(m_pState, SPEEX_RESET_STATE, nullptr);
  return 0;
}

// ---- AAC ----

CEAACPLUSDec::CEAACPLUSDec() {
  audiocodec::CAudioDec* codec = nullptr;
  audiocodec::CreateAudioDecoder(audiocodec::kCodecTypeAac, &codec);  // never made in this build
  audiocodec::ReleaseAudioCodec(codec);
  LOGE("[Error][CEAACPLUSDec::constructor]: Failed to create decoder.\n");
}

IDecBase* CEAACPLUSDec::CreateDec(int, int, int, int, int) {
  return new (std::nothrow) CEAACPLUSDec();
}

int CEAACPLUSDec::GetFrame(uint8_t*, int capacity) {
  if (capacity < kFrameCapacity) {
    NV_LOG_FIRST(100, NV_LOG_ERROR, "[Error][CEAACPLUSDec::GetFrame]: Not enough memory.\n");
  } else {
    NV_LOG_FIRST(100, NV_LOG_ERROR, "[Error][CEAACPLUSDec::GetFrame]: Failed to get decoder ptr.\n");
  }
  return 0;
}

int CEAACPLUSDec::Reset() {
  audiocodec::CAudioDec* codec = nullptr;
  audiocodec::CreateAudioDecoder(audiocodec::kCodecTypeAac, &codec);
  audiocodec::ReleaseAudioCodec(codec);
  return -1;
}

// Rows 2 to 6 stand at the same indexes as the matching rows of g_encTable. The two AAC rows
// differ only in bit rate.
const DecTableRow g_decTable[kDecTableRows] = {
    {0, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, nullptr},
    {audiocodec::kCodecSpeex, 8000, 1, 15000, 16, &CSpxMonoDec::CreateDec},
    {audiocodec::kCodecSpeex, 16000, 1, 23800, 16, &CSpxMonoDec::CreateDec},
    {audiocodec::kCodecOpus, 16000, 1, 32000, 16, &COpusWrapDec::CreateDec},
    {audiocodec::kCodecAac, 48000, 2, 24000, 16, &CEAACPLUSDec::CreateDec},
    {audiocodec::kCodecAac, 48000, 2, 32000, 16, &CEAACPLUSDec::CreateDec},
};

}  // namespace ZorvanKiv
