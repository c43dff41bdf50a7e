// The loopback team-room server behind the loopback voice relay: team rooms whose join answers
// switch the media transport on.
#include <memory>

#include "src/proto/access_cs_pkg.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/voice_relay_fixture.h"

namespace nvtest {

void TeamRoomServerFixture::ServeTransportJoinsOf(AccessServerFixture& access, VoiceRelayFixture& relay) {
  relay.BridgeSignalsTo(static_cast<uint16_t>(m_ports.at(0)));
  // The answers keep the rooms alive, so the servers may end in any order.
  std::shared_ptr<Rooms> rooms = m_rooms;
  const std::string relayUrl = relay.Url();
  access.SetRoomInfoProvider([rooms, relayUrl](const AccessLoggedRequest& request, RoomInfoScript* info) {
    const bool named = !info->accessIps.empty();
    if (!AnswerJoin(*rooms, request, info) || request.cmd != zorvan::kAccessCmdJoinRoomReq) return;
    info->switchOstrin = true;  // team rooms only: large rooms stay on plain UDP
    if (!named) info->accessIps = {relayUrl};
  });
}

}  // namespace nvtest
