#include "engine/src/framework/voice_file.h"

#include "audiocodec/audio_codec.h"

namespace ZorvanKiv {

VoiceFileFormat ReadVoiceFileHead(const uint8_t* head, size_t n, uint64_t fileSize) {
  VoiceFileFormat f;
  if (n > fileSize) n = static_cast<size_t>(fileSize);
  if (!head || n < kVoiceFileHeaderBytes) return f;
  const uint8_t* h = head;
  const bool mp3 = (h[0] == 'I' && h[1] == 'D' && h[2] == '3') || (h[0] == 0xFF && (h[1] >> 4) == 0xF);
  if (mp3) {
    // Rate and channels are the MP3 reader's to find.
    f.kind = VoiceFileFormat::kMp3;
    f.codec = audiocodec::kCodecMp3;
    f.bitrate = 32000;
    f.refusal = VoiceFileFormat::kAccepted;
    return f;
  }
  if (h[0] == 0xFF && h[6] == 0xFC) {
    if (h[3] == 0x80) {
      f.refusal = VoiceFileFormat::kAac64k;
      return f;
    }
    f.kind = VoiceFileFormat::kAac;
    f.codec = audiocodec::kCodecAac;
    f.rate = 48000;
    f.channels = 2;
    f.bitrate = 32000;
    f.refusal = VoiceFileFormat::kAccepted;
    return f;
  }
  // Opus frame records: a length byte L and L bytes, the next three records of the same length.
  const size_t L = h[0];
  bool opus = L >= 1;
  for (size_t k = 1; opus && k <= 3; ++k) {
    const size_t at = k * (L + 1);
    if (at >= n) {
      f.probe = k == 1 ? VoiceFileFormat::kFileSmall : VoiceFileFormat::kFileTooSmall;
      opus = false;
    } else if (h[at] != L) {
      opus = false;
    }
  }
  if (opus) {
    f.kind = VoiceFileFormat::kOpus;
    f.codec = audiocodec::kCodecOpus;
    f.bitrate = 24000;
    f.recordSize = static_cast<int>(L + 1);
    f.refusal = VoiceFileFormat::kAccepted;
    return f;
  }
  const int mode = (h[0] >> 3) & 15;
  if (mode == 6) {
    f.recordSize = 60;
    f.bitrate = 23800;
  } else if (mode == 4) {
    f.recordSize = 32;
    f.bitrate = 12800;
  } else {
    f.refusal = VoiceFileFormat::kUnknownType;
    return f;
  }
  f.kind = VoiceFileFormat::kSpeex;
  f.codec = audiocodec::kCodecSpeex;
  f.effectByte = fileSize % static_cast<uint64_t>(f.recordSize) == 1;
  f.refusal = VoiceFileFormat::kAccepted;
  return f;
}

bool HoldsWholeRecords(const VoiceFileFormat& format, uint64_t fileSize) {
  if (format.kind == VoiceFileFormat::kNone) return false;
  if (format.recordSize <= 0) return true;
  const uint64_t record = static_cast<uint64_t>(format.recordSize);
  return fileSize >= record && fileSize % record <= 1;
}

}  // namespace ZorvanKiv
