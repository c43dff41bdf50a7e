// Offline voice messages through the engine object: the checks of the message calls, recording,
// uploads and downloads with the retry over the four store addresses, playback, and saved voice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "src/NimbrelVoiceConfig.h"
#include "tests/messages/messages_fixture.h"

using nimbrel_voice::CNimbrelVoiceHttp;
using nvtest::MessageStoreFixture;

namespace {

// A voice file the audio engine plays: two 32-byte Speex records.
const std::string kVoiceMessage = "\x21" + std::string(31, 'a') + "\x21" + std::string(31, 'b');

// Each test drives the engine object the way a game does and checks three sides of it: the result
// of the call, what reached the recorded audio engine (kiv) and the message store, and the
// callbacks that PollFor gathers as text. The helpers below serve these checks. Results that come
// later are delivered by polling, so a test decides by when it polls what has already happened.
class FacadeMessages : public nvtest::MessagesTest {
 protected:
  // Collects the first parameter of each recorded invoke with this id, in call order. Comparing
  // the whole vector therefore checks the number of invokes and their order as well as the values;
  // an id that was not invoked gives an empty vector.
  std::vector<intptr_t> Values(int id) const {
    std::vector<intptr_t> out;
    for (const auto& call : kiv->invokes)
      if (call.id == id) out.push_back(call.p1);
    return out;
  }
  // Builds the name under which the engine looks for a saved segment: id "seg-two" and index 2
  // give "seg-two_2.voice" in the saved-voice folder. Tests that place segments there by hand have
  // to use the same form.
  std::string SegmentPath(const std::string& id, int index) {
    return nimbrel_voice::NimbrelVoiceConfig::SaveVoiceFilePath() + "/" + id + "_" + std::to_string(index) + ".voice";
  }
};

// A single ApplyKey has to reach three separate clients: messages, saved voice and the reporter.
// Each is checked at all four indexes, because the retries walk through them.
TEST_F(FacadeMessages, TheKeyGivesEveryClientTheStoreAddresses) {
  ApplyKey();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(engine->m_voiceHttp.UploadAddress(i), store.Address(i));
    EXPECT_EQ(engine->m_saveVoiceHttp.UploadAddress(i), store.Address(i));
    EXPECT_EQ(engine->m_civilReporter.Client().UploadAddress(i), store.Address(i));
  }
  // The reporter's client sends under its own fixed open id.
  EXPECT_EQ(engine->m_civilReporter.Client().OpenId(), "NimvoiceReporter");
}

TEST_F(FacadeMessages, CallsAreRefusedByModeKeyArgumentsAndPaths) {
  const std::string voice = WriteFile("voice.rec", std::string(5950, 'v'));
  // These three calls have valid arguments, so the absent key is the only ground for refusal. They
  // must stay ahead of ApplyKey.
  EXPECT_EQ(engine->StartRecording(home.File("a.rec").c_str(), false), NV_ERR_NEED_MESSAGE_KEY);
  EXPECT_EQ(engine->UploadRecordedFile(voice.c_str(), 5000, false), NV_ERR_NEED_MESSAGE_KEY);
  EXPECT_EQ(engine->DownloadRecordedFile("file-1", home.File("d").c_str(), 5000, false), NV_ERR_NEED_MESSAGE_KEY);
  // There is still no key here, yet the next call answers with the mode error: the mode is checked
  // before the key.
  ASSERT_EQ(engine->SetMode(NV_MODE_REALTIME), 0);
  EXPECT_EQ(engine->StartRecording(home.File("a.rec").c_str(), false), NV_ERR_MODE);
  EXPECT_EQ(engine->PlayRecordedFile(voice.c_str()), 0) << "playback needs neither the mode nor a key";
  ASSERT_EQ(engine->SetMode(NV_MODE_MESSAGES), 0);
  ApplyKey();

  unsigned int bytes = 0;
  float seconds = 0;
  // The length is worked out from the size: 5950 bytes are expected to give 2.0 seconds, which is
  // 2975 bytes for each second.
  EXPECT_EQ(engine->GetFileParam(voice.c_str(), &bytes, &seconds), 0);
  EXPECT_EQ(bytes, 5950u);
  EXPECT_FLOAT_EQ(seconds, 2.0f);
  // The calls run while the array is being filled, from top to bottom, and the loop afterwards
  // only compares. A case that changed the engine's state would thus affect the cases below it,
  // not the comparison.
  struct Case {
    const char* name;
    int result;
    int expected;
  } cases[] = {
      {"record, no path", engine->StartRecording(nullptr, false), NV_ERR_PARAM_NULL},
      {"record, empty path", engine->StartRecording("", false), NV_ERR_PARAM_NULL},
      {"record, no folder in the path", engine->StartRecording("a.rec", false), NV_ERR_FILE_ACCESS},
      {"record, missing folder", engine->StartRecording(home.File("none/a.rec").c_str(), false), NV_ERR_FILE_ACCESS},
      {"upload, time-out 4999", engine->UploadRecordedFile(voice.c_str(), 4999, false), NV_ERR_PARAM_INVALID},
      {"upload, no path", engine->UploadRecordedFile(nullptr, 5000, false), NV_ERR_PARAM_NULL},
      {"download, id with ../", engine->DownloadRecordedFile("../x", home.File("d").c_str(), 5000, false),
       NV_ERR_PARAM_INVALID},
      {"download, id with /", engine->DownloadRecordedFile("a/b", home.File("d").c_str(), 5000, false),
       NV_ERR_PARAM_INVALID},
      {"download, empty id", engine->DownloadRecordedFile("", home.File("d").c_str(), 5000, false), NV_ERR_PARAM_NULL},
      {"download, missing folder", engine->DownloadRecordedFile("file-1", home.File("none/d").c_str(), 60000, false),
       NV_ERR_FILE_ACCESS},
      {"file size, missing file", engine->GetFileParam(home.File("none").c_str(), &bytes, &seconds), NV_ERR_FILE},
      {"maximum length 999", engine->SetMaxMessageLength(999), NV_ERR_PARAM_INVALID},
      {"maximum length 120000", engine->SetMaxMessageLength(120000), 0},
      {"maximum length 120001", engine->SetMaxMessageLength(120001), NV_ERR_PARAM_INVALID},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  // Of the three lengths tried, only the accepted one is passed on; 999 and 120001 are stopped
  // before the audio engine.
  EXPECT_EQ(Values(6100), std::vector<intptr_t>{120000});
  EXPECT_FALSE(Exists(home.File("d"))) << "a refused download touches no file";
  // Every refusal above comes before any network traffic.
  EXPECT_TRUE(store.Requests().empty());
}

TEST_F(FacadeMessages, RecordingHoldsTheMicrophoneUntilItStops) {
  nvtest::LogCapture logs;
  ApplyKey();
  // Stopping without a recording is not an error: it returns 0 and only leaves a line in the log.
  EXPECT_EQ(engine->StopRecording(), 0);
  EXPECT_TRUE(logs.Contains("You have not call StartRecord."));
  const std::string path = home.File("msg.rec");
  ASSERT_EQ(engine->StartRecording(path.c_str(), true), 0);
  EXPECT_TRUE(kiv->micOn);
  EXPECT_EQ(Values(6010), std::vector<intptr_t>{1});
  // The length passed counts the terminating zero, hence size() + 1. The ASSERT also guarantees
  // that there is an invoke for back() to read below.
  ASSERT_EQ(Values(5007), std::vector<intptr_t>{static_cast<intptr_t>(path.size() + 1)});
  // Reading back() demands that 5007 be the last invoke, so the 6010 with value 1 has to come
  // before it.
  EXPECT_EQ(kiv->invokes.back().p2, 1);
  EXPECT_STREQ(static_cast<const char*>(kiv->invokes.back().p3), path.c_str());
  // All four calls are made while the list is built, with the recording still running. They share
  // one error code, so a running recording blocks uploads, downloads and playback as well as a
  // second recording.
  for (int refused :
       {engine->StartRecording(path.c_str(), false), engine->UploadRecordedFile(path.c_str(), 5000, false),
        engine->DownloadRecordedFile("file-1", path.c_str(), 5000, false), engine->PlayRecordedFile(path.c_str())})
    EXPECT_EQ(refused, NV_ERR_RECORDING);
  ASSERT_EQ(engine->StopRecording(), 0);
  EXPECT_FALSE(kiv->micOn);
  EXPECT_EQ(Values(5008).size(), 1u);
  // The full history of 6010 is compared: 1 from the start, then 0 from the stop, and nothing from
  // the refused calls in between.
  EXPECT_EQ(Values(6010), (std::vector<intptr_t>{1, 0}));
  EXPECT_TRUE(kiv->Called("StopEncoderRecord"));

  // A microphone that cannot be opened must leave no recording behind. If m_bRecording stayed set,
  // the later message calls would be refused with NV_ERR_RECORDING.
  kiv->enableMicResult = 200;
  EXPECT_EQ(engine->StartRecording(path.c_str(), false), NV_ERR_MIC_PERMISSION);
  EXPECT_FALSE(engine->m_bRecording);
}

TEST_F(FacadeMessages, AMessageGoesUpAndComesBackThroughPoll) {
  ApplyKey();
  const std::string voice = WriteFile("voice.rec", kVoiceMessage);
  // The stall keeps the first upload unanswered, so the second call surely meets a transfer in
  // progress. Without it the store could answer before that call is made.
  store.Fail(MessageStoreFixture::Host(0), MessageStoreFixture::kStall, 1);
  ASSERT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, false), 0);
  EXPECT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, false), NV_ERR_HTTP_BUSY);
  // Waits until the request has arrived, so that the release finds a stalled request to let go.
  ASSERT_TRUE(store.http().WaitForRequests(1, 10000));
  store.http().ReleaseStalls();
  ASSERT_EQ(PollFor(1), std::vector<std::string>{"OnUploadFile(12293," + voice + ",file-1)"});
  const std::string copy = home.File("copy.rec");
  // Blanks around the id are cut off: the call is given " file-1\n", and the callback names
  // "file-1".
  ASSERT_EQ(engine->DownloadRecordedFile(" file-1\n", copy.c_str(), 10000, false), 0);
  ASSERT_EQ(PollFor(1), std::vector<std::string>{"OnDownloadFile(12295," + copy + ",file-1)"});
  EXPECT_EQ(nvtest::ReadFile(copy), kVoiceMessage);

  ASSERT_EQ(engine->PlayRecordedFile(copy.c_str()), 0);
  EXPECT_TRUE(kiv->speakerOn);
  EXPECT_EQ(kiv->Played(), std::vector<std::string>{copy});
  // Called by hand in place of the audio engine reporting the end of the file. The game gets the
  // event only at the next poll.
  engine->PlayAudioFileCallback();
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnPlayRecordedFile(12297," + copy + ")"});
}

// What the audio engine finds only later reaches the game: a recording its file did not take
// fails at its stop (the microphone released, the recording over), a file it could not start
// playing ends with a failure.
TEST_F(FacadeMessages, FailuresTheEngineFindsLaterReachTheGame) {
  ApplyKey();
  const std::string path = home.File("msg.rec");
  ASSERT_EQ(engine->StartRecording(path.c_str(), false), 0);
  // Set after the start has succeeded, so that the failure can only show at the stop.
  kiv->recordFailed = true;
  nvtest::LogCapture logs;
  EXPECT_EQ(engine->StopRecording(), NV_ERR_FILE_ACCESS);
  EXPECT_TRUE(logs.Contains("the recording did not reach " + path));
  EXPECT_FALSE(engine->m_bRecording);
  EXPECT_FALSE(kiv->micOn);
  kiv->recordFailed = false;
  // A second recording proves that the failed stop cleared the state; otherwise this start would
  // be refused.
  ASSERT_EQ(engine->StartRecording(path.c_str(), false), 0);
  EXPECT_EQ(engine->StopRecording(), 0);

  const std::string voice = WriteFile("voice.rec", kVoiceMessage);
  ASSERT_EQ(engine->PlayRecordedFile(voice.c_str()), 0);
  // The play call has already returned 0, so the callback is the only way left to tell the game
  // that nothing was played.
  engine->PlayAudioFileCallback(ZorvanKiv::kPlayFileFailed);
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnPlayRecordedFile(4099," + voice + ")"});
}

TEST_F(FacadeMessages, FailedTransfersAreTriedOnEachAddressBeforeTheGameHears) {
  ApplyKey();
  const std::string voice = WriteFile("voice.rec", "retried voice");
  // Storing this voice takes the first file id, which is why the first upload case expects file-2.
  // Reordering the cases or adding an upload before them changes the expected ids.
  const std::string known = store.Put("stored voice");
  struct Case {
    const char* name;
    bool upload;
    int failing;  // the first addresses that fail
    std::string callback;
  } cases[] = {
      {"upload, three failing", true, 3, "OnUploadFile(12293," + voice + ",file-2)"},
      {"upload, four failing", true, 4, "OnUploadFile(12294," + voice + ",)"},
      {"download, three cut", false, 3, "OnDownloadFile(12295," + home.File("got-3") + "," + known + ")"},
      {"download, four cut", false, 4, "OnDownloadFile(12296," + home.File("got-4") + "," + known + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = store.Requests().size();
    // Every host is set anew for each case, with a count of 0 for those that should answer.
    // Uploads lose the connection, while downloads get an answer cut off in its body.
    for (int i = 0; i < 4; ++i)
      store.Fail(MessageStoreFixture::Host(i), c.upload ? MessageStoreFixture::kDrop : MessageStoreFixture::kCutBody,
                 i < c.failing ? 1 : 0);
    // Both indexes go back to 0 so that each case begins at the first address, wherever the case
    // before ended. The host check below depends on it.
    engine->m_voiceHttp.SetUploadAddressIndex(0);
    engine->m_voiceHttp.SetDownloadAddressIndex(0);
    const std::string target = home.File("got-" + std::to_string(c.failing));
    if (c.upload)
      ASSERT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, false), 0);
    else
      ASSERT_EQ(engine->DownloadRecordedFile(known.c_str(), target.c_str(), 10000, false), 0);
    EXPECT_EQ(PollFor(1), std::vector<std::string>{c.callback});
    const std::vector<MessageStoreFixture::Request> requests = store.Requests();
    // One request for each failing address and one for the address that answers, but no more than
    // four: with 3 failing, 3 + 1 = 4, and with 4 failing, min(5, 4) = 4. Both counts are the
    // same, so only the callback tells success from failure.
    ASSERT_EQ(requests.size(), before + std::min(c.failing + 1, 4));
    // The first request of the case must go to host 0, the second to host 1 and so on, without
    // skipping or repeating an address.
    for (size_t i = before; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].host, MessageStoreFixture::Host(int(i - before)));
    if (!c.upload) {
      EXPECT_EQ(Exists(target), c.failing < 4) << "a download cut on every address leaves no file";
      // The partial file has to be gone after a success as well as after a failure.
      EXPECT_FALSE(Exists(target + ".part"));
    }
  }
}

// What cannot be a message file is refused at the call, at once and without being read: a FIFO,
// a folder or a link to /dev/zero as the file to upload (4104) or the download's target (12290),
// left as they were; a file longer than a download brings back (4103), before it counts as a
// permanent upload.
TEST_F(FacadeMessages, FilesThatCannotBeMessagesAreRefusedAtTheCall) {
  nvtest::LogCapture logs;
  ApplyKey();
  for (const nvtest::NotAFile& n : nvtest::kNotFiles) {
    SCOPED_TRACE(n.name);
    const std::string path = home.File("not-a-file-" + std::to_string(n.kind));
    ASSERT_TRUE(nvtest::MakeNotAFile(path, n.kind));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->UploadRecordedFile(path.c_str(), 10000, false), NV_ERR_FILE);
    EXPECT_EQ(engine->DownloadRecordedFile("file-1", path.c_str(), 10000, false), NV_ERR_FILE_ACCESS);
    // Opening a FIFO can block until its other end is opened, and /dev/zero has no end to read to.
    // The time limit shows that neither was tried.
    EXPECT_LT(nvtest::MsSince(start), 1000);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to the device. A link replaced by
    // a regular file would show here as a changed type.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, n.kind);
  }
  const std::string big = home.File("big.rec");
  // The sizes run from one byte over the limit to 31 MiB (32505856 bytes) and 200 MiB.
  for (size_t size : {CNimbrelVoiceHttp::kMaxFileBytes + 1, size_t{31} << 20, size_t{200} << 20}) {
    SCOPED_TRACE(size);
    // truncate needs an existing file, and emptying it first makes each size start from nothing.
    WriteFile("big.rec", "");
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);  // sparse: nothing to read in
    const auto start = std::chrono::steady_clock::now();
    // Sent as permanent on purpose: had one of these refusals been counted, the permanent upload
    // at the end of the test would meet the limit.
    EXPECT_EQ(engine->UploadRecordedFile(big.c_str(), 10000, true), NV_ERR_PARAM_INVALID);
    EXPECT_LT(nvtest::MsSince(start), 1000);
  }
  EXPECT_TRUE(logs.Contains("a message holds at most 30000001"));
  EXPECT_TRUE(store.Requests().empty());
  EXPECT_EQ(engine->m_voiceHttp.UploadState(), CNimbrelVoiceHttp::kStateIdle);
  const std::string voice = WriteFile("voice.rec", "permanent voice");
  ASSERT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, true), 0) << "the refused files took no count";
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnUploadFile(12293," + voice + ",file-1)"});
}

// A message of 2 MB, twice what an answer could hold before, goes up and comes back byte for byte.
TEST_F(FacadeMessages, ALongMessageComesBackWhole) {
  ApplyKey();
  std::string content(2000000, '\0');
  // Neighbouring bytes differ (the first are 0, 247, 238, 230), so shifted or lost pieces show up.
  // The content begins with a zero byte, so code treating it as text would lose everything.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  const std::string voice = WriteFile("long.rec", content);
  ASSERT_EQ(engine->UploadRecordedFile(voice.c_str(), 60000, false), 0);
  ASSERT_EQ(PollFor(1, 60000), std::vector<std::string>{"OnUploadFile(12293," + voice + ",file-1)"});
  const std::string copy = home.File("copy.rec");
  ASSERT_EQ(engine->DownloadRecordedFile("file-1", copy.c_str(), 60000, false), 0);
  ASSERT_EQ(PollFor(1, 60000), std::vector<std::string>{"OnDownloadFile(12295," + copy + ",file-1)"});
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 2 MB.
  EXPECT_TRUE(nvtest::ReadFile(copy) == content);
}

// A file read on the request's thread can fail there: the game hears it once, as a failed upload
// (a file changed before its retries is sent by none of them).
TEST_F(FacadeMessages, AFileChangedBeforeItsRetriesIsReportedOnceAsFailed) {
  ApplyKey();
  const std::string voice = WriteFile("voice.rec", std::string(300000, 'a'));
  store.Fail(MessageStoreFixture::Host(0), MessageStoreFixture::kDrop, 1);
  ASSERT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, false), 0);
  // Waits up to 2000 * 5 ms = 10 seconds without polling. The first attempt must have failed,
  // while the retries must not begin before the file is rewritten.
  for (int i = 0; i < 2000 && engine->m_voiceHttp.UploadState() == CNimbrelVoiceHttp::kStateBusy; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(engine->m_voiceHttp.UploadState(), CNimbrelVoiceHttp::kStateFailed);
  // The new content has the same length, so the size alone cannot reveal the change.
  WriteFile("voice.rec", std::string(300000, 'b'));
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnUploadFile(12294," + voice + ",)"});
  // Every retry has ended: nothing more is on its way.
  EXPECT_EQ(engine->m_voiceHttp.UploadState(), CNimbrelVoiceHttp::kStateFailed);
  // One callback has been delivered by now. An empty queue and 200 ms of further polling without a
  // result show that the failure is not reported again for the remaining addresses.
  EXPECT_TRUE(engine->Queue().IsEmpty());
  EXPECT_TRUE(PollFor(1, 200).empty());
  EXPECT_FALSE(store.Has("file-1"));
}

TEST_F(FacadeMessages, PermanentUploadsAreCountedPerOpenIdEvenWhenTheyFail) {
  ApplyKey();
  const std::string voice = WriteFile("voice.rec", "permanent voice");
  // One dropped request on each of the four hosts uses up all the retries, so the upload fails for
  // good.
  for (int i = 0; i < 4; ++i) store.Fail(MessageStoreFixture::Host(i), MessageStoreFixture::kDrop, 1);
  ASSERT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, true), 0);
  ASSERT_EQ(PollFor(1), std::vector<std::string>{"OnUploadFile(12294," + voice + ",)"});
  // The failed upload has used up the allowance, although nothing was stored.
  EXPECT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, true), NV_ERR_PERMANENT_LIMIT);
  ASSERT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, false), 0) << "temporary uploads are not counted";
  ASSERT_EQ(PollFor(1).size(), 1u);
  // Raises the limit to 2. The failed upload counts as one, so the next permanent upload passes
  // and the one after it is refused again.
  EXPECT_EQ(engine->invoke(7002, 2, 0, nullptr), 0);
  ASSERT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, true), 0);
  ASSERT_EQ(PollFor(1).size(), 1u);
  EXPECT_EQ(store.Requests().back().pairs.at("filetype"), "2102");
  EXPECT_EQ(engine->UploadRecordedFile(voice.c_str(), 10000, true), NV_ERR_PERMANENT_LIMIT);
}

TEST_F(FacadeMessages, ADownloadEmptiesItsTargetBeforeTheRequest) {
  ApplyKey();
  const std::string id = store.Put("new content");
  // The old content is 26 bytes long and the new one 11, so writing over it without emptying the
  // file would leave a visible tail.
  const std::string target = WriteFile("target.rec", "old content that is longer");
  // With the answer held back, the file can be inspected before any new content arrives.
  store.Fail(MessageStoreFixture::Host(0), MessageStoreFixture::kStall, 1);
  ASSERT_EQ(engine->DownloadRecordedFile(id.c_str(), target.c_str(), 10000, false), 0);
  EXPECT_EQ(nvtest::ReadFile(target), "");
  ASSERT_TRUE(store.http().WaitForRequests(1, 10000));
  store.http().ReleaseStalls();
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnDownloadFile(12295," + target + "," + id + ")"});
  EXPECT_EQ(nvtest::ReadFile(target), "new content");
}

TEST_F(FacadeMessages, SavedSegmentsAreUploadedAndReportedWithTheirIndex) {
  ApplyKey();
  // 40500 bytes are 500 records of 81 bytes; at 20 ms each that is a segment of 10 seconds.
  const std::string segment(40500, 'P');
  // Called directly, as the audio engine would when a segment is complete. The index 3 must come
  // back in the callback beside the new file id, because it gives the segment its place in time.
  engine->OnRecNodeData(segment.data(), static_cast<int>(segment.size()), 3);
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnSaveRecFileIndex(28673,file-1,3)"});
  EXPECT_EQ(store.File("file-1"), segment);
}

TEST_F(FacadeMessages, SavedPlaybackPlaysTheSegmentThatHoldsTheTime) {
  nvtest::LogCapture logs;
  ApplyKey();
  // A segment is 81-byte records: the length byte 80 ('P') and its Opus frame.
  store.Put(std::string(40500, 'P'), "seg-two");
  // Both calls use index 2, so the second replaces the first: an index holds one file id, and the
  // later one wins.
  EXPECT_EQ(engine->SetPlayFileIndex("seg-old", 2), 0);
  EXPECT_EQ(engine->SetPlayFileIndex(" seg-two\t", 2), 0);
  EXPECT_TRUE(logs.Contains("change value fileindex=2, fileid=seg-two"));
  // The id becomes part of a file name, so one that would lead out of the folder is refused.
  EXPECT_EQ(engine->SetPlayFileIndex("../seg", 4), NV_ERR_PARAM_INVALID);
  // Segments last 10000 ms, so 35000 falls into index 3, for which no id was set. The next
  // request, 25000, falls into index 2.
  EXPECT_EQ(engine->StartPlaySaveVoiceTs(35000), NV_ERR_SAVEVOICE_NOT_FOUND);

  // Not on disk yet: its download starts and the game asks again.
  EXPECT_EQ(engine->StartPlaySaveVoiceTs(25000), NV_ERR_SAVEVOICE_DOWNLOADING);
  const std::string path = SegmentPath("seg-two", 2);
  // The download finishes without polling. Reading the file as soon as it exists relies on it
  // getting its final name only when complete.
  for (int i = 0; i < 2000 && !Exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(nvtest::ReadFile(path), std::string(40500, 'P'));
  EXPECT_EQ(engine->StartPlaySaveVoiceTs(25000), 0);
  EXPECT_EQ(kiv->Played(), std::vector<std::string>{path});
  EXPECT_EQ(kiv->Seeks(), std::vector<int>{20250});  // ((25000 - 20000) / 20) * 81

  // Byte 20250 is record 250, and 20000 + 250 * 20 = 25000 ms. A request for 25900 is only 900 ms
  // away, so the running playback is kept.
  kiv->playWord = 20250;  // the engine plays at 25000 ms
  EXPECT_EQ(engine->StartPlaySaveVoiceTs(25900), 0);
  EXPECT_EQ(kiv->Played().size(), 1u) << "within a second of the position nothing changes";

  ASSERT_TRUE(platform::MakeDirs(home.File("SaveVoiceData")));
  WriteFile("SaveVoiceData/seg-zero_0.voice", std::string(4 * 81, 'P'));
  EXPECT_EQ(engine->SetPlayFileIndex("seg-zero", 0), 0);
  // The position is exactly the time asked for, so the rule of one second would keep the playback.
  // Time 0 is the exception: both calls start the file, giving 1 + 2 = 3 plays.
  kiv->playWord = 0;
  EXPECT_EQ(engine->StartPlaySaveVoiceTs(0), 0);
  EXPECT_EQ(engine->StartPlaySaveVoiceTs(0), 0);
  EXPECT_EQ(kiv->Played().size(), 3u) << "time 0 always starts again";

  EXPECT_EQ(engine->DelAllSaveVoiceFile("seg-two", -1), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->DelAllSaveVoiceFile("../seg-two", 2), NV_ERR_PARAM_INVALID);
  EXPECT_EQ(engine->DelAllSaveVoiceFile("seg-two", 2), 0);
  EXPECT_FALSE(Exists(path));
  // The file is already gone, so a second delete reports a file error and not success.
  EXPECT_EQ(engine->DelAllSaveVoiceFile("seg-two", 2), NV_ERR_FILE);
  // No id together with index -1 empties the whole map, although -1 is refused by the delete call
  // above.
  EXPECT_EQ(engine->SetPlayFileIndex(nullptr, -1), 0);
  // 5000 ms belongs to index 0, whose file is still on disk, so the error can only come from the
  // emptied map.
  EXPECT_EQ(engine->StartPlaySaveVoiceTs(5000), NV_ERR_SAVEVOICE_NOT_FOUND) << "the map was emptied";
}

TEST_F(FacadeMessages, TheEndOfASegmentStartsTheNextOnTheGameThread) {
  ApplyKey();
  ASSERT_TRUE(platform::MakeDirs(home.File("SaveVoiceData")));
  // Both segments are already on disk, so playback needs no download. Each holds 405 bytes, which
  // is 5 records or 100 ms.
  for (int index : {2, 3}) {
    const std::string id = "seg-" + std::to_string(index);
    WriteFile("SaveVoiceData/" + id + "_" + std::to_string(index) + ".voice", std::string(405, 'P'));
    ASSERT_EQ(engine->SetPlayFileIndex(id.c_str(), index), 0);
  }
  ASSERT_EQ(engine->StartPlaySaveVoiceTs(20000), 0);
  ASSERT_EQ(kiv->Played().size(), 1u);
  // The end of a file is reported from another thread here, to show that the next segment is not
  // started inside that call.
  std::thread engineThread([this] { engine->PlayAudioFileCallback(); });
  engineThread.join();
  EXPECT_EQ(kiv->Played().size(), 1u) << "nothing is played from the engine's thread";
  // The end of a segment with a successor is not queued as an event for the game; the next Poll
  // starts segment 3 on the calling thread.
  EXPECT_TRUE(engine->Queue().IsEmpty());
  engine->Poll();
  EXPECT_EQ(kiv->Played(), (std::vector<std::string>{SegmentPath("seg-2", 2), SegmentPath("seg-3", 3)}));
  EXPECT_TRUE(kiv->PlayedOnlyOn(std::this_thread::get_id()));

  // After the stop, the end of the file no longer continues the saved voice: it reaches the game
  // as an ordinary end of playback.
  ASSERT_EQ(engine->StopPlaySaveVoice(), 0);
  engine->PlayAudioFileCallback();
  EXPECT_EQ(PollFor(1), std::vector<std::string>{"OnPlayRecordedFile(12297," + SegmentPath("seg-3", 3) + ")"});
}

}  // namespace
