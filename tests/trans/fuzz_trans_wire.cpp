// The transport's wire decoder on arbitrary bytes: the frame check, every report message's
// reader, a speed policy's access point and the probe report, string lists, and a tape of
// primitive and container reads; whatever a reader accepts must marshal again to bytes that read
// back to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trans/voice_msgs.h"
#include "trans/wire.h"

using namespace ostrin::trans;

namespace {

// Decodes the bytes as an M, packs the result into a frame, decodes that frame's body and aborts
// unless same() finds both messages equal. Messages are compared, not bytes, so input that m
// leaves unread or that marshals differently passes.
template <class M>
void RoundTrip(const char* body, size_t n, bool (*same)(const M&, const M&)) {
  M m;
  Unpack u(body, n);
  m.unmarshal(u);
  // Rejecting the input is a normal outcome; only what the reader accepts has to survive the
  // checks below.
  if (u.error()) return;
  std::string frame;
  // One id serves every M, since the second read starts past the header and never looks at it.
  if (!packMessage(0x0F1F100C, m, frame)) abort();
  // The frame check must report exactly the size just packed. Frames larger than kMaxDatagram are
  // exempt, but still have to read back below.
  if (frameLength(frame.data(), static_cast<uint32_t>(frame.size())) != static_cast<int>(frame.size()) &&
      frame.size() <= kMaxDatagram) {
    abort();
  }
  M back;
  Unpack v(frame.data() + kFrameHeaderSize, frame.size() - kFrameHeaderSize);
  back.unmarshal(v);
  if (v.error() || !same(m, back)) abort();
}

// These comparators define what the round trip proves: a field added to a message but not here
// could be lost without an abort.
bool SameSdk(const PSdkInfoStats& a, const PSdkInfoStats& b) {
  return a.version == b.version && a.sdkVersion == b.sdkVersion && a.rid == b.rid && a.mid == b.mid && a.stats == b.stats;
}
bool SameRecv(const PRecvStats& a, const PRecvStats& b) {
  return a.rid == b.rid && a.anchorMid == b.anchorMid && a.duration == b.duration && a.device == b.device &&
         a.stats == b.stats && a.platform == b.platform && a.seq == b.seq;
}
bool SameStamp(const PrecvStampInfo& a, const PrecvStampInfo& b) {
  return a.rid == b.rid && a.serverIp == b.serverIp && a.pushTicks == b.pushTicks && a.pullTicks == b.pullTicks;
}

bool SameAddr(const PSockAddr& a, const PSockAddr& b) {
  return a.useIpv6 == b.useIpv6 && a.ipv6 == b.ipv6 && a.ipv4 == b.ipv4 && a.port == b.port;
}
// Each access point of a speed policy is read from its own string.
bool SameAccess(const PSpeedAccessInfo& a, const PSpeedAccessInfo& b) {
  return SameAddr(a.addr, b.addr) && a.speedCnt == b.speedCnt && a.speedGap == b.speedGap &&
         a.speedTimeOut == b.speedTimeOut && a.speedPktSize == b.speedPktSize;
}
bool SameProbeRsp(const PProbeRsp& a, const PProbeRsp& b) {
  return a.version == b.version && a.rid == b.rid && a.mid == b.mid && a.streamId == b.streamId &&
         a.spreads == b.spreads;
}

// Lets the input choose the reads: one byte picks the operation and the following bytes feed it,
// so reads of different kinds follow each other on one Unpack.
void Tape(const char* data, size_t n) {
  Unpack u(data, n);
  // Being volatile, it keeps the compiler from dropping reads whose results are otherwise unused.
  volatile uint64_t sink = 0;
  for (int i = 0; i < 64 && u.remaining() > 0; ++i) {
    // A selector of 17 gives 8, which lands in default, the U16-to-U32 map.
    switch (u.popU8() % 9) {
      case 0: sink = sink + u.popU16(); break;
      case 1: sink = sink + u.popU32(); break;
      case 2: sink = sink + u.popU64(); break;
      case 3: {
        const ByteView v = u.popVarStr();
        // Touches every byte of the view, so a length reaching past the input becomes a real
        // out-of-bounds read that a sanitizer can report.
        for (uint32_t k = 0; k < v.length; ++k) sink = sink + static_cast<unsigned char>(v.data[k]);
        break;
      }
      case 4: sink = sink + u.popString().size(); break;
      case 5: { std::vector<uint16_t> v; u.popVecU16(v); sink = sink + v.size(); break; }
      case 6: { std::vector<std::string> v; u.popVecStr(v); sink = sink + v.size(); break; }
      case 7: { std::map<uint16_t, uint16_t> m; u.popMapU16U16(m); sink = sink + m.size(); break; }
      default: { std::map<uint16_t, uint32_t> m; u.popMapU16U32(m); sink = sink + m.size(); break; }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const uint32_t n = static_cast<uint32_t>(size);
  const int total = frameLength(p, n);
  // A negative result is a refusal and is fine; any other must cover the header and stay within
  // the input.
  if (total >= 0 && (total < static_cast<int>(kFrameHeaderSize) || total > static_cast<int>(n))) abort();
  // The body is decoded even when the frame check refused the input; input shorter than a header
  // is passed whole.
  const char* body = size >= kFrameHeaderSize ? p + kFrameHeaderSize : p;
  const size_t bodyLen = size >= kFrameHeaderSize ? size - kFrameHeaderSize : size;
  RoundTrip<PSdkInfoStats>(body, bodyLen, SameSdk);
  RoundTrip<PRecvStats>(body, bodyLen, SameRecv);
  RoundTrip<PrecvStampInfo>(body, bodyLen, SameStamp);
  RoundTrip<PSpeedAccessInfo>(p, size, SameAccess);
  RoundTrip<PProbeRsp>(body, bodyLen, SameProbeRsp);
  std::vector<std::string> list;
  const std::string in(p, size);
  if (unmarshalStringList(in, list)) {
    std::string again;
    marshalStringList(list, again);
    std::vector<std::string> back;
    // Compares lists rather than bytes, so the input may be encoded differently from what
    // marshalStringList writes.
    if (!unmarshalStringList(again, back) || back != list) abort();
  }
  Tape(p, size);
  return 0;
}
