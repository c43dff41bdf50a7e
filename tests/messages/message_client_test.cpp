// The message-store client on its own: the body format, and uploads, downloads and retries
// against the loopback message store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/NimbrelVoiceHttp.h"
#include "tests/messages/messages_fixture.h"
#include "tests/support/message_store_fixture.h"
#include "tests/support/test_support.h"
#include "utils/src/common/settings.h"

using nimbrel_voice::CNimbrelVoiceHttp;
using nimbrel_voice::HttpBodyMap;
using nvtest::kNotFiles;
using nvtest::MessageStoreFixture;
using nvtest::MsSince;
using nvtest::NotAFile;

namespace {

// Building the string byte by byte keeps embedded zeros, which a C string literal would end at,
// and lets values such as 0xFF be written as plain ints.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// lstat looks at the name itself and not at what a link points to, so a dangling link still counts
// as existing. Any lstat error reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The kind of what is under the name (0 when nothing is), without opening it.
mode_t KindOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Bytes that no run of the body format or text could hide a fault in.
std::string Noise(size_t size, uint32_t seed) {
  // The same seed gives the same bytes, so a failure repeats. The multiplication wraps modulo
  // 2^32, which unsigned arithmetic defines, and the top byte is taken because the low bits of
  // such a generator repeat after short periods.
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}


TEST(MessageBody, APairIsTwoLengthPrefixedFields) {
  std::vector<uint8_t> body;
  ASSERT_EQ(nimbrel_voice::EncodeHttpBodyBuffer(&body, "fileid", "abc", 3), 0);
  // Each length is four bytes, most significant first, and counts only the field after it: 4 + 6 +
  // 4 + 3 = 17 bytes, the size checked again below once two pairs have been refused.
  EXPECT_EQ(std::string(body.begin(), body.end()), Bytes({0, 0, 0, 6}) + "fileid" + Bytes({0, 0, 0, 3}) + "abc");
  EXPECT_EQ(nimbrel_voice::EncodeHttpBodyBuffer(&body, "empty", "", 0), -1);
  EXPECT_EQ(nimbrel_voice::EncodeHttpBodyBuffer(&body, nullptr, "x", 1), -1);
  EXPECT_EQ(body.size(), 17u) << "a refused pair appends nothing";
}

TEST(MessageBody, DecodingStopsAtTheFirstFaultAndKeepsWhatCameBefore) {
  // One whole pair of ten bytes, put before most of the broken tails so that each such case also
  // shows that the pair ahead of the fault is kept.
  const std::string one = Bytes({0, 0, 0, 1}) + "a" + Bytes({0, 0, 0, 1}) + "1";
  // The expected pairs matter as much as the result: a body that returns -1 still hands over what
  // was read before the fault. A zero-length value is accepted while more bytes follow it, but as
  // the last thing in the body it is a fault and its key is not kept.
  struct Case {
    const char* name;
    std::string body;
    int result;
    HttpBodyMap pairs;
  } cases[] = {
      {"one pair", one, 0, {{"a", "1"}}},
      {"a later pair replaces", one + Bytes({0, 0, 0, 1}) + "a" + Bytes({0, 0, 0, 1}) + "2", 0, {{"a", "2"}}},
      {"an empty value between pairs",
       Bytes({0, 0, 0, 1}) + "e" + Bytes({0, 0, 0, 0}) + one,
       0,
       {{"e", ""}, {"a", "1"}}},
      {"an empty value at the end", one + Bytes({0, 0, 0, 1}) + "e" + Bytes({0, 0, 0, 0}), -1, {{"a", "1"}}},
      {"the body ends after a key", one + Bytes({0, 0, 0, 1}) + "k", -1, {{"a", "1"}}},
      {"a value longer than the body", one + Bytes({0, 0, 0, 1}) + "k" + Bytes({0, 0, 0, 9}) + "v", -1, {{"a", "1"}}},
      {"a length of 2^32 - 1", Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + "abc", -1, {}},
      {"three bytes of a length", one + Bytes({0, 0, 0}), -1, {{"a", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpBodyMap pairs;
    EXPECT_EQ(nimbrel_voice::DecodeHttpBodyBuffer(c.body.data(), static_cast<int>(c.body.size()), &pairs), c.result);
    EXPECT_EQ(pairs, c.pairs);
    // As it arrives, in pieces of any size: the same pairs and the same end.
    for (size_t step : {size_t{1}, size_t{3}}) {
      // A new reader for each piece size, since it carries its state from one Feed to the next.
      // Pieces of three bytes cut the four-byte lengths in two, and pieces of one byte cut at each
      // possible place.
      nimbrel_voice::HttpBodyReader reader;
      for (size_t at = 0; at < c.body.size(); at += step) reader.Feed(c.body.data() + at, std::min(step, c.body.size() - at));
      EXPECT_EQ(reader.Finish(), c.result) << step;
      EXPECT_EQ(reader.Pairs(), c.pairs) << step;
    }
  }
  HttpBodyMap pairs;
  // A null body with a length and a real pointer with no bytes are both errors, so an empty body
  // is not taken as a valid body with no pairs.
  EXPECT_EQ(nimbrel_voice::DecodeHttpBodyBuffer(nullptr, 4, &pairs), -1);
  EXPECT_EQ(nimbrel_voice::DecodeHttpBodyBuffer("", 0, &pairs), -1);
}

TEST(MessageBody, OnlyFileIdsThatNameNoPathAreTaken) {
  // The length is given because the constructor that takes only a C string would stop at the zero
  // and make "a", an id that should pass.
  const std::string nul("a\0b", 3);
  // Single dots are fine, at the front as well. The last id is the longest one taken, 511
  // characters; the refused list below ends with 512.
  for (const std::string& id :
       {std::string("file-1"), std::string("a.b"), std::string(".hidden"), std::string(511, 'x')})
    EXPECT_TRUE(nimbrel_voice::IsSafeFileId(id)) << id;
  // Two dots in a row are refused wherever they stand, even in "x..y", which names no parent
  // folder. Both kinds of slash, control characters, 0x7f, an embedded zero and the empty id are
  // refused too.
  for (const std::string& id :
       {std::string(), std::string("a/b"), std::string("a\\b"), std::string(".."), std::string("../etc"),
        std::string("x..y"), nul, std::string("x\n"), std::string("x\x7f"), std::string(512, 'x')})
    EXPECT_FALSE(nimbrel_voice::IsSafeFileId(id)) << id;
}

TEST(MessageBody, DurationsFollowTheCodingModeOfTheRecordHeader) {
  nvtest::TempDir dir;
  // The mode sits above the low three bits of the first byte, and seven bytes are header that does
  // not count as sound. Mode 4 with 1600 bytes after the header gives 1000 ms (1.6 bytes per ms),
  // mode 6 with 6000 gives 2000 ms (3 bytes per ms). Mode 5, a bare header and a file shorter than
  // the header give 0.
  struct Case {
    uint8_t head;
    size_t bytes;
    int ms;
  } cases[] = {
      {4 << 3, 7 + 1600, 1000}, {6 << 3, 7 + 6000, 2000}, {5 << 3, 7 + 1600, 0}, {4 << 3, 7, 0}, {4 << 3, 3, 0}};
  for (const Case& c : cases) {
    std::string content(c.bytes, '\0');
    if (!content.empty()) content[0] = static_cast<char>(c.head);
    dir.Write("rec", content);
    EXPECT_EQ(CNimbrelVoiceHttp::GetFileTimeFromFile(dir.File("rec").c_str()), c.ms) << int(c.head) << " " << c.bytes;
  }
}

// A download answer read as it arrives, in single bytes or in large pieces: the file is the first
// "totalsize" bytes of the last whole "filedata", and only an answer that holds it within the
// bounds leaves a file, under the target's name and nowhere beside it.
TEST(DownloadAnswer, TheFileIsWrittenAsItArrivesAndOnlyWhenTheAnswerHoldsIt) {
  using S = MessageStoreFixture;
  nvtest::TempDir dir;
  const std::string whole = S::Encode({{"totalsize", "5"}, {"filedata", "voice"}});
  // "filedata" announcing 100,000,000 bytes, followed by five.
  const std::string hundredMB = Bytes({0, 0, 0, 8}) + "filedata" + Bytes({0x05, 0xF5, 0xE1, 0x00}) + "voice";
  struct Case {
    const char* name;
    std::string body;
    const char* file;  // null: none is left
  } cases[] = {
      {"size, then data", S::Encode({{"retcode", "0"}, {"totalsize", "5"}, {"filedata", "voice"}}), "voice"},
      {"data, then a smaller size", S::Encode({{"filedata", "voice data"}, {"totalsize", "5"}}), "voice"},
      {"a later file data replaces a longer one",
       S::Encode({{"filedata", std::string(100000, 'x')}, {"filedata", "second"}, {"totalsize", "6"}}), "second"},
      {"a pair after the data that does not end", whole + Bytes({0, 0, 0, 1}) + "k", "voice"},
      {"size beyond the data", S::Encode({{"totalsize", "6"}, {"filedata", "voice"}}), nullptr},
      {"no size", S::Encode({{"filedata", "voice"}}), nullptr},
      {"a size that is not a number", S::Encode({{"totalsize", "5 "}, {"filedata", "voice"}}), nullptr},
      {"no data", S::Encode({{"totalsize", "5"}}), nullptr},
      {"data cut short", whole.substr(0, whole.size() - 2), nullptr},
      {"data longer than a message file", S::Encode({{"totalsize", "5"}}) + hundredMB, nullptr},
      {"other pairs beyond their bound",
       S::Encode({{"totalsize", "5"}, {"note", std::string(70000, 'n')}, {"filedata", "voice"}}), nullptr},
  };
  for (const Case& c : cases) {
    // Single bytes split each length and key across calls. With 64 KiB pieces most bodies arrive
    // in one call, while those with 100,000 and 70,000 byte values still take two.
    for (size_t step : {size_t{1}, size_t{64 * 1024}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      const std::string target = dir.File("target");
      nimbrel_voice::DownloadAnswerWriter writer(target, CNimbrelVoiceHttp::kMaxAnswerPairsBytes,
                                                 CNimbrelVoiceHttp::kMaxFileBytes);
      // Write is expected to return true even for the answers that are refused in the end. A bad
      // answer shows only in Commit, while a false Write means that the file could not be made, as
      // the next test checks.
      for (size_t at = 0; at < c.body.size(); at += step)
        ASSERT_TRUE(writer.Write(c.body.data() + at, std::min(step, c.body.size() - at)));
      writer.FinishReading();
      int total = 0;
      EXPECT_EQ(writer.Commit(&total), c.file != nullptr);
      // The part file must be gone either way: after a good answer only the target remains, and
      // after a bad one neither name does.
      EXPECT_FALSE(Exists(target + ".part"));
      if (c.file) {
        EXPECT_EQ(nvtest::ReadFile(target), c.file);
        EXPECT_EQ(total, static_cast<int>(std::strlen(c.file)));
      } else {
        EXPECT_FALSE(Exists(target));
      }
      // The allowance over the pair bound is 160 * 1024 = 163,840 bytes, far below the 100,000,000
      // that one case announces, so an announced length must not count as memory held before its
      // bytes arrive.
      EXPECT_LT(writer.PeakHeldBytes(), CNimbrelVoiceHttp::kMaxAnswerPairsBytes + (160u << 10));
      ::unlink(target.c_str());
    }
  }
}

// The part file beside the target is opened without waiting and only as a regular file of its
// own: a FIFO, a folder or a link there stops the answer at once and is left as it was.
TEST(DownloadAnswer, APartFileThatIsNotARegularFileStopsTheAnswer) {
  nvtest::TempDir dir;
  const std::string answer = MessageStoreFixture::Encode({{"totalsize", "5"}, {"filedata", "voice"}});
  for (const NotAFile& n : kNotFiles) {
    SCOPED_TRACE(n.name);
    // The kind is part of the name, so each round has a target and a part file of its own.
    const std::string target = dir.File(std::string("target-") + std::to_string(n.kind));
    ASSERT_TRUE(nvtest::MakeNotAFile(target + ".part", n.kind));
    const auto start = std::chrono::steady_clock::now();
    {
      // The inner block ends the writer before the checks after it, so they also cover what its
      // destructor leaves behind: the foreign part file must still be there and the target must
      // not.
      nimbrel_voice::DownloadAnswerWriter writer(target, CNimbrelVoiceHttp::kMaxAnswerPairsBytes,
                                                 CNimbrelVoiceHttp::kMaxFileBytes);
      EXPECT_FALSE(writer.Write(answer.data(), answer.size()));
      EXPECT_TRUE(writer.FileFailed());
      EXPECT_FALSE(writer.Commit(nullptr));
    }
    // Opening a FIFO for writing without O_NONBLOCK waits until a reader comes, and none does
    // here, so the time limit is what shows that the open did not wait.
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(KindOf(target + ".part"), n.kind);
    EXPECT_FALSE(Exists(target));
  }
}

// Fixture for the tests of a whole client against the loopback store. SetUp gives the client its
// player, key and four addresses, and the store the same key to expect. Tests start a transfer,
// wait with Settled, then look at the client's state, the requests the store saw and the files in
// dir.
class MessageClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.RouteAddresses();
    Configure(&client);
    store.ExpectAuthKey("k3y");
  }
  void Configure(CNimbrelVoiceHttp* c) {
    c->SetOpenId("player");
    c->SetAuthkey("k3y", 3);
    // The strings are named so that the pointers from c_str() stay valid through the call below.
    const std::string a0 = store.Address(0), a1 = store.Address(1), a2 = store.Address(2), a3 = store.Address(3);
    c->SetServiceInfo(a0.c_str(), a1.c_str(), a2.c_str(), a3.c_str(), 20000);
  }
  // The channel's state once its transfer has ended.
  static int Settled(const CNimbrelVoiceHttp& c, bool upload, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      const int state = upload ? c.UploadState() : c.DownloadState();
      if (state != CNimbrelVoiceHttp::kStateBusy) return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return CNimbrelVoiceHttp::kStateBusy;
  }

  // Members are destroyed in reverse order: the client goes first, while the store it talks to and
  // the folder it reads and writes still exist.
  nvtest::TempDir dir;
  MessageStoreFixture store;
  CNimbrelVoiceHttp client{0};
};

TEST_F(MessageClientTest, AnUploadSendsTheFileInPairsAndKeepsTheAnsweredId) {
  dir.Write("voice.dat", "recorded voice bytes");
  // With size 0 the first argument is the path of a file to send; with a positive size, as in
  // later tests, it is the data itself. The third argument asks for a retry and the last for a
  // permanent file.
  ASSERT_EQ(client.Upload(dir.File("voice.dat").c_str(), 0, false, 10000, true), 0);
  ASSERT_EQ(Settled(client, true), CNimbrelVoiceHttp::kStateIdle);
  // ASSERT and not EXPECT, because the next line indexes the list.
  ASSERT_EQ(store.Requests().size(), 1u);
  const MessageStoreFixture::Request r = store.Requests()[0];
  EXPECT_EQ(r.host, MessageStoreFixture::Host(0));
  EXPECT_EQ(r.keys, (std::vector<std::string>{"ver", "seq", "openid", "authkey", "rangestart", "rangeend", "filetype",
                                              "filekey", "totalsize", "bid", "filedata", "filemd5"}));
  EXPECT_EQ(r.pairs.at("openid"), "player");
  // The range names its last byte and not its length: the file has 20 bytes, so it ends at 19.
  EXPECT_EQ(r.pairs.at("rangeend"), "19");
  EXPECT_EQ(r.pairs.at("filetype"), "2102") << "permanent";
  EXPECT_EQ(r.pairs.at("filekey"), r.pairs.at("filemd5"));
  EXPECT_EQ(client.FileId(), "file-1");
  EXPECT_EQ(store.File("file-1"), "recorded voice bytes");
  char id[CNimbrelVoiceHttp::kFileIdBuffer];
  ASSERT_EQ(client.GetFileID(id), 0);
  EXPECT_STREQ(id, "file-1");
}

// These calls are refused in the call itself with -1. The upload channel stays idle, so the game
// can start another upload without waiting, and the store sees no request.
TEST_F(MessageClientTest, NothingIsSentForAnEmptyOrMissingSource) {
  dir.Write("empty.dat", "");
  EXPECT_EQ(client.Upload(dir.File("empty.dat").c_str(), 0, false, 10000, false), -1);
  EXPECT_EQ(client.Upload(dir.File("missing.dat").c_str(), 0, false, 10000, false), -1);
  EXPECT_EQ(client.Upload(nullptr, 0, false, 10000, false), -1);
  EXPECT_EQ(client.Upload(nullptr, 0, true, 0, false), -1) << "a retry needs an earlier request";
  EXPECT_EQ(client.Download(dir.File("d").c_str(), "../up", false, 10000, false), -1);
  EXPECT_EQ(client.UploadState(), CNimbrelVoiceHttp::kStateIdle);
  EXPECT_EQ(store.Requests().size(), 0u);
}

// Two kinds of failure are kept apart: kStateFailed when the transfer itself broke or could not
// connect, and kStateBadAnswer when an answer arrived but gave no usable file id.
TEST_F(MessageClientTest, AnUploadAnswerSetsTheChannelState) {
  struct Case {
    const char* name;
    int failure;  // -1: none; -2: the address is not reachable
    int state;
  } cases[] = {
      {"answered with a file id", -1, CNimbrelVoiceHttp::kStateIdle},
      {"no file id", MessageStoreFixture::kNoFileId, CNimbrelVoiceHttp::kStateBadAnswer},
      {"not the body format", MessageStoreFixture::kServerError, CNimbrelVoiceHttp::kStateBadAnswer},
      {"closed before the answer", MessageStoreFixture::kDrop, CNimbrelVoiceHttp::kStateFailed},
      {"answer cut short", MessageStoreFixture::kCutBody, CNimbrelVoiceHttp::kStateFailed},
      {"nobody listens", -2, CNimbrelVoiceHttp::kStateFailed},
  };
  const std::string data = "some voice";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.Fail(MessageStoreFixture::Host(0), MessageStoreFixture::kDrop, 0);
    // The table holds failures as int so that it can also carry -1 and -2, which are no store
    // failures and must not reach the cast.
    if (c.failure >= 0)
      store.Fail(MessageStoreFixture::Host(0), static_cast<MessageStoreFixture::Failure>(c.failure), 1);
    const std::string nobody = "https://127.0.0.1:" + std::to_string(nvtest::HttpFixture::UnusedPort());
    const std::string a0 = c.failure == -2 ? nobody : store.Address(0);
    // The four addresses are the same, so the outcome does not depend on which one the client
    // picks.
    client.SetServiceInfo(a0.c_str(), a0.c_str(), a0.c_str(), a0.c_str(), 20000);
    ASSERT_EQ(client.Upload(data.data(), static_cast<int>(data.size()), false, 10000, false), 0);
    EXPECT_EQ(Settled(client, true), c.state);
    // The first round leaves an id in the client, so the later rounds also show that a failed
    // upload clears the earlier id and a caller cannot take it for the new one.
    EXPECT_EQ(client.FileId().empty(), c.state != CNimbrelVoiceHttp::kStateIdle);
  }
}

// The id comes from the store and could end up in a file name, so it is held to the same rule as
// IsSafeFileId. The transfer completes, but the state is kStateBadAnswer and GetFileID gives
// nothing out.
TEST_F(MessageClientTest, AFileIdThatNamesAPathIsAnUnusableAnswer) {
  store.SetNextFileId("../../etc/passwd");
  ASSERT_EQ(client.Upload("data", 4, false, 10000, false), 0);
  EXPECT_EQ(Settled(client, true), CNimbrelVoiceHttp::kStateBadAnswer);
  char id[CNimbrelVoiceHttp::kFileIdBuffer];
  EXPECT_EQ(client.GetFileID(id), -1);
}

TEST_F(MessageClientTest, ARetrySendsThePreviousBodyToTheNextAddress) {
  store.Fail(MessageStoreFixture::Host(0), MessageStoreFixture::kDrop);
  ASSERT_EQ(client.Upload("voice", 5, false, 10000, false), 0);
  ASSERT_EQ(Settled(client, true), CNimbrelVoiceHttp::kStateFailed);
  client.SetUploadAddressIndex(1);
  // A retry takes no source: null, size 0 and timeout 0 are accepted because the earlier request
  // is used again, now at the address index set above.
  ASSERT_EQ(client.Upload(nullptr, 0, true, 0, false), 0);
  ASSERT_EQ(Settled(client, true), CNimbrelVoiceHttp::kStateIdle);
  const std::vector<MessageStoreFixture::Request> requests = store.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].host, MessageStoreFixture::Host(1));
  // The whole body is compared, so a retry that built its request anew, with another "seq" for
  // example, would show up here.
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(MessageClientTest, ADownloadIsWrittenOnlyWhenItArrivedWhole) {
  const std::string voice(5000, 'v');
  const std::string id = store.Put(voice);
  // An answer cut on the way is a failed transfer. One that arrives complete but announces more
  // than it holds, or answers an unknown id, is a bad answer. In each of these the empty file
  // placed under the name beforehand must be removed, so that it is not taken for a message.
  struct Case {
    const char* name;
    int failure;
    std::string fileId;
    int state;
  } cases[] = {
      {"whole", -1, id, CNimbrelVoiceHttp::kStateIdle},
      {"cut mid-body", MessageStoreFixture::kCutBody, id, CNimbrelVoiceHttp::kStateFailed},
      {"total size beyond the data", MessageStoreFixture::kShortData, id, CNimbrelVoiceHttp::kStateBadAnswer},
      {"unknown id", -1, "file-none", CNimbrelVoiceHttp::kStateBadAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.Fail(MessageStoreFixture::Host(0), MessageStoreFixture::kDrop, 0);
    if (c.failure >= 0)
      store.Fail(MessageStoreFixture::Host(0), static_cast<MessageStoreFixture::Failure>(c.failure), 1);
    const std::string path = dir.File(std::string("out-") + std::to_string(c.state) + c.name);
    dir.Write(std::string("out-") + std::to_string(c.state) + c.name, "");  // as the facade leaves it
    ASSERT_EQ(client.Download(path.c_str(), c.fileId.c_str(), false, 10000, false), 0);
    ASSERT_EQ(Settled(client, false), c.state);
    EXPECT_FALSE(Exists(path + ".part"));
    if (c.state == CNimbrelVoiceHttp::kStateIdle)
      EXPECT_EQ(nvtest::ReadFile(path), voice);
    else
      EXPECT_FALSE(Exists(path)) << "no file is left under the name";
  }
  const std::vector<MessageStoreFixture::Request> requests = store.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].keys, (std::vector<std::string>{"ver", "seq", "openid", "authkey", "fileid", "rangestart",
                                                        "rangeend", "filetype", "bid"}));
}

// Answers of 100 MB made of well-formed pairs, announced and chunked, to uploads, downloads and
// posts: each is a failed transfer, nothing is written, and the process keeps its memory. A
// message as long as the recorder makes still arrives whole.
TEST_F(MessageClientTest, AnswersLongerThanTheirBoundAreFailedTransfers) {
  // Collects the status of each answer. RecvResponse can run on another thread than the test's, so
  // both sides take the mutex before touching the vector.
  struct Answers : nimbrel_voice::HttpRecvCallback {
    void RecvResponse(int status, const char*, int) override {
      std::lock_guard<std::mutex> lock(mu);
      statuses.push_back(status);
    }
    // The statuses once there are n of them (as many as arrived within 10 s).
    std::vector<int> Wait(size_t n) {
      for (int i = 0; i < 2000; ++i) {
        {
          // The lock is held only in this inner block. Keeping it through the sleep would hold up
          // RecvResponse, the very call being waited for.
          std::lock_guard<std::mutex> lock(mu);
          if (statuses.size() >= n) return statuses;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::lock_guard<std::mutex> lock(mu);
      return statuses;
    }
    std::mutex mu;
    std::vector<int> statuses;
  } answers;
  client.SetCallback(&answers);
  const std::string longest(900000, 'v');
  const std::string id = store.Put(longest);
  const std::string path = dir.File("longest");
  ASSERT_EQ(client.Download(path.c_str(), id.c_str(), false, 20000, false), 0);
  ASSERT_EQ(Settled(client, false), CNimbrelVoiceHttp::kStateIdle);
  EXPECT_EQ(nvtest::ReadFile(path), longest);
  ASSERT_EQ(client.Upload("voice", 5, false, 10000, false), 0);
  ASSERT_EQ(Settled(client, true), CNimbrelVoiceHttp::kStateIdle);

  const std::string small = store.Put("voice");
  const std::string upload = store.Address(0) + "/asn.com/upload_common_file";
  // Measured after one good download and one good upload, so that buffers made on first use are
  // already counted and only growth from the floods remains.
  const size_t before = nvtest::ResidentBytes();
  // An announced flood can be refused from its length, while a chunked one gives no total
  // beforehand and has to be stopped by counting what arrives.
  for (MessageStoreFixture::Failure failure : {MessageStoreFixture::kFlood, MessageStoreFixture::kFloodChunked}) {
    SCOPED_TRACE(failure == MessageStoreFixture::kFlood ? "announced" : "chunked");
    store.Fail(MessageStoreFixture::Host(0), failure);
    const std::string a0 = store.Address(0);
    // Set again in each round, because the round before left the full upload URL for the post in
    // place of the plain addresses.
    client.SetServiceInfo(a0.c_str(), a0.c_str(), a0.c_str(), a0.c_str(), 20000);
    ASSERT_EQ(client.Upload("voice", 5, false, 20000, false), 0);
    EXPECT_EQ(Settled(client, true), CNimbrelVoiceHttp::kStateFailed);
    const std::string out = dir.File(std::string("flood-") + std::to_string(failure));
    ASSERT_EQ(client.Download(out.c_str(), small.c_str(), false, 20000, false), 0);
    EXPECT_EQ(Settled(client, false), CNimbrelVoiceHttp::kStateFailed);
    EXPECT_FALSE(Exists(out));
    // A post (the player reports) goes to the upload channel's address as it stands.
    client.SetServiceInfo(upload.c_str(), upload.c_str(), upload.c_str(), upload.c_str(), 20000);
    ASSERT_EQ(client.Post("{}", 2, 20000), 0);
    // Every answer also reaches the callback, after the channel's state: two before the floods,
    // three in each round.
    answers.Wait(failure == MessageStoreFixture::kFlood ? 5 : 8);
    // A post shares the upload channel's state. The state is set before the callback runs, so once
    // the post's answer has been counted this reads its final value and not kStateBusy.
    EXPECT_EQ(client.UploadState(), CNimbrelVoiceHttp::kStateFailed);
  }
  // The two zeros are the good download and upload at the start; the six ones are an upload, a
  // download and a post in each of the two rounds.
  EXPECT_EQ(answers.Wait(8), (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1}));
  EXPECT_LT(nvtest::ResidentBytes(), before + nvtest::ResidentAllowance(5u << 20));
  // The callback object is a local that ends before the client does, so the client must let go of
  // it first.
  client.SetCallback(nullptr);
}

// Message files of every size up to the longest a download brings back go up and come back byte
// for byte, with both kinds of client, while the client holds a bounded part of them in memory
// (its own count of the bytes it holds for a transfer); one byte longer is refused before any
// request.
TEST_F(MessageClientTest, FilesUpToTheDownloadRangeGoUpAndComeBackWhole) {
  const std::string up = dir.File("up"), down = dir.File("down");
  // A failed ASSERT returns from the lambda only, so the remaining sizes still run. The content is
  // seeded with the size, which makes each size carry different bytes: data left in "down" by an
  // earlier round would not match.
  auto roundTrip = [&](CNimbrelVoiceHttp* c, size_t size) {
    SCOPED_TRACE("kind " + std::to_string(c->Kind()) + ", " + std::to_string(size) + " bytes");
    const std::string content = Noise(size, static_cast<uint32_t>(size));
    dir.Write("up", content);
    ASSERT_EQ(c->Upload(up.c_str(), 0, false, 60000, false), 0);
    ASSERT_EQ(Settled(*c, true, 120000), CNimbrelVoiceHttp::kStateIdle);
    ASSERT_FALSE(c->FileId().empty());
    ASSERT_EQ(c->Download(down.c_str(), c->FileId().c_str(), false, 60000, false), 0);
    ASSERT_EQ(Settled(*c, false, 120000), CNimbrelVoiceHttp::kStateIdle);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of noise, as
    // EXPECT_EQ would.
    EXPECT_TRUE(nvtest::ReadFile(down) == content);
    // 5 MiB is about half of the 10,000,000 byte file, so a client that held that whole file in
    // memory would fail here.
    EXPECT_LT(c->PeakHeldBytes(), 5u << 20);
  };
  for (int kind : {0, 1}) {
    CNimbrelVoiceHttp c(kind);
    Configure(&c);
    for (size_t size : {900000u, 1100000u, 2000000u, 10000000u}) roundTrip(&c, size);
  }
  roundTrip(&client, CNimbrelVoiceHttp::kMaxFileBytes);
  const size_t sent = store.http().RequestCount();
  // The round trip just before left "up" at exactly the longest size. truncate makes it one byte
  // longer, the first size that must be refused.
  ASSERT_EQ(::truncate(up.c_str(), static_cast<off_t>(CNimbrelVoiceHttp::kMaxFileBytes + 1)), 0);
  EXPECT_EQ(client.Upload(up.c_str(), 0, false, 60000, false), -1);
  // The same limit has to hold for data passed in memory, which does not go through the check of a
  // file on disk.
  const std::string block(CNimbrelVoiceHttp::kMaxFileBytes + 1, 'b');
  EXPECT_EQ(client.Upload(block.data(), static_cast<int>(block.size()), false, 60000, false), -1);
  EXPECT_EQ(store.http().RequestCount(), sent);
}

// A retry sends the file as it was when its digest was taken, or nothing: a file changed or cut
// since fails its transfer before the end of its data goes out (status 10, a failed transfer),
// and the store keeps nothing.
TEST_F(MessageClientTest, ARetryOfAFileChangedSinceItsDigestFails) {
  nvtest::LogCapture logs;
  const std::string path = dir.File("voice");
  // The first replacement keeps the length and changes the content, so only the digest can tell.
  // The second keeps the letter but is cut from 300,000 bytes to 1000, so the data runs out before
  // the announced size.
  for (const std::string& now : {std::string(300000, 'b'), std::string(1000, 'a')}) {
    SCOPED_TRACE(now.size());
    dir.Write("voice", std::string(300000, 'a'));
    store.Fail(MessageStoreFixture::Host(0), MessageStoreFixture::kDrop, 1);
    // The round before ended on address 1, so the index goes back to the address where the failure
    // is set up.
    client.SetUploadAddressIndex(0);
    ASSERT_EQ(client.Upload(path.c_str(), 0, false, 10000, false), 0);
    ASSERT_EQ(Settled(client, true), CNimbrelVoiceHttp::kStateFailed);
    // The change is made between the two attempts: the first request has already fixed the size
    // and digest that the retry must still match.
    dir.Write("voice", now);
    client.SetUploadAddressIndex(1);
    ASSERT_EQ(client.Upload(nullptr, 0, true, 0, false), 0);
    EXPECT_EQ(Settled(client, true), CNimbrelVoiceHttp::kStateFailed);
    EXPECT_TRUE(client.FileId().empty());
  }
  EXPECT_TRUE(logs.Contains("Error (*** READ_FILE_FAILED ***) happened when upload file, status: 10"));
  EXPECT_FALSE(store.Has("file-1"));
}

// A download whose part file cannot be made (a FIFO under its name) ends at once as an unusable
// answer, the FIFO untouched and nothing left under the target.
TEST_F(MessageClientTest, ADownloadThatCannotWriteItsFileEndsAtOnce) {
  const std::string id = store.Put("stored voice");
  const std::string target = dir.File("target");
  ASSERT_TRUE(nvtest::MakeNotAFile(target + ".part", S_IFIFO));
  dir.Write("target", "");  // as the facade leaves it
  ASSERT_EQ(client.Download(target.c_str(), id.c_str(), false, 10000, false), 0);
  // The store's answer is good, yet the state is kStateBadAnswer and not kStateFailed: not being
  // able to write the file counts as an answer that could not be used.
  EXPECT_EQ(Settled(client, false), CNimbrelVoiceHttp::kStateBadAnswer);
  EXPECT_EQ(KindOf(target + ".part"), static_cast<mode_t>(S_IFIFO));
  EXPECT_FALSE(Exists(target));
}

}  // namespace
