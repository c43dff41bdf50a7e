// The FEC decoder: the packet cache, the groups rebuilt from redundant packets, and restore.
#include "trans/fec_decoder.h"

#include <cinttypes>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
LogLimiter g_argLog;
LogLimiter g_groupLog;
LogLimiter g_dupLog;
}  // namespace

// The sum is taken in 64 bits, so large ids cannot wrap it before the modulo. Voice and redundant
// packets share the buckets.
uint32_t FecDecoder::bucketOf(const FecStreamId& src, uint32_t seq) {
  return static_cast<uint32_t>((static_cast<uint64_t>(src.mid) + src.streamId + seq) % kBuckets);
}

FecDecoder::Cached* FecDecoder::find(const FecStreamId& src, uint8_t kind, uint32_t seq) {
  for (Cached& c : m_cache[bucketOf(src, seq)]) {
    if (c.used && c.kind == kind && c.seq == seq && c.src == src) return &c;
  }
  return nullptr;
}

// A packet already cached under the same stream, kind and sequence stays as it is and keeps its
// age. Evicting the oldest of a full bucket can take a packet that an open group still counts as
// received.
void FecDecoder::store(const FecStreamId& src, uint8_t kind, uint32_t seq, const char* data, uint32_t length) {
  if (find(src, kind, seq)) return;
  Cached* bucket = m_cache[bucketOf(src, seq)];
  Cached* slot = nullptr;
  for (uint32_t i = 0; i < kPerBucket; ++i) {
    if (!bucket[i].used) {
      slot = &bucket[i];
      break;
    }
    if (!slot || bucket[i].age < slot->age) slot = &bucket[i];  // the oldest goes
  }
  slot->used = true;
  slot->src = src;
  slot->kind = kind;
  slot->seq = seq;
  slot->age = ++m_age;
  slot->data.set(data, length);
}

FecDecoder::Group* FecDecoder::findGroup(const FecStreamId& src, uint32_t groupId) {
  for (Group& g : m_groups) {
    if (g.used && g.groupId == groupId && g.src == src) return &g;
  }
  return nullptr;
}

// Hands out a slot with its old content still in it, so the caller has to reset it before use.
// Evicting a group leaves its packets in the cache.
FecDecoder::Group* FecDecoder::newGroup() {
  Group* slot = nullptr;
  for (Group& g : m_groups) {
    if (!g.used) return &g;
    if (!slot || g.age < slot->age) slot = &g;  // full: the oldest goes
  }
  return slot;
}

bool FecDecoder::finished(const FecStreamId& src, uint32_t groupId) const {
  for (uint32_t i = 0; i < m_finishedCount; ++i) {
    if (m_finished[i].groupId == groupId && m_finished[i].src == src) return true;
  }
  return false;
}

uint32_t FecDecoder::groupCount() const {
  uint32_t n = 0;
  for (const Group& g : m_groups) n += g.used;
  return n;
}

uint32_t FecDecoder::cachedCount() const {
  uint32_t n = 0;
  for (const auto& bucket : m_cache) {
    for (const Cached& c : bucket) n += c.used;
  }
  return n;
}

int FecDecoder::ParseMediaPacket(const FecStreamId& src, const char* data, int32_t length, uint16_t seq) {
  if (!data || length < 0) {
    if (g_argLog.allow()) {
      transLogf(4, "%s ParseMediaPacket error src data srcBuf:%p srcLen:%d sn:%d", "[fecInfo]",
                static_cast<const void*>(data), length, seq);
    }
    return kFecError;
  }
  // Cached before any group is looked for: a group opened later by its redundant packet finds the
  // voice packet here, and tryRecovery reads the bytes from the cache.
  store(src, kVoice, seq, data, static_cast<uint32_t>(length));
  // The oldest group of the stream that waits for this sequence.
  Group* found = nullptr;
  uint32_t position = 0;
  for (Group& g : m_groups) {
    if (!g.used || g.redundantCount == 0 || !(g.src == src) || (found && found->age < g.age)) continue;
    for (uint32_t p = 0; p < g.k; ++p) {
      if (g.seqs[p] == seq && !g.received[p]) {
        found = &g;
        position = p;
      }
    }
  }
  if (!found) return 0;
  found->received[position] = true;
  ++found->receivedCount;
  // Complete without redundancy: nothing is restored, and the group keeps its slot until newGroup
  // evicts it.
  if (found->receivedCount >= found->k) return 0;
  // One more voice packet lowers the number lost, so redundancy that was too little may now do:
  // with k = 3, one voice and one redundant packet leave 2 lost against 1; a second voice packet
  // makes it 1 against 1.
  return tryRecovery(*found);
}

int FecDecoder::ParseRundantPacket(const FecStreamId& src, const char* data, int32_t length,
                                   const FecRedundantDesc& desc) {
  const size_t described = desc.group ? desc.group->size() : 0;
  if (!data || length < 0 || described == 0) {
    if (g_argLog.allow()) {
      transLogf(4, "%s ParseRundantPacket error src data srcBuf:%p srcLen:%d rawSeqVecSize:%d groupId:%u seq:%u",
                "[fecInfo]", static_cast<const void*>(data), length, static_cast<int>(described), desc.groupId,
                desc.seq);
    }
    return kFecError;
  }
  // What the group could not hold is refused before anything is kept: a type that codes
  // nothing, a description of other than k packets, a redundant position past the group.
  const FecTypeInfo info = fecTypeInfo(desc.fecAlgo);
  // The 16-bit cast keeps the distance right when the sequence wraps: minSeq 65535 and seq 1 give
  // 2, so position 5 for type 10 (k = 3, m = 3), the last of its group. A seq just before minSeq
  // gives 65535 and is refused.
  const uint32_t redundantPos = info.k + static_cast<uint16_t>(desc.seq - desc.minSeq);
  if (!fecTypeCodes(desc.fecAlgo) || described != info.k || redundantPos >= info.k + info.m) {
    if (g_groupLog.allow()) {
      transLogf(4, "%s ParseRundantPacket refused rid:%" PRIu64 " mid:%u streamId:%u groupId:%u seq:%u firstSn:%u fecAlgo:%u rawSeqVecSize:%u",
                "[fecInfo]", src.rid, src.mid, src.streamId, desc.groupId, desc.seq, desc.minSeq, desc.fecAlgo,
                static_cast<unsigned>(described));
    }
    return fecTypeCodes(desc.fecAlgo) ? kFecBadPosition : kFecError;
  }
  Group* g = findGroup(src, desc.groupId);
  // The packets of a group must agree on type and first sequence, since k, m and the redundant
  // positions are derived from them. A mismatch is refused before the packet reaches the cache.
  if (g && (g->fecAlgo != desc.fecAlgo || g->firstRedundant != desc.minSeq)) {
    if (g_groupLog.allow()) {
      transLogf(4, "%s ParseRundantPacket group mismatch groupId:%u fecAlgo:%u/%u firstSn:%u/%u", "[fecInfo]",
                desc.groupId, desc.fecAlgo, g->fecAlgo, desc.minSeq, g->firstRedundant);
    }
    return kFecBadPosition;
  }
  store(src, kRedundant, desc.seq, data, static_cast<uint32_t>(length));
  // A late redundant packet must not open a restored group again: the packets used to restore it
  // have been released from the cache.
  if (finished(src, desc.groupId)) return 0;
  if (g) {
    for (uint32_t i = 0; i < g->redundantCount; ++i) {
      if (g->redundant[i] == desc.seq) {
        if (g_dupLog.allow()) {
          transLogf(4, "Cache same redundantPkt rid:%" PRIu64 " uid:%d streamId:%d groupId:%d redundantPktId:%d fecAlgo:%d\n",
                    src.rid, src.mid, src.streamId, desc.groupId, desc.seq, desc.fecAlgo);
        }
        return kFecDuplicate;
      }
    }
    g->redundant[g->redundantCount++] = desc.seq;  // fewer than m: the positions are distinct
  } else {
    g = newGroup();
    *g = Group();
    g->used = true;
    g->age = ++m_age;
    g->src = src;
    g->groupId = desc.groupId;
    g->fecAlgo = desc.fecAlgo;
    g->k = info.k;
    g->m = info.m;
    g->firstRedundant = desc.minSeq;
    g->redundant[0] = desc.seq;
    g->redundantCount = 1;
    uint32_t p = 0;
    // The map walks ascending by sequence number, the order in which the encoder numbers its data
    // positions. The check above that it has exactly k entries keeps p inside the arrays.
    for (const auto& e : *desc.group) {
      g->seqs[p] = e.first;
      g->lengths[p] = e.second;
      // Voice packets that came before the group's first redundant packet are counted from the
      // cache; later ones are marked by ParseMediaPacket.
      g->received[p] = find(src, kVoice, e.first) != nullptr;
      g->receivedCount += g->received[p];
      ++p;
    }
  }
  if (g->receivedCount >= g->k) return 0;
  return tryRecovery(*g);
}

// Gathers what the cache still holds of the group and has the codec restore the rest. Only success
// releases the packets and closes the group; otherwise it stays open and a later packet can try
// again.
int FecDecoder::tryRecovery(Group& g) {
  const uint32_t lost = g.k - g.receivedCount;
  if (lost == 0 || lost > g.redundantCount) return 0;
  const FecBuffer* slots[kFecMaxSlots] = {};
  Cached* used[kFecMaxSlots] = {};
  uint8_t table[kFecMaxSlots];
  for (uint8_t& t : table) t = kFecNoSlot;
  for (uint32_t p = 0; p < g.k; ++p) {
    if (!g.received[p]) continue;
    Cached* c = find(g.src, kVoice, g.seqs[p]);
    if (!c) continue;  // pushed out of the cache since: this position counts as missing
    slots[p] = &c->data;
    used[p] = c;
    table[p] = static_cast<uint8_t>(p);
  }
  for (uint32_t i = 0; i < g.redundantCount; ++i) {
    const uint32_t p = g.k + static_cast<uint16_t>(g.redundant[i] - g.firstRedundant);
    Cached* c = p < g.k + g.m ? find(g.src, kRedundant, g.redundant[i]) : nullptr;
    if (!c) continue;
    slots[p] = &c->data;
    used[p] = c;
    table[p] = static_cast<uint8_t>(p);
  }
  const int rc = m_codec.decode(slots, table, g.fecAlgo, lost, m_restored);
  if (rc <= 0) return rc;
  // The count starts over, so restored packets have to be fetched with getRestored before the next
  // recovery replaces them.
  m_restoredCount = 0;
  for (uint32_t p = 0; p < g.k; ++p) {
    if (g.received[p]) continue;
    // A restored string can carry the zero fill up to the group's longest packet: a 40-byte packet
    // coded to 60 bytes has 20 zeros cut off here.
    if (m_restored[p].size() >= g.lengths[p]) m_restored[p].resize(g.lengths[p]);
    m_restoredSeq[p] = g.seqs[p];
    ++m_restoredCount;
  }
  // Freed only after decode, which reads its strings straight from these slots.
  for (Cached* c : used) {
    if (c) c->used = false;
  }
  // A ring: once all 21 entries are in use the oldest is overwritten, and that group is no longer
  // known as finished.
  m_finished[m_finishedNext] = Finished{g.src, g.groupId};
  m_finishedNext = (m_finishedNext + 1) % kMaxFinished;
  if (m_finishedCount < kMaxFinished) ++m_finishedCount;
  g.used = false;
  return kFecOk;
}

// The result counts what is left after this packet, so 0 still comes with a packet and -1 means
// there was none: two restored packets give 1, 0, then -1.
int FecDecoder::getRestored(std::string& out, uint16_t& seq) {
  out.clear();
  for (uint32_t p = 0; p < kFecMaxSlots; ++p) {
    if (m_restored[p].empty()) continue;
    out.assign(reinterpret_cast<const char*>(m_restored[p].data()), m_restored[p].size());
    seq = m_restoredSeq[p];
    m_restored[p].clear();
    break;
  }
  if (m_restoredCount <= 0) return -1;
  return --m_restoredCount;
}

}  // namespace trans
}  // namespace ostrin
