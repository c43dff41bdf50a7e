/*
 * Checks the gain-control processors that CreateDsp makes, by holding them to fixed return codes,
 * to a bare AgcCore, or to a second processor fed the same samples. Each object is reached through
 * IDsp and cast across to its gain-control interface; the casts share one object, which is freed
 * by a single Release. Synthetic speech is cut into 20 ms frames, and processors carry state from
 * frame to frame, so a comparison is meaningful only when both sides see the same frames in the
 * same order from the start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "agc_signal.h"
#include "audiodsp/agc.h"
#include "audiodsp/anlg_agc.h"

namespace {

using namespace audiodsp;

// Creates a processor and casts the handed-out pointer across to T. A function that returns a
// value cannot use the ASSERT macros, so a failure is recorded with EXPECT and the null pointer
// still goes back to the caller. The caller owns the object and must call Release on it.
template <class T>
T* Make(int type) {
  IDsp* p = nullptr;
  EXPECT_EQ(CreateDsp(type, &p), 0);
  T* t = dynamic_cast<T*>(p);
  EXPECT_NE(t, nullptr);
  return t;
}

// The address that comes out of the factory is part of what is tested. For the first two types it
// is the IDsp inside the IAgc side, so casting to CAgc moves the pointer; for the analog type the
// object itself starts there.
TEST(Agc, FactoryLayouts) {
  for (int type : {kDspAgc, kDspAgcEx}) {
    IDsp* p = nullptr;
    ASSERT_EQ(CreateDsp(type, &p), 0);
    IAgc* agc = dynamic_cast<IAgc*>(p);
    ASSERT_NE(agc, nullptr);
    EXPECT_EQ(static_cast<IDsp*>(agc), p);  // the interface side
    EXPECT_NE(static_cast<void*>(dynamic_cast<CAgc*>(p)), static_cast<void*>(p));
    EXPECT_TRUE(p->IsEnabled());
    EXPECT_FALSE(p->GetResult());
    p->Release();
  }
  IDsp* p = nullptr;
  ASSERT_EQ(CreateDsp(kDspAnalogAgc, &p), 0);
  CAnlgAgc* object = dynamic_cast<CAnlgAgc*>(p);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(static_cast<void*>(object), static_cast<void*>(p));  // the object itself
  IAgc* agc = dynamic_cast<IAgc*>(p);
  IAnlgAgc* analog = dynamic_cast<IAnlgAgc*>(p);
  ASSERT_NE(agc, nullptr);
  ASSERT_NE(analog, nullptr);
  // Both sides reach the same state.
  agc->SetTargetLevel(7);
  EXPECT_EQ(static_cast<CAgc*>(object)->GetTargetLevel(), 7);
  EXPECT_EQ(analog->GetTargetLevel(), 7);
  p->Release();
}

// Pins which frames are accepted. ProcessInPlace counts samples per channel and wants exactly 20
// ms: 48000 / 50 = 960 passes and 480 does not. 22050 Hz with 441 samples is also 20 ms, yet it is
// refused, so the rate must be a supported one too.
TEST(Agc, FrameFormats) {
  IDsp* p = Make<IAgc>(kDspAgc);
  IAgc* agc = dynamic_cast<IAgc*>(p);
  struct Case {
    int rate, channels, samples, rc;
  } cases[] = {{48000, 1, 480, -1}, {48000, 1, 960, 0},  {8000, 1, 160, 0},  {32000, 2, 640, 0}, {44100, 2, 882, 0},
               {16000, 2, 640, -1}, {16000, 2, 320, 0},  {22050, 1, 441, -1}, {16000, 3, 320, -1}, {16000, 1, 0, -1}};
  for (const Case& c : cases) {
    // Room for 960 samples in each of two channels, enough for the largest accepted case. The copy
    // shows that a refused frame is left unmodified.
    std::vector<int16_t> buf(2 * 960, 1000), copy = buf;
    EXPECT_EQ(p->ProcessInPlace(buf.data(), c.rate, c.channels, c.samples), c.rc) << c.rate << " " << c.channels << " " << c.samples;
    if (c.rc != 0) {
      EXPECT_EQ(buf, copy);
    }
  }
  // ProcessAgc counts all channels: 640 is a stereo 16 kHz frame.
  std::vector<int16_t> stereo(640, 1000);
  EXPECT_EQ(agc->ProcessAgc(stereo.data(), 16000, 2, 640, 1), 0);
  EXPECT_EQ(agc->ProcessAgc(stereo.data(), 16000, 2, 320, 1), -1);
  std::vector<int16_t> in(320, 5), out(320, 0);
  // Here capacity is counted in samples: one short of the 320 to be written is refused, an exact
  // fit is enough.
  int capacity = 319;
  EXPECT_EQ(p->Process(in.data(), 16000, 1, 320, out.data(), &capacity), -1);
  capacity = 320;
  EXPECT_EQ(p->Process(in.data(), 16000, 1, 320, out.data(), &capacity), 0);
  EXPECT_TRUE(p->GetResult());
  EXPECT_EQ(p->Process(nullptr, 16000, 1, 320, out.data(), &capacity), -1);
  // Resample does no rate conversion here: the count comes back as the 320 samples given, not the
  // 160 that going from 16 to 8 kHz would leave.
  EXPECT_EQ(p->Resample(in.data(), 16000, out.data(), 8000, 320, 1, &capacity), 0);
  EXPECT_EQ(capacity, 320);
  p->Release();
}

// Target levels are clamped to 0..31, so 40 becomes 31 and -5 becomes 0. A compression gain that
// is too large is not clamped but refused, and the old gain remains.
TEST(Agc, ConfigurationAndStatistics) {
  IDsp* p = Make<IAgc>(kDspAgc);
  IAgc* agc = dynamic_cast<IAgc*>(p);
  EXPECT_EQ(agc->GetTargetLevel(), 3);
  EXPECT_EQ(agc->GetCompressionGain(), 12);
  agc->SetTargetLevel(40);
  EXPECT_EQ(agc->GetTargetLevel(), 31);
  EXPECT_EQ(agc->GetCompressionGain(), 12);
  agc->SetConfig(-5, 20);
  EXPECT_EQ(agc->GetTargetLevel(), 0);
  EXPECT_EQ(agc->GetCompressionGain(), 20);
  agc->SetConfig(3, 300);  // out of the table's range: refused, the previous one stays
  EXPECT_EQ(agc->GetCompressionGain(), 20);
  EXPECT_EQ(agc->SetMicLevel(90), 0);
  EXPECT_EQ(agc->GetMicLevel(), 90);
  agc->SetOptimization(true);
  // The second channel's core is inspected because a setting has to reach more than the first one.
  EXPECT_TRUE(dynamic_cast<CAgc*>(p)->Core(1)->peakLimitEnabled);
  EXPECT_TRUE(dynamic_cast<CAgc*>(p)->Core(1)->digital.trackingEnabled);

  DspStatRecord stat;
  // Filling the record with a non-zero pattern first proves that GetStat wrote the zeros itself.
  std::memset(&stat, 0x5a, sizeof(stat));
  EXPECT_EQ(p->GetStat(&stat), 0);
  const DspStatRecord zero = {};
  EXPECT_EQ(std::memcmp(&stat, &zero, sizeof(stat)), 0);
  EXPECT_EQ(p->GetStat(nullptr), -1);
  p->ResetStat();
  p->Release();
}

// ProcessAgc runs the emulation on 160-sample halves at target levels below 4 (channel level:
// the mean of the two) and on whole 320-sample frames from 4 on.
TEST(Agc, ProcessAgcChunksByTargetLevel) {
  for (int target : {3, 4}) {
    IDsp* p = Make<IAgc>(kDspAgc);
    IAgc* agc = dynamic_cast<IAgc*>(p);
    agc->SetTargetLevel(target);
    agc->SetOptimization(true);
    AgcCore reference;
    // The copy is taken after the configuration and before the first frame, so both cores start
    // from one state. Copying bytes is valid only while AgcCore stays trivially copyable.
    std::memcpy(&reference, dynamic_cast<CAgc*>(p)->Core(0), sizeof(reference));
    const std::vector<int16_t> speech = agctest::SpeechLike(2, 16000, {-2, -8});
    for (size_t at = 0; at + 320 <= speech.size(); at += 320) {
      std::vector<int16_t> frame(speech.begin() + at, speech.begin() + at + 320), expected = frame;
      ASSERT_EQ(agc->ProcessAgc(frame.data(), 16000, 1, 320, 1), 0);
      const int chunk = target >= 4 ? 320 : 160;
      int32_t sum = 0;
      for (int c = 0; c < 320; c += chunk) {
        // The loop repeats by hand what ProcessAgc should do. With target 3 it makes two calls of
        // 160 samples and compares the integer mean, so levels 100 and 103 would give 203 / 2 =
        // 101. With target 4 it makes one call and divides by 1.
        int32_t level = 0;
        ASSERT_EQ(AgcCoreEmulateMicLevel(&reference, expected.data() + c, chunk, 127, &level, 1), 0);
        sum += level;
      }
      ASSERT_EQ(frame, expected) << at;
      ASSERT_EQ(dynamic_cast<CAgc*>(p)->ChannelLevel(0), sum / (320 / chunk));
    }
    EXPECT_FALSE(p->GetResult());  // the emulation does not touch the result flag
    p->Release();
  }
}

// The two channels of a stereo frame go through cores of their own.
TEST(Agc, StereoChannelsAreProcessedApart) {
  IDsp* stereo = Make<IAgc>(kDspAgc);
  IDsp* left = Make<IAgc>(kDspAgc);
  IDsp* right = Make<IAgc>(kDspAgc);
  const std::vector<int16_t> a = agctest::SpeechLike(3, 16000, {-35}, 3), b = agctest::SpeechLike(3, 16000, {-6}, 4);
  for (size_t at = 0; at + 320 <= a.size(); at += 320) {
    std::vector<int16_t> l(a.begin() + at, a.begin() + at + 320), r(b.begin() + at, b.begin() + at + 320), s(640);
    for (int i = 0; i < 320; ++i) {
      s[2 * i] = l[i];
      s[2 * i + 1] = r[i];
    }
    ASSERT_EQ(stereo->ProcessInPlace(s.data(), 16000, 2, 320), 0);
    ASSERT_EQ(left->ProcessInPlace(l.data(), 16000, 1, 320), 0);
    ASSERT_EQ(right->ProcessInPlace(r.data(), 16000, 1, 320), 0);
    for (int i = 0; i < 320; ++i) {
      ASSERT_EQ(s[2 * i], l[i]);
      ASSERT_EQ(s[2 * i + 1], r[i]);
    }
  }
  for (IDsp* p : {stereo, left, right}) p->Release();
}

// CAgcEx gives back, first, the 3840 bytes of silence put in its output ring, then the frames
// CAgc makes, whatever lengths the caller hands in.
TEST(AgcEx, FixedDelayForAnyLength) {
  // The 3840 bytes are 1920 samples, or six 320-sample frames, which is why the expected output
  // starts with 1920 zeros.
  IDsp* ex = Make<IAgc>(kDspAgcEx);
  IDsp* plain = Make<IAgc>(kDspAgc);
  const std::vector<int16_t> speech = agctest::SpeechLike(2, 16000, {-20, -5});
  std::vector<int16_t> expected(1920, 0), out;
  for (size_t at = 0; at + 320 <= speech.size(); at += 320) {
    std::vector<int16_t> frame(speech.begin() + at, speech.begin() + at + 320);
    ASSERT_EQ(plain->ProcessInPlace(frame.data(), 16000, 1, 320), 0);
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  // The lengths fall below, on and above the 320-sample frame, and 1, 33 and 777 leave odd
  // remainders to carry over. Calls alternate between separate buffers and in-place work, which
  // must feed the same stream.
  const int lengths[] = {100, 320, 1, 777, 640, 33};
  size_t at = 0;
  for (int i = 0; at < speech.size(); ++i) {
    const int n = std::min<int>(lengths[i % 6], static_cast<int>(speech.size() - at));
    std::vector<int16_t> chunk(speech.begin() + at, speech.begin() + at + n);
    if (i % 2) {
      ASSERT_EQ(ex->ProcessInPlace(chunk.data(), 16000, 1, n), 0);
    } else {
      std::vector<int16_t> copy(n);
      int count = n;
      ASSERT_EQ(ex->Process(chunk.data(), 16000, 1, n, copy.data(), &count), 0);
      ASSERT_EQ(count, n);
      chunk = copy;
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
    at += n;
  }
  // The delay means the last 1920 processed samples have not come out when the input ends, so they
  // are cut from the expectation.
  expected.resize(out.size());
  EXPECT_EQ(out, expected);
  int16_t buf[4] = {};
  EXPECT_EQ(ex->ProcessInPlace(buf, 96000, 2, 2), -1);  // a frame that does not fit the rings
  for (IDsp* p : {ex, plain}) p->Release();
}

// Analog levels are clamped to 0..255, and the recommendation is 0 until a frame has been
// processed. The second part closes the loop as an application would, setting each recommended
// level as the microphone level for the next frame.
TEST(AnalogAgc, LevelsAndEchoState) {
  IAnlgAgc* agc = Make<IAnlgAgc>(kDspAnalogAgc);
  EXPECT_EQ(agc->GetRecommendedLevel(), 0);  // nothing processed yet
  agc->SetAnalogLevel(300);
  EXPECT_EQ(agc->GetAnalogLevel(), 255);
  agc->SetAnalogLevel(-4);
  EXPECT_EQ(agc->GetAnalogLevel(), 0);
  EXPECT_FALSE(agc->IsSaturated());
  EXPECT_EQ(agc->GetTargetLevel(), 4);
  EXPECT_EQ(agc->GetCompressionGain(), 40);
  agc->Release();

  // Quiet speech asks for more microphone level, except while echo is reported.
  for (bool echo : {false, true}) {
    IAnlgAgc* a = Make<IAnlgAgc>(kDspAnalogAgc);
    a->SetEchoState(echo);
    a->SetAnalogLevel(100);
    const std::vector<int16_t> mic = agctest::SpeechLike(30, 48000, {-40, -35});
    const std::vector<int16_t> far = agctest::SpeechLike(30, 48000, {-20}, 9);
    int previous = 100, rises = 0;
    for (size_t at = 0; at + 960 <= mic.size(); at += 960) {
      std::vector<int16_t> farFrame(far.begin() + at, far.begin() + at + 960), farCopy = farFrame;
      // The far-end frame goes in before the microphone frame of the same 20 ms, then ProcessAgc
      // and ProcessInPlace both run on that microphone frame before the recommendation is read.
      ASSERT_EQ(a->AddFarEndFrame(farFrame.data(), 48000, 1, 960), 0);
      ASSERT_EQ(farFrame, farCopy);  // the loudspeaker frame is left as it was
      std::vector<int16_t> frame(mic.begin() + at, mic.begin() + at + 960);
      ASSERT_EQ(a->ProcessAgc(frame.data(), 48000, 1, 960, 1), 0);
      ASSERT_EQ(a->ProcessInPlace(frame.data(), 48000, 1, 960), 0);
      const int level = a->GetRecommendedLevel();
      rises += level > previous;
      // With echo reported the level may stay or fall but must not go up in any frame; without it,
      // one rise over the 30 seconds is enough.
      if (echo) {
        ASSERT_LE(level, previous) << at;
      }
      a->SetAnalogLevel(level);
      previous = level;
    }
    if (!echo) {
      EXPECT_GT(rises, 0);
    }
    a->Release();
  }
}

}  // namespace
