// The jitter buffer of one receive channel. Frames arrive from the channel's unpacker, one
// buffer per frame numbered by its frame tick (TS0); the render side pulls one frame per
// playout period by calling Process without a buffer, and the node hands the frame with the
// expected tick to the decoder behind it, or a concealment, break or idle frame. It decides
// when playout starts (a fill target from the delay estimator), how long to conceal losses and
// when to give up and reset. The same node plays voice files, streamed text-to-speech audio and
// synchronised (video) playout.
//
// Loss is not delay: every talk spurt starts at the target depth, measured in this spurt's ticks
// (or in the time since its first frames came), so a lost frame does not hold the start back;
// the next spurt fills anew even when it is stored before playout reaches the end of the one
// before; a store that runs dry inside a spurt is bridged by concealment in the spurt's own
// timeline (and playout goes back to the concealed frames that come after all); and the delay
// estimate, which compares the frames that came with those played over one span, counts a
// concealed frame only when it turns up late, never one that was lost.
//
// Every entry point takes the node's lock: the receive path, the render thread and the
// engine's command and statistics calls all enter it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/src/framework/JBBuffer.h"
#include "engine/src/framework/JBStatistics.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/libinterface/engine_notify.h"
#include "platform/critical_section.h"
#include "src/FullLinkQoS.h"

namespace audiocodec {
class CMp3Decoder;
}

namespace ZorvanKiv {

class CParStrmType;

// What the jitter buffer reads of the render node that plays its channel.
class IJitterRenderer {
 public:
  virtual ~IJitterRenderer() = default;
  virtual bool HasAudioToPlay() = 0;
  virtual int GetBufferedMs() = 0;
  // The buffered time as last read on the render thread, for statistics read on other threads
  // (the device query of GetBufferedMs belongs to the render thread).
  virtual int GetLastBufferedMs() { return GetBufferedMs(); }
  virtual void SetVoiceEffectMode(int mode) = 0;
  // The render switch (true: the renderer plays).
  virtual bool QueryRenderSwitch() = 0;
  // Drops the renderer's cached format objects (a new stream format follows).
  virtual void ReleaseMemberRef() = 0;
};

// The mixing node's answer whether this channel should be pulled now.
class IJitterFillQuery {
 public:
  virtual ~IJitterFillQuery() = default;
  virtual bool IsNeedFillData() = 0;
};

using JitterFileEndCallback = void (*)(int);

class CJitterEx : public TNode, public IQoSMonitor {
 public:
  enum State { kIdle = 0, kFilling = 1, kPlaying = 2 };
  enum PullResult { kRealFrame = 0, kNoFile = 1, kNoRealFrame = 3 };
  enum ResetReason {
    kResetConstruct = 0, kResetCommand = 2, kResetNewSender = 3, kResetVeryLate = 4, kResetEos = 6,
    kResetLate = 8, kResetEmpty = 10, kResetDisable = 13, kResetSyncOff = 15,
    kResetJump = -1,  // playout jumped a pause of more than 600 ms (counted as no reset)
  };
  static constexpr int kBlockSize = 8192;

  CJitterEx();
  ~CJitterEx() override;

  // With a buffer: a received frame (always 0; refused frames are counted). Without: a render
  // pull: -1 without renderer, 3 when the mixer needs nothing from this channel, else 0 (a real
  // frame went downstream) or 3.
  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;

  int SetJitterDelay(int defaultMs, int minMs, int maxMs);
  int SetRender(IJitterRenderer* renderer);
  void SetPlayMix(IJitterFillQuery* mixer);
  bool HasEnoughData();
  bool IsExpectedMissing();
  int GetPacketCount();
  void Reset(int reason);

  // Statistics getters (engine statistics).
  int GetJBStat(uint32_t* record, bool reset);  // 7 entries
  float GetLossRate();
  void GetStatRecord(JBStatRecord* record);
  int GetRunInfo(JBRunInfo* record, bool reset);
  int GetStatRecordEx(JBStatRecordEx* record, bool reset);
  float GetMosVal(bool reset);
  uint32_t TakeCounter(bool reset);
  uint32_t GetSyncTimestamp();
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  // Voice files and text-to-speech.
  bool LoadAudioFile(const char* path);
  bool StopFile(bool callback);
  bool TTSPlayStart();
  void TTSPlayStop();
  void SetFileEndCallback(JitterFileEndCallback cb);
  void SetFileSeekPos(int bytes);
  int GetFilePosition();

  // Synchronised playout.
  void SetSyncTime(uint32_t sender, uint32_t time);
  void SetPlayAllowed(uint32_t sender, bool allowed);
  bool IsSyncActive() const;

  // Introspection (tests and engine).
  int GetState();
  int32_t GetExpectedTick();
  int GetTarget();
  int GetFrameMs() const { return m_nFrameMs; }
  uint32_t GetBoundSender();
  const CJBStat& Stat() const { return m_stat; }
  const CJBDelay& Delay() const { return m_delay; }
  bool IsFilePlaying() const { return m_bFilePlaying; }
  bool IsTTSActive() const { return m_bTTS; }
  int GetRecordSize() const { return m_nRecordSize; }

 private:
  int ProcessInput(CDatBuf* frame);
  int ProcessOutput();
  bool CanPlay();
  bool GetJBDataBuf(int32_t tick);
  void GetNormalPacket(CDatBuf* frame);
  void ConcealPacket();
  void TrimFullDelay();
  // Reset, or with keepFrames and real frames stored, the start of the next talk spurt from the
  // frames it has stored already: filling to the target as a spurt after a reset does.
  void Restart(int reason, bool keepFrames);
  // True (and the estimator notes it) for a late frame whose tick was concealed.
  bool TakeConcealedMark(int32_t tick);
  // The depth (frames) a fill has reached for the start decision; NoteFill records its start, and
  // StartFill starts a fill from the frames stored now: from when they came (the next spurt's,
  // kept across a restart) or, with fromNow, as if they had come now (playout held).
  int FillDepth(uint32_t now);
  void NoteFill();
  void StartFill(bool fromNow);
  // When the real frame stored at tick came (false when none is stored there or its arrival is
  // no longer kept).
  bool StoredArrival(int32_t tick, uint32_t* at);
  uint32_t FillingOutput();  // the flags of a pull that finds the buffer filling
  void SetOutput(uint32_t flags);
  bool EnsureOwnedOutput();
  int ProcessAudioFileStream();
  int ProcessTTSOutput();
  bool PlayoutOn() const;
  int DelayTrim() const;
  void SetFilePlayingWord(int v);
  void CloseFile();
  void RecordJump(int frames);

  platform::CriticalSection m_lock;
  CJBBuffer m_store;
  CJBDelay m_delay;
  CJBStat m_stat;

  int m_nState = kIdle;
  int m_nTarget = 0;
  int m_nEstTarget = 0;
  int32_t m_nExpected = -1;
  uint32_t m_nSender = 0;
  int m_nFrameMs = 20;
  int m_nMaxConceal = 8;
  int m_nConceal = 0;
  int m_nSkipped = 0;
  uint8_t m_concealed[20] = {};
  int m_nLate = 0;
  int m_nCodec = 0;
  int m_nLastCodec = 0;
  bool m_bFirstOut = true;
  bool m_bBreakLogged = false;
  bool m_bBreak = false;
  bool m_bResetByEos = false;
  uint32_t m_nStartDecision = 0;
  uint32_t m_nFillStartMs = 0;  // when the first frames of the fill came (0: none yet)
  int m_nFillSpan0 = 0;         // the ticks they spanned
  // When the last frames stored came, by tick (tick % kArrivals): a fill that starts from frames
  // kept across a restart counts from their arrival, not from the restart.
  static constexpr int kArrivals = 64;
  int32_t m_arrivalTick[kArrivals] = {};
  uint32_t m_arrivalMs[kArrivals] = {};
  int m_nWrap = 0;
  CDatBuf* m_pOut = nullptr;
  bool m_bOutOwned = false;
  IJitterRenderer* m_pRender = nullptr;
  IJitterFillQuery* m_pMix = nullptr;
  int m_nInstance;
  uint8_t m_nSwitch4037 = 1;
  int64_t m_nLastDelaySample = 0;
  uint32_t m_nFecUsed = 0;
  int m_nPrevJb = 0;
  uint32_t m_nEosOut = 0;
  uint32_t m_nQosEosMark = 0;

  // Files and text-to-speech.
  std::FILE* m_pFile = nullptr;
  audiocodec::CMp3Decoder* m_pMp3 = nullptr;
  bool m_bFilePlaying = false;
  bool m_bMp3 = false;
  bool m_bOpus = false;
  bool m_bFileEffect = false;
  int m_nRecordSize = 32;
  int m_nFilePos = 0;
  int m_nSeekPos = -1;
  int m_nReadEnd = 0;
  CParStrmType* m_pFileType = nullptr;
  JitterFileEndCallback m_pEndCb = nullptr;
  ITTSQueue* m_pTTS = nullptr;
  bool m_bTTS = false;

  // Synchronisation.
  uint32_t m_nSyncSender = 0;
  uint32_t m_nSyncTime = 0;
  bool m_bSyncMode = false;
  bool m_bPlayAllowed = false;
  int m_nSyncKind = -1;
};

}  // namespace ZorvanKiv
