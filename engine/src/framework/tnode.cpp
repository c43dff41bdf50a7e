#include "engine/src/framework/tnode.h"

#include <strings.h>

#include "engine/src/utils/ctx.h"
#include "utils/src/log/log.h"

namespace ZorvanKiv {

int CompareNodeName(const char* a, const char* b) {
  if (!a || !b) return a == b ? 0 : 1;
  return strcasecmp(a, b);
}

int CompareNodeNamePrefix(const char* a, const char* b, int n) {
  if (!a || !b) return a == b ? 0 : 1;
  if (n <= 0) return 0;
  return strncasecmp(a, b, static_cast<size_t>(n));
}

TNode::TNode(const char* name) : m_pName(name) {}

TNode::~TNode() {
  // The owner switches the dump off first; a file left open is still not leaked.
  std::lock_guard<std::mutex> g(m_dumpLock);
  if (m_pDumpFile) std::fclose(m_pDumpFile);
  m_pDumpFile = nullptr;
}

int TNode::Output(int kind, int index, CDatBuf* buf) {
  if (index < 0 || index >= kMaxOutputs) return 0;
  TNode* next = m_pOutputs[index];
  if (kind == kOutputCmd) return next ? next->DoCmd(buf) : 0;
  if (kind != kOutputData) return 0;
  if (m_pDumpPlugin && buf) {
    uint8_t* data = nullptr;
    int len = 0;
    buf->GetData(&data, &len);
    m_pDumpPlugin->OnNodeData(buf->GetUid(), data, len, m_pName, m_nId);
  }
  if (!next) return 0;
  int r = next->Process(buf);
  if (m_bDump.load(std::memory_order_acquire) && m_pCtx) DumpData(buf);
  return r;
}

void TNode::DumpData(CDatBuf* buf) {
  std::lock_guard<std::mutex> g(m_dumpLock);
  if (!m_bDump.load(std::memory_order_relaxed)) return;
  if (!m_pDumpFile) {
    EngineStatus* st = m_pCtx->GetStatus();
    if (!st) return;
    char folder[260];
    char path[260];
    if (!st->GetDumpFolder(folder, sizeof folder)) return;
    int n = snprintf(path, sizeof path, "%s/%s_%d.pcm", folder, m_pName ? m_pName : "", m_nId);
    if (n < 0 || n >= static_cast<int>(sizeof path)) {
      NV_LOG_FIRST(10, NV_LOG_WARNING, "framework| dump path too long for node %s", m_pName);
      return;
    }
    // The buffer that opens the file is not written.
    m_pDumpFile = std::fopen(path, "wb");
    return;
  }
  uint8_t* data = nullptr;
  int len = 0;
  if (buf && buf->GetData(&data, &len) == 0 && len > 0)
    std::fwrite(data, 1, static_cast<size_t>(len), m_pDumpFile);
}

void TNode::SetDump(bool on) {
  m_bDump.store(on, std::memory_order_release);
  if (on) return;
  std::lock_guard<std::mutex> g(m_dumpLock);
  if (m_pDumpFile) std::fclose(m_pDumpFile);
  m_pDumpFile = nullptr;
}

int TNode::SetNext(int index, TNode* next) {
  if (!next || index < 0 || index >= kMaxOutputs) return -1;
  m_pOutputs[index] = next;
  ++m_nOutputCount;
  RegisterNode(next);
  return 0;
}

TNode* TNode::GetNext(int index) const {
  return index >= 0 && index < kMaxOutputs ? m_pOutputs[index] : nullptr;
}

int TNode::SetId(int id) {
  if (static_cast<uint32_t>(id) > kMaxId) return -1;
  m_nId = id;
  return 0;
}

int TNode::RegisterNode(TNode* node) {
  if (!node || !m_pCtx) return -1;
  platform::CsLock lock(m_pCtx->RegistryLock());
  TNode* head = m_pCtx->GetRegistryHead();
  TNode* last = nullptr;
  for (TNode* n = head; n; n = n->m_pRegistryLink) {
    if (n == node) return -1;
    last = n;
  }
  node->m_pRegistryLink = nullptr;
  if (last)
    last->m_pRegistryLink = node;
  else
    m_pCtx->SetRegistryHead(node);
  return 0;
}

int TNode::ClearRegistry() {
  if (!m_pCtx) return -1;
  platform::CsLock lock(m_pCtx->RegistryLock());
  m_pCtx->SetRegistryHead(nullptr);
  return 0;
}

TNode* TNode::FindNode(const char* name, int id) {
  if (static_cast<uint32_t>(id) > kMaxId || !name || !m_pCtx) return nullptr;
  platform::CsLock lock(m_pCtx->RegistryLock());
  for (TNode* n = m_pCtx->GetRegistryHead(); n; n = n->m_pRegistryLink) {
    if (n->m_nId == id && CompareNodeName(name, n->m_pName) == 0) return n;
  }
  return nullptr;
}

int TNode::RemoveNode(TNode* target) {
  if (!target || !target->m_pName || static_cast<uint32_t>(target->m_nId) > kMaxId || !m_pCtx)
    return -1;
  platform::CsLock lock(m_pCtx->RegistryLock());
  TNode* prev = nullptr;
  for (TNode* n = m_pCtx->GetRegistryHead(); n; prev = n, n = n->m_pRegistryLink) {
    if (n->m_nId != target->m_nId || CompareNodeName(target->m_pName, n->m_pName) != 0) continue;
    // The first node can be removed too: a node that is destroyed after its removal must not
    // stay reachable through the list.
    if (prev)
      prev->m_pRegistryLink = n->m_pRegistryLink;
    else
      m_pCtx->SetRegistryHead(n->m_pRegistryLink);
    return 0;
  }
  return -1;
}

}  // namespace ZorvanKiv
