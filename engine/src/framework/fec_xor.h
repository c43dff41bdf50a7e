// The packet FEC's erasure code: one XOR parity packet over a group of up to six data packets
// of at most 1024 bytes each. Slots 0 to n - 1 hold the data packets, slot n the parity.
#pragma once
#include <cstdint>

namespace ZorvanKiv {

constexpr int RED_CALC_DATA_LEN = 1024;

class fec {
 public:
  virtual ~fec() = default;
  // flags[i] (its low byte) marks slot i as missing, for every slot of the group.
  virtual void SetErasures(const int* flags) = 0;
  virtual bool setData(int idx, const uint8_t* data, int len) = 0;
  virtual bool GetData(int idx, uint8_t* out, int len) = 0;
  virtual bool encoding() = 0;
  virtual bool decoding() = 0;
  virtual void Clear() = 0;
  virtual void SetDataLen(int len) = 0;
  virtual bool SetFecNMParam(int n, int m) = 0;
};

class XorCode : public fec {
 public:
  static constexpr int kSlots = 7;

  XorCode(int n, int m, int dataLen);
  void SetErasures(const int* flags) override;
  // Clears the slot, then copies len bytes (len <= 0 copies nothing).
  bool setData(int idx, const uint8_t* data, int len) override;
  bool GetData(int idx, uint8_t* out, int len) override;
  // Parity of the data slots over the data length into slot n.
  bool encoding() override;
  // Rebuilds the one erased slot of the group (zero-padded to 1024 bytes); false and nothing
  // changed when none or more than one is erased.
  bool decoding() override;
  void Clear() override;
  // 0..1024 bytes; other lengths are refused.
  void SetDataLen(int len) override;
  // 1 <= n <= 6 and m = 1; otherwise false and the old values stay.
  bool SetFecNMParam(int n, int m) override;

  int GetN() const { return m_n; }
  int GetM() const { return m_m; }

 private:
  bool GroupFits() const;

  int m_n;
  int m_m;
  int m_dataLen;
  uint8_t m_slots[kSlots][RED_CALC_DATA_LEN];
  uint8_t m_erased[kSlots];
};

}  // namespace ZorvanKiv
