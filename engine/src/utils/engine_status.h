// The engine status block: owned and filled by the engine, reached by every node through the
// engine context (Ctx::GetStatus). The engine mirrors its settings here and the nodes keep their
// figures here. Every word is a SharedWord: setters on the engine caller's thread and the engine
// threads read and write them without a lock. All words are 0 until the engine sets them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "engine/src/utils/shared_word.h"

namespace platform {
class Event;
}

namespace ZorvanKiv {

using SWord = SharedWord<int32_t>;
using SUWord = SharedWord<uint32_t>;
using SByte = SharedWord<uint8_t>;
using SFloat = SharedWord<float>;

// Algorithm statistics filled by the processing and codec nodes on a fill request (index 0 is
// the first of each kind).
struct AlgoStatArea {
  SUWord duration[12];  // milliseconds
  SFloat value[8];
  SWord count[2];
};

// The send-length record of the packet path: its first byte enables it, the counter accumulates
// packet lengths.
struct SendLengthRecord {
  SByte enabled;
  SharedWord<int64_t> total;
  SWord packets;
};

// Every plain word of the status block; reset together by assignment.
struct EngineStatusWords {
  // Settings mirrored by the engine.
  SWord codec;
  SWord bitrate;
  SWord captureChannels, renderChannels;
  SWord captureRate, renderRate;
  SWord packetFrames;
  SWord channelTakeoverMs, channelReleaseMs, unpackCountdown;
  SWord ownMemberId;
  SByte startedOnce;  // the capture and render threads wait for it; survives StopEngine
  SByte micOn, speakerOn;
  SByte hookRecOn, loopbackNodeOn, stereoMixOn;
  SWord speakerVolume;
  SWord micProcessFlag;
  SByte vadOn, hwlCtlOn, pitchVadOn, agcOn, preAgcOn, agcSwitchOn, reservedFlag, nsOn;
  SFloat micBoost;
  SByte loopRenderOn;
  SByte aecOn, syncVideo, capMixOn, recordingFlag;
  SByte recModeRunning;
  SWord speakMode;
  SWord mode;  // processing mode = voice mode: 0 and 4 are the real-time modes
  SWord playState;
  SByte highFilterOn;
  SByte vistaOrLater, windows10, conexantCapture;
  SWord configWord59;
  SWord runInfo[23];
  SUWord startTime;

  // Engine statistics (reporting switch, level, interval, fill events and the algorithm area).
  SByte statEnabled;
  SWord statLevel;
  SUWord reportInterval;
  SharedWord<platform::Event*> statEvent1;  // signalled by the encoder node after its fill
  SByte statDataObtained1;
  SharedWord<platform::Event*> statEvent2;  // signalled by the decoder node after its fill
  SByte statDataObtained2;
  AlgoStatArea algoStat;
  SUWord reportPeriodStart, reportElapsedMs, reportLastTime;
  SByte testMode;  // set once loop render ran; the pre-processing node then fills nothing

  // Device and graph state kept by the nodes and threads.
  SByte farEndOn;
  SWord renderNodeId;        // the render node that counted the last frame
  SWord renderDelayMs;       // buffered milliseconds of the current render device
  SWord captureBufferedBytes;
  SWord renderTicks;
  SByte renderResetRequest;
  SByte captureOption[3];    // applied to a new microphone source
  SWord elapsedMs;           // + 40 per utility tick
  SWord recordDataAccepted, recordDataRefused;

  // Packet path and codecs.
  SByte playoutOn;
  SWord delayTrim;           // 2 disables trimming
  SByte filePlaying;
  SWord recordedMessages, recordedBytes;  // voice messages sent in record mode, their packets
  SWord recordFailedMessages;             // record-mode messages refused (too short, no buffer)
  SendLengthRecord sendLength;
  SWord maxEncodedMs;
  SWord totalDecodedMs;
};

// The capture test: "autotest.pcm" replaces the microphone and the capture stages write what
// they see, all in the base folder. Opened and closed by the capture node's test command; used
// on the capture thread.
class CaptureTestRecord {
 public:
  enum File {
    kAutoTest,  // read
    kCap,
    kLumochat,
    kPreAgc,
    kNs,
    kAec,
    kAfc,
    kAgc,
    kTfns,
    kSupp,
    kFileCount
  };
  static const char* const kFileNames[kFileCount];

  CaptureTestRecord() = default;
  ~CaptureTestRecord() { CloseTest(); }
  CaptureTestRecord(const CaptureTestRecord&) = delete;
  CaptureTestRecord& operator=(const CaptureTestRecord&) = delete;

  void OpenTest();
  void CloseTest();
  bool IsTestOpen() const { return m_bOpen; }
  // True when n bytes were read from "autotest.pcm".
  bool ReadTest(void* buf, int n);
  void WriteCapture(const void* data, int n);
  // Appends to one of the nine written files (none while closed).
  void Write(File f, const void* data, int n);
  bool IsFileOpen(File f) const { return m_files[f] != nullptr; }
  // Counters 1..3: -1 while closed. Only counters 1 and 3 are added to.
  int GetCounter(int which) const;
  void AddCounter(int which, int value);

 private:
  std::mutex m_lock;  // the engine caller may close while the capture thread reads
  SByte m_bOpen;
  int32_t m_counters[3] = {};
  std::FILE* m_files[kFileCount] = {};
};

struct EngineStatus : EngineStatusWords {
  EngineStatus() = default;
  EngineStatus(const EngineStatus&) = delete;
  EngineStatus& operator=(const EngineStatus&) = delete;

  // Zeroes the block (closing the capture test and clearing the dump folder); startedOnce is
  // kept when asked.
  void Clear(bool keepStartedOnce);

  // Folder of the PCM dump files (at most 259 characters; longer texts are refused).
  bool SetDumpFolder(const char* folder);
  // Copies the folder into out (size bytes); false when it does not fit.
  bool GetDumpFolder(char* out, int size) const;

  CaptureTestRecord captureTest;

 private:
  mutable std::mutex m_dumpLock;
  char m_dumpFolder[260] = {};
};

}  // namespace ZorvanKiv
