// The voice files that the jitter buffer plays, told apart by their first bytes: MP3 (read by
// the MP3 reader), ADTS AAC (recognised, never decoded), Opus frame records (a length byte in
// front of each frame) and Speex frames of a fixed size. The file's bytes come from outside: the
// reader looks only at what it is given and never past it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ZorvanKiv {

// Bytes of a file's start that decide its format: the Opus probe reads the length bytes of the
// second to fourth records, the last of them at most 3 x 256 bytes in.
constexpr size_t kVoiceFileHeadBytes = 3 * 256 + 1;
// Fewer bytes than this and the file has no header to read.
constexpr size_t kVoiceFileHeaderBytes = 7;

struct VoiceFileFormat {
  enum Kind { kNone, kMp3, kAac, kOpus, kSpeex };
  // Why kind is kNone: fewer than 7 bytes, an ADTS stream of the 64 kbit/s kind, or first bytes
  // of no known format.
  enum Refusal { kAccepted, kNoHeader, kAac64k, kUnknownType };
  // How the Opus probe ended when it did not find four records of one length: a file that ends
  // before the second record's length byte, or before the fourth's.
  enum Probe { kProbed, kFileSmall, kFileTooSmall };

  Kind kind = kNone;
  Refusal refusal = kNoHeader;
  Probe probe = kProbed;
  int codec = 0;       // engine codec id
  int rate = 16000;
  int channels = 1;
  int bitrate = 12800;
  int recordSize = 0;  // bytes of one frame record (Opus and Speex); 0 for MP3 and AAC
  // A Speex file one byte longer than whole records: its last byte is the voice effect to play
  // it with.
  bool effectByte = false;
};

// The format of a file of `fileSize` bytes whose first `n` bytes are `head` (n is at most
// fileSize; the whole of kVoiceFileHeadBytes is needed only to tell every Opus file).
VoiceFileFormat ReadVoiceFileHead(const uint8_t* head, size_t n, uint64_t fileSize);

// Whether a file of that size holds whole frame records of its format, with at most one byte
// more (the voice effect of a Speex file, the voice-change type that a speech-to-text recording
// ends with); MP3 and AAC streams are not made of records and always pass.
bool HoldsWholeRecords(const VoiceFileFormat& format, uint64_t fileSize);

}  // namespace ZorvanKiv
