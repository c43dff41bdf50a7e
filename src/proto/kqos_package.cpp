// The Kqos report package coder: packing of the head and the five bodies, and the reader of a
// saved package.
#include "src/proto/kqos_package.h"

#include <cstring>

using zorvan::OrdlBuf;

namespace {

// 0 and anything above 10 mean 10; 1 to 9 are refused.
int CheckVersion(uint32_t version) { return version >= 1 && version < kKqosVersion ? kKqosBadVersion : 0; }

// A count is written first and tested afterwards.
int PackSignedCount(OrdlBuf* buf, int32_t count, int32_t max) {
  // A refused count has already taken its four bytes, so after an error the buffer holds a partial
  // package and must be discarded.
  if (int rc = buf->WriteU32(static_cast<uint32_t>(count))) return rc;
  if (count < 0) return kKqosNegativeCount;
  if (count > max) return kKqosCountTooLarge;
  return 0;
}

// Being unsigned, a count such as 0xFFFFFFFF is refused as too large rather than as negative.
int PackUnsignedCount32(OrdlBuf* buf, uint32_t count, uint32_t max) {
  if (int rc = buf->WriteU32(count)) return rc;
  return count > max ? kKqosCountTooLarge : 0;
}

// Same order as the 32-bit form, but the count takes two bytes on the wire.
int PackUnsignedCount16(OrdlBuf* buf, uint16_t count, uint16_t max) {
  if (int rc = buf->WriteU16(count)) return rc;
  return count > max ? kKqosCountTooLarge : 0;
}

int ReadSignedCount(OrdlBuf* buf, int32_t* count, int32_t max) {
  uint32_t v = 0;
  if (int rc = buf->ReadU32(&v)) return rc;
  *count = static_cast<int32_t>(v);
  // The caller's count is already overwritten when it is refused, so a structure whose Unpack
  // failed may hold a count out of range and must not be used. Callers return on the error before
  // looping, which keeps their loops within max.
  if (*count < 0) return kKqosNegativeCount;
  if (*count > max) return kKqosCountTooLarge;
  return 0;
}

// Writes no count of its own: the caller has written and tested it, or the number of words is
// fixed by the layout.
int PackInts(OrdlBuf* buf, const uint32_t* ints, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (int rc = buf->WriteU32(ints[i])) return rc;
  return 0;
}

int ReadInts(OrdlBuf* buf, uint32_t* ints, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (int rc = buf->ReadU32(&ints[i])) return rc;
  return 0;
}

// texts points to rows of kKqosTextBytes characters, so texts[i] steps over a whole text and each
// row's size is the limit given to WriteText.
int PackTexts(OrdlBuf* buf, char (*texts)[kKqosTextBytes], int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (int rc = buf->WriteText(texts[i], kKqosTextBytes)) return rc;
  return 0;
}

int ReadTexts(OrdlBuf* buf, char (*texts)[kKqosTextBytes], int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (int rc = buf->ReadText(texts[i], kKqosTextBytes)) return rc;
  return 0;
}

int PackBlob(OrdlBuf* buf, int32_t length, const uint8_t* blob) {
  if (int rc = PackSignedCount(buf, length, kKqosMaxBlob)) return rc;
  // An empty blob is its count alone, and the blob pointer is not used. Length 3 gives the four
  // count bytes followed by three data bytes.
  return length > 0 ? buf->WriteBytes(blob, static_cast<uint32_t>(length)) : 0;
}

int ReadBlob(OrdlBuf* buf, int32_t* length, uint8_t* blob) {
  if (int rc = ReadSignedCount(buf, length, kKqosMaxBlob)) return rc;
  return *length > 0 ? buf->ReadBytes(blob, static_cast<uint32_t>(*length)) : 0;
}

}  // namespace

int QosColumnsValue::Pack(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  // Each count goes before its elements and is tested before it bounds a loop. Two ints and no
  // texts take 4 + 8 + 4 = 16 bytes.
  if (int rc = PackSignedCount(buf, intCount, kKqosMaxInts)) return rc;
  if (int rc = PackInts(buf, ints, intCount)) return rc;
  if (int rc = PackSignedCount(buf, textCount, kKqosMaxTexts)) return rc;
  return PackTexts(buf, texts, textCount);
}

// The stream has no field tags, so the reads must follow the order of Pack exactly; a change to
// one needs the same change in the other.
int QosColumnsValue::Unpack(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  if (int rc = ReadSignedCount(buf, &intCount, kKqosMaxInts)) return rc;
  if (int rc = ReadInts(buf, ints, intCount)) return rc;
  if (int rc = ReadSignedCount(buf, &textCount, kKqosMaxTexts)) return rc;
  return ReadTexts(buf, texts, textCount);
}

int QosExtendedValue::Pack(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  // These six words have no count in front. The array sets their wire order, which Unpack repeats
  // with its array of pointers.
  const uint32_t words[6] = {head1, head2, word1, word2, word3, word4};
  if (int rc = PackInts(buf, words, 6)) return rc;
  if (int rc = buf->WriteText(text, kKqosShortTextBytes)) return rc;
  if (int rc = PackSignedCount(buf, intCount, kKqosMaxInts)) return rc;
  if (int rc = PackInts(buf, ints, intCount)) return rc;
  if (int rc = PackSignedCount(buf, textCount, kKqosMaxTexts)) return rc;
  if (int rc = PackTexts(buf, texts, textCount)) return rc;
  if (int rc = PackBlob(buf, blob1Len, blob1)) return rc;
  return PackBlob(buf, blob2Len, blob2);
}

int QosExtendedValue::Unpack(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  // Must list the fields in the same order as the array in Pack, or values end up in the wrong
  // fields without any error.
  uint32_t* words[6] = {&head1, &head2, &word1, &word2, &word3, &word4};
  for (uint32_t* w : words)
    if (int rc = buf->ReadU32(w)) return rc;
  if (int rc = buf->ReadText(text, kKqosShortTextBytes)) return rc;
  if (int rc = ReadSignedCount(buf, &intCount, kKqosMaxInts)) return rc;
  if (int rc = ReadInts(buf, ints, intCount)) return rc;
  if (int rc = ReadSignedCount(buf, &textCount, kKqosMaxTexts)) return rc;
  if (int rc = ReadTexts(buf, texts, textCount)) return rc;
  if (int rc = ReadBlob(buf, &blob1Len, blob1)) return rc;
  return ReadBlob(buf, &blob2Len, blob2);
}

int QosReportItem::PackValue(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  switch (type) {
    case 0:
      return buf->WriteU32(value.word);
    case 1:
      return value.extended.Pack(buf, version);
    case 2:
      return value.columns.Pack(buf, version);
    default:
      // An unknown type is not an error: the item then consists of its three leading words. Unpack
      // treats it the same way, so the next item still starts at the right place.
      return 0;
  }
}

// The type goes out before the value because the reader needs it to choose the value's layout. An
// item of type 0 takes four words, 16 bytes.
int QosReportItem::Pack(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  if (int rc = buf->WriteU32(logid)) return rc;
  if (int rc = buf->WriteU32(extra)) return rc;
  if (int rc = buf->WriteU32(static_cast<uint32_t>(type))) return rc;
  return PackValue(buf, version);
}

int QosReportItem::Unpack(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  uint32_t t = 0;
  if (int rc = buf->ReadU32(&logid)) return rc;
  if (int rc = buf->ReadU32(&extra)) return rc;
  if (int rc = buf->ReadU32(&t)) return rc;
  // Read through an unsigned variable because ReadU32 fills a uint32_t; the cast restores a
  // negative type.
  type = static_cast<int32_t>(t);
  switch (type) {
    case 0:
      return buf->ReadU32(&value.word);
    case 1:
      return value.extended.Unpack(buf, version);
    case 2:
      return value.columns.Unpack(buf, version);
    default:
      return 0;
  }
}

// Clears what an empty report of type 0 items uses. The extended and columns values are not
// cleared in full, so code that sets an item's type to 1 or 2 must also fill in that value's
// counts and fields.
void QosReportBody::Reset() {
  bizid = 0;
  count = 0;
  text1[0] = '\0';
  text2[0] = '\0';
  for (QosReportItem& item : items) {
    item.logid = 0;
    item.extra = 0;
    item.type = 0;
    item.value.word = 0;
  }
}

int QosReportBody::Pack(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  if (int rc = buf->WriteU32(bizid)) return rc;
  if (int rc = buf->WriteText(text1, kKqosShortTextBytes)) return rc;
  if (int rc = buf->WriteText(text2, kKqosShortTextBytes)) return rc;
  // Tested before the loop, so items is not indexed past kKqosMaxItems.
  if (int rc = PackSignedCount(buf, count, kKqosMaxItems)) return rc;
  for (int32_t i = 0; i < count; ++i)
    if (int rc = items[i].Pack(buf, version)) return rc;
  return 0;
}

int QosReportBody::Unpack(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  if (int rc = buf->ReadU32(&bizid)) return rc;
  if (int rc = buf->ReadText(text1, kKqosShortTextBytes)) return rc;
  if (int rc = buf->ReadText(text2, kKqosShortTextBytes)) return rc;
  // An error in a later item leaves the earlier ones filled in and count at the full number, so a
  // failed body must not be used as a shorter report.
  if (int rc = ReadSignedCount(buf, &count, kKqosMaxItems)) return rc;
  for (int32_t i = 0; i < count; ++i)
    if (int rc = items[i].Unpack(buf, version)) return rc;
  return 0;
}

int QOSCSPKG::PackHead(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  // Offsets are taken from here because the package need not start at the beginning of the buffer.
  const uint32_t start = buf->position;
  if (int rc = buf->WriteU16(magic)) return rc;
  if (int rc = buf->WriteU16(headLength)) return rc;
  // A placeholder for now: the body's size is not known until PackBody has run, and Pack then
  // patches this field.
  if (int rc = buf->WriteU16(bodyLength)) return rc;
  if (int rc = buf->WriteU16(cmd)) return rc;
  // The parameter hides the member of the same name: the parameter selects the coding rules, the
  // member is the value sent in the head.
  if (int rc = buf->WriteU32(this->version)) return rc;
  if (int rc = buf->WriteU32(sequence)) return rc;
  // The head is four 16-bit and two 32-bit fields, 16 bytes, and its size goes into the second
  // field. The buffer is patched, while the headLength member keeps its value.
  return buf->PatchU16(static_cast<uint16_t>(buf->position - start), start + 2);
}

int QOSCSPKG::PackBody(OrdlBuf* buf, uint32_t version) {
  if (int rc = CheckVersion(version)) return rc;
  // cmd selects the body. A command without a case here adds no bytes and succeeds, which leaves a
  // package with body length 0.
  switch (cmd) {
    case 1:
      if (int rc = buf->WriteU32(body.cmd1.value1)) return rc;
      return buf->WriteU32(body.cmd1.value2);
    case 2:
      return PackInts(buf, body.cmd2.values, 6);
    case 3: {
      QosCmd3Body& b = body.cmd3;
      if (int rc = buf->WriteU32(b.value)) return rc;
      if (int rc = buf->WriteU16(b.word)) return rc;
      // The flag is checked like a count of at most 1, so 2 or more is refused.
      if (int rc = PackUnsignedCount16(buf, b.flag, 1)) return rc;
      // The four words follow only a flag of 1, so this body takes 8 bytes without them and 16
      // with them.
      for (int i = 0; i < 4 && b.flag == 1; ++i)
        if (int rc = buf->WriteU16(b.words[i])) return rc;
      return 0;
    }
    case 4: {
      QosCmd4Body& b = body.cmd4;
      if (int rc = buf->WriteU16(b.word1)) return rc;
      // This count is not next to its triples: two more words come between them on the wire. The
      // test here is what bounds the loop below.
      if (int rc = PackUnsignedCount16(buf, b.tripleCount, 32)) return rc;
      if (int rc = buf->WriteU16(b.word2)) return rc;
      if (int rc = buf->WriteU16(b.word3)) return rc;
      for (uint16_t i = 0; i < b.tripleCount; ++i) {
        // Copied into an array so that the wire order a, b, c does not depend on how the struct is
        // laid out.
        const uint32_t t[3] = {b.triples[i].a, b.triples[i].b, b.triples[i].c};
        if (int rc = PackInts(buf, t, 3)) return rc;
      }
      // Unlike the triple count, this one takes four bytes.
      if (int rc = PackUnsignedCount32(buf, b.namedCount, 32)) return rc;
      for (uint32_t i = 0; i < b.namedCount; ++i) {
        if (int rc = buf->WriteText(b.named[i].text, kKqosShortTextBytes)) return rc;
        if (int rc = buf->WriteU32(b.named[i].value)) return rc;
      }
      if (int rc = buf->WriteText(b.text, kKqosShortTextBytes)) return rc;
      if (int rc = PackUnsignedCount32(buf, b.textCount, 64)) return rc;
      for (uint32_t i = 0; i < b.textCount; ++i)
        if (int rc = buf->WriteText(b.texts[i], kKqosShortTextBytes)) return rc;
      return 0;
    }
    case 5:
      return body.report.Pack(buf, version);
    default:
      return 0;
  }
}

int QOSCSPKG::Pack(OrdlBuf* buf, uint32_t version) {
  if (buf == nullptr || buf->data == nullptr) return zorvan::kOrdlNullBytes;
  if (int rc = CheckVersion(version)) return rc;
  const uint32_t start = buf->position;
  if (int rc = PackHead(buf, version)) return rc;
  const uint32_t bodyStart = buf->position;
  if (int rc = PackBody(buf, version)) return rc;
  // With start 0 and cmd 2, the head ends at 16 and the body at 40, so 16 stands at offset 2 and
  // 24 at offset 4.
  return buf->PatchU16(static_cast<uint16_t>(buf->position - bodyStart), start + 4);
}

int QOSCSPKG::Unpack(OrdlBuf* buf, uint32_t version) {
  if (buf == nullptr || buf->data == nullptr) return zorvan::kOrdlNullBytes;
  if (int rc = CheckVersion(version)) return rc;
  // Remaining covers the whole package here, head included, as nothing has been read yet.
  if (buf->Remaining() > kKqosPackageBytes) return kKqosTooLarge;
  if (int rc = buf->ReadU16(&magic)) return rc;
  if (magic != kKqosMagic) return kKqosBadMagic;
  if (int rc = buf->ReadU16(&headLength)) return rc;
  if (int rc = buf->ReadU16(&bodyLength)) return rc;
  if (int rc = buf->ReadU16(&cmd)) return rc;
  if (int rc = buf->ReadU32(&this->version)) return rc;
  if (int rc = buf->ReadU32(&sequence)) return rc;
  if (headLength != kKqosHeadLength) return kKqosBadHeadLength;
  // Compared after the full head has been read, so Remaining counts body bytes alone. The buffer
  // must hold exactly one package: both a cut-off body and trailing bytes are refused.
  if (bodyLength != buf->Remaining()) return kKqosBadBodyLength;
  // Other commands are refused here although PackBody can write several of them; what follows
  // parses the body as a report.
  if (cmd != kKqosCmdReport) return kKqosUnknownCmd;
  if (int rc = body.report.Unpack(buf, version)) return rc;
  // The counts inside the report may describe less than bodyLength announced; leftover bytes make
  // the package invalid.
  return buf->Remaining() == 0 ? 0 : kKqosBodyMismatch;
}

int KqosReadPackage(const uint8_t* data, size_t length, QOSCSPKG* out) {
  if (data == nullptr) return zorvan::kOrdlNullBytes;
  // Tested while length is still a size_t, so the cast to 32 bits below cannot turn a huge length
  // into a small one.
  if (length > kKqosPackageBytes) return kKqosTooLarge;
  // With a null out the package is parsed into a temporary object, so the call merely checks the
  // bytes and returns the result code.
  QOSCSPKG* pkg = out != nullptr ? out : new QOSCSPKG();
  OrdlBuf buf(data, static_cast<uint32_t>(length));
  // Version 0 passes CheckVersion and means the current one.
  const int rc = pkg->Unpack(&buf, 0);
  if (out == nullptr) delete pkg;
  return rc;
}
