/*
 * Feeds 16-bit mono PCM to LAME and hands back the constant-bit-rate MP3 bytes. Init stores the
 * format and runs start(), which takes LAME through four stages, each remembered by its own flag.
 * Encode then passes PCM to recv(), and FlushBuffer drains LAME through flush(). LAME's output
 * lands first in the shared buffer m_pWork and is copied out only when the caller's room suffices.
 * closeLame() undoes all the stages for both Uninit and the destructor, so Init can start afresh
 * after Uninit.
 */
#include "audiocodec/mp3_enc.h"

#include <lame/lame.h>

#include <cstdlib>
#include <cstring>

#include "utils/src/log/log.h"

namespace audiocodec {

namespace {

struct QualityStep {
  int kbps;
  // LAME's own scale, on which a lower number means slower and better encoding.
  int lameQuality;
};
// Quality steps 1 to 6.
constexpr QualityStep kSteps[] = {{96, 6}, {128, 5}, {160, 5}, {192, 5}, {224, 5}, {256, 4}};

}  // namespace

CMp3Enc::~CMp3Enc() { closeLame(); }

bool CMp3Enc::Init(int sampleRate, int bitRate, int channels, int bitsPerSample) {
  if (sampleRate != 16000 || channels != 1 || bitsPerSample != 16) return false;
  // A second Init keeps the running encoder and does not look at the new bitRate; call Uninit
  // first to change it.
  if (m_bInit) return true;
  m_nSampleRate = 16000;
  m_nChannels = 1;
  m_nBitsPerSample = 16;
  m_nBitRate = bitRate;
  // Step 1 picks kSteps[0], so LAME runs at 96 kbit/s whatever bitRate says. initFeature reads
  // this and the format fields, so they must be set before start().
  m_nQuality = 1;
  start();  // a failed start leaves every Encode failing
  m_bInit = true;
  CAudioEnc::Init(16000, bitRate, 1, 16);
  return true;
}

void CMp3Enc::Uninit() {
  if (!m_bInit) return;
  closeLame();
  m_bInit = false;
}

bool CMp3Enc::Encode(const uint8_t* pcm, int pcmBytes, uint8_t* out, int* outBytes) {
  if (!pcm || !out || !outBytes || !m_bInit) return false;
  // The 40 is 20 ms times 2 bytes per sample: 16000 * 1 * 40 / 1000 = 640 bytes.
  const int frame = m_nSampleRate * m_nChannels * 40 / 1000;
  if (pcmBytes <= 0 || pcmBytes % frame != 0 || *outBytes <= 0) return false;
  const int rc = recv(pcm, pcmBytes, out, outBytes);
  if (rc != 0) {
    LOGD("Encode Failed!!!The error is %d", rc);
    *outBytes = 0;
    return false;
  }
  return true;
}

int CMp3Enc::SetParam(int which, int value) {
  if (which == 0) {
    m_nParam0 = value;
  } else if (which == 1) {
    m_nParam1 = value;
  } else {
    return -1;
  }
  return 0;
}

int CMp3Enc::FlushBuffer(uint8_t* dst, int capacity) {
  // flush() takes its destination from these two members. A null dst still drains LAME, but the
  // bytes are dropped and only their count is returned.
  m_pFlushDst = dst;
  m_nFlushCapacity = capacity;
  const int n = flush();
  if (n == -1) LOGD("CMp3Enc::Flush error!");
  m_pFlushDst = nullptr;
  m_nFlushCapacity = 0;
  return n;
}

// Runs the stages in the order they depend on: the handle, its settings, the work buffer, then the
// final step that needs all three. A stage whose flag is set is skipped, so a repeated call
// resumes at the one that failed.
int CMp3Enc::start() {
  if (m_bStarted) return 0;
  if (!m_bLameMade && initSink() != 0) {
    LOGD("[Error][CMp3Enc::start]: failed at call to initSaver()\n");
    return -1;
  }
  if (!m_bFeatureSet && initFeature() != 0) {
    LOGD("[Error][CMp3Enc::start]: failed at call to initFeature()\n");
    return -1;
  }
  if (!m_bWorkMade && initObj() != 0) {
    LOGD("[Error][CMp3Enc::start]: failed at call to initObj()\n");
    return -1;
  }
  if (!m_bLastDone && initLast() != 0) {
    LOGD("[Error][CMp3Saver::start]: failed at call to initLast()\n");
    return -1;
  }
  m_bStarted = true;
  return 0;
}

int CMp3Enc::initSink() {
  m_pLame = lame_init();
  if (!m_pLame) {
    LOGD("[Error][CMp3Enc::initSink] Failed to create mp3 encoder\n");
    return -1;
  }
  m_bLameMade = true;
  return 0;
}

int CMp3Enc::initFeature() {
  if (m_nQuality < 1 || m_nQuality > static_cast<int>(sizeof(kSteps) / sizeof(kSteps[0]))) {
    LOGD("[Error][CMp3Enc::initFeature] Failed to map quality\n");
    return -1;
  }
  const QualityStep& step = kSteps[m_nQuality - 1];
  MPEG_mode mode;
  if (m_nChannels == 1) {
    mode = MONO;
  } else if (m_nChannels == 2) {
    mode = step.kbps <= 160 ? JOINT_STEREO : STEREO;
  } else {
    LOGD("[Error][CMp3Enc::initFeature] Failed to set mp3 channels\n");
    return -1;
  }
  lame_set_in_samplerate(m_pLame, m_nSampleRate);
  lame_set_out_samplerate(m_pLame, m_nSampleRate);
  lame_set_num_channels(m_pLame, m_nChannels);
  lame_set_mode(m_pLame, mode);
  lame_set_VBR(m_pLame, vbr_off);
  lame_set_quality(m_pLame, step.lameQuality);
  lame_set_brate(m_pLame, step.kbps);
  if (step.kbps > 320) lame_set_disable_reservoir(m_pLame, 1);
  lame_set_copyright(m_pLame, 1);
  lame_set_original(m_pLame, 1);
  lame_set_error_protection(m_pLame, 1);
  // Such a frame sits at the start and has to be rewritten once the stream ends, which output
  // handed out piece by piece does not allow.
  lame_set_bWriteVbrTag(m_pLame, 0);
  id3tag_init(m_pLame);
  id3tag_v2_only(m_pLame);
  // Without this LAME would itself put the ID3v2 tag ahead of the first audio frame.
  lame_set_write_id3tag_automatic(m_pLame, 0);
  id3tag_set_title(m_pLame, "zorvan1");
  id3tag_set_artist(m_pLame, "zorvan2");
  id3tag_set_album(m_pLame, "zorvan3");
  id3tag_set_comment(m_pLame, "zorvan4");
  m_bFeatureSet = true;
  return 0;
}

int CMp3Enc::initObj() {
  m_pWork = static_cast<uint8_t*>(std::malloc(kWorkBytes));
  LOGD("MP3 Max buffer is %d", kWorkBytes);
  if (!m_pWork) {
    LOGD("[Error][CMp3Enc::initObj] Failed to a temp buffer\n");
    return -1;
  }
  m_nWorkSize = kWorkBytes;
  m_bWorkMade = true;
  return 0;
}

// lame_init_params puts the settings into effect, so it must follow the setters in initFeature.
// m_pWork must exist as well, since the tag is written into it.
int CMp3Enc::initLast() {
  if (lame_init_params(m_pLame) < 0) {
    LOGD("[Error][CMp3Saver::initLast] Failed to do mp3 final initialization\n");
    return -1;
  }
  // The tag is built only to check it; it is not placed in the output.
  const size_t tag = lame_get_id3v2_tag(m_pLame, m_pWork, static_cast<size_t>(m_nWorkSize));
  // LAME returns the size it needs when the buffer is too small, hence the upper test.
  if (tag == 0 || tag > static_cast<size_t>(m_nWorkSize)) {
    LOGD("[Error][CMp3Saver::writeId3Tags] Failed to get id3 tag\n");
    LOGD("[Error][CMp3Saver::initLast] Failed to write mp3 tags\n");
    return -1;
  }
  m_bLastDone = true;
  return 0;
}

int CMp3Enc::recv(const uint8_t* pcm, int bytes, uint8_t* out, int* outBytes) {
  if (!m_bStarted) return -1;
  // Samples per channel: 640 bytes of mono give 320.
  const int samples = bytes / (2 * m_nChannels);
  // Mono: LAME reads only the left channel.
  const short* left = reinterpret_cast<const short*>(pcm);
  const int n = lame_encode_buffer(m_pLame, left, left, samples, m_pWork, m_nWorkSize);
  // Zero is a success: LAME has kept the samples and has no finished frame to give yet.
  if (n < 0) {
    LOGD("[Error][CMp3Enc::recv]: failed to encode mono.the error result is %d\n", n);
    return -1;
  }
  // The samples are already inside the encoder here, so calling again with a larger buffer does
  // not bring these bytes back.
  if (n > *outBytes) {
    NV_LOG_FIRST(10, NV_LOG_ERROR, "mp3 frame of %d bytes does not fit %d bytes", n, *outBytes);
    return -1;
  }
  std::memcpy(out, m_pWork, static_cast<size_t>(n));
  *outBytes = n;
  return 0;
}

int CMp3Enc::flush() {
  if (!m_bStarted) return -1;
  const int n = lame_encode_flush_nogap(m_pLame, m_pWork, m_nWorkSize);
  if (n < 0) {
    LOGD("[Error][CMp3Enc::flush]: failed to do flushing in lame\n");
    return -1;
  }
  if (m_pFlushDst) {
    if (n > m_nFlushCapacity) {
      NV_LOG_FIRST(10, NV_LOG_ERROR, "mp3 flush of %d bytes does not fit %d bytes", n, m_nFlushCapacity);
      return -1;
    }
    std::memcpy(m_pFlushDst, m_pWork, static_cast<size_t>(n));
  }
  return n;
}

// Also cleans up after a start() that stopped halfway. The handle and the buffer are null
// afterwards, so Uninit followed by the destructor releases nothing twice.
int CMp3Enc::closeLame() {
  int rc = 0;
  if (m_bLameMade && m_pLame) {
    if (lame_close(m_pLame) < 0) {
      LOGD("[Error][CMp3Enc::closeLame]: failed to close lame\n");
      rc = -1;
    }
  }
  std::free(m_pWork);
  m_pWork = nullptr;
  m_nWorkSize = 0;
  m_pLame = nullptr;
  // With these flags down, the next start() begins again at lame_init.
  m_bStarted = m_bLastDone = m_bLameMade = m_bFeatureSet = m_bWorkMade = false;
  return rc;
}

}  // namespace audiocodec
