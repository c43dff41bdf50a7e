/*
 * Pins the arithmetic and the refusals of CAudioUtil: mixing, channel conversion, unit conversion,
 * strings and the multi-talker downmix. Simple helpers are checked against exact sample values, so
 * rounding direction is part of the contract. The downmix tests run many consecutive frames
 * through one object, because its equaliser and mix gain adapt over time. Most buffer helpers take
 * lengths in bytes, while the downmix and interleave calls take samples per channel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audiodsp/audio_util_impl.h"

namespace {

using audioutil::CAudioUtil;
using audioutil::LoudnessEqualizer;

// Passing the number of samples already produced as offset continues the wave without a phase jump
// at the frame border. Values are cut toward zero, not rounded.
std::vector<int16_t> Sine(int n, double freq, double rate, double amplitude, int offset = 0) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * freq * (i + offset) / rate));
  return v;
}

// The vector must not be empty, since 0 / 0 would give NaN.
double Rms(const std::vector<int16_t>& v) {
  double e = 0;
  for (int16_t x : v) e += double(x) * x;
  return std::sqrt(e / v.size());
}

TEST(AudioUtil, SingleInstance) {
  EXPECT_NE(audioutil::GetAudioUtil(), nullptr);
  EXPECT_EQ(audioutil::GetAudioUtil(), audioutil::GetAudioUtil());
}

// Lengths are in bytes, so 6 means three samples and the odd 5 is refused. The expected values fit
// a sum corrected by the product over 32768: -40000 + 12207.03 = -27792.97, cut to -27792. With
// opposite signs the sum is 0 but the correction remains, giving 12207.
TEST(AudioUtil, MixIntoSoftClipsTheSum) {
  CAudioUtil u;
  int16_t dst[3] = {-20000, -20000, 100};
  const int16_t src[3] = {-20000, 20000, 0};
  EXPECT_EQ(u.MixInto(dst, src, 6), 0);
  EXPECT_EQ(dst[0], -27792);
  EXPECT_EQ(dst[1], 12207);
  EXPECT_EQ(dst[2], 100);
  EXPECT_EQ(u.MixInto(dst, src, 5), -1);
  EXPECT_EQ(u.MixInto(nullptr, src, 6), -1);
  // Mixing a buffer into itself succeeds and changes nothing.
  EXPECT_EQ(u.MixInto(dst, dst, 6), 0);
  EXPECT_EQ(dst[0], -27792);
}

// outBytes carries the capacity in and the written size out, and keeps its value when the call is
// refused. Going to stereo keeps the first two channels of each frame: 16 bytes of 4-channel input
// are two frames, giving 1, 2 and 5, 6. Stereo to mono takes the first sample, not the average.
TEST(AudioUtil, ConvertChannels) {
  CAudioUtil u;
  const int16_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    int inCh, inBytes, outCh, capacity, rc, outBytes;
    std::vector<int16_t> out;
  } cases[] = {
      {2, 8, 2, 77, 0, 77, {}},  // equal counts: nothing written, count left alone
      {1, 6, 2, 11, -1, 11, {}},
      {1, 6, 2, 12, 0, 12, {1, 1, 2, 2, 3, 3}},
      {4, 16, 2, 8, 0, 8, {1, 2, 5, 6}},
      {6, 24, 2, 8, 0, 8, {1, 2, 7, 8}},
      {8, 32, 2, 8, 0, 8, {1, 2, 9, 10}},
      {8, 32, 2, 7, -1, 7, {}},
      {2, 8, 1, 4, 0, 4, {1, 3}},
      {3, 12, 1, 100, -1, 100, {}},
      {2, 6, 1, 100, -1, 100, {}},  // not whole frames
  };
  // An empty expected vector means that only the return code and the count are compared.
  for (const Case& c : cases) {
    int16_t out[16] = {};
    int outBytes = c.capacity;
    EXPECT_EQ(u.ConvertChannels(in, c.inCh, c.inBytes, out, &outBytes, c.outCh), c.rc) << c.inCh << "->" << c.outCh;
    EXPECT_EQ(outBytes, c.outBytes);
    if (!c.out.empty()) {
      EXPECT_EQ(std::vector<int16_t>(out, out + c.out.size()), c.out);
    }
  }
  int outBytes = 100;
  EXPECT_EQ(u.ConvertChannels(nullptr, 1, 4, nullptr, &outBytes, 2), -1);
}

TEST(AudioUtil, ConvertChannelsRefusesCountsWhoseOutputDoesNotFitAnInt) {
  // Twice the input count passes INT_MAX: the capacity check must not wrap and let the copy run
  // far past the 16-byte output.
  CAudioUtil u;
  const int16_t in[8] = {};
  int16_t out[8] = {};
  // Doubled in 32 bits, 0x40000002 becomes 0x80000004, a negative int that would pass for smaller
  // than the 16-byte capacity. 0x7FFFFFF8 doubles to -16 in the same way. The input really holds
  // only 16 bytes, so the refusal must come before any sample is read.
  for (const auto& c : {std::pair<int, int>{1, 0x40000002}, {8, 0x40000000}, {4, 0x7FFFFFF8}}) {
    int outBytes = sizeof(out);
    EXPECT_EQ(u.ConvertChannels(in, c.first, c.second, out, &outBytes, 2), -1) << c.first;
    EXPECT_EQ(outBytes, static_cast<int>(sizeof(out)));
  }
}

TEST(AudioUtil, InterleaveIntoTheFirstChannelsBuffer) {
  CAudioUtil u;
  int16_t first[8] = {1, 2, 3, 4};
  const int16_t second[4] = {-1, -2, -3, -4};
  // The samples of the first channel land in the even slots although that buffer is passed after
  // the other one. It is also the output: a plain pass from the front would write -1 over the 2 at
  // index 1 before that 2 had been read.
  u.Interleave(second, first, first, 4);
  EXPECT_EQ(std::vector<int16_t>(first, first + 8), (std::vector<int16_t>{1, -1, 2, -2, 3, -3, 4, -4}));
  int16_t a[4], b[4];
  EXPECT_EQ(u.Deinterleave(first, a, b, 4), a);
  EXPECT_EQ(std::vector<int16_t>(a, a + 4), (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<int16_t>(b, b + 4), (std::vector<int16_t>{-1, -2, -3, -4}));
}

// Each sample is halved before adding, with truncation toward zero: 101 / 2 + 201 / 2 = 50 + 100 =
// 150, not 151, and -50 + 1 = -49. The dual form writes the result to both channels, the other
// packs it at the front. They also report bad arguments with different codes, -1 and -11.
TEST(AudioUtil, StereoFoldsAndGain) {
  CAudioUtil u;
  int16_t dual[4] = {101, 201, -101, 3};
  EXPECT_EQ(u.StereoToMonoDual(dual, 8), 0);
  EXPECT_EQ(std::vector<int16_t>(dual, dual + 4), (std::vector<int16_t>{150, 150, -49, -49}));
  int16_t mono[4] = {101, 201, -101, 3};
  EXPECT_EQ(u.StereoToMono(mono, 8), 0);
  EXPECT_EQ(mono[0], 150);
  EXPECT_EQ(mono[1], -49);
  EXPECT_EQ(u.StereoToMonoDual(dual, 6), -1);
  EXPECT_EQ(u.StereoToMonoDual(nullptr, 8), -1);
  EXPECT_EQ(u.StereoToMono(mono, 0), -11);
  EXPECT_EQ(u.StereoToMono(nullptr, 8), -11);

  int16_t g[3] = {1000, -1000, 32767};
  // The half is added whatever the sign, so -1000 becomes -499.508 and is cut to -499.
  u.ApplyGain(g, 6, 32768);  // x·0.500008 + 0.5, truncated
  EXPECT_EQ(std::vector<int16_t>(g, g + 3), (std::vector<int16_t>{500, -499, 16384}));
  u.ApplyGain(g, 5, 0);  // odd byte count: nothing
  EXPECT_EQ(g[0], 500);
}

// Gains at or below zero get a floor of -90.309 dB, which is 20·log10(1/32768), instead of minus
// infinity. Sample counts drop the fraction, 10.5 ms at 44100 Hz being 463.05, and saturate at
// INT_MAX. A rate of 0 yields 0 ms rather than a division by zero.
TEST(AudioUtil, Conversions) {
  CAudioUtil u;
  EXPECT_NEAR(u.GainToDb(0.0f), -90.309f, 1e-3);
  EXPECT_NEAR(u.GainToDb(-1.0f), -90.309f, 1e-3);
  EXPECT_NEAR(u.GainToDb(10.0f), 20.0f, 1e-5);
  EXPECT_NEAR(u.DbToGain(-6.0206f), 0.5f, 1e-5);
  EXPECT_EQ(u.MsToSamples(20.0f, 48000), 960);
  EXPECT_EQ(u.MsToSamples(10.5f, 44100), 463);
  EXPECT_EQ(u.MsToSamples(1e30f, 48000), 2147483647);
  EXPECT_FLOAT_EQ(u.SamplesToMs(320, 16000), 20.0f);
  EXPECT_FLOAT_EQ(u.SamplesToMs(320, 0), 0.0f);
}

// Counts of 1 and 9 are refused, as is an entry of 8. An entry may exceed the count: the accepted
// two-channel map is 3, 2.
TEST(AudioUtil, ChannelMap) {
  CAudioUtil u;
  const int map[9] = {3, 2, 1, 0, 4, 5, 6, 7, 0};
  EXPECT_FALSE(u.SetChannelMap(map, 1));
  EXPECT_FALSE(u.SetChannelMap(map, 9));
  EXPECT_FALSE(u.SetChannelMap(nullptr, 2));
  const int bad[3] = {1, 8, 2};
  EXPECT_FALSE(u.SetChannelMap(bad, 3));
  EXPECT_TRUE(u.SetChannelMap(map, 2));
  EXPECT_TRUE(u.EnableLoudnessEqualizer(true));
  // The return value is the new setting; the previous one would be true here.
  EXPECT_FALSE(u.EnableLoudnessEqualizer(false));
}

// Returned strings belong to the caller and are released with std::free.
TEST(AudioUtil, StringsAndDiskSpace) {
  CAudioUtil u;
  wchar_t* copy = nullptr;
  EXPECT_EQ(u.DupWideString(L"voice", &copy), audioutil::kStatusOk);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, L"voice");
  std::free(copy);
  EXPECT_EQ(u.DupWideString(nullptr, &copy), audioutil::kStatusInvalidPointer);

  char* text = nullptr;
  // The four characters take one, two, three and four bytes in UTF-8, covering each encoded
  // length.
  EXPECT_EQ(u.WideToMultiByte(L"h\u00e9\u20ac\U0001F600", &text), audioutil::kStatusOk);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  std::free(text);
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  // A lone surrogate has no UTF-8 form. The call must also null the output, since text still holds
  // the address freed just above.
  EXPECT_EQ(u.WideToMultiByte(lone, &text), audioutil::kStatusNoUnicodeTranslation);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(u.WideToMultiByte(nullptr, &text), audioutil::kStatusInvalidPointer);

  EXPECT_GE(u.GetFreeDiskMB(L"/"), 0);
  EXPECT_EQ(u.GetFreeDiskMB(L"/no/such/folder/here"), -1);
  EXPECT_EQ(u.GetFreeDiskMB(nullptr), -1);
}

// The weights follow amplitude, not its square: 100 and 300 give 0.25 and 0.75, while squares
// would give 0.1 and 0.9 and a result near 280.
TEST(AudioUtil, DownmixByEnergyWeightsByLevel) {
  CAudioUtil u;
  std::vector<int16_t> a(160, 100), b(160, 300), out(160);
  const int16_t* ch[2] = {a.data(), b.data()};
  u.DownmixByEnergy(ch, out.data(), 2, 160);
  EXPECT_EQ(out[0], 249);  // 100·0.25 + 300·0.75, a little less for the +1 in the divisor
  const int16_t* bad[2] = {a.data(), nullptr};
  out[0] = 7;
  u.DownmixByEnergy(bad, out.data(), 2, 160);
  EXPECT_EQ(out[0], 7);
}

// Entry 20 is the reference with weight 1, entry 50 carries the largest weight, and entry 0
// contributes nothing.
TEST(LoudnessEqualizer, WeightTable) {
  const float* w = LoudnessEqualizer::LoudnessWeights();
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_NEAR(w[20], 1.0f, 1e-6);
  EXPECT_NEAR(w[50], 1.33988f, 1e-4);
  for (int k = 0; k < 161; ++k) EXPECT_LE(w[k], w[50]) << k;
}

// The sine peaks near 30000, above the 23400 at which a mix starts to be turned down, so an exact
// copy shows that a single channel bypasses the mix gain.
TEST(Downmix, OneChannelIsCopiedAndBadArgumentsWriteNothing) {
  CAudioUtil u;
  std::vector<int16_t> a = Sine(320, 440, 16000, 30000), out(320, 0);
  int16_t* ch[1] = {a.data()};
  u.Downmix(ch, out.data(), 1, 320, 16000);
  EXPECT_EQ(out, a);
  std::vector<int16_t> untouched(320, 9);
  out = untouched;
  int16_t* two[2] = {a.data(), nullptr};
  u.Downmix(two, out.data(), 2, 320, 16000);  // a null channel
  u.Downmix(ch, out.data(), 1, 320, 7999);    // rate out of range
  u.Downmix(ch, out.data(), 9, 320, 16000);
  EXPECT_EQ(out, untouched);
}

// During the first 300 equaliser blocks every talker passes with gain 1.0, and a sum that
// stays below 23400 keeps the mix gain at 1.0.
TEST(Downmix, QuietTalkersAreSummedDuringTheEqualisersStart) {
  CAudioUtil u;
  // Each 20 ms frame counts as two equaliser blocks, so 150 frames use up the 300 start blocks
  // exactly. The peaks add up to at most 12000, well under the limit.
  for (int frame = 0; frame < 150; ++frame) {
    std::vector<int16_t> a = Sine(320, 300, 16000, 3000, frame * 320), b = Sine(320, 1100, 16000, 9000, frame * 320);
    std::vector<int16_t> expected(320), out(320);
    // The sum is taken before the call because Downmix lets the equaliser rewrite the channel
    // buffers in place.
    for (int i = 0; i < 320; ++i) expected[i] = static_cast<int16_t>(a[i] + b[i]);
    int16_t* ch[2] = {a.data(), b.data()};
    u.Downmix(ch, out.data(), 2, 320, 16000);
    ASSERT_EQ(out, expected) << frame;
    ASSERT_EQ(u.MixGain(), 1.0f);
  }
  EXPECT_EQ(u.Equalizer().BlockCount(), 300);
}

// After its start the equaliser brings a quiet and a loud talker toward one level.
TEST(Downmix, EqualiserEvensTalkerLevels) {
  CAudioUtil u;
  double ratio = 0;
  for (int frame = 0; frame < 500; ++frame) {
    std::vector<int16_t> a = Sine(320, 300, 16000, 1000, frame * 320), b = Sine(320, 1100, 16000, 8000, frame * 320);
    std::vector<int16_t> out(320);
    int16_t* ch[2] = {a.data(), b.data()};
    u.Downmix(ch, out.data(), 2, 320, 16000);
    // The levels are measured on the input buffers after the call, where the equalised talkers are
    // left. Only the ratio of the last frame survives the loop, when the gains have had 1000
    // blocks to settle.
    ratio = Rms(b) / Rms(a);
  }
  EXPECT_LT(ratio, 3.0);  // 8.0 going in
  EXPECT_GT(u.Equalizer().SlotGain(0), u.Equalizer().SlotGain(1));
  // Switched off, the talkers pass unchanged.
  u.EnableLoudnessEqualizer(false);
  std::vector<int16_t> a = Sine(320, 300, 16000, 1000), b = Sine(320, 1100, 16000, 8000);
  const std::vector<int16_t> a0 = a, b0 = b;
  std::vector<int16_t> out(320);
  int16_t* ch[2] = {a.data(), b.data()};
  u.Downmix(ch, out.data(), 2, 320, 16000);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, b0);
}

// A frame with many loud samples drops the mix gain to the wanted gain at once; the gain rises
// again only after `period` frames in a row (150 for 20 ms frames) that want more.
TEST(Downmix, MixGainFallsAtOnceAndRisesSlowly) {
  CAudioUtil u;
  const int n = 960;  // 20 ms at 48 kHz: no equaliser
  std::vector<int16_t> a(n, 20000), b(n, 20000), out(n);
  int16_t* ch[2] = {a.data(), b.data()};
  u.Downmix(ch, out.data(), 2, n, 48000);
  EXPECT_FLOAT_EQ(u.MixGain(), 0.65f);  // 26000 / 40000
  EXPECT_EQ(out[0], 26000);
  // Loud talkers whose sum is quiet: the level has not fallen, so the counter counts frames.
  std::fill(b.begin(), b.end(), -20000);
  // The sum is now 0, so a gain of 1.0 is wanted, yet for 149 frames only the counter moves.
  for (int frame = 1; frame < 150; ++frame) {
    u.Downmix(ch, out.data(), 2, n, 48000);
    ASSERT_FLOAT_EQ(u.MixGain(), 0.65f) << frame;
    ASSERT_EQ(u.MixCounter(), static_cast<uint32_t>(frame));
  }
  u.Downmix(ch, out.data(), 2, n, 48000);
  // Frame 150 closes a quarter of the gap to 1.0: 0.65 + 0.0875 = 0.7375. The counter then falls
  // back to half the period, not to 0.
  EXPECT_FLOAT_EQ(u.MixGain(), 0.65f + 0.35f * 0.25f);
  EXPECT_EQ(u.MixCounter(), 75u);
}

}  // namespace
