// Every Invoke command id and every setter on a fresh engine: what it posts (queue, node, id,
// payload), what it returns, what it writes into the status block and what it asks of the graph.
#include <cmath>

#include "tests/engine/engine_fixture.h"

namespace nvtest {
namespace {

using namespace ZorvanKiv;

constexpr EngineQueue C = kQueueCapture;
constexpr EngineQueue R = kQueueRender;
constexpr EngineQueue U = kQueueUtility;
constexpr EngineQueue V = kQueueReceive;
const char* const MDP = "MicDataProcess";

void* const kPtr = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5a5a1234));

struct Row {
  std::string name;
  std::function<int(TestEngine&)> call;
  int result = 0;
  std::vector<Cmd> posts;
  std::vector<std::string> calls;
  bool checkCalls = false;
  std::function<void(TestEngine&)> before;
  std::function<void(TestEngine&)> after;

  Row(std::string n, std::function<int(TestEngine&)> c) : name(std::move(n)), call(std::move(c)) {}
  Row& Returns(int r) {
    result = r;
    return *this;
  }
  Row& Posts(std::vector<Cmd> p) {
    posts = std::move(p);
    return *this;
  }
  Row& Calls(std::vector<std::string> c) {
    calls = std::move(c);
    checkCalls = true;
    return *this;
  }
  Row& Before(std::function<void(TestEngine&)> b) {
    before = std::move(b);
    return *this;
  }
  Row& After(std::function<void(TestEngine&)> a) {
    after = std::move(a);
    return *this;
  }
};

Row Invoke(int id, intptr_t p1 = 0, int p2 = 0, void* p3 = nullptr) {
  return Row("Invoke " + std::to_string(id) + "(" + std::to_string(p1) + ", " + std::to_string(p2) + ")",
             [=](TestEngine& e) { return e.Invoke(id, p1, p2, p3); });
}

EngineStatus& St(TestEngine& e) { return *e.GetStatus(); }

// The commands of SetAudioFormat(rate, channels).
std::vector<Cmd> FormatPosts(int rate, int channels, bool bgm = false) {
  const int32_t f[2] = {rate, channels};
  std::vector<Cmd> v = {DataOf(C, "AudCap", 4004, f), DataOf(C, "ResamplePrep", 4004, f), DataOf(R, "AudRnd", 4004, f),
                        DataOf(C, MDP, 4004, f), DataOf(C, "Pack", 4004, f)};
  for (int id = 0; id < 8; ++id) v.push_back(DataOf(R, "PostProcess", 4004, f).Id(id));
  if (bgm) v.push_back(DataOf(C, "AudCapPlayBGM", 5030, f));
  return v;
}

std::vector<Cmd> CodecPosts(int codec) { return {Int64(C, "AutoEnc", 4012, codec), Int64(C, "Pack", 4012, codec)}; }

std::vector<Cmd> MicPosts(bool on) { return {Trace(C, "AudCap", 4003, on), Trace(C, "CapMix", 4003, on)}; }

std::vector<Cmd> Join(std::vector<std::vector<Cmd>> parts) {
  std::vector<Cmd> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

int32_t g_out[4];
int32_t g_sync[4];
float g_float;
uint8_t g_bytes[4096];
Audio3AConfig g_cfg;
const int32_t kRtcp[14] = {2, -1, 1, -1, -1, 0, -1, -1, -1, 40000, -1, -1, 1, -1};

// The rows are built by command range, in functions small enough for AddressSanitizer to keep
// their frames on its fake stack: a row that keeps the address of a builder's local is caught.
void CommandRows1001To1018(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  add(Invoke(1001, 256, 0, g_out).Before([](TestEngine&) { g_out[0] = 7; }).After([](TestEngine&) {
    EXPECT_EQ(1, g_out[0]);
  }));
  add(Invoke(1001, 258, 0, g_out).Before([](TestEngine&) { g_out[0] = 7; }).After([](TestEngine&) {
    EXPECT_EQ(0, g_out[0]);
  }));
  add(Invoke(1001, 259, 0, g_out).Before([](TestEngine&) { g_out[0] = 7; }).After([](TestEngine&) {
    EXPECT_EQ(7, g_out[0]);
  }));
  add(Invoke(1001, 256).Returns(-1));
  add(Invoke(1006, 0, 0, g_out).After([](TestEngine&) { EXPECT_EQ(2003, g_out[0]); }));
  {
    const int32_t rec[4] = {42, 5000, 0, 0};
    const int32_t kept[4] = {42, 5000, 5, 5};
    add(Invoke(1007, 0, 0, g_sync)
            .Before([](TestEngine& e) {
              g_sync[0] = 42, g_sync[1] = 5000, g_sync[2] = g_sync[3] = 0;
              St(e).codec = 4102;
              St(e).micOn = 1;
              St(e).speakerOn = 1;
            })
            .Posts(Join({{DataOf(C, "AutoEnc", 4041, rec)}, FormatPosts(48000, 2), CodecPosts(4106),
                         {DataOf(R, "JitterEx", 4041, rec)}}))
            .After([](TestEngine& e) {
              EXPECT_EQ(1, St(e).syncVideo);
              EXPECT_EQ(9, g_sync[2]);  // the jitter buffer of member 42
              EXPECT_EQ(777, g_sync[3]);
            }));
    // Microphone off: no format change; speaker off: the buffer figures read 0.
    add(Invoke(1007, 0, 0, g_sync)
            .Before([](TestEngine&) { g_sync[0] = 42, g_sync[1] = 5000, g_sync[2] = g_sync[3] = 5; })
            .Posts({DataOf(C, "AutoEnc", 4041, kept), DataOf(R, "JitterEx", 4041, kept)})
            .After([](TestEngine&) { EXPECT_EQ(0, g_sync[2] + g_sync[3]); }));
  }
  add(Invoke(1007));
  for (int id = 1008; id <= 1011; ++id) {
    add(Invoke(id, 0, 0, g_bytes).Posts({Data(R, "JitterEx", 4042 + id - 1008, g_bytes, 16)})
            .Before([](TestEngine& e) { St(e).syncVideo = 1; })
            .After([id](TestEngine& e) { EXPECT_EQ(id == 1009 ? 0 : 1, St(e).syncVideo); }));
    add(Invoke(id));
  }
  {
    // The engine reads these when the row runs, after this function returned.
    static const int32_t rec[4] = {1, 2, 3, 0};
    add(Invoke(1012, 0, 0, const_cast<int32_t*>(rec))
            .Posts({DataOf(C, "AutoEnc", 4046, rec), DataOf(R, "JitterEx", 4046, rec)}));
    static const int32_t live[4] = {1, 2, 3, 1};
    add(Invoke(1012, 0, 0, const_cast<int32_t*>(live))
            .Posts(Join({FormatPosts(48000, 2), CodecPosts(4106),
                         {DataOf(C, "AutoEnc", 4046, live), DataOf(R, "JitterEx", 4046, live)}})));
  }
  add(Invoke(1013, reinterpret_cast<intptr_t>(L"/tmp/h\u00e9.wav"))
          .Posts({Data(C, "AudCapHookRec", 4018, "/tmp/h\xc3\xa9.wav", 12)}));
  add(Invoke(1013));
  {
    static int32_t type = 3;
    const int32_t rec[4] = {0, 3, 0, 0};
    add(Invoke(1014, 0, 0, &type).Posts({DataOf(R, "JitterEx", 4047, rec)}));
    add(Invoke(1014).Returns(-1));
  }
  add(Invoke(1015, 500).Posts({DataOf(C, "AudCap", 4019, int32_t{500})}));
  add(Invoke(1016, 1).Posts({Bool(C, "CapMix", 4003, true)}).After([](TestEngine& e) {
    EXPECT_EQ(1, St(e).capMixOn);
  }));
  add(Invoke(1017, 1).Posts({Bool(C, "AudCapDs", 4015, true)}));
  add(Invoke(1018));
  add(Invoke(1018).Returns(201).Before([](TestEngine& e) {
    platform::sound::Card().RemoveAllEndpoints();
    e.GetDeviceManager()->InvalidateDeviceLists();
  }));
}

void CommandRows2000To3008(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  add(Invoke(2000, 1, 0, g_out).Posts({Bool(C, "AutoEnc", 4039, true)}).After([](TestEngine&) {
    EXPECT_EQ(1, g_out[0]);
  }));
  add(Invoke(2001, 3, 0, g_bytes).After([](TestEngine& e) { EXPECT_EQ(3u, e.GetCtx()->GetPlayBuffer()->size()); }));
  add(Invoke(2002, 7, 0, g_out).Posts({Int2(C, "AutoEnc", 4040, 7, 0)}));
  add(Invoke(2003, 1).Posts({Bool(R, "rec", 4031, true)}).After([](TestEngine& e) {
    EXPECT_EQ(1, St(e).recordingFlag);
  }));
  {
    static int32_t v = -5;
    add(Invoke(2004, 0, 0, &v).Posts({Int2(R, "rec", 5003, -5, -1)}));
    add(Invoke(2004));
  }
  add(Invoke(3000, 60000, 3, g_out).Posts(Join({{Int2(C, "NetSink", 5004, 60000, 0)}, MicPosts(true)})).After([](TestEngine& e) {
    EXPECT_EQ(1, St(e).recModeRunning);
    EXPECT_EQ(1, St(e).micOn);
  }));
  add(Invoke(3001, 2).Posts({Int2(C, "NetSink", 5005, 2, 0)}));
  add(Invoke(3002).Before([](TestEngine& e) { St(e).recModeRunning = 1; }).After([](TestEngine& e) {
    EXPECT_EQ(0, St(e).recModeRunning);
  }));
  add(Invoke(3004, 4, 1).Posts({Int2(U, "ThreadUtil", 5006, 4, 0), Int2(R, "JitterEx", 5006, 4, 0)}));
  add(Invoke(3005, 2).Returns(1009));
  add(Invoke(3005, 2)
          .Before([](TestEngine& e) { St(e).recModeRunning = 1; })
          .Posts(Join({{Int2(C, "NetSink", 5007, 2, 0)}, MicPosts(false)}))
          .After([](TestEngine& e) { EXPECT_EQ(1, St(e).recModeRunning); }));
  {
    const uint8_t rec[2] = {3, 1};  // level 3, percent 100: always reported
    add(Invoke(3008, 0x0364)
            .Posts({DataOf(U, "ThreadUtil", 5010, rec), DataOf(C, "micdataprocess", 5010, rec),
                    DataOf(C, "autoenc", 5010, rec), DataOf(R, "autodec", 5010, rec)})
            .After([](TestEngine& e) {
              EXPECT_EQ(1, St(e).statEnabled);
              EXPECT_EQ(3, St(e).statLevel);
            }));
  }
}

void CommandRows5000To5021(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  add(Invoke(5000, 0, 0, const_cast<char*>("/tmp/dumps")).After([](TestEngine& e) {
    char folder[64];
    ASSERT_TRUE(St(e).GetDumpFolder(folder, sizeof folder));
    EXPECT_STREQ("/tmp/dumps", folder);
  }));
  add(Invoke(5000, 1, 1, const_cast<char*>("NoSuchNode")));
  add(Invoke(5002, 1212, 0, g_bytes).After([](TestEngine&) {
    int32_t w[303];
    std::memcpy(w, g_bytes, sizeof w);
    EXPECT_EQ(800, w[0]);         // received over the channels that reported (2 and 6)
    EXPECT_EQ(8, w[1]);           // lost
    EXPECT_EQ(90, w[3]);          // the mean of the non-zero delays
    EXPECT_EQ(8, w[13]);          // the long arrival gaps
    EXPECT_EQ(60, w[14 + 2]);     // channel 2's delay
    EXPECT_EQ(2, w[22 + 2]);      // lost, received per channel
    EXPECT_EQ(600, w[30 + 6]);
    EXPECT_EQ(5, w[70 + 3 * 2 + 1]);
    EXPECT_EQ(6, w[119 + 9 * 6 + 3 * 2]);
    EXPECT_EQ(8, w[238 + 8 * 6 + 7]);
    EXPECT_EQ(0, w[30 + 5]);      // a channel without a record stays 0
    EXPECT_EQ(150, w[302]);       // the average sent packet size
  }));
  add(Invoke(5002, 1211, 0, g_bytes).Returns(-1));
  add(Invoke(5002, 1212).Returns(-1));
  add(Invoke(5003, 1000).Posts({Int64(R, "AudRnd", 4009, 1000)}).After([](TestEngine& e) {
    EXPECT_EQ(1000, St(e).speakerVolume);
    EXPECT_EQ(1000, e.GetCtx()->GetRenderVolume());
  }));
  add(Invoke(5003, -1).After([](TestEngine& e) { EXPECT_EQ(0, St(e).speakerVolume); }));
  add(Invoke(5004, 24000).Posts({Int64(C, "AutoEnc", 4013, 24000)}).After([](TestEngine& e) {
    EXPECT_EQ(24000, St(e).bitrate);
  }));
  add(Invoke(5005, 4102).Posts(CodecPosts(4102)).After([](TestEngine& e) { EXPECT_EQ(4102, St(e).codec); }));
  add(Invoke(5006, 16000, 1).Posts(FormatPosts(16000, 1)).After([](TestEngine& e) {
    EXPECT_EQ(16000, St(e).captureRate);
    EXPECT_EQ(16000, St(e).renderRate);
    EXPECT_EQ(1, St(e).captureChannels);
    EXPECT_EQ(1, St(e).renderChannels);
  }));
  add(Invoke(5007, 5, 0, const_cast<char*>("a.wav"))
          .Posts({Data(C, "AutoEnc", 5014, "a.wav", 5), Bool(C, MDP, 5014, true), Bool(C, "AudioKeyVoice", 5014, true)}));
  add(Invoke(5008, 1).Posts({Bool(C, "AutoEnc", 5015, true), Bool(C, MDP, 5015, true), Bool(C, "AudioKeyVoice", 5015, true)}));
  add(Invoke(5010).Before([](TestEngine& e) {
    const int16_t pcm[4] = {1000, -1000, 1000, -1000};
    e.GetCtx()->GetCaptureMeter()->UpdateMeter(pcm, sizeof pcm);
  }));
  add(Invoke(5010).Returns(1800).Before([](TestEngine& e) {
    const int16_t pcm[4] = {1000, -1000, 1000, -1000};
    e.GetCtx()->GetCaptureMeter()->UpdateMeter(pcm, sizeof pcm);
    St(e).micOn = 1;
  }));
  add(Invoke(5011).Before([](TestEngine& e) {
    const int16_t pcm[4] = {1000, -1000, 1000, -1000};
    e.GetCtx()->GetOutputMeter()->UpdateMeter(pcm, sizeof pcm);
  }));
  add(Invoke(5011).Returns(1800).Before([](TestEngine& e) {
    const int16_t pcm[4] = {1000, -1000, 1000, -1000};
    e.GetCtx()->GetOutputMeter()->UpdateMeter(pcm, sizeof pcm);
    St(e).speakerOn = 1;
  }));
  add(Invoke(5012, 7, 0));
  add(Invoke(5013, 32, 0, g_bytes));
  add(Invoke(5013, 31, 0, g_bytes).Returns(-1));
  {
    static int32_t count;
    static float ratio;
    static void* ptrs[2] = {&count, &ratio};
    add(Invoke(5014, 0, 0, ptrs).After([](TestEngine&) {
      EXPECT_EQ(1500, count);
      EXPECT_FLOAT_EQ(0.5f, ratio);
    }));
    add(Invoke(5014).Returns(-1));
  }
  add(Invoke(5015, 248, 1, g_bytes)
          .Before([](TestEngine& e) {
            e.CountReportResult(0);
            e.CountReportResult(3);
            e.CountReportResult(-1);
          })
          .After([](TestEngine& e) {
            int32_t w[62];
            std::memcpy(w, g_bytes, sizeof w);
            EXPECT_EQ(11, w[0]);
            EXPECT_EQ(33, w[2]);
            EXPECT_EQ(2, w[8]);
            EXPECT_EQ(1, w[9]);
            EXPECT_EQ(77, w[10]);
            EXPECT_EQ(100, w[11]);
            EXPECT_EQ(107, w[18]);
            e.Invoke(5015, 248, 0, g_bytes);  // the reset zeroed the report counters
            std::memcpy(w, g_bytes, sizeof w);
            EXPECT_EQ(0, w[8] + w[9]);
          }));
  add(Invoke(5015, 247, 0, g_bytes).Returns(-1));
  add(Invoke(5016, 1).Posts({Bool(C, MDP, 4022, false)}));
  add(Invoke(5016, 0).Posts({Bool(C, MDP, 4022, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).vadOn); }));
  add(Invoke(5017, 1001).Returns(-1));
  add(Invoke(5017, 1000).Posts({DataOf(C, MDP, 4032, 10.0f)}).After([](TestEngine& e) {
    EXPECT_FLOAT_EQ(10.0f, St(e).micBoost);
  }));
  add(Invoke(5018, 0, 0, kPtr).Posts({Ptr(R, "AutoDec", 5022, kPtr)}));
  add(Invoke(5019, 32, 0, g_bytes).After([](TestEngine&) {
    float f[8];
    std::memcpy(f, g_bytes, sizeof f);
    EXPECT_FLOAT_EQ(1.0f, f[0]);
    EXPECT_FLOAT_EQ(8.0f, f[7]);
  }));
  add(Invoke(5019, 31, 0, g_bytes).Returns(-1));
  add(Invoke(5020, 2304, 0, g_bytes).After([](TestEngine&) {
    int32_t w[576];
    std::memcpy(w, g_bytes, sizeof w);
    constexpr int kWords = static_cast<int>((sizeof(JBRunInfo) + 3) / 4);
    EXPECT_EQ(11, w[0 * 8 + 1]);  // channel 1's first word
    EXPECT_EQ(0, w[0 * 8 + 0]);
    EXPECT_EQ(4102, w[(kWords - 1) * 8 + 1]);
    EXPECT_EQ(500, w[kWords * 8]);  // the running sum of received
  }));
  add(Invoke(5020, 2303, 0, g_bytes).Returns(-1));
  add(Invoke(5021, 224, 0, g_bytes).After([](TestEngine&) {
    int32_t w[8][7];
    std::memcpy(w, g_bytes, sizeof w);
    EXPECT_EQ(36, w[3][6]);
    EXPECT_EQ(0, w[5][0]);  // a channel whose read failed stays zero
  }));
  add(Invoke(5021, 223, 0, g_bytes).Returns(-1));
}

void CommandRows6000To6400(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  add(Invoke(6000, 0, 0, const_cast<char*>("music.mp3"))
          .Calls({"EnableBgmSource 0 0", "SetBgmPath music.mp3", "SetBgmNativePlay 1"}));
  add(Invoke(6000, 0, 0, const_cast<char*>("next.mp3"))  // later paths only replace the file
          .Before([](TestEngine& e) { e.Invoke(6000, 0, 0, const_cast<char*>("music.mp3")); })
          .Calls({"SetBgmPath next.mp3"}));
  add(Invoke(6000).Calls({}));
  add(Invoke(6001, 1)
          .Posts({Bool(C, MDP, 5056, true), Bool(C, MDP, 4036, false), Bool(C, MDP, 4022, false),
                  Int64(C, "AutoEnc", 4013, 32000), Int64(C, MDP, 5057, 2), Int64(C, MDP, 5058, 30)})
          .Calls({"EnableEncode 1", "SetBgmMixed 1"})
          .After([](TestEngine& e) { EXPECT_TRUE(e.IsBgmMode()); }));
  add(Invoke(6001, 0)
          .Posts({Bool(C, MDP, 5056, true), Bool(C, MDP, 4036, true), Bool(C, MDP, 4022, true),
                  Int64(C, "AutoEnc", 4013, 32000), Int64(C, MDP, 5057, 5), Int64(C, MDP, 5058, 12)})
          .Calls({"SetBgmMixed 0"}));
  add(Invoke(6002, 1).Calls({"PauseBgm 1"}));
  add(Invoke(6003, 1).Calls({"SetBgmNativePlay 1"}));
  add(Invoke(6004, 50).Posts({Int64(C, "AudCapPlayBGM", 5029, 50)}));
  add(Invoke(6005).Returns(3));
  add(Invoke(6006, 0, 0, &g_float).After([](TestEngine&) { EXPECT_FLOAT_EQ(0.375f, g_float); }));
  add(Invoke(6006).Returns(-1));
  add(Invoke(6008, 1).Calls({"SetCaptureProcessing 1"}));
  add(Invoke(6009, 0, 0, kPtr).Calls({"SetNodeNotify"}));
  add(Invoke(6010, 0).Calls({"EnableEncode 0"}));
  add(Invoke(6011, 1).Calls({"EnableCapTap 1"}));
  add(Invoke(6012, 1).Posts({Bool(C, "AudCap", 5032, true)}));
  add(Invoke(6013, 0).Posts({Bool(C, "AudCap", 5033, false)}));
  add(Invoke(6100, 60000).Posts({Int2(C, "AutoEnc", 5018, 60000, 0)}));
  {
    const int32_t cap[2] = {16000, 1}, rnd[2] = {48000, 2};
    add(Invoke(6101, 16000, 1).Posts({DataOf(C, "AudCap", 4004, cap)}).After([](TestEngine& e) {
      EXPECT_EQ(16000, St(e).captureRate);
      EXPECT_EQ(1, St(e).captureChannels);
    }));
    add(Invoke(6102, 48000, 2)
            .Posts({DataOf(C, "ResamplePrep", 4004, rnd), DataOf(R, "AudRnd", 4004, rnd), DataOf(C, "Pack", 4004, rnd)})
            .After([](TestEngine& e) {
              EXPECT_EQ(48000, St(e).renderRate);
              EXPECT_EQ(2, St(e).renderChannels);
            }));
  }
  add(Invoke(6104, 1).Posts({Bool(C, MDP, 5019, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).hwlCtlOn); }));
  add(Invoke(6107, 1).Posts({Bool(C, MDP, 4022, false), Bool(C, "AudCapLoopBack", 4017, true)}).After([](TestEngine& e) {
    EXPECT_TRUE(e.IsLoopbackEnabled());
    EXPECT_EQ(1, St(e).loopbackNodeOn);
  }));
  add(Invoke(6108, 1).Posts({Bool(C, MDP, 4023, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).pitchVadOn); }));
  add(Invoke(6109, 0, 0, kPtr).Calls({"SetRsttNotify"}));
  add(Invoke(6110, 4)
          .Posts({Bool(C, MDP, 5035, false), Bool(C, MDP, 5037, true), Int64(C, MDP, 5038, 9), Int64(C, MDP, 5039, 0)})
          .After([](TestEngine& e) { EXPECT_EQ(4, e.GetVoiceEffectsMode()); }));
  add(Invoke(6111).Returns(1));
  add(Invoke(6112, 1).Posts({Bool(R, "AudRnd", 5035, true)}));
  add(Invoke(6113, 3).Posts({Int64(R, "AudRnd", 5036, 3)}));
  add(Invoke(6114).Returns(2));
  add(Invoke(6115, 1).Calls({"UpdateJoinRoomStat 1"}));
  add(Invoke(6116, 32, 0, g_bytes).After([](TestEngine&) {
    uint32_t h[8];
    std::memcpy(h, g_bytes, sizeof h);
    EXPECT_EQ(140u, h[7]);
  }));
  add(Invoke(6116, 31, 0, g_bytes).Returns(-1));
  add(Invoke(6200, 1).Posts({Bool(C, MDP, 4021, false), Bool(C, MDP, 4036, false), Bool(C, "AudCap", 5044, true)}));
  add(Invoke(6201, 48000));
  add(Invoke(6202, 1).Posts({Bool(C, MDP, 5020, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).hwlCtlOn); }));
  add(Invoke(6203, 1).Posts({Bool(C, MDP, 4025, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).preAgcOn); }));
  add(Invoke(6300, 1).Posts({Bool(C, MDP, 4026, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).agcSwitchOn); }));
  add(Invoke(6400, 1));
}

void CommandRows7000To8616(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  add(Invoke(7000, 1).Posts({Bool(C, "FecWrap", 5045, true), Bool(V, "FecUnWrap", 5045, true)}));
  add(Invoke(7001, 3).Posts({Int2(C, "FecWrap", 5046, 3, 0)}));
  add(Invoke(7100, 1));
  add(Invoke(8000).Returns(6));
  add(Invoke(8100, 1));
  add(Invoke(8200, 1).Posts({Bool(C, MDP, 5053, true)}));
  add(Invoke(8201, 1).Posts({Bool(C, MDP, 5054, true)}));
  add(Invoke(8202, 1).Posts({Bool(C, MDP, 5055, true)}));
  add(Invoke(8203, 1).Posts({Bool(C, MDP, 5056, true)}));
  add(Invoke(8204, 7).Posts({Int64(C, MDP, 5057, 7)}));
  add(Invoke(8205, -3).Posts({Int64(C, MDP, 5058, -3)}));
  add(Invoke(8400));
  add(Invoke(8401).Returns(4));
  add(Invoke(8500, 4).Returns(-1));
  add(Invoke(8500, -1).Returns(-1));
  add(Invoke(8500, 2).Posts({Int64(C, MDP, 5065, 2)}));
  add(Invoke(8510, 0).Returns(-1));
  add(Invoke(8510, 6).Returns(-1));
  add(Invoke(8510, 3).Posts({Int64(C, MDP, 5072, 3)}));
  add(Invoke(8511, 12, 0, g_bytes).After([](TestEngine&) {
    int32_t w[3];
    std::memcpy(w, g_bytes, sizeof w);
    EXPECT_EQ(3, w[2]);
  }));
  add(Invoke(8511, 11, 0, g_bytes).Returns(-1));
  add(Invoke(8512).Returns(5));
  add(Invoke(8513, 2).Returns(-1));
  add(Invoke(8513, 1).Posts({Int64(C, MDP, 5076, 1)}));
  add(Invoke(8600, 1).Posts({Bool(C, "AudCap", 5069, true)}));
  add(Invoke(8600, 1).Posts({Bool(C, "AudCap", 5069, false)}).Before([](TestEngine& e) {
    Init3AConfigRecord(&g_cfg);
    g_cfg.words[48] = 0;  // the configuration overrides the caller
    e.SetConfigData(&g_cfg);
  }));
  add(Invoke(8610, 30).Returns(-1).After([](TestEngine& e) { EXPECT_EQ(0, St(e).packetFrames); }));
  add(Invoke(8610, 60).Posts({Int2(C, "Pack", 4006, 3, 0)}).After([](TestEngine& e) { EXPECT_EQ(3, St(e).packetFrames); }));
  {
    const int32_t rnd[2] = {48000, 2};
    add(Invoke(8612, 48000, 2)
            .Posts(Join({{DataOf(C, "ResamplePrep", 4004, rnd), DataOf(R, "AudRnd", 4004, rnd), DataOf(C, "Pack", 4004, rnd)},
                         CodecPosts(4102),
                         {Int64(C, "AutoEnc", 4013, 40000), DataOf(C, MDP, 5074, rnd)}})));
    add(Invoke(8612, 48000, 2).Returns(-1).Before([](TestEngine& e) { St(e).mode = 1; }).After([](TestEngine& e) {
      EXPECT_EQ(4106, St(e).codec);
      EXPECT_EQ(0, St(e).renderRate);
    }));
  }
  add(Invoke(8613, 4, 0, g_bytes).Returns(-1).Calls({}));
  add(Invoke(8614, 0, 0, kPtr).Returns(-1).Calls({}));
  add(Invoke(8615, 1).Returns(-1).Calls({}));
  add(Invoke(8616).Returns(0));
  {
    auto wwise = [](TestEngine& e) {
      Init3AConfigRecord(&g_cfg);
      g_cfg.words[49] = 1;
      e.SetConfigData(&g_cfg);
    };
    add(Invoke(8613, 4, 0, g_bytes).Before(wwise).Calls({"WriteExternalFarEnd 4"}));
    add(Invoke(8614, 0, 0, kPtr).Before(wwise).Calls({"SetExternalPlayer"}));
    add(Invoke(8615, 1).Before(wwise).Calls({"EnableExternalPlayer 1"}));
    add(Invoke(8616).Returns(1).Before(wwise));
  }
}

void CommandRows8620To9007(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  add(Invoke(8620, 1).Posts({Bool(C, MDP, 4021, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).nsOn); }));
  add(Invoke(8621, 1).Posts({Bool(C, MDP, 4022, true)}));
  add(Invoke(8622, 1).Posts({Bool(C, MDP, 4024, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).agcOn); }));
  add(Invoke(8630, 1).Posts({Bool(R, "PostProcess", 5073, true), Bool(R, "AudRnd", 5073, true)}));
  add(Invoke(8631, 1).Posts({Bool(R, "PostProcess", 5077, true)}));
  add(Invoke(8632, 1).Posts({Bool(C, MDP, 5075, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).vadOn); }));
  add(Invoke(8701, 0, 0, const_cast<int32_t*>(kRtcp))
          .Posts({Bool(C, MDP, 5056, true), Bool(C, MDP, 4022, false), Int64(C, MDP, 5065, 2),
                  Int64(C, "AutoEnc", 4013, 40000), Bool(C, "FecWrap", 5045, true), Bool(V, "FecUnWrap", 5045, true)})
          .After([](TestEngine& e) { EXPECT_EQ(40000, e.GetRealTimeBitrate()); }));
  add(Invoke(8701, 0, 0, const_cast<int32_t*>(kRtcp))
          .Before([](TestEngine& e) { St(e).mode = 1; })  // outside real-time mode the rate is only kept
          .Posts({Bool(C, MDP, 5056, true), Bool(C, MDP, 4022, false), Int64(C, MDP, 5065, 2),
                  Bool(C, "FecWrap", 5045, true), Bool(V, "FecUnWrap", 5045, true)}));
  add(Invoke(8701));
  add(Invoke(8702, 36, 0, g_bytes).After([](TestEngine&) {
    int32_t w[9];
    std::memcpy(w, g_bytes, sizeof w);
    EXPECT_EQ(28, w[0]);
    EXPECT_EQ(28 + 8 * 8, w[8]);
  }));
  add(Invoke(8702, 35, 0, g_bytes).Returns(-1));
  add(Invoke(8703, 1).Posts({Bool(C, MDP, 4036, true)}).After([](TestEngine& e) { EXPECT_EQ(1, St(e).aecOn); }));
  add(Invoke(8704, 1).Posts({Bool(C, "AudCap", 5080, true)}));
  add(Invoke(8705, 0, 0, kPtr).Posts({Ptr(R, "JitterEx", 5082, kPtr)}));
  add(Invoke(8706, 0, 0, kPtr).Posts({Ptr(C, "AutoEnc", 5086, kPtr)}));
  add(Invoke(8707, 1).Posts({Bool(C, "AudioKeyVoice", 5085, true)}).After([](TestEngine& e) { EXPECT_TRUE(e.IsKeyVoiceOn()); }));
  add(Invoke(8708, 4, 0, const_cast<char*>("/kws")).Posts({Data(C, "AudioKeyVoice", 5089, "/kws", 4)}));
  add(Invoke(8708, 600, 0, g_bytes).Returns(-1));
  add(Invoke(8709, 0, 0, kPtr).Posts({Ptr(C, "AutoEnc", 5016, kPtr), Bool(C, MDP, 5014, true)}));
  add(Invoke(8710).Posts({Int(C, "AutoEnc", 5017, 0), Bool(C, MDP, 5015, true)}));
  add(Invoke(8711, 2).Posts({Int64(R, "PostProcess", 5079, 2)}));
  add(Invoke(8800, 3, 0, const_cast<char*>("/df")).Posts({Data(C, "AudioKeyVoice", 5090, "/df", 3)}));
  add(Invoke(9002, 1).Posts({Bool(C, "AudioKeyVoice", 5095, true)}));
  add(Invoke(9003).Posts({Bool(U, "ThreadUtil", 5097, true)}));
  add(Invoke(9005, 1).Posts({Bool(C, "ThreadCapture", 5105, true)}));
  add(Invoke(9006, 3, 0, const_cast<char*>("/ns")).Posts({Data(C, MDP, 5108, "/ns", 3)}));
  add(Invoke(9007, 0, 0, const_cast<char*>("file-1")).Calls({"StartUpCivilVoice file-1"}));
  add(Invoke(9007).Returns(-1));
  add(Invoke(4242, 1, 1, kPtr).Calls({}));
}

std::vector<Row> CommandRows() {
  std::vector<Row> rows;
  CommandRows1001To1018(rows);
  CommandRows2000To3008(rows);
  CommandRows5000To5021(rows);
  CommandRows6000To6400(rows);
  CommandRows7000To8616(rows);
  CommandRows8620To9007(rows);
  return rows;
}

void SetterRowsSwitches(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  static TraceKey key("JoinRoom", 5);

  add(Row("EnableSpeaker(key, true)", [](TestEngine& e) { return e.EnableSpeaker(&key, true); })
          .Posts({Trace(R, "AudRnd", 4002, true, "JoinRoom", 5), Trace(V, "Dmx", 4002, true, "JoinRoom", 5),
                  Trace(R, "JitterEx", 4002, true, "JoinRoom", 5), Trace(R, "PlayMix", 4002, true, "JoinRoom", 5),
                  Bool(R, "PostProcess", 4002, true)})
          .Calls({"UpdateEnableSpkStat 1"})
          .After([](TestEngine& e) { EXPECT_TRUE(e.IsSpeakerEnabled()); }));
  add(Row("EnableSpeaker(false) while off", [](TestEngine& e) { return e.EnableSpeaker(nullptr, false); }).Calls({}));
  add(Row("EnableMic(true)", [](TestEngine& e) { return e.EnableMic(nullptr, true); }).Posts(MicPosts(true)).After([](TestEngine& e) {
    EXPECT_TRUE(e.IsMicEnabled());
    EXPECT_EQ(1, St(e).capMixOn);
  }));
  add(Row("EnableMic(false) while off", [](TestEngine& e) { return e.EnableMic(nullptr, false); }).Posts(MicPosts(false)));
  add(Row("SetPacketSpan(50)", [](TestEngine& e) { return e.SetPacketSpan(50); })
          .Posts({Int2(C, "Pack", 4006, 2, 0)})
          .After([](TestEngine& e) { EXPECT_EQ(2, St(e).packetFrames); }));
  add(Row("SetPacketSpan(19)", [](TestEngine& e) { return e.SetPacketSpan(19); }).Posts({Int2(C, "Pack", 4006, 0, 0)}));
  add(Row("SetMemberId(7)", [](TestEngine& e) { return e.SetMemberId(7); })
          .Posts({Int2(C, "Pack", 4005, 7, 0), Int2(C, "CapMix", 4005, 7, 0), Int2(C, "AutoEnc", 4005, 7, 0)})
          .After([](TestEngine& e) { EXPECT_EQ(7, St(e).ownMemberId); }));
  struct Mirror {
    const char* name;
    int (CEngine::*set)(bool);
    bool (CEngine::*get)();
    int cmd;
  };
  const Mirror mirrors[] = {
      {"EnableVAD", &CEngine::EnableVAD, &CEngine::IsVADEnabled, 4022},
      {"EnablePitchVAD", &CEngine::EnablePitchVAD, &CEngine::IsPitchVADEnabled, 4023},
      {"EnableAGC", &CEngine::EnableAGC, &CEngine::IsAGCEnabled, 4024},
      {"EnablePreAGC", &CEngine::EnablePreAGC, &CEngine::IsPreAGCEnabled, 4025},
      {"EnableAgcSwitch", &CEngine::EnableAgcSwitch, &CEngine::IsAgcSwitchEnabled, 4026},
      {"EnableNS", &CEngine::EnableNS, &CEngine::IsNSEnabled, 4021},
      {"EnableAEC", &CEngine::EnableAEC, &CEngine::IsAECEnabled, 4036},
      {"EnableHwlCtl", &CEngine::EnableHwlCtl, &CEngine::IsHwlCtlEnabled, 5019},
      {"EnableHwlCtlPro", &CEngine::EnableHwlCtlPro, &CEngine::IsHwlCtlEnabled, 5020},
      {"EnableHighFilter", &CEngine::EnableHighFilter, &CEngine::IsHighFilterEnabled, 5043},
  };
  for (const Mirror& m : mirrors) {
    add(Row(std::string(m.name) + "(true)", [m](TestEngine& e) { return (e.*m.set)(true); })
            .Posts({Bool(C, MDP, m.cmd, true)})
            .After([m](TestEngine& e) { EXPECT_TRUE((e.*m.get)()); }));
  }
  add(Row("EnableLumochatMode(true)", [](TestEngine& e) { return e.EnableLumochatMode(true); }).Posts({Bool(C, MDP, 5056, true)}));
  add(Row("SetHeadSetState(2)", [](TestEngine& e) { return e.SetHeadSetState(2); }).Posts({Bool(C, "AudCap", 5047, true)}));
  add(Row("SetBluetoothState(0)", [](TestEngine& e) { return e.SetBluetoothState(0); }).Posts({Bool(C, "AudCap", 5048, false)}));
}

void SetterRowsCodecAndFormat(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  add(Row("SetCodec(4098)", [](TestEngine& e) { return e.SetCodec(4098, 0); }).Posts(CodecPosts(4098)));
  add(Row("SetCodec(4098) with hook recording", [](TestEngine& e) { return e.SetCodec(4098, 0); })
          .Before([](TestEngine& e) { St(e).hookRecOn = 1; })
          .Posts(Join({CodecPosts(4098), {Bool(C, "AudCapHookRec", 4020, true)}})));
  add(Row("SetBitRate(24000)", [](TestEngine& e) { return e.SetBitRate(24000, 9); }).Posts({Int64(C, "AutoEnc", 4013, 24000)}));
  add(Row("SetAudioFormat(16000, 1)", [](TestEngine& e) { return e.SetAudioFormat(16000, 1); }).Posts(FormatPosts(16000, 1)));
  add(Row("SetAudioFormat with music", [](TestEngine& e) { return e.SetAudioFormat(32000, 1); })
          .Before([](TestEngine& e) {
            e.Invoke(6001, 1, 0, nullptr);
            St(e).syncVideo = 1;
          })
          .Posts(FormatPosts(32000, 1, true))
          .After([](TestEngine& e) { EXPECT_EQ(0, St(e).syncVideo); }));
  add(Row("EnableLoopback(false) while off", [](TestEngine& e) { return e.EnableLoopback(false); }));
  add(Row("EnableLoopback(true) twice through a node",
          [](TestEngine& e) {
            e.SetLoopbackViaNode(true);
            e.EnableLoopback(true);
            return e.EnableLoopback(true);
          })
          .Posts({Bool(C, MDP, 4022, false), Bool(C, "AudCapLoopBack", 4017, true), Bool(C, MDP, 4022, false),
                  Bool(C, "AudCapLoopBack", 4017, true)}));
  add(Row("EnableLoopback(false) in hook mode",
          [](TestEngine& e) {
            e.SetLoopbackViaNode(true);
            e.SetHookRecMode(true);
            e.EnableLoopback(true);
            return e.EnableLoopback(false);
          })
          .Posts({Bool(C, MDP, 4022, false), Bool(C, "AudCapHookRec", 4016, true), Bool(C, "AudCapHookRec", 4016, false)})
          .After([](TestEngine& e) {
            EXPECT_FALSE(e.IsLoopbackEnabled());
            EXPECT_FALSE(e.IsHookRecActive());
            EXPECT_EQ(0, St(e).hookRecOn);
          }));
  add(Row("CheckStereoMix without a stereo-mix line", [](TestEngine& e) { return e.CheckStereoMix(); }).Returns(-1));
  {
    const int32_t delays[3] = {40, 100, 400};
    add(Row("SetJitterDelay(100, 40, 400)", [](TestEngine& e) { return e.SetJitterDelay(100, 40, 400); })
            .Posts({DataOf(R, "JitterEx", 4008, delays)}));
  }
}

void SetterRowsPlayback(std::vector<Row>& rows) {
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  add(Row("ResetJitter", [](TestEngine& e) { return e.ResetJitter(); }).Posts({Bool(R, "JitterEx", 4014, false)}));
  add(Row("StopPlayFile", [](TestEngine& e) { return e.StopPlayFile(); }).Posts({Int2(R, "JitterEx", 5051, 0, 0)}));
  add(Row("StopPlayData", [](TestEngine& e) { return e.StopPlayData(); }).Posts({Bool(U, "ThreadUtil", 4035, false)}));
  add(Row("PlayData(10 bytes)", [](TestEngine& e) { return e.PlayData(g_bytes, 10); })
          .Posts({Bool(U, "ThreadUtil", 4034, true)})
          .Calls({"OnOfflineNetVoice"})
          .After([](TestEngine& e) { EXPECT_EQ(10u, e.GetCtx()->GetPlayBuffer()->size()); }));
  add(Row("PlayData(60000 bytes) keeps the play data",
          [](TestEngine& e) {
            static std::vector<uint8_t> big(60000);
            return e.PlayData(big.data(), 60000);
          })
          .Posts({Bool(U, "ThreadUtil", 4034, true)})
          .After([](TestEngine& e) { EXPECT_EQ(nullptr, e.GetCtx()->GetPlayBuffer()); }));
  add(Row("PlayData(path, 0)", [](TestEngine& e) { return e.PlayData("x.mp3", 0); })
          .Posts({Data(R, "JitterEx", 5050, "x.mp3", 6)}));
  add(Row("EnableLoopRender(true)", [](TestEngine& e) { return e.EnableLoopRender(true); })
          .Posts({Bool(C, "NetSink", 4033, true)})
          .After([](TestEngine& e) {
            EXPECT_TRUE(e.IsLoopRenderEnabled());
            EXPECT_EQ(1, St(e).testMode);
          }));
  add(Row("SetHookRecPath(null)", [](TestEngine& e) { return e.SetHookRecPath(nullptr); }).Returns(-1));
  add(Row("SetNetworkSink", [](TestEngine& e) { return e.SetNetworkSink(static_cast<INetworkSink*>(kPtr)); })
          .Posts({Ptr(C, "NetSink", 5001, kPtr)}));
  add(Row("SetAndroidDevice", [](TestEngine& e) { return e.SetAndroidDevice(kPtr, 3); })
          .Posts({Ptr(R, "AudRndJava", 5002, kPtr).Id(3)}));
  add(Row("PlayTTSVoiceStart", [](TestEngine& e) { return e.PlayTTSVoiceStart(static_cast<ITTSQueue*>(kPtr)); })
          .Posts({Ptr(R, "JitterEx", 5110, kPtr).Id(7)}));
  add(Row("PlayTTSVoiceStop", [](TestEngine& e) { return e.PlayTTSVoiceStop(); }).Posts({Int(R, "JitterEx", 5111, 0).Id(7)}));
  add(Row("SetSpeakMode(3)", [](TestEngine& e) { return e.SetSpeakMode(3); }).After([](TestEngine& e) {
    EXPECT_EQ(3, St(e).speakMode);
    EXPECT_EQ(3, St(e).runInfo[kRunInfoSpeakMode]);
  }));
  add(Row("SetAudioSource(2, 3, 4)", [](TestEngine& e) { return e.SetAudioSource(2, 3, 4); }).After([](TestEngine& e) {
    EXPECT_EQ(2, e.GetDeviceConfig().words[1]);
    EXPECT_EQ(4, e.GetDeviceConfig().words[3]);
  }));
  add(Row("GetSyncState", [](TestEngine& e) { return e.GetSyncState(reinterpret_cast<int32_t*>(g_bytes)); })
          .Before([](TestEngine& e) {
            std::memset(g_bytes, 0xff, 84);
            St(e).syncVideo = 1;
          })
          .After([](TestEngine&) {
            int32_t w[21];
            std::memcpy(w, g_bytes, sizeof w);
            EXPECT_EQ(1, w[8]);
            EXPECT_EQ(0, w[0] + w[20]);
          }));
  add(Row("SetSaveVoice operations",
          [](TestEngine& e) {
            e.StartSaveVoice();
            e.SetRecSaveTs(12000);
            e.StartPlaySaveVoiceTs(640);
            EXPECT_EQ(35000, e.GetRecSaveTs());
            EXPECT_EQ(4321, e.GetSaveVoicePlayWord());
            return e.StopSaveVoice();
          })
          .Calls({"StartSaveVoice", "SetRecSaveTs 12000", "SetFileSeek 0 640", "StopSaveVoice"}));
  add(Row("SetVoiceEffectsMode(-1)", [](TestEngine& e) { return e.SetVoiceEffectsMode(-1); })
          .Posts({Bool(C, MDP, 5035, false), Bool(C, MDP, 5037, false)})
          .After([](TestEngine& e) { EXPECT_EQ(-1, e.GetVoiceEffectsMode()); }));
  add(Row("SetVoiceEffectsMode in speech-to-text mode", [](TestEngine& e) { return e.SetVoiceEffectsMode(4); })
          .Before([](TestEngine& e) { St(e).mode = 3; })
          .Posts({Int64(C, "AutoEnc", 5037, 4)}));
}

std::vector<Row> SetterRows() {
  std::vector<Row> rows;
  SetterRowsSwitches(rows);
  SetterRowsCodecAndFormat(rows);
  SetterRowsPlayback(rows);
  return rows;
}

class EngineCommands : public EngineTest {
 protected:
  // Each row runs on a fresh card and engine.
  void Run(std::vector<Row> rows) {
    for (Row& row : rows) {
      SCOPED_TRACE(row.name);
      engine.reset();
      CardFixture::TearDown();
      CardFixture::SetUp();
      MakeEngine();
      if (row.before) row.before(*engine);
      TakePosts();
      TakeCalls();
      EXPECT_EQ(row.result, row.call(*engine));
      EXPECT_EQ(Texts(row.posts), TakePosts());
      if (row.checkCalls) {
        EXPECT_EQ(row.calls, TakeCalls());
      }
      if (row.after) row.after(*engine);
    }
  }
};

TEST_F(EngineCommands, EveryInvokeCommand) { Run(CommandRows()); }

TEST_F(EngineCommands, EverySetter) { Run(SetterRows()); }

}  // namespace
}  // namespace nvtest
