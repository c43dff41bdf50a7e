// The recorder node "rec" at output 1 of the capture mixer. While saving is on it encodes every
// captured frame with its own Opus encoder (constant bit rate: 81 bytes per 20 ms frame with the
// length byte in front) and packs the frames into 10-second records of 500 slots of 81 bytes. Each full record goes to
// the record-data listener with its index. An empty record is zeros with 'P' at the start of
// every slot; a slot that receives no frame keeps its mark.
//
// Save time stamp: index x 10000 + (length / 81) x 20 ms.
//
// Process runs on the capture thread; the save operations on the engine's caller thread. The
// recorder lock guards the record and its counters; the listener is called with it held and
// takes what it needs during the call.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/src/framework/graph_nodes.h"
#include "engine/src/libinterface/engine_notify.h"
#include "platform/critical_section.h"

namespace ZorvanKiv {

class CRec : public TNode {
 public:
  static constexpr int kSlotBytes = 81;
  static constexpr int kSlots = 500;
  static constexpr int kRecordBytes = kSlotBytes * kSlots;  // 40500
  static constexpr int kRecordMs = 10000;
  static constexpr int kFrameMs = 20;
  static constexpr int kBlockSize = 8192;
  static constexpr uint8_t kSlotMark = 'P';

  CRec();
  ~CRec() override;

  // Once: the encoder's context, Opus (4102), constant bit rate (the encoder takes its rate from
  // the status block). True.
  bool SetUpEncoder();
  // Stores the listener and returns it.
  IRecDataNotify* SetRecDataNotify(IRecDataNotify* notify);
  void StartSaveVoice();
  // Hands the current record (full or not) to the listener and starts over at index 0.
  void StopSaveVoice();
  int GetRecSaveTs();
  // Moves the save position to ts milliseconds (negative stamps are refused).
  void SetRecSaveTs(int ts);

  int Process(CDatBuf* frame) override;
  int DoCmd(CDatBuf* buf) override;

  bool IsSaving() const { return m_bEnabled.load(std::memory_order_acquire); }
  int RecordLength() const { return m_nRecLen; }
  int RecordIndex() const { return m_nRecIndex; }
  const uint8_t* Record() const { return m_record; }
  AutoEnc* Encoder() { return &m_enc; }

 private:
  int SaveTsLocked() const;
  // Zeroes the record and marks every slot that starts below limit.
  void EmptyAndMark(int limit);
  void Deliver();

  platform::CriticalSection m_lock;
  AutoEnc m_enc;
  bool m_bEncSetUp = false;
  std::atomic<IRecDataNotify*> m_pNotify{nullptr};
  int32_t m_nRecLen = 0;
  int32_t m_nRecIndex = 0;
  uint8_t m_record[kRecordBytes];
  std::atomic<bool> m_bEnabled{false};
};

}  // namespace ZorvanKiv
