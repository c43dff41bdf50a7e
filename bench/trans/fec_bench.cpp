// FEC benchmark: encode and decode time per group for every FEC type of the transport, beside the
// packet path's XOR parity (engine/src/framework/fec_xor) in the same run. Rows per type, at
// voice-sized (200-byte) and full (1000-byte) packets:
//   codec enc   k strings -> m redundant strings (FecCodec::encode)
//   codec dec   the m (at most k) data strings lost, restored from the k strings left
//   group enc   the same through the encoder's groups (FecEncoder: k packets added, m taken)
//   group dec   and the decoder's (FecDecoder: the packets left and the redundant ones parsed,
//               the restored collected)
// Anchor: XorCode with the same k, one parity packet, one data packet lost.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/src/framework/fec_xor.h"
#include "trans/fec_codec.h"
#include "trans/fec_decoder.h"
#include "trans/fec_encoder.h"
#include "trans/voice_msgs.h"
#include "utils/src/log/log.h"

using namespace ostrin::trans;

namespace {

using Clock = std::chrono::steady_clock;
volatile uint32_t g_sink = 0;

double UsPer(Clock::time_point start, int groups) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / groups;
}

struct Timing {
  double enc = 0, dec = 0;
};

Timing Codec(uint32_t type, uint32_t bytes, int groups) {
  const FecTypeInfo info = fecTypeInfo(type);
  std::mt19937 rng(type * 1000 + bytes);
  FecBuffer data[kFecMaxData];
  const FecBuffer* in[kFecMaxData];
  for (uint32_t i = 0; i < info.k; ++i) {
    std::string s(bytes - (i * 7) % 40, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    data[i].set(s.data(), static_cast<uint32_t>(s.size()));
    in[i] = &data[i];
  }
  FecCodec codec;
  FecBuffer redundant[kFecMaxRedundant];
  auto start = Clock::now();
  for (int g = 0; g < groups; ++g) {
    codec.encode(in, bytes, type, redundant);
    g_sink += redundant[0].data()[g % bytes];
  }
  Timing t;
  t.enc = UsPer(start, groups);
  const uint32_t lost = std::min(info.m, info.k);
  const FecBuffer* slots[kFecMaxSlots] = {};
  uint8_t table[kFecMaxSlots];
  for (uint8_t& x : table) x = kFecNoSlot;
  for (uint32_t p = lost; p < info.k; ++p) {
    slots[p] = &data[p];
    table[p] = static_cast<uint8_t>(p);
  }
  for (uint32_t r = 0; r < info.m; ++r) {
    slots[info.k + r] = &redundant[r];
    table[info.k + r] = static_cast<uint8_t>(info.k + r);
  }
  FecBuffer out[kFecMaxSlots];
  start = Clock::now();
  for (int g = 0; g < groups; ++g) {
    if (codec.decode(slots, table, type, lost, out) != kFecOk) std::printf("decode failed, type %u\n", type);
    g_sink += out[0].data()[g % bytes];
  }
  t.dec = UsPer(start, groups);
  return t;
}

Timing Groups(uint32_t type, uint32_t bytes, int groups) {
  const FecTypeInfo info = fecTypeInfo(type);
  std::mt19937 rng(type + bytes);
  std::vector<std::string> packets(info.k);
  for (std::string& s : packets) {
    s.assign(bytes, '\0');
    for (char& c : s) c = static_cast<char>(rng());
  }
  FecEncoder enc;
  enc.init();
  enc.setFecType(type);
  FecStreamId id;
  id.mid = 1;
  id.rid = 2;
  id.streamId = 3;
  // Warm up into the type, and keep one group's redundancy for the decoder rows.
  std::vector<PRedundant> made(info.m);
  uint16_t seq = 0;
  auto encodeGroup = [&](bool keep) {
    for (uint32_t i = 0; i < info.k; ++i) {
      int waiting = enc.addPacket(id, packets[i].data(), bytes, seq++);
      for (uint32_t r = 0; waiting > 0; ++r) {
        PRedundant& out = made[r < info.m ? r : 0];
        waiting = enc.GetRedundantPkt(out);
        (void)keep;
      }
    }
  };
  for (int w = 0; w < 4; ++w) encodeGroup(true);
  auto start = Clock::now();
  for (int g = 0; g < groups; ++g) encodeGroup(false);
  Timing t;
  t.enc = UsPer(start, groups);
  // Decoding: each group its own id and sequences (the decoder remembers finished groups).
  FecDecoder dec;
  const uint32_t lost = std::min(info.m, info.k);
  std::string restored;
  start = Clock::now();
  for (int g = 0; g < groups; ++g) {
    const uint16_t base = static_cast<uint16_t>(g * info.k);
    std::map<uint16_t, uint16_t> group;
    for (uint32_t i = 0; i < info.k; ++i) group[static_cast<uint16_t>(base + i)] = static_cast<uint16_t>(bytes);
    for (uint32_t i = lost; i < info.k; ++i) {
      dec.ParseMediaPacket(id, packets[i].data(), static_cast<int32_t>(bytes), static_cast<uint16_t>(base + i));
    }
    for (uint32_t r = 0; r < info.m; ++r) {
      FecRedundantDesc d;
      d.seq = static_cast<uint16_t>(g * 8 + r);
      d.minSeq = static_cast<uint16_t>(g * 8);
      d.groupId = static_cast<uint16_t>(g);
      d.fecAlgo = static_cast<uint8_t>(type);
      d.group = &group;
      if (dec.ParseRundantPacket(id, made[r].data.data(), static_cast<int32_t>(made[r].data.size()), d) > 0) {
        uint16_t s = 0;
        while (dec.getRestored(restored, s) > 0) {
        }
        g_sink += static_cast<uint32_t>(restored.size());
      }
    }
  }
  t.dec = UsPer(start, groups);
  return t;
}

Timing Anchor(int k, uint32_t bytes, int groups) {
  ZorvanKiv::XorCode x(k, 1, static_cast<int>(bytes));
  std::mt19937 rng(k);
  std::vector<std::vector<uint8_t>> packets(k, std::vector<uint8_t>(bytes));
  for (auto& p : packets) {
    for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
  }
  std::vector<uint8_t> out(bytes);
  auto start = Clock::now();
  for (int g = 0; g < groups; ++g) {
    for (int i = 0; i < k; ++i) x.setData(i, packets[i].data(), static_cast<int>(bytes));
    x.encoding();
    x.GetData(k, out.data(), static_cast<int>(bytes));
    g_sink += out[g % bytes];
  }
  Timing t;
  t.enc = UsPer(start, groups);
  int erased[ZorvanKiv::XorCode::kSlots] = {1};
  start = Clock::now();
  for (int g = 0; g < groups; ++g) {
    x.SetErasures(erased);
    x.decoding();
    x.GetData(0, out.data(), static_cast<int>(bytes));
    g_sink += out[g % bytes];
  }
  t.dec = UsPer(start, groups);
  return t;
}

}  // namespace

int main() {
  SetConsoleLogEnabled(false);
  const int groups = 20000;
  std::printf("FEC per group (us), %d groups per row; dec: min(m, k) data packets lost\n", groups);
  std::printf("%-22s %3s %3s %6s %10s %10s %10s %10s\n", "row", "k", "m", "bytes", "codec enc", "codec dec",
              "group enc", "group dec");
  for (uint32_t bytes : {200u, 1000u}) {
    for (uint32_t type : {1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) {
      const FecTypeInfo info = fecTypeInfo(type);
      const Timing c = Codec(type, bytes, groups);
      const Timing g = Groups(type, bytes, groups);
      std::printf("type %-2u %-14s %3u %3u %6u %10.2f %10.2f %10.2f %10.2f\n", type, info.m == 1 ? "(XOR)" : "(matrix)",
                  info.k, info.m, bytes, c.enc, c.dec, g.enc, g.dec);
    }
    for (int k : {2, 3, 4, 5}) {
      const Timing a = Anchor(k, bytes, groups);
      std::printf("anchor: fec_xor n=%-8d %3d %3d %6u %10.2f %10.2f %10s %10s\n", k, k, 1, bytes, a.enc, a.dec, "-",
                  "-");
    }
  }
  std::printf("anchor: the packet path's XOR parity (engine fec_xor, fixed 1024-byte slots), same k and bytes.\n");
  return g_sink == 0xFFFFFFFF ? 1 : 0;
}
