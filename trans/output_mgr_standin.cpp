// Stand-in for the output manager and its per-stream output handlers, replaced by the
// transport's voice stream: one first-in first-out queue of received payloads (at most 1000;
// the oldest goes first) in place of one queue per received stream.
#include "trans/output_mgr.h"

#include <cstring>

#include "trans/trans_util.h"

namespace ostrin {
namespace trans {

namespace {
LogLimiter g_tooSmallLog;
LogLimiter g_discardLog;
}  // namespace

OutputMgr::OutputMgr(TransImpl* impl) : m_impl(impl), m_ring(kMaxQueued) {}

void OutputMgr::pushDatagram(uint32_t ip, uint16_t port, int type, const char* data, uint32_t len) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_count == kMaxQueued) {
    m_head = (m_head + 1) % kMaxQueued;
    --m_count;
    ++m_discarded;
    if (g_discardLog.allow()) {
      transLogf(4, "%s %s push discard bufSize:%u local buff full not enough", "[output]",
                "ostrin::trans::OutputHandler::push", static_cast<unsigned>(kMaxQueued));
    }
  }
  Record& r = m_ring[(m_head + m_count) % kMaxQueued];
  r.ip = ip;
  r.port = port;
  r.type = type;
  r.data.assign(data, len);
  ++m_count;
}

int OutputMgr::pull(char* buf, uint32_t len, int* type, TransAddr* addr) {
  std::lock_guard<std::mutex> lock(m_lock);
  while (m_count > 0) {
    Record& r = m_ring[m_head];
    m_head = (m_head + 1) % kMaxQueued;
    --m_count;
    if (r.data.size() > len) {
      if (g_tooSmallLog.allow()) {
        transLogf(4, "%s %s bufLen:%u dataLen:%u buff not enough", "[output]", "ostrin::trans::OutputHandler::pull", len,
                  static_cast<unsigned>(r.data.size()));
      }
      continue;
    }
    if (addr) {
      addr->ip = r.ip;
      addr->port = r.port;
    }
    if (type) *type = r.type;
    if (!r.data.empty()) std::memcpy(buf, r.data.data(), r.data.size());
    return static_cast<int>(r.data.size());
  }
  return 0;
}

void OutputMgr::onTimer(uint32_t) {}

void OutputMgr::clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_head = 0;
  m_count = 0;
}

uint32_t OutputMgr::discarded() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_discarded;
}

}  // namespace trans
}  // namespace ostrin
