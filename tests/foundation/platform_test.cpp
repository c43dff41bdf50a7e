/*
 * Checks the platform layer on Linux: system descriptions, the replaceable clock and base folder,
 * path helpers, file opening that first examines what a name leads to, waitable events and
 * semaphores, and the settings lookup. The file tests create real FIFOs, folders and links in a
 * TempDir and run a table of cases over them, where each row names the expected result. Base
 * folder, environment and settings belong to the process, so the tests that change them clear them
 * again before they end.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "platform/sync.h"
#include "tests/support/test_support.h"
#include "utils/src/common/platform_info.h"

namespace {

TEST(PlatformInfo, LinuxTexts) {
  std::string desc = zorvan::GetOsDescription();
  // rfind with start position 0 can match only at the front, so this is a prefix test.
  EXPECT_EQ(desc.rfind("Linux ", 0), 0u) << desc;
  auto& info = zorvan::XBPlatformInfo::GetInstance();
  EXPECT_STREQ(info.GetOsName(), "Linux");
  EXPECT_STRNE(info.GetOsVersion(), "");
  EXPECT_STREQ(info.GetDeviceId(), "UnknownUDID");
  EXPECT_STREQ(info.GetAppType(), "LinuxEXE");
  EXPECT_STREQ(info.GetExtraDeviceText(), "-1");
  // The same text is the key that the configuration tests use under "delay_time".
  EXPECT_STREQ(info.GetNetworkText(), "Linux network");
  EXPECT_STRNE(info.GetManufacturer(), "");
  EXPECT_EQ(zorvan::GetNetworkTypeCode(), 1);
  EXPECT_EQ(zorvan::NetworkTypeCodeOf("WiFi"), 2);
  EXPECT_EQ(zorvan::NetworkTypeCodeOf("3G"), 3);
  EXPECT_EQ(zorvan::NetworkTypeCodeOf("4G"), 4);
}

TEST(PlatformSeam, ClockAndBaseFolderAreInjectable) {
  {
    // The start value is in nanoseconds: 5000000000 / 1000000 = 5000 ms. Adding 40 ms gives 5040
    // ms, or 5040000 microseconds.
    nvtest::ManualClock clock(5000000000ull);
    uint32_t t0 = platform::TickMs32();
    EXPECT_EQ(t0, 5000u);
    clock.AdvanceMs(40);
    EXPECT_EQ(platform::TickMs32(), 5040u);
    EXPECT_EQ(platform::MonotonicUs(), 5040000u);
  }
  // The manual clock ended with its block, so ticks come from the real clock again.
  EXPECT_NE(platform::TickMs32(), 5040u);

  platform::SetBaseDir("/some/where");
  EXPECT_EQ(platform::GetBaseDir(), "/some/where");
  // An empty folder removes the override. After that the environment variable decides, and without
  // it the folder of the executable.
  platform::SetBaseDir("");
  setenv("NIMBREL_HOME", "/from/env", 1);
  EXPECT_EQ(platform::GetBaseDir(), "/from/env");
  unsetenv("NIMBREL_HOME");
  EXPECT_EQ(platform::GetBaseDir(), platform::ExecutableDir());
}

TEST(PlatformPaths, JoinAndMakeDirs) {
  // Exactly one slash stands at the joint, whether the parts bring none or two, and an empty first
  // part adds none.
  EXPECT_EQ(platform::JoinPath("a", "b"), "a/b");
  EXPECT_EQ(platform::JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(platform::JoinPath("", "b"), "b");
  nvtest::TempDir d;
  std::string deep = d.File("x/y/z");
  EXPECT_TRUE(platform::MakeDirs(deep));
  EXPECT_TRUE(platform::DirExists(deep));
}

// What a file under a name from outside may be: only a regular file within the bound is read,
// nothing waits (a FIFO without a writer, a link to an endless device), and a link is followed
// only when asked.
TEST(PlatformPaths, OnlyABoundedRegularFileIsReadWhole) {
  nvtest::TempDir d;
  d.Write("ten", "0123456789");
  d.Write("empty", "");
  // A plain blocking open of this FIFO to read would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo(d.File("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(platform::MakeDirs(d.File("folder")));
  ASSERT_EQ(::symlink("/dev/zero", d.File("zero").c_str()), 0);
  ASSERT_EQ(::symlink(d.File("ten").c_str(), d.File("link").c_str()), 0);
  const struct {
    const char* name;
    // Inclusive: ten bytes pass with a bound of 10 and are refused with 9.
    size_t bound;
    // When false, a link is not opened at all and the error is ELOOP, as with O_NOFOLLOW.
    bool follow;
    platform::FileRead::Result result;
    // The errno of a failed open. It stays 0 when the name could be opened or examined but was
    // refused for its type or size.
    int error;
    const char* bytes;
  } cases[] = {
      {"ten", 10, false, platform::FileRead::kOk, 0, "0123456789"},
      {"ten", 9, false, platform::FileRead::kTooLarge, 0, ""},
      {"empty", 10, false, platform::FileRead::kOk, 0, ""},
      {"missing", 10, false, platform::FileRead::kCannotOpen, ENOENT, ""},
      {"fifo", 10, true, platform::FileRead::kNotRegular, 0, ""},
      {"folder", 10, true, platform::FileRead::kNotRegular, 0, ""},
      {"zero", 10, true, platform::FileRead::kNotRegular, 0, ""},
      {"link", 10, true, platform::FileRead::kOk, 0, "0123456789"},
      {"link", 10, false, platform::FileRead::kCannotOpen, ELOOP, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " followed" : ""));
    // Old content must be gone after a refusal too, so a caller that ignores the result does not
    // work on stale bytes.
    std::string out = "stale";
    const platform::FileRead r = platform::ReadRegularFile(d.File(c.name), c.bound, c.follow, &out);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(out, c.bytes);
    if (c.result == platform::FileRead::kTooLarge) {
      // A refusal for size still reports how large the file is.
      EXPECT_EQ(r.size, 10u);
    }
  }
}

// The same refusals when a stream is opened to read or to write: nothing waits on a FIFO (with or
// without a reader), a device or a folder is never opened as a file, and a file to write is
// emptied only when it is a regular one.
TEST(PlatformPaths, OnlyARegularFileIsOpenedAsAStream) {
  nvtest::TempDir d;
  d.Write("ten", "0123456789");
  ASSERT_EQ(::mkfifo(d.File("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(platform::MakeDirs(d.File("folder")));
  ASSERT_EQ(::symlink("/dev/zero", d.File("zero").c_str()), 0);
  // A reader on the FIFO, so that opening it to write would succeed if it were not examined.
  const int reader = ::open(d.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const struct {
    const char* name;
    platform::FileOpen how;
    // A folder gives different results by direction: it can be opened to read and is then refused
    // for its type, while the system already rejects opening it to write.
    platform::FileRead::Result result;
  } cases[] = {
      {"ten", platform::FileOpen::kRead, platform::FileRead::kOk},
      {"missing", platform::FileOpen::kRead, platform::FileRead::kCannotOpen},
      {"fifo", platform::FileOpen::kRead, platform::FileRead::kNotRegular},
      {"fifo", platform::FileOpen::kWrite, platform::FileRead::kNotRegular},
      {"folder", platform::FileOpen::kRead, platform::FileRead::kNotRegular},
      {"folder", platform::FileOpen::kWrite, platform::FileRead::kCannotOpen},
      {"zero", platform::FileOpen::kRead, platform::FileRead::kNotRegular},
      {"zero", platform::FileOpen::kWrite, platform::FileRead::kNotRegular},
      {"new", platform::FileOpen::kWrite, platform::FileRead::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.how == platform::FileOpen::kRead ? " read" : " write"));
    platform::FileRead why;
    // Links are followed here, so "zero" is judged by the device behind it and not by the link.
    std::FILE* f = platform::OpenRegularFile(d.File(c.name), c.how, true, &why);
    EXPECT_EQ(why.result, c.result);
    // A stream comes back exactly when the result is kOk; otherwise there is nothing to close.
    EXPECT_EQ(f != nullptr, c.result == platform::FileRead::kOk);
    if (f) std::fclose(f);
  }
  ::close(reader);
  // The reason is optional: null is accepted in its place.
  std::FILE* f = platform::OpenRegularFile(d.File("ten"), platform::FileOpen::kRead, true, nullptr);
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof(buf), f), 10u);
  std::fclose(f);
  platform::FileRead why;
  f = platform::OpenRegularFile(d.File("ten"), platform::FileOpen::kWrite, true, &why);
  ASSERT_NE(f, nullptr);
  // Opening to write has already emptied the file. Without that, the two characters written next
  // would leave "ab23456789" behind.
  EXPECT_EQ(why.size, 0u);
  EXPECT_GE(std::fputs("ab", f), 0);
  // Closing flushes the stream, which has to happen before the file is read back.
  std::fclose(f);
  std::string out;
  EXPECT_EQ(platform::ReadRegularFile(d.File("ten"), 10, true, &out).result, platform::FileRead::kOk);
  EXPECT_EQ(out, "ab");
}

TEST(PlatformSync, EventsAndSemaphoresTimeOut) {
  platform::Event autoEv;
  EXPECT_FALSE(autoEv.Wait(10));
  autoEv.Set();
  // A timeout of 0 only polls, so this succeeds because Set came before the wait and was
  // remembered.
  EXPECT_TRUE(autoEv.Wait(0));
  EXPECT_FALSE(autoEv.Wait(0));  // auto-reset: consumed
  // With true the event stays set after a successful wait, so both polls below succeed.
  platform::Event manual(true);
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  // Starts at 0 with a maximum of 2. Release(2) fills it, and one more would make 3, so that call
  // is refused and adds nothing: two waits succeed and the third times out.
  platform::Semaphore s(0, 2);
  EXPECT_TRUE(s.Release(2));
  EXPECT_FALSE(s.Release(1));
  EXPECT_TRUE(s.Wait(0));
  EXPECT_TRUE(s.Wait(0));
  EXPECT_FALSE(s.Wait(5));
}

}  // namespace

#include "utils/src/common/settings.h"

// The variable's name comes from the key: upper case, with dots and dashes turned into
// underscores, behind the prefix NIMBREL_. So "test.host-name" is looked up as
// NIMBREL_TEST_HOST_NAME.
TEST(Settings, SetValueWinsOverEnvironmentWhichWinsOverDefault) {
  EXPECT_EQ(zorvan::GetSetting("test.host-name", "default"), "default");
  setenv("NIMBREL_TEST_HOST_NAME", "env", 1);
  EXPECT_EQ(zorvan::GetSetting("test.host-name", "default"), "env");
  zorvan::SetSetting("test.host-name", "set");
  EXPECT_EQ(zorvan::GetSetting("test.host-name", "default"), "set");
  zorvan::ClearSetting("test.host-name");
  unsetenv("NIMBREL_TEST_HOST_NAME");
  zorvan::SetSetting("test.port", "8011");
  EXPECT_EQ(zorvan::GetSettingInt("test.port", 1), 8011);
  // A value that is only partly a number counts as none: the default 1 comes back, not 80.
  zorvan::SetSetting("test.port", "80x");
  EXPECT_EQ(zorvan::GetSettingInt("test.port", 1), 1);
  zorvan::ClearAllSettings();
}
