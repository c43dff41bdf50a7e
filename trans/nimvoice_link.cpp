// The voice link: ping, pong, RTT estimate and the session's sends; and the general link owner.
#include "trans/nimvoice_link.h"

#include <cinttypes>

#include "trans/nimvoice_config.h"
#include "trans/nimvoice_handler.h"
#include "trans/nimvoice_mgr.h"
#include "trans/nimvoice_sender.h"
#include "trans/nimvoice_session.h"
#include "trans/sdk_info.h"
#include "trans/trans_impl.h"
#include "trans/trans_speed.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
// Keeps the session's UDP link alive and measures it. onTick sends a ping and records it in the
// RTOCalculator; the pong comes back through the session's handler to onPong, which stores the
// pushed configuration, feeds the round-trip sample and passes settings on to the sender and speed
// manager. A close only sets m_reconnect, which the session's tick acts on later. TransLink wraps
// the same kind of link without pings or reconnects.
LogLimiter g_badPongLog;
}

// --- RTOCalculator ---

void RTOCalculator::addPing(uint32_t seq, uint32_t tick) {
  // When the ring is full the oldest record is given up first, and at(m_count) then lands on its
  // slot: with m_first 0 and 10 records, m_first becomes 1, m_count 9, and (1 + 9) % 10 is slot 0.
  if (m_count == kRecords) {
    m_first = (m_first + 1) % kRecords;
    --m_count;
  }
  Record& r = at(m_count);
  r = Record();
  r.seq = seq;
  r.tick = tick;
  ++m_count;
}

void RTOCalculator::onPong(uint16_t seq, uint32_t rtt) {
  // Zero doubles as "no sample yet", so after a 0 ms first sample the next one starts the estimate
  // afresh.
  if (m_srtt == 0) {
    m_srtt = rtt;
    m_rttvar = rtt / 2;
  } else {
    // The old srtt is kept for both formulas, in 64 bits so that 7 * s cannot overflow. With srtt
    // 100, rttvar 50 and a sample of 180, dev is 80, srtt becomes 880 / 8 = 110 and rttvar 430 / 8
    // = 53, so rto() gives 173.
    const uint64_t s = m_srtt;
    const uint64_t dev = rtt > s ? rtt - s : s - rtt;
    m_srtt = static_cast<uint32_t>((7 * s + rtt) >> 3);
    m_rttvar = static_cast<uint32_t>((7 * static_cast<uint64_t>(m_rttvar) + dev) >> 3);
  }
  // The pong carries the ping's low 16 bits: compared on those, pings past 65535 still match.
  for (size_t i = 0; i < m_count; ++i) {
    Record& r = at(i);
    if (static_cast<uint16_t>(r.seq) == seq) {
      r.answered = true;
      r.rtt = rtt;
      break;
    }
  }
}

size_t RTOCalculator::answered() const {
  size_t n = 0;
  for (size_t i = 0; i < m_count; ++i) n += m_records[(m_first + i) % kRecords].answered;
  return n;
}

uint32_t RTOCalculator::loss(uint32_t now) {
  if (m_lossComputed && seqNewer32(m_lossTick + 1000, now)) return m_loss;
  // The local variable hides the method of the same name, hence this->.
  const uint32_t rto = this->rto();
  uint32_t counted = 0;
  uint32_t answered = 0;
  for (size_t i = 0; i < m_count; ++i) {
    const Record& r = at(i);
    // An unanswered ping younger than the time-out may still get its pong, so it counts neither
    // way.
    if (!r.answered && now - r.tick < rto) continue;
    ++counted;
    if (r.answered) ++answered;
  }
  m_lossComputed = true;
  m_lossTick = now;
  // With 9 records counted and 7 answered the result is 2 * 10000 / 9 = 2222, or 22.22 %. With
  // none counted the previous loss stays.
  if (counted > 0) m_loss = (counted - answered) * 10000 / counted;
  return m_loss;
}

// --- NimvoiceLink ---

NimvoiceLink::NimvoiceLink(NimvoiceSession* session) : m_session(session) {
  // The session must already have its impl and handler here: m_link is created nowhere else, and
  // without it this object neither connects nor sends.
  if (m_session && m_session->impl() && m_session->handler()) {
    m_link.reset(new (std::nothrow) UdpLink(m_session->impl(), this, m_session->handler()));
  }
}

NimvoiceLink::~NimvoiceLink() {
  if (m_link) m_link->close();
}

void NimvoiceLink::start() {
  if (m_session && m_link) m_link->connect(m_session->ip(), m_session->port());
}

void NimvoiceLink::send(const char* data, uint32_t length) {
  if (!m_link || !m_link->isReady()) return;
  // Pings go straight to m_link in onTick, so this counter leaves them out.
  ++m_sent;
  m_link->send(data, length);
}

void NimvoiceLink::tick(uint32_t) {
  if (!m_reconnect || !m_link || !m_session) return;
  // Cleared before connecting, so that a close reported during connect can set it again and the
  // next tick retries.
  m_reconnect = false;
  m_link->connect(m_session->ip(), m_session->port());
}

void NimvoiceLink::onChannelConnected(LinkBase* link) {
  transLogf(1, "%s %p %s ip:[%s:%u] linkId:%u", "[nimvoiceLink]", static_cast<void*>(link),
            "ostrin::trans::NimvoiceLink::onChannelConnected", ipv4ToString(link->remoteIp()).c_str(),
            link->remotePort(), link->linkId());
  link->onReady();
}

void NimvoiceLink::onChannelClosed(LinkBase* link) {
  transLogf(1, "%s %p %s ip:[%s:%u] linkId:%u", "[nimvoiceLink]", static_cast<void*>(link),
            "ostrin::trans::NimvoiceLink::onChannelClosed", ipv4ToString(link->remoteIp()).c_str(),
            link->remotePort(), link->linkId());
  if (m_session && m_link) m_reconnect = true;
}

void NimvoiceLink::onTick(LinkBase* link, uint32_t now) {
  if (!m_session || !m_session->sdkInfo() || !m_session->config() || !link || !m_link) return;
  SdkInfo* info = m_session->sdkInfo();
  ++m_pingSeq;
  m_ping.version = 4;
  m_ping.sdkVersion = kSdkVersion;
  m_ping.rid = info->rid();
  m_ping.mid = info->mid();
  m_ping.streamId = m_session->streamId();
  m_ping.pingSeq = m_pingSeq;
  m_ping.sendTick = now;
  m_ping.os1 = getOsName();
  m_ping.os2 = getOsName();
  m_ping.setting5 = static_cast<uint8_t>(SdkInfo::value(5));
  m_ping.state.clear();
  m_session->formatConfig(m_ping.state);
  // A ping that cannot be packed uses up its number but gets no record, so it never counts as
  // lost.
  if (!packMessage(kUriPing, m_ping, m_frame)) return;
  m_link->send(m_frame.data(), m_frame.size());
  m_rto.addPing(m_pingSeq, now);
}

void NimvoiceLink::onPong(const PPong& pong, uint32_t now) {
  if (!m_session || !m_session->sdkInfo() || !m_session->config() || !m_session->sender() ||
      !m_session->speedMgr()) {
    return;
  }
  NimvoiceConfig* config = m_session->config();
  // Stored before key 3000 is read below, so a FEC type pushed by this pong takes effect at once.
  // The values are kept even if the pong's tick is then rejected.
  for (const auto& e : pong.config) config->set(e.first, e.second);
  // A send tick ahead of now is no echo of ours: no sample (it would read as ~49 days).
  if (seqNewer32(pong.sendTick, now)) {
    if (g_badPongLog.allow()) {
      transLogf(4, "%s %s pong stamp ahead sendStamp:%u now:%u", "[nimvoiceLink]", "ostrin::trans::NimvoiceLink::onPong",
                pong.sendTick, now);
    }
  } else {
    m_rto.onPong(pong.pingSeq, now - pong.sendTick);
  }
  m_session->sender()->setFecType(config->number(3000));
  const PSockAddr& a = pong.addr;
  if (pong.version > 2 && (a.ipv4 != 0 || a.port != 0 || !a.ipv6.empty())) m_session->speedMgr()->updatePolicyAddr(a);
}

// --- TransLink ---

TransLink::TransLink(TransImpl* impl, IDataHandler* data) {
  if (impl) m_link.reset(new (std::nothrow) UdpLink(impl, this, data));
}

TransLink::~TransLink() {
  if (m_link) m_link->close();
}

bool TransLink::connect(uint32_t ip, uint16_t port) { return m_link && m_link->connect(ip, port); }

bool TransLink::connect(const PSockAddr& addr) {
  if (addr.useIpv6) return false;
  return connect(addr.ipv4, addr.port);
}

void TransLink::send(const char* data, uint32_t length) {
  // isReady() also covers a missing m_link.
  if (isReady()) m_link->send(data, length);
}

void TransLink::close() {
  if (m_link) m_link->close();
}

void TransLink::onChannelConnected(LinkBase* link) {
  transLogf(1, "%s %p %s ip:[%s:%u] linkId:%u", "[nimvoiceLink]", static_cast<void*>(link),
            "ostrin::trans::TransLink::onChannelConnected", ipv4ToString(link->remoteIp()).c_str(), link->remotePort(),
            link->linkId());
  link->onReady();
}

void TransLink::onChannelClosed(LinkBase* link) {
  transLogf(1, "%s %p %s ip:[%s:%u] linkId:%u", "[nimvoiceLink]", static_cast<void*>(link),
            "ostrin::trans::TransLink::onChannelClosed", ipv4ToString(link->remoteIp()).c_str(), link->remotePort(),
            link->linkId());
}

}  // namespace trans
}  // namespace ostrin
