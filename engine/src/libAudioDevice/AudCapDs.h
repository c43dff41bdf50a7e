// The microphone capture node "AudCapDs": each capture tick copies one 20 ms frame out of a
// looping capture buffer of three seconds, skips ahead when it falls too far behind, restarts
// the device in a compatibility format where that is known to help, and tells the echo
// canceller's far-end buffer when it starts and when it drops audio. Runs on the capture thread.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/src/framework/aud_cap.h"
#include "engine/src/framework/frame_clock.h"
#include "platform/sound/card.h"

namespace ZorvanKiv {

class CAudCapDs : public CAudCap {
 public:
  CAudCapDs();
  ~CAudCapDs() override;

  bool Start() override;
  bool Stop() override;
  int Init() override;
  int UnInit() override;
  bool SetFormat(int rate, int channels, int bits) override;
  int Resume() override;
  int Pause() override;
  int FillBuffer(uint8_t* data, int capacity, int* pending) override;
  int GetBufLen() override;
  bool IsDeviceCapture() const override { return true; }

  int BufferBytes() const { return m_nBufferBytes; }
  int ReadPos() const { return m_nReadPos; }
  int OverflowCount() const { return m_nOverflowCount; }
  bool CompatibleMode() const { return m_bCompatibleMode; }

 private:
  void ReportError(const char* step, int code, int result);
  int TestFrame(uint8_t* data, int capacity);

  std::unique_ptr<platform::sound::CaptureDevice> m_captureDevice;
  std::unique_ptr<platform::sound::CaptureBuffer> m_captureBuffer;
  int m_nBufferBytes = 0;
  int m_nReadPos = 0;
  bool m_bInitialized = false;
  int m_nOverflowCount = 0;
  bool m_bForcedCompatible = false;
  std::vector<std::string> m_reportedSteps;
  int m_nBlockAlign = 2;
  FrameClock m_frames;
  uint32_t m_uStartTime = 0;
};

CAudCapDs* CreateAudCapDs();

}  // namespace ZorvanKiv
