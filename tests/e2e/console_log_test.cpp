// The library's console output as a game meets it, from a player process in a loopback team room:
// no line names a path of the build machine, and with the built-in settings standard error shows
// warnings and errors only (no INFO lines, and no error for the usual missing config.json).
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

using e2e::Child;

// Runs the operator and one player that joins alone and stays two seconds; returns the player's
// combined output (its own lines on standard output, the library's console on standard error,
// or in `libraryLog` when that is not empty).
std::string RunOnePlayer(const nvtest::TempDir& dir, const std::string& tag, const std::string& libraryLog) {
  const std::string opDir = dir.File(tag + ".operator");
  EXPECT_EQ(0, std::system(("mkdir -p " + opDir).c_str()));
  e2e::Operator op = e2e::StartOperator(NV_OPERATOR_BIN, opDir, e2e::LoopbackEnvironment());
  EXPECT_FALSE(op.server.empty()) << "the operator did not start";
  if (op.server.empty()) return {};
  const std::string home = dir.File(tag);
  EXPECT_EQ(0, std::system(("mkdir -p " + home).c_str()));
  std::vector<std::string> args = {NV_PLAYER_BIN, "--server", op.server, "--room", "console-" + tag,
                                   "--open-id", "player-" + tag, "--seconds", "2", "--home", home};
  if (!libraryLog.empty()) {
    args.push_back("--library-log");
    args.push_back(libraryLog);
  }
  const std::string out = dir.File(tag + ".out");
  Child player(args, op.playerEnv, out);
  EXPECT_EQ(0, player.Wait(std::chrono::seconds(60))) << nvtest::ReadFile(out);
  op.child->Stop();
  op.child->Wait(std::chrono::seconds(5));
  return nvtest::ReadFile(out) + (libraryLog.empty() ? std::string() : nvtest::ReadFile(libraryLog));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line of the library's console: "[file(line) function()]:message".
bool IsLibraryLine(const std::string& line) { return line.size() > 2 && line[0] == '[' && line.find(")]:") != std::string::npos; }

TEST(ConsoleLog, NoLineCarriesAPathOfTheBuildMachine) {
  nvtest::TempDir dir;
  // The player asks for the whole console log (every level) in its library log.
  const std::string all = RunOnePlayer(dir, "paths", dir.File("paths.library.log"));
  int libraryLines = 0;
  for (const std::string& line : Lines(all)) {
    if (!IsLibraryLine(line)) continue;
    ++libraryLines;
    EXPECT_EQ(line.find(NV_SOURCE_DIR), std::string::npos) << line;
    EXPECT_EQ(line.find(NV_BINARY_DIR), std::string::npos) << line;
    EXPECT_NE(line[1], '/') << "an absolute source path: " << line;
  }
  EXPECT_GT(libraryLines, 20) << "the whole console log was asked for";
}

TEST(ConsoleLog, BuiltInSettingsShowNoInfoLinesOnStandardError) {
  nvtest::TempDir dir;
  const std::string out = RunOnePlayer(dir, "quiet", "");
  EXPECT_NE(out.find("OnJoinRoom code=8193"), std::string::npos) << out;
  // Lines the library logs at INFO on every run, and the missing config.json.
  for (const char* info : {"NimbrelVoice Version:", "NimbrelVoiceEngine::SetAppInfo", "ConfigFile full path",
                           "001inturlis", "no config file", "Read Config file error", "configfile fileopen"}) {
    EXPECT_EQ(out.find(info), std::string::npos) << info << " in:\n" << out;
  }
}

}  // namespace
