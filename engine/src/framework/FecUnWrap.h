// The first node of each receive channel: reads the FEC block that the sender's FEC node put
// behind every packet, keeps the last 15 data and parity packets of the channel's sender and,
// when a parity packet arrives, rebuilds the one missing data packet of its group with the XOR
// code. The rebuilt packet is sent on before the packet that carried the parity; every received
// packet is passed on as well, with its trailer (the header reader stops at its zero byte).
//
// Runs where the demultiplexer runs; no lock of its own.
#pragma once
#include <cstdint>

#include "engine/src/framework/fec_xor.h"
#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

class FecUnWrap : public TNode, public IQoSMonitor {
 public:
  static constexpr int kSlots = 15;
  static constexpr int kDataLen = RED_CALC_DATA_LEN;

  struct Slot {
    uint8_t data[kDataLen];
    int length;
    uint32_t sender;
    uint8_t generation;
    uint8_t index;
    uint8_t kind;  // 0 data, 1 parity, 255 empty or used
    uint32_t ts0;
    int algo;
  };
  enum SlotKind : uint8_t { kData = 0, kParity = 1, kUnused = 255 };

  FecUnWrap();
  ~FecUnWrap() override;

  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;

  void SetEnableFec(bool on);
  void SetFecAlgo(int algo);
  // Fills entry i (i < 4) of the five columns of the engine's FEC table (stride 8).
  void GetFecStat(uint32_t* table, int i, bool reset);
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  bool IsEnabled() const { return m_bEnable; }
  int GetAlgo() const { return m_nAlgo; }
  int GetN() const { return m_n; }
  uint32_t GetRepaired() const { return m_nRepaired; }
  uint32_t GetParityReceived() const { return m_nParity; }
  uint32_t GetRepairFailures() const { return m_nRepairFailed; }
  uint32_t GetNotNeeded() const { return m_nNotNeeded; }
  uint32_t GetAlgoErrors() const { return m_nAlgoErrors; }

 private:
  bool AddPacket(CDatBuf* buf);
  bool StripBlock(CDatBuf* buf, uint8_t* data, int* len);
  bool IsExistPacket(uint32_t sender, uint8_t generation, uint8_t index) const;
  void StoreSlot(const uint8_t* data, int len, uint32_t sender, uint8_t gen, uint8_t idx, uint8_t kind,
                 uint32_t ts0, int algo);
  bool DoRepair(uint8_t generation, CDatBuf* trigger);
  void ClearGroup(uint32_t sender, uint8_t generation);
  void ClearSlots();
  void Count(QoSCount* counter);

  bool m_bEnable = true;
  int m_nAlgo = 2;
  int m_nGroupAlgo = 2;
  int m_n = 3;
  int m_m = 1;
  XorCode* m_pCode;
  Slot* m_slots;  // kSlots entries
  int m_nRing = 0;
  int m_erasures[XorCode::kSlots] = {};
  uint8_t m_work[kDataLen] = {};
  uint32_t m_nRepaired = 0;
  uint32_t m_nParity = 0;
  uint32_t m_nRepairFailed = 0;
  uint32_t m_nNotNeeded = 0;
  uint32_t m_nAlgoErrors = 0;
  QoSCount m_nQosEos;
};

}  // namespace ZorvanKiv
