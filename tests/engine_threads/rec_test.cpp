/*
 * Feeds the recorder CRec one 20 ms frame at a time and checks what it hands to its listener and
 * where its position stands. RecEnv wires the recorder to a context and a listener and starts
 * saving, so a test begins in record 0. A record has 500 slots of 81 bytes, one per frame, and so
 * spans 10000 ms; the expected record index and length follow from a time stamp by that
 * arithmetic. The listener copies the bytes, which lets a test look at a record after the recorder
 * has gone on.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/framework/rec.h"
#include "tests/engine_threads/threads_fixture.h"

using namespace ZorvanKiv;

namespace {

struct Listener : IRecDataNotify {
  void OnRecNodeData(const void* data, int length, int index) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    records.push_back({index, length, std::vector<uint8_t>(p, p + length)});
  }
  struct Record {
    int index;
    int length;
    std::vector<uint8_t> bytes;
  };
  std::vector<Record> records;
};

struct RecEnv : threadtest::EngineEnv {
  RecEnv() {
    rec.SetEngineCtx(&ctx);
    rec.SetUpEncoder();
    rec.SetRecDataNotify(&listener);
    rec.StartSaveVoice();
  }
  // n captured 20 ms frames of 16 kHz mono.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      CDatBuf* f = nullptr;
      pool.GetBuf(&f);
      // Frame i is filled with the low byte of i, so frame 0 is all zero and frame 256 is zero
      // again.
      std::vector<uint8_t> pcm(640, static_cast<uint8_t>(i));
      f->SetData(pcm.data(), 640);
      f->SetFormatPair(16000, 1);
      f->SetProducerId(1);
      EXPECT_EQ(rec.Process(f), 0);
      f->Release();
    }
  }
  // Looks only at the first byte of the slot.
  bool Marked(int slot) const { return rec.Record()[slot * CRec::kSlotBytes] == CRec::kSlotMark; }

  CRec rec;
  Listener listener;
};

}  // namespace

TEST(CRec, FullRecordsGoToTheListener) {
  RecEnv e;
  // One frame short of a record: 499 * 81 = 40419 bytes are held and nothing is delivered. The
  // 500th frame delivers the record and sets the length back to 0.
  e.Frames(499);
  EXPECT_TRUE(e.listener.records.empty());
  EXPECT_EQ(e.rec.RecordLength(), 499 * 81) << "81 bytes per frame";
  e.Frames(1);
  ASSERT_EQ(e.listener.records.size(), 1u);
  EXPECT_EQ(e.listener.records[0].index, 0);
  EXPECT_EQ(e.listener.records[0].length, CRec::kRecordBytes);
  EXPECT_EQ(e.rec.RecordLength(), 0);
  EXPECT_TRUE(e.Marked(0) && e.Marked(499)) << "a new record starts empty and marked";
  e.Frames(500);
  ASSERT_EQ(e.listener.records.size(), 2u);
  EXPECT_EQ(e.listener.records[1].index, 1);
}

TEST(CRec, FramesThatAreNotRecorded) {
  RecEnv e;
  CDatBuf* f = nullptr;
  e.pool.GetBuf(&f);
  f->SetLength(640);
  f->SetProducerId(2);
  EXPECT_EQ(e.rec.Process(f), -1) << "another producer's frame";
  f->SetProducerId(0);
  e.rec.StopSaveVoice();
  e.listener.records.clear();
  EXPECT_EQ(e.rec.Process(f), 0);
  EXPECT_EQ(e.rec.RecordLength(), 0) << "not saving";
  EXPECT_EQ(e.rec.Process(nullptr), 0);
  f->Release();

  // Saving has to be on again, because Process answers 0 while it is off and the -1 for the
  // oversized block would not show.
  e.rec.StartSaveVoice();
  BufAlloc big;
  big.Init(9000);
  CDatBuf* huge = nullptr;
  big.GetBuf(&huge);
  EXPECT_EQ(e.rec.Process(huge), -1) << "longer than the recorder's blocks";
  huge->Release();
}

TEST(CRec, SaveTimeStampMovesThePosition) {
  RecEnv e;
  e.rec.SetRecSaveTs(30000);  // forward into record 3: record 0 is delivered
  // Records 1 and 2 are jumped over without a delivery; only the record that was open is handed
  // out.
  ASSERT_EQ(e.listener.records.size(), 1u);
  EXPECT_EQ(e.listener.records[0].index, 0);
  e.Frames(250);
  // 30000 + 250 frames * 20 ms = 35000.
  EXPECT_EQ(e.rec.GetRecSaveTs(), 35000);
  e.rec.SetRecSaveTs(35999);
  e.rec.SetRecSaveTs(34001);
  EXPECT_EQ(e.rec.GetRecSaveTs(), 35000) << "within 999 ms nothing changes";
  e.rec.SetRecSaveTs(-5);
  EXPECT_EQ(e.rec.GetRecSaveTs(), 35000) << "a negative stamp is refused";
}

TEST(CRec, SaveTimeStampForwardAndBack) {
  RecEnv e;
  e.Frames(250);
  ASSERT_EQ(e.rec.GetRecSaveTs(), 5000);
  e.rec.SetRecSaveTs(25000);
  ASSERT_EQ(e.listener.records.size(), 1u);
  EXPECT_EQ(e.listener.records[0].index, 0);
  // 25000 ms is two whole records and 5000 ms; 5000 / 20 gives slot 250 of record 2.
  EXPECT_EQ(e.rec.RecordIndex(), 2);
  EXPECT_EQ(e.rec.RecordLength(), 81 * 250);

  e.rec.SetRecSaveTs(12000);
  EXPECT_EQ(e.rec.RecordIndex(), 1);
  // 12000 ms is record 1 plus 2000 ms, so 100 slots or 8100 bytes. After the step back the slots
  // before the position carry the mark, and the record is zero from slot 100 on.
  EXPECT_EQ(e.rec.RecordLength(), 8100);
  EXPECT_TRUE(e.Marked(0) && e.Marked(99));
  EXPECT_FALSE(e.Marked(100));
  EXPECT_EQ(e.rec.Record()[CRec::kRecordBytes - 81], 0);
  EXPECT_EQ(e.listener.records.size(), 1u) << "going back delivers nothing";

  e.Frames(650);  // 100 + 650 frames: record 1 fills up and record 2 holds 250
  ASSERT_EQ(e.rec.GetRecSaveTs(), 25000);
  e.rec.SetRecSaveTs(20000);  // back to the start of record 2
  EXPECT_EQ(e.rec.GetRecSaveTs(), 20000);
  // At slot 0 nothing lies before the position, so not even the first slot is marked.
  EXPECT_FALSE(e.Marked(0));
}

TEST(CRec, StopDeliversTheRestAndStartsOver) {
  RecEnv e;
  e.Frames(10);
  e.rec.StopSaveVoice();
  ASSERT_EQ(e.listener.records.size(), 1u);
  EXPECT_EQ(e.listener.records[0].length, CRec::kRecordBytes) << "the whole record, filled or not";
  EXPECT_EQ(e.listener.records[0].bytes[10 * 81], CRec::kSlotMark) << "unfilled slots keep their marks";
  EXPECT_EQ(e.rec.GetRecSaveTs(), 0);
  EXPECT_FALSE(e.rec.IsSaving());
}

TEST(CRec, CommandsForTheRecorder) {
  RecEnv e;
  struct Case {
    const char* to;
    int id;
    int result;
  } cases[] = {{"rec", 4030, 0},   {"RECorder", 4031, 0}, {"Rec", 5003, 0},
               {"rec", 4000, -1},  {"re", 4000, 0},       {"Other", 4000, 0}};
  for (const Case& c : cases) {
    CDatBuf* b = threadtest::CmdInt(e.pool, c.id, c.to, 0);
    EXPECT_EQ(e.rec.DoCmd(b), c.result) << c.to << " " << c.id;
    b->Release();
  }
  CDatBuf* b = threadtest::NotACmd(e.pool);
  EXPECT_EQ(e.rec.DoCmd(b), -1);
  b->Release();
  EXPECT_EQ(e.rec.DoCmd(nullptr), -1);
}
