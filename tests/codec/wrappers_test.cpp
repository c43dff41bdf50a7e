// The encoder and decoder wrappers and their tables.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audiocodec/dec_wrappers.h"
#include "audiocodec/enc_wrappers.h"
#include <opus/opus.h>

#include "engine/src/utils/ctx.h"
#include "tests/codec/test_signal.h"
#include "tests/support/test_support.h"

using namespace ZorvanKiv;

namespace {

struct BufRelease {
  void operator()(CDatBuf* b) const { b->Release(); }
};
using BufPtr = std::unique_ptr<CDatBuf, BufRelease>;

BufPtr MakeBuf(const void* data, int bytes, uint32_t flags = 0) {
  CDatBuf* buf = nullptr;
  CDatBlk* blk = nullptr;
  EXPECT_TRUE(CDatBuf::Create(&buf));
  EXPECT_EQ(CDatBlk::Create(&blk, std::max(bytes, 1)), 0);
  buf->SetBlock(blk, 0, 0);
  blk->Release();
  EXPECT_EQ(buf->SetData(data, bytes), 0);
  buf->SetFlags(flags);
  return BufPtr(buf);
}

BufPtr PcmFrame(int rate, int frame) {
  auto pcm = codectest::VoiceLike(rate, 1, rate / 50, frame * rate / 50);
  return MakeBuf(pcm.data(), static_cast<int>(pcm.size() * 2));
}

std::unique_ptr<IEncBase> MakeEncRow(int row) {
  const EncTableRow& r = g_encTable[row];
  return std::unique_ptr<IEncBase>(r.create(r.sampleRate, r.channels, 200000, r.codecId, r.bitRate, r.channels));
}

std::unique_ptr<IDecBase> MakeDecRow(int row) {
  const DecTableRow& r = g_decTable[row];
  return std::unique_ptr<IDecBase>(r.create(r.sampleRate, r.channels, 200000, r.codecId, r.bitRate));
}

std::vector<int> EncodedSizes(IEncBase* enc, int rate, int frames) {
  std::vector<int> sizes;
  uint8_t out[8191];
  for (int f = 0; f < frames; ++f) {
    auto pcm = PcmFrame(rate, f);
    enc->SetInput(pcm.get());
    sizes.push_back(enc->GetEncoded(out, sizeof(out)));
  }
  return sizes;
}

}  // namespace

TEST(CodecTables, Rows) {
  const struct {
    int codec, rate, channels, bitRate;
  } enc[] = {{0, 0, 0, 0},           {0, 0, 0, 0},           {4098, 8000, 1, 15000}, {4098, 16000, 1, 23800},
             {4102, 16000, 1, 32000}, {4106, 48000, 2, 24000}, {4106, 48000, 2, 32000}, {4110, 16000, 1, 16000}};
  for (int i = 0; i < kEncTableRows; ++i) {
    EXPECT_EQ(g_encTable[i].codecId, enc[i].codec) << i;
    EXPECT_EQ(g_encTable[i].sampleRate, enc[i].rate) << i;
    EXPECT_EQ(g_encTable[i].channels, enc[i].channels) << i;
    EXPECT_EQ(g_encTable[i].bitRate, enc[i].bitRate) << i;
    EXPECT_EQ(g_encTable[i].create == nullptr, i < 2) << i;
    if (i < kDecTableRows) {
      EXPECT_EQ(g_decTable[i].codecId, enc[i].codec) << i;
      EXPECT_EQ(g_decTable[i].sampleRate, enc[i].rate) << i;
      EXPECT_EQ(g_decTable[i].create == nullptr, i < 2) << i;
    }
  }
}

// 20 ms frames round-trip through the Speex and Opus rows; a lost frame is concealed as one
// 20 ms frame that is not silence.
TEST(CodecTables, SpeexAndOpusRowsRoundTripAndConceal) {
  for (int row : {2, 3, 4}) {
    auto enc = MakeEncRow(row);
    auto dec = MakeDecRow(row);
    ASSERT_TRUE(enc && dec) << row;
    const int rate = g_encTable[row].sampleRate;
    const int frameBytes = rate / 50 * 2;
    std::vector<uint8_t> pcm(8192);
    double level = 0;
    for (int f = 0; f < 25; ++f) {
      auto in = PcmFrame(rate, f);
      ASSERT_EQ(enc->SetInput(in.get()), 0);
      uint8_t packet[8191];
      const int n = enc->GetEncoded(packet, sizeof(packet));
      ASSERT_GT(n, 0) << row;
      auto frame = MakeBuf(packet, n, DBF_TSO);
      ASSERT_EQ(dec->SetInput(frame.get()), 0);
      ASSERT_EQ(dec->GetFrame(pcm.data(), static_cast<int>(pcm.size())), frameBytes) << row;
      level = codectest::MeanAbsBytes(pcm.data(), frameBytes);
    }
    EXPECT_GT(level, 500) << row;
    auto lost = MakeBuf(nullptr, 0, DBF_LOST);
    ASSERT_EQ(dec->SetInput(lost.get()), 0);
    ASSERT_EQ(dec->GetFrame(pcm.data(), static_cast<int>(pcm.size())), frameBytes) << row;
    EXPECT_GT(codectest::MeanAbsBytes(pcm.data(), frameBytes), 100) << row;
    EXPECT_EQ(dec->Reset(), 0);
    EXPECT_EQ(dec->ResetStat(), 0);
    EXPECT_EQ(enc->ResetStat(), 0);
  }
}

TEST(OpusWrapEnc, SettingsRebuildTheCodec) {
  nvtest::LogCapture log;
  COpusWrapEnc enc(16000, 1, 32000);
  ASSERT_FALSE(enc.IsFailed());
  EXPECT_EQ(enc.SetBitRate(32000), kEncUnchanged);
  EXPECT_TRUE(log.Contains(" OpusEncoder: Failed to set bitrate 32000"));
  EXPECT_EQ(enc.EnableFEC(1), 0);
  EXPECT_EQ(enc.SetOption(3), 0);

  ASSERT_EQ(enc.SetVBR(false), 0);
  EXPECT_EQ(enc.SetVBR(false), kEncUnchanged);
  ASSERT_EQ(enc.SetBitRate(16000), 0);
  auto sizes = EncodedSizes(&enc, 16000, 30);
  for (size_t i = 5; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 40) << i;  // CBR 16000 bit/s
  ASSERT_EQ(enc.SetBitRate(24000), 0);
  sizes = EncodedSizes(&enc, 16000, 10);
  EXPECT_EQ(sizes.back(), 60);
  EXPECT_EQ(enc.Reset(), 0);

  Ctx ctx;
  EngineStatus status;
  ctx.SetParameterBlock(&status);
  enc.SetEngineCtx(&ctx);
  status.maxEncodedMs = 100;
  EncodedSizes(&enc, 16000, 12);
  EXPECT_EQ(enc.FillStat(), 0);
  EXPECT_EQ(status.maxEncodedMs, 240) << "12 frames since the reset";

  // A bit rate libopus refuses fails the wrapper for good.
  EXPECT_EQ(enc.SetBitRate(70000), -1);
  EXPECT_TRUE(enc.IsFailed());
  log.Clear();
  uint8_t out[100];
  auto pcm = PcmFrame(16000, 0);
  enc.SetInput(pcm.get());
  EXPECT_EQ(enc.GetEncoded(out, sizeof(out)), 0);
  EXPECT_TRUE(log.Contains("[Error][COpus::GetEncoded]: Failed to get encoder ptr."));
  EXPECT_EQ(enc.Reset(), -1);
  EXPECT_EQ(enc.SetVBR(true), kEncUnchanged);
  EXPECT_EQ(enc.FillStat(), -1);
  EXPECT_EQ(enc.ResetStat(), -1);

  COpusWrapEnc bad(24000, 1, 32000);
  EXPECT_TRUE(bad.IsFailed());
  EXPECT_EQ(enc.SetInput(nullptr), -1);
}

TEST(SpeexWrapEnc, FramesAndQualitySteps) {
  std::unique_ptr<IEncBase> nb(CSXMonoEnc::CreateEnc(8000, 1, 200000, 4098, 15000, 1));
  ASSERT_NE(nb, nullptr);
  uint8_t out[8191];
  auto wrong = PcmFrame(16000, 0);  // 640 bytes at 8000 Hz is not one frame
  nb->SetInput(wrong.get());
  EXPECT_EQ(nb->GetEncoded(out, sizeof(out)), 0);
  auto sizes = EncodedSizes(nb.get(), 8000, 3);
  EXPECT_EQ(sizes[0], 38) << "quality 8 narrow band: 15000 bit/s";
  EXPECT_EQ(nb->GetEncoded(out, sizeof(out)), 0) << "one frame in, one frame out";

  auto* sx = static_cast<CSXMonoEnc*>(nb.get());
  const struct {
    int bitRate, rc, quality;
  } steps[] = {{24000, 0, 8}, {23800, 0, 7}, {3950, 0, 0}, {42400, 0, 10}, {42401, -1, 10}, {0, -1, 10}};
  for (auto s : steps) {
    EXPECT_EQ(sx->SetBitRate(s.bitRate), s.rc) << s.bitRate;
    EXPECT_EQ(sx->GetQuality(), s.quality) << s.bitRate;
  }
  // The quality reaches libspeex: quality 1 narrow band is 3950 bit/s, 10 bytes a frame.
  ASSERT_EQ(sx->SetBitRate(5750), 0);
  EXPECT_EQ(EncodedSizes(nb.get(), 8000, 3)[2], 10);
  EXPECT_EQ(CSXMonoEnc::CreateEnc(32000, 1, 200000, 4098, 23800, 1), nullptr);

  std::unique_ptr<CSpxMonoDec> dec32(new CSpxMonoDec(32000));
  EXPECT_EQ(dec32->GetFrameBytes(), 640) << "any rate but 8000 is wide band";
  uint8_t pcm[640];
  EXPECT_EQ(dec32->GetFrame(pcm, 639), 0);
}

TEST(OpusWrapDec, PaddingFillerAndFailure) {
  // A 10 ms Opus frame (made with libopus: our encoder takes whole 20 ms frames) yields one
  // 20 ms frame: 320 bytes decoded, 320 bytes of zeros.
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_NE(enc, nullptr);
  auto pcm10 = codectest::VoiceLike(16000, 1, 160);
  uint8_t packet[400];
  std::vector<uint8_t> pcm(1280, 0xEE);
  COpusWrapDec dec(16000, 1, 32000);
  for (int i = 0; i < 5; ++i) {
    const int n = opus_encode(enc, pcm10.data(), 160, packet, sizeof(packet));
    ASSERT_GT(n, 0);
    auto frame = MakeBuf(packet, n, DBF_TSO);
    dec.SetInput(frame.get());
    ASSERT_EQ(dec.GetFrame(pcm.data(), 1280), 640);
  }
  opus_encoder_destroy(enc);
  EXPECT_GT(codectest::MeanAbsBytes(pcm.data(), 320), 100);
  EXPECT_EQ(codectest::MeanAbsBytes(pcm.data() + 320, 320), 0.0);

  uint8_t filler[20] = {};
  filler[14] = 9;
  auto f = MakeBuf(filler, sizeof(filler), DBF_TSO);
  dec.SetInput(f.get());
  ASSERT_EQ(dec.GetFrame(pcm.data(), 1280), 640);
  EXPECT_EQ(codectest::MeanAbsBytes(pcm.data(), 640), 0.0);
  EXPECT_EQ(dec.GetFrame(pcm.data(), 639), 0) << "no room for a frame";

  Ctx ctx;
  EngineStatus status;
  ctx.SetParameterBlock(&status);
  dec.SetEngineCtx(&ctx);
  EXPECT_EQ(dec.FillStat(), 0);
  EXPECT_EQ(dec.FillStat(), 0);
  EXPECT_EQ(status.totalDecodedMs, 2 * 5 * 20) << "each fill adds the whole count again";

  nvtest::LogCapture log;
  COpusWrapDec bad(24000, 1, 32000);
  EXPECT_TRUE(bad.IsFailed());
  EXPECT_EQ(bad.GetFrame(pcm.data(), 1280), 0);
  EXPECT_EQ(bad.Reset(), -1);
  EXPECT_TRUE(log.Contains("###########AMR WB Rest encode."));
  EXPECT_EQ(bad.FillStat(), -1);
}

TEST(Mp3WrapEnc, FramesFlushAndFailures) {
  std::unique_ptr<IEncBase> base(MakeEncRow(7));
  auto* enc = static_cast<CAudioMp3Enc*>(base.get());
  ASSERT_FALSE(enc->IsFailed());
  std::vector<uint8_t> stream(20000);
  int len = 0;
  for (int f = 0; f < 50; ++f) {
    auto pcm = PcmFrame(16000, f);
    enc->SetInput(pcm.get());
    len += enc->GetEncoded(stream.data() + len, 8191);
  }
  EXPECT_GT(len, 0);
  auto wrong = PcmFrame(8000, 0);
  enc->SetInput(wrong.get());
  uint8_t out[8191];
  EXPECT_EQ(enc->GetEncoded(out, sizeof(out)), 0);
  // The flush completes the last frame behind the stream so far.
  const int tail = enc->EncodeFinish(stream.data(), len, static_cast<int>(stream.size()));
  ASSERT_GT(tail, 0);
  int pos = 0;
  while (pos < len + tail) {
    ASSERT_EQ(stream[pos], 0xFF) << pos;
    pos += 72 * 96000 / 16000 + ((stream[pos + 2] >> 1) & 1);
  }
  EXPECT_EQ(pos, len + tail);
  EXPECT_EQ(enc->EncodeFinish(stream.data(), 100, 50), -1);
  EXPECT_EQ(enc->SetBitRate(16000), 0);
  EXPECT_EQ(enc->SetBitRate(32000), 0);
  EXPECT_EQ(enc->GetBitRate(), 32000);
  EXPECT_EQ(enc->EnableFEC(1), 0);
  EXPECT_EQ(enc->Reset(), 0);

  nvtest::LogCapture log;
  CAudioMp3Enc bad(48000, 2, 16000);
  EXPECT_TRUE(bad.IsFailed());
  auto pcm = PcmFrame(16000, 0);
  EXPECT_EQ(bad.SetInput(pcm.get()), -1);
  EXPECT_EQ(bad.GetEncoded(out, sizeof(out)), 0);
  EXPECT_EQ(bad.EncodeFinish(out, 0, sizeof(out)), -1);
  EXPECT_EQ(bad.SetBitRate(20000), -1);
  EXPECT_EQ(bad.Reset(), -1);
  EXPECT_EQ(bad.EnableFEC(1), -1);
  EXPECT_TRUE(log.Contains("[Error][CMp3::Constructor]: Failed to create encoder."));
}

TEST(AacWrappers, HaveNoCodec) {
  nvtest::LogCapture log;
  std::unique_ptr<IEncBase> enc(MakeEncRow(6));
  std::unique_ptr<IDecBase> dec(MakeDecRow(6));
  ASSERT_TRUE(enc && dec);
  EXPECT_TRUE(log.Contains("[Error][CEAACPLUSEnc::Constructor]: Failed to create encoder."));
  EXPECT_TRUE(log.Contains("[Error][CEAACPLUSDec::constructor]: Failed to create decoder."));
  auto pcm = PcmFrame(48000, 0);
  uint8_t out[8192];
  EXPECT_EQ(enc->SetInput(pcm.get()), -1);
  EXPECT_EQ(enc->GetEncoded(out, sizeof(out)), 0);
  EXPECT_TRUE(log.Contains("[Error][CEAACPLUSEnc::GetEncoded]: Failed to get encoder ptr."));
  EXPECT_EQ(enc->Reset(), -1);
  EXPECT_EQ(enc->SetBitRate(32000), 0);
  EXPECT_EQ(enc->SetBitRate(24000), -1);
  EXPECT_EQ(enc->EnableFEC(1), -1);

  EXPECT_EQ(dec->SetInput(pcm.get()), -1);
  EXPECT_EQ(dec->GetFrame(out, 4096), 0);
  EXPECT_TRUE(log.Contains("[Error][CEAACPLUSDec::GetFrame]: Not enough memory."));
  EXPECT_EQ(dec->GetFrame(out, sizeof(out)), 0);
  EXPECT_TRUE(log.Contains("[Error][CEAACPLUSDec::GetFrame]: Failed to get decoder ptr."));
  EXPECT_EQ(dec->Reset(), -1);
}
