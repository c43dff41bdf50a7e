// Fixtures of the engine object tests: a scripted graph that records every command posted to its
// four queues (and the direct calls the engine makes), an engine whose buffer pool can be starved,
// and expectations written as the record each command must be.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/libinterface/engine_object.h"
#include "tests/device/device_fixtures.h"

namespace nvtest {

using ZorvanKiv::EngineQueue;

const char* QueueName(EngineQueue q);

// One command as it reached a queue: "render JitterEx#7 5110 ptr=0x..". The parameter bytes are
// shown in hex up to the last byte that is not zero.
std::string Describe(EngineQueue q, const ZorvanKiv::EngineCmd& rec);

// An expected command, built the way the engine must build it.
struct Cmd {
  EngineQueue q;
  ZorvanKiv::EngineCmd rec;
  std::string Text() const { return Describe(q, rec); }
  Cmd& Id(int toId) {
    rec.toId = toId;
    return *this;
  }
};
Cmd Bool(EngineQueue q, const char* to, int cmd, bool v);
Cmd Int(EngineQueue q, const char* to, int cmd, int32_t v);
Cmd Int2(EngineQueue q, const char* to, int cmd, int32_t a, int32_t b);
Cmd Int64(EngineQueue q, const char* to, int cmd, int32_t v);
Cmd Data(EngineQueue q, const char* to, int cmd, const void* data, int length);
Cmd Ptr(EngineQueue q, const char* to, int cmd, const void* p);
// The speaker/microphone switch record: a trace key (name, id) and the flag, 264 bytes.
Cmd Trace(EngineQueue q, const char* to, int cmd, bool flag, const char* name = "", uint32_t id = 0);
template <typename T>
Cmd DataOf(EngineQueue q, const char* to, int cmd, const T& value) {
  return Data(q, to, cmd, &value, sizeof value);
}
std::vector<std::string> Texts(const std::vector<Cmd>& cmds);

// The scripted graph: posts are decoded and kept in order; direct calls are logged as text
// ("PushPacket member=7 kind=0 len=5", ...). Scripted answers come from the public fields.
class FakeGraph : public ZorvanKiv::IEngineGraph {
 public:
  struct Log {
    std::mutex mu;
    std::vector<std::string> posts;
    std::vector<std::string> calls;
  };
  explicit FakeGraph(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

  void SetCtx(ZorvanKiv::Ctx* ctx) override { Call("SetCtx"), m_ctx = ctx; }
  int Init() override { return Call("Init"), initResult; }
  int Start() override { return Call("Start"), startResult; }
  int Uninit() override { return Call("Uninit"), 0; }
  int Post(EngineQueue q, ZorvanKiv::CDatBuf* buf) override;

  int PushPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a6, int a7,
                 int kind, const void* ext, int extLength) override;
  int PushEos(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) override;
  int PushLocal(const void* data, int length, int kind) override;
  int SetRecordData(const void* data, int length, int memberId, int a6) override;
  void SetGraphNotify(CProcessingGraphNotify* notify) override { Call("SetGraphNotify"), (void)notify; }
  void EnableEncode(bool on) override { Call(std::string("EnableEncode ") + (on ? "1" : "0")); }
  void EnableBgmSource(int rate, int channels) override {
    Call("EnableBgmSource " + std::to_string(rate) + " " + std::to_string(channels));
  }
  void SetBgmPath(const char* path) override { Call(std::string("SetBgmPath ") + path); }
  void SetBgmNativePlay(bool on) override { Call(std::string("SetBgmNativePlay ") + (on ? "1" : "0")); }
  void SetBgmMixed(bool on) override { Call(std::string("SetBgmMixed ") + (on ? "1" : "0")); }
  void PauseBgm(bool pause) override { Call(std::string("PauseBgm ") + (pause ? "1" : "0")); }
  int GetBgmState() override { return bgmState; }
  void SetCaptureProcessing(bool on) override { Call(std::string("SetCaptureProcessing ") + (on ? "1" : "0")); }
  void SetNodeNotify(void*) override { Call("SetNodeNotify"); }
  void EnableCapTap(bool on) override { Call(std::string("EnableCapTap ") + (on ? "1" : "0")); }
  bool IsSpeaking() override { return speaking; }
  int GetVoiceIdentify() override { return voiceIdentify; }
  int GetHwState() override { return hwState; }
  int GetVadInfo(int32_t out[3]) override;
  int GetCaptureDeviceState() override { return captureState; }
  int GetRenderDeviceState() override { return renderState; }
  bool IsCaptureDeviceFlagSet() override { return captureDeviceFlag; }
  void SetRsttNotify(ZorvanKiv::IRSTTNotify* notify) override { Call(notify ? "SetRsttNotify" : "SetRsttNotify null"); }
  int StartUpCivilVoice(const char* id) override { return Call(std::string("StartUpCivilVoice ") + (id ? id : "null")), id ? 0 : -1; }
  int StopEncoderRecord() override { return Call("StopEncoderRecord"), 0; }
  int GetRecordRatio(int32_t* count, float* ratio) override;
  void UpdateJoinRoomStat(bool joined) override { Call(std::string("UpdateJoinRoomStat ") + (joined ? "1" : "0")); }
  void UpdateEnableSpkStat(bool on) override { Call(std::string("UpdateEnableSpkStat ") + (on ? "1" : "0")); }
  void OnOfflineNetVoice() override { Call("OnOfflineNetVoice"); }
  uint32_t GetAvgPacketSize(bool) override { return 150; }
  void GetMixHistogram(uint32_t out[8], bool) override;
  bool WriteExternalFarEnd(const void*, int bytes) override { return Call("WriteExternalFarEnd " + std::to_string(bytes)), true; }
  bool SetExternalPlayer(void*) override { return Call("SetExternalPlayer"), true; }
  bool EnableExternalPlayer(bool on) override { return Call(std::string("EnableExternalPlayer ") + (on ? "1" : "0")), true; }
  bool IsExternalPlayerSet() override { return true; }
  void SetPlayCallback(ZorvanKiv::PlayFinishedCallback) override { Call("SetPlayCallback"); }
  float GetMosVal(int channel, bool) override { return 1.0f + static_cast<float>(channel); }
  float GetLossRate(int channel) override { return lossRates[channel]; }
  int GetJBStat(int channel, int32_t out[7], bool) override;
  int GetJitterSummary(int channel, int32_t out[9]) override;
  int GetJitterSync(int channel, int32_t* memberId, int32_t* packets, uint32_t* syncTs) override;
  // Channels 2 and 6 report extended statistics, channel 1 its run information.
  int GetStatRecordEx(int channel, ZorvanKiv::JBStatRecordEx* out, bool reset) override;
  int GetRunInfo(int channel, ZorvanKiv::JBRunInfo* out, bool reset) override;
  int32_t GetNetSourceFigure(bool) override { return 77; }
  int32_t TakeJitterCounter(int channel, bool) override { return 100 + channel; }
  int GetEncodeStat(int32_t* bytes, int32_t* duration, int32_t* third, bool) override;
  void StartSaveVoice() override { Call("StartSaveVoice"); }
  void StopSaveVoice() override { Call("StopSaveVoice"); }
  void SetRecSaveTs(int ms) override { Call("SetRecSaveTs " + std::to_string(ms)); }
  int GetRecSaveTs() override { return 35000; }
  int GetFileReadBytes(int channel) override { return channel == 0 ? 4321 : -1; }
  void SetFileSeek(int channel, int offset) override { Call("SetFileSeek " + std::to_string(channel) + " " + std::to_string(offset)); }
  void SetRecDataNotify(ZorvanKiv::IRecDataNotify*) override { Call("SetRecDataNotify"); }

  int initResult = 0;
  int startResult = 0;
  int bgmState = 3;
  bool speaking = true;
  int voiceIdentify = 2;
  int hwState = 6;
  int captureState = 4;
  int renderState = 5;
  bool captureDeviceFlag = false;
  float lossRates[8] = {-1, 0.5f, -1, 0.25f, -1, -1, -1, -1};
  // Jitter channel 2 plays member 42 with 9 packets at sync time 777.
  int syncChannel = 2;
  ZorvanKiv::Ctx* m_ctx = nullptr;

 private:
  void Call(const std::string& text);
  std::shared_ptr<Log> m_log;
};

// An engine whose pool hands out only `budget` more buffers (-1: no limit).
class TestEngine : public ZorvanKiv::CEngine {
 public:
  TestEngine(std::unique_ptr<ZorvanKiv::IEngineGraph> graph, int osMajor)
      : ZorvanKiv::CEngine(std::move(graph), osMajor) {}
  int budget = -1;

 protected:
  int TakeBuffer(ZorvanKiv::CDatBuf** out) override {
    if (budget == 0) {
      *out = nullptr;
      return -1;
    }
    if (budget > 0) --budget;
    return ZorvanKiv::CEngine::TakeBuffer(out);
  }
};

// A recording notify of the facade's side: every forwarded event as "id p1 text".
class RecordingNotify : public ZorvanKiv::ISpeechNotify {
 public:
  int SpeechNotify(int eventId, int p1, intptr_t p2, int reserved) override;
  std::vector<std::string> Take();
  int result = 0;

 private:
  std::mutex m_mu;
  std::vector<std::string> m_events;
};

// A sound card with its default microphone and speaker, an engine on a scripted graph, and its
// recorded posts. The posts made by the constructor are dropped.
class EngineTest : public CardFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Builds a new engine (for another system version).
  void MakeEngine(int osMajor = 10);
  std::vector<std::string> TakePosts();
  std::vector<std::string> TakeCalls();

  std::shared_ptr<FakeGraph::Log> log;
  FakeGraph* graph = nullptr;
  std::unique_ptr<TestEngine> engine;
};

}  // namespace nvtest
