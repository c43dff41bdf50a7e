// The capture node base: the first node of the capture graph. Each 20 ms tick it pulls one
// frame of PCM from its source (the subclass: microphone, loopback, background music), stamps
// it with format, time and delay, applies the gains and hands it to output 0. It also opens and
// closes the source when the requested microphone state changes and restarts the device on
// command. All operations run on the capture thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/libAudioDevice/IDevice.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

// Receives every captured frame while its switch is on (the key-voice tap).
class ICaptureTap {
 public:
  virtual ~ICaptureTap() = default;
  virtual void OnCapture(const uint8_t* data, int bytes) = 0;
};

// The DC notch that device captures pass: one second-order section per channel (the first two
// channels of interleaved 16-bit samples). state holds two floats per channel.
void HumFilter(int16_t* pcm, int bytes, int channels, float state[2][2]);

class CAudCap : public TNode, public IQoSMonitor {
 public:
  // Results of Process.
  enum { kFrameOut = 0, kFrameMorePending = 2, kNothingRead = 4, kNoBuffer = -1, kNotStarted = -9, kSourceFailed = -10 };

  explicit CAudCap(const char* name);
  ~CAudCap() override;

  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;

  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual int Init() = 0;
  virtual int UnInit() = 0;
  virtual int EnableOutput(bool on);
  virtual bool EnableCapTap(bool on);
  virtual bool SetFormat(int rate, int channels, int bits) = 0;
  virtual int SetEnableState(int state);
  virtual int EnableBluetooth(bool on);
  virtual int SetRenderNode(CAudRnd*) { return 0; }
  virtual int Resume() = 0;
  virtual int Pause() = 0;
  // Bytes read into data (one frame), 0 when none waits, negative on failure (-9: the source
  // changed under us). *pending: bytes still waiting in the device.
  virtual int FillBuffer(uint8_t* data, int capacity, int* pending) = 0;
  virtual int GetBufLen() = 0;
  virtual CECFarEnd* SetCapParam(CECFarEnd* farEnd);
  virtual int GetDeviceIndex() { return m_nDeviceIndex; }
  virtual bool IsStarted() const { return m_bStarted.load(); }
  // A microphone (not loopback or background music): the hum filter and the microphone gain apply.
  virtual bool IsDeviceCapture() const { return false; }

  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  int MicOpt();
  int RestartCapture();
  void NotifyDeviceState(int state);
  int GetCaptureDeviceId(GUID* out);
  void ReadEnableTime(EnableTimeRecord::Info* out, bool reset) { m_enableTime.Read(out, reset); }
  void SetCapTap(ICaptureTap* tap) { m_pCapTap = tap; }
  void SetBgmLink(void* p) { m_pBgmLink = p; }
  void* GetBgmLink() const { return m_pBgmLink; }
  int SendEos();

  bool IsOutputEnabled() const { return m_bOutputEnabled.load(); }
  bool RequestedMic() const { return m_bRequestedMic; }
  int GetSampleRate() const { return m_nSampleRate; }
  int GetChannels() const { return m_nChannels; }
  int GetFrameBytes() const { return m_nFrameBytes; }
  float GetMicGain() const { return m_fMicGain; }
  float GetSourceGain() const { return m_fSourceGain; }
  int CapturedMs() const { return m_nCapturedMs; }

 protected:
  int ProcessingMode() const;
  void UpdateEnabledTime();
  void TimeFill();

  static constexpr int kDefaultRate = 48000;
  static constexpr int kDefaultChannels = 2;

  // Capture format, written by the subclass.
  int m_nSampleRate = 0;
  int m_nChannels = 0;
  int m_nBytesPerMs = 0;
  int m_nFrameBytes = 0;
  std::atomic<bool> m_bOutputEnabled{false};
  std::atomic<bool> m_bStarted{false};
  bool m_bMorePending = false;
  bool m_bRequestedMic = false;
  TraceKey m_pendingTrace;
  EnableTimeRecord m_enableTime;
  CECFarEnd* m_pFarEnd = nullptr;
  int m_nDeviceIndex = -1;
  bool m_bCompatibleMode = false;

 private:
  QoSCount m_nBad;
  QoSCount m_nEos;
  // The enabled time of the report: brought up to date by the capture thread at each pull and by
  // the collector's thread when it asks for the report.
  std::atomic<uint32_t> m_uLastEnabledUpdate{0};
  std::atomic<uint64_t> m_uEnabledMs{0};
  float m_hum[2][2] = {};
  int m_nCapturedMs = 0;
  int m_nFillCalls = 0;
  int m_nNormalIntervals = 0;
  bool m_bIntervalReported = false;
  float m_fMicGain = 1.0f;
  float m_fSourceGain = 1.0f;
  ICaptureTap* m_pCapTap = nullptr;
  bool m_bCapTap = false;
  void* m_pBgmLink = nullptr;
};

}  // namespace ZorvanKiv
