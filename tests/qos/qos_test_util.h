// Helpers of the QoS tests: records as the units and the key-value reports build them, and
// big-endian reads of packed bytes.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "src/proto/kqos_package.h"

namespace qostest {

// A unit's record: bizid 4, one item of type 2 with 30 integers and ten empty texts.
inline std::unique_ptr<QosReportBody> UnitRecord(uint32_t logid = 701) {
  std::unique_ptr<QosReportBody> r(new QosReportBody());
  std::memset(r.get(), 0, sizeof(QosReportBody));
  r->Reset();
  r->bizid = 4;
  r->count = 1;
  r->items[0].logid = logid;
  r->items[0].type = 2;
  r->items[0].value.columns.intCount = 30;
  r->items[0].value.columns.textCount = 10;
  return r;
}

inline std::unique_ptr<QOSCSPKG> Package(const QosReportBody& body, uint32_t sequence = 0) {
  std::unique_ptr<QOSCSPKG> p(new QOSCSPKG());
  std::memset(p.get(), 0, sizeof(QOSCSPKG));
  p->magic = kKqosMagic;
  p->cmd = 5;
  p->version = 10;
  p->sequence = sequence;
  p->body.report = body;
  return p;
}

// Packs into a buffer of `capacity`; the result code and the bytes written.
inline int PackInto(QOSCSPKG* p, std::string* out, uint32_t capacity = kKqosPackageBytes, uint32_t version = 0) {
  std::string buffer(capacity, '\0');
  zorvan::OrdlBuf buf(reinterpret_cast<uint8_t*>(&buffer[0]), capacity);
  const int rc = p->Pack(&buf, version);
  out->assign(buffer.data(), buf.position);
  return rc;
}

inline uint32_t U16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 8 | static_cast<uint8_t>(b[at + 1]);
}
inline uint32_t U32(const std::string& b, size_t at) { return U16(b, at) << 16 | U16(b, at + 2); }

}  // namespace qostest
