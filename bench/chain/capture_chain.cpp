/*
 * Feeds PCM through the engine's capture node and gathers what comes out. The constructor links
 * the nodes and sends the switch commands; Process then pushes the audio through in 20 ms steps,
 * and the sink at the end folds each result into a digest. Digest and kept samples carry on across
 * Process calls, so consecutive chunks count as one stream.
 */
#include "bench/chain/capture_chain.h"

#include <algorithm>

#include "engine/src/framework/engine_cmd.h"
#include "engine/src/framework/node_cmd_ids.h"

namespace chainbench {

using ZorvanKiv::CDatBuf;

// Passing the last result back in as h continues the hash, so a stream cut into several buffers
// gives the same digest as one call over all of it.
uint32_t Fnv(uint32_t h, const int16_t* x, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto u = static_cast<uint16_t>(x[i]);
    for (int b = 0; b < 2; ++b) h = (h ^ ((u >> (8 * b)) & 0xffu)) * 16777619u;
  }
  return h;
}

int CaptureChain::Sink::Process(CDatBuf* b) {
  if (b && b->Data()) {
    const auto* pcm = reinterpret_cast<const int16_t*>(b->Data());
    const size_t n = static_cast<size_t>(b->Length() / 2);
    digest = Fnv(digest, pcm, n);
    if (keep) samples.insert(samples.end(), pcm, pcm + n);
  }
  return 0;
}

CaptureChain::CaptureChain(int echoMode, int rate, int chainRate, bool keepOutput, bool vad)
    : m_rate(rate), m_chainRate(chainRate) {
  m_sink.keep = keepOutput;
  m_ctx.SetParameterBlock(&m_status);
  m_farEnd.SetLumochatMode(false);
  m_farEnd.SetEcMode(echoMode);
  m_mic.SetEngineCtx(&m_ctx);
  m_mic.SetFarEnd(&m_farEnd);
  m_mic.SetNext(0, &m_sink);
  for (int id : {ZorvanKiv::ENG_EVT_ENABLE_AGC, ZorvanKiv::ENG_EVT_ENABLE_AEC, ZorvanKiv::ENG_EVT_ENABLE_NS,
                 ZorvanKiv::ENG_EVT_ENABLE_VAD}) {
    if (id != ZorvanKiv::ENG_EVT_ENABLE_VAD || vad) Command(id);
  }
  if (rate != chainRate) {
    m_resampler.SetEngineCtx(&m_ctx);
    m_resampler.SetNext(0, &m_mic);
    m_resampler.SetTarget(chainRate, 1);
  }
  m_farFrame.resize(static_cast<size_t>(chainRate / 50));
}

void CaptureChain::Process(const int16_t* far, const int16_t* near, int frames10) {
  const int n20 = m_rate / 50;
  // An odd last 10 ms frame is left out: frames10 = 5 handles frames 0 to 3.
  for (int f = 0; f + 2 <= frames10; f += 2) {
    const int16_t* farAt = far + static_cast<size_t>(f) * (m_rate / 100);
    // The render side plays (and writes) at the chain's rate.
    const int16_t* ref = farAt;
    if (m_rate != m_chainRate) {
      // Picks samples at a whole-number step, so m_rate must be a multiple of m_chainRate: 48000
      // to 16000 takes 320 of 960 samples, at 0, 3, 6 and so on.
      for (size_t i = 0; i < m_farFrame.size(); ++i) m_farFrame[i] = farAt[i * static_cast<size_t>(m_rate / m_chainRate)];
      ref = m_farFrame.data();
    }
    m_farEnd.WriteRender(ref, static_cast<int>(m_farFrame.size() * 2));
    CDatBuf* b = nullptr;
    m_pool.GetBuf(&b);
    if (!b) return;
    b->SetData(near + static_cast<size_t>(f) * (m_rate / 100), n20 * 2);
    b->SetFormatPair(m_rate, 1);
    const size_t before = m_sink.samples.size();
    if (m_rate != m_chainRate)
      m_resampler.Process(b);
    else
      m_mic.Process(b);
    b->Release();
    // Pads or cuts this step's output to exactly 20 ms, 320 samples at 16 kHz; if the sink got
    // nothing, all 320 are zeros.
    if (m_sink.keep) m_sink.samples.resize(before + static_cast<size_t>(m_chainRate / 50), 0);
  }
}

void CaptureChain::Command(int id) {
  CDatBuf* b = nullptr;
  m_pool.GetBuf(&b);
  ZorvanKiv::BuildCmdBool(b, id, "engine", 0, "MicDataProcess", 0, 1);
  m_mic.DoCmd(b);
  b->Release();
}

}  // namespace chainbench
