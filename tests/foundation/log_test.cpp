/*
 * Checks the two outputs of Log, the console line and the record handed to a sink, each with its
 * own switch, level and length limit. In the LogTest cases console lines land in a LogCapture and
 * records in file-level vectors, which Sink fills because it is a plain function without an
 * object. Those vectors and the log settings are shared by the whole process, so SetUp clears the
 * vectors and switches the record side on. The LogConsole tests do without the fixture so that
 * lines can reach standard error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "utils/src/log/log.h"

namespace {

std::vector<std::string> g_records;
std::vector<int> g_recordLevels;
void Sink(LogRecord* r) {
  g_records.emplace_back(r->message);
  g_recordLevels.push_back(r->level);
  EXPECT_EQ(std::string(r->time).size(), 19u);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_records.clear();
    g_recordLevels.clear();
    SetLogRecordSink(&Sink);
    SetRecordLogEnabled(true);
    SetRecordLogLevel(1);
  }
  void TearDown() override {
    SetRecordLogEnabled(false);
    SetLogRecordSink(nullptr);
  }
  nvtest::LogCapture capture;
};

namespace outer {
struct Widget {
  // Sits in a namespace and a struct so that the function name the macro passes has qualifiers to
  // show.
  void Run() { LOGI("from %s", "widget"); }
};
}  // namespace outer

TEST_F(LogTest, NullArgumentsProduceNothing) {
  Log(2, nullptr, 1, "f", "x");
  Log(2, "a.cpp", 1, nullptr, "x");
  Log(2, "a.cpp", 1, "f", nullptr);
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_TRUE(g_records.empty());
}

TEST_F(LogTest, LongMessageIsCutTo1023OnBothSides) {
  std::string big(2000, 'q');
  Log(2, "a.cpp", 7, "fn", "%s", big.c_str());
  ASSERT_EQ(g_records.size(), 1u);
  EXPECT_EQ(g_records[0], std::string(1023, 'q'));
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The limit applies to the message alone: the prefix comes on top of the 1023 characters.
  EXPECT_EQ(lines[0], "[a.cpp(7) fn()]:" + std::string(1023, 'q'));
}

TEST_F(LogTest, ConsoleLineIsCutTo1299) {
  // The prefix takes 10 + 600 + 4 = 614 characters and the message 1000, below its own limit. The
  // line would be 1614 long, so this cut is the one on the whole line.
  std::string fn(600, 'f');
  std::string msg(1000, 'm');
  Log(2, "a.cpp", 1, fn.c_str(), "%s", msg.c_str());
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 1299u);
}

TEST_F(LogTest, LevelsAndSwitchesGateEachSide) {
  // Levels are minimums: 3 and 5 pass the console's 2, and only 5 passes the record side's 4.
  SetConsoleLogLevel(2);
  SetRecordLogLevel(4);
  Log(1, "a.cpp", 1, "f", "debug");
  Log(3, "a.cpp", 1, "f", "trace");
  Log(5, "a.cpp", 1, "f", "error");
  EXPECT_EQ(capture.Lines().size(), 2u);
  EXPECT_EQ(g_records, (std::vector<std::string>{"error"}));
  // With records off the level 6 line still reaches the console, as its third line; once the
  // console is off too, the count stays at 3.
  SetRecordLogEnabled(false);
  Log(6, "a.cpp", 1, "f", "fatal");
  EXPECT_EQ(g_records.size(), 1u);
  SetConsoleLogEnabled(false);
  Log(6, "a.cpp", 1, "f", "fatal");
  EXPECT_EQ(capture.Lines().size(), 3u);
  // The switch belongs to the process, so leaving it off would silence later tests.
  SetConsoleLogEnabled(true);
}

TEST_F(LogTest, RecordSideWithoutSinkDoesNothing) {
  SetLogRecordSink(nullptr);
  Log(5, "a.cpp", 1, "f", "x");
  EXPECT_TRUE(g_records.empty());
  EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST_F(LogTest, MacroPassesQualifiedFunctionName) {
  outer::Widget().Run();
  ASSERT_EQ(capture.Lines().size(), 1u);
  // Matches only the end of the line, since the file path and line number in front depend on the
  // build.
  EXPECT_NE(capture.Lines()[0].find("outer::Widget::Run()]:from widget"), std::string::npos)
      << capture.Lines()[0];
}

TEST(LogConsole, WithoutCallbackLineGoesToStderrWithNewline) {
  // Both levels are global and are put back at the end of the test.
  const int saved = GetConsoleLogLevel(), savedStderr = GetStderrLogLevel();
  SetConsoleLogLevel(1);
  SetStderrLogLevel(1);
  testing::internal::CaptureStderr();
  Log(2, "src/x.cpp", 42, "ns::C::f", "hello %d", 5);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[src/x.cpp(42) ns::C::f()]:hello 5\n");

  // Standard error keeps to its own level (warnings and errors by default); a callback gets every
  // console line.
  SetStderrLogLevel(NV_LOG_WARNING);
  testing::internal::CaptureStderr();
  Log(NV_LOG_INFO, "src/x.cpp", 43, "ns::C::f", "quiet");
  Log(NV_LOG_WARNING, "src/x.cpp", 44, "ns::C::f", "loud");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[src/x.cpp(44) ns::C::f()]:loud\n");
  {
    // While the capture lives it takes the console lines, so this one arrives although its level
    // is below the one set for standard error.
    nvtest::LogCapture capture;
    Log(NV_LOG_INFO, "src/x.cpp", 45, "ns::C::f", "to the callback");
    EXPECT_TRUE(capture.Contains("to the callback"));
  }
  SetStderrLogLevel(savedStderr);
  SetConsoleLogLevel(saved);
}

TEST(LogConsole, FormatLogTimeRefusesBadBuffers) {
  FormatLogTime(nullptr, 10);
  char b[4] = {'x', 'x', 'x', 'x'};
  // A size of zero must leave the buffer untouched.
  FormatLogTime(b, 0);
  EXPECT_EQ(b[0], 'x');
  nvtest::ManualClock clock;
  char t[32];
  FormatLogTime(t, sizeof(t));
  EXPECT_EQ(std::string(t).size(), 19u);
  char small[5];
  // Five bytes hold four characters of the time and the terminator.
  FormatLogTime(small, sizeof(small));
  EXPECT_EQ(std::string(small).size(), 4u);
}

}  // namespace
