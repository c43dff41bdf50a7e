/*
 * Tests a fade that scales the start of a stream by a half-cosine ramp, through two interfaces of
 * one object: IFadeInout takes the time and direction, IDsp runs the audio. A new object has no
 * ramp, so the tests set a fade time before they process. The ramp carries over from one call to
 * the next, GetResult says whether part of it is left, and Reset or a new sample rate starts it
 * again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audiodsp/fade_inout.h"

namespace {

using namespace audiodsp;

class Fade : public testing::Test {
 protected:
  void SetUp() override {
    IDsp* p = nullptr;
    ASSERT_EQ(CreateDsp(kDspFadeInout, &p), 0);
    m_dsp = p;
    // A second view of the object behind m_dsp, so TearDown releases it once, through m_dsp.
    m_fade = dynamic_cast<IFadeInout*>(p);
    ASSERT_NE(m_fade, nullptr);
  }
  void TearDown() override { m_dsp->Release(); }
  IDsp* m_dsp = nullptr;
  IFadeInout* m_fade = nullptr;
};

TEST_F(Fade, NewObjectHasNoRamp) {
  std::vector<int16_t> in(320, 1000), out(320, -1);
  int n = 0;
  EXPECT_EQ(m_dsp->Process(in.data(), 16000, 1, 320, out.data(), &n), 0);
  EXPECT_EQ(n, 320);
  EXPECT_EQ(out, std::vector<int16_t>(320, -1));
  EXPECT_FALSE(m_dsp->GetResult());
}

TEST_F(Fade, FadeTimeAndDirectionSetters) {
  // The return value does not tell whether a time was taken: -300 is stored as 300, while 2500 and
  // 0 are echoed back and leave 300 in place.
  EXPECT_EQ(m_fade->SetFadeTime(-300), 300);
  EXPECT_EQ(m_fade->GetFadeTime(), 300);
  EXPECT_EQ(m_fade->SetFadeTime(2500), 2500);
  EXPECT_EQ(m_fade->GetFadeTime(), 300);
  EXPECT_EQ(m_fade->SetFadeTime(0), 0);
  EXPECT_EQ(m_fade->GetFadeTime(), 300);
  EXPECT_EQ(m_fade->GetDirection(), 0);
  EXPECT_EQ(m_fade->SetDirection(5), 5);
  EXPECT_EQ(m_fade->GetDirection(), 0);
  EXPECT_EQ(m_fade->SetDirection(-1), -1);
  EXPECT_EQ(m_fade->GetDirection(), -1);
}

// At 16 kHz a 20 ms ramp takes exactly one mono frame of 320; the next frame passes unchanged
// in place and is not written when out differs from in. Direction 0 (never set) falls like 1.
TEST(FadeRamp, CoversTheStartOnly) {
  for (int direction : {0, 1, -1}) {
    SCOPED_TRACE(direction);
    IDsp* dsp = nullptr;
    ASSERT_EQ(CreateDsp(kDspFadeInout, &dsp), 0);
    IFadeInout* fade = dynamic_cast<IFadeInout*>(dsp);
    if (direction) fade->SetDirection(direction);
    fade->SetFadeTime(20);
    std::vector<int16_t> buf(320, 10000);
    EXPECT_EQ(dsp->ProcessInPlace(buf.data(), 16000, 1, 320), 0);
    // The ramp's 320 gains have indexes 0 to 319, so dividing by 319 makes the last one exactly 0
    // or 1. At index 160 c is about -0.0049: the falling gain 0.4975 gives 4975, the rising one
    // 5024, both truncated.
    const double c = std::cos(M_PI * 160 / 319);
    const bool rising = direction == -1;
    EXPECT_EQ(buf[0], rising ? 0 : 10000);
    EXPECT_EQ(buf[319], rising ? 10000 : 0);
    EXPECT_EQ(buf[160], static_cast<int16_t>(10000 * static_cast<float>(rising ? (1 - c) / 2 : (1 + c) / 2)));
    EXPECT_FALSE(dsp->GetResult());  // the ramp has ended
    std::vector<int16_t> next(320, 10000);
    EXPECT_EQ(dsp->ProcessInPlace(next.data(), 16000, 1, 320), 0);
    EXPECT_EQ(next, std::vector<int16_t>(320, 10000));
    std::vector<int16_t> out(320, -1);
    int n = 0;
    EXPECT_EQ(dsp->Process(next.data(), 16000, 1, 320, out.data(), &n), 0);
    EXPECT_EQ(n, 320);
    EXPECT_EQ(out, std::vector<int16_t>(320, -1));
    dsp->Release();
  }
}

TEST_F(Fade, StereoRampRunsPerFrameAndRateChangeRestarts) {
  m_fade->SetFadeTime(10);  // 160 frames at 16 kHz
  std::vector<int16_t> buf(2 * 100, 8000);
  EXPECT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 2, 100), 0);
  EXPECT_TRUE(m_dsp->GetResult());  // 60 frames of ramp left
  EXPECT_EQ(buf[198], buf[199]);    // both channels of a frame take the same gain
  EXPECT_LT(buf[198], 8000);
  std::vector<int16_t> again(2 * 480, 8000);
  EXPECT_EQ(m_dsp->ProcessInPlace(again.data(), 48000, 2, 480), 0);  // new rate: new 480-frame ramp
  // Full level at the first frame shows the restart; the 60 frames left over would have begun
  // already attenuated.
  EXPECT_EQ(again[0], 8000);
  EXPECT_EQ(again[2 * 479], 0);
  EXPECT_FALSE(m_dsp->GetResult());
  m_dsp->Reset();  // starts the ramp again
  std::vector<int16_t> third(2 * 480, 8000);
  EXPECT_EQ(m_dsp->ProcessInPlace(third.data(), 48000, 2, 480), 0);
  EXPECT_EQ(third, again);
}

TEST_F(Fade, RefusedAndDisabledCalls) {
  m_fade->SetFadeTime(20);
  std::vector<int16_t> buf(320, 1000);
  EXPECT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 3, 320), 0);  // channel count: no output
  EXPECT_EQ(m_dsp->ProcessInPlace(nullptr, 16000, 1, 320), -1);
  EXPECT_EQ(m_dsp->ProcessInPlace(buf.data(), 0, 1, 320), -1);
  EXPECT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 1, -1), -1);
  m_dsp->Enable(false);
  EXPECT_EQ(m_dsp->ProcessInPlace(buf.data(), 16000, 1, 320), 0);
  // Covers the refused calls as well: the 20 ms ramp is pending throughout, so a call that had run
  // it would have changed these samples.
  EXPECT_EQ(buf, std::vector<int16_t>(320, 1000));
}

}  // namespace
