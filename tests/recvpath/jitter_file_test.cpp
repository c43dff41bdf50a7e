// The jitter buffer's voice files, text-to-speech queue and synchronisation commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "audiocodec/mp3_enc.h"
#include "engine/src/framework/jitterEx.h"
#include "engine/src/libinterface/engine.h"
#include "tests/codec/test_signal.h"
#include "tests/recvpath/recv_fixture.h"

using namespace ZorvanKiv;
using namespace recvtest;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a caller can hand the path to the player straight away. An empty `b` still creates a
// file, of length zero.
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Records of `size` bytes; record k starts with `first` and continues with k + 1.
Bytes Records(int n, int size, uint8_t first) {
  // Records(3, 32, 0x21) gives 96 bytes: 0x21 and thirty-one 1s, then 0x21 and thirty-one 2s, then
  // 0x21 and thirty-one 3s. The differing fill lets a test tell which record was handed on.
  Bytes b;
  for (int k = 0; k < n; ++k) {
    b.push_back(first);
    for (int i = 1; i < size; ++i) b.push_back(static_cast<uint8_t>(k + 1));
  }
  return b;
}

BufPtr PlayCmd(const std::string& path, int toId = 0) {
  BufPtr b = MakeBuf({}, 0, kEngineCmdSize);
  // The length counts the terminating zero, so the payload holds the path as a complete C string.
  BuildCmdData(b.get(), ENG_EVT_PLAY_FILE, "engine", 0, "JitterEx", toId, path.c_str(),
               static_cast<int>(path.size()) + 1);
  return b;
}

// The callback is a plain function pointer and cannot capture, so its results go to globals that a
// test clears before the part it checks. Adding 1 + code makes a total of 1 stand for a single end
// with code 0; a single end with code 2 would give 3.
int g_endCalls = 0;
void OnEnd(int code) { g_endCalls += 1 + code; }

// Keeps each reason in order, so comparing with a one-element vector checks both the value and
// that the callback ran exactly once.
std::vector<int> g_endReasons;
void OnEndReason(int reason) { g_endReasons.push_back(reason); }

TEST(JitterFile, SpeexFramesWithTheVoiceEffectByteThenTheEndCallback) {
  nvtest::TempDir dir;
  nvtest::LogCapture log;
  JbRig r;
  Bytes file = Records(3, 32, 0x21);  // mode 4: 32-byte records
  file.push_back(9);                  // the voice effect to play it with
  WriteFile(dir.File("a.spx"), file);
  r.jb.SetFileEndCallback(&OnEnd);
  EXPECT_EQ(r.jb.DoCmd(PlayCmd(dir.File("a.spx"), 3).get()), 0);  // another channel's
  EXPECT_FALSE(r.jb.IsFilePlaying());
  EXPECT_EQ(r.jb.DoCmd(PlayCmd(dir.File("a.spx")).get()), 0);
  ASSERT_TRUE(r.jb.IsFilePlaying());
  // The file has 3 * 32 + 1 = 97 bytes; the odd last byte is taken as the effect and is not part
  // of a record.
  EXPECT_EQ(r.jb.GetRecordSize(), 32);
  EXPECT_EQ(r.render.effects, std::vector<int>{9});
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.Pull(), 0);
    // A Speex record is handed on whole, its first byte included, unlike an Opus record, which
    // loses its length byte.
    ASSERT_EQ(r.sink.items.back().bytes, Bytes(file.begin() + 32 * k, file.begin() + 32 * (k + 1)));
  }
  EXPECT_EQ(r.sink.items.front().flags, static_cast<uint32_t>(DBF_TSO | DBF_FIRST));
  EXPECT_EQ(r.jb.GetFilePosition(), 96);
  g_endCalls = 0;
  // The play outlasts single failed reads: it takes a run of them to end it, and 101 pulls are
  // enough. The position stays short of the effect byte until then, at 96.
  for (int i = 0; i < 101; ++i) EXPECT_EQ(r.Pull(), 3);
  EXPECT_EQ(r.sink.items.size(), 3u);  // the failed reads hand nothing on
  EXPECT_EQ(r.render.effects.back(), -1);
  EXPECT_FALSE(r.jb.IsFilePlaying());
  EXPECT_EQ(g_endCalls, 1);
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kIdle);
  int failedReads = 0;
  for (const std::string& line : log.Lines()) failedReads += line.find("Read Audio file 1(32) bytes failed") != std::string::npos;
  EXPECT_EQ(failedReads, 1) << "the failed reads of one play are logged once";
}

// A play command naming what cannot be played ends at once with the failure (the game hears of
// it), without waiting on what is no regular file; a voice file played next still plays.
TEST(JitterFile, WhatCannotBePlayedEndsAtOnceWithAFailure) {
  nvtest::TempDir dir;
  // Opening a fifo for reading normally blocks until a writer comes, and none ever does here.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  // The link leads to a device that never reaches an end of file, so reading it to the end would
  // not return.
  ASSERT_EQ(::symlink("/dev/zero", dir.File("zero").c_str()), 0);
  WriteFile(dir.File("empty"), {});
  // Starts like a playable Speex file but has 6 bytes, less than one 32-byte record.
  WriteFile(dir.File("header"), {0x21, 0, 0, 0, 0, 0});
  const std::string wav = "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00";
  WriteFile(dir.File("wav"), Bytes(wav.begin(), wav.end()));
  WriteFile(dir.File("good.spx"), Records(2, 32, 0x21));
  JbRig r;
  r.jb.SetFileEndCallback(&OnEndReason);
  for (const char* name : {"fifo", "folder", "zero", "empty", "header", "wav", "missing"}) {
    g_endReasons.clear();
    const auto start = std::chrono::steady_clock::now();
    // The command itself returns 0 even when the file cannot be played; the failure is reported
    // through the callback alone.
    EXPECT_EQ(r.jb.DoCmd(PlayCmd(dir.File(name)).get()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
    EXPECT_EQ(g_endReasons, std::vector<int>{kPlayFileFailed}) << name;
    EXPECT_FALSE(r.jb.IsFilePlaying()) << name;
    // Fatal, because the next name is only a fair trial if the node is idle again.
    ASSERT_EQ(r.jb.GetState(), CJitterEx::kIdle) << name;
  }
  g_endReasons.clear();
  EXPECT_EQ(r.jb.DoCmd(PlayCmd(dir.File("good.spx")).get()), 0);
  // A start that succeeds reports nothing; the callback comes only when the play is over, with
  // reason 0.
  EXPECT_TRUE(g_endReasons.empty());
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.Pull(), 0);
  for (int i = 0; i < 101; ++i) r.Pull();
  EXPECT_EQ(g_endReasons, std::vector<int>{0});
}

TEST(JitterFile, OpusRecordsAreRecognisedByFourConsistentLengthBytes) {
  nvtest::TempDir dir;
  nvtest::LogCapture log;
  JbRig r;
  // 0x3C is 60, the number of bytes that follow it, so each record takes 61 bytes and the length
  // bytes stand at offsets 0, 61, 122 and 183.
  const Bytes four = Records(4, 61, 0x3C);
  WriteFile(dir.File("four.opus"), four);
  ASSERT_TRUE(r.jb.LoadAudioFile(dir.File("four.opus").c_str()));
  EXPECT_EQ(r.jb.GetRecordSize(), 61);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.sink.items.back().bytes, Bytes(four.begin() + 1, four.begin() + 61));
  EXPECT_TRUE(r.jb.StopFile(false));

  Bytes three = Records(3, 61, 0x3C);
  // This lands at offset 183, where a fourth length byte of 0x3C would be needed. 0x11 breaks the
  // pattern, so the file is no longer taken for Opus.
  three.push_back(0x11);
  WriteFile(dir.File("three.bin"), three);
  EXPECT_FALSE(r.jb.LoadAudioFile(dir.File("three.bin").c_str()));  // Speex rule: mode 7 is unknown
  EXPECT_TRUE(log.Contains("Cant't know encode type"));
  EXPECT_FALSE(r.jb.LoadAudioFile(dir.File("missing").c_str()));
  EXPECT_FALSE(r.jb.LoadAudioFile(nullptr));
  WriteFile(dir.File("tiny"), {0x21, 0x00});
  EXPECT_FALSE(r.jb.LoadAudioFile(dir.File("tiny").c_str()));

  // Not while network voice plays.
  r.Push(1);
  // The file has the same form as one that plays elsewhere in these tests, so the refusal comes
  // from the stored network frame, not from the contents.
  WriteFile(dir.File("b.spx"), Records(2, 32, 0x21));
  EXPECT_FALSE(r.jb.LoadAudioFile(dir.File("b.spx").c_str()));
}

TEST(JitterFile, SeekMovesTheNextRead) {
  nvtest::TempDir dir;
  JbRig r;
  const Bytes file = Records(6, 33, 0x20);  // Opus, 33-byte records
  WriteFile(dir.File("s.opus"), file);
  ASSERT_TRUE(r.jb.LoadAudioFile(dir.File("s.opus").c_str()));
  // 64 is not a multiple of 33: the seek takes a raw byte offset and does not round to a record.
  // The next read covers bytes 64 to 96, drops the first as the length byte and hands on 65 to 96.
  r.jb.SetFileSeekPos(64);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.jb.GetFilePosition(), 64 + 33);
  EXPECT_EQ(r.sink.items.back().bytes, Bytes(file.begin() + 65, file.begin() + 97));
}

TEST(JitterFile, Mp3FilesPlayAsPcmUntilTheReaderEnds) {
  nvtest::TempDir dir;
  audiocodec::CMp3Enc enc;
  ASSERT_TRUE(enc.Init(16000, 16000, 1, 16));
  Bytes mp3;
  for (int f = 0; f < 50; ++f) {
    // The offset f * 320 carries the signal on from frame to frame. Each frame is 320 samples, 20
    // ms at 16000 Hz or 640 bytes, so 50 of them make one second.
    auto pcm = codectest::VoiceLike(16000, 1, 320, f * 320);
    uint8_t out[8191];
    // Holds the room in `out` before the call and the number of bytes to append after it, so it
    // must be set anew for each frame.
    int n = sizeof out;
    ASSERT_TRUE(enc.Encode(reinterpret_cast<const uint8_t*>(pcm.data()), 640, out, &n));
    mp3.insert(mp3.end(), out, out + n);
  }
  uint8_t tail[8192];
  const int n = enc.FlushBuffer(tail, sizeof tail);
  // A negative result from the flush would put the end of the range before its start; the clamp
  // makes it append nothing.
  mp3.insert(mp3.end(), tail, tail + std::max(n, 0));
  enc.Uninit();
  WriteFile(dir.File("m.mp3"), mp3);

  JbRig r;
  ASSERT_TRUE(r.jb.LoadAudioFile(dir.File("m.mp3").c_str()));
  int frames = 0;
  // The limit of 300 pulls keeps a play that never ends from hanging the test, yet leaves room for
  // one second of sound and the 101 pulls after it.
  for (int i = 0; i < 300 && r.jb.IsFilePlaying(); ++i) frames += r.Pull() == 0;
  EXPECT_GT(frames, 10);
  EXPECT_FALSE(r.jb.IsFilePlaying());  // the reader ran out and 101 pulls later the play ended
  ASSERT_FALSE(r.sink.items.empty());
  EXPECT_GT(r.sink.items.front().bytes.size(), 0u);
  EXPECT_EQ(r.sink.items.front().flags, static_cast<uint32_t>(DBF_TSO | DBF_FIRST));
  EXPECT_EQ(r.engine.status.filePlaying, 0);
}

// A scripted speech queue. Pop has three outcomes: false when nothing is ready, true with a length
// when there is a frame, and true with length 0 at the end of the speech. Once the script is used
// up it returns false.
class FakeTts : public ITTSQueue {
 public:
  bool Pop(void* buffer, int* length) override {
    if (step >= static_cast<int>(script.size())) return false;
    const Bytes& b = script[step++];
    // The marker uses up its step, so the next Pop moves on to the following entry. A real
    // one-byte frame of 0xEE therefore cannot be scripted.
    if (b.size() == 1 && b[0] == 0xEE) return false;  // nothing ready yet
    if (!b.empty()) std::memcpy(buffer, b.data(), b.size());
    *length = static_cast<int>(b.size());
    return true;
  }
  void Reset() override {}
  void GetFormat(int* rate, int* channels) override {
    *rate = 16000;
    *channels = 1;
  }
  std::vector<Bytes> script;
  int step = 0;
};

TEST(JitterTts, PlaysQueuedFramesAndEndsAtTheEmptyOne) {
  JbRig r;
  FakeTts tts;
  tts.script = {{1, 2, 3}, {0xEE}, {4, 5}, {}};
  // The command carries the address of `tts`, so the object has to outlive the playing.
  EXPECT_EQ(r.jb.DoCmd(sendtest::CmdPtr(ENG_EVT_TTS_PLAY_START, "JitterEx", &tts).get()), 0);
  ASSERT_TRUE(r.jb.IsTTSActive());
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.sink.items.back().bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(r.Pull(), 3);  // nothing ready: nothing handed on
  EXPECT_EQ(r.sink.items.size(), 1u);
  EXPECT_EQ(r.Pull(), 0);
  EXPECT_EQ(r.sink.items.back().bytes, (Bytes{4, 5}));
  // The empty frame ends the speech on this very pull, with no run of failed pulls as for a file.
  EXPECT_EQ(r.Pull(), 3);
  EXPECT_EQ(r.LastFlags(), static_cast<uint32_t>(DBF_EMPTY));
  EXPECT_FALSE(r.jb.IsTTSActive());
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kIdle);
}

BufPtr SyncCmd(int id, int32_t a, int32_t b, int32_t c = 0) {
  // `c` goes into the fourth slot; the third is always 0.
  const int32_t v[4] = {a, b, 0, c};
  return sendtest::CmdData(id, "JitterEx", v, sizeof v);
}

TEST(JitterSync, CommandsForAnotherSenderChangeNothing) {
  JbRig r;
  r.jb.SetJitterDelay(100, 80, 2000);
  for (int t = 1; t <= 10; ++t) r.Push(t);
  r.Pull();
  // 99 is not the sender whose frames are stored (77). The commands still return 0, so only the
  // state and the packet count show that they were ignored.
  for (int id : {4042, 4043, 4044}) EXPECT_EQ(r.jb.DoCmd(SyncCmd(id, 99, 0).get()), 0);
  EXPECT_EQ(r.jb.DoCmd(SyncCmd(4045, 99, 0, 100).get()), 0);
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kPlaying);
  EXPECT_EQ(r.jb.GetPacketCount(), 9);

  // 100 ms at 20 ms a frame is 5 frames: 9 stored become 4, and the expected tick moves from 2 to
  // 7.
  EXPECT_EQ(r.jb.DoCmd(SyncCmd(4045, 77, 0, 100).get()), 0);  // 5 frames of the bound sender
  EXPECT_EQ(r.jb.GetPacketCount(), 4);
  EXPECT_EQ(r.jb.GetExpectedTick(), 7);
  EXPECT_EQ(r.jb.Stat().DroppedBy(kDropTime), 5u);
  EXPECT_EQ(r.jb.DoCmd(SyncCmd(4044, 77, 0).get()), 0);  // hold playout
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kFilling);
  EXPECT_EQ(r.jb.DoCmd(SyncCmd(4043, 77, 0).get()), 0);  // synchronisation off: reset
  EXPECT_EQ(r.jb.GetState(), CJitterEx::kIdle);

  // Active synchronisation waits for the engine's permission.
  EXPECT_EQ(r.jb.DoCmd(SyncCmd(4047, 0, 1).get()), 0);
  EXPECT_EQ(r.jb.DoCmd(SyncCmd(4041, 77, 5000).get()), 0);
  ASSERT_TRUE(r.jb.IsSyncActive());
  for (int t = 20; t <= 25; ++t) r.Push(t);
  // Six frames are stored, more than the depth this node starts at, so it is the synchronisation
  // that holds playout back until command 4042 names the bound sender.
  EXPECT_EQ(r.Pull(), 3);
  EXPECT_EQ(r.jb.DoCmd(SyncCmd(4042, 77, 0).get()), 0);
  EXPECT_EQ(r.Pull(), 0);
}

}  // namespace
