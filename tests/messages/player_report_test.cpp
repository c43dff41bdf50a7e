// Player reports: the per-player voice ring, and reports and queries from the facade to the
// loopback message store and report service.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/NimbrelVoiceReportPlayer.h"
#include "src/xb_reporter.h"
#include "tests/messages/messages_fixture.h"
#include "utils/src/common/settings.h"

using nimbrel_voice::ReportVoiceRing;
using nvtest::MessageStoreFixture;

namespace {

// Packet i of a case: its length in bytes of the value 0x40 + i.
std::vector<uint8_t> Packet(size_t i, int length) {
  return std::vector<uint8_t>(static_cast<size_t>(length), 0x40 + i);
}

// The ring's entries of the given packets: 2-byte little-endian length, then the packet.
std::vector<uint8_t> Entries(const std::vector<int>& lengths, const std::vector<size_t>& kept) {
  std::vector<uint8_t> out;
  for (size_t i : kept) {
    out.push_back(static_cast<uint8_t>(lengths[i] & 0xFF));
    out.push_back(static_cast<uint8_t>(lengths[i] >> 8));
    const std::vector<uint8_t> p = Packet(i, lengths[i]);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(ReportVoiceRing, NewEntriesDropTheOldestAndWrapAroundTheEnd) {
  struct Byte {
    size_t at;
    uint8_t value;
  };
  struct Case {
    const char* name;
    uint32_t size;
    std::vector<int> lengths;
    std::vector<size_t> kept;
    std::vector<size_t> refused;
    std::vector<Byte> bytes;
  } cases[] = {
      {"a 100-byte packet takes 102 bytes of a 20 s ring", 20 * 3000, {100}, {0}, {}, {{0, 100}, {1, 0}, {101, 0x40}}},
      {"the third entry drops the first and is split at the end",
       20,
       {6, 6, 6},
       {1, 2},
       {},
       {{16, 6}, {17, 0}, {18, 0x42}, {19, 0x42}, {0, 0x42}, {3, 0x42}}},
      {"one byte left: the length's low byte ends the ring, its high byte starts it",
       20,
       {17, 3},
       {1},
       {},
       {{19, 3}, {0, 0}, {1, 0x41}, {3, 0x41}}},
      {"a ring filled exactly keeps every entry", 20, {8, 8}, {0, 1}, {}, {{0, 8}, {10, 8}, {19, 0x41}}},
      {"a ring filled exactly keeps every entry the next one leaves room for", 20, {8, 8, 2}, {1, 2}, {}, {}},
      {"a length split across the end is read back whole", 605, {300, 300, 300, 300, 300}, {3, 4}, {}, {}},
      {"entries larger than the ring, empty or longer than 65535 bytes are refused",
       70000,
       {0, 5, 65536, 69999},
       {1},
       {0, 2, 3},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportVoiceRing ring;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      const std::vector<uint8_t> p = Packet(i, c.lengths[i]);
      const bool refused = std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end();
      EXPECT_EQ(ring.Store(c.size, p.empty() ? reinterpret_cast<const uint8_t*>("") : p.data(), c.lengths[i]), !refused)
          << "packet " << i;
    }
    std::vector<uint8_t> content;
    ring.AppendContent(&content);
    EXPECT_EQ(content, Entries(c.lengths, c.kept));
    EXPECT_EQ(ring.Held(), content.size());
    for (const Byte& b : c.bytes) EXPECT_EQ(ring.Bytes().at(b.at), b.value) << "byte " << b.at;
  }
}

class PlayerReportTest : public nvtest::MessagesTest {
 protected:
  void SetUp() override {
    MessagesTest::SetUp();
    zorvan::SetSetting("report.host", service.RouteHost());
  }
  // Players p1 (member 11) and p"2 (member 12) watched, with the voice given.
  void Watch(bool withVoice) {
    const char* ids[] = {"p1", "p\"2"};
    const unsigned int members[] = {11, 12};
    ASSERT_EQ(engine->SetReportedPlayerInfo(ids, members, 2), 0);
    tap = kiv->ReportTap();
    ASSERT_EQ(tap, static_cast<ZorvanKiv::INodeDumpPlugin*>(&engine->m_reportPlayer));
    if (!withVoice) return;
    tap->OnNodeData(11, reinterpret_cast<const uint8_t*>("abc"), 3, "JitterEx", 0);
    tap->OnNodeData(12, reinterpret_cast<const uint8_t*>("de"), 2, "JitterEx", 0);
    tap->OnNodeData(99, reinterpret_cast<const uint8_t*>("zz"), 2, "JitterEx", 0);  // not watched
  }
  // The reports travel over real loopback connections (the library's own time-outs are 10 to
  // 25 s), and a loaded machine under ThreadSanitizer is slow: every wait for them is bounded by
  // this much real time, and returns as soon as what it waits for is there.
  static constexpr int kIoWaitMs = 60000;
  // Calls step (when given) a few ms apart until done() or kIoWaitMs have passed; whether done()
  // held (asked once more at the end only when it had not).
  static bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      if (step) step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Polls until the report service has seen n requests.
  bool PollUntilService(size_t n) {
    return WaitUntil([&] { return service.http().RequestCount() >= n; }, [this] { engine->Poll(); });
  }
  // The next check result (message 15) from the queue.
  bool TakeCheck(nimbrel_voice::PollMessage* message) {
    return WaitUntil([&] {
      while (engine->Queue().Pop(*message))
        if (message->what == 15) return true;
      return false;
    });
  }

  nvtest::ReportServiceFixture service{kAppKey};
  ZorvanKiv::INodeDumpPlugin* tap = nullptr;
};

std::string StringOf(const cJSON* root, const char* name) {
  const cJSON* item = cJSON_GetObjectItem(root, name);
  return cJSON_IsString(item) ? item->valuestring : "(missing)";
}

TEST_F(PlayerReportTest, AReportUploadsTheVoiceThenPostsATokenSignedWithTheAppKey) {
  ApplyKey();
  Watch(true);
  // The QoS reporter connects to this test's collector on a thread of its own; a report finished
  // before that (a loaded run) would not reach it, and until then the reporter may still be
  // connected to the collector of an earlier test of the program.
  XBReporter& reporter = XBReporter::GetInstance();
  auto connectedHere = [&] {
    return reporter.IsConnected() && !reporter.IsUrlChanged() && reporter.GetReportUrl() == qos.Url();
  };
  ASSERT_TRUE(WaitUntil(connectedHere)) << reporter.GetReportUrl();
  ASSERT_EQ(engine->ReportPlayer(nullptr, 0, "cb \"x\""), 0);
  EXPECT_EQ(PollFor(1, kIoWaitMs), std::vector<std::string>{"OnReportPlayer(24577,{\"retcode\":0,\"retdesc\":\"reported\"})"});

  // The voice file: per player in member id order, the open id and its ring, lengths little-endian.
  const std::string file =
      std::string("\x02\0\0\0p1\x05\0\0\0\x03\0abc", 15) + std::string("\x03\0\0\0p\"2\x04\0\0\0\x02\0de", 15);
  ASSERT_EQ(store.Requests().size(), 1u);
  EXPECT_EQ(store.Requests()[0].pairs.at("openid"), "NimvoiceReporter");
  EXPECT_EQ(store.File("file-1"), file);

  const std::vector<nvtest::ReportServiceFixture::Report> reports = service.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].signatureOk);
  EXPECT_EQ(reports[0].token, nimbrel_voice::NimbrelVoiceReportPlayer::LastToken());
  cJSON* payload = cJSON_Parse(reports[0].payload.c_str());
  ASSERT_TRUE(cJSON_IsObject(payload)) << reports[0].payload;
  EXPECT_EQ(StringOf(payload, "appid"), "app1");
  EXPECT_EQ(StringOf(payload, "voice_fileid"), "file-1");
  EXPECT_EQ(StringOf(payload, "reporter_openid"), "player1");
  EXPECT_EQ(StringOf(payload, "client_callback"), "cb \"x\"");
  EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(payload, "iat")));
  const cJSON* list = cJSON_GetObjectItem(payload, "openid_list");
  ASSERT_EQ(cJSON_GetArraySize(list), 2);
  EXPECT_STREQ(cJSON_GetArrayItem(list, 1)->valuestring, "p\"2");
  cJSON_Delete(payload);
  EXPECT_FALSE(engine->m_reportPlayer.InProcess());
  // The finished report goes out as a key-value report (log id 301).
  const std::vector<nvtest::KqosReceived> kv = qos.WaitForLogId(301, kIoWaitMs);
  ASSERT_FALSE(kv.empty());
  std::string items;
  for (const std::string& text : kv.back().texts) items += text + "&";
  EXPECT_NE(items.find("&sfid1=file-1&"), std::string::npos) << items;
  EXPECT_NE(items.find("&error=24577&"), std::string::npos) << items;
}

TEST_F(PlayerReportTest, ReportsThatCannotStartAreRefusedAndReported) {
  EXPECT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), NV_ERR_NEED_MESSAGE_KEY);
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnReportPlayer(12292,)"});
  ApplyKey();
  Watch(false);
  EXPECT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), NV_ERR_NOTHING_TO_REPORT);
  tap->OnNodeData(11, reinterpret_cast<const uint8_t*>("abc"), 3, "JitterEx", 0);
  const char* other[] = {"p\"2"};
  EXPECT_EQ(engine->ReportPlayer(other, 1, nullptr), NV_ERR_NOTHING_TO_REPORT) << "p\"2 said nothing";
  EXPECT_EQ(PollFor(2), (std::vector<std::string>{"OnReportPlayer(12300,)", "OnReportPlayer(12300,)"}));
  EXPECT_FALSE(engine->m_reportPlayer.InProcess());

  const std::string extra(1000, 'e');  // the payload would pass 1023 characters
  ASSERT_EQ(engine->ReportPlayer(nullptr, 0, extra.c_str()), 0);
  EXPECT_EQ(PollFor(1, kIoWaitMs), std::vector<std::string>{"OnReportPlayer(36865,)"});
  EXPECT_TRUE(service.Reports().empty());
}

TEST_F(PlayerReportTest, ABusyReporterRefusesUntilItsReportTimesOut) {
  ApplyKey();
  Watch(true);
  auto settled = [this] { return WaitUntil([this] { return engine->m_reportPlayer.State() == 0; }); };
  store.Fail(MessageStoreFixture::Host(0), MessageStoreFixture::kStall, 1);
  ASSERT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), 0);
  ASSERT_TRUE(store.http().WaitForRequests(1, kIoWaitMs));
  EXPECT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), NV_ERR_HTTP_BUSY) << "the voice is being uploaded";
  clock.AdvanceMs(55001);
  EXPECT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), NV_ERR_HTTP_BUSY) << "timed out, but its upload is outstanding";
  EXPECT_FALSE(engine->m_reportPlayer.InProcess()) << "the stuck report was finished";
  store.http().ReleaseStalls();
  ASSERT_TRUE(settled());
  // A new report; once its voice is uploaded it waits for Poll to post it.
  ASSERT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), 0);
  ASSERT_TRUE(settled());
  EXPECT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), NV_ERR_HTTP_BUSY);
  clock.AdvanceMs(55001);
  EXPECT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), 0) << "a timed-out report with nothing outstanding makes way";
  int busy = 0;
  nimbrel_voice::PollMessage message;
  while (engine->Queue().Pop(message)) busy += message.what == 14 && message.arg1 == NM_ON_UPLOAD_ERROR;
  EXPECT_EQ(busy, 3);
}

TEST_F(PlayerReportTest, AQueryAnswerBecomesTheCheckResult) {
  ApplyKey();
  struct Case {
    const char* name;
    nvtest::HttpAnswer answer;
    int code;
    const char* openId;
  } cases[] = {
      {"reported", {200, "{\"retcode\":0,\"retdesc\":\"ok\",\"openid\":\"p7\",\"sec_confirm\":1}"}, 24579, "p7"},
      {"not confirmed", {200, "{\"retcode\":0,\"retdesc\":\"ok\",\"openid\":\"p7\",\"sec_confirm\":0}"}, 24580, "p7"},
      {"refused", {200, "{\"retcode\":3,\"retdesc\":\"no\",\"openid\":\"p7\",\"sec_confirm\":1}"}, 24578, "p7"},
      {"no open id", {200, "{\"retcode\":0,\"retdesc\":\"ok\",\"sec_confirm\":1}"}, 24578, "p\\x"},
      {"not JSON", {200, "<html>"}, 24578, "p\\x"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.SetQueryAnswer(c.answer);
    ASSERT_EQ(engine->CheckReportedState("p\\x"), 0);
    nimbrel_voice::PollMessage check;
    ASSERT_TRUE(TakeCheck(&check));
    EXPECT_EQ(check.arg1, c.code);
    EXPECT_EQ(check.text, c.openId);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(check.Data())), c.answer.body);
  }
  nvtest::HttpAnswer cut(200, "{\"retcode\":0}");
  cut.cutAfter = 0;
  service.SetQueryAnswer(cut);
  ASSERT_EQ(engine->CheckReportedState("p\\x"), 0);
  nimbrel_voice::PollMessage check;
  ASSERT_TRUE(TakeCheck(&check));
  EXPECT_EQ(check.arg1, NM_ON_NETWORK_ERROR);
  const std::vector<std::string> queries = service.Queries();
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries[0], "{\"appid\":\"app1\",\"openid\":\"p\\\\x\"}");
  EXPECT_EQ(engine->CheckReportedState(nullptr), NV_ERR_HTTP);
}

TEST_F(PlayerReportTest, NoQueryWhileAReportIsBeingPosted) {
  ApplyKey();
  Watch(true);
  nvtest::HttpAnswer stall(200, "{}");
  stall.stallMs = -1;
  service.SetReportAnswer(stall);
  ASSERT_EQ(engine->ReportPlayer(nullptr, 0, nullptr), 0);
  ASSERT_TRUE(PollUntilService(1));
  EXPECT_EQ(engine->CheckReportedState("p1"), NV_ERR_HTTP);
  service.http().ReleaseStalls();
  EXPECT_EQ(PollFor(1, kIoWaitMs), std::vector<std::string>{"OnReportPlayer(24577,{})"});
}

TEST_F(PlayerReportTest, CivilVoiceReportsTheLocalPlayerWithoutTellingTheGame) {
  ApplyKey();
  ASSERT_EQ(engine->EnableCivilVoice(true), 0);
  ZorvanKiv::INodeDumpPlugin* civil = &engine->m_civilReporter;
  civil->OnNodeData(9999, reinterpret_cast<const uint8_t*>("own"), 3, "AutoEnc", 0);
  civil->ReportCivilVoice("message-file-9");
  ASSERT_TRUE(PollUntilService(1));
  const std::vector<nvtest::ReportServiceFixture::Report> reports = service.Reports();
  ASSERT_TRUE(reports[0].signatureOk);
  cJSON* payload = cJSON_Parse(reports[0].payload.c_str());
  EXPECT_EQ(StringOf(payload, "client_callback"), "message-file-9");
  const cJSON* list = cJSON_GetObjectItem(payload, "openid_list");
  ASSERT_EQ(cJSON_GetArraySize(list), 1);
  EXPECT_STREQ(cJSON_GetArrayItem(list, 0)->valuestring, "player1");
  cJSON_Delete(payload);
  EXPECT_TRUE(WaitUntil([this] { return !engine->m_civilReporter.InProcess(); }, [this] { engine->Poll(); }));
  EXPECT_TRUE(PollFor(1, 200).empty()) << "the answer of a civil-voice report stays with the library";
}

}  // namespace
