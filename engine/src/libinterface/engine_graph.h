// What the engine object needs of the engine's worker side: the four command queues (capture,
// render and utility threads, receive path), the receive entry, and the few node and thread
// operations that the engine calls directly instead of posting a command. The engine object owns
// one IEngineGraph; the library's graph holds the threads, the receive path, the eight jitter
// buffers and the far-end buffer.
//
// Every operation runs on the engine caller's thread. The defaults answer as an engine whose
// node is missing (nothing done; -1, 0 or false as noted), so that a graph only provides what it
// has.
#pragma once
#include <cstdint>

#include "engine/src/framework/JBStatistics.h"
#include "engine/src/framework/dat_buf.h"
#include "engine/src/libinterface/engine_notify.h"

namespace ZorvanKiv {

class Ctx;

enum EngineQueue : int {
  kQueueCapture = 0,
  kQueueRender = 1,
  kQueueUtility = 2,
  kQueueReceive = 3,
};

constexpr int kJitterChannels = 8;

typedef void (*PlayFinishedCallback)(int reason);

class IEngineGraph {
 public:
  virtual ~IEngineGraph() = default;

  // ---- lifecycle ----
  // At construction: the threads and the receive path get the engine's context.
  virtual void SetCtx(Ctx* ctx) { (void)ctx; }
  // InitEngine: links the far-end buffer, the jitter buffers and the threads, then builds the
  // capture, render and receive graphs. 0 or -1.
  virtual int Init() { return 0; }
  // StartEngine: starts the utility thread, the receive path, the capture thread and the render
  // thread, in this order. 0 or -1.
  virtual int Start() { return 0; }
  // UninitEngine: stops and releases the render graph, the capture graph, the utility thread's
  // work and the receive path. 0 or -1.
  virtual int Uninit() { return 0; }

  // Appends a command buffer to a queue (one reference added): 0, or -1 (nothing queued).
  virtual int Post(EngineQueue queue, CDatBuf* buf) = 0;

  // ---- receive entry (the receive path and the utility thread's record-data player) ----
  virtual int PushPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh,
                         int memberId, int a6, int a7, int kind, const void* ext, int extLength) {
    (void)data, (void)length, (void)streamLow, (void)streamHigh, (void)memberId, (void)a6, (void)a7;
    (void)kind, (void)ext, (void)extLength;
    return 0;
  }
  virtual int PushEos(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) {
    (void)streamLow, (void)streamHigh, (void)memberId, (void)a4;
    return 0;
  }
  virtual int PushLocal(const void* data, int length, int kind) {
    (void)data, (void)length, (void)kind;
    return 0;
  }
  // The image is copied before the call returns.
  virtual int SetRecordData(const void* data, int length, int memberId, int a6) {
    (void)data, (void)length, (void)memberId, (void)a6;
    return -1;
  }

  // ---- capture side ----
  // Also the render device node; the engine gives the context its copy itself.
  virtual void SetGraphNotify(CProcessingGraphNotify* notify) { (void)notify; }
  virtual int StopEncoderRecord() { return -1; }
  // The encoder's record count and that count / 3000.
  virtual int GetRecordRatio(int32_t* count, float* ratio) {
    (void)count, (void)ratio;
    return -1;
  }
  // Encoded bytes, duration and the third counter; reset afterwards when asked.
  virtual int GetEncodeStat(int32_t* bytes, int32_t* duration, int32_t* third, bool reset) {
    (void)bytes, (void)duration, (void)third, (void)reset;
    return -1;
  }
  // The encoder's integer setting: the streamed speech-to-text listener, carried at pointer width.
  virtual void SetRsttNotify(IRSTTNotify* notify) { (void)notify; }
  virtual int StartUpCivilVoice(const char* fileId) {
    (void)fileId;
    return -1;
  }
  // On: the encoder is enabled; off: disabled unless background music runs.
  virtual void EnableEncode(bool on) { (void)on; }
  virtual void SetCaptureProcessing(bool on) { (void)on; }
  // A notify object kept by a capture-side node and by the render device node.
  virtual void SetNodeNotify(void* notify) { (void)notify; }
  virtual void EnableCapTap(bool on) { (void)on; }
  virtual bool IsSpeaking() { return false; }
  // 2, 1, 0 or -1.
  virtual int GetVoiceIdentify() { return -1; }
  virtual int GetHwState() { return 0; }
  // The pre-processing node's three VAD outputs (12 bytes).
  virtual int GetVadInfo(int32_t out[3]) {
    (void)out;
    return -1;
  }
  // -1 without a capture device node.
  virtual int GetCaptureDeviceState() { return -1; }
  // The capture thread's device flag: while set, the capture interface type is not changed.
  virtual bool IsCaptureDeviceFlagSet() { return false; }
  // The enable-time records of the two device nodes (four words each).
  virtual int ReadEnableTimes(int32_t render[4], int32_t capture[4]) {
    (void)render, (void)capture;
    return -1;
  }
  // The capture thread's network-sink figure: packets handed to the network.
  virtual int32_t GetNetSourceFigure(bool reset) {
    (void)reset;
    return 0;
  }
  // The echo canceller's last figure.
  virtual int32_t GetEchoFigure() { return 0; }

  // Background music: the source is added once (with the render format), then given paths.
  virtual void EnableBgmSource(int rate, int channels) { (void)rate, (void)channels; }
  virtual void SetBgmPath(const char* path) { (void)path; }
  // The source's native-play switch and the render thread's native-play flag.
  virtual void SetBgmNativePlay(bool on) { (void)on; }
  // Whether music is mixed into the capture path.
  virtual void SetBgmMixed(bool on) { (void)on; }
  virtual void PauseBgm(bool pause) { (void)pause; }
  // -1 without a source.
  virtual int GetBgmState() { return -1; }

  // Recorder.
  virtual void SetRecDataNotify(IRecDataNotify* notify) { (void)notify; }
  virtual void StartSaveVoice() {}
  virtual void StopSaveVoice() {}
  virtual void SetRecSaveTs(int milliseconds) { (void)milliseconds; }
  // -1 without recorder.
  virtual int GetRecSaveTs() { return -1; }

  // ---- render side ----
  // Two render-thread counters (decoded frames and milliseconds); reset afterwards when asked.
  virtual int GetRenderCounters(int32_t out[2], bool reset) {
    (void)out, (void)reset;
    return -1;
  }
  // -1 without a render device node.
  virtual int GetRenderDeviceState() { return -1; }
  // True when written (far-end buffer present and the node's external-play flag set).
  virtual bool WriteExternalFarEnd(const void* data, int bytes) {
    (void)data, (void)bytes;
    return false;
  }
  virtual bool SetExternalPlayer(void* player) {
    (void)player;
    return false;
  }
  virtual bool EnableExternalPlayer(bool on) {
    (void)on;
    return false;
  }
  virtual bool IsExternalPlayerSet() { return false; }

  // ---- jitter buffers (channel 0..7) ----
  virtual void SetPlayCallback(PlayFinishedCallback callback) { (void)callback; }
  virtual float GetMosVal(int channel, bool reset) {
    (void)channel, (void)reset;
    return 0.0f;
  }
  // Negative when nothing was received.
  virtual float GetLossRate(int channel) {
    (void)channel;
    return -1.0f;
  }
  // Seven counters; -1 when they cannot be read.
  virtual int GetJBStat(int channel, int32_t out[7], bool reset) {
    (void)channel, (void)out, (void)reset;
    return -1;
  }
  // The nine summary figures of a channel's statistics record.
  virtual int GetJitterSummary(int channel, int32_t out[9]) {
    (void)channel, (void)out;
    return -1;
  }
  virtual int32_t TakeJitterCounter(int channel, bool reset) {
    (void)channel, (void)reset;
    return 0;
  }
  // For video sync: the channel's member id, packet count and sync timestamp.
  virtual int GetJitterSync(int channel, int32_t* memberId, int32_t* packets, uint32_t* syncTs) {
    (void)channel, (void)memberId, (void)packets, (void)syncTs;
    return -1;
  }
  virtual int GetFileReadBytes(int channel) {
    (void)channel;
    return 0;
  }
  virtual void SetFileSeek(int channel, int byteOffset) { (void)channel, (void)byteOffset; }
  // A channel's extended statistics record and its run information; -1 when not filled.
  virtual int GetStatRecordEx(int channel, JBStatRecordEx* out, bool reset) {
    (void)channel, (void)out, (void)reset;
    return -1;
  }
  virtual int GetRunInfo(int channel, JBRunInfo* out, bool reset) {
    (void)channel, (void)out, (void)reset;
    return -1;
  }
  // The receive path's counters (at most `count` words); returns how many were filled.
  virtual int GetReceiveCounters(int32_t* out, int count, bool reset) {
    (void)out, (void)count, (void)reset;
    return 0;
  }

  // ---- process-wide engine statistics ----
  virtual void UpdateEnableSpkStat(bool on) { (void)on; }
  virtual void UpdateJoinRoomStat(bool joined) { (void)joined; }
  virtual void OnOfflineNetVoice() {}
  virtual uint32_t GetOfflineDelay(bool reset) {
    (void)reset;
    return 0;
  }
  virtual uint32_t GetAvgPacketSize(bool reset) {
    (void)reset;
    return 0;
  }
  virtual void GetMixHistogram(uint32_t out[8], bool reset) {
    (void)reset;
    for (int i = 0; i < 8; ++i) out[i] = 0;
  }
};

}  // namespace ZorvanKiv
