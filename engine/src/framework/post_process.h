// The post-processing node "PostProcess": one per render channel between the channel's resampling
// node and the playback mixer. It passes every buffer and command straight on, counts buffers for
// the full-link QoS report and answers the render thread's per-tick questions about buffered
// audio; it holds no audio of its own. Runs on the render thread.
#pragma once
#include <cstdint>

#include "engine/src/framework/tnode.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

// The optional classifier hook of the render channels (nothing creates one on this platform).
class PostProcessClassifier {
 public:
  virtual ~PostProcessClassifier() = default;
  virtual int Process(CDatBuf* buf) = 0;
  virtual void Release() = 0;
};

class CPostProcess : public TNode, public IQoSMonitor {
 public:
  CPostProcess();
  ~CPostProcess() override;

  int Process(CDatBuf* buf) override;
  // Every record goes on to output 0 (the commands addressed to this node change nothing).
  int DoCmd(CDatBuf* buf) override;
  void GetStat(char* text, int size, int* grade, int* calls, bool* idle) override;

  bool IsStarted() const { return m_bStarted; }
  int GetBufferedMs() const { return 0; }
  bool NeedMoreData() const { return !m_bStarted; }
  void SetClassifier(PostProcessClassifier* c) { m_pClassifier = c; }

 private:
  bool m_bStarted = false;  // the node never queues audio
  QoSCount m_nBad;
  PostProcessClassifier* m_pClassifier = nullptr;
};

}  // namespace ZorvanKiv
