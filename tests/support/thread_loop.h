// For the engine's threads (capture, render, utility), which take what is queued for them at their
// ticks: LoopedOnce shows that a thread went round its loop after the call, so that a check that
// it did not leave the loop need not wait for a fixed time.
#pragma once
#include <chrono>
#include <thread>

#include "engine/src/framework/buf_alloc.h"

namespace nvtest {

// Hands the thread two buffers that are no command (dropped at its ticks), each once the one
// before was taken: true when it took both, so that it went round its loop after the call (a
// thread about to leave it has left by then; one that is stopped has them delivered by its Stop,
// and is not running).
template <typename Q>
bool LoopedOnce(Q& q, ZorvanKiv::BufAlloc& pool, int timeoutMs = 2000) {
  const uint8_t notACommand[10] = {};
  for (int i = 0; i < 2; ++i) {
    ZorvanKiv::CDatBuf* buf = nullptr;
    if (pool.GetBuf(&buf) != 0 || buf == nullptr) return false;
    buf->SetData(notACommand, sizeof(notACommand));
    q.PostCmd(buf);
    buf->Release();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (q.QueuedCommands() != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

}  // namespace nvtest
