/*
 * Checks the state an engine run shares through Ctx and EngineStatus: events and notifications,
 * volumes and level meters, the play buffer, pending text, the dump folder and the capture test
 * files. Ctx works on objects that the caller hands over, so the tests register a status, a sink
 * and a notify object and then watch what arrives there. Several readings change what they read: a
 * level decays when it is fetched, and pending text is gone once taken. The order of the calls is
 * therefore part of the expected values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/src/utils/ctx.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

// Stores the forwarded events and answers 7, so the test can see that PostEvent returns the sink's
// own result.
struct Sink : IEngineEventSink {
  int32_t HandleEngineEvent(int32_t id, intptr_t p1, int32_t r1, intptr_t p2, int32_t r2) override {
    calls.push_back({id, p1, r1, p2, r2});
    return 7;
  }
  struct Call {
    int32_t id;
    intptr_t p1;
    int32_t r1;
    intptr_t p2;
    int32_t r2;
  };
  std::vector<Call> calls;
};

struct GraphNotify : CProcessingGraphNotify {
  void OnMuteSwitchResult(int) override {}
  void onReportKeyWords(bool) override {}
  void onDeviceEvent(int type, const char* text) override {
    lastType = type;
    // Copies the text, so the check does not depend on the caller's pointer; null becomes an empty
    // string.
    lastText = text ? text : "";
  }
  void onUpdateMicLevel(int) override {}
  void OnRestartRequest() override {}
  int lastType = 0;
  std::string lastText;
};

TEST(Ctx, DefaultsEventsAndNotify) {
  Ctx ctx;
  int sel = -1;
  ASSERT_EQ(ctx.GetDeviceManager()->GetSelectedDevice(0, &sel), 0);
  EXPECT_EQ(sel, 0);
  ASSERT_EQ(ctx.GetDeviceManager()->GetSelectedDevice(1, &sel), 0);
  EXPECT_EQ(sel, 0);
  EXPECT_EQ(ctx.GetRenderVolume(), 0xFF00);
  EXPECT_EQ(ctx.GetStatus(), nullptr);
  EXPECT_EQ(ctx.GetElapsed(), 0);
  EXPECT_EQ(ctx.SetParameterBlock(nullptr), -1);
  EXPECT_EQ(ctx.SetDeviceConfig(nullptr), -1);
  EngineStatus st;
  // Ctx keeps a pointer to st, not a copy: the 40 ms added afterwards show up in GetElapsed.
  ASSERT_EQ(ctx.SetParameterBlock(&st), 0);
  st.elapsedMs += 40;
  EXPECT_EQ(ctx.GetElapsed(), 40);

  EXPECT_EQ(ctx.PostEvent(11, 1, 2), -1);  // no sink: the event is lost
  Sink sink;
  ctx.SetEventSink(&sink);
  static const char kText[] = "guid";
  // The caller gives one value per parameter; the two words r1 and r2 reach the sink as 0.
  EXPECT_EQ(ctx.PostEvent(20, 1007, reinterpret_cast<intptr_t>(kText)), 7);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].id, 20);
  EXPECT_EQ(sink.calls[0].p1, 1007);
  EXPECT_EQ(sink.calls[0].r1, 0);
  EXPECT_EQ(reinterpret_cast<const char*>(sink.calls[0].p2), kText);  // pointer-wide
  EXPECT_EQ(sink.calls[0].r2, 0);
  EXPECT_FALSE(ctx.ReportError(1, "x", 20, 35));

  GraphNotify notify;
  EXPECT_EQ(ctx.NotifyDeviceEvent(11, "headset"), 0);  // no notify yet: nothing happens
  ctx.SetEngineNotify(&notify);
  EXPECT_EQ(ctx.NotifyDeviceEvent(11, "headset"), 0);
  EXPECT_EQ(notify.lastType, 11);
  EXPECT_EQ(notify.lastText, "headset");
  // Init drops the registered notify object, so it has to be set again after an Init.
  ctx.Init();
  EXPECT_EQ(ctx.GetEngineNotify(), nullptr);

  ChannelStat* rec = nullptr;
  // Channels run from 0 to 7, so 8 and -1 are refused.
  EXPECT_EQ(ctx.GetChannelStat(8, &rec), -1);
  EXPECT_EQ(ctx.GetChannelStat(-1, &rec), -1);
  ASSERT_EQ(ctx.GetChannelStat(7, &rec), 0);
  EXPECT_EQ(rec->counter[17], 0);
}

TEST(Ctx, MemberVolumesAndSpeakerLevel) {
  Ctx ctx;
  int v = 0;
  // A member without an entry has volume 100.
  ASSERT_EQ(ctx.GetMemberVolume(5, &v), 0);
  EXPECT_EQ(v, 100);
  EXPECT_TRUE(ctx.SetMemberVolume(5, 30));
  EXPECT_TRUE(ctx.SetMemberVolume(9, 60));
  // Replaces the 30 stored for member 5 and leaves member 9 alone.
  EXPECT_TRUE(ctx.SetMemberVolume(5, 40));
  ctx.GetMemberVolume(5, &v);
  EXPECT_EQ(v, 40);
  ctx.GetMemberVolume(7, &v);  // between two entries
  EXPECT_EQ(v, 100);
  ctx.ClearMemberVolumes();
  ctx.GetMemberVolume(9, &v);
  EXPECT_EQ(v, 100);

  // A frame of constant amplitude 1000: level 1000, 900 after one reading, which reports 1800.
  std::vector<int16_t> frame(320, -1000);
  CAudioVolume* m = ctx.GetChannelMeter(3);
  // The length is in bytes: 320 samples of two bytes make 640. The sign of the samples does not
  // count.
  ASSERT_EQ(m->UpdateMeter(frame.data(), 640), 0);
  EXPECT_EQ(m->PeekLevel(), 1000);
  EXPECT_EQ(m->UpdateMeter(nullptr, 640), -1);
  EXPECT_EQ(m->UpdateMeter(frame.data(), 0), -1);
  // The two refused updates leave the level as it was.
  EXPECT_EQ(m->PeekLevel(), 1000);
  int out = 0;
  ASSERT_EQ(m->GetLevel(&out), 0);
  EXPECT_EQ(m->PeekLevel(), 900);
  EXPECT_EQ(out, 1800);
  EXPECT_EQ(m->GetLevel(nullptr), -1);

  // The gain must lie between 0 and 65535; refused values leave it at 0.
  EXPECT_EQ(ctx.SetSpeakerGain(65536), -1);
  EXPECT_EQ(ctx.SetSpeakerGain(-1), -1);
  EXPECT_EQ(ctx.GetSpeakerGain(), 0.0f);
  ASSERT_EQ(ctx.SetSpeakerGain(65535), 0);
  // Draws on the channel meter filled above, so this reading lowers the level a second time.
  ASSERT_EQ(ctx.GetSpeakerLevel(&out), 0);
  EXPECT_EQ(out, 1620);  // 900 decayed to 810, reported twice
  EXPECT_EQ(ctx.GetSpeakerLevel(nullptr), -1);

  // Loud frames saturate the report.
  std::vector<int16_t> loud(320, -32768);
  m->UpdateMeter(loud.data(), 640);
  m->GetLevel(&out);
  // By the same arithmetic 32768 decays to 29491 and doubles to 58982.
  EXPECT_EQ(out, 58982);
  m->UpdateMeter(loud.data(), 640);
  m->ResetMeter();
  m->GetLevel(&out);
  EXPECT_EQ(out, 0);
}

TEST(Ctx, PlayBufferAndPendingText) {
  Ctx ctx;
  EXPECT_EQ(ctx.GetPlayBuffer(), nullptr);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ctx.SetPlayBuffer(bytes, 4);
  // Shares ownership of the current bytes with Ctx.
  auto held = ctx.GetPlayBuffer();
  ctx.SetPlayBuffer(nullptr, 4);
  ctx.SetPlayBuffer(bytes, 0);
  // A null pointer or a length of 0 is ignored, so the buffer set before stays in place.
  EXPECT_EQ(ctx.GetPlayBuffer(), held);
  ctx.SetPlayBuffer(bytes + 1, 2);
  // The reader's copy stays valid after a replacement.
  ASSERT_EQ(held->size(), 4u);
  EXPECT_EQ((*held)[3], 4);
  EXPECT_EQ(ctx.GetPlayBuffer()->size(), 2u);

  char out[8] = {};
  EXPECT_EQ(ctx.TakeText(out, sizeof out), 0);
  ctx.SetPendingText("hello");
  // The text needs 5 characters plus a terminator. A buffer that is too small takes nothing and
  // leaves the text pending, so the next call with 6 bytes still gets it.
  EXPECT_EQ(ctx.TakeText(out, 5), 0);  // no room for the terminator
  EXPECT_EQ(ctx.TakeText(out, 6), 5);
  EXPECT_STREQ(out, "hello");
  // The successful call used up the text, so nothing is left to take.
  EXPECT_EQ(ctx.TakeText(out, sizeof out), 0);
}

TEST(EngineStatus, ClearKeepsStartedOnceAndDumpFolderFits) {
  EngineStatus st;
  st.startedOnce = 1;
  st.micOn = 1;
  st.codec = 4106;
  st.micBoost = 2.5f;
  st.algoStat.value[3] = 1.5f;
  ASSERT_TRUE(st.SetDumpFolder("/tmp/dump"));
  // The argument decides whether startedOnce survives; the other fields checked here go back to
  // zero either way.
  st.Clear(true);
  EXPECT_EQ(st.startedOnce, 1);
  EXPECT_EQ(st.micOn, 0);
  EXPECT_EQ(st.codec, 0);
  EXPECT_EQ(st.micBoost, 0.0f);
  EXPECT_EQ(st.algoStat.value[3], 0.0f);
  // Starts as "x" so that the empty result proves the folder was written out.
  char folder[260] = "x";
  ASSERT_TRUE(st.GetDumpFolder(folder, sizeof folder));
  EXPECT_STREQ(folder, "");
  st.Clear(false);
  EXPECT_EQ(st.startedOnce, 0);

  // The folder holds 259 characters and a terminator. 260 characters are therefore refused, and
  // reading the longest one back takes a buffer of 260 bytes, not 259.
  EXPECT_FALSE(st.SetDumpFolder(std::string(260, 'a').c_str()));
  ASSERT_TRUE(st.SetDumpFolder(std::string(259, 'a').c_str()));
  EXPECT_FALSE(st.GetDumpFolder(folder, 259));
  EXPECT_TRUE(st.GetDumpFolder(folder, 260));
}

TEST(EngineStatus, CaptureTestRecordOpensEachFileOnce) {
  nvtest::TempDir dir;
  // The base directory is global. It is reset near the end so that later tests do not keep using
  // this one's folder.
  platform::SetBaseDir(dir.path());
  std::vector<uint8_t> input(100);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i);
  {
    // The inner scope closes the stream, so the 100 bytes are in the file before the record opens
    // it.
    std::ofstream f(dir.File("autotest.pcm"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(input.data()), 100);
  }
  CaptureTestRecord rec;
  // Counters read -1 as long as the record is closed.
  EXPECT_EQ(rec.GetCounter(1), -1);
  uint8_t buf[64];
  EXPECT_FALSE(rec.ReadTest(buf, 64));
  rec.CloseTest();  // closed: nothing changes
  EXPECT_FALSE(rec.IsTestOpen());

  rec.OpenTest();
  ASSERT_TRUE(rec.IsTestOpen());
  rec.AddCounter(1, 20);
  ASSERT_TRUE(rec.ReadTest(buf, 64));
  rec.OpenTest();  // a second open keeps the files and counters
  EXPECT_EQ(rec.GetCounter(1), 20);
  // The first read took 64 of 100 bytes, and a short rest is not delivered. Had the second
  // OpenTest rewound the file, this read would succeed.
  EXPECT_FALSE(rec.ReadTest(buf, 64));  // only 36 bytes left
  rec.WriteCapture(input.data(), 10);
  for (int f = 0; f < CaptureTestRecord::kFileCount; ++f)
    EXPECT_TRUE(rec.IsFileOpen(static_cast<CaptureTestRecord::File>(f))) << f;
  rec.CloseTest();
  EXPECT_FALSE(rec.IsTestOpen());
  EXPECT_FALSE(rec.IsFileOpen(CaptureTestRecord::kCap));
  platform::SetBaseDir("");

  std::ifstream cap(dir.File("cap.pcm"), std::ios::binary | std::ios::ate);
  // Opened at its end, the stream reports the file size.
  EXPECT_EQ(static_cast<int>(cap.tellg()), 10);
  // The file exists although the test wrote nothing to it: opening the record creates it.
  EXPECT_TRUE(platform::FileExists(dir.File("supp.pcm")));
}

}  // namespace
