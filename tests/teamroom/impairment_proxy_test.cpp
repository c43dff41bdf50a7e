// The seeded impairment proxy of the test tree: what each direction does to the datagrams it
// carries, that a seed replays the same fates, and the impairment text the operator reads.
#include "tests/support/impairment_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/udp_peer_fixture.h"

namespace {

using nvtest::Impairment;
using nvtest::ImpairmentProxy;

// A server that echoes every datagram, a client that sends numbered datagrams through the
// proxy, and what the proxy's observer saw.
struct Line {
  explicit Line(const ImpairmentProxy::Options& o) : proxy(server.port(), o) {
    proxy.SetObserver([this](const ImpairmentProxy::Passage& p) {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back({p.direction, p.sentNs != 0, p.duplicate, p.sentNs - p.arrivedNs,
                      std::string(p.data, p.length)});
    });
  }
  // Sends n datagrams 5 ms apart and waits until the echoes stop coming.
  void Send(int n) {
    for (int i = 0; i < n; ++i) {
      client.SendTo(proxy.port(), "datagram " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    size_t count = 0;
    do {
      count = client.Count();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (client.Count() != count);
  }
  struct Seen {
    ImpairmentProxy::Direction direction;
    bool sent;
    bool duplicate;
    int64_t delayNs;
    std::string bytes;
  };
  std::vector<Seen> Of(ImpairmentProxy::Direction d) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Seen> r;
    for (const Seen& s : seen) {
      if (s.direction == d) r.push_back(s);
    }
    return r;
  }
  nvtest::UdpPeerFixture server{true};
  nvtest::UdpPeerFixture client;
  ImpairmentProxy proxy;
  std::mutex mu;
  std::vector<Seen> seen;
};

TEST(ImpairmentProxy, EachDirectionLosesDelaysDuplicatesAndReordersAsItsSpecSays) {
  ImpairmentProxy::Options o;
  ASSERT_TRUE(nvtest::ParseImpairment("loss=20", &o.up, nullptr));
  ASSERT_TRUE(nvtest::ParseImpairment("delay=10,jitter=30,reorder=10,hold=50,dup=10", &o.down, nullptr));
  o.seed = 7;
  Line line(o);
  line.Send(300);
  const auto up = line.Of(ImpairmentProxy::kUp), down = line.Of(ImpairmentProxy::kDown);
  const ImpairmentProxy::Counts cu = line.proxy.counts(ImpairmentProxy::kUp),
                                cd = line.proxy.counts(ImpairmentProxy::kDown);
  EXPECT_EQ(cu.in, 300u);
  EXPECT_NEAR(static_cast<double>(cu.lost), 60, 25);  // 20 %
  EXPECT_EQ(cu.duplicated + cu.reordered, 0u);
  EXPECT_EQ(cd.in, cu.sent);  // every datagram that reached the server came back
  EXPECT_EQ(cd.lost, 0u);
  EXPECT_NEAR(static_cast<double>(cd.duplicated), 0.1 * cd.in, 20);
  EXPECT_NEAR(static_cast<double>(cd.reordered), 0.1 * cd.in, 20);
  EXPECT_EQ(line.client.Count(), cd.in + cd.duplicated);
  for (const auto& s : up) EXPECT_LT(s.delayNs, 60000000) << "up has no delay";
  int held = 0;
  for (const auto& s : down) {
    EXPECT_GE(s.delayNs, 10000000);
    EXPECT_LT(s.delayNs, (91 + 60) * 1000000);  // 10 + 30 + 50 (+1 for a copy), and a late thread
    held += s.delayNs >= 60000000;
  }
  EXPECT_GE(held, static_cast<int>(cd.reordered));
  // Held-back datagrams are overtaken: the echoes do not all come in the order sent.
  const auto got = line.client.Received();
  int overtaken = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    overtaken += std::stoi(got[i].bytes.substr(9)) < std::stoi(got[i - 1].bytes.substr(9));
  }
  EXPECT_GT(overtaken, 5);
}

TEST(ImpairmentProxy, ASeedReplaysTheSameFatesAndBurstsKeepTheirMeanLoss) {
  auto fates = [](uint64_t seed, const char* spec) {
    ImpairmentProxy::Options o;
    EXPECT_TRUE(nvtest::ParseImpairment(spec, &o.up, nullptr));
    o.seed = seed;
    Line line(o);
    line.Send(200);
    std::string f;
    for (const auto& s : line.Of(ImpairmentProxy::kUp)) f += s.sent ? '.' : 'x';
    return f;
  };
  const std::string a = fates(3, "loss=10,burst=4"), b = fates(3, "loss=10,burst=4"), c = fates(4, "loss=10,burst=4");
  ASSERT_EQ(a.size(), 200u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Runs of losses: a mean length near 4, and about the same share lost as independent losses.
  int lost = 0, runs = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    lost += a[i] == 'x';
    runs += a[i] == 'x' && (i == 0 || a[i - 1] != 'x');
  }
  EXPECT_GT(lost, 5);
  EXPECT_LT(lost, 50);
  EXPECT_GT(static_cast<double>(lost) / runs, 2.0);
}

TEST(ImpairmentProxy, TheSpecTextReadsBackAndRefusesWhatItDoesNotKnow) {
  Impairment im;
  ASSERT_TRUE(
      nvtest::ParseImpairment("loss=5,burst=3,delay=20,jitter=40,tail=30,reorder=2,hold=80,dup=1", &im, nullptr));
  EXPECT_DOUBLE_EQ(im.loss, 0.05);
  EXPECT_DOUBLE_EQ(im.burst, 3);
  EXPECT_DOUBLE_EQ(im.jitterMs, 40);
  EXPECT_DOUBLE_EQ(im.tailMs, 30);
  EXPECT_DOUBLE_EQ(im.holdMs, 80);
  EXPECT_DOUBLE_EQ(im.duplicate, 0.01);
  Impairment back;
  ASSERT_TRUE(nvtest::ParseImpairment(nvtest::DescribeImpairment(im), &back, nullptr));
  EXPECT_EQ(nvtest::DescribeImpairment(back), nvtest::DescribeImpairment(im));
  EXPECT_EQ(nvtest::DescribeImpairment(Impairment()), "none");
  EXPECT_TRUE(nvtest::ParseImpairment("", &im, nullptr));
  EXPECT_FALSE(im.Any());
  for (const char* bad : {"loss", "loss=", "loss=101", "loss=-1", "loss=5x", "speed=3", "burst=0.5", "jitter=2001",
                          "loss=5,,jitter=1"}) {
    std::string why;
    EXPECT_FALSE(nvtest::ParseImpairment(bad, &im, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(ImpairmentProxy, ALongTailDelaysFewDatagramsMuchAndMostLittle) {
  ImpairmentProxy::Options o;
  ASSERT_TRUE(nvtest::ParseImpairment("tail=20", &o.up, nullptr));
  Line line(o);
  line.Send(200);
  std::vector<int64_t> ms;
  for (const auto& s : line.Of(ImpairmentProxy::kUp)) ms.push_back(s.delayNs / 1000000);
  ASSERT_EQ(ms.size(), 200u);
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[100], 25);  // the median: 0.41 of the mean, plus the poll's lateness
  EXPECT_GT(ms[197], 40);  // the tail
}

}  // namespace
