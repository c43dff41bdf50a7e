// Fixtures of the device tests: a reset virtual sound card on the manual clock, endpoints made
// to measure, and helpers that write render buffers and read capture buffers.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/framework/tnode.h"
#include "engine/src/utils/ctx.h"
#include "platform/sound/card.h"
#include "tests/support/test_support.h"

namespace nvtest {

class CardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    card().ResetToDefaults();
    card().SetManualNotifications(true);
  }
  void TearDown() override { card().ResetToDefaults(); }

  static platform::sound::SoundCard& card() { return platform::sound::Card(); }

  std::wstring AddEndpoint(platform::sound::Flow flow, const std::wstring& name,
                           const platform::sound::WaveFormat& mix = platform::sound::WaveFormat(),
                           std::vector<platform::sound::TopologyPart> topology = {}) {
    platform::sound::EndpointDesc d;
    d.flow = flow;
    d.name = name;
    d.mixFormat = mix;
    d.topology = std::move(topology);
    return card().AddEndpoint(d);
  }
  std::wstring AddSpeaker(const std::wstring& name, const platform::sound::WaveFormat& mix) {
    return AddEndpoint(platform::sound::Flow::kRender, name, mix);
  }
  std::wstring AddMic(const std::wstring& name, std::vector<platform::sound::TopologyPart> topology = {}) {
    return AddEndpoint(platform::sound::Flow::kCapture, name, platform::sound::WaveFormat(), std::move(topology));
  }
  static std::wstring DefaultSpeaker() {
    std::wstring id;
    card().GetDefaultEndpoint(platform::sound::Flow::kRender, platform::sound::Role::kConsole, &id);
    return id;
  }
  static std::wstring DefaultMic() {
    std::wstring id;
    card().GetDefaultEndpoint(platform::sound::Flow::kCapture, platform::sound::Role::kConsole, &id);
    return id;
  }
  static platform::sound::Guid GuidOf(const std::wstring& id) {
    platform::sound::EndpointInfo info;
    card().GetEndpoint(id, &info);
    return info.guid;
  }

  static std::unique_ptr<platform::sound::RenderBuffer> OpenRender(const std::wstring& id,
                                                                   const platform::sound::WaveFormat& f,
                                                                   uint32_t bytes) {
    platform::sound::Guid g = GuidOf(id);
    std::unique_ptr<platform::sound::PlaybackDevice> dev;
    std::unique_ptr<platform::sound::RenderBuffer> buf;
    if (card().OpenPlaybackDevice(&g, &dev) != platform::sound::kOk) return nullptr;
    dev->CreateBuffer(f, bytes, &buf);
    return buf;
  }
  static std::unique_ptr<platform::sound::CaptureBuffer> OpenCapture(const std::wstring& id,
                                                                     const platform::sound::WaveFormat& f,
                                                                     uint32_t bytes) {
    platform::sound::Guid g = GuidOf(id);
    std::unique_ptr<platform::sound::CaptureDevice> dev;
    std::unique_ptr<platform::sound::CaptureBuffer> buf;
    if (card().OpenCaptureDevice(&g, &dev) != platform::sound::kOk) return nullptr;
    dev->CreateBuffer(f, bytes, &buf);
    return buf;
  }

  static void WriteRender(platform::sound::RenderBuffer& buf, uint32_t offset, const std::vector<int16_t>& pcm) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    ASSERT_EQ(platform::sound::kOk, buf.Lock(offset, bytes, &p1, &n1, &p2, &n2));
    std::memcpy(p1, pcm.data(), n1);
    if (n2) std::memcpy(p2, reinterpret_cast<const uint8_t*>(pcm.data()) + n1, n2);
    ASSERT_EQ(platform::sound::kOk, buf.Unlock(p1, n1, p2, n2));
  }
  static std::vector<int16_t> ReadCapture(platform::sound::CaptureBuffer& buf, uint32_t offset, size_t samples) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    std::vector<int16_t> out(samples);
    if (buf.Lock(offset, static_cast<uint32_t>(samples * 2), &p1, &n1, &p2, &n2) != platform::sound::kOk) return {};
    std::memcpy(out.data(), p1, n1);
    if (n2) std::memcpy(reinterpret_cast<uint8_t*>(out.data()) + n1, p2, n2);
    buf.Unlock(p1, n1, p2, n2);
    return out;
  }
  static std::vector<int16_t> Played(const std::wstring& id) {
    std::vector<int16_t> v;
    card().GetPlayed(id, &v, nullptr, nullptr);
    return v;
  }

  ManualClock clock;
};

// Keeps what a node passes on: the data of every buffer and the ids of every command.
class SinkNode : public ZorvanKiv::TNode {
 public:
  SinkNode() : TNode("Sink") {}
  int Process(ZorvanKiv::CDatBuf* buf) override {
    uint8_t* d = nullptr;
    int n = 0;
    buf->GetData(&d, &n);
    frames.push_back(std::vector<uint8_t>(d, d + n));
    flags.push_back(buf->GetFlags());
    return 0;
  }
  int DoCmd(ZorvanKiv::CDatBuf*) override {
    ++commands;
    return 0;
  }
  std::vector<int16_t> Samples() const {
    std::vector<int16_t> out;
    for (const auto& f : frames) {
      size_t at = out.size();
      out.resize(at + f.size() / 2);
      std::memcpy(out.data() + at, f.data(), f.size() / 2 * 2);
    }
    return out;
  }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint32_t> flags;
  int commands = 0;
};

// A card on the manual clock and an engine context over it (device manager, status block).
class EngineFixture : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    ctx.reset(new ZorvanKiv::Ctx());
    ctx->SetParameterBlock(&status);
  }
  void TearDown() override {
    ctx.reset();
    CardFixture::TearDown();
  }
  // A pooled buffer holding pcm with the given flags and format.
  ZorvanKiv::CDatBuf* Frame(ZorvanKiv::BufAlloc& pool, const std::vector<int16_t>& pcm, uint32_t flags, int rate,
                            int channels) {
    ZorvanKiv::CDatBuf* buf = nullptr;
    pool.GetBuf(&buf);
    buf->SetData(pcm.data(), static_cast<int>(pcm.size() * 2));
    buf->SetFlags(flags);
    buf->SetFormatPair(rate, channels);
    return buf;
  }
  ZorvanKiv::EngineStatus status;
  std::unique_ptr<ZorvanKiv::Ctx> ctx;
  ZorvanKiv::BufAlloc pool;
};

// The first index where a and b differ (the shorter length when one is a prefix), or -1.
inline long FirstDiff(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Where `part` starts inside `whole` (the first sample that begins an exact match), or -1.
inline long FindRun(const std::vector<int16_t>& whole, const std::vector<int16_t>& part) {
  if (part.empty() || part.size() > whole.size()) return -1;
  for (size_t i = 0; i + part.size() <= whole.size(); ++i)
    if (std::equal(part.begin(), part.end(), whole.begin() + i)) return static_cast<long>(i);
  return -1;
}

}  // namespace nvtest
