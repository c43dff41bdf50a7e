// Key-value reports: which items are taken, the lines of a finished report in key order, and
// what a second report of the same kind carries.
#include <gtest/gtest.h>

#include <string>

#include "src/kv_report.h"
#include "tests/qos/reporter_fixture.h"

namespace {

class KvReportTest : public qostest::AtCollector {
 protected:
  void SetUp() override {
    AtCollector::SetUp();
    kv.Init("app-1", "open-1");
    kv.FinishReport(-1);  // whatever earlier tests left
    collector.WaitForPackages(6, 2000);
    collector.Clear();
  }
  KvReportImpl& kv = KvReportImpl::GetInstance();
};

}  // namespace

TEST_F(KvReportTest, ItemsAreTakenOnlyForKnownKindsAndRegisteredKeysWithinTheLineLength) {
  EXPECT_FALSE(kv.ReportItem(6, "env", "x")) << "kind 6 has no keys";
  EXPECT_FALSE(kv.ReportItem(10, "env", "x"));
  EXPECT_FALSE(kv.ReportItem(3, "nokey", "x")) << "not in the key table";
  EXPECT_FALSE(kv.ReportItem(3, nullptr, "x"));
  EXPECT_FALSE(kv.ReportItem(3, "env", nullptr));
  EXPECT_FALSE(kv.ReportItem(3, "env", std::string(122, 'v').c_str())) << "3 + 122 + 2 = 127";
  EXPECT_TRUE(kv.ReportItem(3, "env", std::string(121, 'v').c_str()));
  EXPECT_TRUE(kv.ReportItemFloat(3, "cost", 1.5f));
  EXPECT_TRUE(kv.ReportItemUInt64(3, "fid1", 18446744073709551615ull));
  EXPECT_TRUE(kv.ReportItemInt64(3, "fid2", -9000000000ll));
  EXPECT_TRUE(kv.ReportItemUInt32(3, "fid3", 4000000000u));
  EXPECT_TRUE(kv.ReportItemInt32(3, "error", -3));
  EXPECT_TRUE(kv.ReportItemDouble(3, "lang", 0.25));
  kv.FinishReport(3);
  const auto got = collector.WaitForLogId(303, 3000);
  ASSERT_EQ(got.size(), 1u);
  const auto& texts = got[0].texts;
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "gdata_kv");
  // The env pair fits no line with others: it stands on its own.
  EXPECT_EQ(texts[1], "appid=app-1&buzid=4&cost=1.500000");
  EXPECT_EQ(texts[2], "env=" + std::string(121, 'v'));
  EXPECT_EQ(texts[3],
            "error=-3&fid1=18446744073709551615&fid2=-9000000000&fid3=4000000000&lang=0.250000&logid=303&"
            "openid=open-1&text=");
}

TEST_F(KvReportTest, AFinishedReportHasEveryKeyInOrderAndTheNextOneOnlyTheStandardValues) {
  EXPECT_TRUE(kv.ReportItem(4, "env", "Linux$2.8$net$Linux X64"));
  EXPECT_TRUE(kv.ReportItemInt32(4, "cost", 12));
  EXPECT_TRUE(kv.ReportItem(4, "cost", "13")) << "a later value replaces the earlier one";
  kv.FinishReport(4);
  kv.FinishReport(4);
  const auto got = collector.WaitForPackages(2, 3000);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& p : got) {
    EXPECT_EQ(p.logid, 304u);
    EXPECT_EQ(p.bizid, 4u);
    EXPECT_TRUE(p.ints.empty());
  }
  EXPECT_EQ(got[0].texts, (std::vector<std::string>{
                              "gdata_kv",
                              "appid=app-1&buzid=4&cost=13&env=Linux$2.8$net$Linux X64&error=&lang=&logid=304&"
                              "openid=open-1&stext=&ttext="}));
  EXPECT_EQ(got[1].texts,
            (std::vector<std::string>{
                "gdata_kv", "appid=app-1&buzid=4&cost=&env=&error=&lang=&logid=304&openid=open-1&stext=&ttext="}));
  EXPECT_EQ(got[1].sequence, got[0].sequence + 1);
}

TEST_F(KvReportTest, LongIdentityValuesAreCutToOneLineAndEveryKindGoesOutForAll) {
  kv.Init(std::string(300, 'a').c_str(), "open-1");
  kv.FinishReport(-1);
  const auto got = collector.WaitForPackages(6, 3000);
  ASSERT_EQ(got.size(), 6u) << "kinds 0 to 5 have keys";
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].logid, 300u + i) << "ascending log ids";
    for (const std::string& line : got[i].texts) EXPECT_LT(line.size(), 127u);
    // Kind 0's "action" sorts before "appid" and stands alone in the line before it.
    const std::vector<std::string>& t = got[i].texts;
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[i == 0 ? 2 : 1], "appid=" + std::string(120, 'a'));
  }
  kv.Init("app-1", "open-1");
}
