// The FEC node of the capture graph: groups consecutive voice packets into groups of n, keeps
// one XOR parity packet per group and appends to every packet its FEC block: a 5-byte trailer
// that places it in its group and, on the first packet of the next group, the parity packet of
// the group before with its own trailer. Capture thread only.
//
// FEC block behind the packet (16-bit block lengths little-endian):
//   data packet:            00 10 05 00 | trailer(5) | 09 00 | 08
//   with the parity packet: 00 11 L(2) | trailer(5) | parity | parity trailer(5) | L+4 (2) | 08,
//                           L = 10 + parity length
//   FEC off:                00 01 00 08
// Trailer: 00 | offset (16-bit big-endian) | index << 4 | generation | algorithm << 4 | kind.
#pragma once
#include <cstdint>

#include "engine/src/framework/fec_xor.h"
#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

class FecWrap : public TNode, public IQoSMonitor {
 public:
  static constexpr int kTrailerBytes = 5;
  static constexpr uint8_t kKindData = 2;
  static constexpr uint8_t kKindParity = 4;
  static constexpr uint8_t kItemData = 0x10;
  static constexpr uint8_t kItemParity = 0x11;
  static constexpr uint8_t kEndMark = 0x08;

  FecWrap();
  ~FecWrap() override { LeaveStages(); }

  int Process(CDatBuf* packet) override;
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  void SetEnableFec(bool on);
  // Algorithms 3, 2 and 1 protect groups of 2, 3 and 4 packets; any value starts a new group.
  void SetFecAlgo(int algo);

  bool IsFecEnabled() const { return m_bEnable; }
  int GetGroupSize() const { return m_n; }

 private:
  bool Counting() const;
  void NextGroup();
  // Stores the packet (with its data trailer) in the group: 1 when it completed the group.
  int AddToGroup(const uint8_t* bytes, int len);
  // The parity packet pending for the packet being sent, in m_parity: true when one is.
  bool GetRedundant();

  bool m_bEnable = true;
  int m_nAlgo = 2;
  int m_n = 3;
  int m_m = 1;
  int m_nIndex = 0;
  int m_nGeneration = 0;
  bool m_bParityPending = false;
  int m_nNextParity = 0;
  int m_nGroupLen = 0;
  int m_nParityLen = 0;
  uint8_t m_parity[RED_CALC_DATA_LEN] = {};
  XorCode m_code{8, 1, RED_CALC_DATA_LEN};
  QoSCount m_nEos;
  QoSCount m_nBad;
};

}  // namespace ZorvanKiv
