// The FEC encoder: groups of voice packets, their redundant packets and the group description.
#include "trans/fec_encoder.h"

#include "trans/trans_util.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

namespace {
LogLimiter g_typeLog;
}  // namespace

void FecEncoder::init() {
  m_requestedType = 2;
  m_currentType = 2;
}

// A new type waits until the last redundant packet of a group is taken, since k and m must not
// change within a group. It applies at once only while the current type is 14, when no group is
// being filled.
int FecEncoder::setFecType(uint32_t type) {
  if (type != 14 && !fecTypeCodes(type)) {
    if (g_typeLog.allow()) transLogf(4, "%s fecType abnormal fecType:%d\n", "[fecInfo]", static_cast<int>(type));
    return kFecError;
  }
  m_requestedType = type;
  if (m_currentType == 14) m_currentType = type;
  return 0;
}

void FecEncoder::setDisabled(bool disabled) {
  m_enabled = true;
  if (disabled) {
    m_enabled = false;
    reset();
  }
}

// Leaves the types, the group id and the redundant sequence alone, so numbering goes on after a
// dropped group.
void FecEncoder::reset() {
  m_longest = 0;
  m_pending = 0;
  m_descriptionCount = 0;
  m_groupCount = 0;
  m_index = 0;
  m_nextRedundant = 0;
  m_ready = false;
}

int FecEncoder::addPacket(const FecStreamId& id, const char* data, uint32_t length, uint16_t seq) {
  if (m_currentType == 14 || !m_enabled || !fecTypeCodes(m_currentType)) return static_cast<int>(m_pending);
  if (!data && length > 0) return static_cast<int>(m_pending);
  if (m_ready) reset();  // the last group's redundancy was not all taken: it is dropped
  m_stream = id;
  const FecTypeInfo info = fecTypeInfo(m_currentType);
  // Into the group, ascending by sequence; a sequence it holds already is ignored.
  uint32_t at = m_groupCount;
  for (uint32_t i = 0; i < m_groupCount; ++i) {
    if (m_group[m_order[i]].seq == seq) return static_cast<int>(m_pending);
    // Sequences compare as plain numbers, so after a wrap 0 sorts before 65535, as in the
    // decoder's map, and positions agree. With 10 and 12 held, 11 gets at = 1 and m_order goes
    // from 0 1 to 0 2 1.
    if (m_group[m_order[i]].seq > seq && at == m_groupCount) at = i;
  }
  const uint32_t now = nowMs();
  if (m_groupCount == 0) m_groupStart = now;
  // Slots fill in arrival order; the order list keeps them ascending by sequence.
  for (uint32_t i = m_groupCount; i > at; --i) m_order[i] = m_order[i - 1];
  m_order[at] = m_groupCount;
  GroupPacket& p = m_group[m_groupCount];
  p.seq = seq;
  p.tick = now;
  p.data.set(data, length);
  ++m_groupCount;
  if (length > m_longest) m_longest = length;
  m_index = m_groupCount % info.k;
  if (m_groupCount < info.k) return static_cast<int>(m_pending);

  // The group is complete.
  m_ready = true;
  m_nextRedundant = 0;
  // A group that took longer than kMaxGroupAgeMs to fill is dropped whole, its last packet
  // included.
  if (seqNewer32(now, m_groupStart + kMaxGroupAgeMs)) {
    reset();
    return 0;
  }
  m_pending = info.m;
  const FecBuffer* in[kFecMaxData];
  for (uint32_t i = 0; i < m_groupCount; ++i) {
    const GroupPacket& g = m_group[m_order[i]];
    in[i] = &g.data;
    m_description[i] = {g.seq, static_cast<uint16_t>(g.data.size())};
  }
  m_descriptionCount = m_groupCount;
  m_groupCount = 0;
  // Codes to m_longest, which may be cleared only afterwards: packets of 40, 60 and 50 bytes give
  // 60-byte redundant strings.
  if (m_codec.encode(in, m_longest, m_currentType, m_redundant) != 0) {
    reset();
    return 0;
  }
  // Raised only after coding worked, so a group that failed or grew too old uses up no id.
  ++m_groupId;
  m_longest = 0;
  m_index = 0;
  return static_cast<int>(m_pending);
}

// Returns how many remain after this one: 2, 1, 0 for m = 3. With none left it also returns 0, so
// the count from addPacket tells how many to fetch.
int FecEncoder::GetRedundantPkt(PRedundant& out) {
  if (!m_ready || m_pending == 0) return 0;
  out.seq = m_redundantSeq;
  out.mid = m_stream.mid;
  out.rid = m_stream.rid;
  out.streamId = m_stream.streamId;
  // Each packet of the group carries this as minSeq, from which the decoder gets the position k +
  // (seq - minSeq).
  if (m_nextRedundant == 0) m_firstRedundantSeq = m_redundantSeq;
  out.groupId = static_cast<uint16_t>(m_groupId);
  out.minSeq = m_firstRedundantSeq;
  out.fecAlgo = static_cast<uint8_t>(m_currentType);
  assignMapU16U16(out.group, m_description, m_descriptionCount);
  FecBuffer& r = m_redundant[m_nextRedundant];
  out.data.assign(reinterpret_cast<const char*>(r.data()), r.size());
  r.clear();
  ++m_nextRedundant;
  --m_pending;
  if (m_pending == 0) {
    m_descriptionCount = 0;
    if (m_requestedType != m_currentType) m_currentType = m_requestedType;
    reset();
  }
  ++m_redundantSeq;
  return static_cast<int>(m_pending);
}

}  // namespace trans
}  // namespace ostrin
