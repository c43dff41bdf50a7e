// A room's reports: the getters fill the units from a room joined at the loopback servers and
// from the engine's statistics; a facade quit sends the room link and engine reports to the
// loopback collector, without the token or the room key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/seam.h"
#include "src/cdnv_vister.h"
#include "src/kqos_startup_report.h"
#include "src/report_context.h"
#include "tests/facade/facade_fixture.h"
#include "tests/qos/reporter_fixture.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/engine_fakes.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/test_support.h"
#include "tests/teamroom/teamroom_support.h"
#include "utils/src/common/settings.h"

using namespace zorvan;

namespace {

// An engine whose statistics hold their own index (the jitter-buffer block from 10000 on).
struct IndexEngine : nvtest::NullSpeechEngine {
  bool GetEngineStats(void* buffer, bool reset) override {
    resets += reset ? 1 : 0;
    int32_t* f = static_cast<int32_t*>(buffer);
    for (int i = 0; i < KivQosReport::kFields; ++i) f[i] = i;
    return true;
  }
  bool GetJitterStats(void* buffer, bool) override {
    int32_t* f = static_cast<int32_t*>(buffer);
    for (int i = 0; i < KivJBStatBlock::kFields + 8; ++i) f[i] = 10000 + i;
    return true;
  }
  bool GetMosStats(void* buffer, bool) override {
    const float mos[8] = {4.5f, 3.25f, 2.0f, 1.0f, 9, 9, 9, 9};
    std::memcpy(buffer, mos, sizeof mos);
    return refuseMos ? false : true;
  }
  bool GetCdnPackStats(void* buffer, bool) override {
    int32_t* f = static_cast<int32_t*>(buffer);
    for (int i = 0; i < 56; ++i) f[i] = i;
    return true;
  }
  int resets = 0;
  bool refuseMos = false;
};

struct Rec {
  std::vector<uint32_t> ints;
  std::vector<std::string> texts;
};

Rec Read(const QosReportBody* r) {
  Rec out;
  const QosColumnsValue& c = r->items[0].value.columns;
  out.ints.assign(c.ints, c.ints + c.intCount);
  for (int i = 0; i < c.textCount; ++i) out.texts.emplace_back(c.texts[i]);
  return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(RoomReports, GettersFillTheUnitsFromTheJoinedRoomAndTheEngine) {
  XBAppInfo::GetInstance().Set("open-1", "app1", "key1");
  ReportContext::Get().SetRegion(158);
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  access.AddBusiness("app1", "key1");
  rooms.ServeJoinsOf(access);
  nvtest::DirectRoom room("team-q");
  IndexEngine engine;

  XBKivJBReporterUnit early(1);
  EXPECT_FALSE(room.agent->GetKivJBKqos(&early, &engine, 1)) << "not joined yet";
  ASSERT_TRUE(room.JoinAndWait(access.Url(), "alice"));
  const auto seat = rooms.Assign("team-q", "alice");

  XBCDNVReporterUnit link(room.agent->GetRoomType());
  XBKivReporterUnit wrongClass(1);
  EXPECT_FALSE(room.agent->GetRoomKqos(&wrongClass, 0, 1));
  ASSERT_TRUE(room.agent->GetRoomKqos(&link, 0, 1));
  const Rec l = Read(link.Pack(false));
  EXPECT_EQ(link.LogId(), 702u);
  EXPECT_EQ(l.ints[0], 158u);
  EXPECT_EQ(l.ints[1], static_cast<uint32_t>(seat.memberId));
  EXPECT_EQ(l.ints[2], 1u) << "check-in ready reached";
  EXPECT_GE(l.ints[4], 2u) << "check-in one and two were sent";
  EXPECT_GE(l.ints[11], 1u);
  EXPECT_EQ(l.ints[12], 1u);
  EXPECT_EQ(l.texts[2], "team-q");
  EXPECT_EQ(l.texts[3], std::to_string(seat.roomId));
  EXPECT_TRUE(EndsWith(l.texts[9], "|" + rooms.Url())) << l.texts[9];
  EXPECT_EQ(l.texts[9].find("UnknownUDID|"), 0u);

  XBKivReporterUnit a(1);
  XBKivReporterUnitEx b(1);
  XBKivReporterUnitEx unused(1);
  ASSERT_TRUE(room.agent->GetKivKqos(&a, &b, &engine, 1));
  EXPECT_EQ(engine.resets, 1);
  const Rec ra = Read(a.Pack(false));
  EXPECT_EQ(ra.ints[0], 158u);
  EXPECT_EQ(ra.ints[1], static_cast<uint32_t>(seat.memberId));
  EXPECT_EQ(ra.ints[2], 0u);
  EXPECT_EQ(ra.ints[4], 2u);
  EXPECT_EQ(ra.ints[29], 317u);
  EXPECT_EQ(ra.texts[2], "team-q");
  EXPECT_EQ(ra.texts[7], "LinuxEXE");
  EXPECT_TRUE(EndsWith(ra.texts[6], "|" + rooms.Url())) << ra.texts[6];
  const Rec rb = Read(b.Pack(false));
  EXPECT_EQ(rb.ints[0], 158u);
  EXPECT_EQ(rb.ints[22], 3u);
  EXPECT_EQ(rb.texts[2], "322|330|338|346|354|362");
  EXPECT_TRUE(room.agent->GetKivKqos(nullptr, &unused, &engine, 0)) << "the extended unit alone";

  XBKivJBReporterUnit jb(1);
  ASSERT_TRUE(room.agent->GetKivJBKqos(&jb, &engine, 1));
  const Rec rj = Read(jb.Pack(false));
  EXPECT_EQ(rj.ints[2], 10030u);
  EXPECT_EQ(rj.ints[26], 10576u) << "the small block follows the 576 words";
  EXPECT_EQ(rj.texts[2], "team-q");

  XBKivLumoReporterUnit lumo(1);
  ASSERT_TRUE(room.agent->GetKivLumoKqos(&lumo, &engine, 1));
  const Rec rl = Read(lumo.Pack(false));
  EXPECT_EQ(rl.ints[0], 158u);
  EXPECT_EQ(rl.texts[2], "4.50|3.25|2.00|1.00");
  EXPECT_EQ(rl.texts[3].substr(0, 14), "0|1|2|3|4|5|6,");
  engine.refuseMos = true;
  EXPECT_FALSE(room.agent->GetKivLumoKqos(&lumo, &engine, 1));
  EXPECT_FALSE(room.agent->GetKivKqos(&a, &b, nullptr, 1));
  ReportContext::Get().SetRegion(156);
}

TEST(RoomReports, AQuitSendsTheRoomLinkAndEngineReportsWithoutTheTokenOrRoomKey) {
  // A home of its own: the saved record files of other test processes (a room of theirs saves
  // next to the test program) would be sent by this start as well.
  nvtest::TempDir home;
  platform::SetBaseDir(home.path());
  nvtest::QosCollectorFixture collector;
  collector.PointLibraryHere();
  zorvan::SetSetting("config.service-url", "https://127.0.0.1:9/config");
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  const std::string token = "tok-5e3f9a-secret";
  access.AddBusiness("app1", "key1");
  access.SetExpectedToken(token);
  rooms.ServeJoinsOf(access);
  CDNVister registry;
  nvtest::SetNextSpeechEngine(new IndexEngine());
  {
    nvtest::TestEngine engine(&registry);
    nvtest::RecordingNotify notify;
    ASSERT_EQ(engine.SetAppInfo("app1", "key1", "player1"), 0);
    ASSERT_EQ(engine.SetServerInfo(access.Url().c_str()), 0);
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(engine.SetNotify(&notify), 0);
    ASSERT_EQ(engine.SetMode(NV_MODE_REALTIME), 0);
    auto pollFor = [&](const std::string& prefix) { return nvtest::PollUntilCall(engine, notify, prefix); };
    ASSERT_EQ(engine.JoinTeamRoom("r-secret", token.c_str(), 1234, 10000), 0);
    ASSERT_TRUE(pollFor("OnJoinRoom(8193"));
    ASSERT_TRUE(WaitKqosStartupReport(5000));
    ASSERT_TRUE(XBReporter::GetInstance().IsConnected()) << XBReporter::GetInstance().GetReportUrl();
    EXPECT_EQ(XBReporter::GetInstance().GetReportUrl(), collector.Url());
    EXPECT_EQ(engine.QuitRoom("r-secret", 10000), 0);
    EXPECT_TRUE(pollFor("OnQuitRoom"));
  }
  ZorvanKiv::SetSpeechEngineFactory(nullptr);
  registry.Term();

  const auto seat = rooms.Assign("r-secret", "player1");
  const auto link = collector.WaitForLogId(702, 3000);
  const auto kiv = collector.WaitForLogId(701, 3000);
  ASSERT_EQ(link.size(), 1u);
  ASSERT_EQ(kiv.size(), 1u);
  EXPECT_EQ(link[0].texts[0], "app1");
  EXPECT_EQ(link[0].texts[1], "player1");
  EXPECT_EQ(link[0].texts[2], "r-secret");
  EXPECT_EQ(link[0].texts[3], std::to_string(seat.roomId));
  EXPECT_EQ(kiv[0].ints[1], static_cast<uint32_t>(seat.memberId));
  std::string key;
  for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>(seat.roomKey >> (8 * i)));
  std::string keyBE(key.rbegin(), key.rend());
  for (const auto& p : collector.Packages()) {
    EXPECT_EQ(p.readResult, 0);
    EXPECT_EQ(p.bytes.find(token), std::string::npos) << nvtest::QosCollectorFixture::Describe(p);
    EXPECT_EQ(p.bytes.find("key1"), std::string::npos) << "the application key";
    EXPECT_EQ(p.bytes.find(std::to_string(seat.roomKey)), std::string::npos);
    EXPECT_EQ(p.bytes.find(key), std::string::npos);
    EXPECT_EQ(p.bytes.find(keyBE), std::string::npos);
  }
  zorvan::ClearAllSettings();
  platform::SetBaseDir("");
}
