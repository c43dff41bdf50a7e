// Helpers of the voice-stream tests: room data packets as payloads, and a transport with one
// voice session toward a recording UDP peer, on a manual clock, with messages injected into the
// session's dispatch as if the server had sent them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/udp_peer_fixture.h"
#include "tests/trans/trans_test_util.h"
#include "trans/nimvoice_handler.h"
#include "trans/nimvoice_link.h"
#include "trans/nimvoice_mgr.h"
#include "trans/nimvoice_session.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"
#include "utils/src/log/log.h"

namespace ostrin {
namespace trans {

// A room data packet: 0x29 0x29, CRC byte, header length 16, a byte, 0xFE, rid, mid, 4 bytes, then
// `size` bytes of body (never the end-of-stream mark) beginning with `tag`.
inline std::string VoicePacket(uint64_t rid, uint16_t mid, const std::string& tag = "", size_t size = 40) {
  std::string p("\x29\x29\x00\x00\x10\x00\xFE", 7);
  for (int i = 7; i >= 0; --i) p.push_back(static_cast<char>((rid >> (8 * i)) & 0xFF));
  p.push_back(static_cast<char>(mid >> 8));
  p.push_back(static_cast<char>(mid & 0xFF));
  p.append(4, '\0');
  std::string body = tag;
  body.resize(size, 'v');
  return p + body;
}

inline std::string Frame(uint32_t uri, const Marshallable& m) {
  std::string f;
  EXPECT_TRUE(packMessage(uri, m, f));
  return f;
}

// The datagrams of one uri among those a peer received.
inline std::vector<std::string> OfUri(const std::vector<nvtest::UdpPeerFixture::Datagram>& got, uint32_t uri) {
  std::vector<std::string> out;
  for (const auto& d : got) {
    if (d.bytes.size() >= 6 && frameUri(d.bytes.data()) == uri) out.push_back(d.bytes);
  }
  return out;
}

template <class M>
M Decode(const std::string& frame) {
  M m;
  Unpack u(frame.data() + kFrameHeaderSize, frame.size() - kFrameHeaderSize);
  m.unmarshal(u);
  EXPECT_FALSE(u.error());
  return m;
}

class SessionRig : public testing::Test {
 protected:
  static constexpr uint64_t kRid = 77;
  static constexpr uint16_t kMid = 5;
  static constexpr uint16_t kPeerMid = 9;

  void SetUp() override {
    SetConsoleLogEnabled(false);
    TransParams p;
    p.rid = kRid;
    p.mid = kMid;
    Params(p);
    t = static_cast<TransImpl*>(createTransInterface(&p));
    ASSERT_NE(t, nullptr);
    to = Loopback(server.port());
    t->send("hello", 5, &to, kSendSignal);  // makes the session
    ASSERT_TRUE(WaitUntil([&] {
      RunOn(t, [&] { s = t->getVoiceMgr()->findSession(to.ip, to.port); });
      return s != nullptr;
    }));
    ASSERT_TRUE(server.WaitFor(2, 3000));  // the first ping and the signal
  }
  void TearDown() override {
    releaseTransInterface(t);
    SetConsoleLogEnabled(true);
  }
  // What a test adds to the transport's creation record.
  virtual void Params(TransParams&) {}
  // Runs fn on the event thread.
  void On(std::function<void()> fn) { ASSERT_TRUE(RunOn(t, std::move(fn))); }
  // As if the server had sent the frame.
  void Inject(const std::string& frame) {
    On([&] {
      s->handler()->handle(frame.data(), static_cast<uint32_t>(frame.size()), nowMs(), s->link()->link(), nowMs());
    });
  }
  void Pong(const std::map<uint16_t, uint16_t>& config, uint32_t rtt = 0) {
    PPong pong;
    pong.pingSeq = 1;
    pong.sendTick = nowMs() - rtt;
    pong.config = config;
    Inject(Frame(kUriPong, pong));
  }
  // A data message from the server carrying items (kind 2 voice unless given).
  std::string Data(const std::vector<NimvoiceData>& items, uint8_t kind = kKindVoice, uint16_t seq = 1) {
    std::vector<std::string> bodies;
    for (const NimvoiceData& i : items) {
      std::string b;
      EXPECT_TRUE(marshalBody(i, b));
      bodies.push_back(b);
    }
    PData d;
    d.seq = seq;
    d.kind = kind;
    d.constant = kWireConstant;
    for (const std::string& b : bodies) d.items.push_back(ByteView{b.data(), static_cast<uint32_t>(b.size())});
    return Frame(kUriData, d);
  }
  static NimvoiceData Item(uint16_t seq, uint8_t flag = kFlagFirst, uint8_t streamId = 3, uint16_t mid = kPeerMid,
                           uint64_t rid = kRid) {
    NimvoiceData i;
    i.seq = seq;
    i.flag = flag;
    i.streamId = streamId;
    i.payload = VoicePacket(rid, mid, "seq" + std::to_string(seq));
    return i;
  }
  // Moves the clock and lets the event thread's timer tick at the new time.
  void Advance(uint32_t ms) {
    clock.AdvanceMs(ms);
    On([] {});
    On([] {});
  }
  // Advances in steps of `step` ms up to `ms`.
  void AdvanceBy(uint32_t ms, uint32_t step = 15) {
    for (uint32_t done = 0; done < ms; done += step) Advance(step);
  }
  std::vector<std::string> Sent(uint32_t uri) { return OfUri(server.Received(), uri); }
  // Waits until the server got n datagrams of the uri.
  bool WaitSent(uint32_t uri, size_t n) {
    return WaitUntil([&] { return Sent(uri).size() >= n; });
  }

  // Sends a signal through the session's link and waits until the server has it: whatever the
  // event thread sent on that link before has arrived by then (one socket, in order).
  void Flush() {
    const size_t n = Sent(kUriData).size();
    t->send("flush", 5, &to, kSendSignal);
    ASSERT_TRUE(WaitSent(kUriData, n + 1));
  }

  nvtest::ManualClock clock;  // first: outlives the transport
  nvtest::UdpPeerFixture server;
  TransImpl* t = nullptr;
  TransAddr to;
  NimvoiceSession* s = nullptr;
};

}  // namespace trans
}  // namespace ostrin
