// The playback mixer "PlayMix": mixes the decoded voice of up to eight receive channels and the
// background music that the capture side plays into one PCM stream for the render node. Each
// render tick the render thread selects a channel (SetCurChannel) and drives that channel's chain,
// whose last node hands the mixer the channel's buffer through Process; after all channels it
// calls MixEnd, which mixes whole 20 ms frames and passes them to output 0.
//
// Process, MixEnd, the channel queries and the commands run on the render thread. The music ring
// is the one structure shared with another thread (the background-music source writes it from the
// capture thread): every access to it takes the music lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "audiodsp/byte_ring_buffer.h"
#include "engine/src/framework/jitterEx.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/utils/ring_buffer.h"
#include "src/FullLinkQoS.h"

namespace audiodsp {
class IDsp;
}

namespace ZorvanKiv {

class CAudRnd;

class CPlayMix : public TNode, public IQoSMonitor, public IJitterFillQuery {
 public:
  static constexpr int kChannels = 8;
  static constexpr int kChannelRingBytes = 19200;
  static constexpr int kSlotBytes = 8192;
  static constexpr int kMusicRingBytes = 16384;

  CPlayMix();
  ~CPlayMix() override;

  // Stores the current channel's buffer: -1 without the audio utility, for a null buffer (after
  // filling silence as for an empty frame), or while no valid channel is selected; else 0.
  int Process(CDatBuf* buf) override;
  // Mixes every whole frame the channels hold (and the music) and passes each on.
  void MixEnd();
  // "PlayMix" answers 4002 (speaker switch), 5059 and 5071; every record then goes on to output 0.
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  void SetCurChannel(int i) { m_nCurJbIndex = i; }
  void SetRenderNode(CAudRnd* p) { m_pRender = p; }
  void SetPlayValue(int v) { m_nPlayValue = v; }
  // True when the current channel's ring holds less than one frame (false and a log line for a
  // channel outside 0..7). The jitter buffers ask it before they hand out a frame.
  bool IsNeedFillData() override;
  // Output buffer and formats back to 16 kHz mono, the channel rings (not the music ring) emptied.
  void Reset();

  // Background music, from the background-music source (any thread).
  void SetBgmPlaying(bool on) { m_bBgmPlaying.store(on, std::memory_order_release); }
  bool IsBgmPlaying() const { return m_bBgmPlaying.load(std::memory_order_acquire); }
  // Appends PCM to the music ring: 0, -1 for null data or 0 bytes, -2 when it does not fit.
  int WriteBgm(const void* data, int bytes);
  int GetBgmBytes();

  int GetSampleRate() const { return m_nSampleRate; }
  int GetChannels() const { return m_nChannels; }
  int GetFrameBytes() const { return m_nFrameBytes; }
  int ChannelBytes(int i) const;

 private:
  // Appends frame bytes of zeros to the current channel when the flags ask for it.
  void FillSilence(uint32_t flags);
  // Converts a buffer's PCM to the mixer format into m_convert; the converted byte count, or -1.
  int Resample(const CDatBuf* buf, int channel);
  void EmptyChannelRings();
  void SetMixerFormat(int rate, int channels);
  bool Counting() const;

  struct Channel {
    audiodsp::ByteRingBuffer ring{kChannelRingBytes};
    bool hasData = false;       // a buffer arrived this tick
    bool silenceFilled = false;  // zeros were added this tick
    int lastRate = 0;
    audiodsp::IDsp* converter = nullptr;  // this channel's own rate converter (its filter state)
  };

  int m_nSampleRate = 16000;
  int m_nChannels = 1;
  int m_nLastSampleRate = 0;
  int m_nLastChannels = 0;
  int m_nFrameBytes = 640;
  int m_nConversions = 0;
  Channel m_ch[kChannels];
  int m_nCurJbIndex = 0;
  int16_t m_slots[kChannels][kSlotBytes / 2] = {};
  int16_t m_music[kSlotBytes / 2] = {};
  int16_t m_convert[kChannelRingBytes / 2] = {};  // one converted buffer
  int16_t m_channelScratch[kChannelRingBytes / 2] = {};

  std::mutex m_bgmLock;  // guards m_bgm
  RingBuffer m_bgm;
  std::atomic<bool> m_bBgmPlaying{false};
  CAudRnd* m_pRender = nullptr;
  uint32_t m_uFillMarker = 0;
  bool m_bFirstFrame = true;
  bool m_bTmwMix = true;
  bool m_bLastEnable = false;
  int m_nPlayValue = 0;
  QoSCount m_nMix, m_nSilence;
};

}  // namespace ZorvanKiv
