// Helpers of the full-link QoS tests: a collector of the test's own at a loopback full-link QoS
// server under a manual clock, and a scripted link that records what the collector does with it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "src/full_link_qos_collector.h"
#include "src/xb_reporter.h"
#include "tests/support/flq_server_fixture.h"
#include "tests/support/test_support.h"

namespace flqtest {

inline int NoRooms() { return 0; }
inline int OneRoom() { return 1; }

inline bool WaitUntil(const std::function<bool()>& done, int realMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Records connects and sends (each with the platform clock's time of the send); each send
// answers the next scripted result (the whole length when none is left).
class FakeLink : public zorvan::FlqLink {
 public:
  struct State {
    std::vector<std::string> connects;
    std::vector<zorvan::FlqRequestView> sent;
    std::vector<uint64_t> sentMs;
    std::vector<int32_t> sendResults;
  };
  explicit FakeLink(State* state) : m(state) {}
  bool Connect(const std::string& url) override {
    m->connects.push_back(url);
    return true;
  }
  void Close() override {}
  int32_t Send(const uint8_t* data, uint32_t length) override {
    zorvan::FlqRequestView v;
    EXPECT_TRUE(zorvan::ReadFullLinkQoSRequest(data, length, &v));
    m->sent.push_back(v);
    m->sentMs.push_back(platform::MonotonicMs());
    if (m->sendResults.empty()) return static_cast<int32_t>(length);
    const int32_t r = m->sendResults.front();
    m->sendResults.erase(m->sendResults.begin());
    return r;
  }
  int32_t Recv(uint8_t*, uint32_t) override { return 0; }

 private:
  State* m;
};

class AtFlqServer : public ::testing::Test {
 protected:
  void SetUp() override {
    XBAppInfo::GetInstance().Set("open-1", "app-1", "secret-app-key");
    c.SetServerUrl(3, server.Url().c_str());
    ASSERT_TRUE(c.IsConnected());
    c.Tick();  // the first tick notes the report time
  }
  // Ticks (the clock standing still) until at least n frames arrived.
  std::vector<nvtest::FlqReceived> TickFor(size_t n) {
    WaitUntil([&] {
      c.Tick();
      return server.Frames().size() >= n;
    });
    return server.Frames();
  }
  // Ticks until the pending frames are acknowledged.
  bool TickUntilAcknowledged() {
    return WaitUntil([&] {
      c.Tick();
      return c.PendingFrames() == 0;
    });
  }
  // A Trace and its Return.
  void Traced(const TraceKey& key, int grade = 5) {
    c.Trace(key, "in", 10000);
    c.Return(key, "0", "done", grade);
  }
  // Every frame the collector sent so far, once the server has provably read them all: a marker
  // action goes out after them and is ticked until it arrived (the loopback keeps the order).
  // The marker itself is not among them.
  std::vector<nvtest::FlqReceived> SettledFrames() {
    Traced(TraceKey("Marker", m_markers++));
    std::vector<nvtest::FlqReceived> frames;
    EXPECT_TRUE(WaitUntil([&] {
      c.Tick();
      frames = server.Frames();
      return !frames.empty() && frames.back().frame.name == "Marker";
    })) << "the marker did not arrive";
    if (!frames.empty() && frames.back().frame.name == "Marker") frames.pop_back();
    return frames;
  }

  nvtest::ManualClock clock;
  nvtest::FlqServerFixture server;
  zorvan::FullLinkQoSCollectorImp c{nullptr, NoRooms};

 private:
  uint32_t m_markers = 0;
};

}  // namespace flqtest
