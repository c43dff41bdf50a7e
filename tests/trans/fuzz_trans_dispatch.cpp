// The voice session's message dispatch on arbitrary bytes, on a running transport whose session
// talks to a local socket: the first byte picks one of the ten messages the server sends (its
// body is the rest, framed with the right length), a raw datagram (the bytes as they stand), a
// session tick, or one of two well-formed messages built from the bytes (a data message whose
// items come from members of the session's room, a pong pushing configuration keys), so that the
// receiver, the NAKs and the sender's answers are reached too. Whatever arrives must be dropped
// or handled without a crash, an overrun or a leak; the receive queue is drained after every
// input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/trans/trans_test_util.h"
#include "trans/link_base.h"
#include "trans/nimvoice_handler.h"
#include "trans/nimvoice_link.h"
#include "trans/nimvoice_mgr.h"
#include "trans/nimvoice_session.h"
#include "trans/voice_msgs.h"
#include "trans/wire.h"
#include "utils/src/log/log.h"

using namespace ostrin::trans;

namespace {

constexpr uint32_t kUris[] = {kUriPong,          kUriData,         kUriRedundant,       kUriProbeCapacity,
                              kUriProbeReq,      kUriNak,          kUriMData,           kUriSpeedPolicyRsp,
                              kUriSpeedTestPkt,  kUriSpeedResultSetRsp};

struct Rig {
  TransImpl* t = nullptr;
  NimvoiceSession* session = nullptr;
  int server = -1;
};

Rig Make() {
  Rig r;
  SetConsoleLogEnabled(false);
  r.server = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(r.server, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  ::getsockname(r.server, reinterpret_cast<sockaddr*>(&a), &n);
  TransParams p;
  p.rid = 77;  // the rid of the room data packets the fuzzer finds: 0x4D at offset 14
  p.mid = 5;
  r.t = static_cast<TransImpl*>(createTransInterface(&p));
  const TransAddr to = Loopback(ntohs(a.sin_port));
  r.t->send("hello", 5, &to, kSendSignal);
  WaitUntil([&] {
    RunOn(r.t, [&] { r.session = r.t->getVoiceMgr()->findSession(to.ip, to.port); });
    return r.session != nullptr;
  });
  return r;
}

// A data message: per item 5 bytes (sequence, flag, stream, member), all of the session's room.
void BuildData(const uint8_t* p, size_t n, std::string& frame) {
  PData d;
  d.kind = n > 0 ? p[0] : 2;
  d.seq = n > 2 ? static_cast<uint16_t>((p[1] << 8) | p[2]) : 0;
  std::vector<std::string> items;
  for (size_t i = 3; i + 5 <= n && items.size() < 20; i += 5) {
    NimvoiceData item;
    item.seq = static_cast<uint16_t>((p[i] << 8) | p[i + 1]);
    item.flag = p[i + 2];
    item.streamId = p[i + 3] % 4;
    std::string pk("\x29\x29\x00\x00\x10\x00\xFE\x00\x00\x00\x00\x00\x00\x00\x4D\x00", 16);
    pk.push_back(static_cast<char>(p[i + 4] % 4));
    pk.append(24, 'v');
    item.payload = pk;
    items.emplace_back();
    marshalBody(item, items.back());
  }
  for (const std::string& b : items) d.items.push_back(ByteView{b.data(), static_cast<uint32_t>(b.size())});
  packMessage(kUriData, d, frame);
}

// A pong: per pair 3 bytes (a key of the configuration table, a value).
void BuildPong(const uint8_t* p, size_t n, std::string& frame) {
  static const uint16_t kKeys[] = {1,    2,    3,    4,    5,    6,    7,    1000, 1001, 1002, 2001, 2002, 2003, 2004,
                                   2005, 3000, 3001, 3002, 3005, 3006, 3007, 3008, 3010, 3011, 3012, 3013, 3014, 3015};
  PPong pong;
  pong.sendTick = nowMs() - (n > 0 ? p[0] : 0);
  for (size_t i = 1; i + 3 <= n; i += 3) {
    pong.config[kKeys[p[i] % (sizeof(kKeys) / sizeof(kKeys[0]))]] = static_cast<uint16_t>((p[i + 1] << 8) | p[i + 2]);
  }
  packMessage(kUriPong, pong, frame);
}

Rig& TheRig() {
  static Rig rig = Make();
  return rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig& rig = TheRig();
  if (!rig.session || size < 1) return 0;
  const uint8_t pick = data[0] % 14;
  std::string frame;
  if (pick < 10) {
    const size_t body = size - 1 > kMaxDatagram - kFrameHeaderSize ? kMaxDatagram - kFrameHeaderSize : size - 1;
    const uint32_t uri = kUris[pick];
    const uint32_t total = static_cast<uint32_t>(body + kFrameHeaderSize);
    const char h[6] = {static_cast<char>(uri >> 24), static_cast<char>(uri >> 16), static_cast<char>(uri >> 8),
                       static_cast<char>(uri),       static_cast<char>(total >> 8), static_cast<char>(total)};
    frame.assign(h, 6);
    frame.append(reinterpret_cast<const char*>(data) + 1, body);
  } else if (pick == 10) {
    frame.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  } else if (pick == 12) {
    BuildData(data + 1, size - 1, frame);
  } else if (pick == 13) {
    BuildPong(data + 1, size - 1, frame);
  }
  NimvoiceSession* s = rig.session;
  RunOn(rig.t, [&] {
    if (pick == 11) {
      s->onTick(nowMs());
    } else {
      s->handler()->handle(frame.data(), static_cast<uint32_t>(frame.size()), nowMs(), s->link()->link(), nowMs());
    }
  });
  char buf[1500];
  TransAddr from;
  int type = 0;
  while (rig.t->recvfrom(buf, sizeof(buf), &from, &type) > 0) {
  }
  return 0;
}
