/*
 * Hands each buffer and command record on to output 0, after showing buffers to the classifier if
 * one is set. The counters it keeps on the way are read by GetStat and then cleared, so a report
 * covers the time since the last one.
 */
#include "engine/src/framework/post_process.h"

#include <cstdio>

#include "engine/src/framework/node_cmd_ids.h"
#include "engine/src/framework/pcm_node_util.h"

namespace ZorvanKiv {

CPostProcess::CPostProcess() : TNode(NodeName::kPostProcess) {}

CPostProcess::~CPostProcess() {
  LeaveStages();
  if (m_pClassifier) m_pClassifier->Release();
}

int CPostProcess::Process(CDatBuf* buf) {
  if (!buf) return -1;
  if (StageCountingOn(m_pCtx)) {
    // An empty frame adds to the calls only, so a node fed nothing but empty frames still reports
    // idle.
    ++m_nCalls;
    if (!(buf->GetFlags() & DBF_EMPTY)) {
      ++m_nIn;
      ++m_nOut;
    }
  }
  if (m_pClassifier) m_pClassifier->Process(buf);
  Output(kOutputData, 0, buf);
  return 0;
}

int CPostProcess::DoCmd(CDatBuf* buf) {
  Output(kOutputCmd, 0, buf);
  return 0;
}

void CPostProcess::GetStat(char* text, int size, int* grade, int* calls, bool* idle) {
  if (!text || size <= 0) return;
  if (calls) *calls = static_cast<int>(m_nCalls);
  if (idle) *idle = m_nIn == 0 && m_nOut == 0 && m_nBad == 0;
  std::snprintf(text, static_cast<size_t>(size), "enable:%d,bad:%u,in:%u,out:%u", 0, m_nBad.Get(), m_nIn.Get(),
                m_nOut.Get());
  if (grade) *grade = GetResult();
  m_nBad = 0;
  ResetCounters();
}

}  // namespace ZorvanKiv
