/*
 * Reads an MP3 file and hands out its PCM one MPEG frame at a time, using LAME's built-in decoder.
 * Opening skips leading tags, feeds the decoder until a frame header is parsed, and works out the
 * duration from the header or the file size. Each read first drains what the decoder already holds
 * and only then takes more of the file. An end or an error closes the reader, and Reopen starts
 * again from the stored path.
 */
#include "audiocodec/mp3_decoder.h"

#include <lame/lame.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/paths.h"

namespace audiocodec {

// One open MP3 file: a LAME state set up for decoding only, the file and LAME's decoder.
struct Mp3Reader {
  lame_t lame = nullptr;
  FILE* file = nullptr;
  // Null once ReadFrame has met the end or a decoding error.
  hip_t hip = nullptr;
  int channels = 0;
  int sampleRate = 0;
  // 0 for a free-format stream, whose header names no bit rate.
  int kbps = 0;
  int frameSamples = 0;
  // Per channel; -1 while unknown.
  int64_t totalSamples = -1;
  int inSampleRate = 0;
  int inChannels = 0;
  // Decoder output of one MPEG frame (at most 1152 samples per channel).
  short left[1152];
  short right[1152];
  uint8_t chunk[1024];
};

namespace {

// Accepts a partly built reader, so each failure in OpenReader can end here.
void CloseReader(Mp3Reader* r) {
  if (!r) return;
  if (r->file) std::fclose(r->file);
  if (r->hip) hip_decode_exit(r->hip);
  if (r->lame) lame_close(r->lame);
  delete r;
}

bool ReadExact(FILE* f, uint8_t* buf, size_t n) { return std::fread(buf, 1, n, f) == n; }

// Finds the first MPEG frame header, skipping an ID3 version-2 tag and an album-ID block.
bool ReadStreamHead(Mp3Reader* r, mp3data_struct* head) {
  uint8_t buf[100];
  int delay = 0;
  int padding = 0;
  for (;;) {
    std::memset(head, 0, sizeof(*head));
    if (!ReadExact(r->file, buf, 4)) return false;
    if (buf[0] == 'I' && buf[1] == 'D' && buf[2] == '3') {
      if (!ReadExact(r->file, buf + 4, 6)) return false;
      // The tag size is stored as four groups of 7 bits: bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257.
      // It does not count the 10 header bytes, which have been read by now, so the seek lands just
      // behind the tag.
      const long size = (static_cast<long>(buf[6] & 0x7F) << 21) | ((buf[7] & 0x7F) << 14) |
                        ((buf[8] & 0x7F) << 7) | (buf[9] & 0x7F);
      if (std::fseek(r->file, size, SEEK_CUR) != 0 || !ReadExact(r->file, buf, 4)) return false;
    }
    if (buf[0] == 'A' && buf[1] == 'i' && buf[2] == 'D' && buf[3] == 1) {
      if (!ReadExact(r->file, buf, 2)) return false;
      // A little-endian length that includes the 6 bytes already read: a value of 10 skips 4 more.
      // Less than 6 would seek backwards and is refused.
      const int length = buf[0] | (buf[1] << 8);
      if (length < 6 || std::fseek(r->file, length - 6, SEEK_CUR) != 0 || !ReadExact(r->file, buf, 4)) {
        return false;
      }
    }
    // The top four bits of the third header byte are the bit rate index, and 0 there means free
    // format. It is noted now because buf is overwritten below.
    const bool freeFormat = (buf[2] & 0xF0) == 0;
    if (hip_decode1_headersB(r->hip, buf, 4, r->left, r->right, head, &delay, &padding) == -1) return false;
    // The decoder keeps the bytes it is fed, so the loop only adds more until it recognises a
    // header or the file ends.
    while (!head->header_parsed) {
      const size_t n = std::fread(buf, 1, sizeof(buf), r->file);
      if (n == 0) return false;
      if (hip_decode1_headersB(r->hip, buf, n, r->left, r->right, head, &delay, &padding) == -1) return false;
    }
    // A parsed header without a bit rate is accepted only for free format; otherwise the search
    // goes on from the current file position.
    if (head->bitrate != 0 || freeFormat) return true;
  }
}

long FileSize(FILE* f) {
  const long pos = std::ftell(f);
  if (pos < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f);
  // Puts the read position back, because decoding continues from there after the size is known.
  if (std::fseek(f, pos, SEEK_SET) != 0) return -1;
  return size;
}

Mp3Reader* OpenReader(const char* path, int* durationMs, int* sampleRate, int* channels, int* bitRate) {
  Mp3Reader* r = new (std::nothrow) Mp3Reader();
  if (!r) return nullptr;
  r->lame = lame_init();
  if (!r->lame || lame_set_decode_only(r->lame, 1) != 0) {
    CloseReader(r);
    return nullptr;
  }
  r->file = platform::OpenRegularFile(path, platform::FileOpen::kRead, true, nullptr);  // never waits on a FIFO
  // A missing file leaves hip null too, so the single test below covers both failures.
  r->hip = r->file ? hip_decode_init() : nullptr;
  mp3data_struct head{};
  if (!r->hip || !ReadStreamHead(r, &head) || (head.stereo != 1 && head.stereo != 2)) {
    CloseReader(r);
    return nullptr;
  }
  r->channels = head.stereo;
  r->sampleRate = head.samplerate;
  r->kbps = head.bitrate;
  r->frameSamples = head.framesize;
  r->totalSamples = head.totalframes > 0 ? static_cast<int64_t>(head.nsamp) : -1;
  // Without a frame count in the stream, the length is estimated from the whole file size at the
  // first frame's bit rate: 1000000 bytes at 128 kbit/s and 44100 Hz give 2756250 samples, or
  // 62500 ms. With no bit rate the size is divided as if it were 16-bit PCM. If the size is
  // unknown too, the count stays -1 and the duration does not come out positive.
  if (r->totalSamples == -1) {
    const long bytes = FileSize(r->file);
    if (bytes >= 0) {
      r->totalSamples = r->kbps > 0
          ? static_cast<int64_t>(static_cast<double>(r->sampleRate) * bytes * 8 / (r->kbps * 1000.0))
          : bytes / (2 * r->channels);
    }
  }
  lame_set_num_channels(r->lame, r->channels);
  lame_set_in_samplerate(r->lame, r->sampleRate);
  lame_set_out_samplerate(r->lame, r->sampleRate);  // nothing is resampled
  lame_set_num_samples(r->lame, static_cast<unsigned long>(r->totalSamples));
  if (r->sampleRate <= 0 || lame_init_params(r->lame) < 0) {
    CloseReader(r);
    return nullptr;
  }
  r->inSampleRate = lame_get_in_samplerate(r->lame);
  r->inChannels = lame_get_num_channels(r->lame);
  std::printf("mirsel mp3 param num_samples=%lu,in_samplerate=%d,out_samplerate=%d,framesize=%d \n",
              static_cast<unsigned long>(r->totalSamples), r->inSampleRate,
              lame_get_out_samplerate(r->lame), lame_get_framesize(r->lame));
  *durationMs = r->inSampleRate > 0 ? static_cast<int>(r->totalSamples * 1000 / r->inSampleRate) : 0;
  *sampleRate = lame_get_out_samplerate(r->lame);
  *channels = r->channels;
  *bitRate = r->kbps * 1000;
  return r;
}

// One decoded MPEG frame into dst: its bytes, 0 at the end, -1 on an error.
int ReadFrame(Mp3Reader* r, uint8_t* dst, int capacity) {
  // The end was reported earlier and the decoder is gone.
  if (!r->hip) return 0;
  mp3data_struct data{};
  // Passing no bytes fetches a frame still buffered from earlier input. One chunk can hold several
  // frames, so this must come before reading more of the file.
  int samples = hip_decode1_headers(r->hip, r->chunk, 0, r->left, r->right, &data);
  while (samples == 0) {
    const size_t n = std::fread(r->chunk, 1, sizeof(r->chunk), r->file);
    samples = hip_decode1_headers(r->hip, r->chunk, n, r->left, r->right, &data);
    if (n == 0 && samples == 0) break;  // the end: the decoder holds nothing more
  }
  if (samples <= 0) {
    hip_decode_exit(r->hip);
    r->hip = nullptr;
    return samples < 0 ? -1 : 0;
  }
  // The caller was told one rate and channel count at Open, so a change in mid-stream is an error.
  if (data.stereo != r->channels || data.samplerate != r->sampleRate) return -1;
  // A full stereo frame needs 2 * 1152 * 2 = 4608 bytes. A smaller dst makes GetPcmData close the
  // file.
  if (samples > 1152 || capacity < r->channels * samples * 2) return -1;
  int16_t* out = reinterpret_cast<int16_t*>(dst);
  if (r->channels == 1) {
    std::memcpy(out, r->left, static_cast<size_t>(samples) * 2);
  } else {
    // LAME returns the channels separately; the output alternates left and right samples.
    for (int i = 0; i < samples; ++i) {
      out[2 * i] = r->left[i];
      out[2 * i + 1] = r->right[i];
    }
  }
  return r->channels * samples * 2;
}

}  // namespace

CMp3Decoder::~CMp3Decoder() { Close(); }

int CMp3Decoder::Open(const char* path) {
  if (m_bOpen) Close();
  // The path must fit with its terminator, since Reopen uses the stored copy.
  if (!path || std::strlen(path) >= sizeof(m_szFileName)) return 0;
  std::memcpy(m_szFileName, path, std::strlen(path) + 1);
  int duration = 0;
  int rate = 0;
  int channels = 0;
  int bitRate = 0;
  m_pReader = OpenReader(m_szFileName, &duration, &rate, &channels, &bitRate);
  if (!m_pReader) return 0;
  m_nDurationMs = duration;
  m_nSampleRate = rate;
  m_nChannels = channels;
  m_nBitRate = bitRate;
  // A file with no usable duration counts as unplayable, as 0 is also the failure result.
  if (duration <= 0) {
    Close();
    return 0;
  }
  m_bOpen = true;
  m_nOpened = 1;
  return duration;
}

int CMp3Decoder::GetPcmData(uint8_t* dst, int capacity, bool mute) {
  if (!m_bOpen || !m_pReader || !dst) return -1;
  const int n = ReadFrame(m_pReader, dst, capacity);
  if (n < 1) {
    std::printf("mirsel Decode End strFileName=%s\n", m_szFileName);
    // Close also resets the read count, so playing on needs a new Open; Reopen refuses a closed
    // decoder.
    Close();
    return n;
  }
  if (++m_nReads % 200 == 0) {
    std::printf("mirsel GetPcmData strFileName=%s, iReadCount=%d\n", m_szFileName, n);
  }
  // A muted frame is still decoded, so the file position moves on at the normal pace.
  if (mute) std::memset(dst, 0, static_cast<size_t>(n));
  return n;
}

int CMp3Decoder::Reopen() {
  m_nReads = 0;
  if (!m_bOpen || !m_pReader) return -1;
  CloseReader(m_pReader);
  int rate = 0;
  int channels = 0;
  int bitRate = 0;
  int duration = 0;
  // The old reader is already freed, so m_pReader is overwritten at once, with null if opening
  // fails.
  m_pReader = OpenReader(m_szFileName, &duration, &rate, &channels, &bitRate);
  if (m_pReader && duration >= 1) {
    m_nDurationMs = duration;
    return 0;
  }
  // The file cannot be played again: the decoder is closed.
  Close();
  return -1;
}

// Can be repeated, since CloseReader ignores null. The stored file name and format values are
// kept.
int CMp3Decoder::Close() {
  m_nReads = 0;
  CloseReader(m_pReader);
  m_pReader = nullptr;
  m_bOpen = false;
  m_nOpened = 0;
  return 0;
}

int CMp3Decoder::Seek(int ms) {
  if (!m_bOpen || !m_pReader || ms < 0) return -1;
  // A byte offset of 16 per ms, so 10000 ms gives 160000. If the file is already less than 1600
  // bytes from it, it is not moved. Bytes fed to the decoder earlier stay there and are decoded
  // first.
  const long target = static_cast<long>(ms) * 16;
  const long pos = std::ftell(m_pReader->file);
  if (pos < 0 || target - pos >= 1600 || pos - target >= 1600) std::fseek(m_pReader->file, target, SEEK_SET);
  // Sets the read count to match the new time: 10000 ms gives 416.
  m_nReads = ms / 24;
  return 0;
}

}  // namespace audiocodec
