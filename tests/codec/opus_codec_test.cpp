// The codec interfaces, the factories and the Opus encoder and decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "audiocodec/audio_codec.h"
#include "audiocodec/opus_coder.h"
#include "tests/codec/test_signal.h"

using namespace audiocodec;

namespace {

struct Release {
  void operator()(CDestroy* c) const { ReleaseAudioCodec(c); }
};
using EncPtr = std::unique_ptr<CAudioEnc, Release>;
using DecPtr = std::unique_ptr<CAudioDec, Release>;

EncPtr MakeEnc(int type = kCodecTypeOpus) {
  CAudioEnc* e = nullptr;
  EXPECT_TRUE(CreateAudioEncoder(type, &e));
  return EncPtr(e);
}

DecPtr MakeDec() {
  CAudioDec* d = nullptr;
  EXPECT_TRUE(CreateAudioDecoder(kCodecTypeOpus, &d));
  return DecPtr(d);
}

// Encodes `frames` 20 ms frames of voice-like PCM; returns each packet.
std::vector<std::vector<uint8_t>> EncodeFrames(CAudioEnc* enc, int rate, int channels, int frames) {
  const int spf = rate / 50;
  std::vector<std::vector<uint8_t>> packets;
  for (int f = 0; f < frames; ++f) {
    auto pcm = codectest::VoiceLike(rate, channels, spf, f * spf);
    uint8_t out[1500];
    int outBytes = sizeof(out);
    EXPECT_TRUE(enc->Encode(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(pcm.size() * 2), out,
                            &outBytes));
    packets.emplace_back(out, out + outBytes);
  }
  return packets;
}

}  // namespace

TEST(CodecFactory, MakesOnlyTheCodecsOfThisBuild) {
  CAudioEnc* enc = reinterpret_cast<CAudioEnc*>(0x1);
  EXPECT_FALSE(CreateAudioEncoder(kCodecTypeAac, &enc));
  EXPECT_EQ(enc, nullptr);
  enc = reinterpret_cast<CAudioEnc*>(0x1);
  for (int known : {3, 7, 8}) {
    EXPECT_FALSE(CreateAudioEncoder(known, &enc));
    EXPECT_EQ(enc, reinterpret_cast<CAudioEnc*>(0x1)) << known;
  }
  EXPECT_FALSE(CreateAudioEncoder(kCodecTypeOpus, nullptr));

  CAudioDec* dec = reinterpret_cast<CAudioDec*>(0x1);
  EXPECT_FALSE(CreateAudioDecoder(kCodecTypeMp3, &dec));
  EXPECT_EQ(dec, nullptr);
  EXPECT_TRUE(CreateAudioDecoder(kCodecTypeOpus, &dec));
  ASSERT_NE(dec, nullptr);
  EXPECT_TRUE(dec->CanConceal());
  ReleaseAudioCodec(dec);
  ReleaseAudioCodec(nullptr);

  auto mp3 = MakeEnc(kCodecTypeMp3);
  ASSERT_NE(mp3, nullptr);
  int value = 1234;
  EXPECT_EQ(mp3->GetParam(0, &value), -1);
  auto opus = MakeEnc();
  EXPECT_EQ(opus->GetParam(2, &value), -1);
  EXPECT_EQ(value, 1234);
  EXPECT_FALSE(opus->IsDtxOn());
}

TEST(OpusCodec, InitAcceptsOnlySupportedFormats) {
  struct Case {
    int rate, bitRate, channels, bits;
    bool ok;
  } cases[] = {
      {24000, 32000, 1, 16, false}, {16000, 7999, 1, 16, false}, {16000, 64001, 1, 16, false},
      {16000, 64000, 2, 16, true},  {8000, 8000, 1, 16, true},   {12000, 20000, 1, 16, true},
      {32000, 32000, 1, 16, false} /* passed on, and libopus has no 32 kHz mode */, {48000, 32000, 2, 16, true}, {44100, 32000, 1, 16, false},
      {16000, 32000, 3, 16, false}, {16000, 32000, 1, 8, false},
  };
  for (const Case& c : cases) {
    auto enc = MakeEnc();
    auto dec = MakeDec();
    EXPECT_EQ(enc->Init(c.rate, c.bitRate, c.channels, c.bits), c.ok) << c.rate << " " << c.bitRate;
    EXPECT_EQ(dec->Init(c.rate, c.bitRate, c.channels, c.bits), c.ok) << c.rate << " " << c.bitRate;
  }
}

TEST(OpusCodec, EncodeTakesWholeFramesAndCountsThem) {
  auto enc = MakeEnc();
  uint8_t out[1500];
  int outBytes = sizeof(out);
  std::vector<uint8_t> pcm(1280);
  EXPECT_FALSE(enc->Encode(pcm.data(), 640, out, &outBytes)) << "not initialised";
  AudioCodecInfo info{};
  EXPECT_EQ(enc->GetInfo(&info), -1);

  ASSERT_TRUE(enc->Init(16000, 32000, 1, 16));
  EXPECT_TRUE(enc->Init(16000, 48000, 1, 16)) << "a second Init changes nothing";
  EXPECT_EQ(enc->GetFrameBytes(), 640);
  for (int bytes : {640, 1280}) {
    outBytes = sizeof(out);
    EXPECT_TRUE(enc->Encode(pcm.data(), bytes, out, &outBytes)) << bytes;
    EXPECT_GT(outBytes, 0);
  }
  outBytes = sizeof(out);
  EXPECT_FALSE(enc->Encode(pcm.data(), 600, out, &outBytes));
  EXPECT_FALSE(enc->Encode(pcm.data(), 0, out, &outBytes));
  EXPECT_FALSE(enc->Encode(nullptr, 640, out, &outBytes));
  EXPECT_FALSE(enc->Encode(pcm.data(), 640, nullptr, &outBytes));
  EXPECT_FALSE(enc->Encode(pcm.data(), 640, out, nullptr));
  outBytes = 0;
  EXPECT_FALSE(enc->Encode(pcm.data(), 640, out, &outBytes));

  ASSERT_EQ(enc->GetInfo(&info), 0);
  EXPECT_STREQ(info.szName, "ENC_Unknown");
  EXPECT_EQ(info.nFrames, 2u);
  EXPECT_FLOAT_EQ(info.fFrameMs, 20.0f);
  info.nFrames = 40;
  enc->SetInfo(&info);
  AudioCodecInfo again{};
  enc->GetInfo(&again);
  EXPECT_EQ(again.nFrames, 40u);
  EXPECT_EQ(enc->GetInfo(nullptr), -1);
}

// 20 ms frames round-trip at every supported rate and channel count; a lost frame is concealed
// as one 20 ms frame of sound, not silence.
TEST(OpusCodec, RoundTripAndConcealment) {
  for (int rate : {8000, 16000, 48000}) {
    for (int channels : {1, 2}) {
      auto enc = MakeEnc();
      auto dec = MakeDec();
      ASSERT_TRUE(enc->Init(rate, 32000, channels, 16));
      ASSERT_TRUE(dec->Init(rate, 32000, channels, 16));
      const int frameBytes = rate / 50 * channels * 2;
      auto packets = EncodeFrames(enc.get(), rate, channels, 25);
      std::vector<uint8_t> pcm(8192);
      double level = 0;
      for (const auto& p : packets) {
        int pcmBytes = static_cast<int>(pcm.size());
        ASSERT_TRUE(dec->Decode(p.data(), static_cast<int>(p.size()), pcm.data(), &pcmBytes));
        ASSERT_EQ(pcmBytes, frameBytes);
        level = codectest::MeanAbsBytes(pcm.data(), pcmBytes);
      }
      EXPECT_GT(level, 500) << rate << "/" << channels;
      // A large capacity must not turn the concealment into a refused request.
      int pcmBytes = static_cast<int>(pcm.size());
      ASSERT_TRUE(dec->Decode(nullptr, 0, pcm.data(), &pcmBytes)) << rate << "/" << channels;
      EXPECT_EQ(pcmBytes, frameBytes);
      EXPECT_GT(codectest::MeanAbsBytes(pcm.data(), pcmBytes), 100) << rate << "/" << channels;
    }
  }
}

TEST(OpusCodec, DecodeRefusesFillerAndSmallCapacity) {
  auto dec = MakeDec();
  std::vector<uint8_t> pcm(640);
  int pcmBytes = 640;
  EXPECT_FALSE(dec->Decode(nullptr, 0, pcm.data(), &pcmBytes)) << "not initialised";
  ASSERT_TRUE(dec->Init(16000, 32000, 1, 16));
  uint8_t filler[20] = {};
  filler[15] = 0x55;
  EXPECT_FALSE(dec->Decode(filler, sizeof(filler), pcm.data(), &pcmBytes));
  pcmBytes = 639;
  EXPECT_FALSE(dec->Decode(nullptr, 0, pcm.data(), &pcmBytes));
  pcmBytes = 640;
  EXPECT_FALSE(dec->Decode(nullptr, 0, nullptr, &pcmBytes));
  EXPECT_FALSE(dec->Decode(nullptr, 0, pcm.data(), nullptr));
}

// Bit rate and VBR reach libopus: packet sizes follow them.
TEST(OpusCodec, BitRateAndVbrShowInPacketSizes) {
  auto sizes = [](int bitRate, int vbr) {
    auto enc = MakeEnc();
    EXPECT_EQ(enc->SetParam(2, vbr), 0);
    EXPECT_TRUE(enc->Init(16000, bitRate, 1, 16));
    std::vector<size_t> s;
    for (const auto& p : EncodeFrames(enc.get(), 16000, 1, 50)) s.push_back(p.size());
    s.erase(s.begin(), s.begin() + 5);  // start-up frames
    return s;
  };
  auto mean = [](const std::vector<size_t>& s) { return std::accumulate(s.begin(), s.end(), 0.0) / s.size(); };
  const auto cbr16 = sizes(16000, 0);
  const auto cbr32 = sizes(32000, 0);
  const auto vbr32 = sizes(32000, 1);
  EXPECT_NEAR(mean(cbr16), 40, 2);  // 16000 bit/s x 20 ms = 40 bytes
  EXPECT_NEAR(mean(cbr32), 80, 2);
  EXPECT_EQ(*std::min_element(cbr32.begin(), cbr32.end()), *std::max_element(cbr32.begin(), cbr32.end()));
  EXPECT_NE(*std::min_element(vbr32.begin(), vbr32.end()), *std::max_element(vbr32.begin(), vbr32.end()));

  auto enc = MakeEnc();
  EXPECT_EQ(enc->SetParam(0, 1), 0);
  EXPECT_EQ(enc->SetParam(1, 5), 0);
  EXPECT_EQ(enc->SetParam(3, 1), -1);
}
