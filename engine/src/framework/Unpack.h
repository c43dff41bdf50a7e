// Sits between a channel's FEC unwrapper and its jitter buffer: parses each packet's audio
// header, keeps a stream descriptor that matches the packet's codec, channels and sample rate,
// and sends every frame of the packet as its own buffer (sharing the packet's block), numbered
// with the frame tick that the jitter buffer orders by.
//
// Runs where the demultiplexer runs; no lock of its own.
#pragma once
#include <cstdint>

#include "engine/src/format/format.h"
#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

class CParStrmType;

class Unpack : public TNode, public IQoSMonitor {
 public:
  static constexpr int32_t kFormatFailed = static_cast<int32_t>(0x80000000u);

  Unpack();
  ~Unpack() override;

  int Process(CDatBuf* buf) override;
  // Commands end here.
  int DoCmd(CDatBuf*) override { return 0; }
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  // Bitrate the descriptor is made with for a codec number and channel count.
  static int BitrateFor(int codecNumber, int channels, int sampleRate);
  // The time value that the sender's packer put behind the frame list (0 when there is none).
  // The FEC block of a packet that carries one is never read as such a value.
  static uint32_t ReadTimeTrailer(const FmtFrame& frm);

  CParStrmType* GetStreamType() const { return m_pType; }

 private:
  int CheckFormatChange(const FmtFrame& frm);
  void ReleaseHold();
  void Count(QoSCount* counter);

  CDatBuf* m_pHeld = nullptr;
  CParStrmType* m_pType = nullptr;
  int m_nCodec = -1;
  int m_nChannels = -1;
  int m_nRateIdx = -1;
  int m_nBitrate = 0;
  int m_nCountdown = 8;
  QoSCount m_nQosEos, m_nQosFrame, m_nQosBad, m_nQosDrop;
};

}  // namespace ZorvanKiv
