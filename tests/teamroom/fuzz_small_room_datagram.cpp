// Any datagram from the access address through the team-room agent's packet dispatcher: the
// signalling bodies, the voice header, trailer and extension records, the member lists. Nothing
// may be read past the bytes given, whatever the lengths inside claim.
#include <cstddef>
#include <cstdint>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zorvan::TaskObject task;  // never started: nothing is posted by the dispatcher
  zorvan::MemberVoiceTable voices;
  Quiet notify;
  zorvan::SmallRoomAgent agent(&task, &voices);
  agent.SetRoomName("fuzz");
  agent.SetNotify(&notify);
  agent.SetIsRspJoinroomBroadcast(true);
  agent.HandleDatagram(data, static_cast<int>(size > 10240 ? 10240 : size));
  return 0;
}
