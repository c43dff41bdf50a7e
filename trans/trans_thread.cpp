// The transport's event thread: the two event queues, the link registry and the timer tick.
#include "trans/trans_thread.h"

#include "trans/link_base.h"
#include "trans/nimvoice_mgr.h"
#include "trans/timer_pool.h"
#include "trans/trans_impl.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

// --- InvokeHandler ---

InvokeHandler::InvokeHandler(TransImpl* owner) : m_owner(owner) {
  // Both send ids share one handler, which reads all it needs from the event itself. kEventCall
  // has no entry because processPushEvents runs those events without the table.
  m_table[kEventVoiceData] = &InvokeHandler::onPushData;
  m_table[kEventSignal] = &InvokeHandler::onPushData;
}

void InvokeHandler::invoke(TransEvent* ev) {
  if (!ev) return;
  auto it = m_table.find(ev->evt);
  if (it == m_table.end()) {
    transLogf(4, "%s InvokeHandler, no handler for evt %u", "[proto]", ev->evt);
    return;
  }
  (this->*(it->second))(ev);
}

// The cast relies on the two table ids being carried by IEPushData objects only. Without a voice
// manager the datagram is dropped, and processPushEvents still recycles the event.
void InvokeHandler::onPushData(TransEvent* ev) {
  if (!m_owner || !m_owner->getVoiceMgr()) return;
  m_owner->getVoiceMgr()->onPushData(*static_cast<IEPushData*>(ev));
}

// --- TransThread ---

TransThread::TransThread(TransImpl* owner) : XThread("TransThread", kWaitSignal), m_owner(owner) {
  transLogf(1, "%s %p TransThread create", "[thread]", static_cast<void*>(this));
}

TransThread::~TransThread() {
  // stop() has to be called here and not be left to the base destructor, where the onStart, step
  // and onStop overrides of this class could no longer be reached. The lists are emptied only
  // after it.
  stop();
  m_links.clear();
  clearPushEvents();
  clearNetEvents();
  for (NetEvent* e : m_netFree) delete e;
  for (IEPushData* e : m_pushFree) delete e;
  transLogf(1, "%s %p TransThread release", "[thread]", static_cast<void*>(this));
}

// The lock is taken twice, for the free list and for the queue, so that the copy of the datagram
// in between holds up neither thread. Every field is overwritten because a recycled event still
// carries its previous values.
void TransThread::onEvent(const ConnEvent* ev) {
  if (!ev) return;
  NetEvent* n = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_netLock);
    if (!m_netFree.empty()) {
      n = m_netFree.back();
      m_netFree.pop_back();
    }
  }
  if (!n) n = new NetEvent();
  n->type = ev->type;
  n->connId = ev->connId;
  if (ev->data && ev->length > 0) {
    n->data.assign(ev->data, ev->length);
  } else {
    // Without this, a recycled event for a connect or an error would keep the bytes of an older
    // datagram.
    n->data.clear();
  }
  n->peer = ev->peer;
  n->tick = ev->tick;
  {
    std::lock_guard<std::mutex> lock(m_netLock);
    m_netQueue.push_back(n);
  }
  wakeup();
}

// A recycled event comes back as it was left, with its old evt, ip, port, payload and tick, so the
// caller must set all of them before posting it.
IEPushData* TransThread::takePushEvent() {
  {
    std::lock_guard<std::mutex> lock(m_pushLock);
    if (!m_pushFree.empty()) {
      IEPushData* e = m_pushFree.back();
      m_pushFree.pop_back();
      return e;
    }
  }
  return new IEPushData();
}

void TransThread::postEvent(TransEvent* ev) {
  if (!ev) return;
  {
    std::lock_guard<std::mutex> lock(m_pushLock);
    m_pushQueue.push_back(ev);
  }
  wakeup();
}

void TransThread::call(std::function<void()> fn) { postEvent(new CallEvent(std::move(fn))); }

// Push events return to the free list until it holds kKeepFree of them. Everything beyond that,
// and every CallEvent, is deleted, which also frees what its function captured.
void TransThread::recycle(TransEvent* ev) {
  if (ev->evt == kEventVoiceData || ev->evt == kEventSignal) {
    if (IEPushData* p = dynamic_cast<IEPushData*>(ev)) {
      std::lock_guard<std::mutex> lock(m_pushLock);
      if (m_pushFree.size() < kKeepFree) {
        m_pushFree.push_back(p);
        return;
      }
    }
  }
  delete ev;
}

// The registry holds plain pointers and deletes no link, so a link must be removed before it is
// destroyed. A duplicate id is logged and the newer link takes its place.
void TransThread::addConnection(uint32_t connId, LinkBase* link) {
  auto it = m_links.find(connId);
  if (it != m_links.end()) {
    transLogf(1, "%s !!!bug in func %s, duplicated %u", "[link]", "ostrin::trans::TransThread::addConnection", connId);
    m_links.erase(it);
  }
  m_links[connId] = link;
}

void TransThread::removeConnection(uint32_t connId) { m_links.erase(connId); }

LinkBase* TransThread::getConnection(uint32_t connId) {
  auto it = m_links.find(connId);
  return it == m_links.end() ? nullptr : it->second;
}

void TransThread::onStart() {
  transLogf(1, "%s %p TransThread %s", "[thread]", static_cast<void*>(this), "ostrin::trans::TransThread::onStart");
  if (m_owner) m_owner->onTransThreadStart();
}

void TransThread::onStop() {
  if (!m_owner) return;
  // The owner's stop hook runs while the links are still registered. What is queued after it is
  // deleted undispatched, so functions passed to call() but not yet reached never run.
  m_owner->onTransThreadStop();
  m_links.clear();
  clearPushEvents();
  clearNetEvents();
  transLogf(1, "%s %p TransThread %s", "[thread]", static_cast<void*>(this), "ostrin::trans::TransThread::onStop");
}

void TransThread::step(uint32_t now) {
  processNetEvents(now);
  processPushEvents();
  // A last tick of 0 stands for no tick yet. The comparison survives the wrap of the clock: after
  // a tick at 100, a step at 110 does nothing and one at 111 ticks.
  if (m_owner && m_owner->getTimerPool() && (m_lastTimerTick == 0 || !seqNotOlder32(m_lastTimerTick + 10, now))) {
    m_owner->getTimerPool()->tick(now);
    m_lastTimerTick = now;
  }
}

void TransThread::processNetEvents(uint32_t now) {
  {
    std::lock_guard<std::mutex> lock(m_netLock);
    // m_netWork is empty here, so the swap leaves the producers an empty queue that keeps its
    // allocated capacity.
    m_netWork.swap(m_netQueue);
  }
  for (NetEvent* e : m_netWork) dispatchNetEvent(*e, now);
  {
    std::lock_guard<std::mutex> lock(m_netLock);
    for (NetEvent* e : m_netWork) {
      // With an empty free list, a batch of 3000 events leaves 2048 for reuse and deletes 952.
      if (m_netFree.size() < kKeepFree) {
        m_netFree.push_back(e);
      } else {
        delete e;
      }
    }
  }
  m_netWork.clear();
}

void TransThread::processPushEvents() {
  {
    std::lock_guard<std::mutex> lock(m_pushLock);
    m_pushWork.swap(m_pushQueue);
  }
  InvokeHandler* handler = m_owner ? m_owner->getInvokeHandler() : nullptr;
  // No lock is held while events run, so a handler or function may post again. Such an event lands
  // in m_pushQueue and waits for the next step.
  for (TransEvent* e : m_pushWork) {
    if (e->evt == kEventCall) {
      static_cast<CallEvent*>(e)->fn();
    } else if (handler) {
      handler->invoke(e);
    }
    recycle(e);
  }
  m_pushWork.clear();
}

void TransThread::dispatchNetEvent(NetEvent& ev, uint32_t now) {
  // The link is looked up for each event, so once a link is removed, later events of the same
  // batch no longer reach it.
  LinkBase* link = getConnection(ev.connId);
  if (!link) return;
  switch (ev.type) {
    case kConnConnected:
      link->onConnected();
      break;
    case kConnError:
      link->onError();
      break;
    case kConnData:
      link->onData(ev.data.data(), static_cast<uint32_t>(ev.data.size()), ev.tick, now);
      break;
    default:
      break;
  }
}

void TransThread::clearPushEvents() {
  std::vector<TransEvent*> pending;
  {
    std::lock_guard<std::mutex> lock(m_pushLock);
    pending.swap(m_pushQueue);
  }
  // Deleting outside the lock matters because destroying a CallEvent runs the destructors of its
  // captures, which could themselves post an event and would then block on m_pushLock.
  for (TransEvent* e : pending) delete e;
}

void TransThread::clearNetEvents() {
  std::vector<NetEvent*> pending;
  {
    std::lock_guard<std::mutex> lock(m_netLock);
    pending.swap(m_netQueue);
  }
  for (NetEvent* e : pending) delete e;
}

}  // namespace trans
}  // namespace ostrin
