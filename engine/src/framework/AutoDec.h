// The decoder node of one render channel (and of the background-music source in file mode):
// turns the codec frames that its jitter buffer hands out into 20 ms frames of 16-bit PCM. It
// picks its decoder wrapper from each frame's stream descriptor, decodes or conceals, applies
// the sender's playback volume, feeds the channel's level meter and the loss statistics behind
// the jitter buffer's MOS estimate, and passes the PCM on.
//
// Runs on the render thread (the background-music node on the capture side); no lock.
#pragma once
#include <cstdint>

#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

class IDecBase;

class AutoDec : public TNode, public IQoSMonitor {
 public:
  static constexpr int kBlockSize = 8192;

  AutoDec();
  ~AutoDec() override;

  int Process(CDatBuf* buf) override;
  int DoCmd(CDatBuf* buf) override;
  // Also hands the context to the wrapper.
  void SetEngineCtx(Ctx* ctx);
  void SetFileMode(bool on) { m_bFileMode = on; }
  // Decoded milliseconds and compressed bytes since the last reset.
  int GetDecodeStat(int* decodedMs, int* compressedBytes) const;
  void ResetDecodeStat();
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  // Feeds the loss histogram of the channel's receive statistics: -1 without context or record.
  int UpdateLumoMosEng(uint32_t factor, float energy);

  IDecBase* GetWrapper() const { return m_pDec; }
  int GetCodec() const { return m_nCodec; }
  int GetSampleRate() const { return m_nSampleRate; }
  int GetRenderValue() const { return m_nRenderValue; }
  uint32_t GetDecodeFailures() const { return m_nDecFail; }
  uint32_t GetBad() const { return m_nBad; }

 private:
  enum QosKind { kIn = 1, kOut = 2, kEos = 3, kBad = 4, kDecFail = 5 };
  void Count(QosKind kind);
  int ChooseWrapper(int codec, int rate, int channels);
  void ReleaseWrapper();

  QoSCount m_nEos, m_nBad, m_nDecFail;
  IDecBase* m_pDec = nullptr;
  uint32_t m_nLastFlags = 0;
  int m_nCodec = 0;
  int m_nSampleRate = 0;
  int m_nChannels = 0;
  uint32_t m_nBytes = 0;
  uint32_t m_nFrames = 0;
  int m_nStatSwitch = 0;
  bool m_bFileMode = false;
  int m_nRenderValue = 0;
};

}  // namespace ZorvanKiv
