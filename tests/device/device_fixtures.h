// Fixtures of the device tests: a reset virtual sound card on the manual clock, endpoints made
// to measure, and helpers that write render buffers and read capture buffers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace nvtest
