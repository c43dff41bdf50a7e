/*
 * Produces the frames of the scripted capture sources and decides at each pull whether one is due.
 * Process takes its result from the clock or the script, and for 0 or 2 it also sends a sine frame
 * to output 0. MakeScriptSource sets up a source for a slot and notes it in the log, where tests
 * find it.
 */
#include "tests/engine_threads/scripted_nodes.h"

#include <cmath>
#include <cstring>

using namespace ZorvanKiv;

namespace threadtest {

void ScriptSource::Emit() {
  CDatBuf* out = nullptr;
  if (GetBuf(&out) != 0 || !out) return;
  int16_t pcm[kFrameBytes / 2];
  for (int16_t& s : pcm) {
    s = static_cast<int16_t>(8000.0 * std::sin(m_phase));
    m_phase += 2.0 * M_PI * 440.0 / 16000.0;
  }
  out->SetData(pcm, kFrameBytes);
  out->SetFormatPair(16000, 1);
  ++produced;
  Output(kOutputData, 0, out);
  out->Release();
}

int ScriptSource::Process(CDatBuf*) {
  ++pulls;
  int r;
  if (m_clocked) {
    // After 70 ms three frames are due; with one produced, two are owed, so the pulls return 2, 0
    // and then 4.
    const int owed = static_cast<int>((platform::MonotonicMs() - m_startMs) / 20) - produced.load();
    r = owed <= 0 ? 4 : (owed > 1 ? 2 : 0);
  } else {
    std::lock_guard<std::mutex> g(m_mu);
    if (m_script.empty()) {
      r = m_fallback;
    } else {
      r = m_script.front();
      m_script.pop_front();
    }
  }
  if (r == 0 || r == 2) Emit();
  return r;
}

CAudCap* MakeScriptSource(int slot, SourceLog* log) {
  static const char* const kNames[4] = {"AudCapDs", "AudCapLoopBack", nullptr, "AudCapPlayBGM"};
  if (slot < 0 || slot > 3 || !kNames[slot]) return nullptr;
  if (slot == 0 && log->failMic.load()) {
    ++log->refusedMics;
    return nullptr;
  }
  ScriptSource* s = new ScriptSource(kNames[slot], log);
  if (slot == 0) {
    s->Script(log->micScript, log->micFallback);
    if (log->micClocked) s->FollowClock();
  }
  ++log->made[slot];
  log->last[slot] = s;
  return s;
}

}  // namespace threadtest
