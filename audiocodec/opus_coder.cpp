/*
 * Wraps a libopus encoder and a libopus decoder in the same life cycle: Init creates the handle,
 * Encode or Decode uses it, Uninit destroys it. Both classes check the format with ValidFormat and
 * measure PCM in 20 ms frames of 16-bit samples. A handle is stored only once its creation and
 * setup have succeeded, and m_bInit guards its use. The two share no state, but their lengths fit
 * together: the 0 that Encode reports for a suppressed frame makes Decode conceal one.
 */
#include "audiocodec/opus_coder.h"

#include <opus/opus.h>

#include <cstring>

namespace audiocodec {

namespace {

bool ValidFormat(int sampleRate, int bitRate, int channels, int bitsPerSample) {
  const bool rateOk = sampleRate == 8000 || sampleRate == 12000 || sampleRate == 16000 ||
                      sampleRate == 32000 || sampleRate == 48000;
  return rateOk && bitRate >= 8000 && bitRate <= 64000 && (channels == 1 || channels == 2) &&
         bitsPerSample == 16;
}

// Bytes of one 20 ms frame of 16-bit samples.
int Frame20msBytes(int sampleRate, int channels) { return sampleRate * channels * 40 / 1000; }

}  // namespace

COpusEnc::~COpusEnc() { Uninit(); }

bool COpusEnc::Init(int sampleRate, int bitRate, int channels, int bitsPerSample) {
  if (!ValidFormat(sampleRate, bitRate, channels, bitsPerSample)) return false;
  // A second Init succeeds without applying the new format or any value set since by SetParam;
  // Uninit has to come first.
  if (m_bInit) return true;
  // The rate picks the tuning: 8000 Hz gets the low-delay mode and 12000 or 16000 Hz the VoIP
  // mode, both with the voice hint, while higher rates keep these defaults.
  int application = OPUS_APPLICATION_AUDIO;
  int signal = OPUS_SIGNAL_MUSIC;
  if (sampleRate <= 8000) {
    application = OPUS_APPLICATION_RESTRICTED_LOWDELAY;
    signal = OPUS_SIGNAL_VOICE;
  } else if (sampleRate <= 16000) {
    application = OPUS_APPLICATION_VOIP;
    signal = OPUS_SIGNAL_VOICE;
  }
  int err = OPUS_OK;
  OpusEncoder* enc = opus_encoder_create(sampleRate, channels, application, &err);
  if (err != OPUS_OK || !enc) {
    if (enc) opus_encoder_destroy(enc);
    return false;
  }
  // The chain stops at the first setting that libopus refuses, and the encoder is then destroyed.
  // The 5 percent expected loss matters to in-band FEC, which the encoder does not use when the
  // expected loss is 0.
  const bool ok = opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10)) == OPUS_OK &&
                  opus_encoder_ctl(enc, OPUS_SET_VBR(m_nVbr)) == OPUS_OK &&
                  opus_encoder_ctl(enc, OPUS_SET_VBR_CONSTRAINT(0)) == OPUS_OK &&
                  opus_encoder_ctl(enc, OPUS_SET_FORCE_CHANNELS(channels)) == OPUS_OK &&
                  opus_encoder_ctl(enc, OPUS_SET_DTX(m_bOption ? 1 : 0)) == OPUS_OK &&
                  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(signal)) == OPUS_OK &&
                  opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitRate)) == OPUS_OK &&
                  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(m_nInbandFec)) == OPUS_OK &&
                  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(5)) == OPUS_OK;
  if (!ok) {
    opus_encoder_destroy(enc);
    return false;
  }
  m_pEnc = enc;
  m_bInit = true;
  CAudioEnc::Init(sampleRate, bitRate, channels, 16);
  return true;
}

bool COpusEnc::ResetState() {
  // OPUS_RESET_STATE clears the signal history but keeps the settings made in Init.
  if (!m_bInit || !m_pEnc || opus_encoder_ctl(m_pEnc, OPUS_RESET_STATE) != OPUS_OK) return false;
  m_info.nFrames = 0;  // as a new encoder counts
  return true;
}

void COpusEnc::Uninit() {
  if (!m_bInit) return;
  opus_encoder_destroy(m_pEnc);
  m_pEnc = nullptr;
  m_bInit = false;
}

bool COpusEnc::Encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int* outBytes) {
  if (!pcm || !out || !outBytes || !m_bInit) return false;
  const int frame = Frame20msBytes(m_nSampleRate, m_nChannels);
  if (pcmBytes <= 0 || pcmBytes % frame != 0 || *outBytes <= 0) return false;
  // The whole input becomes one Opus packet: 1920 bytes at 16000 Hz mono are 960 samples, a single
  // 60 ms packet. A duration that Opus has no packet for makes opus_encode fail.
  const int samples = pcmBytes / (2 * m_nChannels);
  const int n = opus_encode(m_pEnc, reinterpret_cast<const opus_int16*>(pcm), samples, out, *outBytes);
  // On failure *outBytes still holds the caller's capacity, not 0.
  if (n < 0) return false;
  *outBytes = n == 1 ? 0 : n;  // one byte: a frame suppressed by discontinuous transmission
  CountFrame();
  return true;
}

// Values are stored unchecked, so one that libopus refuses shows up only as a failing Init.
int COpusEnc::SetParam(int which, int value) {
  switch (which) {
    case 0: m_nInbandFec = value; return 0;
    case 1: return 0;
    case 2: m_nVbr = value; return 0;
    default: return -1;
  }
}

COpusDec::~COpusDec() { Uninit(); }

bool COpusDec::Init(int sampleRate, int bitRate, int channels, int bitsPerSample) {
  // The decoder itself takes no bit rate, yet a bitRate outside 8000 to 64000 still fails here.
  if (!ValidFormat(sampleRate, bitRate, channels, bitsPerSample)) return false;
  if (m_bInit) return true;
  int err = OPUS_OK;
  OpusDecoder* dec = opus_decoder_create(sampleRate, channels, &err);
  if (err != OPUS_OK || !dec) {
    if (dec) opus_decoder_destroy(dec);
    return false;
  }
  m_pDec = dec;
  m_bDecoded = false;
  m_bInit = true;
  CAudioDec::Init(sampleRate, bitRate, channels, 16);
  return true;
}

bool COpusDec::ResetState() {
  if (!m_bInit || !m_pDec || opus_decoder_ctl(m_pDec, OPUS_RESET_STATE) != OPUS_OK) return false;
  m_bDecoded = false;
  m_info.nFrames = 0;
  return true;
}

void COpusDec::Uninit() {
  if (!m_bInit) return;
  opus_decoder_destroy(m_pDec);
  m_pDec = nullptr;
  m_bInit = false;
}

bool COpusDec::Decode(const uint8_t* in, int inBytes, uint8_t* pcm, int* pcmBytes) {
  if (!pcm || !pcmBytes || !m_bInit) return false;
  const int frame = Frame20msBytes(m_nSampleRate, m_nChannels);
  // Room for one whole 20 ms frame is required even if the packet holds less.
  if (*pcmBytes < frame || inBytes < 0) return false;
  static const uint8_t kZeros[12] = {};
  // The length test comes first, so memcmp cannot read past the end of a short packet.
  if (in && inBytes > 16 && std::memcmp(in, kZeros, sizeof(kZeros)) == 0) return false;
  // A lost frame: libopus conceals as many samples as asked for, and refuses a request that
  // is not a whole number of 2.5 ms, so ask for exactly one 20 ms frame.
  const bool conceal = !in || inBytes == 0;
  // For a real packet this is the room per channel, not the expected length, and libopus refuses a
  // packet that decodes to more. Concealment at 48000 Hz asks for 960 samples.
  const int samples = conceal ? m_nSampleRate / 50 : *pcmBytes / (2 * m_nChannels);
  const int n = opus_decode(m_pDec, conceal ? nullptr : in, conceal ? 0 : inBytes,
                            reinterpret_cast<opus_int16*>(pcm), samples, 0);
  if (n < 0) return false;
  *pcmBytes = n * m_nChannels * 2;
  m_bDecoded = true;
  CountFrame();
  return true;
}

}  // namespace audiocodec
