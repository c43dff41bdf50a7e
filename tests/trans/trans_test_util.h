// Helpers of the transport's thread tests: run code on a transport's event thread and wait for
// conditions with a bound.
#pragma once
#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "trans/trans_impl.h"
#include "trans/trans_thread.h"

namespace ostrin {
namespace trans {

// Runs fn on the event thread and waits for it (5 s at most).
inline bool RunOn(TransImpl* t, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  t->getThread()->call([fn, done] {
    fn();
    done->set_value();
  });
  return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

inline bool WaitUntil(std::function<bool()> cond, int timeoutMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

inline TransAddr Loopback(uint16_t port) {
  TransAddr a;
  a.ip = htonl(INADDR_LOOPBACK);
  a.port = port;
  return a;
}

}  // namespace trans
}  // namespace ostrin
