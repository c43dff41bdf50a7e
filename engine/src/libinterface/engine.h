// The audio engine's interface. The facade holds the engine as an ISpeechEngine and calls its
// operations by position: the order below (positions 0..130, written beside each operation) is
// fixed. Reserved slots keep their position and answer as noted.
//
// Results are int32 with 0 for success and -1 for failure unless noted; kEngineMissing
// (engine_controls.h) marks a missing output pointer or object. Pointers that a command word
// carries (Invoke's p1 and p3) travel at pointer width.
#pragma once
#include <cstdint>

#include "engine/src/libinterface/engine_controls.h"
#include "engine/src/libinterface/engine_notify.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

// A played file's end (the render thread): reason 0 when it played to its end, kPlayFileFailed
// when it could not be played at all (not a voice file the engine reads, or gone).
typedef void (*PlayFinishedCallback)(int reason);
// A play that ends normally reaches the callback through event 32 in CEngine::HandleEngineEvent,
// which passes 0. This value has to stay different from 0, because the reason is all a callback
// gets to tell the two endings apart.
constexpr int kPlayFileFailed = -1;

// Callers reach an operation by its place in the virtual table, so adding, removing or moving a
// declaration silently redirects every call behind it. Where the table follows declaration order,
// as on Android, position n lies n pointer sizes into it: Invoke at 89 is at byte 712 with 8-byte
// pointers and at byte 356 with 4-byte ones. Names do not identify a slot either, since
// ReceiveNetPacket stands at both 21 and 23.
class ISpeechEngine {
 public:
  // Has to come before StartEngine: the graph's Init builds the capture, render and receive graphs
  // that the threads started by its Start work on.
  virtual int InitEngine() = 0;                                                      // 0
  virtual int UninitEngine() = 0;                                                    // 1
  virtual int StartEngine() = 0;                                                     // 2
  virtual int StopEngine() = 0;                                                      // 3
  // The control handed out is borrowed. ISpeakerControl has a protected destructor, so a caller
  // cannot delete it through this pointer and should not use it after the engine is gone.
  virtual int GetSpeakerCtrl(ISpeakerControl** out) = 0;                             // 4
  // Borrowed in the same way as the speaker control. A null out is answered with kEngineMissing
  // rather than -1, so a test for -1 alone does not catch it.
  virtual int GetMicCtrl(IMicControl** out) = 0;                                     // 5
  virtual int EnableSpeaker(const TraceKey* key, bool enable) = 0;                   // 6
  virtual bool IsSpeakerEnabled() = 0;                                               // 7
  // The key may be null: the engine itself calls EnableMic(nullptr, false) when event 3, 12, 13 or
  // 21 arrives.
  virtual int EnableMic(const TraceKey* key, bool enable) = 0;                       // 8
  // The answer can change without a call from the facade, because some engine events switch the
  // microphone off. Ask again instead of keeping a copy of the last value passed to EnableMic.
  virtual bool IsMicEnabled() = 0;                                                   // 9
  virtual bool Reserved10() = 0;                                                     // 10: false
  virtual bool Reserved11() = 0;                                                     // 11: false
  virtual int RegisterDeviceNotify(int ignored) = 0;                                 // 12
  virtual int UnregisterDeviceNotify() = 0;                                          // 13
  virtual int GetEngineState() = 0;                                                  // 14: 1, 2 or 3
  virtual int GetEngineMode() = 0;                                                   // 15: 2
  // CEngine::Forward calls the notify object directly on whichever thread raised the event, so an
  // implementation must cope with calls from several threads and should return quickly. While
  // there is no notify object, an event that would be forwarded is answered with kEngineMissing.
  virtual int SetNotify(ISpeechNotify* notify) = 0;                                  // 16
  virtual int SetGraphNotify(CProcessingGraphNotify* notify) = 0;                    // 17
  virtual int SetSpeakMode(int mode) = 0;                                            // 18
  virtual int SetNetworkSink(INetworkSink* sink) = 0;                                // 19
  virtual int SetAndroidDevice(void* device, int index) = 0;                         // 20
  // Drops a packet that carries the engine's own member id, then one from a forbidden member, and
  // turns the four-byte end marker into an end of stream. What remains goes to the receive path
  // with ext attached. Kind 2 gets no special treatment here, unlike at position 23. The result is
  // 0 whether the packet was queued or dropped, so it says nothing about delivery.
  virtual int ReceiveNetPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh,
                               int memberId, int a6, int a7, int kind, const void* ext,
                               int extLength) = 0;                                   // 21
  virtual int Reserved22(int a, int b, int c, int d, int e) = 0;                     // 22: 0
  // The form without extension data, which is passed on as null with length 0. It does not compare
  // memberId with the engine's own id, and it treats kind 2 as recorded data to be played: that
  // data goes to the record player and not to the receive path.
  virtual int ReceiveNetPacket(const void* data, int length, uint32_t streamLow, uint32_t streamHigh,
                               int memberId, int a6, int a7, int kind) = 0;          // 23
  // Hands the data straight to the graph and returns the graph's result. Neither the forbidden
  // members nor the end marker are looked at on this way, so four bytes of FF are ordinary data
  // here.
  virtual int PushLocalPacket(const void* data, int length, int kind) = 0;           // 24
  // Ends a member's stream explicitly, with the same graph call that an arriving end marker
  // causes; a4 takes the place that a7 has there. For the engine's own member id it does nothing
  // and returns 0.
  virtual int PushEndOfStream(uint32_t streamLow, uint32_t streamHigh, int memberId, int a4) = 0;  // 25
  // Only writes a log line and returns 0. To end a stream, use PushEndOfStream or send the marker
  // through ReceiveNetPacket.
  virtual int ReceiveEOS(int value) = 0;                                             // 26
  virtual int Reserved27(int a, int b, int c, int d) = 0;                            // 27: 0
  virtual int SetPacketSpan(int milliseconds) = 0;                                   // 28
  // The engine's own id matters to reception: positions 21 and 25 silently ignore whatever carries
  // it and still answer 0. If the id is that of another member, that member goes unheard without
  // any error.
  virtual int SetMemberId(int memberId) = 0;                                         // 29
  virtual int EnableVAD(bool enable) = 0;                                            // 30
  virtual bool IsVADEnabled() = 0;                                                   // 31
  virtual int EnablePitchVAD(bool enable) = 0;                                       // 32
  virtual bool IsPitchVADEnabled() = 0;                                              // 33
  // The three gain switches at 34, 35 and 36 have their queries four positions on, at 38, 39 and
  // 40, because Reserved37 lies between the two groups. For the other switches nearby, such as
  // EnableVAD at 30, the query follows directly.
  virtual int EnableAGC(bool enable) = 0;                                            // 34
  virtual int EnablePreAGC(bool enable) = 0;                                         // 35
  virtual int EnableAgcSwitch(bool enable) = 0;                                      // 36
  virtual int Reserved37(int value) = 0;                                             // 37: 0
  virtual bool IsAGCEnabled() = 0;                                                   // 38
  virtual bool IsPreAGCEnabled() = 0;                                                // 39
  virtual bool IsAgcSwitchEnabled() = 0;                                             // 40
  virtual bool GetReservedFlag() = 0;                                                // 41
  virtual int EnableNS(bool enable) = 0;                                             // 42
  virtual bool IsNSEnabled() = 0;                                                    // 43
  virtual int EnableAEC(bool enable) = 0;                                            // 44
  virtual bool IsAECEnabled() = 0;                                                   // 45
  virtual int Reserved46(int value) = 0;                                             // 46: 0
  virtual int SetCodec(int codec, int ignored) = 0;                                  // 47
  virtual int SetBitRate(int bitsPerSecond, int ignored) = 0;                        // 48
  virtual int SetAudioFormat(int rate, int channels) = 0;                            // 49
  virtual int SetLoopbackViaNode(bool on) = 0;                                       // 50
  virtual bool IsHookRecActive() = 0;                                                // 51
  virtual int Reserved52(int value) = 0;                                             // 52: 0
  virtual int Reserved53(int value) = 0;                                             // 53: 0
  // The matching query does not follow here; it is IsLoopbackEnabled at position 92.
  virtual int EnableLoopback(bool on) = 0;                                           // 54
  virtual int CheckStereoMix() = 0;                                                  // 55
  // Returns nothing, as do 73, 77, 80, 81 and 107. A caller must not read a result from these
  // slots, while the other reserved ones answer 0 or false.
  virtual void Reserved56() = 0;                                                     // 56
  virtual int Reserved57(int value) = 0;                                             // 57: 0
  virtual int Reserved58(int value) = 0;                                             // 58: 0
  virtual int Reserved59(int value) = 0;                                             // 59: 0
  virtual int Reserved60(int value) = 0;                                             // 60: 0
  virtual int Reserved61(int value) = 0;                                             // 61: 0
  virtual int Reserved62(int value) = 0;                                             // 62: 0
  virtual int Reserved63(int value) = 0;                                             // 63: 0
  virtual int Reserved64(int a, int b, int c) = 0;                                   // 64: 0
  virtual int Reserved65(int a, int b, int c, int d) = 0;                            // 65: 0
  // Three plain integers in the order default, minimum, maximum. The compiler accepts them in any
  // order, so check each call: the default comes first, not between the two limits.
  virtual int SetJitterDelay(int defaultMs, int minimumMs, int maximumMs) = 0;       // 66
  virtual int Reserved67(int value) = 0;                                             // 67: 0
  virtual int Reserved68(int value) = 0;                                             // 68: 0
  virtual int Reserved69(int value) = 0;                                             // 69: 0
  virtual int Reserved70(int value) = 0;                                             // 70: 0
  virtual int ResetJitter() = 0;                                                     // 71
  // The pointer carries no length. The parameter is named for 21 words, which would take 21 * 4 =
  // 84 bytes in the caller's array.
  virtual int GetSyncState(int32_t* record21) = 0;                                   // 72
  virtual void Reserved73() = 0;                                                     // 73
  // Again no length is passed. Going by the parameter's name the array needs 23 words, 92 bytes,
  // so the 21-word array of GetSyncState is too short for this call.
  virtual int GetRunInfoStat(int32_t* record23) = 0;                                 // 74
  virtual int ResetRunInfoStat() = 0;                                                // 75
  virtual int TakePendingText(char* buffer, int size) = 0;                           // 76
  virtual void Reserved77() = 0;                                                     // 77
  virtual int SetAudioSource(int apiType, int micSource, int speakerSource) = 0;     // 78
  virtual int Reserved79(int a, int b, int c) = 0;                                   // 79: 0
  virtual void Reserved80() = 0;                                                     // 80
  virtual void Reserved81() = 0;                                                     // 81
  // Ends the encoder's recording now: 0, or -1 when the recording did not reach its file (too
  // little free space, a path that is no regular file, a write the file did not take).
  virtual int StopEncoderRecord() = 0;                                               // 82
  virtual int CheckCaptureDevice() = 0;                                              // 83
  virtual int CheckRenderDevice() = 0;                                               // 84
  virtual int PlayData(const void* data, int length) = 0;                            // 85
  virtual int StopPlayData() = 0;                                                    // 86
  virtual int EnableLoopRender(bool on) = 0;                                         // 87
  virtual bool IsLoopRenderEnabled() = 0;                                            // 88
  // A single entry for many commands, chosen by id. Only p1 and p3 are wide enough for an address.
  // p2 is a 32-bit int, and an address such as 0x7A12345678 squeezed into it would keep just
  // 0x12345678.
  virtual int Invoke(int id, intptr_t p1, int p2, void* p3) = 0;                     // 89
  // The size of wchar_t depends on the platform, 4 bytes on Android and 2 on Windows, so UTF-16
  // text from Java has to be converted before it is passed here.
  virtual int SetHookRecPath(const wchar_t* path) = 0;                               // 90
  virtual int SetHookRecMode(bool on) = 0;                                           // 91
  virtual bool IsLoopbackEnabled() = 0;                                              // 92
  // The slot the recorder's listener is handed through (the facade's saved-voice handler).
  virtual int SetRecDataNotify(IRecDataNotify* notify) = 0;                          // 93
  virtual int Reserved94(int a, int b, int c) = 0;                                   // 94: 0
  virtual bool IsStarted() = 0;                                                      // 95
  virtual int EnableHwlCtl(bool on) = 0;                                             // 96
  virtual int EnableHwlCtlPro(bool on) = 0;                                          // 97
  virtual bool IsHwlCtlEnabled() = 0;                                                // 98
  virtual int GetPlayState() = 0;                                                    // 99
  virtual int StopPlayFile() = 0;                                                    // 100
  // The callback is a bare function pointer without a context argument, so whatever it needs must
  // be reachable from static state. For event 32 it runs on the raising thread, before the notify
  // object hears of the event. A call already under way can still reach the old callback just
  // after it has been replaced.
  virtual int SetPlayCallback(PlayFinishedCallback callback) = 0;                    // 101
  virtual bool IsMicOn() = 0;                                                        // 102: as 9
  virtual int GetCodec() = 0;                                                        // 103
  virtual int SetSpeakerOn(bool on) = 0;                                             // 104
  virtual int EnableHighFilter(bool on) = 0;                                         // 105
  virtual bool IsHighFilterEnabled() = 0;                                            // 106
  virtual void Reserved107() = 0;                                                    // 107
  virtual int EnableLumochatMode(bool on) = 0;                                       // 108
  virtual int SetHeadSetState(int state) = 0;                                        // 109
  virtual int getAudioDeviceConnectionState() = 0;                                   // 110
  virtual int SetBluetoothState(int state) = 0;                                      // 111
  // From here to position 116 the result is a bool, so a check for -1 or for a negative value
  // never detects a failure. The buffer comes without a size: the caller must provide the whole
  // record that the particular call fills.
  virtual bool GetEngineStats(void* buffer, bool reset) = 0;                         // 112
  virtual bool GetJitterStats(void* buffer, bool reset) = 0;                         // 113
  virtual bool GetMosStats(void* buffer, bool reset) = 0;                            // 114
  virtual bool GetCdnPackStats(void* buffer, bool reset) = 0;                        // 115
  virtual bool GetJitterSummary(void* buffer, bool reset) = 0;                       // 116
  virtual int SetPhoneMode(int mode) = 0;                                            // 117
  virtual int CountReportResult(int result) = 0;                                     // 118
  virtual int GetMemberVolume(int memberId, int* percent) = 0;                       // 119
  // Returns a bool, while GetMemberVolume and ClearMemberVolumes beside it return the usual int.
  // The same error check therefore cannot serve all three.
  virtual bool SetMemberVolume(int memberId, int percent) = 0;                       // 120
  virtual int ClearMemberVolumes() = 0;                                              // 121
  virtual int SetSaveVoiceParam(int value) = 0;                                      // 122
  virtual int StartSaveVoice() = 0;                                                  // 123
  virtual int StopSaveVoice() = 0;                                                   // 124
  virtual int SetRecSaveTs(int milliseconds) = 0;                                    // 125
  // The graph underneath answers -1 when there is no recorder, so test for a negative value before
  // using the result as a time.
  virtual int GetRecSaveTs() = 0;                                                    // 126
  virtual int GetSaveVoicePlayWord() = 0;                                            // 127
  // Takes a byte offset although SetRecSaveTs, close by, takes milliseconds. The two values must
  // not be exchanged.
  virtual int StartPlaySaveVoiceTs(int byteOffset) = 0;                              // 128
  virtual int PlayTTSVoiceStart(ITTSQueue* queue) = 0;                               // 129
  virtual int PlayTTSVoiceStop() = 0;                                                // 130

  // After the 131 operations, so that it moves none of them: the owner releases the engine
  // with delete.
  virtual ~ISpeechEngine() = default;
};

// Allocates and constructs the library's audio engine; null when memory runs out.
ISpeechEngine* CreateKivEngine();

// The one way the facade obtains its audio engine. By default it is CreateKivEngine; a test
// installs a factory that returns a scripted engine (nullptr restores the default). The caller
// owns the engine it gets and releases it with delete.
typedef ISpeechEngine* (*SpeechEngineFactory)();
// The pointer is swapped atomically and matters only to later NewSpeechEngine calls; engines that
// already exist are not touched. A test should restore the default when it ends, since the setting
// holds for the whole process.
void SetSpeechEngineFactory(SpeechEngineFactory factory);
// Reads the factory once, so the pointer it tests is the one it calls even if another thread
// changes the setting meanwhile. A null from an installed factory is returned as it is, without
// falling back to CreateKivEngine, so the caller has to check for null.
ISpeechEngine* NewSpeechEngine();

}  // namespace ZorvanKiv
