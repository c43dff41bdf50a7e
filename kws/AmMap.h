// The triphone map of grammar mode: which HMM (a short sequence of network outputs) serves a phone
// in its left and right context. Loaded from the model file right after the dictionary:
//
//   u32 (ignored), u32 phone count P (1..256), u32 HMM_Num (> 0, not used), u32 state-id count C,
//   u32 state-to-phone bytes D, u32 HMM count N,
//   P x 10-byte phone names (NUL-terminated, index = phone id; id 0 = no context, 1 = the open
//   context "*", 2 = the short pause "sp"),
//   N x {i32 first state in the state ids, i8 state count 1..5, 3 unused bytes},
//   C x u16 state ids (network outputs), D bytes (dropped),
//   N x {u16 tree index (= its position), u32 packed length L (<= 65536), L packed bytes}.
//
// A packed context tree unpacks to: u8 centre phone, u8 group count g, g x {u8 left phone, u8
// count of right phones} (left ascending), then each group's right phones (ascending). HMM i
// serves (l, m, r) when its centre is m and the group of l lists r. Packed bytes below 0x80 are
// appended; 0x80..0xFE append the output so far 0xFE - c more times; 0xFF nothing; the result is
// reversed. Every count, position and tree is checked at load.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kws {

class ResourceFile;

// An HMM as the search sees it: the index of its last state and the network output of each state.
struct HmmRecord {
  uint8_t last = 0;
  uint16_t states[6] = {0, 0, 0, 0, 0, 0};
};

// A model of the network: an HMM, a word-edge triphone whose open context is resolved when slots
// are linked (deferred = l | m << 8 | r << 16), or none.
struct AmModel {
  const HmmRecord* hmm = nullptr;
  int32_t deferred = 0;
  bool None() const { return !hmm && deferred == 0; }
  bool operator==(const AmModel& o) const { return hmm == o.hmm && deferred == o.deferred; }
  bool operator!=(const AmModel& o) const { return !(*this == o); }
};

// Unpacks a context tree into out; false when the output would pass 65536 bytes.
bool UnpackContextTree(const uint8_t* packed, size_t length, std::vector<uint8_t>* out);

class CAMMapping {
 public:
  static constexpr int kOpenPhone = 1;
  static constexpr int kSpPhone = 2;
  static constexpr int kMaxStates = 5;

  CAMMapping() = default;
  CAMMapping(const CAMMapping&) = delete;
  CAMMapping& operator=(const CAMMapping&) = delete;

  int Load(ResourceFile* stream);
  void Release();

  // (0, 0, 0): the all-zero record; an open context (1) on either side: the deferred code; else
  // the HMM of the plain table or of the table with the short pause appended (none when no HMM
  // can be found even with a loosened context). Lookups are cached.
  AmModel GetHMM(int l, int m, int r, bool withSp);
  // The HMM index serving (l, m, r), with the loosened-context search; -1 when none.
  int GetHMMStates(int l, int m, int r);
  int FindTriphone(int l, int m, int r) const;

  bool Loaded() const { return !m_plain.empty(); }
  int PhoneCount() const { return m_phones; }
  int HmmCount() const { return m_hmms; }
  const char* PhoneName(int id) const;
  uint16_t SpState() const { return m_spState; }
  // The largest network output any HMM uses.
  int MaxState() const;

 private:
  int m_phones = 0;
  int m_hmms = 0;
  std::vector<std::string> m_names;
  std::vector<HmmRecord> m_plain;   // N + 1: record N is all zero
  std::vector<HmmRecord> m_withSp;  // N
  std::unordered_map<int32_t, int> m_cache;
  std::vector<std::vector<uint8_t>> m_trees;
  uint16_t m_spState = 0;
};

}  // namespace kws
