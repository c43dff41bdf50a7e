// The Kqos report package: a 16-byte head and a body chosen by its command, in the Ordl coding
// (big-endian integers, texts as a u32 length and the characters with their NUL, counts before
// the entries they count). Every statistics report travels as one package of command 5, whose
// body is the report record QosReportBody; the reporter units and the key-value reports fill the
// record, XBReporter wraps it and packs it into at most kKqosPackageBytes.
//
//   QOSCSPKG pkg;                      // head: magic, cmd 5, version 10, sequence
//   pkg.body.report = record;          // a filled QosReportBody
//   zorvan::OrdlBuf buf(bytes, kKqosPackageBytes);
//   int rc = pkg.Pack(&buf, 0);        // 0: buf.position is the package length
//
// Packing never writes past the buffer; the first failure stops it and its code is returned
// (the buffer then holds a partial package that the caller drops). Packing changes nothing in
// the record but the last byte of each text field, which it forces to NUL, so that at most
// capacity - 1 characters go out.
//
// Reading (QOSCSPKG::Unpack, KqosReadPackage) is the check of a saved record file before it is
// sent again: the bytes must hold exactly one package of command 5 whose every field reads back
// within its capacity; a package that reads packs again to the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "src/proto/access_cs_pkg.h"

constexpr uint16_t kKqosMagic = 0x7572;
constexpr uint16_t kKqosHeadLength = 16;
constexpr uint32_t kKqosVersion = 10;
constexpr uint16_t kKqosCmdReport = 5;
constexpr uint32_t kKqosPackageBytes = 1536;
constexpr uint32_t kKqosBizId = 4;

constexpr int kKqosMaxItems = 8;
constexpr int kKqosMaxInts = 30;
constexpr int kKqosMaxTexts = 10;
constexpr int kKqosTextBytes = 128;
constexpr int kKqosShortTextBytes = 32;
constexpr int kKqosMaxBlob = 512;

// Codes beside the OrdlBuf ones (-1 no room, -2 short, -3..-5 bad text, -8 null source).
enum KqosError {
  kKqosNegativeCount = -6,
  kKqosCountTooLarge = -7,
  kKqosBadVersion = -9,
  // Reading only:
  kKqosBadMagic = -10,
  kKqosBadHeadLength = -11,
  kKqosBadBodyLength = -12,  // the stated body length is not what follows the head
  kKqosUnknownCmd = -13,     // a package of another command than 5
  kKqosTooLarge = -14,       // more bytes than a package can have
  kKqosBodyMismatch = -15,   // the body does not end where its length says
};

// Item value of type 2: the form every record of the system uses.
struct QosColumnsValue {
  int32_t intCount;
  uint32_t ints[kKqosMaxInts];
  int32_t textCount;
  char texts[kKqosMaxTexts][kKqosTextBytes];

  int Pack(zorvan::OrdlBuf* buf, uint32_t version);
  int Unpack(zorvan::OrdlBuf* buf, uint32_t version);
};

// Item value of type 1: part of the format, never filled by the system.
struct QosExtendedValue {
  uint32_t head1, head2;
  uint32_t word1, word2, word3, word4;
  char text[kKqosShortTextBytes];
  int32_t intCount;
  uint32_t ints[kKqosMaxInts];
  int32_t textCount;
  char texts[kKqosMaxTexts][kKqosTextBytes];
  int32_t blob1Len;
  uint8_t blob1[kKqosMaxBlob];
  int32_t blob2Len;
  uint8_t blob2[kKqosMaxBlob];

  int Pack(zorvan::OrdlBuf* buf, uint32_t version);
  int Unpack(zorvan::OrdlBuf* buf, uint32_t version);
};

struct QosReportItem {
  uint32_t logid;
  uint32_t extra;
  int32_t type;  // 0 one u32, 1 QosExtendedValue, 2 QosColumnsValue; any other: no value
  union {
    uint32_t word;
    QosExtendedValue extended;
    QosColumnsValue columns;
  } value;

  int Pack(zorvan::OrdlBuf* buf, uint32_t version);
  int PackValue(zorvan::OrdlBuf* buf, uint32_t version);
  int Unpack(zorvan::OrdlBuf* buf, uint32_t version);
};

// The report record (body of command 5).
struct QosReportBody {
  uint32_t bizid;
  char text1[kKqosShortTextBytes];
  char text2[kKqosShortTextBytes];
  int32_t count;  // used items, 0 to 8; only these are packed
  QosReportItem items[kKqosMaxItems];

  // bizid and count 0, both texts empty, and logid, extra, type and the first value word of
  // every item 0.
  void Reset();
  int Pack(zorvan::OrdlBuf* buf, uint32_t version);
  int Unpack(zorvan::OrdlBuf* buf, uint32_t version);
};

// Bodies of commands 1 to 4: part of the format; the coder packs them, nothing builds them.
struct QosCmd1Body {
  uint32_t value1, value2;
};
struct QosCmd2Body {
  uint32_t values[6];
};
struct QosCmd3Body {
  uint32_t value;
  uint16_t word;
  uint16_t flag;  // 0 or 1: with 1 the four words follow
  uint16_t words[4];
};
struct QosCmd4Body {
  struct Triple {
    uint32_t a, b, c;
  };
  struct Named {
    char text[kKqosShortTextBytes];
    uint32_t value;
  };
  uint16_t word1;
  uint16_t tripleCount;  // 0 to 32
  uint16_t word2, word3;
  Triple triples[32];
  uint32_t namedCount;  // 0 to 32
  Named named[32];
  char text[kKqosShortTextBytes];
  uint32_t textCount;  // 0 to 64
  char texts[64][kKqosShortTextBytes];
};

struct QOSCSPKG {
  uint16_t magic;
  uint16_t headLength;  // packed as 16 whatever it holds
  uint16_t bodyLength;  // packed as the real body length whatever it holds
  uint16_t cmd;         // 1 to 5
  uint32_t version;
  uint32_t sequence;
  union {
    QosCmd1Body cmd1;
    QosCmd2Body cmd2;
    QosCmd3Body cmd3;
    QosCmd4Body cmd4;
    QosReportBody report;
  } body;

  // Head and body; version 0 or above 10 means 10, 1 to 9 are refused with -9 before anything
  // is written. On success the position has moved by the package length.
  int Pack(zorvan::OrdlBuf* buf, uint32_t version);
  int PackHead(zorvan::OrdlBuf* buf, uint32_t version);
  // Nothing for a cmd outside 1..5 (0 returned).
  int PackBody(zorvan::OrdlBuf* buf, uint32_t version);
  // One whole package of command 5 from the position to the end of the buffer.
  int Unpack(zorvan::OrdlBuf* buf, uint32_t version);
};

// Reads `length` bytes as one package (QOSCSPKG::Unpack); 0 or a code above. `out` may be null.
int KqosReadPackage(const uint8_t* data, size_t length, QOSCSPKG* out);
