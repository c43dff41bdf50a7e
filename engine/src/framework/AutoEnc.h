// The encoder node of the capture graph. It takes 20 ms frames of processed microphone PCM,
// keeps the encoder wrapper that the engine's codec id and capture rate select from the encoder
// table, encodes each frame into its own output buffer and passes it to the packet node; in the
// message and speech modes the frames go to a record file, a real-time speech-to-text session or
// the streaming speech sender instead. It also hands frames to the civil-voice report tap while
// civil voice is on. The engine's recorder drives a private instance through DoEnc.
//
// Record file: "#!AMR-WB\n" or "#!AMR\n" for the AMR codec ids, then the encoded frames as the
// node made them (in voice modes 1 to 3 each Opus frame follows its one-byte length), then in
// voice mode 3 one byte with the voice-change type when one is set.
//
// Process and DoCmd run on the capture thread (the recorder's instance on the recorder's). The
// record file and the speech senders are touched only under the node's lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "audiocodec/enc_wrappers.h"
#include "engine/src/framework/tnode.h"
#include "engine/src/libinterface/engine_notify.h"
#include "platform/critical_section.h"
#include "src/FullLinkQoS.h"
#include "src/RSTTAPI/RSTTAPI.h"

namespace ZorvanKiv {

struct EngineStatus;

class AutoEnc : public TNode, public zorvan::RSTTAPISessionNotify, public IQoSMonitor {
 public:
  static constexpr int kOutputBytes = 8192;
  static constexpr int kPathChars = 260;
  static constexpr int kMaxRecordBytes = 900000;
  static constexpr int kDefaultMaxRecordMs = 300000;
  static constexpr int kDefaultCivilTimeoutMs = 5000;
  static constexpr int kRecordingCivilType = 9999;
  static constexpr uint16_t kEosTimestampGap = 50;
  static constexpr int kMinFreeMb = 2;

  AutoEnc();
  ~AutoEnc() override;

  int Process(CDatBuf* frame) override;
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;
  // The speech service's result: handed to the engine's notify as (kind, kind, texts, values).
  void OnRSTTAPIResult(int sessionId, int status, const char* text, const char* filePath, uint32_t startMs,
                       uint32_t stopMs) override;

  // Sets the node's context and the wrapper's.
  int SetEngineCtx(Ctx* ctx);
  void SetCodec(int codecId) { m_nCodec = codecId; }
  // Stored without applying it: only command 4013 makes the wrapper take a bit rate.
  void SetBitRateField(int bitRate) { m_nBitRate = bitRate; }
  void SetVBR(bool on);
  void Enable(bool on) { m_bEncEnable = on; }
  bool IsEnabled() const { return m_bEncEnable; }
  int EnableFEC(bool on);
  void SetVideoMode(bool on, uint32_t timestamp, uint32_t parameter);

  // encoded frames x 20 ms, encoded bytes, civil-voice time-outs.
  void GetEncodeStat(int* encodedMs, int* encodedBytes, int* civilTimeouts) const;
  void ResetEncodeStat();
  // The last recording's length and that length / 3000.
  void GetRecordRatio(int* length, float* ratio) const;

  // The recorder's path: out = the encoded frame with its one-byte length in front (one
  // reference for the caller), or null.
  void DoEnc(CDatBuf** out, CDatBuf* frame);

  // Recording (the path comes with command 5014). RecData gives -1 when the file did not take the
  // frame: the recording has then ended (logged), with the frames written before.
  int StartRec();
  int RecData(const uint8_t* data, int length);
  int StopRec();
  // Whether the recording since the last StartRec failed to reach its file (too little free
  // space, a path that is no regular file, or a write the file did not take); the answer is
  // given once.
  bool TakeRecordFailure();

  // Civil voice.
  int WriteCivilVoice(const uint8_t* data, int length);
  int StartUpCivilVoice(const char* fileId);
  void SetCivilVoiceFlag(int flag) { m_nCivilFlag = flag; }
  // The key-voice node's detector fired: the civil timer runs until the time-out has passed.
  void StartCivilTimer() { m_bCivilTimer = true; }

  void SetRsttNotify(IRSTTNotify* notify) { m_pRsttNotify.store(notify, std::memory_order_release); }

  int GetCodec() const { return m_nCodec; }
  int GetCurrentRow() const { return m_nRow; }
  IEncBase* GetEncoder() const { return m_pEnc; }
  bool IsRecording() const;
  int GetVoiceChangeType() const { return m_nVoiceChangeType; }
  int GetMaxRecordMs() const { return m_nMaxRecMs; }
  bool IsCivilTimerRunning() const { return m_bCivilTimer; }
  bool IsCivilUploadPending() const { return m_bUploadPending; }
  uint32_t GetEncodeFailures() const { return m_nEncFail; }

 private:
  bool Counting(const EngineStatus* st) const;
  // Steps shared by Process and DoEnc: choose the table row, make its wrapper, apply the changed
  // settings. 0 with a wrapper, -1 (logged at `level`) otherwise.
  int SelectEncoder(const EngineStatus* st, int level, bool count);
  void ReleaseEncoder();
  void CloseRecordFile();
  // Writes to the record file and counts what it took; a short write ends the recording (the
  // file closed, its whole frames kept) and gives false.
  bool WriteRecord(const uint8_t* data, int length);

  QoSCount m_nEos;
  QoSCount m_nBad;
  QoSCount m_nEncFail;
  uint16_t m_wTs = 0;
  int m_nRow = kNoEncRow;
  IEncBase* m_pEnc = nullptr;
  CDatBuf* m_pOut = nullptr;
  int m_nLastRecType = 0;
  int m_nLastRecLen = 0;
  uint32_t m_uVideoTs = 0;
  bool m_bVideoMode = false;
  uint32_t m_uVideoPar1 = 0;
  uint32_t m_uVideoPar2 = 0;
  int m_nCodec = 0;
  int m_nBitRate = 0;
  bool m_bVbr = true;
  bool m_bVbrChanged = false;
  int m_nFec = 0;
  int m_nBitRateChanged = 0;
  int m_nStatSwitch = 0;
  char m_recPath[kPathChars] = {};
  char m_recFolder[kPathChars] = {};
  int m_nBytesWritten = 0;
  int m_nEncBytes = 0;
  int m_nEncFrames = 0;
  std::FILE* m_pFile = nullptr;
  bool m_bRecording = false;
  bool m_bRecFailed = false;
  int m_nMaxRecMs = kDefaultMaxRecordMs;
  int m_nRecTicks = 0;
  mutable platform::CriticalSection m_lock;
  std::atomic<IRSTTNotify*> m_pRsttNotify{nullptr};
  bool m_bEncEnable = false;
  int m_nRsttSession = -1;
  int m_nVoiceChangeType = -1;
  // Civil voice (capture thread only).
  bool m_bCivilTimer = false;
  INodeDumpPlugin* m_pReportTap = nullptr;
  int m_nCivilType = -1;
  int m_nCivilTotal = 0;
  int m_nCivilTimeout = kDefaultCivilTimeoutMs;
  int m_nCivilFlag = 0;
  int m_nCivilElapsed = 0;
  int m_nCivilTimeouts = 0;
  IRSTSEnc* m_pRsts = nullptr;
  bool m_bUploadPending = false;
};

}  // namespace ZorvanKiv
