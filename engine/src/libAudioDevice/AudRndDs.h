// The render device node "AudRndDs": plays 16-bit PCM through a looping render buffer of one
// second, keeps its own write position in that ring, decides when the engine may or must deliver
// the next frame, starts playback after an 80 ms prebuffer, stops after a second of silence,
// restarts the device when it stalls, and feeds the echo canceller's far-end buffer with exactly
// what is played. All operations run on the render thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/frame_clock.h"
#include "platform/sound/card.h"

namespace ZorvanKiv {

class AudRndDs : public CAudRnd {
 public:
  AudRndDs();
  ~AudRndDs() override;

  int Init() override;
  int Uninit() override;
  bool Start() override;
  bool Stop() override;
  bool CanFillData() override;
  bool IsNeedFillData() override;
  int GetBufLen() override;
  bool SetFormat(int rate, int channels) override;
  void EnableOutput(bool on) override;
  int WriteToDevice(const uint8_t* data, int bytes, int* queued, int silent) override;
  int FillSilence(uint32_t flags) override;
  int SetVolume(int volume) override;

  // Figures of the ring (for the engine's statistics and the tests).
  uint32_t BufferBytes() const { return m_uBufferBytes; }
  uint32_t CanFillLevel() const { return m_uCanFillLevel; }
  uint32_t NeedFillLevel() const { return m_uNeedFillLevel; }
  uint32_t BytesPerMs() const { return m_uBytesPerMs; }
  uint32_t WritePos() const { return m_uWritePos; }
  // One position sync: bytes queued in the ring ahead of the play cursor.
  int DSOSyncPositions(int* queued);

 private:
  void ResetPositions();
  void SyncFarEnd();
  void AEC_SyncPlayCaptureDelay();
  void FinalPlay();
  void Flush();
  uint32_t GetDsStatus();
  void ReportError(const char* step, int code, int result);
  int LockRegion(uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2, uint32_t* n2);

  std::unique_ptr<platform::sound::PlaybackDevice> m_directSound;
  std::unique_ptr<platform::sound::RenderBuffer> m_playBuffer;
  uint32_t m_uBytesPerMs = 0;
  int m_nSilentWrites = 0;
  uint32_t m_uBufferBytes = 0;
  uint32_t m_uCanFillLevel = 0;
  uint32_t m_uNeedFillLevel = 0;
  int m_nStatusFailures = 0;
  int m_nFillRefusals = 0;
  uint32_t m_uWritePos = 0;
  uint32_t m_uLastWriteCursor = 0;
  uint32_t m_uLastPlayCursor = 0;
  bool m_bFinalPlayDone = false;
  std::vector<std::string> m_reportedSteps;
  uint32_t m_uPlayCursor = 0;
  uint32_t m_uWriteCursor = 0;
  int m_nBlockAlign = 2;
  FrameClock m_silenceFrames;
  std::vector<uint8_t> m_realign;  // the re-alignment block, kept between uses
};

// A new render device node (null when it cannot be made).
AudRndDs* CreateAudRndDs();

}  // namespace ZorvanKiv
