// The echo-canceller node "AEC", a member of the capture pre-processing node, which calls its
// Process once per captured frame. It takes 20 ms of the far-end reference (what the speaker
// played, from the far-end buffer) per frame, runs the canceller of the far end's echo mode over
// the near-end frame and replaces the frame's samples with the result. Echo modes: 0 none, 1 the
// adaptive canceller, 2 the block canceller, 3 the block canceller with residual echo reduction.
// Everything but the echo figure runs on the capture thread.
#pragma once
#include <cstdint>
#include <vector>

#include "audiodsp/dsp.h"
#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/tnode.h"

struct AecInstance;

namespace ZorvanKiv {

class CAEC : public TNode {
 public:
  static constexpr int kBlockFrame = 320;   // block canceller frame: 20 ms at 16 kHz
  static constexpr int kCoreFrame = 160;    // adaptive canceller frame: 10 ms at 16 kHz
  static constexpr int kGainBins = 257;     // residual echo reduction gains

  CAEC();
  ~CAEC() override;

  // -1 for a null buffer, a missing far end or an unsupported rate; otherwise 0 (the frame then
  // holds the cancelled samples, or is unchanged while nothing was processed).
  int Process(CDatBuf* buf) override;
  // "AEC" answers 4033, 4036, 5010, 5011, 5012; other ids for it: -1, not passed on.
  int DoCmd(CDatBuf* buf) override;

  // Makes the canceller of the far end's echo mode for `rate` (1 when ready, else 0).
  int Init(int rate);
  void Release();
  // On: the far end is enabled; off: the canceller runs two more frames.
  void SetEnable(bool on);
  bool IsEnabled() const { return m_bEnabled; }
  // Only 8000 and 16000 Hz (-1 otherwise); a new rate makes the canceller again.
  int SetRate(int rate);
  // Residual echo reduction of one 640-byte frame in place (echo mode 3): the canceller's result,
  // else -1.
  int DoVpReR(int16_t* frame, int reserved, int bytes, float* gains);
  // The echo figure of the canceller in use: its average ERLE (mode 1) or the block canceller's
  // statistic (modes 2, 3); 0 without a canceller.
  int GetErle();
  bool IsInited() const { return m_bInited; }
  void SetFarEnd(CECFarEnd* farEnd) { m_pFarEnd = farEnd; }
  CECFarEnd* GetFarEnd() const { return m_pFarEnd; }
  int GetRate() const { return m_nRate; }
  int TailFrames() const { return m_nTailFrames; }
  // Whether a canceller is held (either kind).
  bool HasCanceller() const { return m_pAec || m_bBlock; }

  // The process-wide echo figure that the engine statistics read (reset clears it).
  static int TakeEchoFigure(bool reset);

 private:
  void CancelEcho(CDatBuf* buf, int rate, int channels);

  audiodsp::DspStatRecord m_stat = {};
  bool m_bEnabled = false;
  int m_nTailFrames = 0;
  int m_nRate = 16000;
  int m_nChannels = 0;
  AecInstance* m_pAec = nullptr;  // echo mode 1
  bool m_bBlock = false;          // echo modes 2, 3: the process-wide block canceller is held
  int m_nBlockMode = 0;
  CECFarEnd* m_pFarEnd = nullptr;
  std::vector<float> m_near, m_out;  // 4 x 10 ms each
  std::vector<int16_t> m_blockOut;    // one block-canceller frame
  bool m_bInited = false;
  int m_nReportLevel = 0;
};

}  // namespace ZorvanKiv
