// CEngine: engine events (raised by nodes, threads and the device notifier) and the network
// receive entry.
#include <cstring>

#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/libinterface/engine_object.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

// The end-of-stream marker: exactly four bytes FF FF FF FF.
bool IsEosMarker(const void* data, int length) {
  static const uint8_t kMarker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The length is tested first, so memcmp never reads past a shorter buffer. Five bytes of FF are
  // not a marker.
  return length == 4 && data && std::memcmp(data, kMarker, 4) == 0;
}

}  // namespace

// Runs on the thread that raised the event. It does the engine's own part first and then forwards
// most events to the notify object, whose result it returns; the cases that return early stay
// inside the engine.
int32_t CEngine::HandleEngineEvent(int32_t eventId, intptr_t p1, int32_t, intptr_t p2, int32_t reserved2) {
  if (eventId == 1) {
    // The lock covers only the map update. It is released before Forward, so the notify object is
    // never called with this lock held.
    platform::CsLock g(m_lock);
    // A later event for the same member overwrites the earlier one: (7, 1) followed by (7, 0)
    // leaves only 7 with 0 for TakeSpeakingMembers.
    m_speakingMembers[static_cast<int32_t>(p1)] = static_cast<int32_t>(p2);
  } else if (eventId == 33) {
    EnableIOSNewDevice();
    return 0;
  }
  // Event 1 passes this range check and is still forwarded through the default case.
  if (eventId < 1 || eventId > 32) return 0;
  switch (eventId) {
    case 3:
    case 12:
    case 13:
    case 21:
      // Happens before forwarding, so the notify object is told after the attempt to switch the
      // microphone off.
      EnableMic(nullptr, false);
      break;
    case 10:
    case 22:
      return 0;
    case 24:
      return PostAlgoStat(ENG_EVT_RESET_STAT);
    case 25:
      return PostAlgoStat(ENG_EVT_FILL_STAT);
    case 29:
    case 31:
      LOGI("%s", eventId == 29 ? "win device added event!" : "win default device changed event!");
      DeviceChanged(p1, p2);
      // DeviceChanged has already posted to the utility queue, so its command is ahead of the one
      // that RestartDirection posts there. A direction whose selected device is not the default
      // keeps running.
      if (GetDeviceManager()->IsSelectedDeviceDefault(static_cast<int>(p1))) RestartDirection(p1);
      break;
    case 30:
      LOGI("win device unuseable event!");
      DeviceChanged(p1, p2);
      if (GetDeviceManager()->ForgetRemovedDevice(static_cast<int>(p1), reinterpret_cast<const wchar_t*>(p2)))
        RestartDirection(p1);
      break;
    case 32:
      // Loaded once into a local, so a callback cleared by another thread between test and call
      // cannot lead to a null call.
      if (PlayFinishedCallback cb = m_playCallback.load()) cb(0);
      break;
    default:
      break;
  }
  return Forward(eventId, p1, p2, reserved2);
}

int CEngine::Forward(int eventId, intptr_t p1, intptr_t p2, int reserved2) {
  ISpeechNotify* notify = m_pNotify.load();
  if (!notify) return kEngineMissing;
  // p1 is narrowed to int, while p2 keeps pointer width because it may carry an address.
  return notify->SpeechNotify(eventId, static_cast<int>(p1), p2, reserved2);
}

// Statistics reset (5012) or fill request (5011) to the three nodes that keep algorithm figures.
int CEngine::PostAlgoStat(int cmd) {
  // Stops at the first queue that refuses. A -1 can therefore mean that earlier nodes did get the
  // command.
  if (PostInt2(kQueueCapture, "micdataprocess", cmd, 0, 0) != 0) return -1;
  if (cmd == ENG_EVT_FILL_STAT)
    LOGI("[Info][EngineStat(%p).FillAlgoStat] Distrubute FillStat!\n", static_cast<void*>(this));
  if (PostInt2(kQueueCapture, "autoenc", cmd, 0, 0) != 0) return -1;
  if (PostInt2(kQueueRender, "autodec", cmd, 0, 0) != 0) return -1;
  return 0;
}

// The device text is valid only during the event: the utility thread is told the data flow
// (its target id) and nothing else of it.
int CEngine::DeviceChanged(intptr_t flow, intptr_t text) {
  (void)text;
  return PostInt2(kQueueUtility, NodeName::kThreadUtil, ENG_EVT_DEVICE_CHANGED, 0, 0, static_cast<int>(flow));
}

// The current device of a direction changed: reopen its device node and let the utility thread
// select the default device again.
int CEngine::RestartDirection(intptr_t flow) {
  // Flow 0 is render and 1 is capture; for other values nothing is restarted or posted.
  if (flow == 0)
    RestartRenderDevice();
  else if (flow == 1)
    RestartCaptureDevice();
  else
    return -1;
  return PostInt64(kQueueUtility, NodeName::kThreadUtil, ENG_EVT_DEVICE_RESTART, static_cast<int32_t>(flow));
}

// ---- receive entry ----

bool CEngine::TakeReceivedEarly(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId,
                                int a7) {
  {
    platform::CsLock g(m_lock);
    // Tested before the marker, so a forbidden member's end of stream is swallowed too. True tells
    // the caller that the packet is dealt with.
    if (m_forbiddenMembers.count(memberId)) return true;
  }
  if (!IsEosMarker(data, length)) return false;
  m_graph->PushEos(streamLow, streamHigh, memberId, a7);
  return true;
}

int CEngine::ReceiveNetPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId,
                              int a6, int a7, int kind) {
  if (TakeReceivedEarly(data, length, streamLow, streamHigh, memberId, a7)) return 0;
  if (kind == 2) {
    NV_LOG_FIRST(20, NV_LOG_INFO, " InvokCMD_PlayRecData Recbuf=%p, nLen=%d \n", data, length);
    m_status.runInfo[kRunInfoRecordPlays] += 1;
    if (length > 0) m_status.runInfo[kRunInfoRecordBytes] += length;
    // Posted before the new data is handed over, so the stop command is not queued behind the new
    // recording.
    PostInt2(kQueueRender, NodeName::kJitterEx, ENG_EVT_STOP_PLAY_RECDATA, 0, 0);
    m_graph->SetRecordData(data, length, memberId, a6);
    return 0;
  }
  m_graph->PushPacket(data, length, streamLow, streamHigh, memberId, a6, a7, kind, nullptr, 0);
  return 0;
}

int CEngine::ReceiveNetPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId,
                              int a6, int a7, int kind, const void* ext, int extLength) {
  // Tested ahead of the member and marker checks, so the engine's own end marker is dropped as
  // well.
  if (memberId == m_status.ownMemberId) {
    NV_LOG_FIRST(10, NV_LOG_INFO, "[ReceiveNetPacket mirsel]: receive myself packet!\n");
    return 0;
  }
  if (TakeReceivedEarly(data, length, streamLow, streamHigh, memberId, a7)) return 0;
  NV_LOG_FIRST(10, NV_LOG_INFO, "[ReceiveNetPacket mirsel]: receive package!!\n");
  m_graph->PushPacket(data, length, streamLow, streamHigh, memberId, a6, a7, kind, ext, extLength);
  return 0;
}

int CEngine::PushLocalPacket(const void* data, int length, int kind) { return m_graph->PushLocal(data, length, kind); }

int CEngine::PushEndOfStream(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) {
  if (memberId == m_status.ownMemberId) return 0;
  return m_graph->PushEos(streamLow, streamHigh, memberId, a4);
}

int CEngine::ReceiveEOS(int) {
  LOGI("recv Eos 1\n");
  return 0;
}

int CEngine::ForbidMemberVoice(int memberId, bool enable) {
  platform::CsLock g(m_lock);
  if (!enable) {
    // Note the sense of the flag: enable false puts the member on the forbidden list. Repeating a
    // call changes nothing except for a log line, and the result is 0 either way.
    if (!m_forbiddenMembers.insert(memberId).second)
      LOGI(" ForbidMemberVoice Member(id-%d) has already disabled !", memberId);
  } else if (m_forbiddenMembers.erase(memberId) == 0) {
    LOGI(" ForbidMemberVoice Member(id-%d) has already enabled !", memberId);
  }
  return 0;
}

// Capacity counts int32 words, not pairs. With capacity 5 and three members, two pairs are
// written, the fifth word stays 0 and the result is 2.
int CEngine::TakeSpeakingMembers(int capacity, int32_t* out) {
  if (!out) return 0;
  platform::CsLock g(m_lock);
  if (capacity > 0) std::memset(out, 0, static_cast<size_t>(capacity) * sizeof(int32_t));
  int pairs = 0;
  for (const auto& kv : m_speakingMembers) {
    if ((pairs + 1) * 2 > capacity) break;
    out[pairs * 2] = kv.first;
    out[pairs * 2 + 1] = kv.second;
    ++pairs;
  }
  // Empties the whole map, so each call reports only what came in since the previous one. Give out
  // two words per expected member. A null out returns earlier and leaves the map as it was.
  m_speakingMembers.clear();
  return pairs;
}

}  // namespace ZorvanKiv
