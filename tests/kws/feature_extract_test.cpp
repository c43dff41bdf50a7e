// The FE calls and the feature broker: the built-in feature types with their frame sizes and
// counts, the flush protocol under random chunks, the configuration checks and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kws/FeatureExtract.h"
#include "kws/SpeechFeature.h"
#include "kws/prop_tree.h"
#include "kws/resource_file.h"
#include "kws_test_util.h"
#include "tests/support/test_support.h"

namespace {

using base_tools::prop_tree;
using UL_SR::FeatExtractor::FeatBroker;

// Checks the FE calls from creating a handle through chunked extraction to its release, and calls
// the init of FeatBroker directly for configuration and model data errors. A table states what the
// built-in types should deliver; from a row the helpers make the model data, open a handle and
// predict the number of frames. The FeatureExtract fixture loads the list of types before each of
// its tests and drops it afterwards, so handles can be made by name. The FeatBroker tests need no
// such list: they parse their own configuration text and compare the messages on stderr.
struct Section {
  const char* name;
  int rate;
  int dim;      // floats per frame delivered
  int orders;   // delta orders
  bool pitch;
  bool online;  // reads running-mean statistics
  bool hlda;    // reads a projection
  int fullDim;  // before the projection
};

// Tests pick rows by index (0 and 4), so new rows belong at the end. fullDim is the static size
// times orders + 1: 40 * 3 = 120, 14 * 4 = 56 with pitch, 13 * 4 = 52 without. Go by the pitch
// field and not the name: the 120, 52 and 39 types have Pitch in their names but no pitch value.
const Section kSections[] = {
    {"FBank_16k_E_Pitch_Diff2_Offline_120", 16000, 120, 2, false, false, false, 120},
    {"FBank_16k_E_Pitch_Diff2_Online_120", 16000, 120, 2, false, true, false, 120},
    {"FBank_8k_E_Pitch_Diff2_Offline_120", 8000, 120, 2, false, false, false, 120},
    {"FBank_8k_E_Pitch_Diff2_Online_120", 8000, 120, 2, false, true, false, 120},
    {"PLP_16k_E_Pitch_Diff3_Offline_56", 16000, 56, 3, true, false, false, 56},
    {"PLP_16k_E_Pitch_Diff3_Online_56", 16000, 56, 3, true, true, false, 56},
    {"PLP_16k_E_Pitch_Diff3_Online_52", 16000, 52, 3, false, true, false, 52},
    {"PLP_8k_E_Pitch_Diff3_Offline_56", 8000, 56, 3, true, false, false, 56},
    {"PLP_8k_E_Pitch_Diff3_Online_56", 8000, 56, 3, true, true, false, 56},
    {"PLP_16k_E_Pitch_Diff3_Hlda_Offline_42", 16000, 42, 3, true, false, true, 56},
    {"PLP_16k_E_Pitch_Diff3_Hlda_Online_42", 16000, 42, 3, true, true, true, 56},
    {"PLP_16k_E_Pitch_Diff3_Hlda_Online_39", 16000, 39, 3, false, true, true, 52},
    {"PLP_8k_E_Pitch_Diff3_Hlda_Offline_42", 8000, 42, 3, true, false, true, 56},
    {"PLP_8k_E_Pitch_Diff3_Hlda_Online_42", 8000, 42, 3, true, true, true, 56},
};

// The front-end data a section reads from the model file.
std::vector<uint8_t> FrontEndData(const Section& s) {
  // The statistics cover the frame before projection. The online 39 type gets statistics for 52
  // values and a projection from 52 to 39.
  kws::ResourceWriter w;
  if (s.online) kwstest::PutCms(&w, s.fullDim, 0.5f, 2.0f);
  if (s.hlda) kwstest::PutHlda(&w, s.fullDim, s.dim);
  return w.Bytes();
}

// The caller's tree as the decoder configuration leaves it: remove_zero is in no base section.
prop_tree& DefaultUserTree() {
  // Built on first use and never deleted. The handles of many tests share it, so no test may
  // change it; a test that needs other keys makes its own tree.
  static prop_tree* t = [] {
    auto* tree = new prop_tree;
    base_tools::configure::load_configure_str(tree, "[Feature.feature]\nremove_zero = 0\n");
    return tree;
  }();
  return *t;
}

// Owns one handle together with the model data behind it. m_data is declared before m_file, so the
// bytes exist before the file is assigned and until after it is destroyed.
class FeHandle {
 public:
  // Stores the return code instead of asserting, because some tests expect creation to fail and
  // gtest's fatal assertions cannot be used in a constructor.
  explicit FeHandle(const Section& s, prop_tree* user = &DefaultUserTree()) : m_data(FrontEndData(s)) {
    m_file.Assign(m_data.data(), m_data.size());
    m_rc = FE_GetHandle(&m_handle, s.name, user, "/Feature.feature", &m_file);
  }
  ~FeHandle() {
    // A failed creation can leave the handle null (unknown name) or set (broker init failed), so
    // the pointer decides about the release, not m_rc.
    if (m_handle) FE_ReleaseHandle(&m_handle);
  }
  int rc() const { return m_rc; }
  HSEG_HANDLE get() const { return m_handle; }
  // Feeds the chunks (last 0), then flushes; every frame released, in order.
  std::vector<float> Run(const std::string& pcm, const std::vector<size_t>& chunks, int* calls = nullptr) {
    std::vector<float> frames;
    FeatParam param{};
    FE_GetFeatParam(m_handle, &param);
    // Copies the frames out before the next call, so nothing depends on how long the returned
    // pointer stays valid. frameBytes / 4 is the number of floats per frame.
    auto take = [&](const FeatFrames* f) {
      if (f && f->count > 0) frames.insert(frames.end(), f->data, f->data + f->count * param.frameBytes / 4);
    };
    size_t at = 0;
    for (size_t n : chunks) {
      const FeatFrames* f = nullptr;
      // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
      EXPECT_EQ(FE_Extract(m_handle, pcm.data() + at, static_cast<int>(n), &f, 0), 0);
      take(f);
      at += n;
    }
    const FeatFrames* f = nullptr;
    // The flush carries whatever the chunks left over. With no chunks the whole signal goes in
    // here, which is how the tests get their one-call reference.
    EXPECT_EQ(FE_Extract(m_handle, pcm.data() + at, static_cast<int>(pcm.size() - at), &f, 1), 0);
    take(f);
    if (calls) *calls = static_cast<int>(chunks.size()) + 1;
    return frames;
  }

 private:
  std::vector<uint8_t> m_data;
  kws::ResourceFile m_file;
  HSEG_HANDLE m_handle = nullptr;
  // Starts as the failure code, so rc() reports success only after FE_GetHandle has returned 0.
  int m_rc = 1;
};

class FeatureExtract : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against an empty list.
  void SetUp() override { ASSERT_EQ(FE_Init(nullptr), 0); }
  void TearDown() override { FE_ReleaseNames(); }
};

// Frames an utterance of n samples gives: static frames need one sample beyond them, pitch
// frames do not; deltas need more than 2K + 4 frames.
int ExpectedFrames(const Section& s, int n) {
  // 25 ms and 10 ms in samples: 400 and 160 at 16 kHz, 200 and 80 at 8 kHz.
  const int size = s.rate / 40, shift = s.rate / 100;
  // At 16 kHz, 401 samples give the first frame and 400 give none; 4000 samples give 3599 / 160 +
  // 1 = 23.
  int frames = n > size ? (n - 1 - size) / shift + 1 : 0;
  if (s.pitch) {
    // This count is never below the static one, so the minimum matters only through the limit of
    // 8: with fewer pitch frames than that, nothing is delivered.
    const int pitchFrames = n > size ? (n - size) / shift + 1 : 0;
    frames = std::min(frames, pitchFrames >= 8 ? pitchFrames : 0);
  }
  // Two orders need at least 9 frames and three need 11. Past that limit every frame comes out,
  // since the flush releases those held back.
  return frames > 2 * s.orders + 4 ? frames : 0;
}

TEST_F(FeatureExtract, EveryBuiltInTypeGivesItsFrameSizeAndCount) {
  for (const Section& s : kSections) {
    SCOPED_TRACE(s.name);
    FeHandle h(s);
    ASSERT_EQ(h.rc(), 0);
    FeatParam p{};
    ASSERT_EQ(FE_GetFeatParam(h.get(), &p), 0);
    EXPECT_EQ(p.frameBytes, 4 * s.dim);
    EXPECT_EQ(p.sampleRate, s.rate);
    EXPECT_EQ(p.frameTimeMs, 25);
    EXPECT_EQ(p.frameStepMs, 10);
    FeatParam q{};
    ASSERT_EQ(FE_GetFeatType(h.get(), &q), 0);
    EXPECT_EQ(std::memcmp(&p, &q, sizeof(p)), 0);
    // 10 ms is shorter than one frame and gives nothing, a quarter second gives 23 frames, and a
    // second plus 37 samples gives 98, the 37 not completing another frame.
    for (int n : {s.rate / 100, s.rate / 4, s.rate + 37}) {
      ASSERT_EQ(FE_InitHandle(h.get()), 0);
      const std::string pcm = kwstest::Bytes(kwstest::VoicedSignal(n, s.rate, 160));
      // A third of the bytes can be an odd number and cut a sample in two: at 8 kHz a quarter
      // second is 4000 bytes, split at 1333.
      const std::vector<float> frames = h.Run(pcm, {pcm.size() / 3, pcm.size() / 3});
      EXPECT_EQ(static_cast<int>(frames.size()), ExpectedFrames(s, n) * s.dim) << n << " samples";
      for (float v : frames) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

TEST_F(FeatureExtract, RandomChunksGiveTheFeaturesOfOneCall) {
  prop_tree heads;  // both head cleaners on, from the caller's tree
  ASSERT_TRUE(base_tools::configure::load_configure_str(&heads, "[Feature.feature]\nremove_zero = 1\nneed_erase_di = 1\n"));
  // Runs on through all types and both trees, so each pair gets different chunk sizes that are
  // still the same on every run.
  uint32_t seed = 12345;
  for (const Section& s : kSections) {
    for (prop_tree* user : {&DefaultUserTree(), &heads}) {
      SCOPED_TRACE(std::string(s.name) + (user == &heads ? " with head cleaners" : ""));
      // Flat head, a prompt tone, then voice.
      std::vector<int16_t> x(s.rate / 20, 0);
      const std::vector<int16_t> tone = kwstest::Sine(s.rate / 10, s.rate, s.rate == 16000 ? 1500.0 : 1531.25, 6000);
      const std::vector<int16_t> voice = kwstest::VoicedSignal(s.rate * 3 / 2, s.rate, 140);
      x.insert(x.end(), tone.begin(), tone.end());
      x.insert(x.end(), voice.begin(), voice.end());
      const std::string pcm = kwstest::Bytes(x);
      // Two handles, so the chunked run cannot profit from state left by the single call.
      FeHandle one(s, user), many(s, user);
      ASSERT_EQ(one.rc(), 0);
      ASSERT_EQ(many.rc(), 0);
      const std::vector<float> whole = one.Run(pcm, {});
      std::vector<size_t> chunks;
      for (size_t at = 0; at < pcm.size();) {
        seed = seed * 1664525u + 1013904223u;
        const size_t n = std::min(pcm.size() - at, static_cast<size_t>(seed >> 20) % 2400);  // 0 .. 2399, odd too
        chunks.push_back(n);
        at += n;
      }
      chunks.pop_back();  // the last piece goes with the flush
      const std::vector<float> pieces = many.Run(pcm, chunks);
      // Without this check two empty results would pass as equal.
      ASSERT_FALSE(whole.empty());
      ASSERT_EQ(pieces.size(), whole.size());
      // A bitwise comparison: a last-digit difference caused by where a chunk ends fails the test,
      // so the arithmetic must not depend on the chunks.
      EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), whole.size() * 4), 0);
      // The same handle after FE_InitHandle gives the same features again.
      ASSERT_EQ(FE_InitHandle(many.get()), 0);
      EXPECT_EQ(many.Run(pcm, {640, 640, 640}), whole);
    }
  }
}

// Half a second of zeros comes before one second of voice. The plain handle frames all 24000
// samples, 148 frames; with remove_zero the head goes and 98 remain. The extra sample in the
// expected length does not change that count.
TEST_F(FeatureExtract, HeadCleanersComeFromTheCallersTree) {
  const Section& s = kSections[0];  // FBank 16 kHz, offline
  prop_tree user;
  ASSERT_TRUE(base_tools::configure::load_configure_str(&user, "[Feature.feature]\nremove_zero = 1\n"));
  std::vector<int16_t> x(8000, 0);
  const std::vector<int16_t> voice = kwstest::VoicedSignal(16000, 16000, 150);
  x.insert(x.end(), voice.begin(), voice.end());
  FeHandle plain(s), cleaned(s, &user);
  const int dim = s.dim;
  EXPECT_EQ(static_cast<int>(plain.Run(kwstest::Bytes(x), {}).size()) / dim, ExpectedFrames(s, 24000));
  EXPECT_EQ(static_cast<int>(cleaned.Run(kwstest::Bytes(x), {}).size()) / dim, ExpectedFrames(s, 16000 + 1));
  // remove_zero is in no base section: without the caller's tree the type cannot be made; a
  // caller's tree that lacks the category is read at its current category, here the root.
  testing::internal::CaptureStderr();
  FeHandle none(s, nullptr);
  EXPECT_EQ(none.rc(), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("remove_zero must defined!"), std::string::npos);
  prop_tree rootOnly;
  ASSERT_TRUE(base_tools::configure::load_configure_str(&rootOnly, "remove_zero = 1\n"));
  FeHandle fromRoot(s, &rootOnly);
  EXPECT_EQ(fromRoot.rc(), 0);
  // The count matches the cleaned one, which shows that the value found at the root was applied
  // and not merely accepted.
  EXPECT_EQ(static_cast<int>(fromRoot.Run(kwstest::Bytes(x), {}).size()) / dim, ExpectedFrames(s, 16000 + 1));
}

TEST_F(FeatureExtract, FlushWithoutDataAndEmptyChunks) {
  const Section& s = kSections[4];  // PLP 16 kHz offline: everything waits for the flush
  FeHandle h(s);
  const std::string pcm = kwstest::Bytes(kwstest::VoicedSignal(16000, 16000, 120));
  const FeatFrames* f = nullptr;
  ASSERT_EQ(FE_Extract(h.get(), pcm.data(), static_cast<int>(pcm.size()), &f, 0), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->count, 0);
  // At this level an empty chunk is not a flush; only the last argument is. The single stages, in
  // contrast, take an empty input as the flush.
  ASSERT_EQ(FE_Extract(h.get(), nullptr, 0, &f, 0), 0);
  EXPECT_EQ(f->count, 0);
  ASSERT_EQ(FE_Extract(h.get(), nullptr, 0, &f, 1), 0);
  EXPECT_EQ(f->count, ExpectedFrames(s, 16000));
  // A refused call clears the frame pointer, while a successful call with nothing to deliver
  // returns a structure whose count is 0.
  EXPECT_EQ(FE_Extract(h.get(), pcm.data(), -2, &f, 0), 1);
  EXPECT_EQ(f, nullptr);
}

TEST_F(FeatureExtract, NullHandlesAndUnknownNames) {
  testing::internal::CaptureStderr();
  FeatParam p{};
  const FeatFrames* f = nullptr;
  // Starts as a bogus non-null value, so the later null check proves that FE_GetHandle itself
  // clears it for an unknown name.
  HSEG_HANDLE h = reinterpret_cast<HSEG_HANDLE>(1);
  EXPECT_EQ(FE_Extract(nullptr, "ab", 2, &f, 0), 1);
  EXPECT_EQ(FE_GetFeatParam(nullptr, &p), 1);
  EXPECT_EQ(FE_InitHandle(nullptr), 1);
  EXPECT_EQ(FE_ReleaseHandle(nullptr), 1);
  // A null address and the address of a null handle are separate cases, and both are refused.
  HSEG_HANDLE empty = nullptr;
  EXPECT_EQ(FE_ReleaseHandle(&empty), 1);
  EXPECT_EQ(FE_GetHandle(&h, "PLP_16k_unknown", nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(h, nullptr);
  FeHandle good(kSections[0]);
  EXPECT_EQ(FE_GetFeatParam(good.get(), nullptr), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // No call above is to FE_GetFeatType, yet its name is expected: FE_GetFeatParam reports a null
  // handle under it, and a null param under its own name.
  for (const char* msg : {"FE_Extract failed ,Invalid HSEG_HANDLE", "FE_GetFeatType failed ,Invalid handle used",
                          "FE_InitHandle failed ,Invalid handle used", "FE_ReleaseHandle failed ,Invalid handle used",
                          "FE_GetHandle failed,Unknown feature name PLP_16k_unknown",
                          "FE_GetFeatParam failed ,Invalid param res used"}) {
    EXPECT_NE(err.find(msg), std::string::npos) << msg;
  }
}

// FE_Init replaces the list of types, so a name from the earlier list is unknown after a
// successful load.
TEST_F(FeatureExtract, InitFromAFileAndFailedInits) {
  nvtest::TempDir dir;
  dir.Write("base.cfg", "[A]\nclass_name = FeatureFile\nfeature_size = 8\nframe_step = 10\nframe_tm = 25\n"
                        "sample_rate = 16000\n[B]\nclass_name = FeatureFile\n");
  ASSERT_EQ(FE_Init(dir.File("base.cfg").c_str()), 0);
  HSEG_HANDLE h = nullptr;
  EXPECT_EQ(FE_GetHandle(&h, "PLP_16k_E_Pitch_Diff3_Offline_56", nullptr, nullptr, nullptr), 1) << "not listed now";
  // Works without a caller's tree because section A holds every key its class needs.
  ASSERT_EQ(FE_GetHandle(&h, "A", nullptr, nullptr, nullptr), 0);
  FE_ReleaseHandle(&h);
  // A file that fails keeps the list; an empty one lists nothing.
  dir.Write("bad.cfg", "[A]\nno value here\n");
  // The load fails but the call still returns 0, as the list read before remains usable.
  EXPECT_EQ(FE_Init(dir.File("bad.cfg").c_str()), 0);
  dir.Write("empty.cfg", "# nothing\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(FE_Init(dir.File("empty.cfg").c_str()), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("read empty base configure file"), std::string::npos);
  // No path: the built-in types again, in the tree's child order (the last section first).
  ASSERT_EQ(FE_Init(""), 0);
  prop_tree t;
  ASSERT_TRUE(base_tools::configure::load_configure_str(&t, UL_SR::FeatExtractor::BaseConfigText()));
  base_tools::prop_iterator it;
  base_tools::configure::first_child(&t, &it);
  std::vector<std::string> names;
  while (const char* n = t.next_child(it)) names.push_back(n);
  // The 14 types of kSections and the two USER types.
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.front(), "USER_8k");
  EXPECT_EQ(names.back(), "FBank_16k_E_Pitch_Diff2_Offline_120");
}

// USER types take finished frames instead of audio. With 160 bytes per frame, 480 bytes are 3
// frames and come back unchanged. The sizes come from the caller's tree, the sample rate from the
// built-in section.
TEST_F(FeatureExtract, ReadyMadeFramesPassThrough) {
  prop_tree user;
  ASSERT_TRUE(base_tools::configure::load_configure_str(
      &user, "[Feature.feature]\nfeature_size = 160\nframe_step = 10\nframe_tm = 25\n"));
  HSEG_HANDLE h = nullptr;
  ASSERT_EQ(FE_GetHandle(&h, "USER_16k", &user, "/Feature.feature", nullptr), 0);
  FeatParam p{};
  FE_GetFeatParam(h, &p);
  EXPECT_EQ(p.frameBytes, 160);
  EXPECT_EQ(p.sampleRate, 16000);
  std::vector<float> frames(120);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i) * 0.5f;
  const FeatFrames* f = nullptr;
  ASSERT_EQ(FE_Extract(h, frames.data(), 480, &f, 0), 0);
  ASSERT_EQ(f->count, 3);
  EXPECT_EQ(std::memcmp(f->data, frames.data(), 480), 0);
  // An incomplete frame is dropped at the flush without an error.
  ASSERT_EQ(FE_Extract(h, frames.data(), 100, &f, 1), 0);
  EXPECT_EQ(f->count, 0) << "less than a frame";
  EXPECT_EQ(FE_ReleaseHandle(&h), 0);
  EXPECT_EQ(h, nullptr);
  // Without the caller's keys the type cannot be made, and the handle must still be released.
  testing::internal::CaptureStderr();
  EXPECT_EQ(FE_GetHandle(&h, "USER_8k", nullptr, nullptr, nullptr), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // Unlike an unknown name, a failed broker init hands back a handle, which the caller has to
  // release.
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(FE_ReleaseHandle(&h), 0);
  for (const char* msg : {"must define feature_dim", "must define frame_step", "must define frame_tm",
                          "FeatBroker error ,dyn extractor init failed", "FE_GetHandle failed,FeatBroker init failed"}) {
    EXPECT_NE(err.find(msg), std::string::npos) << msg;
  }
  // The built-in section supplies this key itself, so it is not among the missing ones.
  EXPECT_EQ(err.find("must define sample_rate"), std::string::npos);
}

// A 16 kHz PLP section with offline normalisation, with keys replaced or left out.
std::string PlpSection(const std::map<std::string, std::string>& changes, const std::string& without = "") {
  // frame_rate is the shift in samples, not a rate, and must not exceed voice_frame_size.
  // src_samp_rate is a sample period: 625 units of 100 ns are 62.5 microseconds, which is 16 kHz.
  std::map<std::string, std::string> keys = {
      {"class_name", "PLP"},     {"compress_fact", "0.33"},  {"num_cep_coef", "12"},      {"cep_lifter", "22"},
      {"pre_emphasis", "0.97"},  {"use_ham", "1"},           {"lpc_order", "12"},         {"cep_scale", "10.0"},
      {"double_fft", "0"},       {"warp_freq", "1.0"},       {"warp_lower_cut_off", "0"}, {"warp_upper_cut_off", "0"},
      {"is_half_online", "0"},   {"cms_win", "50"},          {"cms_scale", "4.0"},        {"ham_win_size", "0"},
      {"need_erase_di", "0"},    {"voice_frame_size", "400"}, {"frame_rate", "160"},      {"src_samp_rate", "625"},
      {"low_fbank_freq", "-1"},  {"hi_fbank_freq", "-1"},    {"only_fbank", "0"},         {"num_chans", "24"},
      {"max_order", "3"},        {"use_power", "0"},         {"pitch", "1"},              {"is_off_line", "1"},
      {"use_hlda", "0"},         {"num_plp_dim", "56"},      {"num_hlda_dim", "42"},      {"remove_zero", "0"},
  };
  // Replaces the value of a known key and adds an unknown one, so a misspelt key leaves the
  // default in force.
  for (const auto& c : changes) keys[c.first] = c.second;
  std::string text = "[T]\n";
  for (const auto& k : keys) {
    if (k.first != without) text += k.first + " = " + k.second + "\n";
  }
  return text;
}

struct InitResult {
  bool ok;
  std::string err;
};

// Runs one init on a new broker and returns its result with the text it printed. The broker is
// declared after the trees and the file, so it is destroyed before them.
InitResult InitBroker(const std::string& baseText, const std::string& userText = "",
                      const std::vector<uint8_t>& data = {}, bool withResource = false) {
  prop_tree base, user;
  EXPECT_TRUE(base_tools::configure::load_configure_str(&base, baseText.c_str()));
  if (!userText.empty()) {
    EXPECT_TRUE(base_tools::configure::load_configure_str(&user, userText.c_str()));
  }
  // The broker reads the caller's tree at its current category and takes no path, so the category
  // is selected here; FE_GetHandle gets the path as an argument.
  base_tools::configure::select_category(&user, "/Feature.feature");
  kws::ResourceFile file;
  file.Assign(data.data(), data.size());
  FeatBroker b;
  b.SetName("T");
  // Capture starts after parsing, so err holds only what init printed.
  testing::internal::CaptureStderr();
  // Empty user text means no tree at all, not an empty one, and withResource tells an empty model
  // file from none.
  const bool ok = b.init(&base, userText.empty() ? nullptr : &user, withResource ? &file : nullptr);
  return {ok, testing::internal::GetCapturedStderr()};
}

TEST(FeatBroker, ConfigurationErrors) {
  struct Case {
    const char* name;
    std::string base, user;
    std::vector<std::string> messages;
  };
  // Values lie just outside a limit where there is one: a shift of 401 in a frame of 400, 13
  // cepstra for order 12, a cut-off of 9000 Hz against 8000. The missing lpc_order fails although
  // the caller's tree defines it, so such keys count only in the base section.
  const Case cases[] = {
      {"no section", "[Other]\nclass_name = PLP\n", "", {"not find feature type : T"}},
      {"no class name", "[T]\nx = 1\n", "", {"not find class name for feature type : T"}},
      {"unknown class",
       "[T]\nclass_name = MFCC\n",
       "",
       {"create extractor objector failed, not find class : MFCC", "FeatBroker::init error creat_obj failed"}},
      {"a group A key missing",
       PlpSection({}, "lpc_order"),
       "[Feature.feature]\nlpc_order = 12\n",
       {"lpc_order must defined!", "FeatExtractor read configure failed"}},
      {"a value that is no number", PlpSection({{"num_chans", "many"}}), "", {"num_chans is not a number : many"}},
      {"a user value that is no number", PlpSection({}), "[Feature.feature]\nuse_ham = yes\n", {"use_ham is not a number"}},
      {"frame_rate 0", PlpSection({{"frame_rate", "0"}}), "", {"frame_rate must lie in"}},
      {"frame_rate above the frame", PlpSection({{"frame_rate", "401"}}), "", {"frame_rate must lie in"}},
      {"frame of one sample", PlpSection({{"voice_frame_size", "1"}}), "", {"voice_frame_size must lie in"}},
      {"sample period 0", PlpSection({{"src_samp_rate", "0"}}), "", {"src_samp_rate must lie in"}},
      {"no channels", PlpSection({{"num_chans", "0"}}), "", {"num_chans must lie in"}},
      {"more cepstra than the order", PlpSection({{"num_cep_coef", "13"}}), "", {"num_cep_coef must not exceed"}},
      {"nine delta orders", PlpSection({{"max_order", "9"}}), "", {"max_order must lie in"}},
      {"look-ahead window 0",
       PlpSection({{"is_half_online", "1"}, {"cms_win", "0"}}),
       "",
       {"cms_win must lie in"}},
      {"cut-offs crossed", PlpSection({{"low_fbank_freq", "4000"}, {"hi_fbank_freq", "300"}}), "", {"low_fbank_freq must lie below"}},
      {"cut-off above Nyquist", PlpSection({{"hi_fbank_freq", "9000"}}), "", {"must not exceed half the sample rate"}},
      {"statistics of another dimension", PlpSection({{"is_off_line", "0"}, {"num_plp_dim", "52"}}), "",
       {"num_plp_dim 52 is not the frame dimension 56"}},
      {"online without a model file", PlpSection({{"is_off_line", "0"}}), "", {"can not open cms file:  "}},
      {"projection without a model file", PlpSection({{"use_hlda", "1"}}), "", {"can not open hlda file:  "}},
      {"pitch at an unusable rate", PlpSection({{"src_samp_rate", "1000"}, {"voice_frame_size", "600"}}), "",
       {"pitch cannot be tracked"}},
  };
  for (const Case& c : cases) {
    const InitResult r = InitBroker(c.base, c.user);
    EXPECT_FALSE(r.ok) << c.name;
    // Each message need only occur somewhere in the output, in any order.
    for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": " << m << "\n" << r.err;
  }
  // One line per missing key, in the read order, then the summary.
  const InitResult missing = InitBroker(PlpSection({}, "cms_win"));
  EXPECT_FALSE(missing.ok);
  // Compared as a whole, so an additional line or another order fails too.
  EXPECT_EQ(missing.err,
            "[ERROR] FeatExtractor read configure error ,cms_win must defined!\n"
            "[ERROR] FeatExtractor read configure failed\n"
            "[ERROR] FeatBroker error ,dyn extractor init failed\n");
  // A group B key may come from the caller's tree alone.
  EXPECT_TRUE(InitBroker(PlpSection({}, "cms_win"), "[Feature.feature]\ncms_win = 50\n").ok);
}

// Each broken model file differs from a usable one in a single respect, so the message can be
// traced to it.
TEST(FeatBroker, StoredStatisticsAreChecked) {
  const std::string online = PlpSection({{"is_off_line", "0"}});
  const std::string projected = PlpSection({{"use_hlda", "1"}});
  kws::ResourceWriter good, dim55, truncated, negative, hldaDims, hldaShort;
  kwstest::PutCms(&good, 56);
  kwstest::PutCms(&dim55, 55);
  kwstest::PutCms(&truncated, 56);
  std::vector<uint8_t> cut = truncated.Bytes();
  // Removes the last bytes only, so the dimension at the front still reads as 56 and the failure
  // comes from the missing values.
  cut.resize(cut.size() - 3);
  kwstest::PutCms(&negative, 56, 0.0f, -1.0f);
  kwstest::PutHlda(&hldaDims, 56, 40);
  kwstest::PutHlda(&hldaShort, 56, 42);
  std::vector<uint8_t> hcut = hldaShort.Bytes();
  hcut.resize(hcut.size() - 8);
  // The intact statistics must pass first; otherwise the failures below could have another cause.
  EXPECT_TRUE(InitBroker(online, "", good.Bytes(), true).ok);
  struct Case {
    const char* name;
    // A reference to one of the two strings above, which outlive the table.
    const std::string& base;
    std::vector<uint8_t> data;
    const char* message;
  } cases[] = {
      {"dimension 55", online, dim55.Bytes(), "CMS dim : 55  !=  num_plp_dim : 56"},
      {"truncated statistics", online, cut, "CMS statistics are truncated"},
      {"negative variance", online, negative.Bytes(), "CMS statistics hold an invalid value"},
      {"projection of other dimensions", projected, hldaDims.Bytes(), "HLDA read dim not match feature dim"},
      {"truncated projection", projected, hcut, "HLDA matrix is truncated"},
  };
  for (const Case& c : cases) {
    const InitResult r = InitBroker(c.base, "", c.data, true);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
  }
}

// A broker that was never initialised refuses to extract or reset, yet its release succeeds
// because there is nothing to free.
TEST(FeatBroker, ExtractWithoutAnExtractorAndReleaseAfterAFailedInit) {
  FeatBroker b;
  EXPECT_FALSE(b.Extract("abcd", 4, 0));
  EXPECT_FALSE(b.Reset());
  EXPECT_TRUE(b.Release(nullptr));
  // An extractor whose Init failed stays until the release.
  prop_tree base;
  ASSERT_TRUE(base_tools::configure::load_configure_str(&base, PlpSection({{"is_off_line", "0"}}).c_str()));
  FeatBroker c;
  c.SetName("T");
  testing::internal::CaptureStderr();
  // Fails late on purpose: the class is found and its extractor created, and only then are the
  // statistics for online normalisation missing.
  EXPECT_FALSE(c.init(&base, nullptr, nullptr));
  testing::internal::GetCapturedStderr();
  EXPECT_NE(c.Extractor(), nullptr);
  EXPECT_FALSE(c.Extract("abcd", 4, 0)) << "a chain that was never built";
  EXPECT_TRUE(c.Release(&base));
  EXPECT_EQ(c.Extractor(), nullptr);
}

}  // namespace
