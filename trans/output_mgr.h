// OutputMgr: where received payloads wait until the caller of the transport collects them with
// recvfrom (pull: one payload per call). Its lock guards everything it holds; push runs on the
// event thread, pull on the caller's thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "trans/trans_interface.h"

namespace ostrin {
namespace trans {

class TransImpl;

class OutputMgr {
 public:
  static constexpr size_t kMaxQueued = 1000;
  explicit OutputMgr(TransImpl* impl);
  virtual ~OutputMgr() = default;

  // Copies at most len bytes of the oldest payload into buf, fills type and addr (the server it
  // came through); the bytes copied, or 0 when nothing waits. A payload longer than len is
  // dropped (logged) and the next one is tried.
  int pull(char* buf, uint32_t len, int* type, TransAddr* addr);
  void onTimer(uint32_t now);
  void clear();

  // PLACEHOLDER: the voice stream's receivers replace this with per-stream output handlers
  // (newStream / push / removeStream / fillStats). Queues one payload from a server; the oldest
  // goes when 1000 wait.
  void pushDatagram(uint32_t ip, uint16_t port, int type, const char* data, uint32_t len);
  uint32_t discarded() const;

 private:
  struct Record {
    uint32_t ip = 0;
    uint16_t port = 0;
    int type = 0;
    std::string data;
  };
  [[maybe_unused]] TransImpl* m_impl;
  mutable std::mutex m_lock;
  std::vector<Record> m_ring;  // kMaxQueued slots, reused
  size_t m_head = 0;
  size_t m_count = 0;
  uint32_t m_discarded = 0;
};

}  // namespace trans
}  // namespace ostrin
