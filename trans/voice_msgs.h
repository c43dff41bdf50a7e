// The voice stream's wire messages: the bodies behind the 6-byte frame header of trans/wire.h, in
// the uri table's order there. Every field is big-endian; strings and lists are u16-counted.
//
//   NimvoiceData      one item: seq u16, flag u8 (1 first sent, 2 resent on a NAK; the far side
//                     may set 4 and 8), stream id u8, payload string, list of u16 (sent empty)
//   PData    1003     version u8 (4), packet seq u16, items (list of strings, each a marshalled
//                     NimvoiceData), kind u8 (bit 0 signal, 1 voice, 2 probe; version > 1),
//                     probe seq u16 and the constant 10016 (both version > 2)
//   PNak     1005     version u8 (2), rid u64, mid u16 (the asker in ours, the asked in the
//                     server's), source mid u16, stream id u8, map first -> last (inclusive)
//   PRedundant 1006   version u8 (3), rid u64, mid u16, seq u16, stream id u8, group id u16,
//                     first redundant seq u16, fecAlgo u8, group map u16 -> u16, data string
//   PProbeCapacity 1007, PProbeReq 1008, PSendStats 100A, PEndReportStats 100D, MData 100E,
//   PPing 1001, PPong 1002 (PSockAddr from version 3), the speed-test replies 1101, 1102, 1104.
//   PProbeRsp 1009    version u8 (2), rid u64, mid u16, stream id u8 (0), map u32 -> u32 (probe
//                     group -> arrival spread in microseconds)
//   PSpeedPolicyReq 1100, PSpeedResultSetReq 1103: the speed-test requests; PSpeedAccessInfo and
//   PSpeedResult are records carried marshalled inside the speed-test messages.
//
// Reading: a message is valid only when the reader's error flag is clear after unmarshal; fields
// behind a version gate stay 0 when the version read does not reach them; bytes after the last
// field are ignored. Every unmarshal sets every field (a message object may be read into again
// and again: its containers keep their capacity).
//
// PData and MData carry their items as views: after unmarshal they point into the bytes read
// (valid while those are), before marshal into storage the writer keeps alive.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trans/wire.h"

namespace ostrin {
namespace trans {

constexpr uint32_t kWireConstant = 10016;

enum PDataKind : uint8_t { kKindSignal = 1, kKindVoice = 2, kKindProbe = 4 };
enum ItemFlag : uint8_t { kFlagFirst = 1, kFlagResent = 2, kFlagServerResent = 4, kFlagFec = 8 };

class NimvoiceData : public Marshallable {
 public:
  uint16_t seq = 0;
  uint8_t flag = 0;
  uint8_t streamId = 0;
  std::string payload;
  std::vector<uint16_t> extra;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

// The item list of a PData or MData: u16 count, then each item as a u16-length string.
void putItems(Pack& p, const std::vector<ByteView>& items);
void popItems(Unpack& u, std::vector<ByteView>& items);  // clears first; stops at a short item

class PData : public Marshallable {
 public:
  uint8_t version = 4;
  uint16_t seq = 0;
  std::vector<ByteView> items;
  uint8_t kind = 0;
  uint16_t probeSeq = 0;
  uint16_t constant = 0;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class MData : public Marshallable {
 public:
  uint8_t version = 4;
  uint16_t seq = 0;
  uint8_t kind = 0;
  std::vector<ByteView> items;
  uint16_t trailing = 0;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PRedundant : public Marshallable {
 public:
  uint8_t version = 3;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint16_t seq = 0;
  uint8_t streamId = 0;
  uint16_t groupId = 0;
  uint16_t minSeq = 0;
  uint8_t fecAlgo = 0;
  std::map<uint16_t, uint16_t> group;
  std::string data;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PSendStats : public Marshallable {
 public:
  uint8_t version = 2;
  uint32_t sdkVersion = 0;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint8_t streamId = 0;
  uint32_t duration = 0;
  uint16_t seq = 0;
  uint8_t platform = 0;
  std::string device;
  std::map<uint16_t, uint16_t> stats;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PNak : public Marshallable {
 public:
  uint8_t version = 2;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint16_t srcMid = 0;
  uint8_t streamId = 0;
  std::map<uint16_t, uint16_t> ranges;  // first -> last, inclusive, may wrap past 65535
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PPing : public Marshallable {
 public:
  uint8_t version = 4;
  uint32_t sdkVersion = 0;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint8_t streamId = 0;
  uint32_t pingSeq = 0;
  uint32_t sendTick = 0;
  std::string os1;
  std::string os2;
  uint8_t setting5 = 0;
  std::map<uint16_t, uint16_t> state;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PSockAddr : public Marshallable {
 public:
  bool useIpv6 = false;
  std::string ipv6;
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PPong : public Marshallable {
 public:
  uint8_t version = 3;
  uint32_t value = 0;
  uint16_t pingSeq = 0;
  uint32_t sendTick = 0;
  std::map<uint16_t, uint16_t> config;
  PSockAddr addr;  // empty below version 3
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PProbeCapacity : public Marshallable {
 public:
  uint8_t version = 2;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint8_t unused = 0;
  uint8_t upProbe = 0;
  uint16_t pktSize = 0;
  uint16_t period = 0;
  uint16_t groupId = 0;
  uint16_t timeOut = 0;
  uint16_t groupIdGap = 0;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PProbeReq : public Marshallable {
 public:
  uint8_t version = 2;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint8_t b = 0;
  uint16_t v1 = 0;
  uint16_t v2 = 0;
  std::string text;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PSpeedPolicyRsp : public Marshallable {
 public:
  uint16_t unused = 0;
  uint64_t speedId = 0;
  uint16_t needTest = 0;
  uint32_t speedInterval = 0;
  std::vector<std::string> accessPoints;  // each a marshalled access-point record
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PSpeedResultSetRsp : public Marshallable {
 public:
  uint16_t unused = 0;
  uint64_t speedId = 0;
  std::string text;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PSpeedTestPkt : public Marshallable {
 public:
  uint16_t head = 0;
  PSockAddr access;
  uint64_t speedId = 0;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint16_t seq = 0;
  uint16_t mark = 0;
  uint32_t sendTick = 0;
  uint16_t v9 = 0;
  uint16_t serverValue = 0;
  std::vector<uint16_t> serverSeqs;
  std::string payload;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PProbeRsp : public Marshallable {
 public:
  uint8_t version = 2;
  uint64_t rid = 0;
  uint16_t mid = 0;
  uint8_t streamId = 0;
  std::map<uint32_t, uint32_t> spreads;  // written ascending; the reader stops at a short pair
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

// One access point to test: accepted when speedCnt <= 100, speedGap <= 5000, speedTimeOut <=
// 60000 and speedPktSize <= 1440.
class PSpeedAccessInfo : public Marshallable {
 public:
  PSockAddr addr;
  uint16_t speedCnt = 0;
  uint16_t speedGap = 0;
  uint16_t speedTimeOut = 0;
  uint16_t speedPktSize = 0;
  bool inRange() const;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PSpeedPolicyReq : public Marshallable {
 public:
  uint16_t head = 0;
  std::string openId;
  uint32_t businessId = 0;
  uint16_t callType = 0;
  uint16_t netType = 0;
  uint16_t pingLoss = 0;  // 1/10000
  uint16_t sent = 0;      // datagrams the voice link sent (low 16 bits)
  uint16_t accepted = 0;  // datagrams the session's handler accepted (low 16 bits)
  uint16_t srtt = 0;
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

// The result of one tested access point.
class PSpeedResult : public Marshallable {
 public:
  uint16_t head = 0;
  uint16_t speedCnt = 0;
  uint16_t speedPktSize = 0;
  PSockAddr addr;
  uint16_t sent = 0;
  uint16_t serverValue = 0;
  std::vector<uint16_t> rtts;        // by ascending sequence
  std::vector<uint16_t> serverSeqs;  // ascending, no repeats
  std::vector<uint16_t> marks;       // ascending, no repeats
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

class PSpeedResultSetReq : public Marshallable {
 public:
  uint16_t head = 0;
  uint64_t speedId = 0;
  uint64_t rid = 0;
  std::string openId;
  uint8_t netType = 0;
  uint8_t callType = 0;
  uint32_t valueA = 0;
  uint32_t valueB = 0;
  uint16_t devicesType = 0;
  std::vector<std::string> results;  // each a marshalled PSpeedResult
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

// The end-of-session report: running counters and the nine rate sections (bound -> count).
class PEndReportStats : public Marshallable {
 public:
  using Section = std::map<uint16_t, uint16_t>;
  uint8_t version = 2;
  uint32_t sdkVersion = 0;
  uint64_t rid = 0;
  uint64_t mid = 0;
  uint32_t sendPkCnt = 0;
  uint32_t sendDataCnt = 0;
  uint32_t recvPkCnt = 0;
  uint32_t recvDataCnt = 0;
  Section upBitRate, dwBitRate, dwResendRate, dwFecUseRate, c2cLossRate, c2cRestoredLossRate, c2sRttSection,
      c2sLossRate, c2cLossContinuePkt;  // wire order
  void marshal(Pack& p) const override;
  void unmarshal(Unpack& u) override;
};

}  // namespace trans
}  // namespace ostrin
