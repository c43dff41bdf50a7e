// PLACEHOLDER room registry. It answers the facade's registry calls with the least that keeps the
// facade working while no room agents exist: no agent is ever created (CreateRoomAgent answers
// null), lookups find nothing, and the message-key and speech-to-text requests, which need the
// access server, are refused as if one were already running (162, 171). No task thread runs.
// The room registry replaces this file.
#include <atomic>
#include <mutex>

#include "src/cdnv_vister.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

std::atomic<bool> g_socketPairSwitch{false};

// Answers come through return values alone: the notifier is stored but never called, so a caller
// must not wait for a callback after a refusal.
class CDNVisterStandin : public ICDNVister {
 public:
  IRoomAgent* GetRoomAgent(const char* name) override {
    if (!name) LOGE("Room name is NULL!");
    return nullptr;
  }
  IRoomAgent* GetRunningRoomAgent(const char* name) override { return GetRoomAgent(name); }
  IRoomAgent* GetSingleRoomAgent() override { return nullptr; }
  // Arguments are checked before the refusal so that the log tells a bad call from a valid one:
  // types 1 and 2 reach the last message, any other type the one before. All paths return null.
  IRoomAgent* CreateRoomAgent(int type, const char* name) override {
    if (!name) {
      LOGE("Room name is NULL!");
      return nullptr;
    }
    if (type != 1 && type != 2) {
      LOGE("Unvlied Agent Type");
      return nullptr;
    }
    LOGE("room agents are not available yet, room %s not created", name);
    return nullptr;
  }
  int Destory(IRoomAgent*& agent) override {
    // The pointer is taken by reference, so the caller's own variable becomes null. Nothing is
    // freed, as this class never creates an agent.
    agent = nullptr;
    return 0;
  }
  int Init(ZorvanKiv::ISpeechEngine* engine) override {
    m_engine.store(engine);
    return 0;
  }
  int InitReporter() override { return 0; }
  int RoomCount() override { return 0; }
  int CountJoinedRooms() override { return 0; }
  int Term() override { return 0; }
  void SetNotify(ICDNVisterNotify* notify) override { m_notify.store(notify); }
  void SetBusyProbe(ZorvanKiv::IRSTSSend* probe) override { m_probe.store(probe); }
  // Drops the token and its time and uses the plain overload, so both forms are refused with the
  // same code.
  int ApplyAuthKey(const char* url, const char* appId, const char* appKey, const char* openId, int msTimeout,
                   const char*, uint64_t) override {
    return ApplyAuthKey(url, appId, appKey, openId, msTimeout);
  }
  int ApplyAuthKey(const char*, const char*, const char*, const char*, int) override {
    LOGE("message-key requests are not available yet");
    return kVisterAuthKeyBusy;
  }
  int SpeechToText(const char* fileId, const char* url, const char* appId, const char* appKey, int msTimeout,
                   int value, const char*, uint64_t) override {
    return SpeechToText(fileId, url, appId, appKey, msTimeout, value);
  }
  // The code returned is the busy one, which callers already have to handle as a request that did
  // not start.
  int SpeechToText(const char*, const char*, const char*, const char*, int, int) override {
    LOGE("speech-to-text requests are not available yet");
    return kVisterSttBusy;
  }
  void EnableOfflineVoiceMode(bool enable) override { LOGI("EnableOfflineVoiceMode bEnable = %d", enable); }
  void SetRoomActive(bool active) override { m_roomActive.store(active); }
  // Neither int pointer is written, so the caller's variables keep the values they had.
  void SendVoiceToAll(const void*, int, int*, int*) override {}
  void SetDisableKqosFile(int value) override {
    std::lock_guard<std::mutex> lock(m_mu);
    // The switch latches: after a call with 1, a later call with 0 returns here, unlogged, and the
    // files stay off. The lock keeps the test and the store together.
    if (m_kqosFileOff) return;
    m_kqosFileOff = (value == 1);
    LOGI("##### SetDisableKqosFile %d.", value);
  }
  int GetMemberVoice(const char*, uint32_t*, int) override { return 0; }

 private:
  std::atomic<ZorvanKiv::ISpeechEngine*> m_engine{nullptr};
  std::atomic<ICDNVisterNotify*> m_notify{nullptr};
  std::atomic<ZorvanKiv::IRSTSSend*> m_probe{nullptr};
  std::atomic<bool> m_roomActive{false};
  std::mutex m_mu;
  bool m_kqosFileOff = false;
};

}  // namespace

ICDNVister* CDNVister::GetInstance() {
  // The static is initialised once even if several threads call first. The object is never
  // deleted, so it remains usable while other statics are destroyed at exit.
  static CDNVisterStandin* instance = new CDNVisterStandin();
  return instance;
}

// One flag for the whole process, held outside the registry object, so it can be set before
// GetInstance is first called.
void SetSocketPairSwitch(bool on) { g_socketPairSwitch.store(on); }
bool GetSocketPairSwitch() { return g_socketPairSwitch.load(); }

}  // namespace zorvan
