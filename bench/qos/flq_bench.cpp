// Cost of one Q_Trace call. Rows, each the mean of 1,000,000 calls in batches of 1000 (the
// collector's queue is emptied between batches, outside the timing):
//   anchor       snprintf of the same text into 256 bytes (what a posted trace must at least do)
//   switch off   Q_Trace with full-link QoS switched off (a relaxed load and a return)
//   switch on    Q_Trace posted to the collector's queue (format, lock, copy)
// Each row also counts the allocations (operator new and malloc through it) made by its calls.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "src/FullLinkQoS.h"
#include "src/full_link_qos_collector.h"
#include "utils/src/log/log.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

constexpr int kBatches = 1000;
constexpr int kBatch = 1000;

struct Row {
  double ns = 0;
  uint64_t allocations = 0;
};

template <class F>
Row Measure(F call) {
  Row r;
  double total = 0;
  for (int b = 0; b < kBatches; ++b) {
    const uint64_t before = g_allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) call(i);
    const auto t1 = std::chrono::steady_clock::now();
    r.allocations += g_allocations.load() - before;
    total += std::chrono::duration<double, std::nano>(t1 - t0).count();
    zorvan::FullLinkQoSCollectorImp::GetInstance().ClearEvents();
  }
  r.ns = total / (static_cast<double>(kBatches) * kBatch);
  return r;
}

volatile int g_sink = 0;

}  // namespace

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main() {
  SetConsoleLogEnabled(false);
  const TraceKey key("SetMode", 1000);
  zorvan::FullLinkQoSCollectorImp::GetInstance();  // made once, outside the timing

  const Row anchor = Measure([](int i) {
    char text[256];
    std::snprintf(text, sizeof text, "mode:%d", i);
    g_sink = g_sink + text[0];
  });
  Q_EnableFLQoS(false);
  const Row off = Measure([&](int i) { Q_Trace(&key, 10000, "mode:%d", i); });
  Q_EnableFLQoS(true);
  const Row on = Measure([&](int i) { Q_Trace(&key, 10000, "mode:%d", i); });

  const uint64_t calls = static_cast<uint64_t>(kBatches) * kBatch;
  std::printf("Q_Trace cost per call (%llu calls each, text \"mode:%%d\")\n", static_cast<unsigned long long>(calls));
  std::printf("  %-34s %8s %10s %12s\n", "row", "ns/call", "x anchor", "allocations");
  auto line = [&](const char* name, const Row& r) {
    std::printf("  %-34s %8.1f %10.2f %12llu\n", name, r.ns, r.ns / anchor.ns,
                static_cast<unsigned long long>(r.allocations));
  };
  line("anchor: snprintf of the text", anchor);
  line("Q_Trace, full-link QoS off", off);
  line("Q_Trace, full-link QoS on (posted)", on);
  return 0;
}
