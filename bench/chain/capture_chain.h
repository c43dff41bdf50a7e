// The engine's capture pre-processing as the engine runs it, for the benchmarks: the capture node
// "MicDataProcess" with its echo node and far-end buffer after the engine's start-up switches
// (gain control, echo cancellation, noise suppression and VAD on), fed 20 ms frames: the far
// end's 20 ms is written into the far-end buffer (as the render thread does), then the microphone
// frame is processed. With a capture rate other than the chain's, the capture resampler converts
// each frame first. Without the VAD switch the node hands on every frame as its echo, noise and
// residual echo stages leave it (the VAD only mutes or holds back frames after them).
#pragma once
#include <cstdint>
#include <vector>

#include "engine/src/framework/buf_alloc.h"
#include "engine/src/framework/ec_far_end.h"
#include "engine/src/framework/mic_data_process.h"
#include "engine/src/framework/resample_prep.h"
#include "engine/src/utils/ctx.h"
#include "engine/src/utils/engine_status.h"

namespace chainbench {

// FNV-1a over 16-bit samples, low byte first.
uint32_t Fnv(uint32_t h, const int16_t* x, size_t n);
constexpr uint32_t kFnvStart = 2166136261u;

class CaptureChain {
 public:
  // keepOutput: the samples the node hands on are kept (Output), a frame it holds back or ends
  // the talk spurt with as zeros, so that the output lines up with the input frame by frame.
  CaptureChain(int echoMode, int rate, int chainRate, bool keepOutput = false, bool vad = true);
  // frames10 10 ms frames of the far end played and of the microphone (whole 20 ms frames only).
  void Process(const int16_t* far, const int16_t* near, int frames10);
  // FNV-1a of everything the node handed on.
  uint32_t Digest() const { return m_sink.digest; }
  const std::vector<int16_t>& Output() const { return m_sink.samples; }

 private:
  class Sink : public ZorvanKiv::TNode {
   public:
    Sink() : TNode("Sink") {}
    int Process(ZorvanKiv::CDatBuf* b) override;
    int DoCmd(ZorvanKiv::CDatBuf*) override { return 0; }
    uint32_t digest = kFnvStart;
    bool keep = false;
    std::vector<int16_t> samples;
  };
  void Command(int id);

  int m_rate, m_chainRate;
  ZorvanKiv::EngineStatus m_status;
  ZorvanKiv::Ctx m_ctx;
  ZorvanKiv::BufAlloc m_pool;
  ZorvanKiv::CECFarEnd m_farEnd;
  ZorvanKiv::CMicDataProcess m_mic;
  ZorvanKiv::CResamplePrep m_resampler;
  Sink m_sink;
  std::vector<int16_t> m_farFrame;
};

}  // namespace chainbench
