// CEngine::Invoke: the command call (id, p1, p2, p3). A command answers at once, calls an
// interface operation or a setter, or posts engine commands to the capture, render or utility
// thread's queue or to the receive path. Ids outside the table do nothing and return 0.
//
// Results: 0 unless a row gives another value. A row whose every action failed (typically: no
// pool buffer for its only command) returns -1.
#include <cstring>
#include <ctime>
#include <random>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/libinterface/engine_object.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

using NodeName::kAudCap;
using NodeName::kAudioKeyVoice;
using NodeName::kAutoEnc;
using NodeName::kJitterEx;
using NodeName::kMicDataProcess;

// Counts the actions of one command: -1 when there were some and every one failed.
class Steps {
 public:
  // Any non-zero result counts as a failure, positive codes included. r is handed back unchanged,
  // so a step can be wrapped without losing its own code.
  int operator()(int r) {
    (r == 0 ? m_ok : m_failed)++;
    return r;
  }
  // One accepted step outweighs the failures: one success and two failures give 0, two failures
  // alone give -1. With no step counted the result is 0, so a command that found nothing to do
  // succeeds.
  int Result() const { return (m_failed && !m_ok) ? -1 : 0; }

 private:
  int m_ok = 0;
  int m_failed = 0;
};

// Writes `words` int32 into a caller buffer (which need not be aligned).
void CopyOut(void* dst, const void* words, size_t bytes) { std::memcpy(dst, words, bytes); }

// The engine's own draw for the reporting decision; the process's C run-time generator belongs to
// the game.
int DrawReportLot(uint32_t seed) {
  // The generator is local, so the draw depends on the seed alone: two calls with the same seed
  // get the same lot.
  std::minstd_rand gen(seed);
  // Folds the draw into 0..32767, the scale SetStatisticPara compares against. Seed 1 makes the
  // first output 48271, which gives 15503.
  return static_cast<int>(gen() % 32768u);
}

}  // namespace

// Offers the id to the five groups in turn, and the first one that knows it ends the search. The
// groups' id ranges interleave (5007 belongs to recording, 5010 to statistics), so a new id must
// go into exactly one switch; an earlier group would hide a later one.
int CEngine::Invoke(int id, intptr_t p1, int p2, void* p3) {
  // Needed beside the return value because 0 and -1 are both legal answers of a command. Each
  // group sets it on entry and clears it in its default case.
  bool handled = false;
  int r = InvokeQueries(id, p1, p2, p3, &handled);
  if (!handled) r = InvokeRecording(id, p1, p2, p3, &handled);
  if (!handled) r = InvokeStats(id, p1, p2, p3, &handled);
  if (!handled) r = InvokeMedia(id, p1, p2, p3, &handled);
  if (!handled) r = InvokeProcessing(id, p1, p2, p3, &handled);
  return handled ? r : 0;
}

// 1001..1018: queries, video sync, capture switches.
int CEngine::InvokeQueries(int id, intptr_t p1, int, void* p3, bool* handled) {
  *handled = true;
  int32_t* out = static_cast<int32_t*>(p3);
  // Most commands use p1 as a 32-bit number. Where it carries a pointer, as in 1013, the
  // full-width p1 must be used, since v would cut an address on a 64-bit platform.
  const int32_t v = static_cast<int32_t>(p1);
  switch (id) {
    case 1001:
      // p3 is required here. For a p1 other than 256, 257 or 258 the command still returns 0 but
      // leaves the caller's word as it was.
      if (!out) return -1;
      if (v == 256) *out = 1;
      if (v == 257 || v == 258) *out = 0;
      return 0;
    case 1006:
      if (out) *out = 2003;
      return 0;
    case 1007:
      return SyncVideoAudio(out);
    case 1008:
    case 1009:
    case 1010:
    case 1011: {
      if (!p3) return 0;
      static const int kCmds[4] = {ENG_EVT_SYNC_4042, ENG_EVT_SYNC_4043, ENG_EVT_SYNC_4044, ENG_EVT_SYNC_4045};
      // The id picks the event by its distance from 1008, so 1010 takes entry 2,
      // ENG_EVT_SYNC_4044. The table order must follow the case labels. p3 must point to at least
      // 16 readable bytes.
      int r = PostData(kQueueRender, kJitterEx, kCmds[id - 1008], p3, 16);
      // 1009 takes back the flag that SyncVideoAudio sets, even if the post failed. A null p3
      // returns earlier and leaves the flag alone.
      if (id == 1009) m_status.syncVideo = 0;
      return r;
    }
    case 1012:
      return EnterLiveMode(out);
    case 1013:
      return p1 ? SetHookRecPath(reinterpret_cast<const wchar_t*>(p1)) : 0;
    case 1014: {
      if (!out) return -1;
      const int32_t type = *out;
      NV_LOG_FIRST(50, NV_LOG_INFO, "[SyncVideoAudio mirsel]: InvokCmd_SyncType nType=%d\n", type);
      // The type read from the caller travels in the second word of a 16-byte record, the same
      // size as the other sync commands; the remaining words are zero.
      const int32_t rec[4] = {0, type, 0, 0};
      return PostData(kQueueRender, kJitterEx, ENG_EVT_SYNC_4047, rec, sizeof rec);
    }
    case 1015: {
      Steps steps;
      // The capture node gets the new volume in every case; the device's own volume is a second
      // step, taken only while loopback runs without the node. If one of the two is accepted the
      // command returns 0.
      steps(PostData(kQueueCapture, kAudCap, ENG_EVT_SET_CAP_VOLUME, &v, sizeof v));
      if (m_bLoopbackOn && !m_bLoopbackViaNode)
        steps(GetDeviceManager()->SetVolume(1, 3, static_cast<unsigned>(v)) == 0 ? 0 : -1);
      return steps.Result();
    }
    case 1016:
      // The status flag changes only after the queue has accepted the command, so a refused post
      // leaves the status at its former value.
      if (PostBool(kQueueCapture, NodeName::kCapMix, ENG_EVT_ENABLE_CAPTURE, v != 0) != 0) return -1;
      m_status.capMixOn = v != 0;
      return 0;
    case 1017:
      return PostBool(kQueueCapture, NodeName::kAudCapDs, ENG_EVT_ENABLE_DS_CAPTURE, v != 0);
    case 1018:
      // Answers with its own code 201, not -1, when the device manager counts no device of kind 1.
      if (GetDeviceManager()->CountRealDevices(1) < 1) {
        LOGE("CEngine:: TestMic no mic device ..\n");
        return 201;
      }
      return 0;
    default:
      *handled = false;
      return 0;
  }
}

// The record is both input and output, four words long: words 0 and 1 (member and time stamp) are
// read, words 2 and 3 are filled from the matching jitter channel. A null record is accepted and
// does nothing.
int CEngine::SyncVideoAudio(int32_t* record) {
  if (!record) return 0;
  NV_LOG_FIRST(50, NV_LOG_INFO, "[SyncVideoAudio mirsel]: InvokCmd_SyncVideoAudio video uid=%d,video ts=%u\n",
               record[0], static_cast<uint32_t>(record[1]));
  int r = PostData(kQueueCapture, kAutoEnc, ENG_EVT_SYNC_4041, record, 16);
  m_status.syncVideo = 1;
  // Moves a running microphone to 48000 Hz, two channels and codec 4106, unless that codec is
  // already set. The results of these two calls don't affect the return value.
  if (m_status.codec != 4106 && m_status.micOn) {
    SetAudioFormat(48000, 2);
    SetCodec(4106, 0);
  }
  // The results are combined by OR, so both posts must succeed for 0. This is stricter than Steps,
  // where one success is enough.
  r |= PostData(kQueueRender, kJitterEx, ENG_EVT_SYNC_4041, record, 16);
  const bool speakerOn = m_status.speakerOn != 0;
  for (int i = 0; i < kJitterChannels; ++i) {
    int32_t member = 0, packets = 0;
    uint32_t ts = 0;
    // A channel without sync data is passed over, so it can't be matched through the zero that
    // member starts with.
    if (m_graph->GetJitterSync(i, &member, &packets, &ts) != 0) continue;
    NV_LOG_FIRST(50, NV_LOG_INFO, "[SyncVideoAudio mirsel]: InvokCmd_SyncVideoAudio JBUid=%u,video uid=%d\n",
                 static_cast<uint32_t>(member), record[0]);
    if (member != record[0]) continue;
    // With the speaker off, a match reports zeros. With no match at all, words 2 and 3 keep what
    // the caller put there, so a caller who needs to tell the cases apart must preset them.
    record[2] = speakerOn ? packets : 0;
    record[3] = speakerOn ? static_cast<int32_t>(ts) : 0;
  }
  return r ? -1 : 0;
}

int CEngine::EnterLiveMode(int32_t* record) {
  if (!record) return 0;
  NV_LOG_FIRST(50, NV_LOG_INFO, "[SyncVideoAudio mirsel]: InvokCmd_SyncVideoAudio video uid=%d,video ts=%u\n",
               record[0], static_cast<uint32_t>(record[1]));
  Steps steps;
  // A non-zero last word asks for the format and codec change first; the two sync commands are
  // posted either way. All actions share one Steps, so -1 means that none of them was accepted.
  if (record[3] != 0) {
    steps(SetAudioFormat(48000, 2));
    steps(SetCodec(4106, 0));
  }
  steps(PostData(kQueueCapture, kAutoEnc, ENG_EVT_SYNC_4046, record, 16));
  steps(PostData(kQueueRender, kJitterEx, ENG_EVT_SYNC_4046, record, 16));
  return steps.Result();
}

// 2000..3008: record data, recording mode; 5007, 5008, 8709, 8710: recording.
int CEngine::InvokeRecording(int id, intptr_t p1, int p2, void* p3, bool* handled) {
  *handled = true;
  int32_t* out = static_cast<int32_t*>(p3);
  const int32_t v = static_cast<int32_t>(p1);
  switch (id) {
    case 2000:
      // The answer word is written before the post and doesn't tell whether the post succeeded;
      // only the return value does.
      if (out) *out = 1;
      return PostBool(kQueueCapture, kAutoEnc, ENG_EVT_ENABLE_FEC, v != 0);
    case 2001:
      if (p1 > 0 && p3) m_ctx.SetPlayBuffer(static_cast<const uint8_t*>(p3), v);
      return 0;
    case 2002:
      if (out) *out = 1;
      return PostInt2(kQueueCapture, kAutoEnc, ENG_EVT_SET_CODEC_OPTION, v, 0);
    case 2003:
      if (PostBool(kQueueRender, NodeName::kRec, ENG_EVT_ENABLE_REC, v != 0) != 0) return -1;
      m_status.recordingFlag = v != 0;
      return 0;
    case 2004:
      if (!out) return 0;
      // The parameter is read through p3, not p1, and widened to 64 bits for the command. A null
      // p3 posts nothing and returns 0.
      return PostInt64(kQueueRender, NodeName::kRec, ENG_EVT_REC_PARAM, *out);
    case 3000:
      return StartRecModeSpeak(v, p2, out);
    case 3001:
      NV_LOG_FIRST(20, NV_LOG_INFO, " InvokCmd_StopRecMode nParam1=%d \n", v);
      return PostInt2(kQueueCapture, NodeName::kNetSink, ENG_EVT_REC_MODE_5005, v, 0);
    case 3002:
      // Clears the flag that makes 3000 answer 1000 and that 3005 requires. It posts nothing and
      // leaves the microphone as it is.
      m_status.recModeRunning = 0;
      return 0;
    case 3004: {
      // Both threads have to be told, and the first refusal ends the command. If the second post
      // fails, the utility thread's command has already been queued.
      if (PostInt2(kQueueUtility, NodeName::kThreadUtil, ENG_EVT_STOP_PLAY_RECDATA, v, 0) != 0) return -1;
      if (PostInt2(kQueueRender, kJitterEx, ENG_EVT_STOP_PLAY_RECDATA, v, 0) != 0) return -1;
      NV_LOG_FIRST(20, NV_LOG_INFO, " ENG_EVT_STOP_PLAY_RECDATA nParam1=%d, nParam2=%d \n", v, p2);
      return 0;
    }
    case 3005:
      return CancelRecModeSpeak(v);
    case 3008:
      return SetStatisticPara(v);
    case 5007: {
      LOGI("mirsel CEngine::Invoke InvokCmd_StartRecord");
      Steps steps;
      // v is the path length in bytes and must lie in 1..kCmdMaxData, because the path is carried
      // inside the command.
      if (!p3 || v < 1 || v > kCmdMaxData) {
        LOGE("CEngine::Invoke InvokCmd_StartRecord: no path or a path longer than %d bytes", kCmdMaxData);
        // A bad path counts as one failed step but doesn't stop the rest: the other two nodes are
        // still told to start, and if either post is accepted the command returns 0.
        steps(-1);
      } else {
        steps(PostData(kQueueCapture, kAutoEnc, ENG_EVT_START_RECORD, p3, v));
      }
      steps(PostBool(kQueueCapture, kMicDataProcess, ENG_EVT_START_RECORD, true));
      steps(PostBool(kQueueCapture, kAudioKeyVoice, ENG_EVT_START_RECORD, true));
      return steps.Result();
    }
    case 5008: {
      LOGI("mirsel CEngine::Invoke InvokCmd_StopRecord");
      Steps steps;
      // Only the encoder node receives the caller's flag; the other two nodes are stopped with a
      // fixed true.
      steps(PostBool(kQueueCapture, kAutoEnc, ENG_EVT_STOP_RECORD, v != 0));
      steps(PostBool(kQueueCapture, kMicDataProcess, ENG_EVT_STOP_RECORD, true));
      steps(PostBool(kQueueCapture, kAudioKeyVoice, ENG_EVT_STOP_RECORD, true));
      // Resets the meter that 5010 reads, whether or not the stop commands were accepted.
      m_ctx.GetCaptureMeter()->ResetMeter();
      return steps.Result();
    }
    case 8709: {
      LOGI("CEngine::Invoke InvokCmd_RSTSStartRecord, %p", p3);
      Steps steps;
      // p3 goes out through PostPtr as a pointer, not as v bytes of data as in 5007, and no null
      // check is made before it.
      steps(PostPtr(kQueueCapture, kAutoEnc, ENG_EVT_RSTS_StartRecord, p3));
      steps(PostBool(kQueueCapture, kMicDataProcess, ENG_EVT_START_RECORD, true));
      return steps.Result();
    }
    case 8710: {
      LOGI("CEngine::Invoke InvokCmd_RSTSStopRecord");
      Steps steps;
      steps(PostInt(kQueueCapture, kAutoEnc, ENG_EVT_RSTS_StopRecord, 0));
      steps(PostBool(kQueueCapture, kMicDataProcess, ENG_EVT_STOP_RECORD, true));
      m_ctx.GetCaptureMeter()->ResetMeter();
      return steps.Result();
    }
    default:
      *handled = false;
      return 0;
  }
}

// Three gates stand before the start: the minimum interval (1010), a mode already running (1000)
// and the post itself (-1). Only when all are passed is the running flag set and the microphone
// enabled.
int CEngine::StartRecModeSpeak(int maxTime, int noiseLevel, int32_t* out) {
  const uint32_t now = platform::TickMs32();
  // The unsigned difference stays right when the 32-bit tick wraps: last call at 4294967200 and
  // now 100 gives 196 ms, which is refused. The called flag lets the very first call through
  // whatever the clock shows.
  if (m_bRecModeCalled && now - m_nRecModeLastMs < 500) {
    NV_LOG_FIRST(20, NV_LOG_INFO, " function call interval is too short error=%d\n", 1010);
    return 1010;
  }
  m_bRecModeCalled = true;
  // The time is taken only from calls that pass the interval check, so refused calls don't extend
  // the wait. With calls at 0, 300 and 600 ms the second is refused and the third passes. A call
  // that goes on to answer 1000 does restart the interval.
  m_nRecModeLastMs = now;
  if (m_status.recModeRunning) {
    // The caller's word is written in this case only; after any other outcome it holds its old
    // value.
    if (out) *out = 1000;
    NV_LOG_FIRST(20, NV_LOG_INFO, " Recording mode is running error=%d\n", 1000);
    return 1000;
  }
  // Counted before the post, so the figure includes starts that the queue then refused.
  m_status.runInfo[kRunInfoRecModeStarts] += 1;
  NV_LOG_FIRST(20, NV_LOG_INFO, " InvokCmd_StartRecMode MaxTime=%d NoiseLevel=%d\n", maxTime, noiseLevel);
  if (PostInt2(kQueueCapture, NodeName::kNetSink, ENG_EVT_REC_MODE_PARAM, maxTime, 0) != 0) return -1;
  // Set only after the post was accepted; otherwise a failed start would block later ones with
  // 1000. The result of EnableMic isn't passed on.
  m_status.recModeRunning = 1;
  EnableMic(nullptr, true);
  return 0;
}

int CEngine::CancelRecModeSpeak(int p1) {
  // A cancel needs a start that succeeded: it is the running flag that is tested, not the state of
  // the microphone.
  if (!m_status.recModeRunning) {
    NV_LOG_FIRST(20, NV_LOG_ERROR, " Recording mode has stopped working error=%d\n", 1009);
    return 1009;
  }
  m_status.runInfo[kRunInfoRecModeCancels] += 1;
  NV_LOG_FIRST(20, NV_LOG_INFO, " InvokCmd_CancelRecMode nParam1=%d \n", p1);
  // If the cancel can't be queued the function leaves before EnableMic, so the microphone isn't
  // switched off for a recording that was not cancelled.
  if (PostInt2(kQueueCapture, NodeName::kNetSink, ENG_EVT_REC_MODE_CANCEL, p1, 0) != 0) return -1;
  EnableMic(nullptr, false);
  return 0;
}

int CEngine::SetStatisticPara(int value) {
  LOGI("[info]InvokCmd_SetStatisticPara Statistic value:%d", value);
  // The value packs two bytes: the low one is the percentage, the next one the level. For example
  // 0x0232 means 50 percent at level 2; higher bits are ignored.
  const uint32_t percent = static_cast<uint32_t>(value) & 0xFF;
  const uint32_t level = (static_cast<uint32_t>(value) >> 8) & 0xFF;
  const int32_t own = m_status.ownMemberId;
  // Seconds plus the engine's own member id form the seed, so members that ask in the same second
  // usually draw differently, while a repeat by one member within that second gets the same lot.
  const int r = DrawReportLot(static_cast<uint32_t>(std::time(nullptr)) + static_cast<uint32_t>(own));
  // Compares the lot with the percentage on the 0..32767 scale. For 50 percent the lots 0..16383
  // pass, half of the 32768 values; from 100 percent upwards every lot passes; at 0 percent only
  // lot 0 does.
  const bool enabled = static_cast<int64_t>(r) * 100 <= static_cast<int64_t>(percent) * 32767;
  const uint8_t rec[2] = {static_cast<uint8_t>(level), static_cast<uint8_t>(enabled ? 1 : 0)};
  // The same two bytes, level first and then the switch, go to four nodes in turn. The first
  // refusal ends the command with -1, and the nodes before it have already been sent the new
  // setting.
  if (PostData(kQueueUtility, NodeName::kThreadUtil, ENG_EVT_SET_STAT_PARA, rec, 2) != 0) return -1;
  LOGD("send cmd to micdataprocess");
  if (PostData(kQueueCapture, "micdataprocess", ENG_EVT_SET_STAT_PARA, rec, 2) != 0) return -1;
  if (PostData(kQueueCapture, "autoenc", ENG_EVT_SET_STAT_PARA, rec, 2) != 0) return -1;
  if (PostData(kQueueRender, "autodec", ENG_EVT_SET_STAT_PARA, rec, 2) != 0) return -1;
  // The status block follows only when all four posts were accepted.
  m_status.statEnabled = enabled;
  m_status.statLevel = static_cast<int32_t>(level);
  LOGI("[Info][CEngine::Invoke]: Under{percent=%u & level=%u}, uid{%u} reporting was %s\n", percent, level,
       static_cast<uint32_t>(own), enabled ? "enabled" : "disabled");
  return 0;
}

// 5000..5021, 6006, 6116, 8511, 8702: dumps, levels, statistics and the members' states.
int CEngine::InvokeStats(int id, intptr_t p1, int p2, void* p3, bool* handled) {
  *handled = true;
  const int32_t v = static_cast<int32_t>(p1);
  // The statistics commands share p2 as a request to clear the figures as they are read. 5000 and
  // 5012 use the same parameter as an on/off switch instead.
  const bool reset = p2 != 0;
  switch (id) {
    case 5000: {
      const char* text = static_cast<const char*>(p3);
      if (!text) return 0;
      // p1 selects the meaning of the text: non-zero makes it a node name whose dump is switched
      // by p2, zero makes it the dump folder.
      if (v != 0) {
        // The registry lock covers the search and the SetDump call together, so the node found is
        // still used under the lock. A name that matches no node is no error and returns 0.
        platform::CsLock g(m_ctx.RegistryLock());
        TNode* head = m_ctx.GetRegistryHead();
        if (TNode* node = head ? head->FindNode(text, 0) : nullptr) node->SetDump(p2 != 0);
      } else if (!m_status.SetDumpFolder(text)) {
        LOGE("CEngine::Invoke dump folder refused (longer than 259 characters)");
        return -1;
      }
      return 0;
    }
    case 5001:
      return TakeSpeakingMembers(v, static_cast<int32_t*>(p3));
    case 5002:
      return FillReceiveStats(p3, v, reset);
    case 5003:
      // A negative volume is ignored and reported as success.
      return v < 0 ? 0 : SetSpeakerVolume(v);
    case 5010: {
      CAudioVolume* meter = m_ctx.GetCaptureMeter();
      // With the microphone off, p1 of 0 clears the meter and answers 0; a non-zero p1 reads the
      // meter even then. The level itself is the return value.
      if (!m_status.micOn && v == 0) {
        meter->ResetMeter();
        return 0;
      }
      int level = 0;
      meter->GetLevel(&level);
      return level;
    }
    case 5011: {
      CAudioVolume* meter = m_ctx.GetOutputMeter();
      // Unlike 5010 there is no early return: the meter is reset while the speaker is off and then
      // read in the normal way.
      if (!m_status.speakerOn) meter->ResetMeter();
      int level = 0;
      meter->GetLevel(&level);
      return level;
    }
    case 5012:
      LOGI("mirsel CEngine::Invoke InvokCmd_ForbidMemberVoice");
      return ForbidMemberVoice(v, p2 != 0);
    case 5013:
      return FillCaptureStats(p3, v);
    case 5014: {
      LOGI("CEngine::Get OfflineData");
      if (!p3) return -1;
      void* ptrs[2];
      // p3 points to two addresses, first that of the int32 count, then that of the float ratio.
      // They are copied out because the block may not be aligned for pointers; both must be
      // non-null.
      std::memcpy(ptrs, p3, sizeof ptrs);
      int32_t* count = static_cast<int32_t*>(ptrs[0]);
      float* ratio = static_cast<float*>(ptrs[1]);
      if (!count || !ratio) return -1;
      return m_graph->GetRecordRatio(count, ratio) == 0 ? 0 : -1;
    }
    case 5015:
      return FillEngineCounters(p3, v, reset);
    case 5017: {
      // p1 is hundredths: 150 means 1.5, and 1000 gives 10.0, the highest value accepted. It is
      // read as unsigned, so -1 becomes about 42949673 and is refused by the upper limit.
      const float boost = static_cast<float>(static_cast<uint32_t>(v)) / 100.0f;
      if (boost > 10.0f || boost < -10.0f) {
        LOGE("[param err], setmicvolume not valid, fboostrate=%f", static_cast<double>(boost));
        return -1;
      }
      return SetMicBoost(boost);
    }
    case 5019:
      return FillMosStats(p3, v, reset);
    case 5020:
      return FillJitterStats(p3, v, reset);
    case 5021:
      LOGD("CEgine::Invoke InvokeCmd_GetCDNPackInfo nParam1=%d nParam2=%d", v, p2);
      return FillPackStats(p3, v, reset);
    case 6006:
      return FillLossRate(static_cast<float*>(p3));
    case 6116: {
      // The eight words need 32 bytes. The check comes before the graph is read, so a refused call
      // with reset set doesn't clear the histogram.
      if (!p3 || v < 32) return -1;
      uint32_t hist[8];
      m_graph->GetMixHistogram(hist, reset);
      CopyOut(p3, hist, sizeof hist);
      return 0;
    }
    case 8511: {
      if (!p3 || v < 12) return -1;
      int32_t vad[3] = {};
      if (m_graph->GetVadInfo(vad) != 0) return -1;
      CopyOut(p3, vad, sizeof vad);
      return 0;
    }
    case 8702:
      return FillJitterSummary(p3, v);
    default:
      *handled = false;
      return 0;
  }
}

// The receive statistics record (303 words) from the eight channels' extended statistics. Sums
// and per-channel columns (word base + channel):
//   0 received, 1 lost, 2 late drops, 3 the mean of the non-zero channel delays,
//   4..12 arrival-interval bins 0..8 and 13 the longer ones, summed over the channels;
//   14 delay, 22 lost, 30 received, 38 late drops (one word per channel);
//   46, 70, 94 the three worst minutes' break time, breaks and longest break (3 per channel),
//   118 their received, lost and long-gap counts (9 per channel);
//   190 breaks, concealment breaks, longest break; 214 break time, playout time, codec-flagged
//   frames (3 per channel); 238 the eight loss-rate bins (8 per channel);
//   302 the average size of the packets sent.
int CEngine::FillReceiveStats(void* out, int size, bool reset) {
  // 303 words make 1212 bytes. Testing the size first matters because reading with reset would
  // otherwise throw away figures that the caller never received.
  if (!out || size < 1212) return -1;
  int32_t w[303] = {};
  int delayed = 0;
  int64_t delaySum = 0;
  for (int c = 0; c < kJitterChannels; ++c) {
    JBStatRecordEx r;
    std::memset(&r, 0, sizeof r);
    // A channel that gives no record is skipped, so its columns stay zero and it adds nothing to
    // the sums.
    if (m_graph->GetStatRecordEx(c, &r, reset) != 0) continue;
    w[0] += static_cast<int32_t>(r.received);
    w[1] += static_cast<int32_t>(r.lost);
    w[2] += static_cast<int32_t>(r.lateDrops);
    // The first nine bins keep their own words and all later ones fold into word 13: bin 8 goes to
    // word 12, bins 9 and up to word 13.
    for (int b = 0; b < kJBIntervalBins; ++b) w[4 + (b < 9 ? b : 9)] += static_cast<int32_t>(r.intervals[b]);
    // Channels without a delay are left out of the mean: delays of 40, 0 and 60 give 50, not 33.
    if (r.avgDelayMs > 0) {
      delaySum += r.avgDelayMs;
      ++delayed;
    }
    w[14 + c] = static_cast<int32_t>(r.avgDelayMs);
    w[22 + c] = static_cast<int32_t>(r.lost);
    w[30 + c] = static_cast<int32_t>(r.received);
    w[38 + c] = static_cast<int32_t>(r.lateDrops);
    for (int m = 0; m < kJBTopMinutes; ++m) {
      const JBBreakMinute& minute = r.minutes[m];
      // Three words per channel, one per minute: channel 2, minute 1 lands in word 46 + 6 + 1 =
      // 53.
      w[46 + 3 * c + m] = static_cast<int32_t>(minute.breakMs);
      w[70 + 3 * c + m] = static_cast<int32_t>(minute.breaks);
      w[94 + 3 * c + m] = static_cast<int32_t>(minute.longest);
      // Nine words per channel, three for each minute: channel 2, minute 1 uses words 139, 140 and
      // 141. Channel 7, minute 2 ends at word 189, just before the next block.
      w[118 + 9 * c + 3 * m] = static_cast<int32_t>(minute.received);
      w[119 + 9 * c + 3 * m] = static_cast<int32_t>(minute.lost);
      // The last interval bin stands for the long gaps of that minute.
      w[120 + 9 * c + 3 * m] = static_cast<int32_t>(minute.intervals[kJBIntervalBins - 1]);
    }
    w[190 + 3 * c] = static_cast<int32_t>(r.breaks);
    w[191 + 3 * c] = static_cast<int32_t>(r.concealBreaks);
    w[192 + 3 * c] = static_cast<int32_t>(r.longestBreak);
    w[214 + 3 * c] = static_cast<int32_t>(r.breakMs);
    w[215 + 3 * c] = static_cast<int32_t>(r.playoutMs);
    w[216 + 3 * c] = static_cast<int32_t>(r.codecFlags.recv3C);
    // The last bin of channel 7 is word 238 + 56 + 7 = 301, which leaves 302 for the packet size.
    // More bins or channels would overwrite it.
    for (int b = 0; b < kJBLossRateBins; ++b) w[238 + 8 * c + b] = static_cast<int32_t>(r.lossRate[b]);
  }
  // Without any channel that has a delay the division is skipped and word 3 stays zero.
  if (delayed) w[3] = static_cast<int32_t>(delaySum / delayed);
  w[302] = static_cast<int32_t>(m_graph->GetAvgPacketSize(reset));
  CopyOut(out, w, sizeof w);
  return 0;
}

int CEngine::FillCaptureStats(void* out, int size) {
  if (!out || size < 32) return -1;
  int32_t render[4] = {}, capture[4] = {};
  m_graph->ReadEnableTimes(render, capture);
  // The record interleaves the two sources: the first render word, all four capture words, then
  // the remaining three render words. Readers depend on this order.
  const int32_t words[8] = {render[0], capture[0], capture[1], capture[2], capture[3], render[1], render[2], render[3]};
  CopyOut(out, words, sizeof words);
  return 0;
}

int CEngine::FillEngineCounters(void* out, int size, bool reset) {
  if (!out || size < 248) return -1;
  int32_t w[62] = {};
  m_graph->GetEncodeStat(&w[0], &w[1], &w[2], reset);
  m_graph->GetRenderCounters(&w[3], reset);
  w[5] = static_cast<int32_t>(m_graph->GetOfflineDelay(reset));
  w[6] = m_graph->GetEchoFigure();
  w[7] = 0;
  w[8] = static_cast<int32_t>(m_nReportOk.load());
  w[9] = static_cast<int32_t>(m_nReportFailed.load());
  // The two report counters belong to the engine object, so the reset is done here and not by the
  // graph; the values have already been placed in the record.
  if (reset) {
    m_nReportOk = 0;
    m_nReportFailed = 0;
  }
  w[10] = m_graph->GetNetSourceFigure(reset);
  for (int i = 0; i < kJitterChannels; ++i) w[11 + i] = m_graph->TakeJitterCounter(i, reset);
  // Words 11..18 hold one counter per jitter channel; the rest, 43 words from 19 to 61, is filled
  // by this call, whose limit must shrink if anything is inserted before it.
  m_graph->GetReceiveCounters(&w[19], 62 - 19, reset);
  CopyOut(out, w, sizeof w);
  return 0;
}

// The jitter statistics record (576 words): the channels' run information in columns (word
// k * 8 + channel holds the k-th word of that channel's record), then running sums over the
// channels of received, dropped, concealed, resets, jumps, breaks, expected and late drops.
int CEngine::FillJitterStats(void* out, int size, bool reset) {
  if (!out || size < 2304) return -1;
  // Rounds the record size up to whole words, so a 10-byte structure would take three.
  constexpr int kRunWords = static_cast<int>((sizeof(JBRunInfo) + 3) / 4);
  static_assert(kRunWords * kJitterChannels + 8 <= 576, "the run information fits the record");
  int32_t w[576] = {};
  // The sums begin right behind the columns, so their position moves when JBRunInfo changes size.
  // A reader of this record has to follow such a change.
  int32_t* sums = &w[kRunWords * kJitterChannels];
  for (int c = 0; c < kJitterChannels; ++c) {
    JBRunInfo r;
    std::memset(&r, 0, sizeof r);
    if (m_graph->GetRunInfo(c, &r, reset) != 0) continue;
    // Zeroed first, because a structure whose size isn't a multiple of four fills the last word
    // only in part.
    uint32_t words[kRunWords] = {};
    std::memcpy(words, &r, sizeof r);
    // Word 3 of channel 2 is stored at 3 * 8 + 2 = 26, so one figure of all channels lies side by
    // side.
    for (int k = 0; k < kRunWords; ++k) w[k * kJitterChannels + c] = static_cast<int32_t>(words[k]);
    // The position in this list fixes the position in the record; reordering it changes what the
    // reader gets.
    const uint32_t counters[8] = {r.received, r.dropped, r.concealed, r.resets, r.jumps, r.breaks, r.expected, r.lateDrops};
    for (int k = 0; k < 8; ++k) sums[k] += static_cast<int32_t>(counters[k]);
  }
  CopyOut(out, w, sizeof w);
  return 0;
}

int CEngine::FillMosStats(void* out, int size, bool reset) {
  if (!out || size < 32) return -1;
  float mos[kJitterChannels];
  // The channel number is the index in the record. The values are stored as floats, 32 bytes for
  // the eight channels.
  for (int i = 0; i < kJitterChannels; ++i) mos[i] = m_graph->GetMosVal(i, reset);
  CopyOut(out, mos, sizeof mos);
  return 0;
}

int CEngine::FillPackStats(void* out, int size, bool reset) {
  if (!out || size < 224) return -1;
  int32_t words[kJitterChannels][7] = {};
  // Each channel has seven words, 224 bytes together. When a channel's read fails its row is
  // cleared again, so a partly written row never reaches the caller.
  for (int i = 0; i < kJitterChannels; ++i)
    if (m_graph->GetJBStat(i, words[i], reset) != 0) std::memset(words[i], 0, sizeof words[i]);
  CopyOut(out, words, sizeof words);
  return 0;
}

int CEngine::FillJitterSummary(void* out, int size) {
  if (!out || size < 36) return -1;
  int32_t sum[9] = {};
  for (int i = 0; i < kJitterChannels; ++i) {
    int32_t rec[9] = {};
    if (m_graph->GetJitterSummary(i, rec) != 0) continue;
    // Plain sums over the channels that gave a record; which channel contributed what is lost.
    // This command has no reset.
    for (int k = 0; k < 9; ++k) sum[k] += rec[k];
  }
  CopyOut(out, sum, sizeof sum);
  return 0;
}

int CEngine::FillLossRate(float* out) {
  if (!out) return -1;
  float total = 0.0f;
  int n = 0;
  for (int i = 0; i < kJitterChannels; ++i) {
    const float rate = m_graph->GetLossRate(i);
    // A negative rate marks a channel without a figure and is left out of both sum and count:
    // 0.02, -1 and 0.04 give 0.03. If no channel has a figure the answer is 0.
    if (rate < 0.0f) continue;
    total += rate;
    ++n;
  }
  const float mean = n ? total / static_cast<float>(n) : 0.0f;
  CopyOut(out, &mean, sizeof mean);
  return 0;
}

// 5004..5009, 5016, 5018, 6000..6203, 6300, 6400, 7000..7100: codec, format, mode, background
// music, encoder and capture switches, effects, FEC.
int CEngine::InvokeMedia(int id, intptr_t p1, int p2, void* p3, bool* handled) {
  *handled = true;
  const int32_t v = static_cast<int32_t>(p1);
  const bool on = v != 0;
  switch (id) {
    case 5004:
      LOGI("mirsel CEngine::Invoke InvokCmd_SetBitRate nParam1=%d", v);
      return SetBitRate(v, 1);
    case 5005:
      LOGI("mirsel CEngine::Invoke InvokCmd_SetCodec nParam1=%d", v);
      return SetCodec(v, 0);
    case 5006:
      LOGI("mirsel CEngine::Invoke InvokCmd_SetFormat nParam1=%d, nParam2=%d", v, p2);
      return SetAudioFormat(v, p2);
    case 5009:
      LOGI("CEngine::Invoke InvokCmd_SetMode mode=%d", v);
      return ApplyModePreset(v);
    case 5016:
      LOGI("CEngine::SetAnchorUsed, nparam1=%d, nparam2=%d", v, p2);
      // The sense is inverted: a non-zero p1 switches voice detection off, zero switches it on.
      return EnableVAD(v == 0);
    case 5018:
      return SetRndCallback(p3);
    case 6000:
      return PlayBackgroundMusic(static_cast<const char*>(p3));
    case 6001:
      return ApplyBgmPreset(on);
    case 6002:
      m_graph->PauseBgm(on);
      return 0;
    case 6003:
      m_graph->SetBgmNativePlay(on);
      return 0;
    case 6004:
      return PostInt64(kQueueCapture, NodeName::kAudCapPlayBgm, ENG_EVT_SET_BGM_VOLUME, v);
    case 6005:
      return m_graph->GetBgmState();
    case 6008:
      m_graph->SetCaptureProcessing(on);
      return 0;
    case 6009:
      m_graph->SetNodeNotify(p3);
      return 0;
    case 6010:
      m_graph->EnableEncode(on);
      return 0;
    case 6011:
      m_graph->EnableCapTap(on);
      return 0;
    case 6012:
      return PostBool(kQueueCapture, kAudCap, ENG_EVT_CAP_SWITCH_5032, on);
    case 6013:
      return PostBool(kQueueCapture, kAudCap, ENG_EVT_CAP_SWITCH_5033, on);
    case 6100:
      LOGI("mirsel CEngine::Invoke InvokCmd_MaxRecordMsTime");
      return PostInt2(kQueueCapture, kAutoEnc, ENG_EVT_MaxRecordMsTime, v, 0);
    case 6101:
      return SetCapFormat(v, p2);
    case 6102:
      return SetRndFormat(v, p2);
    case 6104:
      return EnableHwlCtl(on);
    case 6107: {
      // Selects the node path before loopback is switched, also when p1 turns loopback off. The
      // same choice decides in 1015 whether the device volume is set as well.
      SetLoopbackViaNode(true);
      return EnableLoopback(on);
    }
    case 6108:
      return EnablePitchVAD(on);
    case 6109:
      m_graph->SetRsttNotify(static_cast<IRSTTNotify*>(p3));
      return 0;
    case 6110: {
      int r = SetVoiceEffectsMode(v);
      LOGI("CEngine::Invoke InvokCmd_SetVoiceEffectsMode mode=%d", v);
      return r;
    }
    case 6111:
      return m_graph->IsSpeaking() ? 1 : 0;
    case 6112:
      return EnableReverb(on);
    case 6113:
      return SetReverbMode(v);
    case 6114:
      LOGD("CEngine:: GetVoiceIdentify");
      return m_graph->GetVoiceIdentify();
    case 6115:
      m_graph->UpdateJoinRoomStat(on);
      return 0;
    case 6200: {
      LOGI("CEngine:: Out of voip...\n");
      LOGI("CEngine::out of voip = %d.\n", v);
      Steps steps;
      // A non-zero p1 switches noise suppression and echo cancellation off and the capture switch
      // on; zero does the reverse.
      steps(EnableNS(!on));
      steps(EnableAEC(!on));
      steps(PostBool(kQueueCapture, kAudCap, ENG_EVT_CAP_SWITCH_5044, on));
      return steps.Result();
    }
    case 6201:
      // Only stores the value; nothing is posted and SetBitRate isn't called here.
      m_nBitrateOverride = v;
      return 0;
    case 6202:
      return EnableHwlCtlPro(on);
    case 6203:
      return EnablePreAGC(on);
    case 6300:
      return EnableAgcSwitch(on);
    case 6400:
      // The id is known but has no action. Returning from its own case keeps handled true, so the
      // later groups aren't asked.
      return 0;
    case 7000: {
      Steps steps;
      // The sending and the receiving side each have their own node and queue, so one switch takes
      // two posts. If only one is accepted the command still returns 0.
      steps(PostBool(kQueueCapture, NodeName::kFecWrap, ENG_EVT_ENABLE_XOR_FEC, on));
      steps(PostBool(kQueueReceive, NodeName::kFecUnWrap, ENG_EVT_ENABLE_XOR_FEC, on));
      return steps.Result();
    }
    case 7001:
      return PostInt2(kQueueCapture, NodeName::kFecWrap, ENG_EVT_SET_XOR_FEC, v, 0);
    case 7100:
      return 0;
    default:
      *handled = false;
      return 0;
  }
}

int CEngine::PlayBackgroundMusic(const char* path) {
  LOGI("CEngine::play BGM  --  %s.\n", path ? path : "(null)");
  if (!path) return 0;
  // The source is set up once, with the render format in force at the first call and before the
  // path is given. Later calls only replace the path.
  if (!m_bBgmStarted) m_graph->EnableBgmSource(m_status.renderRate, m_status.renderChannels);
  m_graph->SetBgmPath(path);
  if (!m_bBgmStarted) {
    // Native play is switched on only at the first start, so a choice made later through 6003
    // survives a change of track.
    m_graph->SetBgmNativePlay(true);
    m_bBgmStarted = true;
  }
  return 0;
}

// Moves the whole voice chain between a music and a speech setting. With music, echo cancellation
// and voice detection go off and the gain control runs with target 2 and compression 30 in place
// of 5 and 12; the chat mode is switched on in both directions.
int CEngine::ApplyBgmPreset(bool musicOn) {
  Steps steps;
  steps(EnableLumochatMode(true));
  steps(EnableAEC(!musicOn));
  steps(EnableVAD(!musicOn));
  // Uses the stored real-time bit rate, which SetRtcpConfig can change, in both directions.
  steps(SetBitRate(m_nRealTimeBitrate, 1));
  steps(SetAgcTarget(musicOn ? 2 : 5));
  steps(SetAgcCompress(musicOn ? 30 : 12));
  // Music needs the encoder running, so it is switched on here; leaving the music setting doesn't
  // switch it off.
  if (musicOn) m_graph->EnableEncode(true);
  m_bBgmMode = musicOn;
  m_graph->SetBgmMixed(musicOn);
  return steps.Result();
}

// 8000..9007: device, voice processing, configuration and keyword voice.
int CEngine::InvokeProcessing(int id, intptr_t p1, int p2, void* p3, bool* handled) {
  *handled = true;
  const int32_t v = static_cast<int32_t>(p1);
  const bool on = v != 0;
  const char* text = static_cast<const char*>(p3);
  // Paths travel as command data: refused when absent or longer than a command can carry.
  auto postPath = [&](EngineQueue q, const char* to, int cmd) {
    if (!p3 || v < 1 || v > kCmdMaxData) {
      LOGE("CEngine::Invoke %d: no path or a path longer than %d bytes", id, kCmdMaxData);
      return -1;
    }
    return PostData(q, to, cmd, p3, v);
  };
  // Limits how much of a path is logged, since it comes with a length and may lack a terminating
  // zero. For a null pointer or a negative length it is 0; a negative precision would make the log
  // read on to a terminator.
  const int shown = (p3 && v > 0) ? v : 0;
  switch (id) {
    case 8000: {
      const int state = m_graph->GetHwState();
      LOGI("CEngine::GetHwState state: %d", state);
      return state;
    }
    case 8100:
      return m_micCtrl.SetMicBoost(on) == 0 ? 0 : -1;
    case 8101:
      return m_micCtrl.SetMicBoostInf(static_cast<float>(static_cast<uint32_t>(v)), 5.0f, 30.0f, 5.0f) == 0 ? 0 : -1;
    case 8200:
      return EnableLumochatAec(on);
    case 8201:
      return EnableLumochatAgc(on);
    case 8202:
      return EnableLumochatNs(on);
    case 8203:
      return EnableLumochatMode(on);
    case 8204:
      return SetAgcTarget(v);
    case 8205:
      return SetAgcCompress(v);
    case 8400:
      return SetConfigData(static_cast<Audio3AConfig*>(p3));
    case 8401:
      return m_graph->GetCaptureDeviceState();
    case 8500:
      LOGI("invoke setvadmode vadmode=%d", v);
      // The unsigned comparison refuses negative values together with those above 3, since -1
      // turns into 4294967295.
      if (static_cast<uint32_t>(v) > 3) return -1;
      return SetVadLevel(v);
    case 8510:
      LOGI("invoke set pitchvad level = %d", v);
      if (v < 1 || v > 5) return -1;
      return SetPitchVadLevel(v);
    case 8512:
      return m_graph->GetRenderDeviceState();
    case 8513:
      LOGI("invoke set rnnVad mode = %d", v);
      if (static_cast<uint32_t>(v) > 1) return -1;
      return SetRnnVadMode(v);
    case 8600:
      return EnableBlueCap(on);
    case 8610:
      if (v != 20 && v != 40 && v != 60 && v != 80) {
        LOGE("CEngine::Invoke::SetPacketSpan. Error: Invalid packet span = %d.\n", v);
        return -1;
      }
      return SetPacketSpan(v);
    case 8612:
      return EnableHifiAudio(v, p2);
    case 8613:
      // The external player commands 8613 to 8615 fail with -1 while this word is unset, whereas
      // the query 8616 answers 0. The graph reports success as true, which has to be turned into 0
      // here.
      if (IsWord49Unset() || !p3 || v < 1) return -1;
      return m_graph->WriteExternalFarEnd(p3, v) ? 0 : -1;
    case 8614:
      if (IsWord49Unset()) return -1;
      return m_graph->SetExternalPlayer(p3) ? 0 : -1;
    case 8615:
      if (IsWord49Unset()) return -1;
      return m_graph->EnableExternalPlayer(on) ? 0 : -1;
    case 8616:
      if (IsWord49Unset()) return 0;
      return m_graph->IsExternalPlayerSet() ? 1 : 0;
    case 8620:
      return EnableNS(on);
    case 8621:
      return EnableVAD(on);
    case 8622:
      return EnableAGC(on);
    case 8630:
      return EnablePostProcess(on);
    case 8631:
      LOGI("CEngine::EnablePostProcessAlg  %d", v);
      return EnablePostAlg(on);
    case 8632:
      return EnableRnnVad(on);
    case 8701:
      return SetRtcpConfig(static_cast<const int32_t*>(p3));
    case 8703:
      return EnableAEC(on);
    case 8704:
      return PostBool(kQueueCapture, kAudCap, ENG_EVT_CAP_TEST, on);
    case 8705:
      return PostPtr(kQueueRender, NodeName::kJitterEx, ENG_EVT_SET_DATA_OBSERVER, p3);
    case 8706:
      return PostPtr(kQueueCapture, kAutoEnc, ENG_EVT_SET_REPORT_TAP, p3);
    case 8707:
      // The flag records the request before the post and keeps it even if the queue refuses the
      // command.
      m_bKeyVoiceOn = on;
      LOGI("CEngine::Enable key Voice = %d.\n", v);
      return PostBool(kQueueCapture, kAudioKeyVoice, ENG_EVT_KEY_VOICE_MODE, on);
    case 8708:
      LOGI("CEngine::SetBinPath path = %.*s, len = %d.\n", shown, text ? text : "", v);
      return postPath(kQueueCapture, kAudioKeyVoice, ENG_EVT_KEY_VOICE_PATH);
    case 8711:
      LOGI("CEngine::SetNsVadMode=%d", v);
      return SetNsVadMode(v);
    case 8800:
      LOGI("CEngine::SetDefaultBinPath path = %.*s, len = %d.\n", shown, text ? text : "", v);
      return postPath(kQueueCapture, kAudioKeyVoice, ENG_EVT_KEY_VOICE_FILE);
    case 9002:
      return PostBool(kQueueCapture, kAudioKeyVoice, ENG_EVT_ENABLE_KEYWORDS, on);
    case 9003:
      LOGI("CEngine::CheckMuteState .\n");
      return PostBool(kQueueUtility, NodeName::kThreadUtil, ENG_EVT_MUTE_CHECK, true);
    case 9005:
      LOGI("CEngine::EnableRestartResume %d\n", v);
      return EnableRestartResume(on);
    case 9006:
      LOGI("CEngine::SetNsBinPath path = %.*s, len = %d.\n", shown, text ? text : "", v);
      return postPath(kQueueCapture, kMicDataProcess, ENG_EVT_NS_BIN_PATH);
    case 9007:
      // This text is logged as an ordinary string, so unlike the paths above it must end with a
      // zero. The replacement for null serves the log only; the graph receives the null pointer.
      LOGI("CEngine::StartUpCivilVoice for fileID %s.\n", text ? text : "(null)");
      return m_graph->StartUpCivilVoice(text) == 0 ? 0 : -1;
    default:
      *handled = false;
      return 0;
  }
}

int CEngine::EnableHifiAudio(int rate, int channels) {
  LOGI("CEngine::Invoke InvokCmd_EnableHifiAudio.  = %d, %d", rate, channels);
  const int32_t mode = m_status.mode;
  // Allowed in modes 0 and 4 only. The check stands first so that a refusal changes nothing.
  if (mode != 0 && mode != 4) {
    LOGE("CEngine::Invoke InvokCmd_EnableHifiAudio. Error: Must not to enable hifi-audio under invalid mode = %d",
         mode);
    return -1;
  }
  // The steps run in this order, and the first error from the codec or the bit rate is returned at
  // once. The render format has been requested by then and isn't taken back; its own result is
  // ignored.
  SetRndFormat(rate, channels);
  int r = SetCodec(4102, 1);
  if (r != 0) return r;
  r = SetBitRate(40000, 1);
  if (r != 0) return r;
  const int32_t fmt[2] = {rate, channels};
  // The capture node is told last, once codec 4102 and the 40000 bit rate have been accepted.
  return PostData(kQueueCapture, kMicDataProcess, ENG_EVT_MIC_DATA_5074, fmt, sizeof fmt);
}

// The room's audio settings; a word of -1 leaves its setting unchanged.
int CEngine::SetRtcpConfig(const int32_t* record) {
  if (!record) return 0;
  LOGI("CEngine::Set rtcp Config...\n");
  int32_t w[14];
  // Reads 14 words, so the record must hold at least 56 bytes; the copy allows it to be unaligned.
  std::memcpy(w, record, sizeof w);
  auto set = [](int32_t x) { return x != -1; };
  Steps steps;
  // Words 2 and 3 are stricter than the other switches: only 0 and 1 act, any other value is
  // ignored. For the rest, -1 means unchanged and any other non-zero value means on.
  if (w[2] == 0 || w[2] == 1) steps(EnableLumochatMode(w[2] != 0));
  if (w[3] == 0 || w[3] == 1) steps(EnableLumochatNs(w[3] != 0));
  if (set(w[4])) steps(SetNsModeChat(w[4]));
  if (set(w[5])) steps(EnableVAD(w[5] != 0));
  if (set(w[6])) steps(EnableNS(w[6] != 0));
  if (set(w[0])) steps(SetVadLevel(w[0]));
  if (set(w[1])) steps(SetNsLevel(w[1]));
  if (set(w[7])) steps(EnablePitchVAD(w[7] != 0));
  if (set(w[8])) steps(SetPitchVadLevel(w[8]));
  if (set(w[10])) steps(EnableRnnVad(w[10] != 0));
  if (set(w[11])) steps(SetRnnVadMode(w[11]));
  if (set(w[9])) {
    // The rate is kept in every mode but applied now only in mode 0; otherwise it waits for a
    // later use such as ApplyBgmPreset.
    m_nRealTimeBitrate = w[9];
    if (m_status.mode == 0) steps(SetBitRate(w[9], 1));
  }
  // Goes through the command itself so that both error correction nodes are switched; its combined
  // result counts as one step here.
  if (set(w[12])) steps(Invoke(7000, w[12], 0, nullptr));
  if (set(w[13])) steps(Invoke(7001, w[13], 0, nullptr));
  // A record of nothing but -1 takes no step and returns 0; -1 is returned only when every setting
  // that was tried failed.
  return steps.Result();
}

}  // namespace ZorvanKiv
