// The encoder node: codec choice, frames against a reference wrapper, end of stream, commands,
// and the recording, speech-to-text (against the loopback recognition service), streaming and
// civil-voice hooks with recording stand-ins.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "engine/src/framework/AutoEnc.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/codec/test_signal.h"
#include "tests/sendpath/sendpath_fixture.h"
#include "src/RSTTAPI/rstt_session.h"
#include "tests/support/rstt_service_fixture.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;
using namespace sendtest;

namespace {

Bytes PcmBytes(int rate, int k) {
  const auto pcm = codectest::VoiceLike(rate, 1, rate / 50, k * rate / 50);
  const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
  return Bytes(p, p + pcm.size() * 2);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The frames a fresh wrapper of the table row makes of the same PCM.
std::vector<Bytes> ReferenceFrames(int row, int rate, int frames) {
  const EncTableRow& r = g_encTable[row];
  std::unique_ptr<IEncBase> enc(r.create(r.sampleRate, r.channels, 200000, r.codecId, r.bitRate, r.channels));
  std::vector<Bytes> out;
  uint8_t buf[4096];
  for (int k = 0; k < frames; ++k) {
    enc->SetInput(MakeBuf(PcmBytes(rate, k)).get());
    const int n = enc->GetEncoded(buf, sizeof buf);
    out.emplace_back(buf, buf + std::max(n, 0));
  }
  return out;
}

class RecordingTap : public INodeDumpPlugin {
 public:
  void OnNodeData(uint32_t uid, const uint8_t* data, int length, const char* nodeName, int) override {
    EXPECT_STREQ(nodeName, "AutoEnc");
    types.push_back(static_cast<int>(uid));
    frames.emplace_back(data, data + length);
  }
  void ReportCivilVoice(const char* fileId) override { reports.push_back(fileId ? fileId : "(null)"); }
  std::vector<int> types;
  std::vector<Bytes> frames;
  std::vector<std::string> reports;
};

class RecordingRsts : public IRSTSEnc {
 public:
  void BeginRSTS() override { calls.push_back("begin"); }
  void RSTSProcess(const void* frame, int length) override {
    const auto* p = static_cast<const uint8_t*>(frame);
    frames.emplace_back(p, p + length);
  }
  void EndRSTS() override { calls.push_back("end"); }
  std::vector<std::string> calls;
  std::vector<Bytes> frames;
};

// The engine's listener of the speech-to-text results (called on a session's worker).
class RecordingRsttNotify : public IRSTTNotify {
 public:
  void OnRSTT(int type, int status, const char* result, const char* path, uint32_t a, uint32_t b) override {
    std::lock_guard<std::mutex> lock(mu);
    line = std::to_string(type) + " " + std::to_string(status) + " " + result + " " + path + " " +
           std::to_string(a) + " " + std::to_string(b);
  }
  std::string Wait() {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!line.empty()) return line;
      }
      platform::SleepMs(2);
    }
    return "(no result)";
  }
  std::mutex mu;
  std::string line;
};

// The voice of a session's chunk requests, in order.
Bytes ChunkVoice(const nvtest::RsttServiceFixture& service) {
  Bytes out;
  for (const auto& r : service.Requests())
    if (r.Cmd() == 6 && !r.IsEnd()) out.insert(out.end(), r.voice.begin(), r.voice.end());
  return out;
}

struct EncRig {
  explicit EncRig(int codec = 4102, int rate = 16000, int mode = 0) : engine(codec, rate, mode), rate(rate) {
    enc.SetEngineCtx(&engine.ctx);
    enc.SetNext(0, &cap);
    EXPECT_EQ(enc.DoCmd(CmdInt(ENG_EVT_SET_CODEC, "AutoEnc", codec).get()), 0);
    enc.Enable(true);
  }
  int Frame(int k) { return enc.Process(MakeBuf(PcmBytes(rate, k)).get()); }
  int Cmd(BufPtr cmd) { return enc.DoCmd(cmd.get()); }
  void StartRecording(const std::string& path) {
    EXPECT_EQ(Cmd(CmdData(ENG_EVT_START_RECORD, "AutoEnc", path.c_str(), static_cast<int>(path.size()) + 1)), 0);
  }
  Engine engine;
  int rate;
  AutoEnc enc;
  Capture cap;
};

std::vector<Bytes> WithLengthBytes(const std::vector<Bytes>& frames) {
  std::vector<Bytes> out;
  for (const Bytes& f : frames) out.push_back(Concat({{static_cast<uint8_t>(f.size())}, f}));
  return out;
}

Bytes Joined(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

TEST(AutoEnc, OpusFramesMatchTheWrapperAndCarryALengthByteOutsideMode0) {
  const auto ref = ReferenceFrames(4, 16000, 5);
  for (int mode : {0, 4}) {
    SCOPED_TRACE(mode);
    EncRig rig(4102, 16000, mode);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(rig.Frame(k), 0);
    ASSERT_EQ(rig.cap.items.size(), 5u);
    const auto expected = mode == 0 ? ref : WithLengthBytes(ref);
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(rig.cap.items[k].bytes, expected[k]);
      EXPECT_EQ(rig.cap.items[k].ts0, k);
    }
    int ms = 0, bytes = 0, civil = -1;
    rig.enc.GetEncodeStat(&ms, &bytes, &civil);
    EXPECT_EQ(ms, 100);
    EXPECT_EQ(bytes, static_cast<int>(Joined(expected).size()));
    EXPECT_EQ(civil, 0);
  }
}

TEST(AutoEnc, DisabledEncoderPassesOnlyTheEndOfStream) {
  EncRig rig;
  Q_EnableFLQoS(true);
  rig.enc.Enable(false);
  EXPECT_EQ(rig.Frame(0), 0);
  EXPECT_TRUE(rig.cap.items.empty());
  char text[128] = {};
  int grade = 0, calls = 0;
  bool idle = false;
  rig.enc.GetStat(text, sizeof text, &grade, &calls, &idle);
  EXPECT_STREQ(text, "enable:0,encfail:0,bad:0,eos:0,in:0,out:0");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(grade, 5);
  EXPECT_TRUE(idle);
  BufPtr eos = EosBuf();
  EXPECT_EQ(rig.enc.Process(eos.get()), 0);
  ASSERT_EQ(rig.cap.items.size(), 1u);
  EXPECT_EQ(rig.cap.items[0].flags, DBF_EOS);
  Q_EnableFLQoS(false);
}

TEST(AutoEnc, EndOfStreamMovesTheTimestampBy50) {
  EncRig rig;
  rig.Frame(0);
  rig.Frame(1);
  rig.enc.Process(EosBuf().get());
  rig.Frame(2);
  ASSERT_EQ(rig.cap.items.size(), 4u);
  EXPECT_EQ(rig.cap.items[3].ts0, 52u);
}

TEST(AutoEnc, CodecChoice) {
  {  // Speex at 48 kHz: every frame fails.
    EncRig rig(4098, 48000);
    nvtest::LogCapture log;
    Q_EnableFLQoS(true);
    EXPECT_EQ(rig.Frame(0), -1);
    EXPECT_EQ(rig.Frame(1), -1);
    EXPECT_TRUE(log.Contains("Erro : sample rate not supported."));
    EXPECT_EQ(rig.enc.GetEncodeFailures(), 2u);
    EXPECT_TRUE(rig.cap.items.empty());
    Q_EnableFLQoS(false);
  }
  {  // Speex by rate: rows 2 and 3.
    for (int rate : {8000, 16000}) {
      EncRig rig(4098, rate);
      EXPECT_EQ(rig.Frame(0), 0);
      EXPECT_EQ(rig.enc.GetCurrentRow(), rate == 8000 ? 2 : 3);
      EXPECT_EQ(rig.cap.items.size(), 1u);
    }
  }
  {  // Opus, then AMR-WB (no encoder: Opus goes on), then an unknown codec.
    EncRig rig;
    nvtest::LogCapture log;
    rig.Frame(0);
    IEncBase* opus = rig.enc.GetEncoder();
    EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_SET_CODEC, "AutoEnc", 4104)), 0);
    EXPECT_EQ(rig.Frame(1), 0);
    EXPECT_EQ(rig.enc.GetEncoder(), opus);
    EXPECT_EQ(rig.cap.items.size(), 2u);
    EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_SET_CODEC, "AutoEnc", 4099)), 0);
    EXPECT_EQ(rig.Frame(2), -1);
    EXPECT_TRUE(log.Contains("##AutoEnc Warning:: no codec Support."));
    EXPECT_TRUE(log.Contains("Erro AutoEnc:: m_pEnc = NULL"));
    EXPECT_EQ(rig.enc.GetEncoder(), nullptr);
    EXPECT_EQ(rig.enc.GetCurrentRow(), kNoEncRow);
  }
  {  // AAC has no codec: nothing passes.
    EncRig rig(4106, 48000);
    EXPECT_EQ(rig.Frame(0), 0);
    EXPECT_TRUE(rig.cap.items.empty());
  }
  {  // No context.
    AutoEnc enc;
    enc.Enable(true);
    EXPECT_EQ(enc.Process(MakeBuf(PcmBytes(16000, 0)).get()), -1);
    EXPECT_EQ(enc.Process(nullptr), -1);
  }
}

TEST(AutoEnc, Commands) {
  EncRig rig;
  nvtest::LogCapture log;
  Capture pack;
  rig.enc.SetNext(0, &pack);
  rig.Frame(0);

  EXPECT_EQ(rig.Cmd(CmdInt(4999, "autoenc", 1)), -1);  // not in the table: not passed on
  EXPECT_EQ(rig.Cmd(CmdInt(4999, "Pack", 1)), 0);
  EXPECT_EQ(rig.Cmd(CmdBool(ENG_EVT_ENABLE_CODEC_VBR, "AutoEnc", 0)), 0);
  EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_SET_BITRATE, "AutoEnc", 24000)), 0);
  EXPECT_EQ(rig.Cmd(CmdBool(ENG_EVT_ENABLE_FEC, "AutoEnc", 1)), 0);
  EXPECT_TRUE(log.Contains("[Info][AutoEnc][EnableFEC] bEnable: 1"));
  rig.Frame(1);  // the changed settings reach the wrapper with the next frame
  EXPECT_TRUE(log.Contains(" OpusEncoder: SetVBR [SampleRate=16000, Ch=1, SetVBR=0]"));
  EXPECT_TRUE(log.Contains(" OpusEncoder: SetBitRate [SampleRate=16000, Ch=1, BitRate=24000]"));
  EXPECT_EQ(static_cast<COpusWrapEnc*>(rig.enc.GetEncoder())->GetBitRate(), 24000);

  EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_ENABLE_CHANGE_VOICE, "AutoEnc", 9)), 0);
  EXPECT_EQ(rig.enc.GetVoiceChangeType(), -1);
  EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_ENABLE_CHANGE_VOICE, "AutoEnc", 3)), 0);
  EXPECT_EQ(rig.enc.GetVoiceChangeType(), 3);
  EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_MaxRecordMsTime, "AutoEnc", 1000)), 0);
  EXPECT_EQ(rig.enc.GetMaxRecordMs(), 1000);

  // Statistics: the fill and reset requests move the engine's event.
  platform::Event event(true, false);
  rig.engine.status.statEvent1 = &event;
  const int8_t on = 1;
  EXPECT_EQ(rig.Cmd(CmdData(ENG_EVT_SET_STAT_PARA, "AutoEnc", &on, 1)), 0);
  EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_FILL_STAT, "AutoEnc", 0)), 0);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_GT(rig.engine.status.maxEncodedMs, 0);
  EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_RESET_STAT, "AutoEnc", 0)), 0);
  EXPECT_FALSE(event.Wait(0));

  EXPECT_EQ(rig.Cmd(MakeBuf({1, 2, 3})), -1);
  EXPECT_EQ(pack.cmds, (std::vector<int>{4999, ENG_EVT_ENABLE_CODEC_VBR, ENG_EVT_SET_BITRATE, ENG_EVT_ENABLE_FEC,
                                         ENG_EVT_ENABLE_CHANGE_VOICE, ENG_EVT_ENABLE_CHANGE_VOICE,
                                         ENG_EVT_MaxRecordMsTime, ENG_EVT_SET_STAT_PARA, ENG_EVT_FILL_STAT,
                                         ENG_EVT_RESET_STAT}));
}

TEST(AutoEnc, MessageModeRecordsLengthPrefixedOpusFrames) {
  nvtest::TempDir dir;
  const size_t sessions = zorvan::RSTTAPISessionMgr::GetInstance().SessionCount();
  EncRig rig(4102, 16000, 1);
  const std::string path = dir.File("msg.opus");
  rig.StartRecording(path);
  EXPECT_TRUE(rig.enc.IsRecording());
  for (int k = 0; k < 6; ++k) rig.Frame(k);
  EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_STOP_RECORD, "AutoEnc", 0)), 0);
  EXPECT_TRUE(rig.cap.items.empty());  // nothing goes to the packet node in message mode
  const Bytes expected = Joined(WithLengthBytes(ReferenceFrames(4, 16000, 6)));
  EXPECT_EQ(ReadFile(path), expected);
  int len = 0;
  float ratio = 0;
  rig.enc.GetRecordRatio(&len, &ratio);
  EXPECT_EQ(len, static_cast<int>(expected.size()));
  EXPECT_FLOAT_EQ(ratio, static_cast<float>(expected.size()) / 3000.0f);
  EXPECT_EQ(zorvan::RSTTAPISessionMgr::GetInstance().SessionCount(), sessions) << "no speech-to-text session";

  // Not recording: message mode passes nothing on.
  rig.Frame(6);
  EXPECT_TRUE(rig.cap.items.empty());
}

TEST(AutoEnc, LengthPrefixedFramesAreCappedToTheirLengthByte) {
  // 48 kHz capture at 64 kbit/s gives 60 ms Opus frames of about 480 bytes: each is capped so
  // that its one-byte length stays true.
  nvtest::TempDir dir;
  EncRig rig(4102, 48000, 1);
  rig.Cmd(CmdInt(ENG_EVT_SET_BITRATE, "AutoEnc", 64000));
  rig.StartRecording(dir.File("wide.opus"));
  for (int k = 0; k < 10; ++k) rig.Frame(k);
  rig.enc.StopRec();
  const Bytes file = ReadFile(dir.File("wide.opus"));
  size_t pos = 0;
  int frames = 0, full = 0;
  while (pos < file.size()) {
    const size_t n = file[pos];
    ASSERT_GT(n, 0u);
    ASSERT_LE(pos + 1 + n, file.size());
    full += n == 255;
    pos += 1 + n;
    ++frames;
  }
  EXPECT_EQ(frames, 10);
  EXPECT_GT(full, 0);
}

TEST(AutoEnc, SpeechToTextModeUploadsWhatItWrites) {
  nvtest::RsttServiceFixture service;
  service.RouteLibraryHere();
  for (int changeType : {3, 9}) {
    SCOPED_TRACE(changeType);
    const size_t before = service.Requests().size();
    nvtest::TempDir dir;
    EncRig rig(4102, 16000, 3);
    RecordingRsttNotify notify;
    rig.enc.SetRsttNotify(&notify);
    const std::string path = dir.File("rstt.opus");
    rig.Cmd(CmdInt(ENG_EVT_ENABLE_CHANGE_VOICE, "AutoEnc", changeType));
    rig.StartRecording(path);
    // 40 frames of 640 PCM bytes: a chunk at the 38th, the rest at the stop.
    for (int k = 0; k < 40; ++k) rig.Frame(k);
    rig.enc.StopRec();
    const Bytes frames = Joined(WithLengthBytes(ReferenceFrames(4, 16000, 40)));
    EXPECT_EQ(ReadFile(path), changeType == 3 ? Concat({frames, {0x03}}) : frames);
    // The session's result reaches the engine's notify with the kind twice.
    EXPECT_EQ(notify.Wait().substr(0, 17 + path.size()), "0 0 hello world " + path + " ");
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), before + 4);
    EXPECT_EQ(requests[before].Cmd(), 1);
    EXPECT_EQ(requests[before + 1].params.at("voice_encode_type"), "8") << "Opus frames";
    EXPECT_TRUE(requests.back().IsEnd());
    Bytes voice;
    for (size_t i = before; i < requests.size(); ++i) voice.insert(voice.end(), requests[i].voice.begin(), requests[i].voice.end());
    EXPECT_EQ(voice, frames) << "the session got what the file got, without the trailing type";
  }
}

TEST(AutoEnc, SpeechToTextSessionRunsWhenTheFileCannotBeMade) {
  nvtest::RsttServiceFixture service;
  service.RouteLibraryHere();
  EncRig rig(4102, 16000, 3);
  RecordingRsttNotify notify;
  rig.enc.SetRsttNotify(&notify);
  nvtest::LogCapture log;
  rig.StartRecording("/nonexistent-folder/x.opus");
  EXPECT_TRUE(rig.enc.IsRecording());
  for (int k = 0; k < 40; ++k) rig.Frame(k);
  rig.enc.StopRec();
  EXPECT_EQ(notify.Wait().substr(0, 16), "0 0 hello world ");
  EXPECT_EQ(ChunkVoice(service), Joined(WithLengthBytes(ReferenceFrames(4, 16000, 40))));
  EXPECT_TRUE(log.Contains("mirsel strDirName=/nonexistent-folder, size=0"));
}

TEST(AutoEnc, RecordLimits) {
  nvtest::TempDir dir;
  {  // The maximum record time counts frames.
    EncRig rig(4098, 8000, 1);
    rig.Cmd(CmdInt(ENG_EVT_MaxRecordMsTime, "AutoEnc", 100));  // 5 frames
    rig.StartRecording(dir.File("a.spx"));
    for (int k = 0; k < 8; ++k) rig.Frame(k);
    rig.enc.StopRec();
    EXPECT_EQ(ReadFile(dir.File("a.spx")), Joined(ReferenceFrames(2, 8000, 5)));
  }
  {  // Default limits: 15000 frames, or once more than 900000 bytes were written.
    EncRig rig(4098, 8000, 1);
    rig.StartRecording(dir.File("b.spx"));
    const uint8_t one = 1;
    for (int k = 0; k < 15001; ++k) rig.enc.RecData(&one, 1);
    rig.enc.StopRec();
    EXPECT_EQ(ReadFile(dir.File("b.spx")).size(), 15000u);
    rig.StartRecording(dir.File("c.spx"));
    const Bytes chunk(100000, 2);
    for (int k = 0; k < 12; ++k) rig.enc.RecData(chunk.data(), static_cast<int>(chunk.size()));
    rig.enc.StopRec();
    EXPECT_EQ(ReadFile(dir.File("c.spx")).size(), 1000000u);
  }
  {  // AMR codec ids: the magic line stays in front of the frames.
    EncRig rig(4102, 16000, 1);
    rig.Frame(0);
    rig.engine.status.codec = 4104;
    rig.StartRecording(dir.File("d.amr"));
    const uint8_t f[2] = {9, 9};
    rig.enc.RecData(f, 2);
    rig.enc.StopRec();
    EXPECT_EQ(ReadFile(dir.File("d.amr")), Concat({{'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'}, {9, 9}}));
  }
}

// A file that stops taking bytes (a full disk: the file size limit of the process here): the
// frame that does not fit ends the recording with -1 and a line; the file keeps the whole frames
// before it and the recording's length counts only them. The recording is failed, as is one to
// what is no regular file.
TEST(AutoEnc, AFailedWriteEndsTheRecording) {
  nvtest::TempDir dir;
  const Bytes frame(100, 7);
  {
    EncRig rig(4098, 8000, 1);
    nvtest::LogCapture logs;
    rig.StartRecording(dir.File("full.spx"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = 250;  // the third frame fits half
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<int> results;
    for (int k = 0; k < 4; ++k) results.push_back(rig.enc.RecData(frame.data(), static_cast<int>(frame.size())));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(results, (std::vector<int>{0, 0, -1, 0})) << "after the failed frame there is no file to write";
    rig.enc.StopRec();
    EXPECT_EQ(ReadFile(dir.File("full.spx")), Concat({frame, frame}));
    int length = 0;
    float ratio = 0;
    rig.enc.GetRecordRatio(&length, &ratio);
    EXPECT_EQ(length, 200);
    EXPECT_TRUE(logs.Contains("took 50 of 100 bytes (File too large): the recording ends at 200 bytes"));
    EXPECT_TRUE(rig.enc.TakeRecordFailure());
    EXPECT_FALSE(rig.enc.TakeRecordFailure()) << "told once";
    // The next recording starts clean.
    rig.StartRecording(dir.File("next.spx"));
    EXPECT_EQ(rig.enc.RecData(frame.data(), static_cast<int>(frame.size())), 0);
    rig.enc.StopRec();
    EXPECT_FALSE(rig.enc.TakeRecordFailure());
  }
  // What is no regular file (a device, a FIFO, a folder) is refused before anything is written,
  // and left as it was; the recording fails.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/full"), dir.File("fifo"), dir.path()}) {
    EncRig rig(4098, 8000, 1);
    rig.StartRecording(path);
    EXPECT_FALSE(rig.enc.IsRecording()) << path;
    EXPECT_EQ(rig.enc.RecData(frame.data(), static_cast<int>(frame.size())), 0) << path;
    rig.enc.StopRec();
    EXPECT_TRUE(rig.enc.TakeRecordFailure()) << path;
  }
}

TEST(AutoEnc, StreamingModeFeedsTheSender) {
  EncRig rig(4102, 16000, 5);
  RecordingRsts rsts;
  EXPECT_EQ(rig.Cmd(CmdPtr(ENG_EVT_RSTS_StartRecord, "AutoEnc", &rsts)), 0);
  rig.Frame(0);
  rig.Frame(1);
  EXPECT_EQ(rig.Cmd(CmdInt(ENG_EVT_RSTS_StopRecord, "AutoEnc", 0)), 0);
  rig.Frame(2);
  EXPECT_EQ(rsts.calls, (std::vector<std::string>{"begin", "end"}));
  const auto ref = WithLengthBytes(ReferenceFrames(4, 16000, 2));
  EXPECT_EQ(rsts.frames, ref);
  EXPECT_TRUE(rig.cap.items.empty());
}

TEST(AutoEnc, CivilVoiceTapAndTimer) {
  EncRig rig(4102, 16000, 4);
  RecordingTap tap;
  rig.Cmd(CmdPtr(ENG_EVT_SET_REPORT_TAP, "AutoEnc", &tap));
  rig.Cmd(CmdInt(ENG_EVT_SET_MEMBER_ID, "AutoEnc", 77));  // civil session type
  rig.enc.SetCivilVoiceFlag(1);
  rig.enc.StartCivilTimer();
  for (int k = 0; k < 250; ++k) rig.Frame(k);
  // The 250th frame (5000 ms) ends the timer and reports without a file id.
  EXPECT_EQ(tap.reports, (std::vector<std::string>{"(null)"}));
  EXPECT_FALSE(rig.enc.IsCivilTimerRunning());
  int civil = 0;
  rig.enc.GetEncodeStat(nullptr, nullptr, &civil);
  EXPECT_EQ(civil, 1);
  ASSERT_EQ(tap.frames.size(), 250u);
  EXPECT_EQ(tap.types[0], 77);
  // The tap gets the frame without the length byte the packet node gets.
  EXPECT_EQ(Concat({{static_cast<uint8_t>(tap.frames[0].size())}, tap.frames[0]}), rig.cap.items[0].bytes);

  // Upload: only after a recording stopped with civil voice on.
  EXPECT_EQ(rig.enc.StartUpCivilVoice("file-1"), 0);
  EXPECT_EQ(tap.reports.size(), 1u);
  nvtest::TempDir dir;
  rig.StartRecording(dir.File("civil.opus"));
  rig.Frame(250);
  EXPECT_EQ(tap.types.back(), AutoEnc::kRecordingCivilType);
  rig.enc.StopRec();
  EXPECT_TRUE(rig.enc.IsCivilUploadPending());
  EXPECT_EQ(rig.enc.StartUpCivilVoice("file-2"), 0);
  EXPECT_EQ(tap.reports, (std::vector<std::string>{"(null)", "file-2"}));
  EXPECT_EQ(rig.enc.StartUpCivilVoice(nullptr), -1);
  EXPECT_EQ(rig.enc.WriteCivilVoice(nullptr, 3), -1);
}

TEST(AutoEnc, RecorderPathReturnsLengthPrefixedFrames) {
  Engine engine(4098, 16000, 0);  // the recorder's own node ignores the engine codec
  AutoEnc enc;
  enc.SetCodec(4102);
  enc.SetVBR(false);
  enc.SetEngineCtx(&engine.ctx);
  CDatBuf* out = nullptr;
  enc.DoEnc(&out, MakeBuf(PcmBytes(16000, 0)).get());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Data()[0], out->Length() - 1);
  EXPECT_GT(out->Length(), 1);
  out->Release();
  enc.DoEnc(&out, nullptr);
  EXPECT_EQ(out, nullptr);
  AutoEnc bare;
  bare.DoEnc(&out, MakeBuf(PcmBytes(16000, 0)).get());
  EXPECT_EQ(out, nullptr);
}

TEST(AutoEnc, Mp3FlushRidesOnTheNextFrame) {
  EncRig a(4110, 16000, 0), b(4110, 16000, 0);
  int k = 0;
  for (; k < 10; ++k) {
    a.Frame(k);
    b.Frame(k);
  }
  a.enc.StopRec();  // no recording, but the MP3 codec asks for the flush
  const size_t before = a.cap.items.size();
  for (; k < 40 && a.cap.items.size() == before; ++k) {
    a.Frame(k);
    b.Frame(k);
  }
  ASSERT_GT(a.cap.items.size(), before);
  ASSERT_EQ(a.cap.items.size(), b.cap.items.size());
  const Bytes& flushed = a.cap.items.back().bytes;
  const Bytes& plain = b.cap.items.back().bytes;
  ASSERT_GT(flushed.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), flushed.begin()));
}

TEST(AutoEnc, VideoModeStampsFramesAt48kHz) {
  nvtest::ManualClock clock;
  EncRig rig(4102, 48000, 0);
  uint32_t words[4] = {11, 22, 0, 1};
  EXPECT_EQ(rig.Cmd(CmdData(ENG_EVT_SYNC_4046, "AutoEnc", words, sizeof words)), 0);
  EXPECT_EQ(rig.Frame(0), 0);
  words[3] = 0;
  rig.Cmd(CmdData(ENG_EVT_SYNC_4046, "AutoEnc", words, sizeof words));
  EXPECT_EQ(rig.Frame(1), 0);
  ASSERT_EQ(rig.cap.items.size(), 2u);
  EXPECT_EQ(rig.cap.items[0].flags, DBF_NETPKT);
  EXPECT_EQ(rig.cap.items[0].ts1, platform::TickMs32());
  EXPECT_EQ(rig.cap.items[1].flags, 0u);  // off again: no time trailer
}

}  // namespace
