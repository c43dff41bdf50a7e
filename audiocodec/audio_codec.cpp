/*
 * Keeps the format and frame count shared by encoders and decoders, gives both default Init and
 * coding steps that produce no data, and makes and frees the concrete codecs. The default Init
 * leaves m_bInit unset, and until it is set frames go uncounted and CopyInfo fails.
 */
#include "audiocodec/audio_codec.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "audiocodec/mp3_enc.h"
#include "audiocodec/opus_coder.h"

namespace audiocodec {

int CCodecBase::FrameBytes() const {
  // Dividing by 1000 last keeps precision: 16-bit mono at 16000 Hz gives 2 * 1 * 16000 * 20 / 1000
  // = 640.
  return (m_nBitsPerSample / 8) * m_nChannels * m_nSampleRate * 20 / 1000;
}

void CCodecBase::StoreFormat(int sampleRate, int bitRate, int channels, int bitsPerSample,
                             const char* name, float frameMs) {
  m_nSampleRate = sampleRate;
  m_nBitRate = bitRate;
  m_nChannels = channels;
  m_nBitsPerSample = bitsPerSample;
  std::snprintf(m_info.szName, sizeof(m_info.szName), "%s", name ? name : "");
  m_info.fFrameMs = frameMs;
}

void CCodecBase::TakeInfo(const AudioCodecInfo* info) {
  // Only the frame count is taken over; name and duration stay as StoreFormat left them.
  if (m_bInit && info) m_info.nFrames = info->nFrames;
}

int CCodecBase::CopyInfo(AudioCodecInfo* info) const {
  if (!m_bInit || !info) return -1;
  *info = m_info;
  return 0;
}

bool CAudioEnc::Init(int sampleRate, int bitRate, int channels, int bitsPerSample) {
  StoreFormat(sampleRate, bitRate, channels, bitsPerSample, GetName(), 0.0f);
  const double bytesPerSecond = static_cast<double>(bitsPerSample / 8) * sampleRate * channels;
  if (bytesPerSecond > 0) m_info.fFrameMs = static_cast<float>(GetFrameBytes() * 1000.0 / bytesPerSecond);
  return true;
}

bool CAudioEnc::Encode(const uint8_t*, int, uint8_t*, int*) {
  CountFrame();
  return true;
}

bool CAudioDec::Init(int sampleRate, int bitRate, int channels, int bitsPerSample) {
  StoreFormat(sampleRate, bitRate, channels, bitsPerSample, GetName(), 0.0f);
  const int bytesPerSecond = (bitsPerSample / 8) * sampleRate * channels;
  // Integer division drops the fraction: 8-bit mono at 11025 Hz has 220-byte frames and gives 19
  // ms, against about 19.95 in the encoder.
  if (bytesPerSecond > 0) m_info.fFrameMs = static_cast<float>(GetFrameBytes() * 1000 / bytesPerSecond);
  return true;
}

bool CAudioDec::Decode(const uint8_t*, int, uint8_t*, int*) {
  CountFrame();
  return true;
}

namespace {
// Types the factories know but do not make in this build.
bool KnownButAbsent(int type) { return type == 3 || type == 7 || type == 8; }
}  // namespace

bool CreateAudioEncoder(int type, CAudioEnc** out) {
  if (!out || KnownButAbsent(type)) return false;
  *out = nullptr;
  if (type == kCodecTypeOpus) {
    *out = new (std::nothrow) COpusEnc();
  } else if (type == kCodecTypeMp3) {
    *out = new (std::nothrow) CMp3Enc();
  }
  // Null means a type with no encoder or a failed allocation, since nothrow new does not throw.
  return *out != nullptr;
}

bool CreateAudioDecoder(int type, CAudioDec** out) {
  if (!out || KnownButAbsent(type)) return false;
  *out = nullptr;
  if (type == kCodecTypeOpus) *out = new (std::nothrow) COpusDec();
  return *out != nullptr;
}

void ReleaseAudioCodec(CDestroy* codec) {
  // Release by default deletes the object, so the caller's pointer dangles afterwards.
  if (codec) codec->Release();
}

}  // namespace audiocodec
