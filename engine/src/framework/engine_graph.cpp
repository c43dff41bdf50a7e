/*
 * Joins the capture, render, utility and receive parts into one engine and forwards the
 * IEngineGraph calls to them. Init links the parts through shared pointers to the far-end buffer
 * and the jitter buffers, Start runs the threads, and Uninit or the destructor stops them before
 * anything they point at goes away. Commands enter through Post, which picks a part by queue, and
 * network data enters through the receive path. The query methods check channels and output
 * pointers here, then copy figures out of the part that owns them.
 */
#include "engine/src/framework/engine_graph.h"

#include <algorithm>
#include <cstring>

#include "engine/src/framework/engine_stat.h"
#include "engine/src/libinterface/engine_object.h"

namespace ZorvanKiv {
namespace {

// Every method below that indexes m_jitter asks this first; the value returned for a bad channel
// differs from method to method.
bool ValidChannel(int channel) { return channel >= 0 && channel < kJitterChannels; }

// Fixes the word order callers of ReadEnableTimes see: state, enable count, disable count, total
// seconds.
void PutEnableTime(const EnableTimeRecord::Info& info, int32_t out[4]) {
  out[0] = info.state;
  out[1] = static_cast<int32_t>(info.enableCount);
  out[2] = static_cast<int32_t>(info.disableCount);
  out[3] = static_cast<int32_t>(info.totalSeconds);
}

}  // namespace

// The graph comes back unlinked and with no thread started; Init does the linking and Start the
// rest. The caller owns it and destroys it through the interface.
std::unique_ptr<IEngineGraph> CreateEngineGraph() { return std::unique_ptr<IEngineGraph>(new EngineGraph()); }

EngineGraph::~EngineGraph() { StopThreads(); }

// Shared by Uninit and the destructor, so it can run twice on one graph, and also on one that was
// never started. The members are destroyed only after the destructor body, hence no thread may
// still be running when this returns.
void EngineGraph::StopThreads() {
  m_render.Stop();
  m_capture.Stop();
  m_util.Stop();
  m_recv.Stop();
}

void EngineGraph::SetCtx(Ctx* ctx) {
  m_capture.SetCtx(ctx);
  m_recv.SetCtx(ctx);
  m_render.SetCtx(ctx);
  m_util.SetCtx(ctx);
}

int EngineGraph::Init() {
  // A second Init without an Uninit between them is a no-op that returns 0, so the links are not
  // made twice.
  if (m_bBuilt) return 0;
  // The far-end buffer: the render node writes what it plays, pre-processing reads it.
  m_render.SetFarEnd(&m_farEnd);
  m_capture.SetFarEnd(&m_farEnd);
  m_capture.GetPreProcess()->SetFarEnd(&m_farEnd);
  // The sink belongs to the capture thread. The far-end buffer keeps just the pointer and starts
  // the sink when both Lumochat switches divert the played audio.
  m_farEnd.SetPlaceholderSink(m_capture.GetPlaceholderSink());
  m_farEnd.Reset();
  // Render and receive get the same array, so what the receive path puts into a channel is what
  // the render thread finds there.
  m_render.SetJitterBuffers(m_jitter);
  m_recv.SetJitterBuffers(m_jitter);
  m_capture.SetUtilThread(&m_util);
  int r = m_capture.Init();
  m_render.SetCaptureThread(&m_capture);
  // A part that fails does not end the sequence: the remaining ones are still initialised and
  // linked, and the failure shows up only in the final result.
  if (m_render.Init() != 0) r = -1;
  if (m_recv.Init() != 0) r = -1;
  m_capture.SetLoopbackReceiver(&m_recv);
  m_util.SetRecvProc(&m_recv);
  m_bBuilt = true;
  return r == 0 ? 0 : -1;
}

int EngineGraph::Start() {
  // All four are started even if one fails. After -1 some threads may therefore be running, and
  // Uninit or the destructor has to stop them.
  int r = m_util.Start();
  if (m_recv.Start() != 0) r = -1;
  if (m_capture.Start() != 0) r = -1;
  if (m_render.Start() != 0) r = -1;
  return r == 0 ? 0 : -1;
}

int EngineGraph::Uninit() {
  // The threads have to stand still before their parts are taken down. Clearing m_bBuilt at the
  // end lets a later Init link everything afresh.
  StopThreads();
  m_render.Uninit();
  m_capture.Uninit();
  m_bBuilt = false;
  return 0;
}

int EngineGraph::Post(EngineQueue queue, CDatBuf* buf) {
  switch (queue) {
    case kQueueCapture: return m_capture.PostCmd(buf);
    case kQueueRender: return m_render.PostCmd(buf);
    case kQueueUtility: return m_util.PostCmd(buf);
    case kQueueReceive: return m_recv.PostCmd(buf);
  }
  // Reached only for a queue value outside the four cases; the buffer has then not been handed to
  // any part.
  return -1;
}

int EngineGraph::PushPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh, int memberId, int a6,
                            int a7, int kind, const void* ext, int extLength) {
  return m_recv.PushPacket(data, length, streamLow, streamHigh, memberId, a6, a7, kind,
                           static_cast<const uint8_t*>(ext), extLength);
}

int EngineGraph::PushEos(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) {
  return m_recv.PushEos(streamLow, streamHigh, memberId, a4);
}

int EngineGraph::PushLocal(const void* data, int length, int kind) { return m_recv.PushLocal(data, length, kind); }

int EngineGraph::SetRecordData(const void* data, int length, int, int) { return m_util.SetRecordData(data, length); }

// ---- capture side ----

void EngineGraph::SetGraphNotify(CProcessingGraphNotify* notify) {
  m_capture.SetGraphNotify(notify);
  m_render.SetGraphNotify(notify);
}

int EngineGraph::StopEncoderRecord() { return m_capture.StopRec(); }

int EngineGraph::GetRecordRatio(int32_t* count, float* ratio) { return m_capture.GetRecordRatio(count, ratio); }

int EngineGraph::GetEncodeStat(int32_t* bytes, int32_t* duration, int32_t* third, bool reset) {
  return m_capture.GetEncodeStat(bytes, duration, third, reset);
}

void EngineGraph::SetRsttNotify(IRSTTNotify* notify) { m_capture.SetRsttNotify(notify); }

int EngineGraph::StartUpCivilVoice(const char* fileId) { return m_capture.StartUpCivilVoice(fileId); }

void EngineGraph::EnableEncode(bool on) { m_capture.EnableEncode(on); }

void EngineGraph::SetCaptureProcessing(bool on) { m_capture.SetKeepRunning(on); }

void EngineGraph::EnableCapTap(bool on) { m_capture.EnableCapTap(on); }

bool EngineGraph::IsSpeaking() { return m_capture.IsSpeaking(); }

int EngineGraph::GetVoiceIdentify() { return m_capture.GetVoiceIdentify(); }

int EngineGraph::GetVadInfo(int32_t out[3]) {
  if (!out) return -1;
  m_capture.GetVadInfo(out);
  return 0;
}

int EngineGraph::GetCaptureDeviceState() {
  EnableTimeRecord::Info info;
  // Passing false asks for a read without a reset, so polling the state does not disturb the
  // figures ReadEnableTimes returns. -1 means that no record could be read.
  return m_capture.ReadMicEnableTime(&info, false) ? info.state : -1;
}

int EngineGraph::ReadEnableTimes(int32_t render[4], int32_t capture[4]) {
  if (!render || !capture) return -1;
  EnableTimeRecord::Info r, c;
  m_render.ReadEnableTime(&r, false);
  m_capture.ReadMicEnableTime(&c, false);
  PutEnableTime(r, render);
  PutEnableTime(c, capture);
  return 0;
}

int32_t EngineGraph::GetNetSourceFigure(bool reset) {
  // Only the first of the four words is handed on; the array starts at zero, so a word left
  // unfilled reads as 0.
  int32_t record[4] = {};
  m_capture.GetSendStat(record, reset);
  return record[0];
}

void EngineGraph::EnableBgmSource(int rate, int channels) {
  m_capture.EnableBgmSource();
  m_capture.SetBgmCapFormat(rate, channels);
}

void EngineGraph::SetBgmPath(const char* path) { m_capture.SetBgmPlayPath(path); }

void EngineGraph::SetBgmNativePlay(bool on) { m_capture.EnableBgmLocalPlay(on); }

void EngineGraph::SetBgmMixed(bool on) { m_capture.PlayBgm(on); }

void EngineGraph::PauseBgm(bool pause) { m_capture.PauseBgm(pause); }

int EngineGraph::GetBgmState() { return m_capture.GetBgmPlayState(); }

void EngineGraph::SetRecDataNotify(IRecDataNotify* notify) { m_capture.SetRecDataNotify(notify); }

void EngineGraph::StartSaveVoice() { m_capture.StartSaveVoice(); }

void EngineGraph::StopSaveVoice() { m_capture.StopSaveVoice(); }

void EngineGraph::SetRecSaveTs(int milliseconds) { m_capture.SetRecSaveTs(milliseconds); }

int EngineGraph::GetRecSaveTs() { return m_capture.GetRecSaveTs(); }

// ---- render side ----

int EngineGraph::GetRenderCounters(int32_t out[2], bool reset) {
  if (!out) return -1;
  return m_render.GetDecodeStat(&out[0], &out[1], reset);
}

int EngineGraph::GetRenderDeviceState() {
  EnableTimeRecord::Info info;
  return m_render.ReadEnableTime(&info, false) ? info.state : -1;
}

bool EngineGraph::WriteExternalFarEnd(const void* data, int bytes) { return m_render.WriteExternalFarEnd(data, bytes); }

bool EngineGraph::SetExternalPlayer(void* player) {
  // A void pointer carries no type to adjust by, so the caller must have converted it from an
  // IExternalPlayer pointer. An address taken from a derived class with several bases could point
  // at the wrong part of the object.
  return m_render.SetExternalPlayer(static_cast<IExternalPlayer*>(player));
}

bool EngineGraph::EnableExternalPlayer(bool on) { return m_render.EnableExternalPlayer(on); }

bool EngineGraph::IsExternalPlayerSet() { return m_render.IsExternalPlayerSet(); }

// ---- jitter buffers ----

void EngineGraph::SetPlayCallback(PlayFinishedCallback callback) {
  for (CJitterEx& jb : m_jitter) jb.SetFileEndCallback(callback);
}

float EngineGraph::GetMosVal(int channel, bool reset) {
  return ValidChannel(channel) ? m_jitter[channel].GetMosVal(reset) : 0.0f;
}

// An invalid channel gives -1, which a caller can tell from a real loss rate of 0; GetMosVal
// answers 0 in that case.
float EngineGraph::GetLossRate(int channel) { return ValidChannel(channel) ? m_jitter[channel].GetLossRate() : -1.0f; }

int EngineGraph::GetJBStat(int channel, int32_t out[7], bool reset) {
  if (!ValidChannel(channel) || !out) return -1;
  // The figures go through a local array, so out is left untouched when the jitter buffer refuses.
  // The copy keeps the bits, so a word above 2147483647 appears negative.
  uint32_t words[7] = {};
  if (m_jitter[channel].GetJBStat(words, reset) != 0) return -1;
  std::memcpy(out, words, sizeof(words));
  return 0;
}

int EngineGraph::GetJitterSummary(int channel, int32_t out[9]) {
  if (!ValidChannel(channel) || !out) return -1;
  JBStatRecord rec{};
  // The record is copied out as raw words, so a field added to JBStatRecord would overrun the
  // caller's nine; the assertion stops the build instead.
  static_assert(sizeof(rec) == 9 * sizeof(int32_t), "nine summary figures");
  m_jitter[channel].GetStatRecord(&rec);
  std::memcpy(out, &rec, sizeof(rec));
  return 0;
}

int32_t EngineGraph::TakeJitterCounter(int channel, bool reset) {
  // 0 stands for an invalid channel as well as for a count of zero.
  return ValidChannel(channel) ? static_cast<int32_t>(m_jitter[channel].TakeCounter(reset)) : 0;
}

int EngineGraph::GetJitterSync(int channel, int32_t* memberId, int32_t* packets, uint32_t* syncTs) {
  if (!ValidChannel(channel)) return -1;
  CJitterEx& jb = m_jitter[channel];
  // Each output may be null if the caller does not want it. The three values are fetched by
  // separate calls with no lock around them, so they may belong to slightly different moments.
  if (memberId) *memberId = static_cast<int32_t>(jb.GetBoundSender());
  if (packets) *packets = jb.GetPacketCount();
  if (syncTs) *syncTs = jb.GetSyncTimestamp();
  return 0;
}

int EngineGraph::GetFileReadBytes(int channel) { return ValidChannel(channel) ? m_jitter[channel].GetFilePosition() : 0; }

void EngineGraph::SetFileSeek(int channel, int byteOffset) {
  if (ValidChannel(channel)) m_jitter[channel].SetFileSeekPos(byteOffset);
}

int EngineGraph::GetStatRecordEx(int channel, JBStatRecordEx* out, bool reset) {
  return ValidChannel(channel) ? m_jitter[channel].GetStatRecordEx(out, reset) : -1;
}

int EngineGraph::GetRunInfo(int channel, JBRunInfo* out, bool reset) {
  return ValidChannel(channel) ? m_jitter[channel].GetRunInfo(out, reset) : -1;
}

int EngineGraph::GetReceiveCounters(int32_t* out, int count, bool reset) {
  // Returning before GetFecStat means that a call without room for any figure does not reset the
  // counters either.
  if (!out || count <= 0) return 0;
  uint32_t record[RecvProc::kFecStatWords] = {};
  m_recv.GetFecStat(record, reset);
  // The return value is the number of words written: a count above kFecStatWords yields
  // kFecStatWords, and the rest of out is left alone. A smaller count still passes the reset on
  // for the full record.
  const int n = std::min(count, RecvProc::kFecStatWords);
  for (int i = 0; i < n; ++i) out[i] = static_cast<int32_t>(record[i]);
  return n;
}

// ---- process-wide engine statistics ----

void EngineGraph::UpdateEnableSpkStat(bool on) { EngineStatEx::GetInstance()->UpdateEnableSpkStat(on); }

// The target is a singleton, so two graphs in one process would write to and reset the same
// figures.
void EngineGraph::UpdateJoinRoomStat(bool joined) { EngineStatEx::GetInstance()->UpdateJoinRoomStat(joined); }

void EngineGraph::OnOfflineNetVoice() { EngineStatEx::GetInstance()->OnOfflineNetVoice(); }

uint32_t EngineGraph::GetOfflineDelay(bool reset) { return EngineStatEx::GetInstance()->GetOfflineDelay(reset); }

uint32_t EngineGraph::GetAvgPacketSize(bool reset) { return EngineStatEx::GetInstance()->GetAvgPacketSize(reset); }

void EngineGraph::GetMixHistogram(uint32_t out[8], bool reset) {
  // With a null out nothing is read, and a requested reset does not happen.
  if (out) EngineStatEx::GetInstance()->GetMixHistogram(out, reset);
}

}  // namespace ZorvanKiv
