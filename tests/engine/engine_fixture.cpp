/*
 * Turns engine commands and graph calls into text, so that a test can compare whole ordered lists
 * of strings. Builders such as Int and Data fill a command record, and Describe formats both these
 * expected records and the ones FakeGraph receives, so equal commands give equal text. FakeGraph
 * writes posts and direct calls to two lists of a shared log under its mutex, and answers queries
 * with fixed or scripted values. EngineTest wires a new engine to a new graph and log in
 * MakeEngine, and its Take methods empty the lists, so an expectation covers only what happened
 * since the last take.
 */
#include "tests/engine/engine_fixture.h"

#include <cstdio>

namespace nvtest {

using namespace ZorvanKiv;

const char* QueueName(EngineQueue q) {
  switch (q) {
    case kQueueCapture:
      return "capture";
    case kQueueRender:
      return "render";
    case kQueueUtility:
      return "utility";
    case kQueueReceive:
      return "receive";
  }
  return "?";
}

// Names are cut at 16 characters, so a name field without a terminator is not overrun. The
// parameter is scanned back from its last byte to drop trailing zeros: Int with 300 ends in " : 2c
// 01" on a little-endian machine, while Bool false and Int 0 both end without a colon and so read
// the same.
std::string Describe(EngineQueue q, const EngineCmd& rec) {
  char head[128];
  std::snprintf(head, sizeof head, "%s %.16s#%d %d from %.16s#%d", QueueName(q), rec.to, rec.toId, rec.cmdId,
                rec.from, rec.fromId);
  std::string s = head;
  int last = static_cast<int>(sizeof rec.param.raw) - 1;
  while (last >= 0 && rec.param.raw[last] == 0) --last;
  if (last >= 0) s += " :";
  for (int i = 0; i <= last; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02x", rec.param.raw[i]);
    s += b;
  }
  return s;
}

namespace {

// The whole record is zeroed first, since Describe prints the parameter bytes and stale ones would
// show up in the text. The zeroing also leaves toId and fromId at 0 and keeps a terminator after
// each strncpy, which copies at most one byte less than the field.
Cmd Base(EngineQueue q, const char* to, int cmd) {
  Cmd c;
  c.q = q;
  std::memset(&c.rec, 0, sizeof c.rec);
  std::strncpy(c.rec.from, "engine", sizeof c.rec.from - 1);
  std::strncpy(c.rec.to, to, sizeof c.rec.to - 1);
  c.rec.cmdId = cmd;
  return c;
}

}  // namespace

Cmd Bool(EngineQueue q, const char* to, int cmd, bool v) {
  Cmd c = Base(q, to, cmd);
  c.rec.param.bValue = v ? 1 : 0;
  return c;
}

Cmd Int(EngineQueue q, const char* to, int cmd, int32_t v) {
  Cmd c = Base(q, to, cmd);
  c.rec.param.nValue = v;
  return c;
}

Cmd Int2(EngineQueue q, const char* to, int cmd, int32_t a, int32_t b) {
  Cmd c = Base(q, to, cmd);
  c.rec.param.nValues[0] = a;
  c.rec.param.nValues[1] = b;
  return c;
}

// Writes a 64-bit value as two 32-bit halves, low half first, with the sign spread into the
// second: -9 becomes {-9, -1} and 9 becomes {9, 0}. For values of zero or more the text equals
// that of Int.
Cmd Int64(EngineQueue q, const char* to, int cmd, int32_t v) { return Int2(q, to, cmd, v, v < 0 ? -1 : 0); }

// The length goes in front of the bytes, so a payload that ends in zeros still differs from a
// shorter one although Describe drops the zeros. The caller must keep length within the bytes
// array and 16 bits.
Cmd Data(EngineQueue q, const char* to, int cmd, const void* data, int length) {
  Cmd c = Base(q, to, cmd);
  c.rec.param.data.len = static_cast<uint16_t>(length);
  std::memcpy(c.rec.param.data.bytes, data, static_cast<size_t>(length));
  return c;
}

// The address itself is the parameter, so a test must pass the same object here as it gave to the
// engine.
Cmd Ptr(EngineQueue q, const char* to, int cmd, const void* p) {
  Cmd c = Base(q, to, cmd);
  c.rec.param.pValue = const_cast<void*>(p);
  return c;
}

Cmd Trace(EngineQueue q, const char* to, int cmd, bool flag, const char* name, uint32_t id) {
  uint8_t rec[264] = {};
  // At most 255 characters are copied into the zeroed record, so byte 255 stays the terminator.
  // The id follows at 256 and the flag at 260; bytes 261 to 263 remain zero padding.
  std::strncpy(reinterpret_cast<char*>(rec), name, 255);
  std::memcpy(rec + 256, &id, 4);
  rec[260] = flag ? 1 : 0;
  return Data(q, to, cmd, rec, sizeof rec);
}

std::vector<std::string> Texts(const std::vector<Cmd>& cmds) {
  std::vector<std::string> out;
  for (const Cmd& c : cmds) out.push_back(c.Text());
  return out;
}

// ---- FakeGraph ----

void FakeGraph::Call(const std::string& text) {
  std::lock_guard<std::mutex> g(m_log->mu);
  m_log->calls.push_back(text);
}

int FakeGraph::Post(EngineQueue q, CDatBuf* buf) {
  EngineCmd* rec = GetCmdRecord(buf);
  EXPECT_NE(nullptr, rec) << "a posted buffer holds one command record";
  // EXPECT_NE only records the failure and goes on, so this return keeps the null record from
  // being dereferenced below.
  if (!rec) return -1;
  std::lock_guard<std::mutex> g(m_log->mu);
  m_log->posts.push_back(Describe(q, *rec));
  return 0;
}

int FakeGraph::PushPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a6,
                          int a7, int kind, const void* ext, int extLength) {
  (void)data;
  // The stream is printed as high:low, and a null ext gives "none" whatever extLength says. The
  // payload is not logged, only its length.
  Call("PushPacket len=" + std::to_string(length) + " stream=" + std::to_string(streamHigh) + ":" +
       std::to_string(streamLow) + " member=" + std::to_string(memberId) + " a6=" + std::to_string(a6) +
       " a7=" + std::to_string(a7) + " kind=" + std::to_string(kind) + " ext=" + (ext ? std::to_string(extLength) : "none"));
  return 0;
}

int FakeGraph::PushEos(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) {
  Call("PushEos stream=" + std::to_string(streamHigh) + ":" + std::to_string(streamLow) + " member=" +
       std::to_string(memberId) + " a4=" + std::to_string(a4));
  return 0;
}

int FakeGraph::PushLocal(const void*, int length, int kind) {
  Call("PushLocal len=" + std::to_string(length) + " kind=" + std::to_string(kind));
  return 0;
}

int FakeGraph::SetRecordData(const void*, int length, int memberId, int a6) {
  Call("SetRecordData len=" + std::to_string(length) + " member=" + std::to_string(memberId) + " a6=" +
       std::to_string(a6));
  return 0;
}

int FakeGraph::GetVadInfo(int32_t out[3]) {
  out[0] = 1;
  out[1] = 2;
  out[2] = 3;
  return 0;
}

int FakeGraph::GetRecordRatio(int32_t* count, float* ratio) {
  *count = 1500;
  *ratio = 0.5f;
  return 0;
}

void FakeGraph::GetMixHistogram(uint32_t out[8], bool) {
  for (int i = 0; i < 8; ++i) out[i] = 20u * static_cast<uint32_t>(i);
}

int FakeGraph::GetJBStat(int channel, int32_t out[7], bool) {
  if (channel == 5) {
    out[0] = 999;  // a failed read must not leak into the record
    return -1;
  }
  // Each value names its channel and position, so a mix-up shows in the record: channel 3 gives 30
  // to 36.
  for (int k = 0; k < 7; ++k) out[k] = channel * 10 + k;
  return 0;
}

int FakeGraph::GetJitterSummary(int channel, int32_t out[9]) {
  for (int k = 0; k < 9; ++k) out[k] = channel + k;
  return 0;
}

int FakeGraph::GetJitterSync(int channel, int32_t* memberId, int32_t* packets, uint32_t* syncTs) {
  *memberId = channel == syncChannel ? 42 : 1000 + channel;
  *packets = 9;
  *syncTs = 777;
  return 0;
}

int FakeGraph::GetStatRecordEx(int channel, JBStatRecordEx* out, bool) {
  if (channel != 2 && channel != 6) return -1;
  *out = JBStatRecordEx();
  // The record was reset just above, so fields not set here hold their defaults. Channel 2 reports
  // 200 received, 2 lost and a 60 ms delay; channel 6 reports 600, 6 and 120.
  out->received = 100u * static_cast<uint32_t>(channel);
  out->lost = static_cast<uint32_t>(channel);
  out->avgDelayMs = channel == 2 ? 60 : 120;
  out->intervals[10] = 4;
  out->minutes[1].breaks = 5;
  out->minutes[2].lost = 6;
  out->lossRate[7] = 8;
  return 0;
}

int FakeGraph::GetRunInfo(int channel, JBRunInfo* out, bool) {
  if (channel != 1) return -1;
  *out = JBRunInfo();
  out->intervals[0] = 11;
  out->received = 500;
  out->codec = 4102;
  return 0;
}

int FakeGraph::GetEncodeStat(int32_t* bytes, int32_t* duration, int32_t* third, bool) {
  *bytes = 11;
  *duration = 22;
  *third = 33;
  return 0;
}

// ---- RecordingNotify ----

int RecordingNotify::SpeechNotify(int eventId, int p1, intptr_t p2, int reserved) {
  std::lock_guard<std::mutex> g(m_mu);
  std::string text = std::to_string(eventId) + " " + std::to_string(p1);
  // For events 29 to 31 a nonzero p2 is read as a pointer to wide text, which is copied now and
  // need not outlive the call. Each character is narrowed to one char, so only ASCII text comes
  // through unchanged. A zero p2 is printed as the number 0.
  if (eventId >= 29 && eventId <= 31 && p2) {
    const wchar_t* w = reinterpret_cast<const wchar_t*>(p2);
    text += " ";
    for (; *w; ++w) text += static_cast<char>(*w);
  } else {
    text += " " + std::to_string(p2);
  }
  (void)reserved;
  m_events.push_back(text);
  return result;
}

std::vector<std::string> RecordingNotify::Take() {
  std::lock_guard<std::mutex> g(m_mu);
  std::vector<std::string> out;
  out.swap(m_events);
  return out;
}

// ---- EngineTest ----

void EngineTest::SetUp() {
  CardFixture::SetUp();
  MakeEngine();
}

void EngineTest::TearDown() {
  // The engine goes before the base fixture it was built on, the reverse of SetUp.
  engine.reset();
  CardFixture::TearDown();
}

void EngineTest::MakeEngine(int osMajor) {
  engine.reset();
  log = std::make_shared<FakeGraph::Log>();
  auto g = std::make_unique<FakeGraph>(log);
  // The raw pointer is taken before ownership moves into the engine. It is valid only as long as
  // that engine, so a test must read graph again after MakeEngine.
  graph = g.get();
  engine = std::make_unique<TestEngine>(std::move(g), osMajor);
  TakePosts();
  TakeCalls();
}

std::vector<std::string> EngineTest::TakePosts() {
  std::lock_guard<std::mutex> g(log->mu);
  std::vector<std::string> out;
  out.swap(log->posts);
  return out;
}

std::vector<std::string> EngineTest::TakeCalls() {
  std::lock_guard<std::mutex> g(log->mu);
  std::vector<std::string> out;
  out.swap(log->calls);
  return out;
}

}  // namespace nvtest
