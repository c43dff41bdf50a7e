// CEngine: construction, lifecycle, the microphone and speaker switches, and the interface
// operations that are neither setters nor commands.
#include <cstring>
#include <new>
#include <string>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/libinterface/engine_object.h"
#include "engine/src/utils/cpu_features.h"
#include "platform/clock.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

// A null graph is replaced by a newly created one. The two control objects get their pointer back
// to this engine here and lose it in the destructor. The status block is cleared before its
// starting values are written, since the reverse order could wipe them.
CEngine::CEngine(std::unique_ptr<IEngineGraph> graph, int osMajorVersion)
    : m_graph(graph ? std::move(graph) : CreateEngineGraph()), m_nOsMajorVersion(osMajorVersion) {
  LOGI("CEngine::CEngine Begin Of Construction");
  if (CpuHasMmx()) LOGI(" Engine -- CPU Supports MMX\n");
  if (CpuHasSse()) LOGI(" Engine -- CPU Supports SSE\n");
  if (CpuHasSse2()) LOGI(" Engine -- CPU Supports SSE2\n");
  m_speakerCtrl.Attach(this);
  m_micCtrl.Attach(this);
  m_status.Clear(false);
  m_status.captureRate = 48000;
  m_status.captureChannels = 2;
  m_status.codec = 4106;
  m_status.bitrate = 32000;
  m_ctx.SetEventSink(this);
  if (m_graph) m_graph->SetCtx(&m_ctx);
  for (auto& c : m_errorCounts) c = 0;
  // m_deviceConfig is the engine's own record, later handed to the context by InitEngine. The
  // second, local record carries the same defaults through SetConfigData, the path that a
  // configuration from outside also uses.
  Init3AConfigRecord(&m_deviceConfig);
  Audio3AConfig defaults;
  Init3AConfigRecord(&defaults);
  SetConfigData(&defaults);
  LOGI("CEngine::CEngine End Of Construction");
}

CEngine::~CEngine() {
  // No device notification may reach a half-destroyed engine.
  CDeviceManager* dm = GetDeviceManager();
  dm->UnregisterNotification();
  dm->SetEventSink(nullptr);
  m_ctx.SetEventSink(nullptr);

  std::string text;
  // Each nonzero counter becomes prefix, code, colon, count and semicolon. On version 10, index 2
  // counted three times gives "W7", then kFirstClientError + 2, then ":3;". Counters of zero are
  // left out.
  const char* prefix = m_nOsMajorVersion < 6 ? "XP" : "W7";
  for (int i = 0; i < kClientErrorCount; ++i) {
    int n = m_errorCounts[i];
    if (n == 0) continue;
    std::string item = std::string(prefix) + std::to_string(kFirstClientError + i) + ":" + std::to_string(n) + ";";
    // The text is kept within 1024 characters by stopping at the first item that does not fit, so
    // no item is cut in half.
    if (text.size() + item.size() > 1024) break;
    text += item;
  }
  if (!text.empty()) {
    LOGI("CEngine client errors: %s", text.c_str());
    m_ctx.ReportError(0, text.c_str());
  }
  m_graph.reset();  // the threads stop before the context and the status block go away
  m_speakerCtrl.Attach(nullptr);
  m_micCtrl.Attach(nullptr);
}

// Null when memory runs out. The engine starts without play data: the module resource that
// could provide it does not exist on this platform.
ISpeechEngine* CreateKivEngine() {
  try {
    // Only running out of memory is turned into null; another exception would pass through to the
    // caller.
    return new CEngine(CreateEngineGraph());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- lifecycle ----

int CEngine::InitEngine() {
  // Both flags start out false, so a network sink has to be set again after this call.
  m_bSinkSet = false;
  m_bStarted = false;
  CDeviceManager* dm = GetDeviceManager();
  m_status.vistaOrLater = m_nOsMajorVersion >= 6;
  m_status.windows10 = m_nOsMajorVersion >= 10;
  m_status.conexantCapture = dm->HasConexantCapture();
  bool failed = false;
  // The context receives pointers to members of this engine, so the engine must outlive their use.
  // A failure here is remembered and the graph is still initialised; the result is decided below.
  if (m_ctx.SetParameterBlock(&m_status) != 0) failed = true;
  if (m_ctx.SetDeviceConfig(&m_deviceConfig) != 0) failed = true;
  int g = m_graph->Init();
  if (g != 0) LOGE("framework| CEngine(%p).InitEngine. The graphs could not be built (%d).", this, g);
  // Set before the failure test, so the flag is true even when this call returns -1. The device
  // manager's events and notifications are connected only after full success.
  m_bInitialised = true;
  if (failed || g != 0) return -1;
  dm->SetEventSink(this);
  RegisterDeviceNotify(0);
  LOGI("framework| CEngine(%p).InitEngine.", this);
  return 0;
}

// The graph is shut down before the context, in line with the destructor's order. Both steps run
// even if the first one fails, and either failure makes the result -1.
int CEngine::UninitEngine() {
  if (m_bStarted) {
    LOGI("mirsel CEngine::StopEngine");
    StopEngine();
  }
  m_bInitialised = false;
  m_bSinkSet = false;
  int g = m_graph->Uninit();
  int r = m_ctx.Uninit();
  UnregisterDeviceNotify();
  LOGI("framework| CEngine(%p).UninitEngine.", this);
  return (r != 0 || g != 0) ? -1 : 0;
}

// Starting twice without a stop returns -1. In the device manager calls direction 1 is recording
// and 0 is playback, as the restart calls beside them show.
int CEngine::StartEngine() {
  if (m_bStarted) return -1;
  LOGI("mirsel StartEngine m_bStart=%d", 0);
  StopEngine();
  CDeviceManager* dm = GetDeviceManager();
  // A device that was selected but is gone, for example unplugged, is replaced by index 0 and
  // reopened before the threads start. Playback gets the same treatment below.
  if (!dm->IsSelectedDevicePresent(1)) {
    dm->SelectDevice(1, 0);
    RestartCaptureDevice();
  }
  if (!dm->IsSelectedDevicePresent(0)) {
    dm->SelectDevice(0, 0);
    RestartRenderDevice();
  }
  // Loopback asked for before the start is applied now. StopEngine clears the flag, so it has to
  // be asked for again after a stop.
  if (m_bLoopbackOn) EnableLoopback(true);
  // These values are written before Start because the graph's threads work with the status block
  // while they run.
  m_status.loopRenderOn = 0;
  m_status.packetFrames = 1;
  m_status.channelTakeoverMs = 1000;
  m_status.channelReleaseMs = 5000;
  m_status.unpackCountdown = 8;
  m_status.startTime = platform::TickMs32();
  int r = m_graph->Start();
  // m_bStarted follows the graph's result, so a failed start leaves the engine stopped and
  // StartEngine can be called again.
  if (r == 0) {
    m_bStarted = true;
    m_status.startedOnce = 1;
  } else {
    LOGE("framework| CEngine(%p).StartEngine. The threads did not start (%d).", this, r);
  }
  LOGI("framework| CEngine(%p).StartEngine.", this);
  return r == 0 ? 0 : -1;
}

// Harmless to repeat: a stopped engine returns 0 at once. It resets state kept in this object and
// makes no call on the graph. The forbidden and speaking member lists are cleared under m_lock,
// because they are shared, while the flags are plain stores.
int CEngine::StopEngine() {
  if (!m_bStarted) return 0;
  LOGI("mirsel CEngine::StopEngine!");
  m_bStarted = false;
  {
    platform::CsLock g(m_lock);
    m_forbiddenMembers.clear();
  }
  m_status.Clear(true);
  m_bLoopbackOn = false;
  m_bLoopbackViaNode = false;
  m_bHookRecMode = false;
  m_bSpeakerOnFlag = true;
  {
    platform::CsLock g(m_lock);
    m_speakingMembers.clear();
  }
  LOGI("framework| CEngine(%p).StopEngine.", this);
  return 0;
}

// Hands out a pointer to a member, not a new object, so it is valid as long as the engine is and
// must not be deleted by the caller.
int CEngine::GetSpeakerCtrl(ISpeakerControl** out) {
  if (!out) return kEngineMissing;
  *out = &m_speakerCtrl;
  return 0;
}

int CEngine::GetMicCtrl(IMicControl** out) {
  if (!out) return kEngineMissing;
  *out = &m_micCtrl;
  return 0;
}

// 3 is stopped, 1 is running with the microphone off, 2 is running with it on. The microphone
// switch has no influence on the result while the engine is stopped.
int CEngine::GetEngineState() {
  if (!m_bStarted) return 3;
  return m_status.micOn ? 2 : 1;
}

// ---- microphone and speaker switches ----

int CEngine::EnableMic(const TraceKey* key, bool enable) {
  const char* word = enable ? "enable" : "disable";
  if (key) Q_SubTrace(key, "EnableMic", "%s", word);
  const int old = m_status.micOn;
  LOGI("Begin, time=%u, CEngine::EnableMic %d oldstate: %d\n", platform::TickMs32(), enable, old);

  CDatBuf* buf = nullptr;
  if (TakeBuffer(&buf) != 0 || !buf) {
    if (key) Q_SubReturn(key, "EnableMic", -1, 2, "%s", "GetBuf failed");
    return -1;
  }
  // The status word changes before the message is posted. The buffers are taken one at a time, so
  // if the second cannot be had the call returns -1 with this word and the first message already
  // in effect.
  m_status.micOn = enable;
  if (key) Q_SubTrace(key, "EventAudCap", "%s", "");
  BuildCmdSwitch(buf, ENG_EVT_ENABLE_CAPTURE, NodeName::kEngine, NodeName::kAudCap, key, enable);
  Deliver(kQueueCapture, buf);

  buf = nullptr;
  if (TakeBuffer(&buf) != 0 || !buf) {
    if (key) Q_SubReturn(key, "EnableMic", -1, 2, "%s", "GetBuf failed");
    return -1;
  }
  m_status.capMixOn = enable;
  if (key) Q_SubTrace(key, "EventCapMix", "%s", "");
  BuildCmdSwitch(buf, ENG_EVT_ENABLE_CAPTURE, NodeName::kEngine, NodeName::kCapMix, key, enable);
  Deliver(kQueueCapture, buf);

  LOGI("End, time=%u, CEngine::EnableMic %d oldstate: %d\n", platform::TickMs32(), enable, old);
  if (key) Q_SubReturn(key, "EnableMic", 0, 5, "%s", "");
  return 0;
}

// Tells five nodes, spread over the render and receive queues, about the new state. A request for
// the state already held returns 0 without sending anything.
int CEngine::EnableSpeaker(const TraceKey* key, bool enable) {
  const char* word = enable ? "enable" : "disable";
  if (key) Q_SubTrace(key, "EnableSpeaker", "id:%u, %s", key->id, word);
  LOGI("time=%u, CEngine::EnableSpeaker %d\n", platform::TickMs32(), enable);
  // speakerOn is an integer word, so it is reduced to true or false before being compared with the
  // bool.
  if ((m_status.speakerOn != 0) == enable) {
    if (key) Q_SubReturn(key, "EnableSpeaker", 0, 3, "%s", "already done");
    return 0;
  }
  CDatBuf* bufs[5] = {};
  // Taking the five buffers up front makes it all or nothing: when one is missing, no node has
  // been told and the status is unchanged.
  if (TakeBuffers(bufs, 5) != 0) {
    if (key) Q_SubReturn(key, "EnableSpeaker", -1, 2, "%s", "GetBuf failed");
    return -1;
  }
  LOGI("framework| CEngine(%p).EnableSpeaker. Set to %s.", this, enable ? "true" : "false");
  if (key) Q_SubTrace(key, "EventAudRnd", "%s", "");
  BuildCmdSwitch(bufs[0], ENG_EVT_ENABLE_RENDER, NodeName::kEngine, NodeName::kAudRnd, key, enable);
  Deliver(kQueueRender, bufs[0]);
  BuildCmdSwitch(bufs[1], ENG_EVT_ENABLE_RENDER, NodeName::kEngine, NodeName::kDmx, key, enable);
  Deliver(kQueueReceive, bufs[1]);
  if (key) Q_SubTrace(key, "EventAudJitter", "%s", "");
  BuildCmdSwitch(bufs[2], ENG_EVT_ENABLE_RENDER, NodeName::kEngine, NodeName::kJitterEx, key, enable);
  Deliver(kQueueRender, bufs[2]);
  if (key) Q_SubTrace(key, "EventAudMix", "%s", "");
  BuildCmdSwitch(bufs[3], ENG_EVT_ENABLE_RENDER, NodeName::kEngine, NodeName::kPlayMix, key, enable);
  Deliver(kQueueRender, bufs[3]);
  BuildCmdBool(bufs[4], ENG_EVT_ENABLE_RENDER, NodeName::kEngine, 0, NodeName::kPostProcess, 0, enable);
  Deliver(kQueueRender, bufs[4]);
  // The status words change after the messages are posted, which is also what keeps the test at
  // the top valid for the next call. Results of Deliver are ignored, so a refused message does not
  // change the return value.
  m_graph->UpdateEnableSpkStat(enable);
  m_status.speakerOn = enable;
  m_status.playoutOn = enable;  // the jitter buffers' playout switch
  if (key) Q_SubReturn(key, "EnableSpeaker", 0, 5, "%s", "");
  return 0;
}

// ---- device notifications and checks ----

int CEngine::RegisterDeviceNotify(int) {
  if (m_nOsMajorVersion < 6) return 0;
  return GetDeviceManager()->RegisterNotification(0);
}

int CEngine::UnregisterDeviceNotify() {
  if (m_nOsMajorVersion < 6) return 0;
  return GetDeviceManager()->UnregisterNotification();
}

int CEngine::CheckStereoMix() { return GetDeviceManager()->HasStereoMix() ? 0 : -1; }

// Posts event 4 for a muted line and event 5 for one at volume 0, with the selected device's
// index. A line that cannot be read posts nothing, so absent lines raise no false alarm; three
// muted, silent lines would give six events.
int CEngine::CheckCaptureDevice() {
  CDeviceManager* dm = GetDeviceManager();
  int index = 0;
  dm->GetSelectedDevice(1, &index);
  for (int line = 0; line < 3; ++line) {
    bool muted = false;
    if (dm->GetMute(1, line, &muted) == 0 && muted) m_ctx.PostEvent(4, index, 0);
    unsigned volume = 1;
    if (dm->GetVolume(1, line, &volume) == 0 && volume == 0) m_ctx.PostEvent(5, index, 0);
  }
  return 0;
}

// The playback counterpart, with event 7 for mute and 8 for zero volume over two lines. It then
// also asks the device manager to disable ducking.
int CEngine::CheckRenderDevice() {
  CDeviceManager* dm = GetDeviceManager();
  int index = 0;
  dm->GetSelectedDevice(0, &index);
  for (int line = 0; line < 2; ++line) {
    bool muted = false;
    if (dm->GetMute(0, line, &muted) == 0 && muted) m_ctx.PostEvent(7, index, 0);
    unsigned volume = 1;
    if (dm->GetVolume(0, line, &volume) == 0 && volume == 0) m_ctx.PostEvent(8, index, 0);
  }
  dm->DisableDucking();
  return 0;
}

// ---- notify objects and plain stores ----

int CEngine::SetNotify(ISpeechNotify* notify) {
  m_pNotify = notify;
  LOGI("setnotify,%p", static_cast<void*>(notify));
  return 0;
}

// The same object goes to the context and to the graph, so passing null or a new one replaces it
// in both.
int CEngine::SetGraphNotify(CProcessingGraphNotify* notify) {
  m_ctx.SetEngineNotify(notify);
  m_graph->SetGraphNotify(notify);
  return 0;
}

// Kept twice: once as the live setting and once in the run info words that GetRunInfoStat copies
// out.
int CEngine::SetSpeakMode(int mode) {
  m_status.speakMode = mode;
  m_status.runInfo[kRunInfoSpeakMode] = mode;
  return 0;
}

// The pointer is stored and also sent to the network node by message, so the node learns of it
// when it handles the queue. m_bSinkSet becomes true even if the post fails, and the return value
// reports the post.
int CEngine::SetNetworkSink(INetworkSink* sink) {
  m_pNetworkSink = sink;
  m_bSinkSet = true;
  int r = PostPtr(kQueueCapture, NodeName::kNetSink, ENG_EVT_SET_NETWORK_SINK, sink);
  LOGI("framework| CEngine(%p).SetNetworkSink.", this);
  return r;
}

// index becomes the target node id of the message, which selects among several nodes of the same
// name.
int CEngine::SetAndroidDevice(void* device, int index) {
  m_pAndroidDevice = device;
  m_bAndroidDeviceSet = true;
  return PostPtr(kQueueRender, NodeName::kAudRndJava, ENG_EVT_SET_DEVICE, device, index);
}

// A plain flag that StopEngine sets back to false, as it does with the one in SetHookRecMode; both
// must be set again after a stop.
int CEngine::SetLoopbackViaNode(bool on) {
  m_bLoopbackViaNode = on;
  return 0;
}

int CEngine::SetHookRecMode(bool on) {
  m_bHookRecMode = on;
  return 0;
}

int CEngine::SetRecDataNotify(IRecDataNotify* notify) {
  m_graph->SetRecDataNotify(notify);
  return 0;
}

// Stores a flag and sends no message, unlike EnableSpeaker. StopEngine sets it back to true.
int CEngine::SetSpeakerOn(bool on) {
  m_bSpeakerOnFlag = on;
  return 0;
}

int CEngine::SetPlayCallback(PlayFinishedCallback callback) {
  m_graph->SetPlayCallback(callback);
  m_playCallback = callback;
  return 0;
}

int CEngine::getAudioDeviceConnectionState() {
  LOGI("CEngine::GetAudioDeviceConnectionState:%d\n", 0);
  return 0;
}

int CEngine::SetPhoneMode(int mode) {
  LOGI("CEngine::SetPhoneMode .. %d.\n", mode);
  return 0;
}

// Zero and above count as a success. The return value is 0 in both cases and says nothing about
// the report.
int CEngine::CountReportResult(int result) {
  if (result >= 0)
    ++m_nReportOk;
  else
    ++m_nReportFailed;
  return 0;
}

int CEngine::GetMemberVolume(int memberId, int* percent) { return m_ctx.GetMemberVolume(memberId, percent); }

bool CEngine::SetMemberVolume(int memberId, int percent) { return m_ctx.SetMemberVolume(memberId, percent); }

int CEngine::ClearMemberVolumes() {
  m_ctx.ClearMemberVolumes();
  return 0;
}

// The caller must provide room for 21 words, 84 bytes. They are zeroed and word 8 alone is filled;
// a null record is accepted and returns 0.
int CEngine::GetSyncState(int32_t* record21) {
  if (!record21) return 0;
  std::memset(record21, 0, 21 * sizeof(int32_t));
  record21[8] = m_status.syncVideo;
  return 0;
}

// Writes the fixed and derived words into the live block first and then copies 23 words, 92 bytes,
// to the caller.
int CEngine::GetRunInfoStat(int32_t* record23) {
  NV_LOG_FIRST(20, NV_LOG_INFO, " framework  CEngine::GetRunInfoStat pAllStat=%p \n", static_cast<void*>(record23));
  if (!record23) return -1;
  SWord* w = m_status.runInfo;
  w[0] = 1;
  w[1] = 3;
  w[3] = 2;
  const int32_t count = w[kRunInfoRecordPlays];
  // The test avoids a division by zero and leaves the earlier average in place when nothing was
  // counted. With 10000 bytes over 50 plays: 10000 / 50 = 200, times 80 is 16000, divided by 1000
  // gives 16.
  if (count > 0) w[kRunInfoAvgRecordRate] = (w[kRunInfoRecordBytes] / count) * 80 / 1000;
  for (int i = 0; i < 23; ++i) record23[i] = w[i];
  return 0;
}

int CEngine::ResetRunInfoStat() {
  // Starts at 5, so words 0 to 4 survive a reset.
  for (int i = 5; i < 23; ++i) m_status.runInfo[i] = 0;
  return 0;
}

int CEngine::TakePendingText(char* buffer, int size) { return m_ctx.TakeText(buffer, size); }

// Changes words 1 to 3 of the record that other threads read, hence the atomic stores. Each word
// is stored on its own, so a reader may briefly see the new first word beside an old second one.
int CEngine::SetAudioSource(int apiType, int micSource, int speakerSource) {
  Store3AWord(&m_deviceConfig, 1, apiType);
  Store3AWord(&m_deviceConfig, 2, micSource);
  Store3AWord(&m_deviceConfig, 3, speakerSource);
  LOGI("framework ICEngine::SetAudioSource nApiType=%d, nMicSource=%d, nSpkSource=%d\n", apiType, micSource,
       speakerSource);
  return 0;
}

int CEngine::StopEncoderRecord() { return m_graph->StopEncoderRecord(); }

// Plays data through the utility thread's test player, or (length <= 0) the file whose path is
// the data through the jitter buffer.
int CEngine::PlayData(const void* data, int length) {
  CDatBuf* bufs[2] = {};
  if (TakeBuffers(bufs, 2) != 0) return -1;
  m_graph->OnOfflineNetVoice();
  int r = -1;
  if (!data) {
    LOGE("CEngine::PlayData without data");
  } else if (length > 0) {
    if (length < 60000) m_ctx.SetPlayBuffer(static_cast<const uint8_t*>(data), length);
    BuildCmdBool(bufs[0], ENG_EVT_TEST_PLAY_ON, NodeName::kEngine, 0, NodeName::kThreadUtil, 0, 1);
    r = Deliver(kQueueUtility, bufs[0]);
    bufs[0] = nullptr;
  } else {
    const char* path = static_cast<const char*>(data);
    // The length is looked for within kCmdMaxData, so a path without a terminator is not read
    // beyond that. A path shorter than the limit leaves room for the terminator, which n + 1
    // includes.
    size_t n = strnlen(path, kCmdMaxData);
    if (n >= static_cast<size_t>(kCmdMaxData)) {
      LOGE("CEngine::PlayData path too long");
    } else {
      BuildCmdData(bufs[0], ENG_EVT_PLAY_FILE, NodeName::kEngine, 0, NodeName::kJitterEx, 0, path,
                   static_cast<int>(n + 1));
      r = Deliver(kQueueRender, bufs[0]);
      // Deliver has already released this buffer; clearing the slot keeps ReleaseBuffers below
      // from releasing it a second time.
      bufs[0] = nullptr;
    }
  }
  ReleaseBuffers(bufs, 2);
  return r;
}

int CEngine::StopPlayData() { return PostBool(kQueueUtility, NodeName::kThreadUtil, ENG_EVT_TEST_PLAY_OFF, false); }

// ---- statistics queries of the interface ----

bool CEngine::GetEngineStats(void* buffer, bool reset) {
  if (!buffer) return false;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  int ok = 0;
  ok += Invoke(5002, 1212, reset, b) == 0;
  ok += Invoke(5013, 32, reset, b + 1212) == 0;
  ok += Invoke(5015, 248, reset, b + 1244) == 0;
  ok += Invoke(8511, 12, reset, b + 1492) == 0;
  return ok > 0;
}

// Two answers, the second at offset 2304, for 2336 bytes in total. As in GetEngineStats, one of
// them succeeding is enough.
bool CEngine::GetJitterStats(void* buffer, bool reset) {
  if (!buffer) return false;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  int ok = 0;
  ok += Invoke(5020, 2304, reset, b) == 0;
  ok += Invoke(6116, 32, reset, b + 2304) == 0;
  return ok > 0;
}

// These three ask for a single block of 32, 224 and 36 bytes, and the buffer must be at least that
// large. The pointer goes to Invoke without a check here.
bool CEngine::GetMosStats(void* buffer, bool reset) { return Invoke(5019, 32, reset, buffer) == 0; }
bool CEngine::GetCdnPackStats(void* buffer, bool reset) { return Invoke(5021, 224, reset, buffer) == 0; }
bool CEngine::GetJitterSummary(void* buffer, bool reset) { return Invoke(8702, 36, reset, buffer) == 0; }

// ---- recorder and file play ----

int CEngine::SetSaveVoiceParam(int value) {
  m_nSaveVoiceParam = value;
  return 0;
}

int CEngine::StartSaveVoice() {
  m_graph->StartSaveVoice();
  return 0;
}

int CEngine::StopSaveVoice() {
  m_graph->StopSaveVoice();
  return 0;
}

int CEngine::SetRecSaveTs(int milliseconds) {
  m_graph->SetRecSaveTs(milliseconds);
  return 0;
}

int CEngine::GetRecSaveTs() { return m_graph->GetRecSaveTs(); }
int CEngine::GetSaveVoicePlayWord() { return m_graph->GetFileReadBytes(0); }

// The position is a byte offset into file 0, the same file whose read bytes GetSaveVoicePlayWord
// returns.
int CEngine::StartPlaySaveVoiceTs(int byteOffset) {
  m_graph->SetFileSeek(0, byteOffset);
  return 0;
}

// Start and stop both address jitter node id 7 on the render queue; if the ids differed, the stop
// would miss the node that is playing.
int CEngine::PlayTTSVoiceStart(ITTSQueue* queue) {
  return PostPtr(kQueueRender, NodeName::kJitterEx, ENG_EVT_TTS_PLAY_START, queue, 7);
}

int CEngine::PlayTTSVoiceStop() { return PostInt(kQueueRender, NodeName::kJitterEx, ENG_EVT_TTS_PLAY_STOP, 0, 7); }

// ---- client errors ----

void CEngine::ReportClientError(int code, const char* text) {
  if (!text || code < kFirstClientError || code >= kFirstClientError + kClientErrorCount) return;
  ++m_errorCounts[code - kFirstClientError];
}

int CEngine::ErrorCount(int code) const {
  if (code < kFirstClientError || code >= kFirstClientError + kClientErrorCount) return 0;
  return m_errorCounts[code - kFirstClientError];
}

// ---- posting ----

int CEngine::Deliver(EngineQueue q, CDatBuf* buf) {
  int r = m_graph->Post(q, buf);
  buf->Release();
  return r == 0 ? 0 : -1;
}

// All or nothing: if buffer i cannot be had, the i buffers before it are released and -1 is
// returned, so the caller has nothing to clean up.
int CEngine::TakeBuffers(CDatBuf** bufs, int n) {
  for (int i = 0; i < n; ++i) {
    bufs[i] = nullptr;
    if (TakeBuffer(&bufs[i]) != 0 || !bufs[i]) {
      bufs[i] = nullptr;
      ReleaseBuffers(bufs, i);
      return -1;
    }
  }
  return 0;
}

// Skips empty slots and empties the others, so a second call on the same array does nothing.
void CEngine::ReleaseBuffers(CDatBuf** bufs, int n) {
  for (int i = 0; i < n; ++i) {
    if (bufs[i]) bufs[i]->Release();
    bufs[i] = nullptr;
  }
}

CDatBuf* CEngine::TakeOne() {
  CDatBuf* buf = nullptr;
  if (TakeBuffer(&buf) != 0) return nullptr;
  return buf;
}

// Takes over the buffer on both paths: a command that could not be built is released here, and a
// good one is released by Deliver.
int CEngine::Finish(EngineQueue q, CDatBuf* buf, int built) {
  if (built != 0) {
    buf->Release();
    return -1;
  }
  return Deliver(q, buf);
}

// The pattern of the Post helpers: take a buffer, build the command in it, and let Finish post or
// drop it. The build call is an argument, so it has run before Finish looks at its result.
int CEngine::PostBool(EngineQueue q, const char* to, int cmd, bool value, int toId) {
  CDatBuf* buf = TakeOne();
  if (!buf) return -1;
  return Finish(q, buf, BuildCmdBool(buf, cmd, NodeName::kEngine, 0, to, toId, value ? 1 : 0));
}

int CEngine::PostInt(EngineQueue q, const char* to, int cmd, int32_t value, int toId) {
  CDatBuf* buf = TakeOne();
  if (!buf) return -1;
  return Finish(q, buf, BuildCmdInt(buf, cmd, NodeName::kEngine, 0, to, toId, value));
}

int CEngine::PostInt2(EngineQueue q, const char* to, int cmd, int32_t a, int32_t b, int toId) {
  CDatBuf* buf = TakeOne();
  if (!buf) return -1;
  return Finish(q, buf, BuildCmdInt2(buf, cmd, NodeName::kEngine, 0, to, toId, a, b));
}

// Sends the value as low word and high word, with the sign carried into the high one: 7 becomes 7
// and 0, -5 becomes -5 and -1.
int CEngine::PostInt64(EngineQueue q, const char* to, int cmd, int32_t value, int toId) {
  return PostInt2(q, to, cmd, value, value < 0 ? -1 : 0, toId);
}

int CEngine::PostData(EngineQueue q, const char* to, int cmd, const void* data, int length, int toId) {
  CDatBuf* buf = TakeOne();
  if (!buf) return -1;
  return Finish(q, buf, BuildCmdData(buf, cmd, NodeName::kEngine, 0, to, toId, data, length));
}

int CEngine::PostPtr(EngineQueue q, const char* to, int cmd, void* value, int toId) {
  CDatBuf* buf = TakeOne();
  if (!buf) return -1;
  return Finish(q, buf, BuildCmdPtr(buf, cmd, NodeName::kEngine, 0, to, toId, value));
}

}  // namespace ZorvanKiv
