#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/seam.h"
#include "src/NimbrelVoiceConfig.h"
#include "tests/support/config_service.h"
#include "tests/support/http_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/common/settings.h"

namespace {

using nimbrel_voice::NimbrelVoiceConfig;
using nimbrel_voice::Remote3AConfig;

class Notify : public nimbrel_voice::NimbrelVoiceConfigNotify {
 public:
  void OnConfig(int code) override {
    std::lock_guard<std::mutex> g(mu);
    codes.push_back(code);
    cv.notify_all();
  }
  bool Wait(size_t n, int ms = 8000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return codes.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> codes;
};

using nvtest::ConfigItem;
using nvtest::ConfigReply;
using nvtest::ConfigReply3A;

zorvan::HttpResponse Body(const std::string& b) {
  zorvan::HttpResponse r;
  r.body = b;
  return r;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(RemoteConfig, RequestBodyFollowsTheTemplateAndOneRequestAtATime) {
  nvtest::HttpFixture server(nvtest::HttpFixture::kHttps);
  nvtest::HttpAnswer held(200, ConfigReply({}));
  held.stallMs = -1;
  server.Script("/", {held, nvtest::HttpAnswer(200, ConfigReply({}))});
  zorvan::SetSetting("config.service-url", server.RouteHost("config.nimbrel.test"));
  nvtest::LogCapture logs;
  Notify notify;
  NimbrelVoiceConfig cfg;
  cfg.SetNotify(&notify);
  ASSERT_TRUE(cfg.Update3AConfig(156, "app-1", "open-1", "Linux X64"));
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  EXPECT_FALSE(cfg.Update3AConfig(156, "app-1", "open-1", "Linux X64"));
  EXPECT_TRUE(logs.Contains("Update3AConfig is Busy"));
  server.ReleaseStalls();
  ASSERT_TRUE(notify.Wait(1));
  EXPECT_EQ(notify.codes[0], 3);  // an inner list without entries
  EXPECT_FALSE(cfg.IsBusy());
  ASSERT_TRUE(cfg.Update3AConfig(86, "app-2", "open-2", "Linux X64"));
  ASSERT_TRUE(notify.Wait(2));

  char expected[1024];
  std::snprintf(expected, sizeof(expected),
                "[1,\"ConfigService:GetConfig\",1,1,{\"request\":{\"rec\":{\"rule_id\":{\"i32\":0},\"item\":{\"map\":["
                "\"str\",\"str\",10,{\"bid\":\"%s\",\"cid\":\"%d\",\"oid\":\"%s\",\"did\":\"%s\",\"sdk_ver\":\"\","
                "\"app_ver\":\"\",\"os\":\"%s\",\"os_ver\":\"\",\"mac_type\":\"\",\"mfrs\":\"\"}]}}}}]",
                "app-1", 156, "open-1", "Linux X64", zorvan::XBPlatformInfo::GetInstance().GetOsName());
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/");
  EXPECT_EQ(reqs[0].Header("Host"), "config.nimbrel.test");
  EXPECT_EQ(reqs[0].body, expected);
  EXPECT_NE(reqs[1].body.find("\"bid\":\"app-2\",\"cid\":\"86\""), std::string::npos);
}

TEST(RemoteConfig, ValuesAreEscapedAndOversizedRequestsAreRefused) {
  std::string body = NimbrelVoiceConfig::BuildRequestBody("a\"b\\c", 1, "o\n", "d", "Linux");
  cJSON* root = cJSON_Parse(body.c_str());
  ASSERT_NE(root, nullptr);
  cJSON* fields = cJSON_GetArrayItem(
      cJSON_GetObjectItem(cJSON_GetObjectItem(
                              cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetArrayItem(root, 4), "request"), "rec"),
                              "item"),
                          "map"),
      3);
  EXPECT_STREQ(cJSON_GetObjectItem(fields, "bid")->valuestring, "a\"b\\c");
  EXPECT_STREQ(cJSON_GetObjectItem(fields, "oid")->valuestring, "o\n");
  cJSON_Delete(root);

  zorvan::SetSetting("config.service-url", "http://127.0.0.1:" + std::to_string(nvtest::HttpFixture::UnusedPort()));
  nvtest::LogCapture logs;
  NimbrelVoiceConfig cfg;
  EXPECT_FALSE(cfg.Update3AConfig(156, std::string(900, 'b'), "open", "dev"));
  EXPECT_TRUE(logs.Contains("Build 3A Config Request Error"));
  EXPECT_FALSE(cfg.IsBusy());
}

TEST(RemoteConfig, AnswerCodes) {
  const std::string config = "{\"delay\":200}";
  struct Case {
    const char* name;
    int status;
    std::string body;
    int code;
    int get;  // Get3AConfig afterwards
    bool useDefaults;
    const char* logged;
  } cases[] = {
      {"client status 2", 2, ConfigReply3A(config), 1, 2, true, nullptr},
      {"other client status", 7, ConfigReply3A(config), 6, 2, true, nullptr},
      {"empty body", 0, "", 3, 2, true, nullptr},
      {"not JSON", 0, "<html>", 3, 2, true, nullptr},
      {"four elements", 0, "[1,\"x\",2,1]", 3, 2, true, nullptr},
      {"no success", 0, "[1,\"x\",2,1,{\"error\":1}]", 4, 2, true, "No success Node"},
      {"no rec", 0, "[1,\"x\",2,1,{\"success\":{}}]", 3, 2, true, "No rec Node"},
      {"no config_items", 0, "[1,\"x\",2,1,{\"success\":{\"rec\":{}}}]", 0, 0, true, "No config_items Node"},
      {"short list", 0, "[1,\"x\",2,1,{\"success\":{\"rec\":{\"config_items\":{\"lst\":[\"rec\",0]}}}}]", 3, 2, true,
       "No more nodes in lst node"},
      {"3AConfig not first", 0, ConfigReply({ConfigItem("Other", "{}"), ConfigItem("3AConfig", config)}), 3, 2, true,
       "Not 3AConfig Config"},
      {"value not a text", 0, ConfigReply({"{\"name\":{\"str\":\"3AConfig\"},\"value\":{\"str\":5}}"}), 3, 2, true,
       "No keyValueNodeV->valuestring"},
      {"value not JSON", 0, ConfigReply3A("delay=200"), 0, 2, true, nullptr},
      {"parsed", 0, ConfigReply3A(config), 0, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvtest::LogCapture logs;
    Notify notify;
    NimbrelVoiceConfig cfg;
    cfg.SetNotify(&notify);
    cfg.RecvResponse(c.status, Body(c.body));
    ASSERT_EQ(notify.codes.size(), 1u);
    EXPECT_EQ(notify.codes[0], c.code);
    Remote3AConfig rc;
    rc.heartbeat_second = -7;
    EXPECT_EQ(cfg.Get3AConfig(&rc), c.get);
    if (c.get == 2) {
      EXPECT_EQ(rc.heartbeat_second, -7);  // untouched
    } else {
      EXPECT_TRUE(rc.received);
      EXPECT_EQ(rc.useDefaults, c.useDefaults);
      EXPECT_EQ(rc.audio.words[5], c.useDefaults ? 150 : 200);
    }
    if (c.logged) {
      EXPECT_TRUE(logs.Contains(c.logged));
    }
  }
}

// The answer is taken up to its bound: a long configuration still parses, and 100 MB answers,
// announced and chunked, are failed transfers (6) that leave the process's memory as it was.
TEST(RemoteConfig, AnswersPastTheirBoundAreFailedTransfers) {
  nvtest::HttpFixture server(nvtest::HttpFixture::kHttps);
  const std::string reply = ConfigReply3A("{\"delay\":200,\"pad\":\"" + std::string(20000, 'p') + "\"}");
  nvtest::HttpAnswer flood(200, reply);
  flood.floodBytes = 100u << 20;
  nvtest::HttpAnswer chunked = flood;
  chunked.floodChunked = true;
  server.Script("/", {nvtest::HttpAnswer(200, reply), flood, chunked});
  zorvan::SetSetting("config.service-url", server.RouteHost("config.nimbrel.test"));
  Notify notify;
  NimbrelVoiceConfig cfg;
  cfg.SetNotify(&notify);
  ASSERT_TRUE(cfg.Update3AConfig(156, "app-1", "open-1", "Linux X64"));
  ASSERT_TRUE(notify.Wait(1));
  Remote3AConfig rc;
  ASSERT_EQ(cfg.Get3AConfig(&rc), 0);
  EXPECT_EQ(rc.audio.words[5], 200) << "a long answer within the bound";
  const size_t before = nvtest::ResidentBytes();
  for (size_t n = 2; n <= 3; ++n) {
    ASSERT_TRUE(cfg.Update3AConfig(156, "app-1", "open-1", "Linux X64"));
    ASSERT_TRUE(notify.Wait(n, 30000));
  }
  EXPECT_EQ(notify.codes, (std::vector<int>{0, 6, 6}));
  EXPECT_LT(nvtest::ResidentBytes(), before + nvtest::ResidentAllowance(5u << 20));
}

TEST(RemoteConfig, UnpacksKeysIntoTheRecord) {
  std::string longUrl = "https://" + std::string(300, 'u');
  std::string value = "{\"delay\":200,\"use_agc\":true,\"aec\":2.9,\"ns\":\"7\",\"use_ios_device_restart\":0,"
                      "\"disable_kqos_file\":1,\"use_virtual_speaker\":1,\"log_type\":2,\"log_level\":4,"
                      "\"log_flood\":1,\"log_report\":1,\"flq_enable\":1,\"flq_enable_resend\":0,\"flq_interval\":5000,"
                      "\"heartbeat_second\":9,\"fecconfig\":1,\"qos_percent\":30,\"log_url\":\"" +
                      longUrl + "\",\"flq_url\":7,\"log_begin_time\":\"2024-02-30 10:00:00\","
                      "\"log_end_time\":\"soon\"}";
  NimbrelVoiceConfig cfg;
  cfg.RecvResponse(0, Body(ConfigReply3A(value)));
  Remote3AConfig rc;
  ASSERT_EQ(cfg.Get3AConfig(&rc), 0);
  EXPECT_FALSE(rc.useDefaults);
  EXPECT_EQ(rc.audio.words[5], 200);
  EXPECT_EQ(rc.audio.words[26], 1);
  EXPECT_EQ(rc.audio.words[6], 2);
  EXPECT_EQ(rc.audio.words[10], 0);
  EXPECT_EQ(rc.audio.words[68], 0);
  EXPECT_EQ(rc.audio.words[45], 1);
  EXPECT_EQ(rc.audio.words[49], 1);
  EXPECT_EQ(rc.audio.words[8], 2);    // absent: default kept
  EXPECT_EQ(rc.audio.words[50], -1);  // no key fills it
  EXPECT_EQ(rc.logFlq.log_type, 2);
  EXPECT_EQ(rc.logFlq.log_level, 4);
  EXPECT_EQ(rc.logFlq.log_flood, 1);
  EXPECT_EQ(rc.logFlq.log_report, 1);
  EXPECT_EQ(rc.logFlq.flq_enable, 1);
  EXPECT_EQ(rc.logFlq.flq_enable_resend, 0);
  EXPECT_EQ(rc.logFlq.flq_interval, 5000);
  EXPECT_EQ(rc.heartbeat_second, 9);
  EXPECT_EQ(rc.fecconfig, 1);
  EXPECT_EQ(cfg.GetQosPercent(), 30);
  EXPECT_EQ(std::string(rc.logFlq.log_url), longUrl.substr(0, 259));
  EXPECT_STREQ(rc.logFlq.flq_url, "");  // not a text
  std::tm march{};
  march.tm_year = 124;
  march.tm_mon = 2;
  march.tm_mday = 1;
  march.tm_hour = 10;
  march.tm_isdst = -1;
  EXPECT_EQ(rc.logFlq.log_begin_time, static_cast<int64_t>(std::mktime(&march)));
  EXPECT_EQ(rc.logFlq.log_end_time, -1);

  // A later answer changes only what it names; an out-of-range percentage falls back to 50.
  cfg.RecvResponse(0, Body(ConfigReply3A("{\"qos_percent\":150,\"nlp\":1}")));
  ASSERT_EQ(cfg.Get3AConfig(&rc), 0);
  EXPECT_EQ(rc.audio.words[5], 200);
  EXPECT_EQ(rc.audio.words[8], 1);
  EXPECT_EQ(cfg.GetQosPercent(), 50);
}

TEST(RemoteConfig, BrandAndOsFiltersKeepTheDefaults) {
  const std::string brand = zorvan::XBPlatformInfo::GetInstance().GetManufacturer();
  const std::string os = zorvan::GetOsDescription();
  struct Case {
    const char* name;
    std::string filters;
    bool applied;
  } cases[] = {
      {"brand listed with spaces and other case", "\"invalid_brands\":\"acme,  " + Lower(brand) + "  ,zeta\"", false},
      {"OS listed", "\"invalid_os\":\"" + os + "\"", false},
      {"neither listed", "\"invalid_brands\":\"acme\",\"invalid_os\":\"Plan9 X64\"", true},
      {"empty lists", "\"invalid_brands\":\"\",\"invalid_os\":\"\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvtest::LogCapture logs;
    NimbrelVoiceConfig cfg;
    cfg.RecvResponse(0, Body(ConfigReply3A("{\"delay\":222,\"log_type\":1," + c.filters + "}")));
    Remote3AConfig rc;
    ASSERT_EQ(cfg.Get3AConfig(&rc), 0);
    EXPECT_TRUE(rc.received);
    EXPECT_FALSE(rc.useDefaults);
    EXPECT_EQ(rc.audio.words[5], c.applied ? 222 : 150);
    EXPECT_EQ(rc.logFlq.log_type, c.applied ? 1 : -1);
    if (!c.applied) {
      EXPECT_TRUE(logs.Contains("NimbrelVoice::Config IsBrandValid:"));
    }
  }
}

TEST(RemoteConfig, FolderPathsLieInTheBaseFolder) {
  nvtest::TempDir dir;
  platform::SetBaseDir(dir.path());
  EXPECT_EQ(NimbrelVoiceConfig::LogFilePath(), dir.File("NimvoiceLog"));
  EXPECT_EQ(NimbrelVoiceConfig::KqosFilePath(), dir.File("NimvoiceKqos"));
  EXPECT_FALSE(platform::DirExists(dir.File("NimvoiceLog")));
  EXPECT_EQ(NimbrelVoiceConfig::SaveVoiceFilePath(), dir.File("SaveVoiceData"));
  EXPECT_TRUE(platform::DirExists(dir.File("SaveVoiceData")));
  platform::SetBaseDir("");
}

TEST(RemoteConfig, LogTimes) {
  EXPECT_EQ(NimbrelVoiceConfig::ParseLogTime("2024-01-02"), -1);
  EXPECT_EQ(NimbrelVoiceConfig::ParseLogTime("2024-01-02 03:04:x"), -1);
  EXPECT_EQ(NimbrelVoiceConfig::ParseLogTime("99999999999-01-02 03:04:05"), -1);
  std::tm t{};
  t.tm_year = 125;
  t.tm_mon = 5;
  t.tm_mday = 7;
  t.tm_hour = 8;
  t.tm_min = 9;
  t.tm_sec = 10;
  t.tm_isdst = -1;
  EXPECT_EQ(NimbrelVoiceConfig::ParseLogTime("2025-06-07 08:09:10"), static_cast<int64_t>(std::mktime(&t)));
}

}  // namespace
