// The voice session's link to its server and the link owners built the same way.
//
// RTOCalculator: smoothed round-trip time from the pongs, its mean deviation, the retransmission
// time-out and a ping loss rate.
//   addPing(seq, tick)     a record per ping, the last 10 kept
//   onPong(seq, rtt)       first usable sample (srtt 0): srtt = rtt, rttvar = rtt / 2; later
//                          srtt = (7 srtt + rtt) / 8, rttvar = (7 rttvar + |rtt - srtt|) / 8;
//                          marks the first record whose low 16 bits match seq answered
//   rto()                  80 before a sample, else srtt + rttvar + 10 (ms)
//   loss(now)              (counted - answered) * 10000 / counted over the records that are
//                          answered or older than the RTO; recomputed at most once per second
//
// NimvoiceLink (the session's ILinkHandler): owns the session's UDP link, sends a PPing when the
// link becomes ready and every 5000 ms after (the link's tick), answers pongs (the configuration
// they push, the RTT sample, the FEC type, the speed-policy address), and sends every datagram of
// the session while the link is ready (dropped silently otherwise). A closed link is reconnected
// at the session's next tick, never from inside its own close (a link that cannot get a socket
// would close and reconnect within the same call without end).
//
// TransLink: a link owner for other addresses (the stamp collector, speed tests): connect, send
// while ready, close; it has no reconnect of its own.
//
// Event thread only.
#pragma once
#include <cstdint>
#include <memory>

#include "trans/link_base.h"
#include "trans/udp_link.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;
class TransImpl;

class RTOCalculator {
 public:
  static constexpr size_t kRecords = 10;
  void addPing(uint32_t seq, uint32_t tick);
  void onPong(uint16_t seq, uint32_t rtt);
  uint32_t srtt() const { return m_srtt; }
  uint32_t rttvar() const { return m_rttvar; }
  uint32_t rto() const { return m_srtt == 0 ? 80 : m_srtt + m_rttvar + 10; }
  uint32_t loss(uint32_t now);
  size_t records() const { return m_count; }
  size_t answered() const;

 private:
  struct Record {
    bool answered = false;
    uint32_t seq = 0;
    uint32_t tick = 0;
    uint32_t rtt = 0;
  };
  Record& at(size_t i) { return m_records[(m_first + i) % kRecords]; }
  Record m_records[kRecords];
  size_t m_first = 0;
  size_t m_count = 0;
  uint32_t m_srtt = 0;
  uint32_t m_rttvar = 0;
  uint32_t m_loss = 0;
  uint32_t m_lossTick = 0;
  bool m_lossComputed = false;
};

class NimvoiceLink : public ILinkHandler {
 public:
  explicit NimvoiceLink(NimvoiceSession* session);
  ~NimvoiceLink() override;

  void start();  // opens the link to the session's server
  void send(const char* data, uint32_t length);
  void onPong(const PPong& pong, uint32_t now);
  void tick(uint32_t now);  // the session's tick: a pending reconnect

  void onChannelClosed(LinkBase* link) override;
  void onChannelConnected(LinkBase* link) override;
  void onTick(LinkBase* link, uint32_t now) override;  // the ping

  RTOCalculator* calculator() { return &m_rto; }
  UdpLink* link() const { return m_link.get(); }
  uint32_t sent() const { return m_sent; }
  uint32_t pings() const { return m_pingSeq; }

 private:
  NimvoiceSession* m_session;
  RTOCalculator m_rto;
  std::unique_ptr<UdpLink> m_link;
  uint32_t m_pingSeq = 0;
  uint32_t m_sent = 0;
  bool m_reconnect = false;
  PPing m_ping;
  BlockBuffer m_frame;
};

class TransLink : public ILinkHandler {
 public:
  // data: where datagrams arriving on the link go (none: they are dropped).
  TransLink(TransImpl* impl, IDataHandler* data);
  ~TransLink() override;

  bool connect(uint32_t ip, uint16_t port);
  bool connect(const PSockAddr& addr);  // an IPv6 address is not connected
  void send(const char* data, uint32_t length);
  bool isReady() const { return m_link && m_link->isReady(); }
  void close();
  UdpLink* link() const { return m_link.get(); }

  void onChannelClosed(LinkBase* link) override;
  void onChannelConnected(LinkBase* link) override;
  void onTick(LinkBase*, uint32_t) override {}

 private:
  std::unique_ptr<UdpLink> m_link;
};

}  // namespace trans
}  // namespace ostrin
