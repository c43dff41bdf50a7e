// A steady voice flow between two transports through the relay allocates nothing per frame once
// warm: every operator new of the process is counted while 1000 frames travel (send, event
// thread, sender, FEC encoder, socket, relay, socket, event thread, dispatch, packet handler, FEC
// decoder, receiver, output, recvfrom), with FEC on (a matrix type) and a seeded loss that
// makes the receiver restore.
// What remains are the periodic passes (pings, statistics), far fewer than the frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/voice_relay_fixture.h"
#include "tests/trans/voice_test_util.h"

namespace {
std::atomic<uint64_t> g_news{0};
}

// The replaced operators take their memory from malloc and give it back to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_news.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace ostrin {
namespace trans {
namespace {

TEST(VoiceAlloc, SteadyFlowAllocatesNothingPerFrame) {
  SetConsoleLogEnabled(false);
  nvtest::VoiceRelayFixture relay;
  relay.SetPongConfig({{2, 1}, {3, 1}, {3000, 9}});
  nvtest::VoiceRelayFixture::Script lossy;
  lossy.seed = 5;
  lossy.drop = 0.05;
  relay.SetScript(lossy);
  const TransAddr to = Loopback(relay.port());
  TransParams pa, pb;
  pa.rid = pb.rid = 77;
  pa.mid = 1;
  pb.mid = 2;
  ITransInterface* a = createTransInterface(&pa);
  a->send("hello", 5, &to, kSendSignal);
  ASSERT_TRUE(WaitUntil([&] { return relay.Clients().size() == 1; }));
  ITransInterface* b = createTransInterface(&pb);
  b->send("hello", 5, &to, kSendSignal);
  ASSERT_TRUE(WaitUntil([&] { return relay.Clients().size() == 2; }));
  ASSERT_GT(g_news.load(), 0u);  // the counting works: making the transports allocated
  std::string frame = VoicePacket(77, 1, "", 160);
  char buf[1500];
  TransAddr from;
  int type = 0;
  size_t received = 0;
  auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      frame[21] = static_cast<char>(i);
      a->send(frame.data(), static_cast<uint32_t>(frame.size()), &to, kSendVoice);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (b->recvfrom(buf, sizeof(buf), &from, &type) > 0) ++received;
    }
  };
  run(1500);  // warm: the resend cache full (300), queues and buffers at their size
  const size_t before = received;
  const uint64_t news = g_news.load();
  run(1000);
  const uint64_t allocations = g_news.load() - news;
  ASSERT_TRUE(WaitUntil([&] {
    while (b->recvfrom(buf, sizeof(buf), &from, &type) > 0) ++received;
    return received - before >= 950;  // what FEC could not restore stays lost
  }));
  std::printf("allocations while 1000 frames travelled: %llu\n", static_cast<unsigned long long>(allocations));
  EXPECT_LT(allocations, 100u);  // none per frame; a ping or a statistics pass may fall in the window
  releaseTransInterface(a);
  releaseTransInterface(b);
  SetConsoleLogEnabled(true);
}

}  // namespace
}  // namespace trans
}  // namespace ostrin
