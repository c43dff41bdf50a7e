/*
 * Rebuilds one lost packet of a group by XOR, working in fixed slots held inside the object. A
 * sender loads the data slots with setData, calls encoding and reads slot n. A receiver loads what
 * arrived, marks the missing slot through SetErasures, calls decoding and reads that slot back.
 * Both directions depend on the same group shape and data length, and there is no locking here.
 */
#include "engine/src/framework/fec_xor.h"

#include <cstring>

#include "utils/src/log/log.h"

namespace ZorvanKiv {

XorCode::XorCode(int n, int m, int dataLen) : m_n(n), m_m(m), m_dataLen(0) {
  // A refused length leaves the initial 0 in place.
  SetDataLen(dataLen);
  Clear();
  if (m >= 2) LOGW("warnning, the xor ,only support 1 red packet, rednum=%d", m);
}

// The group must fit the fixed slots; the nodes construct with (8, 1) and set (3, 1) at once.
bool XorCode::GroupFits() const { return m_n >= 1 && m_m >= 1 && m_n + m_m <= kSlots; }

void XorCode::SetErasures(const int* flags) {
  if (!flags || !GroupFits()) return;
  for (int i = 0; i < m_n + m_m; ++i) m_erased[i] = static_cast<uint8_t>(flags[i] & 0xFF);
}

bool XorCode::setData(int idx, const uint8_t* data, int len) {
  if (idx < 0 || idx >= m_n + m_m || idx >= kSlots || len > RED_CALC_DATA_LEN || (len > 0 && !data)) {
    LOGE("setdata, but pkid is %d >= %d num, or len>RED_CALC_DATA_LEN,len=%d", idx, m_n + m_m, len);
    return false;
  }
  // Zeroing the whole slot pads a short packet, so packets of different lengths can be XORed
  // together.
  std::memset(m_slots[idx], 0, RED_CALC_DATA_LEN);
  if (len > 0) std::memcpy(m_slots[idx], data, static_cast<size_t>(len));
  return true;
}

bool XorCode::GetData(int idx, uint8_t* out, int len) {
  if (idx < 0 || idx >= m_n + m_m || idx >= kSlots || len > RED_CALC_DATA_LEN || (len > 0 && !out)) {
    LOGE("getdata, but pkgid=%d is invalid or len=%d >RED_CALC_DATA_LEN", idx, len);
    return false;
  }
  if (len > 0) std::memcpy(out, m_slots[idx], static_cast<size_t>(len));
  return true;
}

bool XorCode::encoding() {
  if (!GroupFits()) return false;
  uint8_t* parity = m_slots[m_n];
  // Bytes beyond m_dataLen never enter the parity, so the length must cover the longest packet.
  std::memset(parity, 0, static_cast<size_t>(m_dataLen));
  for (int s = 0; s < m_n; ++s) {
    const uint8_t* d = m_slots[s];
    for (int i = 0; i < m_dataLen; ++i) parity[i] ^= d[i];
  }
  return true;
}

bool XorCode::decoding() {
  int erased = 0;
  int last = -1;
  // With (8, 1), 9 slots exceed 7, so nothing is scanned and decoding fails.
  const int slots = GroupFits() ? m_n + m_m : 0;
  for (int s = 0; s < slots; ++s) {
    if (m_erased[s]) {
      ++erased;
      last = s;
    }
  }
  if (erased != 1) {
    LOGE("there no err to decoding, or err num big then xor ability 1, errcol=%d, errnum=%d", last, erased);
    return false;
  }
  uint8_t* out = m_slots[last];
  std::memset(out, 0, RED_CALC_DATA_LEN);
  // With n = 3 and slot 1 erased, slots 0, 2 and 3 XOR to packet 1, because the parity holds all
  // three.
  for (int s = 0; s < slots; ++s) {
    if (s == last) continue;
    const uint8_t* d = m_slots[s];
    for (int i = 0; i < m_dataLen; ++i) out[i] ^= d[i];
  }
  return true;
}

void XorCode::Clear() {
  std::memset(m_erased, 0, sizeof(m_erased));
  std::memset(m_slots, 0, sizeof(m_slots));
}

void XorCode::SetDataLen(int len) {
  if (len < 0 || len > RED_CALC_DATA_LEN) {
    LOGE("xor data length %d is outside 0..%d", len, RED_CALC_DATA_LEN);
    return;
  }
  m_dataLen = len;
}

bool XorCode::SetFecNMParam(int n, int m) {
  if (n < 1 || n > 6 || m != 1) {
    LOGE("SetRealFecParam someparam failed, n=%d, m=%d, datalen=%d", n, m, m_dataLen);
    return false;
  }
  // Stored packets and erasure marks stay, but the parity slot moves with n.
  m_n = n;
  m_m = m;
  return true;
}

}  // namespace ZorvanKiv
