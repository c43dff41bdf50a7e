// The transport's facade: creation, release and the two public calls.
#include "trans/trans_impl.h"

#include <cinttypes>
#include <new>

#include "trans/net_mod.h"
#include "trans/nimvoice_mgr.h"
#include "trans/output_mgr.h"
#include "trans/sdk_info.h"
#include "trans/trans_thread.h"
#include "trans/trans_util.h"
#include "trans/wire.h"

namespace ostrin {
namespace trans {

namespace {
// Allocates without throwing: when memory runs out the pointer is empty and T's constructor does
// not run. The facade's constructor tests for that before it starts the thread.
template <class T, class... A>
std::unique_ptr<T> Make(A&&... args) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<A>(args)...));
}
}  // namespace

ITransInterface* createTransInterface(const TransParams* params) {
  if (!params) return nullptr;
  return new (std::nothrow) TransImpl(*params);
}

void releaseTransInterface(ITransInterface* t) { delete t; }

TransImpl::TransImpl(const TransParams& params) : m_params(params) {
  platform::CsLock lock(m_lock);
  transLogf(2, "%s %p %s create start now %u rid:%" PRIu64 " mid:%u netType:%u devicesType:%u ", "[impl]",
            static_cast<void*>(this), "ostrin::trans::TransImpl::TransImpl", nowMs(), m_params.rid, m_params.mid,
            m_params.netType, m_params.devicesType);
  m_thread = Make<TransThread>(this);
  m_timerPool = Make<TimerPool>();
  m_sdkInfo = Make<SdkInfo>();
  // Components receive the facade while it is still being built: the getter of a component made
  // further down returns null until its line has run, so a constructor can't rely on the ones
  // after it.
  m_invoke = Make<InvokeHandler>(this);
  m_netMod = Make<NetMod>(this);
  m_outputMgr = Make<OutputMgr>(this);
  m_voiceMgr = Make<NimvoiceMgr>(this);
  if (m_thread && m_timerPool && m_sdkInfo && m_invoke && m_netMod && m_outputMgr && m_voiceMgr) {
    m_thread->start();  // runs onTransThreadStart on the event thread before it returns
    transLogf(2, "%s %p %s create end now %u", "[impl]", static_cast<void*>(this), "ostrin::trans::TransImpl::TransImpl",
              nowMs());
  }
}

void TransImpl::onTransThreadStart() {
  if (!m_sdkInfo || !m_netMod || !m_voiceMgr || !m_outputMgr) return;
  transLogf(2, "%s %p %s start now %u", "[impl]", static_cast<void*>(this), "ostrin::trans::TransImpl::onTransThreadStart",
            nowMs());
  m_sdkInfo->init(m_params);
  // The bind must come before schedule(), which does nothing while the handler has no pool.
  m_timer.bind(this, &TransImpl::onTimer, m_timerPool.get());
  m_timer.schedule(kTimerPeriodMs);
  m_netMod->start();
  transLogf(2, "%s %p %s end now %u", "[impl]", static_cast<void*>(this), "ostrin::trans::TransImpl::onTransThreadStart",
            nowMs());
}

void TransImpl::onTransThreadStop() {
  if (!m_outputMgr || !m_voiceMgr || !m_netMod) return;
  transLogf(2, "%s %p %s start now %u", "[impl]", static_cast<void*>(this), "ostrin::trans::TransImpl::onTransThreadStop",
            nowMs());
  m_outputMgr->clear();
  m_voiceMgr->clear();
  m_netMod->stop();
  m_timer.cancel();
  transLogf(2, "%s %p %s end now %u", "[impl]", static_cast<void*>(this), "ostrin::trans::TransImpl::onTransThreadStop",
            nowMs());
}

// Called with the pool's catch-up: a timer due at 100 and ticked at 140 fires for 100, 115 and
// 130, so this runs three times with now = 140 and the next due is 145.
void TransImpl::onTimer(uint32_t now) {
  if (!m_sdkInfo || !m_outputMgr || !m_voiceMgr) return;
  m_sdkInfo->onTimer(now);
  m_outputMgr->onTimer(now);
  m_voiceMgr->onTick(now);
}

TransImpl::~TransImpl() {
  {
    platform::CsLock lock(m_lock);
    transLogf(2, "%s %p %s release start now %u", "[impl]", static_cast<void*>(this),
              "ostrin::trans::TransImpl::~TransImpl", nowMs());
    if (m_thread) {
      // The event thread has to end first: its timer steps and its stop hook use the components
      // deleted below.
      m_thread->stop();
      m_voiceMgr.reset();
      m_outputMgr.reset();
      m_netMod.reset();
      m_invoke.reset();
      m_sdkInfo.reset();
      // Must run while the pool exists. m_timer is declared before m_timerPool and so is destroyed
      // after it; a handler still armed by then would call removeTimer on a deleted pool.
      m_timer.cancel();
      m_timerPool.reset();
      m_thread.reset();
      transLogf(2, "%s %p %s release end now %u", "[impl]", static_cast<void*>(this),
                "ostrin::trans::TransImpl::~TransImpl", nowMs());
    }
  }
  // The facade timer's own destructor finds it disarmed (the stop hook cancelled it).
}

void TransImpl::send(const char* data, uint32_t len, const TransAddr* addr, int type) {
  if (len > kMaxDatagram || (type != kSendSignal && type != kSendVoice) || !data || !addr) return;
  platform::CsLock lock(m_lock);
  if (!m_thread) return;
  IEPushData* ev = m_thread->takePushEvent();
  if (!ev) return;
  // The check at the top lets just two types through, so whatever is not voice here is signalling.
  ev->evt = type == kSendVoice ? kEventVoiceData : kEventSignal;
  ev->ip = addr->ip;
  ev->port = addr->port;
  ev->payload.assign(data, len);
  ev->tick = nowMs();
  // Every field is set before the post, because the event thread may read the event at once.
  m_thread->postEvent(ev);
}

int TransImpl::recvfrom(char* buf, uint32_t len, TransAddr* addr, int* type) {
  if (!buf) return 0;
  platform::CsLock lock(m_lock);
  if (!m_outputMgr) return 0;
  // Prints the low 32 bits of the facade's address, where the other log lines print the whole
  // pointer.
  transLogf(2, "%x %s recv from len:%u ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
            "ostrin::trans::TransImpl::recvfrom", len);
  return m_outputMgr->pull(buf, len, type, addr);
}

NimvoiceSession* TransImpl::getFirstSession() { return m_voiceMgr ? m_voiceMgr->getFirstSession() : nullptr; }

}  // namespace trans
}  // namespace ostrin
