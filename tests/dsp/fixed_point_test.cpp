// The expansion's fixed-point routines: the edge cases of their definitions, and bit-exactness
// against the routines of the same names exported by Debian's libwebrtc-audio-processing (an
// oracle only; the library never links it) on random and extreme inputs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "audiodsp/fixed_point.h"

extern "C" {
// These prototypes are written by hand, and C linkage carries no parameter types: one that
// disagrees with the library still links, and the comparison then runs on wrong arguments.
int16_t WebRtcSpl_MaxAbsValueW16C(const int16_t* vector, size_t length);
int32_t WebRtcSpl_MaxAbsValueW32C(const int32_t* vector, size_t length);
int32_t WebRtcSpl_SqrtFloor(int32_t value);
int32_t WebRtcSpl_DivW32W16(int32_t num, int16_t den);
int32_t WebRtcSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low);
int32_t WebRtcSpl_DotProductWithScale(const int16_t* vector1, const int16_t* vector2, size_t length, int scaling);
void WebRtcSpl_CrossCorrelationC(int32_t* cross_correlation, const int16_t* seq1, const int16_t* seq2,
                                 size_t dim_seq, size_t dim_cross_correlation, int right_shifts, int step_seq2);
int WebRtcSpl_DownsampleFastC(const int16_t* data_in, size_t data_in_length, int16_t* data_out,
                              size_t data_out_length, const int16_t* coefficients, size_t coefficients_length,
                              int factor, size_t delay);
int WebRtcSpl_ScaleAndAddVectorsWithRoundC(const int16_t* in_vector1, int16_t in_vector1_scale,
                                           const int16_t* in_vector2, int16_t in_vector2_scale, int right_shifts,
                                           int16_t* out_vector, size_t length);
void WebRtcSpl_AffineTransformVector(int16_t* out_vector, int16_t* in_vector, int16_t gain, int32_t add_constant,
                                     int16_t right_shifts, size_t vector_length);
void WebRtcSpl_VectorBitShiftW16(int16_t* res, size_t length, const int16_t* in, int16_t right_shifts);
void WebRtcSpl_VectorBitShiftW32ToW16(int16_t* out_vector, size_t vector_length, const int32_t* in_vector,
                                      int right_shifts);
void WebRtcSpl_FilterMAFastQ12(const int16_t* in_ptr, int16_t* out_ptr, const int16_t* B, size_t B_length,
                               size_t length);
void WebRtcSpl_FilterARFastQ12(const int16_t* data_in, int16_t* data_out, const int16_t* coefficients,
                               size_t coefficients_length, size_t data_length);
int16_t WebRtcSpl_LevinsonDurbin(const int32_t* R, int16_t* A, int16_t* K, size_t order);
}

namespace {

using namespace audiodsp;

TEST(FixedPoint, EdgeCasesOfTheDefinitions) {
  const int16_t minus[] = {-32768};
  const int32_t minus32[] = {INT32_MIN};
  // The magnitude of -32768 does not fit in int16_t, so the peak saturates at 32767. As a peak is
  // never negative, -1 is free to mark empty or null input.
  EXPECT_EQ(PeakAbs16(minus, 1), 32767);
  EXPECT_EQ(PeakAbs16(minus, 0), -1);
  EXPECT_EQ(PeakAbs16(nullptr, 4), -1);
  EXPECT_EQ(PeakAbs32(minus32, 1), INT32_MAX);
  EXPECT_EQ(PeakAbs32(minus32, 0), -1);
  // The norm is the left shift that brings x to full scale with its sign kept: 1 needs 30 places
  // to reach 0x40000000, -1 needs 31 to reach INT32_MIN. Zero has no such shift and gives 0.
  const struct {
    int32_t x;
    int norm;
  } norms[] = {{0, 0}, {1, 30}, {-1, 31}, {0x40000000, 0}, {-0x40000000, 1}, {INT32_MIN, 0}, {INT32_MAX, 0}};
  for (const auto& n : norms) EXPECT_EQ(Norm32(n.x), n.norm) << n.x;
  EXPECT_EQ(SqrtFloor(15), 3);
  EXPECT_EQ(SqrtFloor(16), 4);
  // 46340 squared is 2147395600, while 46341 squared is already above INT32_MAX.
  EXPECT_EQ(SqrtFloor(INT32_MAX), 46340);
  EXPECT_EQ(SqrtFloor(-5), 0);
  EXPECT_EQ(DivideBy16(12345, 0), INT32_MAX);
  // The quotient is cut towards zero; an arithmetic right shift by one would give -4.
  EXPECT_EQ(DivideBy16(-7, 2), -3);
  int16_t out[4] = {9, 9, 9, 9};
  const int16_t a[4] = {1, 2, 3, 4};
  // A negative shift is refused before anything is written, so the 9 stays.
  EXPECT_EQ(ScaleAddRounded(a, 1, a, 1, -1, out, 4), -1);
  EXPECT_EQ(out[0], 9);
  // For the last element 4 * 3 + 4 * 1 = 16, and 16 >> 2 = 4.
  EXPECT_EQ(ScaleAddRounded(a, 3, a, 1, 2, out, 4), 0);
  EXPECT_EQ(out[3], 4);
  int32_t dist;
  // Lags from 3 to 2 are an empty range: none is tried, and the distortion keeps its starting
  // value.
  EXPECT_EQ(MinimumDistortion(a + 3, 3, 2, 1, &dist), 0);
  EXPECT_EQ(dist, INT32_MAX);
}

TEST(FixedPoint, LagSearchPeaksAndParabola) {
  // Equal distortions at two lags: the lower lag wins.
  const int16_t periodic[] = {5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1};
  int32_t dist;
  // The block starts at sample 8 because each lag looks back from it. Lags 2 and 4 match the
  // period of two exactly; lag 3 is off by 4 at every sample.
  EXPECT_EQ(MinimumDistortion(periodic + 8, 2, 4, 4, &dist), 2);
  EXPECT_EQ(dist, 0);
  // A flat top gives the middle point at index * 2 * fm.
  const int16_t flat[] = {100, 100, 100};
  for (int fm : {1, 2, 4, 6}) {
    // Goes in as a sample position and comes out on a grid 2 * fm times finer, so it must be set
    // again for each fm: with fm = 4, 7 becomes 56.
    int index = 7;
    int16_t value = 0;
    FitParabola(flat, fm, &index, &value);
    EXPECT_EQ(index, 7 * 2 * fm);
    EXPECT_EQ(value, 100);
  }
  // Largest at index 0, then at L - 2 with data[L - 2] <= data[L - 1], then in the middle.
  int16_t data[8] = {900, 10, 20, 30, 40, 50, 800, 850};
  int index[3];
  int16_t value[3];
  FindPeaks(data, 8, 2, index, value);
  EXPECT_EQ(index[0], 0);
  EXPECT_EQ(value[0], 900);
  // This is 26 on a grid of four steps per sample, that is 6.5: the peak lies midway between
  // samples 6 and 7, and its value is their mean, 825.
  EXPECT_EQ(index[1], (2 * 6 + 1) * 2);
  EXPECT_EQ(value[1], (800 + 850) >> 1);
}

TEST(FixedPoint, LevinsonDurbinStableAndUnstable) {
  // An autocorrelation of a decaying resonance: stable, A[0] = 4096.
  const int32_t r[7] = {1000000, 800000, 500000, 200000, 0, -100000, -150000};
  int16_t A[7] = {}, K[6] = {};
  EXPECT_EQ(LevinsonDurbin(r, A, K), 1);
  EXPECT_EQ(A[0], 4096);
  // The autocorrelation of a pure tone is predicted exactly by order 2: the third reflection
  // coefficient runs away.
  int32_t bad[7];
  for (int i = 0; i < 7; ++i) bad[i] = static_cast<int32_t>(1000000 * std::cos(0.3 * i));
  // Recognisable values show that a failed recursion leaves the coefficients alone; a caller must
  // check for 0, or it goes on with the old ones.
  int16_t untouched[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(LevinsonDurbin(bad, untouched, K), 0);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(untouched[6], 7);
}

class Oracle : public ::testing::Test {
 protected:
  // The fixed seed makes a failure repeatable. Each test gets a new fixture and so starts from the
  // seed, but an added draw shifts the inputs of all later ones in that test.
  std::mt19937 rng{20240533};
  // Random int16 values; a quarter of the draws are the extremes.
  std::vector<int16_t> Samples(size_t n, int range = 32768) {
    std::uniform_int_distribution<int> any(-range, range - 1), pick(0, 7);
    std::vector<int16_t> v(n);
    for (auto& s : v) {
      const int p = pick(rng);
      // The extremes ignore range: Samples(count, 8192) still yields -32768 and 32767.
      s = static_cast<int16_t>(p == 0 ? -32768 : p == 1 ? 32767 : any(rng));
    }
    return v;
  }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};

TEST_F(Oracle, ScalarRoutines) {
  for (int i = 0; i < 20000; ++i) {
    const int32_t x = static_cast<int32_t>(rng());
    const int16_t d = static_cast<int16_t>(rng());
    EXPECT_EQ(SqrtFloor(x), WebRtcSpl_SqrtFloor(x)) << x;
    // This quotient, 2147483648, does not fit in int32_t, and the division is undefined in C++. A
    // zero divisor stays in the comparison.
    if (!(x == INT32_MIN && d == -1)) {
      EXPECT_EQ(DivideBy16(x, d), WebRtcSpl_DivW32W16(x, d)) << x << "/" << d;
    }
    // The divisions of the recursion: a positive numerator below a normalised denominator.
    const int32_t den = Int(1 << 30, INT32_MAX);
    // Splits den into its top 16 bits and the next 15, dropping the lowest: 0x40000003 gives hi =
    // 0x4000 and lo = 3 >> 1 = 1. The halving keeps lo within int16_t.
    const int16_t hi = static_cast<int16_t>(den >> 16), lo = static_cast<int16_t>((den - (hi << 16)) >> 1);
    const int32_t num = Int(0, den);
    EXPECT_EQ(DivideHiLow(num, hi, lo), WebRtcSpl_DivW32HiLow(num, hi, lo)) << num << " " << den;
  }
}

TEST_F(Oracle, VectorRoutines) {
  for (int round = 0; round < 300; ++round) {
    const int n = Int(1, 300);
    std::vector<int16_t> a = Samples(n + 64), b = Samples(n + 64);
    std::vector<int32_t> w(n);
    for (auto& v : w) v = static_cast<int32_t>(rng());
    EXPECT_EQ(PeakAbs16(a.data(), n), WebRtcSpl_MaxAbsValueW16C(a.data(), n));
    EXPECT_EQ(PeakAbs32(w.data(), n), WebRtcSpl_MaxAbsValueW32C(w.data(), n));
    const int shift = Int(0, 12);
    EXPECT_EQ(DotShifted(a.data(), b.data(), n, shift), WebRtcSpl_DotProductWithScale(a.data(), b.data(), n, shift));

    const int lags = Int(1, 20), step = Int(0, 1) ? 1 : -1;
    // With step -1 the window moves back one sample per lag, so it starts lags samples in; the
    // last lag then begins at b[1]. The 64 spare samples cover the reach past n.
    const int16_t* s2 = step > 0 ? b.data() : b.data() + lags;
    std::vector<int32_t> ours(lags), theirs(lags);
    CrossCorrelate(ours.data(), a.data(), s2, n, lags, shift, step);
    WebRtcSpl_CrossCorrelationC(theirs.data(), a.data(), s2, n, lags, shift, step);
    EXPECT_EQ(ours, theirs);

    std::vector<int16_t> o16(n), t16(n);
    const int16_t ga = static_cast<int16_t>(Int(-32768, 32767)), gb = static_cast<int16_t>(Int(-32768, 32767));
    const int rs = Int(0, 15);
    EXPECT_EQ(ScaleAddRounded(a.data(), ga, b.data(), gb, rs, o16.data(), n), 0);
    EXPECT_EQ(WebRtcSpl_ScaleAndAddVectorsWithRoundC(a.data(), ga, b.data(), gb, rs, t16.data(), n), 0);
    EXPECT_EQ(o16, t16);
    const int32_t offset = Int(-65536, 65536);
    ScaleOffsetShift(o16.data(), a.data(), ga, offset, rs, n);
    WebRtcSpl_AffineTransformVector(t16.data(), a.data(), ga, offset, static_cast<int16_t>(rs), n);
    EXPECT_EQ(o16, t16);
    const int s16 = Int(-4, 8);
    Shift16(o16.data(), a.data(), n, s16);
    WebRtcSpl_VectorBitShiftW16(t16.data(), n, a.data(), static_cast<int16_t>(s16));
    EXPECT_EQ(o16, t16);
    // With fewer than 16 places to the right a random 32-bit word can still exceed int16_t, so
    // this also compares how such results are narrowed.
    const int s32 = Int(-4, 20);
    Shift32To16(o16.data(), n, w.data(), s32);
    WebRtcSpl_VectorBitShiftW32ToW16(t16.data(), n, w.data(), s32);
    EXPECT_EQ(o16, t16);
  }
}

TEST_F(Oracle, FiltersAndDecimation) {
  for (int round = 0; round < 300; ++round) {
    const int n = Int(1, 200), count = Int(1, 7);
    // Speech-like levels for the recursive filter (its output feeds back), any for the others.
    std::vector<int16_t> in = Samples(n + 8), coeffs = Samples(count, 8192);
    // This is 1.0 in Q12, and it replaces whatever Samples drew, which may be an extreme.
    coeffs[0] = 4096;
    std::vector<int16_t> ours(n + 8), theirs(n + 8);
    // The filters start at sample 8 and look back at most six samples, the recursive one into its
    // own output. Both outputs therefore need the same history in front.
    for (int i = 0; i < 8; ++i) ours[i] = theirs[i] = in[i];
    FirQ12(in.data() + 8, ours.data() + 8, coeffs.data(), count, n);
    WebRtcSpl_FilterMAFastQ12(in.data() + 8, theirs.data() + 8, coeffs.data(), count, n);
    EXPECT_EQ(ours, theirs);
    AllPoleQ12(in.data() + 8, ours.data() + 8, coeffs.data(), count, n);
    WebRtcSpl_FilterARFastQ12(in.data() + 8, theirs.data() + 8, coeffs.data(), count, n);
    EXPECT_EQ(ours, theirs);

    const int factor = Int(1, 12), outCount = Int(1, 40), delay = Int(0, 6);
    // The last output needs delay + (outCount - 1) * factor + 1 input samples: 15 for delay 2,
    // five outputs and factor 3. Int(-1, 3) sometimes makes the input one short, so the refusal is
    // compared too.
    const int inLength = delay + (outCount - 1) * factor + 1 + Int(-1, 3);
    std::vector<int16_t> src = Samples(inLength + 8), q = Samples(count, 4096);
    // Equal fills let the outputs be compared even when both calls refuse.
    std::vector<int16_t> o(outCount, 7), t(outCount, 7);
    const int r1 = DecimateFir(src.data() + 8, inLength, o.data(), outCount, q.data(), count, factor, delay);
    const int r2 = WebRtcSpl_DownsampleFastC(src.data() + 8, inLength, t.data(), outCount, q.data(), count, factor, delay);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(o, t);
  }
}

TEST_F(Oracle, LevinsonDurbinOnSignalsAutocorrelations) {
  int stable = 0;
  for (int round = 0; round < 2000; ++round) {
    // Filtered noise with a random resonance, or (now and then) a pure tone that is unstable.
    const int n = 320;
    // Six zeros in front, because lags 1 to 6 read before the signal's first sample.
    std::vector<int16_t> x(n + 6, 0);
    double y1 = 0, y2 = 0;
    const double p = std::uniform_real_distribution<double>(0.0, 0.99)(rng);
    const double f = std::uniform_real_distribution<double>(0.01, 0.49)(rng);
    const double level = std::uniform_real_distribution<double>(10.0, 8000.0)(rng);
    std::normal_distribution<double> g(0.0, 1.0);
    const bool tone = round % 10 == 0;
    for (int i = 0; i < n; ++i) {
      // A two-pole resonator with pole radius p and frequency f in cycles per sample; p stays
      // below 1, so the noise does not grow without bound.
      double v = tone ? std::sin(i * f * 6.283) : g(rng) + 2 * p * std::cos(f * 6.283) * y1 - p * p * y2;
      y2 = y1;
      y1 = v;
      // Clamped first, since converting an out-of-range double to int16_t is undefined.
      x[i + 6] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v * level)));
    }
    int32_t r[7];
    CrossCorrelateAutoShift(x.data() + 6, x.data() + 6, n, 7, -1, r);
    if (r[0] <= 0) continue;
    int16_t A[7] = {}, K[6] = {}, At[7] = {}, Kt[6] = {};
    const int a = LevinsonDurbin(r, A, K);
    const int b = WebRtcSpl_LevinsonDurbin(r, At, Kt, 6);
    ASSERT_EQ(a, b) << round;
    if (a) ++stable;
    // After an unstable result only the return values have to agree; the arrays are not compared.
    if (a) {
      for (int i = 0; i < 7; ++i) ASSERT_EQ(A[i], At[i]) << "round " << round << " coefficient " << i;
      for (int i = 0; i < 6; ++i) ASSERT_EQ(K[i], Kt[i]) << "round " << round << " reflection " << i;
    }
  }
  // Keeps the test from passing on skipped or unstable rounds alone; 200 of the 2000 rounds are
  // tones.
  EXPECT_GT(stable, 1000);
}

}  // namespace
