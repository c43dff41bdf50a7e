// The saved QoS record files and the registry's own reports: a joined room saves its room unit
// every 30 s and the engine unit at most every 30 s for all rooms, under names that stay inside
// the records folder; the next start sends each saved file once and deletes it (at most 20, the
// rest deleted unsent, an empty or oversized one refused); and the offline-voice report goes out
// every 10 s only while no room is active and there is something to report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "src/OfflineVoiceStatistic.h"
#include "src/cdnv_vister.h"
#include "src/kqos_files.h"
#include "src/kqos_startup_report.h"
#include "src/report_context.h"
#include "src/xb_reporter.h"
#include "platform/paths.h"
#include "tests/support/qos_collector_fixture.h"
#include "tests/support/task_sync.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/engine_fakes.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/test_support.h"
#include "tests/teamroom/teamroom_support.h"

using namespace zorvan;
namespace files = zorvan::kqos_files;

namespace {

// An engine whose QoS report holds its own index; its error and statistics records (offline-voice
// report) say which of them was asked for.
struct CountingEngine : nvtest::NullSpeechEngine {
  bool GetEngineStats(void* buffer, bool) override {
    int32_t* f = static_cast<int32_t*>(buffer);
    for (int i = 0; i < KivQosReport::kFields; ++i) f[i] = i;
    return true;
  }
  int Invoke(int id, intptr_t, int, void* p3) override {
    int32_t* words = static_cast<int32_t*>(p3);
    if (id == 5013) {
      ++errorAsks;
      words[0] = 31;  // speaker
      words[1] = 32;  // microphone
    } else if (id == 5015) {
      ++statsAsks;
      words[4] = 120;  // the play delay
    }
    return 0;
  }
  std::atomic<int> errorAsks{0}, statsAsks{0};
};

// Points the report context's records folder somewhere (the rest of the context as it was).
void UseRecordsFolder(const std::string& folder) {
  ReportContext::Texts texts = ReportContext::Get().GetTexts();
  texts.kqosPath = folder;
  ReportContext::Get().SetTexts(texts);
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One packed room unit as the saver writes it, for a room name of its own.
std::string SavedPackage(const std::string& roomName) {
  XBCDNVReporterUnit unit(1);
  unit.SetText0(roomName.c_str());
  uint8_t package[kKqosPackageBytes];
  uint32_t length = sizeof(package);
  EXPECT_TRUE(XBReporter::GetInstance().PkgGQos(unit.Pack(true), package, &length));
  return std::string(reinterpret_cast<const char*>(package), length);
}

class SavedRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    XBAppInfo::GetInstance().Set("open-1", "app1", "key1");
    access.AddBusiness("app1", "key1");
    rooms.ServeJoinsOf(access);
    UseRecordsFolder(records);
  }
  void TearDown() override { UseRecordsFolder(""); }
  void Join(nvtest::DirectRoom& room, const std::string& openId) {
    room.betweenTicks = [&] { clock.AdvanceMs(5); };
    ASSERT_TRUE(room.JoinAndWait(access.Url(), openId));
    room.betweenTicks = nullptr;
  }
  std::string File(const std::string& name) const { return files::FilePath(records, name); }

  nvtest::ManualClock clock;
  nvtest::TempDir home;
  const std::string records = home.File("NimvoiceKqos");  // made by the first save
  nvtest::AccessServerFixture access;
  nvtest::TeamRoomServerFixture rooms;
  CountingEngine engine;
};

}  // namespace

TEST(RecordFileNames, RoomNamesAreEncodedSoThatTheyStayInTheFolder) {
  struct Case {
    std::string room;
    std::string file;
  } cases[] = {
      {"team-1_A", "Room_team-1_A"},
      {"../../etc/passwd", "Room_%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
      {"a\\b c", "Room_a%5Cb%20c"},
      {"%2F", "Room_%252F"},  // an escape in the name is escaped itself
      {"Kiv", "Room_Kiv"},
      {"", "Room_"},
  };
  for (const Case& c : cases) EXPECT_EQ(files::RoomFileName(c.room), c.file) << c.room;
  // Long names are cut and end with a hash of the whole name, so two of them stay apart.
  const std::string a = files::RoomFileName(std::string(600, '/') + "a");
  const std::string b = files::RoomFileName(std::string(600, '/') + "b");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size() + std::strlen(".ordl.tmp"), 255u);
  EXPECT_EQ(a.find('/'), std::string::npos);
}

TEST_F(SavedRecords, AJoinedRoomSavesEvery30SecondsAndTheEngineFileAtMostEvery30ForAllRooms) {
  nvtest::DirectRoom a("../team-f");
  EXPECT_EQ(a.agent->TickSaveKqos(&engine), 0);
  EXPECT_FALSE(platform::DirExists(records)) << "nothing before the join";
  Join(a, "alice");
  const std::string roomFile = File(files::RoomFileName("../team-f"));
  a.agent->TickSaveKqos(&engine);
  EXPECT_EQ(FolderNames(records), (std::vector<std::string>{"Kiv.ordl", "Room_%2E%2E%2Fteam-f.ordl"}))
      << "written inside the folder, no temporary left";
  const nvtest::KqosReceived saved = nvtest::QosCollectorFixture::Read(nvtest::ReadFile(roomFile));
  ASSERT_EQ(saved.readResult, 0);
  EXPECT_EQ(saved.logid, 702u);
  EXPECT_EQ(saved.texts.at(2), "../team-f");
  EXPECT_EQ(saved.ints.at(29), 0xFFFFFFFFu) << "a saved room unit carries no package number";
  EXPECT_EQ(nvtest::QosCollectorFixture::Read(nvtest::ReadFile(File("Kiv"))).logid, 701u);

  // Every 30 s, not before.
  ASSERT_EQ(unlink(roomFile.c_str()), 0);
  ASSERT_EQ(unlink(File("Kiv").c_str()), 0);
  clock.AdvanceMs(29990);
  a.agent->TickSaveKqos(&engine);
  EXPECT_TRUE(FolderNames(records).empty());
  clock.AdvanceMs(10);
  a.agent->TickSaveKqos(&engine);
  EXPECT_EQ(FolderNames(records).size(), 2u);

  // A second room writes its own file at once, but the engine file only when it is due for all.
  nvtest::DirectRoom b("team-g");
  Join(b, "bob");
  nvtest::TempDir scratch;
  scratch.Write("marker", "x");
  ASSERT_EQ(rename(scratch.File("marker").c_str(), File("Kiv").c_str()), 0);
  b.agent->TickSaveKqos(&engine);
  EXPECT_TRUE(platform::FileExists(File("Room_team-g")));
  EXPECT_EQ(nvtest::ReadFile(File("Kiv")), "x");
  clock.AdvanceMs(30000);
  b.agent->TickSaveKqos(&engine);
  EXPECT_NE(nvtest::ReadFile(File("Kiv")), "x");
}

TEST_F(SavedRecords, TheFilesOfAStartAreTakenOnceAtMostTwentyAndNoneTooLarge) {
  struct Case {
    const char* name;
    std::string bytes;
    bool taken;
    const char* logged;  // when refused
  } cases[] = {
      {"Room_ok", SavedPackage("ok"), true, nullptr},
      {"Room_empty", "", false, "ReportKqosFile failed, the file is empty"},
      {"Room_large", std::string(kKqosPackageBytes + 1, '\x5a'), false, "bytes are more than one record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvtest::LogCapture logs;
    nvtest::TempDir folder;
    UseRecordsFolder(folder.path());
    folder.Write(std::string(c.name) + ".ordl", c.bytes);
    folder.Write("Room_torn.ordl.tmp", "half");
    folder.Write("notes.txt", "kept");
    std::vector<files::SavedRecord> taken;
    ASSERT_TRUE(files::TakeSavedRecords(&taken));
    ASSERT_EQ(taken.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(taken[0].bytes, c.bytes);
    }
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"notes.txt"}) << "taken or not, removed";
    if (c.logged) {
      EXPECT_TRUE(logs.Contains(c.logged));
    }
  }

  nvtest::TempDir folder;
  UseRecordsFolder(folder.path());
  for (int i = 0; i < 25; ++i) folder.Write("Room_" + std::to_string(i) + ".ordl", SavedPackage(std::to_string(i)));
  std::vector<files::SavedRecord> taken;
  ASSERT_TRUE(files::TakeSavedRecords(&taken));
  EXPECT_EQ(taken.size(), 20u);
  EXPECT_TRUE(FolderNames(folder.path()).empty()) << "the five beyond twenty are deleted unsent";

  UseRecordsFolder("");
  EXPECT_FALSE(files::TakeSavedRecords(&taken)) << "no records folder";
}

TEST_F(SavedRecords, TheNextStartSendsTheSavedFilesOnceAndAStartWithoutAFolderStopsSaving) {
  nvtest::QosCollectorFixture collector;
  ASSERT_TRUE(platform::MakeDirs(records));
  nvtest::TempDir scratch;
  for (const char* room : {"left-1", "left-2"}) {
    scratch.Write(room, SavedPackage(room));
    ASSERT_EQ(rename(scratch.File(room).c_str(), File(files::RoomFileName(room)).c_str()), 0);
  }
  {
    CDNVister registry;
    registry.Init(nullptr);
    ASSERT_TRUE(XBReporter::GetInstance().SetReportUrl(collector.Url().c_str(), 400, 0));
    registry.InitReporter();
    const auto got = collector.WaitForPackages(2, 5000);
    ASSERT_EQ(got.size(), 2u);
    std::vector<std::string> names = {got[0].texts.at(2), got[1].texts.at(2)};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"left-1", "left-2"}));
    ASSERT_TRUE(WaitKqosStartupReport(5000));
    EXPECT_TRUE(FolderNames(records).empty());
    EXPECT_FALSE(registry.KqosFileDisabled());
    // A later url change connects again but takes no files (this run's rooms may be saving).
    scratch.Write("late", SavedPackage("late"));
    ASSERT_EQ(rename(scratch.File("late").c_str(), File("Room_late").c_str()), 0);
    nvtest::QosCollectorFixture other;
    ASSERT_TRUE(XBReporter::GetInstance().SetReportUrl(other.Url().c_str(), 400, 0));
    registry.InitReporter();
    ASSERT_TRUE(nvtest::WaitUntil([] { return !XBReporter::GetInstance().IsUrlChanged(); }));
    ASSERT_TRUE(WaitKqosStartupReport(5000));
    EXPECT_TRUE(platform::FileExists(File("Room_late")));
    registry.Term();
  }
  UseRecordsFolder("");
  CDNVister registry;
  registry.Init(nullptr);
  ASSERT_TRUE(XBReporter::GetInstance().SetReportUrl(collector.Url().c_str(), 400, 0));
  registry.InitReporter();
  ASSERT_TRUE(nvtest::WaitUntil([&] { return registry.KqosFileDisabled(); })) << "saving switched off";
  ASSERT_TRUE(WaitKqosStartupReport(5000));
  registry.Term();
}

TEST_F(SavedRecords, TheOfflineVoiceReportGoesOutEvery10SecondsOnlyWhileNoRoomIsActive) {
  nvtest::QosCollectorFixture collector;
  ASSERT_TRUE(XBReporter::GetInstance().SetReportUrl(collector.Url().c_str(), 400, 0));
  XBReporter::GetInstance().Init();
  nimbrel_voice::OfflineVoiceStatistic& stat = nimbrel_voice::OfflineVoiceStatistic::GetInstance();
  stat.Reset();
  CDNVister registry;
  nvtest::TaskSync sync(registry);
  registry.Init(&engine);
  ASSERT_TRUE(nvtest::WaitUntil([&] { return registry.OfflineReportCheckMs() != 0; }));  // the first process task
  const int64_t start = registry.OfflineReportCheckMs();
  // Nothing to report: only the error record is asked for.
  clock.AdvanceMs(10000);
  ASSERT_TRUE(nvtest::WaitUntil([&] { return engine.errorAsks.load() == 1; }));
  EXPECT_EQ(engine.statsAsks.load(), 0);

  // While a room is active the counters keep growing, unsent.
  registry.SetRoomActive(true);
  stat.AddUpload(true, 300);
  clock.AdvanceMs(10000);
  ASSERT_TRUE(nvtest::WaitUntil([&] { return registry.OfflineReportCheckMs() == start + 20000; }));
  EXPECT_EQ(engine.errorAsks.load(), 1);
  stat.AddUpload(false, 0);
  registry.SetRoomActive(false);
  clock.AdvanceMs(9990);
  // A process task has run at 9990 ms: a report would have asked the engine for its errors.
  ASSERT_TRUE(sync.Ticked());
  EXPECT_EQ(engine.errorAsks.load(), 1) << "10 s apart";
  EXPECT_EQ(registry.OfflineReportCheckMs(), start + 20000);
  clock.AdvanceMs(10);
  const auto got = collector.WaitForLogId(703, 5000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ints.at(3), 2u) << "uploads";
  EXPECT_EQ(got[0].ints.at(4), 1u) << "failed uploads";
  EXPECT_EQ(got[0].ints.at(7), 300u) << "upload bytes";
  EXPECT_EQ(got[0].ints.at(13), 120u) << "play delay";
  EXPECT_EQ(got[0].ints.at(16), 32u) << "microphone error";
  EXPECT_EQ(got[0].ints.at(17), 31u) << "speaker error";
  EXPECT_FALSE(stat.HasData()) << "the report empties the counters";
  registry.Term();
}
