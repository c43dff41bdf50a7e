// The background-music source "AudCapPlayBGM": a capture source that plays a music file into the
// voice stream. Each capture tick it delivers one 20 ms frame of the file, converted to the
// capture format, to its output (the capture mixer), and with local playback on also writes the
// frame into the playback mixer's music ring so that the player hears it. MP3 files are read
// through the MP3 file decoder; ADTS AAC files frame by frame, decoded in place by a decoder node
// in file mode (this build has no AAC codec, so such a file ends at its first frame).
//
// Control operations come from the engine's command handling while Process runs on the capture
// thread; one lock serialises them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "audiocodec/mp3_decoder.h"
#include "engine/src/framework/AutoDec.h"
#include "engine/src/framework/aud_cap.h"
#include "engine/src/framework/resample_prep.h"
#include "engine/src/framework/strm_type.h"
#include "engine/src/utils/ring_buffer.h"
#include "platform/critical_section.h"

namespace ZorvanKiv {

class CPlayMix;

class CAudCapPlayBGM : public CAudCap {
 public:
  static constexpr int kMaxPath = 260;
  static constexpr int kLocalRingBytes = 16384;
  static constexpr int kMusicAheadBytes = 6400;  // no reading while the mixer holds more music
  enum Codec { kCodecNone = 0, kCodecAac = 4106, kCodecAmr = 4109, kCodecMp3 = 4110 };

  CAudCapPlayBGM();
  ~CAudCapPlayBGM() override;

  // One capture tick: a frame of music (or of silence while not playing) to output 0.
  int Process(CDatBuf* buf) override;
  // "AudCapPlayBGM": 5029 volume, 5030 (data: rate, channels) capture format; then the base.
  int DoCmd(CDatBuf* buf) override;

  bool Start() override;
  bool Stop() override;
  int Init() override { return 0; }
  int UnInit() override;
  int EnableOutput(bool) override { return 0; }
  bool SetFormat(int rate, int channels, int bits) override;
  int Resume() override { return 0; }
  int Pause() override { return 0; }
  int FillBuffer(uint8_t*, int, int*) override { return 0; }
  int GetBufLen() override { return m_bStarted.load() ? 0 : -1; }

  // 1 = stopped or finished, 0 = playing or ready.
  int GetPlayState();
  // Opens the file and makes it ready: 0, or -1 when it cannot be played (a path of 260
  // characters or more is refused and changes nothing).
  int SetPlayPath(const char* path);
  // false ends playback; true starts it when a file is open (true), otherwise false.
  bool PlayBgm(bool on);
  int PauseBgm(bool pause);
  // -1 (nothing changes) for a format that is not valid.
  int SetCapFormat(int rate, int channels);
  int EnableLocalPlay(bool on);
  // Percent: below 0 gives 12, above 800 gives 800.
  void SetVolume(int v);
  int GetVolume() const { return m_nVolume; }
  // The playback mixer that receives the locally played music (and whose music level throttles
  // reading).
  void SetMusicLink(CPlayMix* mix) { SetBgmLink(mix); }

  // The codec a path selects (refused: kCodecNone); picks the readers.
  int CheckStreamType(const char* path);
  bool IsPlaying() const { return m_bPlaying; }
  int FileSampleRate() const { return m_nFileRate; }
  int FileChannels() const { return m_nFileChannels; }
  int FileBitRate() const { return m_nBitRate; }
  int GetFileFrameBytes() const { return m_nFrameBytes; }

 private:
  enum Readers { kReadersNone, kReadersAdts, kReadersMp3 };

  CPlayMix* Music() const { return static_cast<CPlayMix*>(GetBgmLink()); }
  int InitBGM();
  void CloseFile();
  int UnInitLocked(bool keepTarget);
  int ReadFormat();
  int ReadFrame(uint8_t* data, int capacity);
  int AdtsFormat();
  int AdtsFrame(uint8_t* data, int capacity);
  int Mp3Format();
  int Mp3Frame(uint8_t* data, int capacity);
  bool DecodeInPlace(CDatBuf* frame);
  int SilentTick();
  void EnsurePool();

  platform::CriticalSection m_lock;
  char m_szPath[kMaxPath] = {};
  std::FILE* m_pFile = nullptr;
  int m_nCodec = kCodecNone;
  Readers m_readers = kReadersNone;
  std::unique_ptr<audiocodec::CMp3Decoder> m_pMp3;
  bool m_bMp3Open = false;
  AutoDec m_decoder;  // file mode: decodes each AAC frame in place
  CResamplePrep m_resample;
  CParStrmType* m_pStrmType = nullptr;

  int m_nFileRate = 0, m_nFileChannels = 0, m_nBitRate = 0;
  int m_nLastFrameLength = 0;
  int m_nFrameBytes = 0;
  int m_nTargetRate = 16000, m_nTargetChannels = 1;
  int m_nSilentBytes = 640;
  RingBuffer m_local;

  bool m_bPlaying = false, m_bOpened = false, m_bEof = false, m_bFirstFrame = true, m_bLocalPlay = false;
  int m_nVolume = 100;
  int m_nPlayState = 1;
  uint32_t m_nNotPlayingTicks = 0;
};

}  // namespace ZorvanKiv
