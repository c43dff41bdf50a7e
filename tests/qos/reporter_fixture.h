// The process-wide reporter pointed at a loopback collector of the test's own.
#pragma once
#include <gtest/gtest.h>

#include "src/xb_reporter.h"
#include "tests/support/qos_collector_fixture.h"

namespace qostest {

class AtCollector : public ::testing::Test {
 protected:
  void SetUp() override {
    XBAppInfo::GetInstance().Set("open-1", "app-1", "secret-app-key");
    XBReporter& r = XBReporter::GetInstance();
    ASSERT_TRUE(r.SetReportUrl(collector.Url().c_str(), 400, 0));
    r.Init();
    ASSERT_TRUE(r.IsConnected());
  }
  nvtest::QosCollectorFixture collector;
};

}  // namespace qostest
