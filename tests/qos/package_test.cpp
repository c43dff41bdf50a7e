// The Kqos package coder: the byte layout of a unit record, texts at their capacity, the count
// and version checks, buffers too small, the bodies of commands 1 to 4, and the reader that
// checks a saved package.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/qos/qos_test_util.h"

using namespace qostest;

TEST(KqosPackage, UnitRecordPacksTo224BytesInTheFormatsOrder) {
  auto record = UnitRecord(702);
  QosColumnsValue& c = record->items[0].value.columns;
  for (int i = 0; i < 30; ++i) c.ints[i] = 1000u + static_cast<uint32_t>(i);
  auto pkg = Package(*record, 0x01020304u);
  pkg->headLength = 99;  // overwritten by the coder
  pkg->bodyLength = 7;
  std::string b;
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  ASSERT_EQ(b.size(), 224u);
  EXPECT_EQ(U16(b, 0), 0x7572u);
  EXPECT_EQ(U16(b, 2), 16u);
  EXPECT_EQ(U16(b, 4), 208u);
  EXPECT_EQ(U16(b, 6), 5u);
  EXPECT_EQ(U32(b, 8), 10u);
  EXPECT_EQ(U32(b, 12), 0x01020304u);
  EXPECT_EQ(U32(b, 16), 4u);                               // bizid
  EXPECT_EQ(U32(b, 20), 1u);                               // text1: length 1, one NUL
  EXPECT_EQ(b[24], '\0');
  EXPECT_EQ(U32(b, 25), 1u);                               // text2
  EXPECT_EQ(U32(b, 30), 1u);                               // count
  EXPECT_EQ(U32(b, 34), 702u);                             // logid
  EXPECT_EQ(U32(b, 38), 0u);                               // extra
  EXPECT_EQ(U32(b, 42), 2u);                               // type
  EXPECT_EQ(U32(b, 46), 30u);                              // intCount
  for (int i = 0; i < 30; ++i) EXPECT_EQ(U32(b, 50 + 4 * i), 1000u + i);
  EXPECT_EQ(U32(b, 170), 10u);                             // textCount
  for (int i = 0; i < 10; ++i) EXPECT_EQ(U32(b, 174 + 5 * i), 1u);
}

TEST(KqosPackage, TextsGoOutWithTheirNulAndAreCutAtTheirCapacity) {
  auto record = UnitRecord();
  std::memset(record->text1, 'a', 31);
  record->text1[31] = '\0';
  std::memset(record->text2, 'b', 32);  // no NUL at all
  auto pkg = Package(*record);
  std::string b;
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(U32(b, 20), 32u);
  EXPECT_EQ(b.substr(24, 32), std::string(31, 'a') + '\0');
  EXPECT_EQ(U32(b, 56), 32u);
  EXPECT_EQ(b.substr(60, 32), std::string(31, 'b') + '\0');
  EXPECT_EQ(pkg->body.report.text2[31], '\0') << "the NUL is forced into the record itself";

  // A 128-byte item text of 200 characters' worth goes out as 127 and its NUL.
  QosColumnsValue& c = pkg->body.report.items[0].value.columns;
  std::memset(c.texts[3], 'x', sizeof c.texts[3]);
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(b.size(), 224u + 31 + 31 + 127);
}

TEST(KqosPackage, CountsAreWrittenThenChecked) {
  struct Case {
    const char* what;
    std::function<void(QosReportBody*)> change;
    int code;
  };
  const std::vector<Case> cases = {
      {"count 9", [](QosReportBody* r) { r->count = 9; }, -7},
      {"count -1", [](QosReportBody* r) { r->count = -1; }, -6},
      {"intCount 31", [](QosReportBody* r) { r->items[0].value.columns.intCount = 31; }, -7},
      {"textCount -1", [](QosReportBody* r) { r->items[0].value.columns.textCount = -1; }, -6},
      {"textCount 11", [](QosReportBody* r) { r->items[0].value.columns.textCount = 11; }, -7},
      {"blob 513",
       [](QosReportBody* r) {
         r->items[0].type = 1;
         std::memset(&r->items[0].value.extended, 0, sizeof(QosExtendedValue));
         r->items[0].value.extended.blob2Len = 513;
       },
       -7},
  };
  for (const Case& c : cases) {
    auto record = UnitRecord();
    c.change(record.get());
    auto pkg = Package(*record);
    std::string b;
    EXPECT_EQ(PackInto(pkg.get(), &b), c.code) << c.what;
  }
  // The count itself is in the buffer when the check fails.
  auto record = UnitRecord();
  record->count = 9;
  auto pkg = Package(*record);
  std::string b;
  ASSERT_EQ(PackInto(pkg.get(), &b), -7);
  ASSERT_EQ(b.size(), 34u);
  EXPECT_EQ(U32(b, 30), 9u);

  // A count of 0 ends its part after the count.
  record = UnitRecord();
  record->count = 0;
  pkg = Package(*record);
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(b.size(), 34u);
  EXPECT_EQ(U16(b, 4), 18u);
}

TEST(KqosPackage, VersionArgumentAndBuffersTooSmall) {
  auto pkg = Package(*UnitRecord());
  std::string ten, eleven, zero;
  ASSERT_EQ(PackInto(pkg.get(), &ten, kKqosPackageBytes, 10), 0);
  ASSERT_EQ(PackInto(pkg.get(), &eleven, kKqosPackageBytes, 11), 0);
  ASSERT_EQ(PackInto(pkg.get(), &zero, kKqosPackageBytes, 0), 0);
  EXPECT_EQ(ten, eleven);
  EXPECT_EQ(ten, zero);
  for (uint32_t v : {1u, 5u, 9u}) {
    std::string b;
    EXPECT_EQ(PackInto(pkg.get(), &b, kKqosPackageBytes, v), -9);
    EXPECT_TRUE(b.empty()) << "nothing written for version " << v;
  }

  // Eight items of 1220 bytes' worth each do not fit 1536 bytes; the position stays inside.
  auto record = UnitRecord();
  record->count = 8;
  for (int i = 0; i < 8; ++i) {
    record->items[i] = record->items[0];
    for (auto& t : record->items[i].value.columns.texts) std::memset(t, 'y', sizeof t);
  }
  pkg = Package(*record);
  std::string b;
  EXPECT_EQ(PackInto(pkg.get(), &b), -1);
  EXPECT_LE(b.size(), kKqosPackageBytes);
  // Every size short of the whole package fails with -1 and never writes past the buffer.
  pkg = Package(*UnitRecord());
  for (uint32_t capacity = 0; capacity < 224; ++capacity) {
    std::vector<uint8_t> bytes(capacity + 8, 0xEE);
    zorvan::OrdlBuf buf(bytes.data(), capacity);
    EXPECT_EQ(pkg->Pack(&buf, 0), -1) << capacity;
    EXPECT_LE(buf.position, capacity);
    for (size_t i = capacity; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xEE) << capacity;
  }
}

TEST(KqosPackage, OtherCommandsAndValueTypes) {
  auto pkg = Package(*UnitRecord());
  std::string b;
  for (uint16_t cmd : {0, 6}) {
    pkg->cmd = cmd;
    ASSERT_EQ(PackInto(pkg.get(), &b), 0);
    EXPECT_EQ(b.size(), 16u);
    EXPECT_EQ(U16(b, 4), 0u);
  }
  std::memset(&pkg->body, 0, sizeof pkg->body);
  pkg->cmd = 1;
  pkg->body.cmd1 = {7, 8};
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(b.substr(16), std::string("\0\0\0\x07\0\0\0\x08", 8));
  pkg->cmd = 2;
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(U16(b, 4), 24u);
  pkg->cmd = 3;
  pkg->body.cmd3 = {1, 2, 0, {3, 4, 5, 6}};
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(U16(b, 4), 8u) << "flag 0: no words";
  pkg->body.cmd3.flag = 1;
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(b.substr(16), std::string("\0\0\0\x01\0\x02\0\x01\0\x03\0\x04\0\x05\0\x06", 16));
  pkg->body.cmd3.flag = 2;
  EXPECT_EQ(PackInto(pkg.get(), &b), -7);
  pkg->cmd = 4;
  std::memset(&pkg->body.cmd4, 0, sizeof pkg->body.cmd4);
  pkg->body.cmd4.tripleCount = 1;
  pkg->body.cmd4.namedCount = 1;
  pkg->body.cmd4.textCount = 2;
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  // 8 + 12 + 4 + (5 + 4) + 5 + 4 + 2 x 5
  EXPECT_EQ(U16(b, 4), 52u);
  pkg->body.cmd4.textCount = 65;
  EXPECT_EQ(PackInto(pkg.get(), &b), -7);
  pkg->body.cmd4.textCount = 0;
  pkg->body.cmd4.tripleCount = 33;
  EXPECT_EQ(PackInto(pkg.get(), &b), -7);

  // Item values of type 0 (one word), 1 (the extended form) and any other (no value).
  auto record = UnitRecord();
  record->items[0].type = 0;
  record->items[0].value.word = 0xA1B2C3D4u;
  pkg = Package(*record);
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(b.size(), 46u + 4);
  EXPECT_EQ(U32(b, 46), 0xA1B2C3D4u);
  pkg->body.report.items[0].type = 7;
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  EXPECT_EQ(b.size(), 46u);
  pkg->body.report.items[0].type = 1;
  std::memset(&pkg->body.report.items[0].value.extended, 0, sizeof(QosExtendedValue));
  QosExtendedValue& x = pkg->body.report.items[0].value.extended;
  x.head1 = 0x11111111u;
  x.head2 = 0x22222222u;
  x.word1 = 0x33u;
  x.word4 = 0x66u;
  x.blob1Len = 3;
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  // six words, an empty text, two empty counts, blob 1 with 3 bytes, blob 2 empty
  EXPECT_EQ(b.size(), 46u + 24 + 5 + 4 + 4 + 4 + 3 + 4);
  EXPECT_EQ(U32(b, 46), 0x11111111u);  // head1, then head2, then the four words
  EXPECT_EQ(U32(b, 50), 0x22222222u);
  EXPECT_EQ(U32(b, 54), 0x33u);
  EXPECT_EQ(U32(b, 66), 0x66u);
}

TEST(KqosPackage, ReaderTakesOnePackageAndRepacksItToTheSameBytes) {
  auto record = UnitRecord(715);
  QosColumnsValue& c = record->items[0].value.columns;
  for (int i = 0; i < 30; ++i) c.ints[i] = static_cast<uint32_t>(i * 7919);
  std::strcpy(c.texts[2], "room|1");
  auto pkg = Package(*record, 42);
  std::string b;
  ASSERT_EQ(PackInto(pkg.get(), &b), 0);
  std::unique_ptr<QOSCSPKG> read(new QOSCSPKG());
  ASSERT_EQ(KqosReadPackage(reinterpret_cast<const uint8_t*>(b.data()), b.size(), read.get()), 0);
  EXPECT_EQ(read->sequence, 42u);
  EXPECT_EQ(read->body.report.items[0].logid, 715u);
  EXPECT_STREQ(read->body.report.items[0].value.columns.texts[2], "room|1");
  std::string again;
  ASSERT_EQ(PackInto(read.get(), &again), 0);
  EXPECT_EQ(again, b);

  struct Case {
    const char* what;
    std::function<void(std::string*)> change;
    int code;
  };
  const std::vector<Case> cases = {
      {"empty", [](std::string* s) { s->clear(); }, -2},
      {"magic", [](std::string* s) { (*s)[1] = 0x73; }, kKqosBadMagic},
      {"head length", [](std::string* s) { (*s)[3] = 17; }, kKqosBadHeadLength},
      {"body length", [](std::string* s) { (*s)[5] = static_cast<char>(207); }, kKqosBadBodyLength},
      {"cut short", [](std::string* s) { s->resize(200); }, kKqosBadBodyLength},
      {"trailing byte", [](std::string* s) { s->push_back('\0'); }, kKqosBadBodyLength},
      {"command 3", [](std::string* s) { (*s)[7] = 3; }, kKqosUnknownCmd},
      {"count 9", [](std::string* s) { (*s)[33] = 9; }, -7},
      {"text without its NUL", [](std::string* s) { (*s)[24] = 'x'; }, -5},
      {"text longer than its field", [](std::string* s) { (*s)[23] = 33; }, -3},
      {"too large", [](std::string* s) { s->resize(1537, '\0'); }, kKqosTooLarge},
  };
  for (const Case& k : cases) {
    std::string bytes = b;
    k.change(&bytes);
    EXPECT_EQ(KqosReadPackage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr), k.code)
        << k.what;
  }
}
