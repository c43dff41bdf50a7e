// The resampling node "ResamplePrep": converts PCM buffers in place to a target sample rate and
// channel count and passes them on. The capture thread holds one behind each capture source, the
// render thread one per receive channel, and the background-music source one that it calls
// directly (ConvertTo). Channel conversion uses the audio utility, rate conversion a sample-rate
// converter of the DSP library that keeps its filter state from frame to frame, so one node
// serves one stream. Runs on its owner's thread.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

namespace audiodsp {
class IDsp;
}

namespace ZorvanKiv {

class CResamplePrep : public TNode, public IQoSMonitor {
 public:
  CResamplePrep();
  ~CResamplePrep() override;

  // -1 for a null buffer or a node without engine context; otherwise converts a buffer whose
  // format differs from the target and passes it on (end of stream untouched); 0.
  int Process(CDatBuf* buf) override;
  // "ResamplePrep" answers 4004 (data: rate, channels); other ids for it: -1, not passed on.
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  // A valid format that differs from the target releases the converter and becomes the target:
  // true. An invalid one is counted and refused (false).
  bool SetTarget(int rate, int channels);
  // Converts buf, whose PCM is (rate, channels), to the target: 0, or -1 (buf unchanged).
  int Convert(CDatBuf* buf, int rate, int channels);
  // SetTarget, then Convert when buf's format pair differs; -1 only for a null buffer.
  int ConvertTo(CDatBuf* buf, int rate, int channels);

  int GetTargetRate() const { return m_nRate; }
  uint32_t ConvertedCount() const { return m_nConverted; }
  uint32_t SetupFailures() const { return m_nSetupFailures; }
  uint32_t ConverterErrors() const { return m_nConverterErrors; }
  uint32_t InvalidFormats() const { return m_nInvalid; }

 private:
  void ReleaseConverter();
  bool GrowScratch(size_t bytes);

  int m_nRate = 16000;
  int m_nChannels = 1;
  audiodsp::IDsp* m_pConverter = nullptr;
  std::vector<int16_t> m_scratch;  // grows to the largest frame seen, then is reused
  uint32_t m_nConverted = 0;
  uint32_t m_nSetupFailures = 0;
  uint32_t m_nConverterErrors = 0;
  uint32_t m_nInvalid = 0;
  QoSCount m_nEos;
};

}  // namespace ZorvanKiv
