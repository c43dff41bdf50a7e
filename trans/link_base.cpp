// The link state machine shared by the transport's links.
#include "trans/link_base.h"

#include "trans/trans_impl.h"
#include "trans/trans_thread.h"
#include "trans/trans_util.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

namespace {
// The constructor takes the fetched value plus one, so the counter itself holds the last id given
// out: 100 before any link, 101 after the first.
std::atomic<uint32_t> g_linkIds{100};
std::atomic<uint32_t> g_links{0};
#define LINK_FN(op) "ostrin::trans::LinkBase::" op
}  // namespace

uint32_t LinkBase::liveLinks() { return g_links.load(); }

// A new link only gets its id and binds its timers; the status stays closed and no connection
// exists until innerConnect. Without an impl the timers are bound to a null pool.
LinkBase::LinkBase(TransImpl* impl, ILinkHandler* linkHandler, IDataHandler* dataHandler, bool isTcp)
    : m_impl(impl),
      m_dataHandler(dataHandler),
      m_linkHandler(linkHandler),
      m_isTcp(isTcp),
      m_linkId(g_linkIds.fetch_add(1) + 1) {
  TimerPool* pool = impl ? impl->getTimerPool() : nullptr;
  m_connTimer.bind(this, &LinkBase::onConnTimeOut, pool);
  m_readyTimer.bind(this, &LinkBase::onReadyTimeOut, pool);
  m_tickTimer.bind(this, &LinkBase::onTickTimer, pool);
  const uint32_t links = g_links.fetch_add(1) + 1;
  transLogf(1, "%s %p %s %s linkId:%u links:%u construct", "[link]", static_cast<void*>(this), LINK_FN("LinkBase"),
            m_isTcp ? "tcp" : "udp", m_linkId, links);
}

LinkBase::~LinkBase() {
  // close() calls through m_impl, so a non-null impl must outlive its links. No handler is told,
  // because only closeAndReport does that.
  close();
  const uint32_t links = g_links.fetch_sub(1) - 1;
  transLogf(1, "%s %p %s linkId:%u links:%u destruct", "[link]", static_cast<void*>(this), LINK_FN("~LinkBase"),
            m_linkId, links);
  // Cancelled again here because close() returns before its own cancels when the impl, its thread
  // or the network module is missing, or when no connection is open.
  m_connTimer.cancel();
  m_readyTimer.cancel();
  m_tickTimer.cancel();
}

bool LinkBase::connect(uint32_t ip, uint16_t port) {
  setRemoteAddr(ip, port);
  return connect();
}

// A false result leaves the status unchanged and calls no handler, so the caller must deal with
// the failure itself.
bool LinkBase::innerConnect() {
  if (!m_impl || !m_impl->getNetMod() || !m_impl->getThread() || !m_linkHandler) return false;
  ConnParams params;
  params.kind = m_isTcp ? kConnTcp : kConnUdp;
  params.localIp = m_localIp;
  params.localPort = m_localPort;
  params.remoteIp = m_remoteIp;
  params.remotePort = m_remotePort;
  params.events = m_impl->getThread();
  params.frameCheck = m_isTcp ? &streamFrameLength : &frameLength;
  NetMod* net = m_impl->getNetMod();
  const int id = net->createConn(params, m_linkId);
  if (id == -1) return false;
  m_connId = static_cast<uint32_t>(id);
  if (net->connect(m_connId, 0, 0) != 0) {
    // The connection is registered with the network module by now, so it has to be closed there
    // before its id is forgotten.
    net->closeConn(m_connId);
    m_connId = kNoConn;
    return false;
  }
  transLogf(1, "%s %p %s link connect connId:%u linkId:%u type:%s ip:%s:%u, localPort:%u", "[link]",
            static_cast<void*>(this), LINK_FN("innerConnect"), m_connId, m_linkId, m_isTcp ? "tcp" : "udp",
            ipv4ToString(m_remoteIp).c_str(), m_remotePort, m_localPort);
  // Must come before onConnected below, which ignores a link in any other status.
  setLinkStatus(kLinkConnecting);
  m_impl->getThread()->addConnection(m_connId, this);
  // Must be scheduled before onConnected, which cancels it. In the other order a UDP link would be
  // closed 2000 ms later, since the time-out closes the link whatever its status.
  m_connTimer.schedule(kConnectTimeoutMs);
  if (!m_isTcp) onConnected();  // no set-up exchange on UDP
  return true;
}

void LinkBase::onConnected() {
  if (!m_linkHandler) return;
  // A repeated or late connect event ends here, so the handler hears of one connect once.
  if (m_connId == kNoConn || m_status != kLinkConnecting) return;
  transLogf(1, "%s %p %s link onconnected evt connId:%u linkId:%u ip:%s:%u type:%s", "[link]", static_cast<void*>(this),
            LINK_FN("onConnected"), m_connId, m_linkId, ipv4ToString(m_remoteIp).c_str(), m_remotePort,
            m_isTcp ? "tcp" : "udp");
  setLinkStatus(kLinkConnected);
  m_connTimer.cancel();
  m_readyTimer.schedule(kReadyTimeoutMs);
  // The handler comes last because it may call onReady or close from inside this call; the ready
  // timer must already run for either of them to cancel it.
  m_linkHandler->onChannelConnected(this);
}

// The handler calls this once its own set-up is done. It asks for a handler and an open
// connection, not for a particular status.
void LinkBase::onReady() {
  if (!m_linkHandler || m_connId == kNoConn) return;
  transLogf(1, "%s %p %s link ready connId:%u linkId:%u ip:%s:%u type:%s", "[link]", static_cast<void*>(this),
            LINK_FN("onReady"), m_connId, m_linkId, ipv4ToString(m_remoteIp).c_str(), m_remotePort,
            m_isTcp ? "tcp" : "udp");
  setLinkStatus(kLinkReady);
  // The first tick does not wait for the timer: a link that gets ready at tick 12000 ticks at once
  // and next at about 17000.
  m_linkHandler->onTick(this, nowMs());
  m_readyTimer.cancel();
  m_tickTimer.schedule(kTickMs);
}

void LinkBase::closeAndReport(const char* function, int level, const char* what) {
  // Logged before close(), which resets the connection id.
  transLogf(level, "%s %p %s %sconnId:%u linkId:%u ip:%s:%u", "[link]", static_cast<void*>(this), function, what,
            m_connId, m_linkId, ipv4ToString(m_remoteIp).c_str(), m_remotePort);
  if (!m_impl || !m_impl->getThread()) return;
  close();
  // Told last, after the link is fully closed; neither this method nor its callers touch a member
  // afterwards. The handler is told even if close() found no open connection.
  if (m_linkHandler) m_linkHandler->onChannelClosed(this);
}

void LinkBase::onConnTimeOut(uint32_t) { closeAndReport(LINK_FN("onConnTimeOut"), 1, ""); }
void LinkBase::onReadyTimeOut(uint32_t) { closeAndReport(LINK_FN("onReadyTimeOut"), 1, ""); }
void LinkBase::onError() { closeAndReport(LINK_FN("onError"), 4, "link onerror evt "); }

void LinkBase::onTickTimer(uint32_t now) {
  if (m_linkHandler) m_linkHandler->onTick(this, now);
}

void LinkBase::onData(const char* data, uint32_t length, uint32_t extra, uint32_t now) {
  if (m_dataHandler) m_dataHandler->handle(data, length, extra, this, now);
}

void LinkBase::send(const char* data, uint32_t length) {
  // Null data and oversized datagrams are dropped without a result or log line. After a close the
  // id is kNoConn, which the connection registry never holds, so such a send is dropped there.
  if (!m_impl || !m_impl->getNetMod() || !data || length > kMaxDatagram) return;
  m_impl->getNetMod()->sendTo(m_connId, data, length, m_remoteIp, m_remotePort);
}

bool LinkBase::close() {
  if (!m_impl || !m_impl->getThread() || !m_impl->getNetMod()) return false;
  // A second close succeeds without effect, which lets the destructor call it on a link that is
  // closed already.
  if (m_connId == kNoConn) return true;
  transLogf(1, "%s %p %s link close connId %u linkId:%u ip:%s:%u", "[link]", static_cast<void*>(this), LINK_FN("close"),
            m_connId, m_linkId, ipv4ToString(m_remoteIp).c_str(), m_remotePort);
  // The link leaves the event thread's table first, so that events of this connection stop
  // reaching it. The connection object itself is deleted later, by the network thread.
  m_impl->getThread()->removeConnection(m_connId);
  m_impl->getNetMod()->closeConn(m_connId);
  // Set while m_connId still names the connection, so the status log line shows which one closed.
  setLinkStatus(kLinkClosed);
  m_connId = kNoConn;
  m_connTimer.cancel();
  m_readyTimer.cancel();
  m_tickTimer.cancel();
  return true;
}

void LinkBase::setLinkStatus(uint32_t status) {
  transLogf(1, "%s %p %s set link status, connId:%u linkId:%u ip:%s:%u status:%u", "[link]", static_cast<void*>(this),
            LINK_FN("setLinkStatus"), m_connId, m_linkId, ipv4ToString(m_remoteIp).c_str(), m_remotePort, status);
  m_status = status;
}

}  // namespace trans
}  // namespace ostrin
