// Any datagram from the access address through the team-room agent's packet dispatcher: the
// signalling bodies, the voice header, trailer and extension records, the member lists, and the
// in-room service replies (RTCP QoS and the room configuration, translation, translated text,
// magic voice, avatars). Nothing may be read past the bytes given, whatever the lengths inside
// claim.
//
//   byte 0: bit 0 clear, the agent as created (idle, no room); set, a joined agent of room 77,
//           member 5, with the messaging app on (service replies of room 77 are taken)
//   the rest: the datagram
//
// The seeds in fuzz_seeds/ follow this layout. No datagram leaves the process: a redirect of the
// configuration is only recorded.
#include <cstddef>
#include <cstdint>
#include <string>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static TaskObject task;  // never started: what the agent posts stays in its ring
  RoomAgent::LatestRoomConfigVersion().store(0);  // every configuration is new
  MemberVoiceTable voices;
  nvtest::RoomEvents notify;  // keeps copies of every text and payload handed over
  FuzzRoom agent(&task, &voices);
  agent.SetRoomName("fuzz");
  agent.SetNotify(&notify);
  agent.SetIsRspJoinroomBroadcast(true);
  if (data[0] & 1) agent.Place();
  const size_t n = size - 1 > 10240 ? 10240 : size - 1;
  agent.HandleDatagram(data + 1, static_cast<int>(n));
  agent.GetMemberInfoText();  // the entry texts of whatever the replies added
  return 0;
}
