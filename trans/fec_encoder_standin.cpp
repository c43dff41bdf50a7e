// Stand-in for the FEC encoder, replaced by the transport's FEC coding: it keeps the requested
// type and the sender's enable switch but makes no redundant packets (every group is type 14).
#include "trans/fec_encoder.h"

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

void FecEncoder::init() {
  m_requestedType = 2;
  m_currentType = 2;
}

int FecEncoder::setFecType(uint32_t type) {
  if (type < 1 || type > 14) {
    transLogf(4, "%s fecType abnormal fecType:%d\n", "[fecInfo]", static_cast<int>(type));
    return -10000;
  }
  m_requestedType = type;
  if (m_currentType == 14) m_currentType = type;
  return 0;
}

void FecEncoder::setDisabled(bool disabled) { m_enabled = !disabled; }

int FecEncoder::addPacket(const FecStreamId&, const char* data, uint32_t length, uint16_t seq) {
  m_lastPacket.assign(data ? data : "", data ? length : 0);
  m_lastSeq = seq;
  return 0;
}

int FecEncoder::GetRedundantPkt(PRedundant&) { return 0; }

}  // namespace trans
}  // namespace ostrin
