// Any datagram from the access address through the team-room agent's packet dispatcher: the
// signalling bodies, the voice header, trailer and extension records, the member lists. Nothing
// may be read past the bytes given, whatever the lengths inside claim.
//
// The first byte picks the datagram's magic (team signalling, team voice, team voice with a
// member list) and the rest follows it; or, with the fourth choice, the rest is the datagram as it
// stands (service replies, unknown magics). A new agent has room key 0 and its speaker on, so
// signalling bodies decipher and voice reaches the header and trailer readers. The seeds
// (fuzz_small_room_datagram_corpus/) are datagrams that agents received from the loopback
// team-room server in the team-room tests and the end-to-end demo, signalling bodies enciphered
// again with key 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/proto/cdnv_proto.h"
#include "src/small_room_agent.h"
#include "src/task_object.h"

namespace {

struct Quiet : zorvan::IRoomAgentNotify {
  void OnJoinDone(const TraceKey*, int, const char*, int) override {}
  void OnStatusUpdate(int, const char*, int) override {}
  void OnRecvVoiceData(const void* data, int length, uint32_t, uint32_t, int, int, int) override {
    // Touch every byte handed over: the payload must lie inside the datagram.
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int i = 0; i < length; ++i) sum += p[i];
  }
  void OnQuitDone(const TraceKey*, int, const char*, int) override {}
  void OnRoleChanged(int, const char*, int, int) override {}
  void OnRoomMemberStatus(int, const char*, int, const char*) override {}
  void OnQueryUserInfo(int, const char*, const char*) override {}
  void OnLumoMemberVoice(const char*, const uint16_t* ids, int count) override {
    for (int i = 0; i < count; ++i) sum += ids[i];
  }
  void OnUpdateUserInfo(int, const char*, int) override {}
  void UpdateMemVol_Mem(const char*, int) override {}
  void OnEnableTranslate(const char*, int, int, int) override {}
  void OnEnableMagicVoice(const char*, const char*, bool, int, const char*) override {}
  void OnRealTimeTranslateText(const char*, uint32_t, const char*, uint32_t, const char*) override {}
  uint32_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1 || size > zorvan::kCDNVMaxDatagram) return 0;
  static const uint16_t kMagics[3] = {zorvan::kCDNVMagicTeamSignal, zorvan::kCDNVMagicTeamData,
                                      zorvan::kCDNVMagicTeamDataTargets};
  // Exactly the datagram's bytes on the heap, so that the sanitizer sees any read past its end.
  const bool withMagic = input[0] % 4 < 3;
  std::vector<uint8_t> datagram;
  datagram.reserve(withMagic ? size + 1 : size - 1);
  if (withMagic) {
    const uint16_t magic = kMagics[input[0] % 4];
    datagram = {static_cast<uint8_t>(magic >> 8), static_cast<uint8_t>(magic & 0xFF)};
  }
  datagram.insert(datagram.end(), input + 1, input + size);

  static zorvan::TaskObject task;  // never started: nothing is posted by the dispatcher
  zorvan::MemberVoiceTable voices;
  Quiet notify;
  zorvan::SmallRoomAgent agent(&task, &voices);
  agent.SetRoomName("fuzz");
  agent.SetNotify(&notify);
  agent.SetIsRspJoinroomBroadcast(true);
  agent.HandleDatagram(datagram.empty() ? nullptr : datagram.data(), static_cast<int>(datagram.size()));
  return 0;
}
