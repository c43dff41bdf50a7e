// The voice stream's message bodies: writers and readers in table order.
#include "trans/voice_msgs.h"

namespace ostrin {
namespace trans {

namespace {
// Copies the viewed bytes, so the string outlives the buffer being read. When the length runs past
// the end, popVarStr sets the error flag and the bytes that were left are still stored, so the
// content counts only while the flag is clear.
void PopInto(Unpack& u, std::string& out) {
  const ByteView v = u.popVarStr();
  // popVarStr may hand back a view with no data when fewer than two bytes remain; the "" keeps a
  // null pointer out of assign.
  out.assign(v.data ? v.data : "", v.length);
}
void PopInto(Unpack& u, std::map<uint16_t, uint16_t>& out) {
  // popMapU16U16 only adds, and a key already present keeps its value, so without this clear a
  // reused message would show old entries in place of the new ones.
  out.clear();
  u.popMapU16U16(out);
}
}  // namespace

void NimvoiceData::marshal(Pack& p) const {
  p.putU16(seq);
  p.putU8(flag);
  p.putU8(streamId);
  p.putVarStr(payload);
  p.putVecU16(extra);
}

void NimvoiceData::unmarshal(Unpack& u) {
  seq = u.popU16();
  flag = u.popU8();
  streamId = u.popU8();
  PopInto(u, payload);
  // popVecU16 appends, so the previous list has to go first.
  extra.clear();
  u.popVecU16(extra);
}

void putItems(Pack& p, const std::vector<ByteView>& items) {
  p.putU16(static_cast<uint16_t>(items.size()));
  // The loop uses the same low 16 bits as the count just written, so the reader finds as many
  // strings as were announced: 65537 items give a count of 1 and one string.
  const size_t n = items.size() & 0xFFFF;
  for (size_t i = 0; i < n; ++i) p.putVarStr(items[i].data, items[i].length);
}

void popItems(Unpack& u, std::vector<ByteView>& items) {
  items.clear();
  if (u.remaining() < 2) {
    u.popU16();  // sets the error flag
    return;
  }
  const uint16_t count = u.popU16();
  for (uint32_t i = 0; i < count; ++i) {
    const ByteView v = u.popVarStr();
    // For a length beyond the remaining bytes popVarStr returns a shortened view. Leaving before
    // the push keeps that fragment out of items; the whole items ahead of it stay.
    if (u.error()) return;
    items.push_back(v);
  }
}

void PData::marshal(Pack& p) const {
  p.putU8(version);
  p.putU16(seq);
  putItems(p, items);
  p.putU8(kind);
  p.putU16(probeSeq);
  p.putU16(constant);
}

void PData::unmarshal(Unpack& u) {
  version = u.popU8();
  seq = u.popU16();
  popItems(u, items);
  // Zeroed ahead of the gates because the object may hold values from an earlier read. A version 2
  // body then fills kind alone, and version 3 or later fills all three.
  kind = 0;
  probeSeq = 0;
  constant = 0;
  if (version > 1) kind = u.popU8();
  if (version > 2) {
    probeSeq = u.popU16();
    constant = u.popU16();
  }
}

void MData::marshal(Pack& p) const {
  p.putU8(version);
  p.putU16(seq);
  // Here kind precedes the items and is read whatever the version, whereas PData puts it behind
  // them and gates it.
  p.putU8(kind);
  putItems(p, items);
  p.putU16(trailing);
}

void MData::unmarshal(Unpack& u) {
  version = u.popU8();
  seq = u.popU16();
  kind = u.popU8();
  popItems(u, items);
  trailing = version > 2 ? u.popU16() : 0;
}

void PRedundant::marshal(Pack& p) const {
  p.putU8(version);
  p.putU64(rid);
  p.putU16(mid);
  p.putU16(seq);
  p.putU8(streamId);
  p.putU16(groupId);
  p.putU16(minSeq);
  p.putU8(fecAlgo);
  p.putMapU16U16(group);
  p.putVarStr(data);
}

void PRedundant::unmarshal(Unpack& u) {
  version = u.popU8();
  rid = u.popU64();
  mid = u.popU16();
  seq = u.popU16();
  streamId = u.popU8();
  groupId = u.popU16();
  minSeq = u.popU16();
  fecAlgo = u.popU8();
  // This reader empties the map itself and recycles its nodes, so it needs no clear in front of
  // it, unlike the other containers.
  u.popMapU16U16Reusing(group);
  PopInto(u, data);
}

void PSendStats::marshal(Pack& p) const {
  p.putU8(version);
  p.putU32(sdkVersion);
  p.putU64(rid);
  p.putU16(mid);
  p.putU8(streamId);
  p.putU32(duration);
  p.putU16(seq);
  p.putU8(platform);
  p.putVarStr(device);
  p.putMapU16U16(stats);
}

void PSendStats::unmarshal(Unpack& u) {
  version = u.popU8();
  sdkVersion = u.popU32();
  rid = u.popU64();
  mid = u.popU16();
  streamId = u.popU8();
  duration = u.popU32();
  seq = u.popU16();
  platform = u.popU8();
  PopInto(u, device);
  PopInto(u, stats);
}

void PNak::marshal(Pack& p) const {
  p.putU8(version);
  p.putU64(rid);
  p.putU16(mid);
  p.putU16(srcMid);
  p.putU8(streamId);
  // Ranges go out by ascending first number, so one that wraps, such as 65534 -> 1, comes after
  // those that start lower.
  p.putMapU16U16(ranges);
}

void PNak::unmarshal(Unpack& u) {
  version = u.popU8();
  rid = u.popU64();
  mid = u.popU16();
  srcMid = u.popU16();
  streamId = u.popU8();
  PopInto(u, ranges);
}

void PPing::marshal(Pack& p) const {
  p.putU8(version);
  p.putU32(sdkVersion);
  p.putU64(rid);
  p.putU16(mid);
  p.putU8(streamId);
  // A u32 here but a u16 in PPong, so the two messages cannot share a read call for it.
  p.putU32(pingSeq);
  p.putU32(sendTick);
  p.putVarStr(os1);
  p.putVarStr(os2);
  p.putU8(setting5);
  p.putMapU16U16(state);
}

void PPing::unmarshal(Unpack& u) {
  version = u.popU8();
  sdkVersion = u.popU32();
  rid = u.popU64();
  mid = u.popU16();
  streamId = u.popU8();
  pingSeq = u.popU32();
  sendTick = u.popU32();
  PopInto(u, os1);
  PopInto(u, os2);
  setting5 = u.popU8();
  PopInto(u, state);
}

void PSockAddr::marshal(Pack& p) const {
  // Both address forms are written whichever one the flag selects, which keeps the layout fixed:
  // with an empty ipv6 the record takes 1 + 2 + 4 + 2 = 9 bytes.
  p.putU8(useIpv6 ? 1 : 0);
  p.putVarStr(ipv6);
  p.putU32(ipv4);
  p.putU16(port);
}

void PSockAddr::unmarshal(Unpack& u) {
  // Any non-zero byte reads as true, though marshal writes just 0 or 1.
  useIpv6 = u.popU8() != 0;
  PopInto(u, ipv6);
  ipv4 = u.popU32();
  port = u.popU16();
}

void PPong::marshal(Pack& p) const {
  p.putU8(version);
  p.putU32(value);
  p.putU16(pingSeq);
  p.putU32(sendTick);
  p.putMapU16U16(config);
  // Must stay the same test as in unmarshal, or the two sides disagree on where the body ends.
  if (version > 2) addr.marshal(p);
}

void PPong::unmarshal(Unpack& u) {
  version = u.popU8();
  value = u.popU32();
  pingSeq = u.popU16();
  sendTick = u.popU32();
  PopInto(u, config);
  // A reused object may still hold the address of an earlier pong; resetting it before the gate
  // leaves it empty for version 2 and below.
  addr = PSockAddr();
  if (version > 2) addr.unmarshal(u);
}

// No strings or lists, so the body has one size: 1 + 8 + 2 + 1 + 1 + 5 * 2 = 23 bytes.
void PProbeCapacity::marshal(Pack& p) const {
  p.putU8(version);
  p.putU64(rid);
  p.putU16(mid);
  p.putU8(unused);
  p.putU8(upProbe);
  p.putU16(pktSize);
  p.putU16(period);
  p.putU16(groupId);
  p.putU16(timeOut);
  p.putU16(groupIdGap);
}

void PProbeCapacity::unmarshal(Unpack& u) {
  version = u.popU8();
  rid = u.popU64();
  mid = u.popU16();
  unused = u.popU8();
  upProbe = u.popU8();
  pktSize = u.popU16();
  period = u.popU16();
  groupId = u.popU16();
  timeOut = u.popU16();
  groupIdGap = u.popU16();
}

void PProbeReq::marshal(Pack& p) const {
  p.putU8(version);
  p.putU64(rid);
  p.putU16(mid);
  p.putU8(b);
  p.putU16(v1);
  p.putU16(v2);
  p.putVarStr(text);
}

void PProbeReq::unmarshal(Unpack& u) {
  version = u.popU8();
  rid = u.popU64();
  mid = u.popU16();
  b = u.popU8();
  v1 = u.popU16();
  v2 = u.popU16();
  PopInto(u, text);
}

void PSpeedPolicyRsp::marshal(Pack& p) const {
  // The body opens with a u16 instead of a version byte, so nothing in it can be gated by version.
  p.putU16(unused);
  p.putU64(speedId);
  p.putU16(needTest);
  p.putU32(speedInterval);
  p.putVecStr(accessPoints);
}

void PSpeedPolicyRsp::unmarshal(Unpack& u) {
  unused = u.popU16();
  speedId = u.popU64();
  needTest = u.popU16();
  speedInterval = u.popU32();
  accessPoints.clear();
  u.popVecStr(accessPoints);
}

void PSpeedResultSetRsp::marshal(Pack& p) const {
  p.putU16(unused);
  p.putU64(speedId);
  p.putVarStr(text);
}

void PSpeedResultSetRsp::unmarshal(Unpack& u) {
  unused = u.popU16();
  speedId = u.popU64();
  PopInto(u, text);
}

void PSpeedTestPkt::marshal(Pack& p) const {
  p.putU16(head);
  access.marshal(p);
  p.putU64(speedId);
  p.putU64(rid);
  p.putU16(mid);
  p.putU16(seq);
  p.putU16(mark);
  p.putU32(sendTick);
  p.putU16(v9);
  p.putU16(serverValue);
  p.putVecU16(serverSeqs);
  p.putVarStr(payload);
}

void PSpeedTestPkt::unmarshal(Unpack& u) {
  head = u.popU16();
  // The address is embedded without a length prefix. A change to PSockAddr's layout therefore
  // shifts every field after it here, and likewise in PSpeedAccessInfo and PSpeedResult.
  access.unmarshal(u);
  speedId = u.popU64();
  rid = u.popU64();
  mid = u.popU16();
  seq = u.popU16();
  mark = u.popU16();
  sendTick = u.popU32();
  v9 = u.popU16();
  serverValue = u.popU16();
  serverSeqs.clear();
  u.popVecU16(serverSeqs);
  PopInto(u, payload);
}

void PProbeRsp::marshal(Pack& p) const {
  p.putU8(version);
  p.putU64(rid);
  p.putU16(mid);
  p.putU8(streamId);
  // The keys are u32, so the map can outgrow a u16 count. It is capped at 65535 instead of
  // wrapping, and the entries with the highest keys are dropped.
  const size_t n = spreads.size() > 0xFFFF ? 0xFFFF : spreads.size();
  p.putU16(static_cast<uint16_t>(n));
  size_t written = 0;
  for (const auto& e : spreads) {
    // Compares before counting: with n at 65535 the 65536th entry arrives with written equal to n
    // and ends the loop unwritten.
    if (written++ == n) break;
    p.putU32(e.first);
    p.putU32(e.second);
  }
}

void PProbeRsp::unmarshal(Unpack& u) {
  version = u.popU8();
  rid = u.popU64();
  mid = u.popU16();
  streamId = u.popU8();
  spreads.clear();
  const uint16_t n = u.popU16();
  for (uint32_t i = 0; i < n && !u.error(); ++i) {
    // A pair is read whole or not at all. With a count of 3 and 20 bytes left, two pairs are
    // stored and the last 4 bytes end the loop with the error flag set.
    if (u.remaining() < 8) {
      u.popU64();  // sets the error flag
      break;
    }
    const uint32_t key = u.popU32();
    const uint32_t value = u.popU32();
    // emplace leaves an existing key alone, so the first value of a repeated key wins.
    spreads.emplace(key, value);
  }
}

// Only upper limits are tested, so zeros pass. unmarshal does not call this; a caller has to ask
// after reading.
bool PSpeedAccessInfo::inRange() const {
  return speedCnt <= 100 && speedGap <= 5000 && speedTimeOut <= 60000 && speedPktSize <= 1440;
}

void PSpeedAccessInfo::marshal(Pack& p) const {
  addr.marshal(p);
  p.putU16(speedCnt);
  p.putU16(speedGap);
  p.putU16(speedTimeOut);
  p.putU16(speedPktSize);
}

void PSpeedAccessInfo::unmarshal(Unpack& u) {
  addr.unmarshal(u);
  speedCnt = u.popU16();
  speedGap = u.popU16();
  speedTimeOut = u.popU16();
  speedPktSize = u.popU16();
}

void PSpeedPolicyReq::marshal(Pack& p) const {
  p.putU16(head);
  p.putVarStr(openId);
  p.putU32(businessId);
  // callType comes before netType here, both u16; PSpeedResultSetReq has them the other way round,
  // as single bytes.
  p.putU16(callType);
  p.putU16(netType);
  p.putU16(pingLoss);
  p.putU16(sent);
  p.putU16(accepted);
  p.putU16(srtt);
}

void PSpeedPolicyReq::unmarshal(Unpack& u) {
  head = u.popU16();
  PopInto(u, openId);
  businessId = u.popU32();
  callType = u.popU16();
  netType = u.popU16();
  pingLoss = u.popU16();
  sent = u.popU16();
  accepted = u.popU16();
  srtt = u.popU16();
}

void PSpeedResult::marshal(Pack& p) const {
  p.putU16(head);
  p.putU16(speedCnt);
  p.putU16(speedPktSize);
  addr.marshal(p);
  p.putU16(sent);
  p.putU16(serverValue);
  p.putVecU16(rtts);
  p.putVecU16(serverSeqs);
  p.putVecU16(marks);
}

void PSpeedResult::unmarshal(Unpack& u) {
  head = u.popU16();
  speedCnt = u.popU16();
  speedPktSize = u.popU16();
  addr.unmarshal(u);
  sent = u.popU16();
  serverValue = u.popU16();
  // The wire has no tags for the three lists, so this order must match the writes in marshal.
  for (std::vector<uint16_t>* v : {&rtts, &serverSeqs, &marks}) {
    v->clear();
    u.popVecU16(*v);
  }
}

void PSpeedResultSetReq::marshal(Pack& p) const {
  p.putU16(head);
  p.putU64(speedId);
  p.putU64(rid);
  p.putVarStr(openId);
  p.putU8(netType);
  p.putU8(callType);
  p.putU32(valueA);
  p.putU32(valueB);
  p.putU16(devicesType);
  p.putVecStr(results);
}

void PSpeedResultSetReq::unmarshal(Unpack& u) {
  head = u.popU16();
  speedId = u.popU64();
  rid = u.popU64();
  PopInto(u, openId);
  netType = u.popU8();
  callType = u.popU8();
  valueA = u.popU32();
  valueB = u.popU32();
  devicesType = u.popU16();
  results.clear();
  u.popVecStr(results);
}

void PEndReportStats::marshal(Pack& p) const {
  p.putU8(version);
  p.putU32(sdkVersion);
  p.putU64(rid);
  // mid takes 8 bytes in this message, against 2 in the others that carry one.
  p.putU64(mid);
  p.putU32(sendPkCnt);
  p.putU32(sendDataCnt);
  p.putU32(recvPkCnt);
  p.putU32(recvDataCnt);
  // Sections are known by position alone, so this list and the one in unmarshal must change
  // together. An empty section still costs its 2-byte count, which makes the shortest body 37 + 9
  // * 2 = 55 bytes.
  for (const Section* s : {&upBitRate, &dwBitRate, &dwResendRate, &dwFecUseRate, &c2cLossRate, &c2cRestoredLossRate,
                           &c2sRttSection, &c2sLossRate, &c2cLossContinuePkt}) {
    p.putMapU16U16(*s);
  }
}

void PEndReportStats::unmarshal(Unpack& u) {
  version = u.popU8();
  sdkVersion = u.popU32();
  rid = u.popU64();
  mid = u.popU64();
  sendPkCnt = u.popU32();
  sendDataCnt = u.popU32();
  recvPkCnt = u.popU32();
  recvDataCnt = u.popU32();
  for (Section* s : {&upBitRate, &dwBitRate, &dwResendRate, &dwFecUseRate, &c2cLossRate, &c2cRestoredLossRate,
                     &c2sRttSection, &c2sLossRate, &c2cLossContinuePkt}) {
    PopInto(u, *s);
  }
}

}  // namespace trans
}  // namespace ostrin
