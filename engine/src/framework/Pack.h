// The packet node of the capture graph: gathers encoded 20 ms frames into version-4 audio
// packets (lengths before frames, 16-bit first-frame sequence, codec byte, FEC-block bit), marks
// the end of each talk spurt, and reports each frame's capture-to-packet delay to the engine
// statistics. Capture thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/src/format/format.h"
#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

class Pack : public TNode, public IQoSMonitor {
 public:
  static constexpr int kPacketBytes = 9216;
  static constexpr uint8_t kOptionsFec = 'U';    // 0x55
  static constexpr uint8_t kOptionsNoFec = 'T';  // 0x54
  static constexpr uint8_t kEosOptions = 0xC0;
  static constexpr uint32_t kEosSequenceGap = 50;

  Pack();
  ~Pack() override;

  // One encoded frame in; packets (and the end-of-stream buffer) out on output 0.
  int Process(CDatBuf* frame) override;
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  // The packet description from the engine parameters (or the arguments where those are 0).
  void SetV4Para(int sampleRate, int channels);
  // The end-of-stream packet with the member id: 0, or -1 (nothing changes).
  int BuildEosPacket();

  int GetFramesPerPacket() const { return m_nFramesPerPacket; }
  int GetHeaderVersion() const { return m_nHdrVersion; }
  const FmtInfo& GetPacketInfo() const { return m_info; }
  CDatBuf* GetEosBuffer() const { return m_pEos; }

 private:
  bool Counting() const;
  // Closes the packet under construction and sends it; `eos`: closed by an end of stream.
  void SendPacket(bool eos, uint32_t trailer);
  void AppendTimeTrailer(uint32_t value);
  void ReportCaptureDelays();

  struct DelayPair {
    uint32_t captureTime;
    int32_t delay;
  };

  int m_nHdrVersion = 4;
  int m_nFramesPerPacket = 2;
  int m_nFramesInPacket = 0;
  uint32_t m_uFrameSeq = 0;
  bool m_bFecTrailer = true;
  FmtEnc m_enc{};
  FmtInfo m_info{};
  FmtInfo m_eosInfo{};
  int32_t m_nMemberId = -1;
  CDatBuf* m_pPacket = nullptr;
  CDatBuf* m_pEos = nullptr;
  std::vector<DelayPair> m_delays;
  // QoS counters besides the base's (in = frames received, out = packed frames).
  QoSCount m_nEos;
  QoSCount m_nEmpty;
  QoSCount m_nAac;
  QoSCount m_nMult;
};

}  // namespace ZorvanKiv
