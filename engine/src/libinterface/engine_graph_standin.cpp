// PLACEHOLDER engine graph. It stands behind CreateEngineGraph until the engine's capture,
// render and utility threads, the receive path and their nodes exist: commands posted to its
// queues are dropped and received packets reach no node, so the engine object runs (switches,
// status block, device control, events) but captures, plays and sends nothing. The threads'
// graph replaces this file.
#include "engine/src/libinterface/engine_object.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

namespace {

class EngineGraphStandin final : public IEngineGraph {
 public:
  int Init() override {
    LOGW("placeholder engine graph: no capture, playback or network voice");
    return 0;
  }
  int Post(EngineQueue, CDatBuf* buf) override { return buf ? 0 : -1; }
};

}  // namespace

std::unique_ptr<IEngineGraph> CreateEngineGraph() { return std::unique_ptr<IEngineGraph>(new EngineGraphStandin()); }

}  // namespace ZorvanKiv
