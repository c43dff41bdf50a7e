/*
 * Drives the XBConfig singleton through config.json files written to a temporary base folder, and
 * checks Init's result separately from the fields it leaves behind. The fixture points the
 * platform base folder at its own TempDir, resets the singleton and gives it a server URL before
 * each test, then undoes the folder and resets again, because both outlive a single test. The
 * string helpers build the JSON from fragments, so a test can vary the delay block or the tail and
 * keep the rest valid.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/seam.h"
#include "src/xb_config.h"
#include "tests/support/test_support.h"
#include "utils/src/common/platform_info.h"

namespace {

using zorvan::XBConfig;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetBaseDir(dir.path());
    XBConfig::GetInstance().ResetForTest();
    // This text is also the key under "default_ip" in Full, which is how GetDefaultIp comes to
    // answer 10.1.2.3.
    XBConfig::GetInstance().SetServerInfoUrl("udp://voice.example:10001");
  }
  void TearDown() override {
    platform::SetBaseDir("");
    XBConfig::GetInstance().ResetForTest();
  }
  static std::string Os() { return zorvan::GetOsDescription(); }
  static std::string DeviceBlock() {
    // Keyed by the running system's own description, so the block matches on whichever kernel runs
    // the test. Each value is its slot number plus one, and 13 is left out: slot 11 holds 12 and
    // slot 13 holds 14.
    return "\"device_config\":{\"" + Os() +
           "\":{\"capSource\":1,\"micSource\":2,\"rndSource\":3,\"isvoip\":4,\"delayTime\":5,\"isAec\":6,"
           "\"updateSpeed\":7,\"nlp\":8,\"nVAD\":9,\"nNs\":10,\"nAdjNe\":11,\"nAdjRefOvrf\":12,"
           "\"nAgcTarget\":14}}";
  }
  static std::string Delay(const std::string& body) {
    return "\"delay_time\":{\"Linux network\":{" + body + "}}";
  }
  // The tail follows the "cdnvister" object and must bring its own leading comma. Passing "" drops
  // "zorvan_voice" and still leaves valid JSON.
  static std::string Full(const std::string& delay, const std::string& tail = ",\"zorvan_voice\":{}") {
    return "{\"kiv\":{\"volume_scala\":{\"" + Os() + "\":150}," + delay + "," + DeviceBlock() +
           "},\"cdnvister\":{\"default_ip\":{\"udp://voice.example:10001\":\"10.1.2.3\"}}" + tail + "}";
  }
  nvtest::TempDir dir;
};

TEST_F(ConfigTest, NoFileKeepsDefaultsAndStillSetsModelPaths) {
  XBConfig& c = XBConfig::GetInstance();
  EXPECT_FALSE(c.Init());
  EXPECT_EQ(c.delay_min, 300);
  EXPECT_EQ(c.delay_default, 300);
  EXPECT_EQ(c.delay_max, 1200);
  EXPECT_EQ(c.GetEmbedModelPath(), dir.File("liblumovoiceembed.bin"));
  EXPECT_EQ(c.GetNsModelPath(), dir.File("libnimvoicensmodel.bin"));
}

TEST_F(ConfigTest, CompleteFileIsRead) {
  dir.Write("config.json", Full(Delay("\"min\":100,\"default\":200,\"max\":900")));
  XBConfig& c = XBConfig::GetInstance();
  EXPECT_TRUE(c.Init());
  EXPECT_EQ(c.volume_scala, 150);
  EXPECT_EQ(c.delay_min, 100);
  EXPECT_EQ(c.delay_default, 200);
  EXPECT_EQ(c.delay_max, 900);
  EXPECT_TRUE(c.device_settings_found);
  EXPECT_EQ(c.device_settings[11], 12);
  EXPECT_EQ(c.device_settings[12], 12);  // the thirteenth value shares the twelfth's key
  EXPECT_EQ(c.device_settings[13], 14);
  EXPECT_EQ(c.GetDefaultIp(), "10.1.2.3");
}

TEST_F(ConfigTest, PartialFiles) {
  XBConfig& c = XBConfig::GetInstance();
  // No "zorvan_voice": what was read stays, but the result is false.
  dir.Write("config.json", Full(Delay("\"min\":100,\"default\":200,\"max\":900"), ""));
  EXPECT_FALSE(c.Init());
  EXPECT_EQ(c.delay_max, 900);
  EXPECT_EQ(c.GetDefaultIp(), "10.1.2.3");

  // "kiv" without "device_config": false, delays read, default_ip not read.
  c.ResetForTest();
  // Set again after the reset, so that the empty address below comes from the missing
  // "device_config" and not from an unset URL.
  c.SetServerInfoUrl("udp://voice.example:10001");
  dir.Write("config.json",
            "{\"kiv\":{\"volume_scala\":{}," + Delay("\"min\":111,\"default\":222,\"max\":333") +
                "},\"cdnvister\":{\"default_ip\":{\"udp://voice.example:10001\":\"10.1.2.3\"}},\"zorvan_voice\":1}");
  EXPECT_FALSE(c.Init());
  EXPECT_EQ(c.delay_min, 111);
  EXPECT_EQ(c.delay_max, 333);
  EXPECT_EQ(c.GetDefaultIp(), "");

  // Only "min": default and max keep their defaults; a text where a number belongs gives 0.
  c.ResetForTest();
  dir.Write("config.json", Full(Delay("\"min\":\"fast\"")));
  EXPECT_TRUE(c.Init());
  EXPECT_EQ(c.delay_min, 0);
  EXPECT_EQ(c.delay_default, 300);
  EXPECT_EQ(c.delay_max, 1200);
}

TEST_F(ConfigTest, FileOver2048BytesIsCutAndFailsToParse) {
  std::string body = Full(Delay("\"min\":1,\"default\":2,\"max\":3"));
  // Goes in before the closing brace, so the uncut text is still valid JSON and the failure can
  // only come from the cut. The insertion adds 9 bytes around the padding, which makes 3009 in
  // all.
  body.insert(body.size() - 1, ",\"pad\":\"" + std::string(3000 - body.size(), 'p') + "\"");
  ASSERT_GE(body.size(), 3000u);
  dir.Write("config.json", body);
  XBConfig& c = XBConfig::GetInstance();
  EXPECT_FALSE(c.Init());
  EXPECT_EQ(c.delay_min, 300);
  // The text that was read is kept after the failed parse, with a terminator behind its 2048
  // bytes.
  EXPECT_EQ(std::string(c.file_text).size(), 2048u);
}

TEST_F(ConfigTest, KeysMatchWithoutRegardToCase) {
  std::string body = Full(Delay("\"MIN\":5,\"Default\":6,\"max\":7"));
  dir.Write("config.json", body);
  EXPECT_TRUE(XBConfig::GetInstance().Init());
  EXPECT_EQ(XBConfig::GetInstance().delay_min, 5);
  EXPECT_EQ(XBConfig::GetInstance().delay_default, 6);
}

}  // namespace
