// The loopback capture node "AudCapLoopBack": captures what the computer plays (the mix of the
// default playback endpoint) so that the engine can send system sound instead of, or beside,
// the microphone. The mix comes as 16-bit PCM at the endpoint's rate and channels, collected
// into whole 20 ms frames. Runs on the capture thread.
#pragma once
#include <memory>
#include <vector>

#include "engine/src/framework/aud_cap.h"
#include "engine/src/framework/frame_clock.h"
#include "platform/sound/card.h"

namespace ZorvanKiv {

class CAudCapLoopBack : public CAudCap {
 public:
  static constexpr int kMaxAccumBytes = 576000;

  CAudCapLoopBack();
  ~CAudCapLoopBack() override;

  int DoCmd(CDatBuf* buf) override;
  bool Start() override;
  bool Stop() override;
  int Init() override;
  int UnInit() override;
  bool SetFormat(int rate, int channels, int bits) override;
  int Resume() override;
  int Pause() override;
  int FillBuffer(uint8_t* data, int capacity, int* pending) override;
  int GetBufLen() override;

  const platform::sound::WaveFormat& MixFormat() const { return m_mixFormat; }
  int AccumCapacity() const { return m_nAccumCapacity; }

 private:
  int GetCurrentRenderDeviceClient();
  int ConsultFormat();

  std::unique_ptr<platform::sound::AudioClient> m_audioClient;
  platform::sound::WaveFormat m_mixFormat;
  bool m_bHaveMixFormat = false;
  std::unique_ptr<platform::sound::LoopbackCapture> m_captureClient;
  std::unique_ptr<platform::sound::AudioClock> m_audioClock;
  int m_nPendingBytes = 0;
  std::vector<uint8_t> m_accumBuffer;
  int m_nAccumCapacity = 0;
  bool m_bAccumSized = false;
  FrameClock m_frames;
};

// A new loopback node on systems of major version 6 and later; null otherwise.
CAudCapLoopBack* CreateAudCapLoopBack(uint32_t majorVersion);

}  // namespace ZorvanKiv
