// The key-voice calls and the decoder manager: handles, loading, the utterance protocol (hits,
// restarts, the end padding), and both decoders' timing on models of constant scores.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "kws/DecManage.h"
#include "kws/key_voice.h"
#include "kws/resource_file.h"
#include "recogniser_test_util.h"
#include "tests/support/test_support.h"
#include "tools/kws_model/model_writer.h"

namespace {

using kwstest::kChunk;

// Feeds chunks to a manager until a hit; the chunk index (or -1) and the frame count then.
struct Until {
  int chunk = -1;
  int frames = 0;
  int framesBefore = 0;  // after the chunk before the hit
};
Until FeedUntilHit(kws::DecManage& m, const std::vector<int16_t>& pcm) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pcm.data());
  Until u;
  for (size_t at = 0, i = 0; at + kChunk <= pcm.size() * 2; at += kChunk, ++i) {
    u.framesBefore = m.Frames();
    if (m.Decode(p + at, kChunk) == 1) {
      u.chunk = static_cast<int>(i);
      break;
    }
  }
  u.frames = m.Frames();
  return u;
}

TEST(KeyVoice, NullHandlesAndAMissingModel) {
  EXPECT_EQ(KeyVoice_Init(nullptr, "/tmp", "m.bin", nullptr), -1);
  EXPECT_EQ(KeyVoice_Feed(nullptr, nullptr, 0), -1);
  EXPECT_EQ(KeyVoice_Begin(nullptr), -1);
  EXPECT_EQ(KeyVoice_End(nullptr), -1);
  KeyVoice_Release(nullptr);
  void* cleared = nullptr;
  KeyVoice_Release(&cleared);

  nvtest::TempDir dir;
  void* h = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(KeyVoice_Init(&h, dir.path().c_str(), "model.bin", nullptr), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("open the resource file " + dir.File("model.bin") + " fail"), std::string::npos) << out;
  ASSERT_NE(h, nullptr);  // a failed load leaves the recogniser to be released
  KeyVoice_Release(&h);
  EXPECT_EQ(h, nullptr);
  kwstest::WriteModel(dir, kwsmodel::ConstantWfst({0.0f, -5.0f}));
  ASSERT_EQ(KeyVoice_Init(&h, dir.path().c_str(), "model.bin", nullptr), 0);
  ASSERT_EQ(KeyVoice_Begin(h), 0);
  const unsigned char pcm[kChunk] = {};
  EXPECT_EQ(KeyVoice_Feed(h, nullptr, kChunk), -1);
  EXPECT_EQ(KeyVoice_Feed(h, pcm, -1), -1);
  EXPECT_EQ(KeyVoice_Feed(h, pcm, 0), 0);
  // A second recogniser shares the front end; releasing the first keeps it for the second.
  void* other = nullptr;
  ASSERT_EQ(KeyVoice_Init(&other, dir.path().c_str(), "model.bin", nullptr), 0);
  KeyVoice_Release(&h);
  ASSERT_EQ(KeyVoice_Begin(other), 0);
  EXPECT_EQ(KeyVoice_Feed(other, pcm, kChunk), 0);
  KeyVoice_Release(&other);
}

// Only a regular file of at most the bound is read as the model, and nothing named as the model
// makes the load wait: a FIFO without a writer, a folder, a link to an endless device and files
// beyond the bound are refused at once with their reason; a model behind a link loads.
TEST(KeyVoice, OnlyABoundedRegularFileIsReadAsTheModel) {
  nvtest::TempDir dir;
  kwstest::WriteModel(dir, kwsmodel::ConstantWfst({0.0f, -5.0f}));
  auto folder = [&](const std::string& name) {
    ::mkdir(dir.File(name).c_str(), 0700);
    return dir.File(name);
  };
  auto sized = [](const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool ok = fd >= 0 && ::ftruncate(fd, size) == 0;  // sparse: nothing is written
    if (fd >= 0) ::close(fd);
    return ok;
  };
  ASSERT_EQ(::mkfifo((folder("fifo") + "/model.bin").c_str(), 0600), 0);
  ::mkdir((folder("folder") + "/model.bin").c_str(), 0700);
  ASSERT_EQ(::symlink("/dev/zero", (folder("zero") + "/model.bin").c_str()), 0);
  ASSERT_TRUE(sized(folder("huge") + "/model.bin", off_t{200} << 20));
  ASSERT_TRUE(sized(folder("bound") + "/model.bin", static_cast<off_t>(kws::kResourceMaxBytes) + 1));
  ASSERT_EQ(::symlink(dir.File("model.bin").c_str(), (folder("link") + "/model.bin").c_str()), 0);
  dir.Write("junk/model.bin", (folder("junk"), std::string(100, 'j')));
  const std::string beyond = "larger than " + std::to_string(kws::kResourceMaxBytes) + " bytes";
  const struct {
    const char* folder;
    std::string error;  // empty: loads
  } cases[] = {
      {"fifo", "not a regular file"}, {"folder", "not a regular file"}, {"zero", "not a regular file"},
      {"huge", beyond},               {"bound", beyond},                {"missing", "cannot be opened: No such file or directory"},
      {"junk", "not a keyword model this recogniser can load"}, {"link", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string where = dir.File(c.folder);
    std::future<std::pair<int, std::string>> load = std::async(std::launch::async, [where] {
      void* h = nullptr;
      testing::internal::CaptureStdout();
      const int r = KeyVoice_Init(&h, where.c_str(), "model.bin", nullptr);
      testing::internal::GetCapturedStdout();
      const std::string error = KeyVoice_Error(h);
      KeyVoice_Release(&h);
      return std::make_pair(r, error);
    });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the load waits";
      const int writer = ::open((where + "/model.bin").c_str(), O_WRONLY | O_NONBLOCK);  // lets a FIFO's reader go
      if (writer >= 0) ::close(writer);
    }
    const std::pair<int, std::string> result = load.get();
    EXPECT_EQ(result.first, c.error.empty() ? 0 : -1);
    EXPECT_EQ(result.second, c.error.empty() ? "" : c.error);
  }
  EXPECT_STREQ(KeyVoice_Error(nullptr), "");
}

TEST(KeyVoice, WfstHitsAtTheFirstDecodedFrame) {
  nvtest::TempDir dir;
  const std::vector<int16_t> audio = kwstest::Noise(2000);
  // The keyword wins every frame: the hit comes with the first decoded block, i.e. the first
  // chunk after which the manager holds more than 20 frames (decoding runs ten frames behind).
  {
    kws::DecManage m;
    kwstest::WriteModel(dir, kwsmodel::ConstantWfst({0.0f, 2.0f}));
    ASSERT_EQ(m.Init(dir.path().c_str(), "model.bin", nullptr), 0);
    ASSERT_EQ(m.Begin(), 0);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(audio.data());
    const Until u = FeedUntilHit(m, audio);
    ASSERT_GE(u.chunk, 0);
    EXPECT_GT(u.frames, 20);
    EXPECT_LE(u.framesBefore, 20);
    EXPECT_EQ(m.KeywordLabel(), 1);
    // Finished: further chunks give 0, End gives 0, until Begin.
    EXPECT_EQ(m.Decode(p, kChunk), 0);
    EXPECT_EQ(m.End(), 0);
    ASSERT_EQ(m.Begin(), 0);
    EXPECT_EQ(FeedUntilHit(m, audio).chunk, u.chunk);
  }
  struct Case {
    const char* name;
    kwsmodel::ModelDesc model;
    size_t hits, halves;
    int end;
  } cases[] = {
      // Without finish soon only the end tells: state 7 holds the keyword label.
      {"finish soon off", kwsmodel::ConstantWfst({0.0f, 2.0f}, false), 0, 0, 1},
      // The background wins: the token reaching state 7 comes through the filler, unlabelled.
      {"background", kwsmodel::ConstantWfst({2.0f, 0.0f}), 0, 0, 0},
      {"half position", [] {
         kwsmodel::ModelDesc d = kwsmodel::ConstantWfst({0.0f, 2.0f}, false);
         d.wfst = "1\n0 5 2 2 0\n5 5 2 0 0\n<WfstInsyms>\n<eps> 0\nbg|0|0 1\nkw|0|1 2\n<WfstOutsyms>\n<eps> 0\nKW 1\n"
                  "KW<halfpos> 2\n<WfstGraph>\n";
         return d;
       }(), 0, 1, 0},
  };
  for (Case& c : cases) {
    kwstest::WriteModel(dir, c.model, "case.bin");
    const kwstest::Pass p = kwstest::Run(dir, "case.bin", audio);
    EXPECT_EQ(p.hits.size(), c.hits) << c.name;
    EXPECT_EQ(p.halves.size(), c.halves) << c.name;
    EXPECT_EQ(p.end, c.end) << c.name;
    EXPECT_EQ(p.failures, 0) << c.name;
  }
}

TEST(KeyVoice, EqualCandidatesKeepTheFirstArc) {
  nvtest::TempDir dir;
  kwsmodel::ModelDesc d = kwsmodel::ConstantWfst({0.0f, 2.0f});
  d.wfst = "1\n0 3 2 1 0\n0 3 2 2 0\n3 3 2 0 0\n<WfstInsyms>\n<eps> 0\nbg|0|0 1\nkw|0|1 2\n<WfstOutsyms>\n<eps> 0\nFIRST 1\n"
           "SECOND 2\n<WfstGraph>\n";
  kwstest::WriteModel(dir, d);
  kws::DecManage m;
  ASSERT_EQ(m.Init(dir.path().c_str(), "model.bin", nullptr), 0);
  ASSERT_EQ(m.Begin(), 0);
  ASSERT_GE(FeedUntilHit(m, kwstest::Noise(1000)).chunk, 0);
  EXPECT_EQ(m.KeywordLabel(), 1);
}

TEST(KeyVoice, GrammarHitsAndTheirSentence) {
  nvtest::TempDir dir;
  const std::vector<int16_t> audio = kwstest::Noise(3000);
  kwstest::WriteModel(dir, kwsmodel::ConstantGrammar({0.0f, 1.0f, 4.0f}));
  kws::DecManage m;
  ASSERT_EQ(m.Init(dir.path().c_str(), "model.bin", nullptr), 0);
  ASSERT_EQ(m.Begin(), 0);
  ASSERT_GE(FeedUntilHit(m, audio).chunk, 0);
  const std::vector<kws::Sentence>& r = m.GrammarDecoder().Results();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, "ab");
  EXPECT_EQ(r[0].id, 0);
  EXPECT_EQ(r[0].endFlag, 0);
  EXPECT_EQ(m.End(), 0);
  // The loop wins: no hit; the end still builds the sentence of the best path.
  kwstest::WriteModel(dir, kwsmodel::ConstantGrammar({3.0f, 0.0f, 0.0f}), "loop.bin");
  const kwstest::Pass p = kwstest::Run(dir, "loop.bin", audio);
  EXPECT_TRUE(p.hits.empty());
  EXPECT_EQ(p.end, 1);
  EXPECT_EQ(p.failures, 0);
}

TEST(KeyVoice, UtterancesRestartAfterThirtySecondsAndEndsArePadded) {
  nvtest::TempDir dir;
  kwstest::WriteModel(dir, kwsmodel::ConstantWfst({2.0f, 0.0f}));
  kws::DecManage m;
  ASSERT_EQ(m.Init(dir.path().c_str(), "model.bin", nullptr), 0);
  ASSERT_EQ(m.Begin(), 0);
  EXPECT_EQ(m.End(), 0);  // no frames: nothing padded, nothing decoded
  EXPECT_EQ(m.Frames(), 0);
  ASSERT_EQ(m.Begin(), 0);
  const std::vector<int16_t> chunk = kwstest::Noise(20);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(chunk.data());
  int before = 0;
  for (int i = 1; i <= 1502; ++i) {
    before = m.Frames();
    ASSERT_GE(m.Decode(p, kChunk), 0) << i;
    if (i == 1501) {
      EXPECT_GT(m.Frames(), before) << "the 1501st chunk still belongs to the utterance";
    }
  }
  EXPECT_GT(before, 2900);
  EXPECT_LT(m.Frames(), 10) << "the 1502nd chunk restarted the utterance";
  for (int i = 0; i < 10; ++i) ASSERT_GE(m.Decode(p, kChunk), 0);
  const int frames = m.Frames();
  ASSERT_GE(m.End(), 0);
  ASSERT_GE(m.Frames(), frames + kws::DecManage::kEndPadding);
  const float* const* rows = m.Matrix();
  const int last = m.Frames() - 1;
  for (int i = 1; i <= kws::DecManage::kEndPadding; ++i) {
    EXPECT_EQ(std::memcmp(rows[last - kws::DecManage::kEndPadding], rows[last - i + 1], 4 * m.FeatureDim()), 0);
  }
  // One feed of 70 s: the matrix keeps what fits (and room for the padding), nothing breaks.
  ASSERT_EQ(m.Begin(), 0);
  const std::vector<int16_t> big = kwstest::Noise(70000);
  EXPECT_GE(m.Decode(reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size() * 2)), 0);
  EXPECT_EQ(m.Frames(), kws::DecManage::kMatrixRows - kws::DecManage::kEndPadding);
  EXPECT_GE(m.End(), 0);
  EXPECT_EQ(m.Frames(), kws::DecManage::kMatrixRows);
}

}  // namespace
