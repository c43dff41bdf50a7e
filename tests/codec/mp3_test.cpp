// The MP3 encoder and the MP3 file reader.
#include <gtest/gtest.h>
#include <lame/lame.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audiocodec/mp3_decoder.h"
#include "audiocodec/mp3_enc.h"
#include "tests/codec/test_signal.h"
#include "tests/support/test_support.h"

using namespace audiocodec;

namespace {

// Checks both MP3 directions. Synthetic voice-like PCM goes through CMp3Enc or, for 44.1 kHz
// stereo, through LAME directly; the bytes are inspected as MPEG frames or written to a temporary
// file that CMp3Decoder and the mpg123 program read back. The reader opens a path and returns the
// duration in milliseconds, then delivers one decoded frame per call. A result below 1 ends the
// reading and leaves the file closed, so a new Open is needed.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream's destructor closes the file on return, so the bytes are written out before a
  // reader opens the path.
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `frames` 20 ms frames of 16 kHz mono through CMp3Enc, then its flush.
std::vector<uint8_t> EncodeWithOurEncoder(int frames, int* emptyFirstCalls = nullptr) {
  CMp3Enc enc;
  EXPECT_TRUE(enc.Init(16000, 16000, 1, 16));
  std::vector<uint8_t> stream;
  bool seenBytes = false;
  if (emptyFirstCalls) *emptyFirstCalls = 0;
  for (int f = 0; f < frames; ++f) {
    auto pcm = codectest::VoiceLike(16000, 1, 320, f * 320);
    uint8_t out[8191];
    // outBytes carries the capacity in and the byte count out, so it is set anew for each call.
    int outBytes = sizeof(out);
    EXPECT_TRUE(enc.Encode(reinterpret_cast<const uint8_t*>(pcm.data()), 640, out, &outBytes));
    if (outBytes > 0) seenBytes = true;
    if (!seenBytes && emptyFirstCalls) ++*emptyFirstCalls;
    stream.insert(stream.end(), out, out + outBytes);
  }
  uint8_t tail[8192];
  // LAME still holds audio after the last Encode; it has to be flushed before Uninit or the end of
  // the stream is lost.
  const int n = enc.FlushBuffer(tail, sizeof(tail));
  EXPECT_GE(n, 0);
  stream.insert(stream.end(), tail, tail + std::max(n, 0));
  enc.Uninit();
  return stream;
}

// A 44.1 kHz stereo 128 kbit/s file made with LAME itself.
std::vector<uint8_t> EncodeStereo44k(int seconds) {
  lame_t l = lame_init();
  lame_set_in_samplerate(l, 44100);
  lame_set_out_samplerate(l, 44100);
  lame_set_num_channels(l, 2);
  lame_set_brate(l, 128);
  lame_set_VBR(l, vbr_off);
  // Without this, LAME reserves a first frame for its VBR information, which would put an extra
  // frame in front of the audio.
  lame_set_bWriteVbrTag(l, 0);
  lame_set_quality(l, 7);
  EXPECT_EQ(lame_init_params(l), 0);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> out(1 << 16);
  const int chunk = 4410;
  for (int start = 0; start < 44100 * seconds; start += chunk) {
    auto pcm = codectest::VoiceLike(44100, 2, chunk, start);
    const int n = lame_encode_buffer_interleaved(l, pcm.data(), chunk, out.data(), static_cast<int>(out.size()));
    stream.insert(stream.end(), out.begin(), out.begin() + std::max(n, 0));
  }
  const int n = lame_encode_flush(l, out.data(), static_cast<int>(out.size()));
  stream.insert(stream.end(), out.begin(), out.begin() + std::max(n, 0));
  lame_close(l);
  return stream;
}

// Reads every frame; returns the bytes of each read.
std::vector<int> ReadAll(CMp3Decoder& dec, int capacity = 8192) {
  std::vector<uint8_t> buf(static_cast<size_t>(capacity));
  std::vector<int> reads;
  for (int i = 0; i < 100000; ++i) {
    const int n = dec.GetPcmData(buf.data(), capacity, false);
    // The result that ends the loop is stored too, so callers drop or discount the last entry.
    reads.push_back(n);
    if (n < 1) break;
  }
  return reads;
}

}  // namespace

TEST(Mp3Encoder, AcceptsOnly16kMonoWholeFrames) {
  CMp3Enc bad;
  EXPECT_FALSE(bad.Init(48000, 16000, 2, 16));
  CMp3Enc enc;
  ASSERT_TRUE(enc.Init(16000, 16000, 1, 16));
  std::vector<uint8_t> pcm(1280);
  uint8_t out[8191];
  int outBytes = sizeof(out);
  // Input must be whole 20 ms frames of 320 samples or 640 bytes: 600 is refused, 1280 is two
  // frames.
  EXPECT_FALSE(enc.Encode(pcm.data(), 600, out, &outBytes));
  outBytes = sizeof(out);
  EXPECT_TRUE(enc.Encode(pcm.data(), 1280, out, &outBytes));
  EXPECT_EQ(enc.SetParam(1, 7), 0);
  EXPECT_EQ(enc.SetParam(2, 7), -1);
  AudioCodecInfo info{};
  ASSERT_EQ(enc.GetInfo(&info), 0);
  EXPECT_FLOAT_EQ(info.fFrameMs, 20.0f);
}

// The stream starts with an MPEG-2 layer III frame (no tag, no VBR information frame): 16 kHz
// mono, 96 kbit/s in every frame, CRC protected, copyright and original bits set.
TEST(Mp3Encoder, StreamIsCbrMpeg2WithCrc) {
  int empty = 0;
  const auto stream = EncodeWithOurEncoder(100, &empty);
  EXPECT_GE(empty, 1) << "LAME holds the first frames back";
  ASSERT_GT(stream.size(), 100u);
  size_t pos = 0;
  int frames = 0;
  while (pos + 4 <= stream.size()) {
    const uint8_t* h = &stream[pos];
    // This is an ASSERT because the next header position is computed from this one and means
    // nothing once the sync is lost.
    ASSERT_EQ(h[0], 0xFF) << "frame " << frames;
    ASSERT_EQ(h[1] & 0xFE, 0xF2) << "MPEG-2 layer III";
    EXPECT_EQ(h[1] & 0x01, 0) << "protected by CRC";
    EXPECT_EQ(h[2] >> 4, 10) << "96 kbit/s";
    EXPECT_EQ((h[2] >> 2) & 3, 2) << "16000 Hz";
    EXPECT_EQ(h[3] >> 6, 3) << "mono";
    EXPECT_EQ(h[3] & 0x0C, 0x0C) << "copyright and original";
    // An MPEG-2 layer III frame has 72 * bit rate / sample rate bytes plus the padding bit: 432 or
    // 433 here.
    pos += 72 * 96000 / 16000 + ((h[2] >> 1) & 1);
    ++frames;
  }
  EXPECT_EQ(pos, stream.size());
  EXPECT_GE(frames, 55);  // 2 s of 576-sample frames
}

// mpg123 decodes our stream to the right duration, and our reader reads it back.
TEST(Mp3Encoder, Mpg123AndOurReaderDecodeIt) {
  nvtest::TempDir dir;
  const std::string mp3 = dir.File("voice.mp3");
  WriteFile(mp3, EncodeWithOurEncoder(100));  // 2.000 s
  const std::string raw = dir.File("voice.raw");
  // Needs the mpg123 program on the PATH; -s sends raw samples to standard output, 2 bytes each
  // for the division below.
  const std::string cmd = "mpg123 -q -s '" + mp3 + "' > '" + raw + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const double seconds = ReadFile(raw).size() / 2.0 / 16000.0;
  // The 80 ms allow for encoder delay and padding, a little more than two frames of 36 ms.
  EXPECT_NEAR(seconds, 2.0, 0.08);

  CMp3Decoder dec;
  const int duration = dec.Open(mp3.c_str());
  EXPECT_NEAR(duration, 2000, 80);
  EXPECT_EQ(dec.GetSampleRate(), 16000);
  EXPECT_EQ(dec.GetChannels(), 1);
  EXPECT_EQ(dec.GetBitRate(), 96000);
  EXPECT_TRUE(dec.IsOpen());
  EXPECT_EQ(dec.IsOpened(), 1);
  std::vector<uint8_t> pcm(8192);
  int total = 0;
  double level = 0;
  for (;;) {
    const int n = dec.GetPcmData(pcm.data(), static_cast<int>(pcm.size()), false);
    if (n < 1) break;
    EXPECT_EQ(n, 1152) << "576 samples of 16 kHz mono";
    level = std::max(level, codectest::MeanAbsBytes(pcm.data(), n));
    total += n;
  }
  EXPECT_NEAR(total / 2.0 / 16000.0, 2.0, 0.08);
  // Frame sizes alone would also fit silence, so the loudest frame has to be clearly above zero.
  EXPECT_GT(level, 500);
  EXPECT_FALSE(dec.IsOpen());
  EXPECT_EQ(dec.GetPcmData(pcm.data(), 8192, false), -1);
}

TEST(Mp3Reader, StereoFramesTagsAndSmallDestination) {
  nvtest::TempDir dir;
  const auto stream = EncodeStereo44k(3);
  const std::string plain = dir.File("music.mp3");
  WriteFile(plain, stream);

  CMp3Decoder dec;
  EXPECT_NEAR(dec.Open(plain.c_str()), 3000, 60);
  EXPECT_EQ(dec.GetSampleRate(), 44100);
  EXPECT_EQ(dec.GetChannels(), 2);
  auto reads = ReadAll(dec);
  ASSERT_GT(reads.size(), 100u);
  reads.pop_back();
  for (int n : reads) ASSERT_EQ(n, 4608);  // 1152 samples x 2 channels x 2 bytes
  EXPECT_FALSE(dec.IsOpen());

  // A destination too small for one frame: -1, and the file closes.
  ASSERT_GT(dec.Open(plain.c_str()), 0);
  std::vector<uint8_t> small(4000);
  EXPECT_EQ(dec.GetPcmData(small.data(), 4000, false), -1);
  EXPECT_FALSE(dec.IsOpen());

  // An ID3 version-2 tag of 1000 bytes (syncsafe size 0x07 0x68) in front of the stream.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x07, 0x68};
  // The tag size leaves out the 10-byte header and uses 7 bits per byte: 0x07 * 128 + 0x68 = 1000.
  tagged.resize(10 + 1000, 0);
  tagged.insert(tagged.end(), stream.begin(), stream.end());
  const std::string withTag = dir.File("tagged.mp3");
  WriteFile(withTag, tagged);
  // The 1010 tag bytes equal about 63 ms at 128 kbit/s, which the wider tolerance takes in.
  EXPECT_NEAR(dec.Open(withTag.c_str()), 3000, 120);
  std::vector<uint8_t> pcm(8192);
  EXPECT_EQ(dec.GetPcmData(pcm.data(), 8192, false), 4608);
  // Muted reads consume the frame and deliver silence.
  EXPECT_EQ(dec.GetPcmData(pcm.data(), 8192, true), 4608);
  EXPECT_EQ(codectest::MeanAbsBytes(pcm.data(), 4608), 0.0);
}

TEST(Mp3Reader, OpenSeekReopenAndFailures) {
  nvtest::TempDir dir;
  const std::string path = dir.File("voice.mp3");
  WriteFile(path, EncodeWithOurEncoder(150));
  CMp3Decoder dec;
  std::vector<uint8_t> pcm(8192);
  EXPECT_EQ(dec.Seek(100), -1) << "not open";
  EXPECT_EQ(dec.GetPcmData(pcm.data(), 8192, false), -1);
  EXPECT_EQ(dec.Reopen(), -1);

  // Open reports failure as 0, unlike the -1 of the calls above, since its positive result is the
  // duration.
  EXPECT_EQ(dec.Open(dir.File("missing.mp3").c_str()), 0);
  EXPECT_FALSE(dec.IsOpen());
  EXPECT_EQ(dec.Open((dir.path() + "/" + std::string(300, 'a')).c_str()), 0) << "path too long";
  EXPECT_EQ(dec.Open(nullptr), 0);
  const std::string junk = dir.File("junk.mp3");
  // A run of 0x11 bytes holds no frame sync, which starts with 0xFF, so there is nothing to
  // decode.
  WriteFile(junk, std::vector<uint8_t>(5000, 0x11));
  EXPECT_EQ(dec.Open(junk.c_str()), 0);
  EXPECT_FALSE(dec.IsOpen());

  ASSERT_GT(dec.Open(path.c_str()), 0);
  EXPECT_EQ(dec.Seek(-1), -1);
  EXPECT_EQ(dec.Seek(500), 0);  // to byte 8000
  EXPECT_EQ(dec.GetPosition(), 480);
  EXPECT_GT(dec.GetPcmData(pcm.data(), 8192, false), 0);
  EXPECT_EQ(dec.Reopen(), 0);
  EXPECT_EQ(dec.GetPosition(), 0);
  auto reads = ReadAll(dec);
  // The list holds one entry more than there are frames; 150 input frames of 20 ms make 3.0 s, so
  // the earlier Seek must not shorten this pass.
  EXPECT_NEAR((reads.size() - 1) * 576 / 16000.0, 3.0, 0.08) << "the whole file again";
  // Reaching the end gives 0, while a read on a closed file gives -1.
  EXPECT_EQ(reads.back(), 0);
  EXPECT_EQ(dec.Close(), 0);
}
