// The Kqos reporter against the loopback collector: byte-exact packages with their sequence
// numbers, saved packages sent again unchanged, refusals, the url change rule, senders on several
// threads, and the report text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/xb_reporter.h"
#include "tests/qos/qos_test_util.h"
#include "tests/qos/reporter_fixture.h"

using qostest::U16;
using qostest::U32;

namespace {

class KqosReporter : public qostest::AtCollector {};

}  // namespace

TEST_F(KqosReporter, PackagesArriveByteExactWithOneSequenceForSentAndSavedPackages) {
  XBReporter& r = XBReporter::GetInstance();
  auto record = qostest::UnitRecord(702);
  record->items[0].value.columns.ints[5] = 12345;
  ASSERT_TRUE(r.ReportGQos(record.get()));
  std::vector<uint8_t> saved(kKqosPackageBytes);
  uint32_t savedLength = static_cast<uint32_t>(saved.size());
  ASSERT_TRUE(r.PkgGQos(record.get(), saved.data(), &savedLength));
  ASSERT_TRUE(r.ReportGQos(record.get()));
  const auto got = collector.WaitForPackages(2, 3000);
  ASSERT_EQ(got.size(), 2u);
  const uint32_t n = got[0].sequence;
  EXPECT_EQ(got[1].sequence, n + 2) << "the saved package took n + 1";

  // What arrived is the package as the coder packs it, sequence included.
  auto expected = qostest::Package(*record, n);
  std::string bytes;
  ASSERT_EQ(qostest::PackInto(expected.get(), &bytes), 0);
  EXPECT_EQ(got[0].bytes, bytes);
  EXPECT_EQ(got[0].bytes.size(), 224u);
  EXPECT_EQ(U16(got[0].bytes, 4), 208u);
  ASSERT_EQ(savedLength, 224u);
  EXPECT_EQ(U32(std::string(saved.begin(), saved.begin() + 16), 12), n + 1);

  // The saved package goes out unchanged, repeating its number.
  collector.Clear();
  ASSERT_TRUE(r.ReportGQosBuffer(saved.data(), savedLength));
  const auto resent = collector.WaitForPackages(1, 3000);
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].bytes, std::string(saved.begin(), saved.begin() + savedLength));
  EXPECT_EQ(resent[0].sequence, n + 1);
}

TEST_F(KqosReporter, RefusedRecordsAndBuffersSendNothing) {
  XBReporter& r = XBReporter::GetInstance();
  auto record = qostest::UnitRecord();
  record->count = 9;
  EXPECT_FALSE(r.ReportGQos(record.get())) << "Failed to serialize [-7]";
  EXPECT_FALSE(r.ReportGQos(nullptr));
  std::vector<uint8_t> buffer(kKqosPackageBytes);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  EXPECT_FALSE(r.PkgGQos(record.get(), buffer.data(), &length));
  uint32_t small = 100;
  EXPECT_FALSE(r.PkgGQos(qostest::UnitRecord().get(), buffer.data(), &small)) << "a buffer below 1536 bytes";

  // A saved file that is not one whole package is never sent.
  length = static_cast<uint32_t>(buffer.size());
  ASSERT_TRUE(r.PkgGQos(qostest::UnitRecord().get(), buffer.data(), &length));
  EXPECT_FALSE(r.ReportGQosBuffer(buffer.data(), length - 1));
  EXPECT_FALSE(r.ReportGQosBuffer(buffer.data(), kKqosPackageBytes)) << "trailing bytes";
  EXPECT_FALSE(r.ReportGQosBuffer(nullptr, 10));
  const std::string text = "not a package at all";
  EXPECT_FALSE(r.ReportGQosBuffer(text.data(), static_cast<uint32_t>(text.size())));
  EXPECT_TRUE(collector.WaitForPackages(1, 300).empty());
}

TEST_F(KqosReporter, OnlyAChangedUrlReconnects) {
  XBReporter& r = XBReporter::GetInstance();
  EXPECT_FALSE(r.SetReportUrl(nullptr, 400, 0));
  EXPECT_FALSE(r.IsUrlChanged()) << "Init cleared the change";
  EXPECT_TRUE(r.SetReportUrl(collector.Url().c_str(), 400, 0));
  EXPECT_FALSE(r.IsUrlChanged()) << "the same url again";

  // A url that cannot connect: reports fail in the send, nothing is retried until a change.
  nvtest::QosCollectorFixture other;
  EXPECT_TRUE(r.SetReportUrl("udp://no-port-here", 400, 0));
  EXPECT_TRUE(r.IsUrlChanged());
  r.Init();
  EXPECT_FALSE(r.IsUrlChanged());
  EXPECT_FALSE(r.IsConnected());
  EXPECT_FALSE(r.ReportGQos(qostest::UnitRecord().get()));
  r.Init();  // no change: stays as it is
  EXPECT_FALSE(r.IsConnected());

  EXPECT_TRUE(r.SetReportUrl(other.Url().c_str(), 400, 0));
  r.Init();
  EXPECT_TRUE(r.IsConnected());
  EXPECT_TRUE(r.ReportGQos(qostest::UnitRecord().get()));
  EXPECT_EQ(other.WaitForPackages(1, 3000).size(), 1u);
  EXPECT_TRUE(collector.Packages().empty());
}

TEST_F(KqosReporter, SendersOnSeveralThreadsTakeDistinctNumbers) {
  XBReporter& r = XBReporter::GetInstance();
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&r, t] {
      auto record = qostest::UnitRecord(701 + static_cast<uint32_t>(t));
      for (int i = 0; i < kEach; ++i) {
        if (i % 5 == 4) {
          std::vector<uint8_t> buffer(kKqosPackageBytes);
          uint32_t length = static_cast<uint32_t>(buffer.size());
          EXPECT_TRUE(r.PkgGQos(record.get(), buffer.data(), &length));
          EXPECT_TRUE(r.ReportGQosBuffer(buffer.data(), length));
        } else {
          EXPECT_TRUE(r.ReportGQos(record.get()));
        }
      }
    });
  for (auto& t : threads) t.join();
  const auto got = collector.WaitForPackages(kThreads * kEach, 5000);
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  std::set<uint32_t> numbers;
  for (const auto& p : got) {
    EXPECT_EQ(p.readResult, 0);
    numbers.insert(p.sequence);
  }
  EXPECT_EQ(numbers.size(), got.size());
  EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), static_cast<uint32_t>(got.size() - 1));
}

TEST(KqosReportTexts, SplitDeviceAndEnvironmentTexts) {
  struct Case {
    const char* text;
    std::vector<size_t> pieces;
  };
  const std::string t250(250, 'a'), t300(300, 'b'), t301(301, 'c'), t100(100, 'd'), t99(99, 'e');
  const std::vector<Case> cases = {{t250.c_str(), {100, 100, 50}}, {t300.c_str(), {100, 100, 100}},
                                   {t301.c_str(), {100}},           {t100.c_str(), {100}},
                                   {t99.c_str(), {99}},             {"", {0}}};
  for (const Case& c : cases) {
    std::vector<std::string> out;
    SplitReportText(c.text, &out);
    std::vector<size_t> sizes;
    for (const auto& p : out) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.pieces) << std::strlen(c.text);
  }
  std::vector<std::string> out;
  SplitReportText(nullptr, &out);
  EXPECT_EQ(out, std::vector<std::string>{"null"});

  const std::string device = BuildReportDeviceText();
  EXPECT_EQ(device.find("Linux$2.8.0.236123644$Linux network$"), 0u) << device;
  const std::string env = BuildReportEnvText();
  EXPECT_NE(env.find("$Linux$"), std::string::npos) << env;
  EXPECT_EQ(env.substr(env.size() - 8), "$$$$$$-1") << env;
  EXPECT_LT(env.size(), 128u);
}
