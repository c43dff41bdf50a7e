// Once warm, the feature front end allocates nothing per chunk: a second utterance of the same
// length fed in the engine's 640-byte chunks makes no heap allocation, for every built-in type.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kws/FeatureExtract.h"
#include "kws/SpeechFeature.h"
#include "kws/prop_tree.h"
#include "kws/resource_file.h"
#include "kws_test_util.h"

namespace {
// Replaces the global allocation operators for the whole program and counts calls only while
// g_counting is set. The test runs the same signal twice through one handle per type; the first
// run may grow buffers, the second must count zero.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// The replacement operators pair malloc with free themselves; gcc cannot see that through them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// malloc(0) may return null, which would look like exhausted memory, so an empty request asks for
// one byte.
void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single form, so an array request is counted once.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_counting) ++g_allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(FeatureAllocations, NoneOnceWarm) {
  ASSERT_EQ(FE_Init(nullptr), 0);
  base_tools::prop_tree user;
  ASSERT_TRUE(base_tools::configure::load_configure_str(&user, "[Feature.feature]\nremove_zero = 1\nneed_erase_di = 1\n"));
  base_tools::prop_tree base;
  ASSERT_TRUE(base_tools::configure::load_configure_str(&base, UL_SR::FeatExtractor::BaseConfigText()));
  base_tools::prop_iterator it;
  base_tools::configure::first_child(&base, &it);
  while (const char* name = base.next_child(it)) {
    const std::string type = name;
    // These types need frame keys from the caller's tree, which this one does not define.
    if (type.rfind("USER", 0) == 0) continue;
    SCOPED_TRACE(type);
    const bool online = type.find("Online") != std::string::npos, hlda = type.find("Hlda") != std::string::npos;
    // The statistics and the projection input have the size before projection, read from the name:
    // the 39 types start from 52 values, the 42 types from 56.
    const int full = type.find("FBank") == 0 ? 120 : type.find("_52") != std::string::npos || type.find("_39") != std::string::npos ? 52 : 56;
    const int rate = type.find("_8k_") != std::string::npos ? 8000 : 16000;
    kws::ResourceWriter w;
    if (online) kwstest::PutCms(&w, full);
    if (hlda) kwstest::PutHlda(&w, full, full == 52 ? 39 : 42);
    kws::ResourceFile file;
    file.Assign(w.Bytes().data(), w.Bytes().size());
    HSEG_HANDLE h = nullptr;
    ASSERT_EQ(FE_GetHandle(&h, name, &user, "/Feature.feature", &file), 0);
    const std::string pcm = kwstest::Bytes(kwstest::VoicedSignal(rate * 3, rate, 150));
    long counts[2] = {0, 0};
    for (long& count : counts) {
      // Restarts the handle before counting begins, so its own allocations are not measured.
      ASSERT_EQ(FE_InitHandle(h), 0);
      g_allocations = 0;
      g_counting = true;
      const FeatFrames* f = nullptr;
      // Three seconds divide evenly into these chunks, 150 at 16 kHz and 75 at 8 kHz, so no tail
      // is lost.
      for (size_t at = 0; at + 640 <= pcm.size(); at += 640) FE_Extract(h, pcm.data() + at, 640, &f, 0);
      FE_Extract(h, nullptr, 0, &f, 1);
      g_counting = false;
      count = g_allocations;
    }
    EXPECT_EQ(counts[1], 0) << "first utterance: " << counts[0];
    FE_ReleaseHandle(&h);
  }
  FE_ReleaseNames();
}

}  // namespace
