// A joined player who talks and listens makes no heap allocation per frame once warm. Player A
// runs in this process through the library's C interface; player B, another process (nv_player),
// talks to it through the loopback operator's team room, and A's microphone plays speech back.
// The sanitizer's allocation hook counts every allocation made on the voice path's threads (the
// capture and render threads, the room task thread, the ticker and the virtual sound card) and on
// the thread that polls, during several seconds after a warm-up; any one fails the test, which
// names the stack of the first one from each call site. Not voice, and so not counted: the room's
// signalling with the server (the stat exchange, the member sync and the in-room service requests
// such as the RTCP QoS report, protobuf messages every few seconds), the render device's
// re-alignment markers (pooled up to the far end's cap of 200) and the device events queued for
// the game (the render device stops and starts with the talk spurts it plays).
#include <execinfo.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NimbrelVoice.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

// The sanitizers' hook and symboliser (absent without a sanitizer: the test then skips).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out_buf, size_t out_buf_size) __attribute__((weak));
}

namespace {

using e2e::Child;

constexpr int kFrameMs = 20;
constexpr double kWarmUpS = 4.0;
constexpr double kCountS = 6.0;
constexpr int kStacks = 256;  // allocations whose stacks are kept
constexpr int kDepth = 40;

struct Stack {
  void* pcs[kDepth];
  int depth = 0;
  char thread[16] = {};
};

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<int> g_kept{0};
Stack g_stacks[kStacks];
std::atomic<bool> g_keeping{false};
thread_local bool t_inHook = false;
thread_local bool t_pollThread = false;

bool OnVoicePath() {
  if (t_pollThread) return true;
  char name[16] = {};
  prctl(PR_GET_NAME, name);
  for (const char* prefix : {"nv-capture", "nv-render", "nv-room-task", "nv-tick", "nv-soundcard"})
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

void OnMalloc(const volatile void*, size_t) {
  if (!g_counting.load(std::memory_order_relaxed) || t_inHook) return;
  t_inHook = true;
  if (OnVoicePath()) {
    g_allocations.fetch_add(1);
    // Another thread may be keeping its stack at this moment (two signalling threads allocate
    // together on a loaded machine): wait for it, so that this allocation is named too rather than
    // counted as voice unnamed. The wait is bounded, so that a thread keeping a stack can never
    // hold this one for good.
    bool mine = false;
    for (int tries = 0; !mine && tries < 100000 && g_kept.load() < kStacks; ++tries) {
      bool expected = false;
      mine = g_keeping.compare_exchange_weak(expected, true);
      if (!mine) sched_yield();
    }
    if (mine) {
      if (g_kept.load() < kStacks) {
        Stack& s = g_stacks[g_kept.load()];
        s.depth = backtrace(s.pcs, kDepth);
        prctl(PR_GET_NAME, s.thread);
        g_kept.fetch_add(1);
      }
      g_keeping.store(false);
    }
  }
  t_inHook = false;
}

void OnFree(const volatile void*) {}

std::vector<std::string> Symbolise(const Stack& s) {
  std::vector<std::string> lines;
  for (int i = 1; i < s.depth; ++i) {
    char line[512] = {};
    if (__sanitizer_symbolize_pc)
      __sanitizer_symbolize_pc(s.pcs[i], "%p %F %L", line, sizeof line);
    else
      std::snprintf(line, sizeof line, "%p", s.pcs[i]);
    lines.push_back(line);
  }
  return lines;
}

// Signalling and event-driven allocations (see the top of the file).
bool NotVoice(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    for (const char* name : {"CDNVProtoStatReq", "CDNVProtoStatRsp", "CDNVProtoSynchroMemInfo",
                             "SmallRoomAgent::DealWithSignal", "RoomAgent::RunServices", "CECFarEnd::PushFrame",
                             "NimbrelVoiceEngine::onDeviceEvent"})
      if (l.find(name) != std::string::npos) return true;
  return false;
}

int32_t ReadLe32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Voice packets A's network sink has handed on so far (read outside the count: it may allocate).
long PacketsSent() {
  int32_t words[62] = {};
  return NimbrelVoice_invoke(NV_INVOKE_ENGINE_COUNTERS, static_cast<int>(sizeof words), 0, words) == 0 ? words[10]
                                                                                                       : -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What player A's polls said (read without allocating: the poll thread is counted).
struct Heard {
  int joinCode = 0;
  long voiceReports = 0;  // member-voice messages naming a talking member
};

void PollAll(unsigned char* buffer, int size, Heard* h) {
  for (int i = 0; i < 32; ++i) {
    if (NimbrelVoice_Poll(buffer, size) != NV_OK) break;
    const int32_t what = ReadLe32(buffer), arg1 = ReadLe32(buffer + 4);
    if (what == 1 && h->joinCode == 0) h->joinCode = arg1;
    if (what == 5 && arg1 > 0) ++h->voiceReports;
  }
}

TEST(VoicePathAllocations, NoneWhileAJoinedPlayerTalksAndListens) {
  if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "needs a sanitizer's allocation hook";
  nvtest::TempDir dir;
  const std::string a = dir.File("A"), b = dir.File("B");
  ASSERT_EQ(0, std::system(("mkdir -p " + a + " " + b).c_str()));
  ASSERT_TRUE(nvtest::Speak("This is player A. Hold the bridge until the second team arrives.", "en-us", a + "/mic.wav"))
      << "espeak-ng and sox are needed";
  ASSERT_TRUE(nvtest::Speak("Player B here. The valley road is clear, move up now.", "en-gb+f3", b + "/mic.wav"));

  e2e::Operator op = e2e::StartOperator(NV_OPERATOR_BIN, dir.path(), e2e::LoopbackEnvironment());
  ASSERT_FALSE(op.server.empty()) << "the operator did not start:\n" << nvtest::ReadFile(dir.File("operator.log"));
  Child pb({NV_PLAYER_BIN, "--server", op.server, "--room", "alloc-team", "--name", "B", "--open-id", "player-B",
            "--seconds", "30", "--mic", b + "/mic.wav", "--home", b, "--library-log", b + "/library.log"},
           op.playerEnv, b + "/player.log");
  ASSERT_TRUE(pb.Started());

  // Player A: this process, as nv_player sets itself up.
  for (const std::string& e : op.playerEnv) {
    const size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  setenv("NIMBREL_AUDIO_IN", (a + "/mic.wav").c_str(), 1);
  setenv("NIMBREL_AUDIO_OUT", (a + "/speaker.wav").c_str(), 1);
  setenv("NIMBREL_HOME", a.c_str(), 1);
  ASSERT_EQ(NV_OK, NimbrelVoice_CreateInstance());
  ASSERT_EQ(NV_OK, NimbrelVoice_SetAppInfo("nimbrel.demo", "nimbrel-demo-key", "player-A"));
  ASSERT_EQ(NV_OK, NimbrelVoice_SetServerInfo(op.server.c_str()));
  ASSERT_EQ(NV_OK, NimbrelVoice_Init());
  ASSERT_EQ(NV_OK, NimbrelVoice_SetMode(NV_MODE_REALTIME));
  ASSERT_EQ(NV_OK, NimbrelVoice_JoinTeamRoom("alloc-team", 10000));

  static unsigned char buffer[8192];
  Heard heard;
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  auto frame = [&] {
    next += std::chrono::milliseconds(kFrameMs);
    std::this_thread::sleep_until(next);
  };
  while (heard.joinCode == 0 && Seconds(start) < 15) {
    PollAll(buffer, sizeof buffer, &heard);
    frame();
  }
  ASSERT_EQ(NM_ON_JOINROOM_SUCC, heard.joinCode) << nvtest::ReadFile(dir.File("operator.log"));
  ASSERT_EQ(NV_OK, NimbrelVoice_OpenMic());
  ASSERT_EQ(NV_OK, NimbrelVoice_OpenSpeaker());

  // Warm-up: both talk; B must be heard before the count starts.
  void* warm[4];
  backtrace(warm, 4);  // the unwinder loads on its first use
  __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
  t_pollThread = true;
  const auto joined = std::chrono::steady_clock::now();
  while (Seconds(joined) < kWarmUpS || (heard.voiceReports == 0 && Seconds(joined) < 15)) {
    PollAll(buffer, sizeof buffer, &heard);
    frame();
  }
  ASSERT_GT(heard.voiceReports, 0) << "player B was not heard:\n" << nvtest::ReadFile(b + "/player.log");

  const long heardBefore = heard.voiceReports;
  const long sentBefore = PacketsSent();
  g_counting = true;
  const auto counting = std::chrono::steady_clock::now();
  while (Seconds(counting) < kCountS) {
    PollAll(buffer, sizeof buffer, &heard);
    frame();
  }
  g_counting = false;
  t_pollThread = false;
  const long allocations = g_allocations.load();
  const long heardWhileCounting = heard.voiceReports - heardBefore;
  const long sentAfter = PacketsSent();

  NimbrelVoice_CloseMic();
  NimbrelVoice_CloseSpeaker();
  NimbrelVoice_QuitRoom("alloc-team", 3000);
  NimbrelVoice_Deinit();
  pb.Stop();

  EXPECT_GT(heardWhileCounting, 0) << "player B was not heard while counting";
  // A talked while counting too, so its send path was counted: its voice packets went on going out
  // (25 at the least; the speech has its pauses, in which none are sent).
  ASSERT_GE(sentBefore, 0) << "the engine's counters could not be read";
  EXPECT_GE(sentAfter - sentBefore, 25)
      << "player A sent " << sentAfter - sentBefore << " voice packets while counting";
  // The kept stacks: voice allocations count, one stack per call site is printed; allocations
  // past the kept ones count as voice.
  const long unnamed = allocations - g_kept.load();
  long voice = unnamed, signalling = 0;
  std::string stacks;
  std::vector<std::vector<std::string>> sites;
  for (int i = 0; i < g_kept.load(); ++i) {
    const std::vector<std::string> lines = Symbolise(g_stacks[i]);
    if (NotVoice(lines)) {
      ++signalling;
      continue;
    }
    ++voice;
    const std::vector<std::string> callers(lines.begin() + std::min<size_t>(lines.size(), 4),
                                           lines.begin() + std::min<size_t>(lines.size(), 10));
    bool seen = false;
    for (const auto& s : sites) seen = seen || s == callers;
    if (seen) continue;
    sites.push_back(callers);
    stacks += std::string("  on thread ") + g_stacks[i].thread + ":\n";
    for (const std::string& l : lines) stacks += "    " + l + "\n";
  }
  std::printf("%ld allocations on the voice path's threads in %.0f s: %ld voice (%ld of them with no stack kept), "
              "%ld signalling or markers; %ld packets sent\n",
              allocations, kCountS, voice, unnamed, signalling, sentAfter - sentBefore);
  EXPECT_EQ(0, voice) << voice << " voice allocations in " << kCountS << " s ("
                      << voice * kFrameMs / (kCountS * 1000) << " per 20 ms frame); the first of each call site:\n"
                      << stacks;
}

}  // namespace
