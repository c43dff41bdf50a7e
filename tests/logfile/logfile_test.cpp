#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <snappy.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/seam.h"
#include "src/ThreadLogFile.h"
#include "tests/support/config_service.h"
#include "tests/support/http_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/encodings.h"
#include "utils/src/common/settings.h"

namespace {

using nimbrel_voice::CThreadLogFile;
using nimbrel_voice::LogFlqConfig;

constexpr const char* kTime = "2026-01-01 00:00:00";
const std::string kSuccess = "{\"ret\":0,\"msg\":\"success\"}";

LogFlqConfig Unset() { return LogFlqConfig(); }
LogFlqConfig Logging(int type, int level = 1) {
  LogFlqConfig c;
  c.log_type = type;
  c.log_level = level;
  return c;
}

void PostConfig(CThreadLogFile& log, const LogFlqConfig& c) {
  nimbrel_voice::LogMsg msg{static_cast<int>(sizeof(LogFlqConfig)), new LogFlqConfig(c),
                            nimbrel_voice::kLogMsgSetLogCfg};
  ASSERT_TRUE(log.PostMsg(msg));
}

void Push(CThreadLogFile& log, int level, int line, const char* fn, const std::string& message) {
  LogRecord r{level, line, fn, message.c_str(), kTime};
  log.PushLog(&r);
}

// The line the writer makes of a record pushed by Push.
std::string LineOf(int level, int line, const char* fn, const std::string& message) {
  static const char* names[] = {"", "Debug", "Info", "Trace", "Warning", "Error", "Fatal"};
  return std::string("[") + kTime + "][" + names[level] + "][" + fn + "][" + std::to_string(line) + "]:" + message +
         "\n";
}

// Pushes records of `lineBytes` each until `total` bytes of lines; returns the lines written.
std::string PushBytes(CThreadLogFile& log, size_t total, size_t lineBytes, const char* tag) {
  std::string expected;
  for (int i = 0; expected.size() < total; ++i) {
    std::string msg = std::string(tag) + std::to_string(i) + "-";
    size_t frame = LineOf(2, 7, "fn", "").size();
    msg.resize(lineBytes - frame, 'x');
    Push(log, 2, 7, "fn", msg);
    expected += LineOf(2, 7, "fn", msg);
  }
  return expected;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

// key=value pairs of an upload item or a request's data text.
std::map<std::string, std::string> Pairs(const std::string& data) {
  std::map<std::string, std::string> out;
  std::vector<std::string> parts;
  zorvan::SplitString(data, &parts, "&");
  for (const auto& p : parts) {
    size_t eq = p.find('=');
    if (eq != std::string::npos) out[p.substr(0, eq)] = p.substr(eq + 1);
  }
  return out;
}

std::string DecodeLogData(const std::string& b64) {
  std::string compressed, plain;
  EXPECT_TRUE(zorvan::Base64Decode(b64, &compressed));
  EXPECT_TRUE(snappy::Uncompress(compressed.data(), compressed.size(), &plain));
  return plain;
}

// The "data" member of an upload request body.
std::string DataOf(const std::string& body) {
  cJSON* root = cJSON_Parse(body.c_str());
  EXPECT_NE(root, nullptr) << body.substr(0, 200);
  std::string data;
  if (root) {
    EXPECT_STREQ(cJSON_GetObjectItem(root, "bid")->valuestring, "Nimvoice");
    data = cJSON_GetObjectItem(root, "data")->valuestring;
    cJSON_Delete(root);
  }
  return data;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetBaseDir(dir.path()); }
  void TearDown() override {
    platform::SetBaseDir("");
    SetRecordLogEnabled(false);
  }
  std::string Folder() const { return dir.File("NimvoiceLog"); }
  std::string InFolder(const std::string& name) const { return Folder() + "/" + name; }
  std::string RawLines() const { return ReadFile(InFolder("raw.log")).substr(2048); }
  int64_t Now() { return clock.WallUs() / 1000000; }
  // Runs passes until done() holds (the answers come from HTTP threads).
  bool Pump(CThreadLogFile& log, const std::function<bool()>& done, int ms = 8000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      log.RunPass();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  nvtest::TempDir dir;
  nvtest::ManualClock clock;
};

TEST_F(LogFileTest, WritesAtMost1000RecordsPerPassOnlyValidOnesAndFiltersFloods) {
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  ASSERT_EQ(log.Start(), 0);
  PostConfig(log, Logging(1));
  log.RunPass();
  std::string raw = ReadFile(InFolder("raw.log"));
  ASSERT_EQ(raw.size(), 2048u);
  EXPECT_EQ(raw, std::string(2048, '\0'));  // no app id yet: an empty header

  std::string expected;
  for (int i = 0; i < 1500; ++i) {
    Push(log, 2, 10, "fn", "m" + std::to_string(i));
    if (i < 1000) expected += LineOf(2, 10, "fn", "m" + std::to_string(i));
  }
  log.RunPass();
  EXPECT_EQ(RawLines(), expected);

  Push(log, 7, 10, "fn", "bad level");
  Push(log, 0, 10, "fn", "bad level");
  Push(log, 2, 0, "fn", "bad line");
  Push(log, 2, 1000000, "fn", "bad line");
  Push(log, 2, 10, "fn", "");
  Push(log, 2, 10, "", "no function");
  Push(log, 5, 999999, "fn", "kept");
  log.RunPass();
  expected += LineOf(5, 999999, "fn", "kept");
  EXPECT_EQ(RawLines(), expected);

  LogFlqConfig flood = Unset();
  flood.log_flood = 1;
  PostConfig(log, flood);
  for (int i = 0; i < 10; ++i) Push(log, 2, 5, "f", "same");
  Push(log, 2, 6, "f", "other line");
  log.RunPass();
  clock.AdvanceMs(1000);
  Push(log, 2, 5, "f", "next second");
  log.RunPass();
  expected += LineOf(2, 5, "f", "same") + LineOf(2, 6, "f", "other line") + LineOf(2, 5, "f", "next second");
  EXPECT_TRUE(log.FloodFilterOn());
  EXPECT_EQ(RawLines(), expected);
}

TEST_F(LogFileTest, StoreLocalArchivesTheRawLogIntoTheHistoryStore) {
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  ASSERT_EQ(log.Start(), 0);
  log.SetAppInfo("app-id", "open-id", 0);  // no region: no configuration request
  PostConfig(log, Logging(1));
  log.RunPass();
  std::string expected = PushBytes(log, 120000, 240, "s");
  log.RunPass();

  std::string raw = ReadFile(InFolder("raw.log"));
  ASSERT_EQ(raw.size(), 2048u);  // begun again
  std::string b64app, b64open;
  zorvan::Base64Encode("app-id", &b64app);
  zorvan::Base64Encode("open-id", &b64open);
  EXPECT_EQ(raw.rfind("appid=" + b64app + "&openid=" + b64open + "&loadtime=", 0), 0u) << raw.c_str();

  auto stored = Lines(ReadFile(InFolder("cur_1.log")));
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].rfind("[add]appid=", 0), 0u);
  auto pairs = Pairs(stored[0].substr(5));
  EXPECT_EQ(pairs["subid"], "0");
  EXPECT_EQ(pairs["loglevel"], "0|" + std::to_string(expected.size() / 240) + "|0|0|0|0");
  EXPECT_EQ(DecodeLogData(pairs["logdata"]), expected);
}

TEST_F(LogFileTest, AFullActiveHistoryFileRotatesToTheOldestSlot) {
  ASSERT_TRUE(platform::MakeDirs(Folder()));
  {
    std::ofstream cur5(InFolder("cur_5.log"), std::ios::binary);
    cur5 << std::string(2097152, 'h');
    std::ofstream old(InFolder("1.log"));
    old << "[add]oldest\n";
    std::ofstream raw(InFolder("raw.log"), std::ios::binary);  // the previous run's raw log
    raw << std::string(2048, '\0') << "previous run line\n";
  }
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  ASSERT_EQ(log.Start(), 0);
  PostConfig(log, Logging(1));
  log.RunPass();
  EXPECT_FALSE(platform::FileExists(InFolder("cur_5.log")));
  EXPECT_EQ(ReadFile(InFolder("5.log")).size(), 2097152u);
  EXPECT_FALSE(platform::FileExists(InFolder("1.log")));
  auto stored = Lines(ReadFile(InFolder("cur_1.log")));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(DecodeLogData(Pairs(stored[0])["logdata"]), "previous run line\n");
  EXPECT_EQ(ReadFile(InFolder("raw.log")).size(), 2048u);
}

class LogUploadTest : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    zorvan::SetSetting("log.collector-url", server.BaseUrl() + "/evlog/report");
  }
  // Starts the loop with upload mode and an app id, run to the point where records are written.
  void StartUploading(CThreadLogFile& log) {
    ASSERT_EQ(log.Start(), 0);
    log.SetAppInfo("app", "open", 0);  // no region: no configuration request
    PostConfig(log, Logging(2));
    log.RunPass();
  }
  nvtest::HttpFixture server;
};

TEST_F(LogUploadTest, A250000ByteRawLogUploadsAsTwoChunks) {
  server.Script("/evlog/report", {{200, kSuccess}});
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  StartUploading(log);
  std::string expected = PushBytes(log, 250000, 250, "u");
  ASSERT_EQ(expected.size(), 250000u);
  log.RunPass();
  ASSERT_TRUE(Pump(log, [&] { return server.RequestCount() >= 2 && log.PendingUploads() == 0; }));

  auto reqs = server.RequestsFor("/evlog/report");
  ASSERT_EQ(reqs.size(), 2u);
  std::string joined;
  for (size_t i = 0; i < reqs.size(); ++i) {
    std::string prefix = "{\"bid\": \"Nimvoice\",\"data\":\"seqid=" + std::to_string(i + 1) +
                         "&timestamp=" + std::to_string(Now()) + "&appid=";
    EXPECT_EQ(reqs[i].body.rfind(prefix, 0), 0u) << reqs[i].body.substr(0, 120);
    auto pairs = Pairs(DataOf(reqs[i].body));
    EXPECT_EQ(pairs["subid"], std::to_string(i));
    std::string part = DecodeLogData(pairs["logdata"]);
    EXPECT_EQ(part.size(), i == 0 ? 102400u : 147600u);
    joined += part;
  }
  EXPECT_EQ(joined, expected);
  EXPECT_FALSE(platform::FileExists(InFolder("cur_1.log")));
}

TEST_F(LogUploadTest, RefusedThreeTimesOrUnansweredItemsGoToTheHistoryStore) {
  nvtest::HttpAnswer held(200, kSuccess);
  held.stallMs = -1;
  server.Script("/evlog/report", {{200, "{\"ret\":1,\"msg\":\"busy\"}"},
                                  {200, "{\"ret\":1,\"msg\":\"busy\"}"},
                                  {200, "{\"ret\":1,\"msg\":\"busy\"}"},
                                  held});
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  StartUploading(log);
  PushBytes(log, 110000, 200, "a");
  log.RunPass();
  ASSERT_TRUE(Pump(log, [&] { return server.RequestCount() >= 3 && log.PendingUploads() == 0; }));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::string item = DataOf(reqs[0].body);
  item = item.substr(item.find("&appid=") + 1);
  for (const auto& r : reqs) EXPECT_NE(r.body.find(item), std::string::npos);
  auto stored = Lines(ReadFile(InFolder("cur_1.log")));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], "[add]" + item);

  // Next: a raw log of two chunks whose first upload is never answered.
  PushBytes(log, 250000, 250, "b");
  log.RunPass();
  ASSERT_TRUE(Pump(log, [&] { return server.RequestCount() >= 4; }));
  EXPECT_EQ(log.PendingUploads(), 2u);
  clock.AdvanceMs(30000);
  ASSERT_TRUE(Pump(log, [&] { return server.RequestCount() >= 5; }));  // chunk 1 goes out
  EXPECT_EQ(log.PendingUploads(), 1u);
  EXPECT_EQ(Lines(ReadFile(InFolder("cur_1.log"))).size(), 2u);  // chunk 0 stored at once
  // A late success for the abandoned upload (number 4) must not settle chunk 1 (number 5).
  log.OnUploadResponse(4, 0, kSuccess);
  for (int i = 0; i < 5; ++i) log.RunPass();
  EXPECT_EQ(log.PendingUploads(), 1u);
  server.ReleaseStalls();
  ASSERT_TRUE(Pump(log, [&] { return log.PendingUploads() == 0; }));
  EXPECT_EQ(Lines(ReadFile(InFolder("cur_1.log"))).size(), 2u);
  EXPECT_EQ(server.RequestCount(), 5u);
}

// 100 MB answers of repeated successes, announced and chunked, are failed uploads: after three
// the item goes to the history store, and the process keeps its memory.
TEST_F(LogUploadTest, AnswersPastTheirBoundAreFailedUploads) {
  nvtest::HttpAnswer flood(200, kSuccess);
  flood.floodBytes = 100u << 20;
  nvtest::HttpAnswer chunked = flood;
  chunked.floodChunked = true;
  server.Script("/evlog/report", {flood, chunked, flood});
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  StartUploading(log);
  const size_t before = nvtest::ResidentBytes();
  PushBytes(log, 110000, 200, "a");
  log.RunPass();
  ASSERT_TRUE(Pump(log, [&] { return server.RequestCount() >= 3 && log.PendingUploads() == 0; }));
  EXPECT_EQ(server.RequestCount(), 3u);
  const auto stored = Lines(ReadFile(InFolder("cur_1.log")));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].rfind("[add]", 0), 0u);
  EXPECT_LT(nvtest::ResidentBytes(), before + nvtest::ResidentAllowance(5u << 20));
}

TEST_F(LogUploadTest, HistoryResendSendsLinesInTheWindowAndMarksThemInPlace) {
  server.Script("/evlog/report", {{200, kSuccess}});
  const int64_t now = Now();
  auto line = [](const char* tag, int64_t begin, int64_t end, const char* data) {
    return std::string(tag) + "appid=YQ==&openid=bw==&loadtime=" + std::to_string(begin) +
           "&begintime=" + std::to_string(begin) + "&endtime=" + std::to_string(end) +
           "&loglevel=0|1|0|0|0|0&subid=0&logdata=" + data + "\n";
  };
  const std::string sent = line("[del]", now - 600, now - 500, "AAAA");
  const std::string inWindow = line("[add]", now - 400, now - 300, "BBBB");
  const std::string outside = line("[add]", now - 90000, now - 89000, "CCCC");
  ASSERT_TRUE(platform::MakeDirs(Folder()));
  {
    std::ofstream f(InFolder("cur_1.log"), std::ios::binary);
    f << sent << inWindow << outside;
  }
  const size_t size = ReadFile(InFolder("cur_1.log")).size();

  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  ASSERT_EQ(log.Start(), 0);
  LogFlqConfig c = Logging(1);
  c.log_report = 1;
  c.log_begin_time = now - 1000;
  c.log_end_time = now + 100;
  PostConfig(log, c);
  log.RunPass();
  EXPECT_TRUE(log.HistoryMode());
  clock.AdvanceMs(1000);  // at most one history upload per second
  ASSERT_TRUE(Pump(log, [&] { return !log.HistoryMode(); }));

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].body.find(inWindow.substr(5, inWindow.size() - 6) + "\"}"), std::string::npos);
  std::string after = ReadFile(InFolder("cur_1.log"));
  EXPECT_EQ(after.size(), size);
  EXPECT_EQ(after, sent + "[del]" + inWindow.substr(5) + outside);
}

class LogConfigTest : public LogUploadTest {
 protected:
  void SetUp() override {
    LogUploadTest::SetUp();
    zorvan::SetSetting("config.service-url", server.BaseUrl() + "/config");
  }
};

TEST_F(LogConfigTest, ThreeFailedAnswersLeaveLoggingOffAndEndTheLoop) {
  server.Script("/config", {{500, "oops"}});
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  ASSERT_EQ(log.Start(), 0);
  log.SetAppInfo("app", "open", 156);
  ASSERT_TRUE(Pump(log, [&] { return !log.IsLoopRunning(); }));
  EXPECT_EQ(server.RequestsFor("/config").size(), 3u);
  EXPECT_EQ(log.CurrentConfig().log_type, 0);
  EXPECT_FALSE(IsRecordLogEnabled());
}

TEST_F(LogConfigTest, AFetchedConfigurationIsApplied) {
  server.Script("/config", {{200, nvtest::ConfigReply3A("{\"log_type\":2,\"log_level\":4,\"log_flood\":1,"
                                                        "\"log_url\":\"http://plain.nimbrel.test/evlog/report\"}")}});
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  ASSERT_EQ(log.Start(), 0);
  const std::string collector = log.ReporterUrl();
  log.SetAppInfo("app", "open", 156);
  ASSERT_TRUE(Pump(log, [&] { return log.CurrentConfig().log_type == 2; }));
  EXPECT_TRUE(IsRecordLogEnabled());
  EXPECT_EQ(GetRecordLogLevel(), 4);
  EXPECT_TRUE(log.FloodFilterOn());
  EXPECT_EQ(log.ReporterUrl(), collector);  // not https: ignored
  EXPECT_TRUE(log.IsLoopRunning());
  auto reqs = server.RequestsFor("/config");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].body.find("\"bid\":\"app\",\"cid\":\"156\",\"oid\":\"open\""), std::string::npos);
}

TEST_F(LogFileTest, ConfigurationValuesAreValidated) {
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  ASSERT_EQ(log.Start(), 0);
  const int64_t now = Now();
  LogFlqConfig c = Logging(1, 3);
  c.log_begin_time = now - 100;
  c.log_end_time = now + 100;
  PostConfig(log, c);
  log.RunPass();

  LogFlqConfig bad = Unset();
  bad.log_type = 5;
  bad.log_level = 9;
  bad.log_begin_time = now - 2 * 31536000;
  PostConfig(log, bad);
  log.RunPass();
  EXPECT_EQ(log.CurrentConfig().log_type, 1);
  EXPECT_EQ(log.CurrentConfig().log_level, 3);
  EXPECT_EQ(log.CurrentConfig().log_begin_time, now - 100);

  LogFlqConfig backwards = Unset();
  backwards.log_begin_time = now - 50;
  backwards.log_end_time = now - 60;
  std::snprintf(backwards.log_url, sizeof(backwards.log_url), "%s", "https://logs.nimbrel.test/evlog/report");
  PostConfig(log, backwards);
  log.RunPass();
  EXPECT_EQ(log.CurrentConfig().log_begin_time, now - 50);
  EXPECT_EQ(log.CurrentConfig().log_end_time, now + 100);
  EXPECT_EQ(log.ReporterUrl(), "https://logs.nimbrel.test/evlog/report");

  PostConfig(log, Unset());  // wholly unset: the defaults, which switch everything off
  log.RunPass();
  EXPECT_EQ(log.CurrentConfig().log_type, 0);
  EXPECT_FALSE(log.IsLoopRunning());
}

TEST_F(LogFileTest, TheInstanceWritesLogCallsOnItsOwnThread) {
  CThreadLogFile* log = CThreadLogFile::GetInstance();
  ASSERT_EQ(log, CThreadLogFile::GetInstance());
  ASSERT_EQ(log->Start(), 0);
  EXPECT_EQ(log->Start(), 0);
  PostConfig(*log, Logging(1, 2));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < until) {
    if (IsRecordLogEnabled()) LOGI("marker %d", 42);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    found = ReadFile(InFolder("raw.log")).find("]:marker 42\n") != std::string::npos;
  }
  EXPECT_TRUE(found);
  log->Stop();
  EXPECT_FALSE(log->IsLoopRunning());
  EXPECT_FALSE(IsRecordLogEnabled());
}

TEST_F(LogFileTest, AFolderThatCannotBeMadeRefusesEverything) {
  dir.Write("blocker", "a file where the base folder should be");
  platform::SetBaseDir(dir.File("blocker"));
  nimbrel_voice::NimbrelVoiceConfig cfg;
  CThreadLogFile log(false, &cfg);
  EXPECT_EQ(log.Start(), -1);
  EXPECT_EQ(log.Start(), -1);
  EXPECT_FALSE(log.PostMsg({0, nullptr, nimbrel_voice::kLogMsgTryGetLogCfg}));
}

}  // namespace
