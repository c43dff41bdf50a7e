/*
 * Checks what CreateDsp hands out and how the common CDsp base behaves. An object here has two
 * IDsp sides, one through its kind's interface and one through CDsp, and the tests call both to
 * show that they reach the same state. Whichever side is used, there is one object and it is
 * released once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audiodsp/dsp.h"
#include "audiodsp/fade_inout.h"
#include "audiodsp/resample.h"

namespace {

using namespace audiodsp;

TEST(DspFactory, CodesThatMakeNothingAndOutOfRangeCodes) {
  // A recognisable address that is only compared, never dereferenced. It separates the two
  // failures: codes up to 21 that make nothing null the output, while codes from 22 on leave it
  // alone.
  IDsp* const sentinel = reinterpret_cast<IDsp*>(0x1234);
  for (int type : {-1, 2, 4, 9, 10, 11, 12, 13, 14, 15, 16, 21}) {
    IDsp* p = sentinel;
    EXPECT_EQ(CreateDsp(type, &p), -1) << type;
    EXPECT_EQ(p, nullptr) << type;
  }
  for (int type : {22, 23, 1000}) {
    IDsp* p = sentinel;
    EXPECT_EQ(CreateDsp(type, &p), -1) << type;
    EXPECT_EQ(p, sentinel) << type;  // left as it was
  }
  EXPECT_EQ(CreateDsp(kDspAgc, nullptr), -1);
  EXPECT_EQ(CreateDsp(kDspResample, nullptr), -1);
}

// Base-first classes hand out their kind's interface side, not the CDsp side; a downcast of the
// handed-out pointer reaches the kind, and both sides behave alike.
template <class T, class Kind>
void CheckInterfaceSide(int type) {
  IDsp* p = nullptr;
  ASSERT_EQ(CreateDsp(type, &p), 0);
  ASSERT_NE(p, nullptr);
  Kind* kind = dynamic_cast<Kind*>(p);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(static_cast<IDsp*>(kind), p);
  T* object = dynamic_cast<T*>(p);
  ASSERT_NE(object, nullptr);
  // Going through CDsp picks one of the two IDsp bases; a direct conversion from T would be
  // ambiguous. The addresses differ, yet Enable on either side must be visible from the other.
  IDsp* baseSide = static_cast<CDsp*>(object);
  EXPECT_NE(baseSide, p);
  EXPECT_TRUE(p->IsEnabled());
  EXPECT_FALSE(p->GetResult());
  baseSide->Enable(false);
  EXPECT_FALSE(p->IsEnabled());
  p->Enable(true);
  EXPECT_TRUE(baseSide->IsEnabled());
  p->Release();
}

TEST(DspFactory, HandsOutTheKindsInterfaceSide) {
  CheckInterfaceSide<CLowResample, IResample>(kDspResample);
  CheckInterfaceSide<CFadeInout, IFadeInout>(kDspFadeInout);
}

// The protected destructor stops callers from deleting through the interface, so Release is the
// way to end the object.
class IPlain : public IDsp {
 protected:
  ~IPlain() = default;
};
// Overrides nothing, so each call shows the inherited default.
class CPlain : public CDspWith<IPlain> {};

// The defaults succeed without touching the output samples and only set the count to the input
// length: 1000 becomes 480. A count of 5 becomes 320, so it is not treated as a capacity.
TEST(CDsp, DefaultBehaviourOnBothSides) {
  CPlain* object = new CPlain;
  IDsp* sides[] = {static_cast<IPlain*>(object), static_cast<CDsp*>(object)};
  for (IDsp* p : sides) {
    std::vector<int16_t> in(480, 7), out(480, -3);
    int count = 1000;
    EXPECT_EQ(p->Process(in.data(), 16000, 1, 480, out.data(), &count), 0);
    EXPECT_EQ(count, 480);
    EXPECT_EQ(out, std::vector<int16_t>(480, -3));
    count = 5;
    EXPECT_EQ(p->Resample(in.data(), 16000, out.data(), 8000, 320, 1, &count), 0);
    EXPECT_EQ(count, 320);
    EXPECT_EQ(out, std::vector<int16_t>(480, -3));
    EXPECT_EQ(p->Process(in.data(), 16000, 1, 480, out.data(), nullptr), 0);  // no count to set
    char stat[8];
    EXPECT_EQ(p->GetStat(stat), -1);
    EXPECT_EQ(p->ProcessInPlace(in.data(), 16000, 1, 480), 0);
    EXPECT_EQ(p->ProcessEx(1, 2, 3, 4, 5, 6, 7, 8), 0);
    EXPECT_EQ(p->Control(1, 2, 3, 4, 5, 6, 7), 0);
    EXPECT_FALSE(p->GetResult());
    p->Enable(true);
    EXPECT_TRUE(p->IsEnabled());
    // Reset also switches the object off, so the second side starts its pass disabled.
    p->Reset();
    EXPECT_FALSE(p->IsEnabled());
  }
  sides[0]->Release();
}

}  // namespace
