// The voice session: its parts, the routing of arriving messages and items, receivers, the tick.
#include "trans/nimvoice_session.h"

#include <algorithm>
#include <cinttypes>
#include <new>

#include "trans/nimvoice_config.h"
#include "trans/nimvoice_handler.h"
#include "trans/nimvoice_link.h"
#include "trans/nimvoice_mgr.h"
#include "trans/nimvoice_probe.h"
#include "trans/nimvoice_receiver.h"
#include "trans/nimvoice_sender.h"
#include "trans/pk_handler.h"
#include "trans/sdk_info.h"
#include "trans/trans_impl.h"
#include "trans/trans_speed.h"
#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
#define SESSION_FN(op) "ostrin::trans::NimvoiceSession::" op
LogLimiter g_notMatchLog;
LogLimiter g_receiverLimitLog;

// Gives a null pointer instead of throwing when memory runs out; complete() and the null tests in
// the methods below rely on that.
template <class T>
std::unique_ptr<T> Make(NimvoiceSession* s) {
  return std::unique_ptr<T>(new (std::nothrow) T(s));
}
}  // namespace

// Each part gets this while the parts made after it are still null, so a part's constructor cannot
// reach a later one through the accessors. The stream id is the low byte of the clock, 0 to 255: a
// clock of 1000 (0x3E8) gives 0xE8, 232.
NimvoiceSession::NimvoiceSession(NimvoiceMgr* owner, uint32_t ip, uint16_t port)
    : m_owner(owner), m_ip(ip), m_port(port), m_streamId(static_cast<uint8_t>(nowMs() & 0xFF)) {
  transLogf(1, "%s %p session construct streamId:%u host:[%s %u]", "[session]", static_cast<void*>(this), m_streamId,
            ipv4ToString(m_ip).c_str(), m_port);
  m_config = Make<NimvoiceConfig>(this);
  m_handler = Make<NimvoiceHandler>(this);
  m_link = Make<NimvoiceLink>(this);
  m_sender = Make<NimvoiceSender>(this);
  m_probe = Make<NimvoiceProbe>(this);
  m_pkHandler = Make<NimvoicePkHandler>(this);
  m_speedMgr = Make<TransSpeedMgr>(this);
  if (complete()) m_link->start();
}

// Receivers and sender finish their statistics first, while the parts can still be reached through
// the session. A session whose sender was not made skips this and the closing log line.
NimvoiceSession::~NimvoiceSession() {
  const bool hadSender = m_sender != nullptr;
  if (hadSender) {
    releaseReceivers();
    m_sender->finalStats();
  }
  // Reverse of the order of making. Left to the member destructors, m_stats, m_figures and the
  // receiver map would go before the parts, as they are declared later; here they outlive every
  // part.
  m_speedMgr.reset();
  m_pkHandler.reset();
  m_probe.reset();
  m_sender.reset();
  m_link.reset();
  m_handler.reset();
  m_config.reset();
  if (hadSender) {
    transLogf(1, "%s %p session destruct streamId:%u host:[%s %u]", "[session]", static_cast<void*>(this), m_streamId,
              ipv4ToString(m_ip).c_str(), m_port);
  }
}

// Also asks the link for its inner link(), so a NimvoiceLink that exists without one counts as
// incomplete.
bool NimvoiceSession::complete() const {
  return m_config && m_handler && m_link && m_link->link() && m_sender && m_probe && m_pkHandler && m_speedMgr;
}

TransImpl* NimvoiceSession::impl() const { return m_owner ? m_owner->owner() : nullptr; }
SdkInfo* NimvoiceSession::sdkInfo() const { return impl() ? impl()->getSdkInfo() : nullptr; }
OutputMgr* NimvoiceSession::outputMgr() const { return impl() ? impl()->getOutputMgr() : nullptr; }
RTOCalculator* NimvoiceSession::calculator() const { return m_link ? m_link->calculator() : nullptr; }

// --- arriving messages ---

void NimvoiceSession::onNimvoicePData(const PData& msg) {
  if (!m_pkHandler || !m_probe) return;
  // A message with both bits goes to the packet handler once, as signalling. The probe bit is
  // tested apart, so kind 5 (bits 0 and 2) reaches the packet handler as type 2 and then the
  // probe.
  if (msg.kind & kKindSignal) {
    m_pkHandler->onNimvoicePData(msg, 2);
  } else if (msg.kind & kKindVoice) {
    m_pkHandler->onNimvoicePData(msg, 1);
  }
  if (msg.kind & kKindProbe) m_probe->onProbePData(msg);
}

void NimvoiceSession::onNimvoiceMData(const MData& msg) {
  if (!m_pkHandler || !m_probe) return;
  if (msg.kind & kKindSignal) {
    m_pkHandler->onNimvoiceMData(msg, 2);
  } else if (msg.kind & kKindVoice) {
    m_pkHandler->onNimvoiceMData(msg, 1);
  }
  if (msg.kind & kKindProbe) m_probe->onProbeMData(msg);
}

void NimvoiceSession::onNimvoiceRedundantData(const PRedundant& msg) {
  if (m_pkHandler) m_pkHandler->onNimvoiceRedundantData(msg);
}

void NimvoiceSession::onProbeCapacity(const PProbeCapacity& msg) {
  SdkInfo* info = sdkInfo();
  if (!m_owner || !m_probe || !impl() || !info) return;
  if (msg.rid == info->rid()) {
    m_probe->onProbeCapacity(msg);
  } else if (g_notMatchLog.allow()) {
    transLogf(4, "%s %s notMatch srcMid:%u srcRid:%" PRIu64 " rid:%" PRIu64, "[receiver]", SESSION_FN("onProbeCapacity"),
              msg.mid, msg.rid, info->rid());
  }
}

void NimvoiceSession::onNimvoiceData(NimvoiceData& item, uint64_t srcRid, uint16_t srcMid, uint32_t kind) {
  SdkInfo* info = sdkInfo();
  if (!info) return;
  if (srcRid != info->rid()) {
    if (g_notMatchLog.allow()) {
      transLogf(4, "%s %s notMatch srcMid:%u srcRid:%" PRIu64 " rid:%" PRIu64, "[receiver]", SESSION_FN("onNimvoiceData"),
                srcMid, srcRid, info->rid());
    }
    return;
  }
  // Signalling from one source thus meets in a single receiver, whatever stream id its items
  // carry. The kind is no part of the key; it travels on with the item.
  const uint32_t streamId = kind == 2 ? m_streamId : item.streamId;
  if (NimvoiceReceiver* r = getReceiver(srcMid, streamId)) r->handleNimvoiceData(item, kind, nowMs());
}

NimvoiceReceiver* NimvoiceSession::findReceiver(uint16_t srcMid, uint32_t streamId) const {
  auto m = m_receivers.find(srcMid);
  if (m == m_receivers.end()) return nullptr;
  auto s = m->second.find(streamId);
  return s == m->second.end() ? nullptr : s->second;
}

NimvoiceReceiver* NimvoiceSession::getReceiver(uint16_t srcMid, uint32_t streamId) {
  if (NimvoiceReceiver* r = findReceiver(srcMid, streamId)) return r;
  // Tested before m_receivers[srcMid] is touched, because operator[] would leave an empty inner
  // map for a refused source. Streams that already have a receiver returned above, so the limit
  // does not affect them.
  if (m_receiverCount >= kMaxReceivers) {
    if (g_receiverLimitLog.allow()) {
      transLogf(4, "%s %s refuse stream srcMid:%u streamId:%u receivers:%u", "[session]", SESSION_FN("getReceiver"),
                srcMid, streamId, static_cast<unsigned>(m_receiverCount));
    }
    return nullptr;
  }
  NimvoiceReceiver* r = new (std::nothrow) NimvoiceReceiver(srcMid, streamId, this);
  if (!r) return nullptr;
  // Only a receiver that exists is entered: onTick and endReceiver use the stored pointer with no
  // null test.
  m_receivers[srcMid][streamId] = r;
  ++m_receiverCount;
  return r;
}

// Frees the receiver but leaves its pointer in m_receivers; the caller must erase the entry or
// clear the map before anything looks it up again.
void NimvoiceSession::endReceiver(NimvoiceReceiver* r) {
  r->finalStats();
  delete r;
  --m_receiverCount;
}

void NimvoiceSession::releaseReceivers() {
  endStatisReport();
  for (auto& m : m_receivers) {
    for (auto& s : m.second) endReceiver(s.second);
  }
  m_receivers.clear();
}

// --- the ping's state map ---

void NimvoiceSession::calcLossRate() {
  uint32_t recv = 0, merged = 0, restored = 0, redundant = 0, expected = 0;
  if (m_pkHandler) m_pkHandler->takeReportCountersB(recv, merged, restored, redundant, expected);
  const uint32_t minimum = m_config ? m_config->number(3007) : 30;
  // The test for 0 matters when key 3007 is 0, since exp could then be 0 as a divisor. Resetting
  // all figures keeps the last ping's counts from going out next to the 20000.
  if (expected < minimum || expected == 0) {
    m_figures = PingFigures();
    m_figures.dwLossRate = 20000;
    return;
  }
  // Taking the larger value keeps lost from wrapping when more items arrived than expected, and 64
  // bits leave room for the factor 10000. With expected 200, recv 180 and restored 15, lost is 20,
  // dwLossRate 1000 (10 %), lossAfterRestore 250 and fecRestoreSuccRate 7500.
  const uint64_t exp = std::max(expected, recv);
  const uint64_t lost = exp - recv;
  const uint64_t used = std::min<uint64_t>(restored, lost);
  m_figures.dwLossRate = static_cast<uint32_t>(lost * 10000 / exp);
  m_figures.lossAfterRestore = static_cast<uint32_t>((lost - used) * 10000 / exp);
  m_figures.fecRestoreSuccRate = lost ? static_cast<uint32_t>(used * 10000 / lost) : 0;
  m_figures.pkRecvCnt = recv;
  m_figures.mergedCnt = merged;
  m_figures.restoredCnt = restored;
  m_figures.redundantCnt = redundant;
  m_figures.expectedCnt = expected;
}

void NimvoiceSession::formatConfig(std::map<uint16_t, uint16_t>& out) {
  SdkInfo* info = sdkInfo();
  if (!m_owner || !m_link || !impl() || !info || !calculator()) return;
  calcLossRate();
  const PingFigures& f = m_figures;
  out[0] = SdkInfo::flag(1) ? 1 : 0;
  // Map values hold 16 bits. The rates fit, being at most 10000 or the marker 20000; the counts
  // keep their low 16 bits, so 70000 goes out as 4464.
  out[1000] = static_cast<uint16_t>(f.dwLossRate);
  out[1002] = 60;
  out[1003] = static_cast<uint16_t>(f.fecRestoreSuccRate);
  out[1004] = 0;
  out[1005] = static_cast<uint16_t>(f.lossAfterRestore);
  out[1006] = static_cast<uint16_t>(calculator()->srtt());
  out[1007] = static_cast<uint16_t>(f.pkRecvCnt);
  out[1008] = static_cast<uint16_t>(f.mergedCnt);
  out[1009] = static_cast<uint16_t>(f.restoredCnt);
  out[1010] = static_cast<uint16_t>(f.redundantCnt);
  if (SdkInfo::flag(11)) {
    transLogf(1, "%s %s ping dwLossRate:%u fecRestoreSuccRate:%u pkRecvCnt:%u ", "[session]", SESSION_FN("formatConfig"),
              f.dwLossRate, f.fecRestoreSuccRate, f.pkRecvCnt);
  }
}

// --- the tick ---

void NimvoiceSession::onTick(uint32_t now) {
  if (!m_sender || !m_link || !m_probe || !m_pkHandler || !m_speedMgr) return;
  m_sender->onTick(now);
  m_link->tick(now);
  m_probe->onTick(now);
  m_pkHandler->checkStats(now);
  m_speedMgr->onTick(now);
  regularDot(now);
  // Receivers are removed during the walk, so each erase must supply the next iterator.
  // endReceiver runs first because erase drops the stored pointer to the object.
  for (auto m = m_receivers.begin(); m != m_receivers.end();) {
    for (auto s = m->second.begin(); s != m->second.end();) {
      s->second->onTick(now);
      if (s->second->idle()) {
        endReceiver(s->second);
        s = m->second.erase(s);
      } else {
        ++s;
      }
    }
    // A source whose last receiver ended loses its inner map too, so no empty entries pile up.
    m = m->second.empty() ? m_receivers.erase(m) : std::next(m);
  }
}

}  // namespace trans
}  // namespace ostrin
