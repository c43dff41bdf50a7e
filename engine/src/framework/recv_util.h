// Small helpers shared by the receive-path nodes: the engine settings they read through their
// context, with the values a node without an engine uses.
#pragma once
#include <cstdint>

#include "engine/src/framework/tnode.h"
#include "engine/src/utils/ctx.h"
#include "engine/src/utils/engine_status.h"
#include "src/FullLinkQoS.h"

namespace ZorvanKiv {

inline EngineStatus* NodeStatus(const TNode* node) {
  Ctx* ctx = node->GetCtx();
  return ctx ? ctx->GetStatus() : nullptr;
}

// The processing (voice) mode; 0 (real time) without an engine.
inline int NodeMode(const TNode* node) {
  EngineStatus* st = NodeStatus(node);
  return st ? static_cast<int>(st->mode) : 0;
}

// True in the modes that carry network voice (0 real time, 4 high quality).
inline bool IsVoiceMode(int mode) { return mode == 0 || mode == 4; }

// The stage counters of the full-link QoS report count only while it is on and in voice mode.
inline bool QosCounting(const TNode* node) { return Q_IsFLQoSEnabled() && IsVoiceMode(NodeMode(node)); }

// An engine word that the engine sets at start, or the start value while it is 0 (no engine).
inline int32_t StatusWordOr(const TNode* node, SharedWord<int32_t> EngineStatusWords::*word, int32_t dflt) {
  EngineStatus* st = NodeStatus(node);
  int32_t v = st ? static_cast<int32_t>(st->*word) : 0;
  return v > 0 ? v : dflt;
}

inline uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace ZorvanKiv
