// Fixtures of the processing-node tests: a context with a status block and an event recorder,
// pooled PCM frames, command buffers, tones and levels.
#pragma once
#include <gtest/gtest.h>
#include <lame/lame.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/src/framework/aud_rnd.h"
#include "engine/src/framework/engine_cmd.h"
#include "engine/src/libinterface/engine_event_sink.h"
#include "tests/device/device_fixtures.h"

namespace proctest {

using ZorvanKiv::BufAlloc;
using ZorvanKiv::CDatBuf;
using ZorvanKiv::TNode;

class EventRecorder : public ZorvanKiv::IEngineEventSink {
 public:
  int32_t HandleEngineEvent(int32_t id, intptr_t p1, int32_t, intptr_t p2, int32_t) override {
    std::lock_guard<std::mutex> g(m_mu);
    events.push_back({id, static_cast<int>(p1), static_cast<int>(p2)});
    return 0;
  }
  struct Event {
    int id, p1, p2;
  };
  std::vector<Event> Of(int id) {
    std::lock_guard<std::mutex> g(m_mu);
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.id == id) out.push_back(e);
    return out;
  }
  std::vector<Event> events;

 private:
  std::mutex m_mu;
};

// A sine of `hz` at amplitude `amp`, `samples` frames of `channels` (same on every channel),
// starting at sample `start`.
inline std::vector<int16_t> Tone(double hz, int rate, size_t samples, int channels = 1, double amp = 8000,
                                 size_t start = 0) {
  std::vector<int16_t> v(samples * channels);
  for (size_t i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * (start + i) / rate));
  return v;
}

// Speech-like material whose level envelope has no period: syllables of pseudo-random length
// and loudness (from `seed`) over a gliding pitch with partials, with short pauses; the same on
// every channel.
inline std::vector<int16_t> Voice(int rate, int channels, double seconds, double pitch, uint32_t seed = 2024) {
  const size_t n = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> v(n * channels);
  auto Next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  double phase = 0;
  size_t syllableEnd = 0, syllableStart = 0;
  double loud = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i >= syllableEnd) {
      syllableStart = i + static_cast<size_t>(rate * 0.02 * Next());  // a short pause
      syllableEnd = syllableStart + static_cast<size_t>(rate * (0.08 + 0.25 * Next()));
      loud = 0.3 + 0.7 * Next();
    }
    const double t = static_cast<double>(i) / rate;
    phase += 2 * M_PI * (pitch + 50 * std::sin(2 * M_PI * 0.8 * t)) / rate;
    double env = 0;
    if (i >= syllableStart)
      env = loud * std::sin(M_PI * static_cast<double>(i - syllableStart) / static_cast<double>(syllableEnd - syllableStart));
    double s = 0;
    for (int k = 1; k <= 5; ++k) s += std::sin(k * phase + k * 0.7) / k;
    for (int c = 0; c < channels; ++c) v[i * channels + c] = static_cast<int16_t>(7000 * env * s);
  }
  return v;
}

inline double Rms(const int16_t* p, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(p[i]) * p[i];
  return n ? std::sqrt(s / n) : 0.0;
}
inline double Rms(const std::vector<int16_t>& v, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, v.size());
  return from < to ? Rms(v.data() + from, to - from) : 0.0;
}

// A render node for the nodes that ask one: it wants data while `hungry`, and is never open.
struct FakeRender : ZorvanKiv::CAudRnd {
  FakeRender() : CAudRnd("AudRndTest") {}
  int Init() override { return 0; }
  int Uninit() override { return 0; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool CanFillData() override { return hungry; }
  bool IsNeedFillData() override { return hungry; }
  int GetBufLen() override { return 0; }
  bool SetFormat(int, int) override { return true; }
  void EnableOutput(bool) override {}
  int WriteToDevice(const uint8_t*, int, int*, int) override { return 0; }
  int FillSilence(uint32_t) override { return 0; }
  int SetVolume(int) override { return 0; }
  bool hungry = true;
};

// A constant-rate MP3 of `seconds` of a 1 kHz tone at `amp`, stereo 44.1 kHz, made with LAME.
inline void WriteMp3(const std::string& path, double seconds, double amp) {
  lame_t l = lame_init();
  lame_set_in_samplerate(l, 44100);
  lame_set_out_samplerate(l, 44100);
  lame_set_num_channels(l, 2);
  lame_set_brate(l, 128);
  lame_set_VBR(l, vbr_off);
  lame_set_bWriteVbrTag(l, 0);
  lame_set_quality(l, 7);
  ASSERT_EQ(0, lame_init_params(l));
  std::vector<int16_t> pcm = Tone(1000, 44100, static_cast<size_t>(44100 * seconds), 2, amp);
  std::vector<unsigned char> out(pcm.size() * 2 + 16384);
  int n = lame_encode_buffer_interleaved(l, pcm.data(), static_cast<int>(pcm.size() / 2), out.data(),
                                         static_cast<int>(out.size()));
  ASSERT_GE(n, 0);
  int m = lame_encode_flush(l, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(l);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), n + std::max(m, 0));
}

class NodeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.reset(new ZorvanKiv::Ctx());
    ctx->SetParameterBlock(&status);
    ctx->SetEventSink(&events);
  }
  void TearDown() override { ctx.reset(); }

  // A pooled buffer holding pcm; the caller releases it.
  CDatBuf* Frame(const std::vector<int16_t>& pcm, int rate, int channels, uint32_t flags = 0) {
    CDatBuf* b = nullptr;
    pool.GetBuf(&b);
    b->SetData(pcm.data(), static_cast<int>(pcm.size() * 2));
    b->SetFormatPair(rate, channels);
    b->SetFlags(flags);
    return b;
  }
  std::vector<int16_t> Pcm(const CDatBuf* b) {
    std::vector<int16_t> v(static_cast<size_t>(b->Length() / 2));
    if (!v.empty()) std::memcpy(v.data(), b->Data(), v.size() * 2);
    return v;
  }
  // Runs node.Process on a frame and releases it; the result of Process.
  int Feed(TNode& node, const std::vector<int16_t>& pcm, int rate, int channels, uint32_t flags = 0) {
    CDatBuf* b = Frame(pcm, rate, channels, flags);
    int r = node.Process(b);
    b->Release();
    return r;
  }
  template <class Build>
  int Command(TNode& node, Build build) {
    CDatBuf* b = nullptr;
    pool.GetBuf(&b);
    build(b);
    int r = node.DoCmd(b);
    b->Release();
    return r;
  }
  int CmdBool(TNode& node, int id, const char* to, bool v) {
    return Command(node, [&](CDatBuf* b) { ZorvanKiv::BuildCmdBool(b, id, "engine", 0, to, 0, v ? 1 : 0); });
  }
  int CmdInt(TNode& node, int id, const char* to, int v) {
    return Command(node, [&](CDatBuf* b) { ZorvanKiv::BuildCmdInt(b, id, "engine", 0, to, 0, v); });
  }
  int CmdData(TNode& node, int id, const char* to, const void* data, int n) {
    return Command(node, [&](CDatBuf* b) { ZorvanKiv::BuildCmdData(b, id, "engine", 0, to, 0, data, n); });
  }
  int CmdFormat(TNode& node, const char* to, int rate, int channels) {
    int32_t v[2] = {rate, channels};
    return CmdData(node, 4004, to, v, sizeof(v));
  }

  ZorvanKiv::EngineStatus status;
  EventRecorder events;
  std::unique_ptr<ZorvanKiv::Ctx> ctx;
  BufAlloc pool;
};

}  // namespace proctest
