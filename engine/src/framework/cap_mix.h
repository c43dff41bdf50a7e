// The capture mixer "CapMix": joins the frames that the capture sources of one capture tick
// deliver (microphone after pre-processing, loopback capture, background music) into one frame.
// Output 0 feeds the encoding chain, output 1 the recorder. The capture thread calls Process for
// each source buffer during the tick and Flush once at its end; everything runs on that thread.
#pragma once
#include <cstdint>

#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

class CapMix : public TNode, public IQoSMonitor {
 public:
  static constexpr int kSilenceBytes = 640;  // 20 ms of 16 kHz mono

  CapMix();
  ~CapMix() override;

  // One source buffer of this tick: -1 for a null buffer, else 0.
  int Process(CDatBuf* buf) override;
  // The end of the tick: hands the joined frame on (or, with the microphone off, silence to the
  // recorder). -1 when the silence buffer cannot be had, else 0.
  int Flush();
  // "CapMix" answers 4003 (microphone switch) and 4005; other ids for it: -1, not passed on.
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  bool IsEnabled() const { return m_bEnabled; }
  uint32_t MixCount() const { return m_nMix; }

 private:
  // The output holds a copy of src's payload and its attributes (its own block, so that mixing
  // never writes into a block a source still shares).
  bool TakeInto(const CDatBuf* src);
  void ClearOutput();

  CDatBuf* m_pOut = nullptr;
  CDatBuf* m_pSilence = nullptr;
  int m_nTickBuffers = 0;
  uint32_t m_nFrames = 0;
  bool m_bEosPending = false;
  bool m_bEnabled = false;
  uint32_t m_nFirst = 0, m_nSecond = 0;
  QoSCount m_nMix, m_nEosIn, m_nEosOut;
};

}  // namespace ZorvanKiv
