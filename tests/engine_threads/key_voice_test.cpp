/*
 * Drives the keyword tap by hand, without threads. Commands and frames go into the tap, which
 * passes frames on to a probe and asks the utility thread object for a recogniser; the utility
 * tick that follows each frame loads or feeds a fake one. Results come back through the notify
 * log, the encoder's timer and the fake's static counters, which start from zero with each new
 * TapEnv.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/framework/audio_key_voice.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/thread_util.h"
#include "tests/engine_threads/fake_key_voice.h"
#include "tests/engine_threads/threads_fixture.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

struct TapEnv : threadtest::EngineEnv {
  TapEnv() {
    util.SetCtx(&ctx);
    util.SetKeyVoiceApi(&fake.api);
    tap.SetEngineCtx(&ctx);
    tap.SetNext(0, &probe);
    tap.SetEncoder(&enc);
    tap.SetUtilThread(&util);
    tap.SetGraphNotify(&notify);
    // Gives each test a usable model folder from the start; the tests about paths replace it with
    // their own.
    Path(ENG_EVT_KEY_VOICE_PATH, "/opt/game/models/kws/");
  }
  // Releases the tap while its partners still exist: probe is declared after tap and would be
  // destroyed before it.
  ~TapEnv() { tap.Release(); }
  void Cmd(int id, bool on) {
    CDatBuf* b = threadtest::CmdBool(pool, id, NodeName::kAudioKeyVoice, on);
    EXPECT_EQ(tap.DoCmd(b), 0);
    b->Release();
  }
  void Path(int id, const std::string& path) {
    // The length sent includes the terminating zero.
    CDatBuf* b = threadtest::CmdData(pool, id, NodeName::kAudioKeyVoice, path.c_str(), static_cast<int>(path.size()) + 1);
    tap.DoCmd(b);
    b->Release();
  }
  // n microphone frames through the tap; each runs the utility thread's feed afterwards.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      CDatBuf* f = nullptr;
      pool.GetBuf(&f);
      f->SetLength(640);
      tap.Process(f);
      f->Release();
      // Running the tick right after the frame fixes the order: what a feed finds after frame n
      // reaches the tap at frame n + 1.
      util.RunTick();
    }
  }
  int KeywordReports(bool found) const {
    int n = 0;
    for (const std::string& c : notify.Calls()) n += c == (found ? "keywords:1" : "keywords:0");
    return n;
  }

  threadtest::FakeKeyVoice fake;
  ThreadUtil util;
  AutoEnc enc;
  CAudioKeyVoice tap;
  threadtest::ProbeNode probe;
};

}  // namespace

TEST(CAudioKeyVoice, PassesFramesAndFeedsTheRecogniser) {
  TapEnv e;
  e.Frames(2);
  EXPECT_EQ(e.probe.DataCount(), 2u) << "every frame passes on";
  EXPECT_EQ(threadtest::FakeKeyVoice::inits, 0) << "no mode: no recogniser";
  e.Path(ENG_EVT_KEY_VOICE_FILE, "/opt/game/models/liblumovoiceembed.bin");
  EXPECT_STREQ(e.tap.ModelPath(), "/opt/game/models/");
  e.Cmd(ENG_EVT_ENABLE_KEYWORDS, true);
  e.Frames(3);
  EXPECT_EQ(threadtest::FakeKeyVoice::inits, 1) << "asked for by the first frame after the change";
  EXPECT_EQ(threadtest::FakeKeyVoice::folder, "/opt/game/models/");
  EXPECT_EQ(threadtest::FakeKeyVoice::feeds, 2) << "loaded by the utility tick after it, fed from the next frame";
  e.Cmd(ENG_EVT_ENABLE_KEYWORDS, false);
  // The mode change takes effect with a frame, so one more is sent before the recogniser is
  // checked.
  e.Frames(1);
  EXPECT_FALSE(e.util.IsKeyVoiceInitialised()) << "both modes off end the recogniser";
}

TEST(CAudioKeyVoice, ModelPathLimits) {
  TapEnv e;
  struct Case {
    int id;
    std::string text, stored;
  } cases[] = {
      {ENG_EVT_KEY_VOICE_PATH, "/a/models/folder/x/", ""},  // 19 characters: too short
      {ENG_EVT_KEY_VOICE_PATH, "/a/models/folder/xy/", "/a/models/folder/xy/"},
      {ENG_EVT_KEY_VOICE_PATH, std::string(256, 'p'), ""},
      {ENG_EVT_KEY_VOICE_PATH, std::string(255, 'p'), std::string(255, 'p')},
      {ENG_EVT_KEY_VOICE_FILE, "/m/liblumovoiceembed.bin", "/m/"},
  };
  for (const Case& c : cases) {
    // A refused path also clears the one stored before, so the case of 256 characters leaves
    // nothing of the folder accepted just ahead of it. The limits apply to the path as sent: the
    // 24 characters of the last case pass although the folder kept from it has 3.
    e.Path(c.id, c.text);
    EXPECT_EQ(e.tap.ModelPath(), c.stored) << c.text.size();
  }
}

// A path of 256..512 characters (what the command carries) is refused with a line, and the
// recogniser is then not started at all: an empty folder would name the model at the root.
TEST(CAudioKeyVoice, ARefusedModelPathStartsNoRecogniser) {
  TapEnv e;
  nvtest::LogCapture logs;
  // The slash, 300 letters and the 22 characters from the second slash on make the 323 that the
  // log line names.
  e.Path(ENG_EVT_KEY_VOICE_FILE, "/" + std::string(300, 'p') + "/liblumovoiceembed.bin");
  EXPECT_STREQ(e.tap.ModelPath(), "");
  EXPECT_TRUE(logs.Contains("a keyword model path of 323 characters is refused (20..255)"));
  e.Cmd(ENG_EVT_ENABLE_KEYWORDS, true);
  e.Frames(2);
  EXPECT_EQ(threadtest::FakeKeyVoice::inits, 0);
  EXPECT_TRUE(logs.Contains("no usable keyword model folder"));
}

TEST(CAudioKeyVoice, OneKeywordReportPerWindow) {
  TapEnv e;
  e.Cmd(ENG_EVT_ENABLE_KEYWORDS, true);
  e.Frames(1);
  threadtest::FakeKeyVoice::hitOnFeed = 1;
  e.Frames(2);  // the hit comes with the feed after frame 2, the tap sees it at frame 3
  EXPECT_EQ(e.KeywordReports(true), 1);
  threadtest::FakeKeyVoice::hitOnFeed = 1;
  e.Frames(50);
  EXPECT_EQ(e.KeywordReports(true), 1) << "a second hit within 200 frames is not reported";
  // 53 frames have run by now and these make it 213, more than 200 after the first report at frame
  // 3.
  e.Frames(160);
  threadtest::FakeKeyVoice::hitOnFeed = 1;
  e.Frames(2);
  EXPECT_EQ(e.KeywordReports(true), 2) << "the next window reports again";
}

TEST(CAudioKeyVoice, MissReportOnRequest) {
  TapEnv e;
  e.Cmd(ENG_EVT_ENABLE_KEYWORDS, true);
  e.Frames(2);
  e.Cmd(ENG_EVT_STOP_RECORD, true);
  EXPECT_EQ(e.KeywordReports(false), 1) << "a window without a hit";
  threadtest::FakeKeyVoice::hitOnFeed = 1;
  e.Frames(2);
  // Reports nothing because a hit was seen, but clears the hit flag, so the same command sent once
  // more reports a miss.
  e.Cmd(ENG_EVT_STOP_RECORD, true);
  EXPECT_EQ(e.KeywordReports(false), 1) << "after a hit: nothing";
  e.Cmd(ENG_EVT_STOP_RECORD, true);
  EXPECT_EQ(e.KeywordReports(false), 2) << "the hit flag was cleared";
}

TEST(CAudioKeyVoice, HoldDelaysTheRecogniser) {
  TapEnv e;
  e.Cmd(ENG_EVT_ENABLE_CIVIL_VOICE, true);
  e.Cmd(ENG_EVT_KEY_VOICE_MODE, true);
  e.Frames(3);
  EXPECT_EQ(threadtest::FakeKeyVoice::inits, 0);
  // With the hold gone, the very next frame asks for the recogniser; the mode command need not be
  // sent again.
  e.Cmd(ENG_EVT_ENABLE_CIVIL_VOICE, false);
  e.Frames(1);
  EXPECT_EQ(threadtest::FakeKeyVoice::inits, 1);
  threadtest::FakeKeyVoice::hitOnFeed = 1;
  e.Frames(2);
  EXPECT_TRUE(e.enc.IsCivilTimerRunning()) << "a hit in key-voice mode marks the encoder";
  EXPECT_EQ(e.KeywordReports(true), 0) << "only keywords mode reports";
}

TEST(CAudioKeyVoice, KeyVoiceOutsideRealTimeModeDoesNotFeed) {
  TapEnv e;
  e.status.mode = 1;
  e.Cmd(ENG_EVT_KEY_VOICE_MODE, true);
  e.Frames(2);
  EXPECT_FALSE(e.tap.FeedOn());
  EXPECT_EQ(threadtest::FakeKeyVoice::inits, 0);
  EXPECT_EQ(threadtest::FakeKeyVoice::feeds, 0);
  // The flag is checked straight after the command, with no frame in between and status.mode still
  // 1.
  e.Cmd(ENG_EVT_ENABLE_KEY_FILTER, true);
  EXPECT_TRUE(e.tap.FeedOn()) << "command 5107 sets the feed flag";
  e.Cmd(ENG_EVT_ENABLE_KEYWORDS, true);
  // The first frame asks for the recogniser and its tick loads it, so the second is the earliest
  // that can be fed.
  e.Frames(2);
  EXPECT_EQ(threadtest::FakeKeyVoice::inits, 1) << "keywords mode feeds in any mode";
  EXPECT_GT(threadtest::FakeKeyVoice::feeds, 0);
}
