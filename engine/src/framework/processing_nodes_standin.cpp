// PLACEHOLDER processing nodes (see processing_nodes_standin.h).
#include "engine/src/framework/processing_nodes_standin.h"

#include "engine/src/framework/engine_cmd.h"

namespace ZorvanKiv {
namespace standin {

// Forwards frames and commands through the graph with no signal processing. The pass node outputs
// a frame at once, while the two mixers keep a referenced frame until the end of the tick, when
// Flush or MixEnd sends it on and gives the reference back.
int CPassNode::Process(CDatBuf* buf) {
  if (!buf) return -1;
  ++m_nIn;
  ++m_nOut;
  Output(kOutputData, 0, buf);
  return 0;
}

int CPassNode::DoCmd(CDatBuf* buf) {
  if (!GetCmdRecord(buf)) return -1;
  Output(kOutputCmd, 0, buf);
  return 0;
}

CapMix::~CapMix() {
  if (m_pHeld) m_pHeld->Release();
}

int CapMix::Process(CDatBuf* buf) {
  if (!buf) return -1;
  ++m_nIn;
  if (!m_pHeld) {
    buf->AddRef();
    m_pHeld = buf;
  }
  return 0;
}

int CapMix::DoCmd(CDatBuf* buf) {
  if (!GetCmdRecord(buf)) return -1;
  Output(kOutputCmd, 0, buf);
  return 0;
}

int CapMix::Flush() {
  CDatBuf* out = m_pHeld;
  if (!out) return 0;
  m_pHeld = nullptr;
  ++m_nOut;
  // The recorder in rec.cpp refuses producer ids above 1, so a frame stamped 1 is accepted there.
  out->SetProducerId(1);
  Output(kOutputData, 1, out);
  Output(kOutputData, 0, out);
  out->Release();
  return 0;
}

CPlayMix::~CPlayMix() { Drop(); }

void CPlayMix::Drop() {
  for (CDatBuf*& b : m_held) {
    if (b) b->Release();
    b = nullptr;
  }
}

int CPlayMix::Process(CDatBuf* buf) {
  if (!buf || m_nCur < 0 || m_nCur >= kChannels) return -1;
  ++m_nIn;
  if (!m_held[m_nCur]) {
    buf->AddRef();
    m_held[m_nCur] = buf;
  }
  return 0;
}

int CPlayMix::DoCmd(CDatBuf* buf) {
  if (!GetCmdRecord(buf)) return -1;
  Output(kOutputCmd, 0, buf);
  return 0;
}

int CPlayMix::MixEnd() {
  for (CDatBuf* b : m_held) {
    // A kept frame without data still fills its channel's slot, but the search moves on to the
    // next channel.
    if (!b || b->Length() <= 0) continue;
    ++m_nOut;
    Output(kOutputData, 0, b);
    break;
  }
  // Releases the forwarded frame too: the loop leaves its reference in m_held.
  Drop();
  return 0;
}

bool CPlayMix::IsNeedFillData() {
  if (m_nCur < 0 || m_nCur >= kChannels) return false;
  return m_held[m_nCur] == nullptr;
}

void CPlayMix::Reset() {
  Drop();
  // With no channel selected, Process returns -1 and IsNeedFillData false until SetCurChannel is
  // called.
  m_nCur = -1;
}

bool CAudCapPlayBGM::Start() {
  m_bStarted = true;
  return true;
}

bool CAudCapPlayBGM::Stop() {
  m_bStarted = false;
  return true;
}

int CAudCapPlayBGM::FillBuffer(uint8_t*, int, int* pending) {
  if (pending) *pending = 0;
  return 0;
}

}  // namespace standin
}  // namespace ZorvanKiv
