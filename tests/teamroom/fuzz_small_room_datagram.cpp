// Any datagram from the access address through the team-room agent's packet dispatcher: the
// signalling bodies, the voice header, trailer and extension records, the member lists, and the
// in-room service replies (RTCP QoS and the room configuration, translation, translated text,
// magic voice, avatars). Nothing may be read past the bytes given, whatever the lengths inside
// claim.
//
// The first byte picks the datagram's magic (bits 0-1: team signalling, team voice, team voice
// with a member list) and the rest follows it; or, with the fourth choice, the rest is the
// datagram as it stands (service replies, unknown magics). Bit 2 picks the agent: clear, a new
// agent (room key 0 and its speaker on, so signalling bodies decipher and voice reaches the header
// and trailer readers); set, the same agent joined to room 77 as member 5 with the messaging app
// on, so that service replies of room 77 are taken. The seeds (fuzz_small_room_datagram_corpus/)
// are datagrams that agents received from the loopback team-room server in the team-room tests
// and the end-to-end demo, signalling bodies enciphered again with key 0, and service replies of
// room 77 ("service-*"). No datagram leaves the process: a redirect of the configuration is only
// recorded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/proto/cdnv_proto.h"
#include "src/small_room_agent.h"
#include "src/task_object.h"
#include "tests/teamroom/teamroom_support.h"

namespace {

using namespace zorvan;

class FuzzRoom : public SmallRoomAgent {
 public:
  FuzzRoom(TaskObject* task, MemberVoiceTable* voices) : SmallRoomAgent(task, voices) {}
  void Place() {
    m_bJoinStarted.store(true);
    m_handshake.store(kHandshakeJoined);
    m_nStatus.store(STATUS_READY);
    m_roomId.store(77);
    m_memberId.store(5);
    EnableLumoMiniApp(true);
  }

 protected:
  bool RedirectTo(const std::string&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1 || size > kCDNVMaxDatagram) return 0;
  static const uint16_t kMagics[3] = {kCDNVMagicTeamSignal, kCDNVMagicTeamData, kCDNVMagicTeamDataTargets};
  // Exactly the datagram's bytes on the heap, so that the sanitizer sees any read past its end.
  const bool withMagic = input[0] % 4 < 3;
  std::vector<uint8_t> datagram;
  datagram.reserve(withMagic ? size + 1 : size - 1);
  if (withMagic) {
    const uint16_t magic = kMagics[input[0] % 4];
    datagram = {static_cast<uint8_t>(magic >> 8), static_cast<uint8_t>(magic & 0xFF)};
  }
  datagram.insert(datagram.end(), input + 1, input + size);

  static TaskObject task;  // never started: what the agent posts stays in its ring
  RoomAgent::LatestRoomConfigVersion().store(0);  // every configuration is new
  MemberVoiceTable voices;
  nvtest::RoomEvents notify;  // keeps copies of every text and payload handed over
  FuzzRoom agent(&task, &voices);
  agent.SetRoomName("fuzz");
  agent.SetNotify(&notify);
  agent.SetIsRspJoinroomBroadcast(true);
  if (input[0] & 4) agent.Place();
  agent.HandleDatagram(datagram.empty() ? nullptr : datagram.data(), static_cast<int>(datagram.size()));
  agent.GetMemberInfoText();  // the entry texts of whatever the replies added
  return 0;
}
