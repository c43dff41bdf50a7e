// The base of every engine node. A node receives audio or packets through Process and engine
// command records through DoCmd, both as CDatBuf, and passes results on through up to eight
// numbered outputs with Output. The nodes of one engine share one context, which also keeps the
// registry of nodes that name lookups use.
//
// Process, DoCmd and Output run on the thread that owns the graph. A command walks the chain:
// each DoCmd handles the ids it knows when the record is addressed to its name and passes the
// buffer on with Output(kOutputCmd, 0, buf), so a command for a name that no node has falls off
// the end.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "engine/src/framework/buf_alloc.h"

namespace ZorvanKiv {

class Ctx;

// A data tap that sees every buffer a node passes on (the player-report object implements it).
class INodeDumpPlugin {
 public:
  virtual ~INodeDumpPlugin() = default;
  virtual void OnNodeData(uint32_t uid, const uint8_t* data, int length, const char* nodeName,
                          int nodeId) = 0;
  // Reports the collected civil voice with a message's file id (null when the timer ran out).
  virtual void ReportCivilVoice(const char* fileId) = 0;
};

// Case-insensitive comparison of node names (over at most n characters): 0 when equal.
int CompareNodeName(const char* a, const char* b);
int CompareNodeNamePrefix(const char* a, const char* b, int n);

enum NodeOutputKind { kOutputData = 0, kOutputCmd = 1 };

class TNode : public BufAlloc {
 public:
  static constexpr int kMaxOutputs = 8;
  static constexpr int kMaxId = 7;

  explicit TNode(const char* name);
  // Releases the pools only: the owner switches the dump off and takes the node out of the
  // registry first.
  ~TNode() override;

  virtual int Process(CDatBuf* buf) = 0;
  virtual int DoCmd(CDatBuf* buf) = 0;
  virtual int Reserved() { return 0; }

  // Kind 0 hands a data buffer to output `index` (tap and dump file as well); kind 1 hands a
  // command to its DoCmd and returns that result. Other kinds, indexes and unset outputs do
  // nothing (0).
  int Output(int kind, int index, CDatBuf* buf);

  // -1 for a null node or an index above 7; otherwise sets the output and registers the node.
  int SetNext(int index, TNode* next);
  TNode* GetNext(int index) const;
  int GetOutputCount() const { return m_nOutputCount; }

  // -1 for an id above 7 (unsigned comparison).
  int SetId(int id);
  int GetId() const { return m_nId; }
  const char* GetName() const { return m_pName; }

  Ctx* GetCtx() const { return m_pCtx; }
  void SetEngineCtx(Ctx* ctx) { m_pCtx = ctx; }

  // Switching off closes the dump file. May be called from another thread than the graph's.
  void SetDump(bool on);
  bool GetDump() const { return m_bDump.load(std::memory_order_acquire); }
  void SetDumpPlugin(INodeDumpPlugin* plugin) { m_pDumpPlugin = plugin; }

  // Registry of the context (found through this node's context).
  // -1 for a null node, a node without context or one already listed; else appends it.
  int RegisterNode(TNode* node);
  // -1 without context; else empties the list.
  int ClearRegistry();
  // The first listed node with that id and name (case-insensitive); null when none.
  TNode* FindNode(const char* name, int id);
  // Unlinks the listed node with the target's id and name (the node itself stays alive); -1
  // when there is none or for bad arguments.
  int RemoveNode(TNode* target);
  TNode* GetRegistryLink() const { return m_pRegistryLink; }

 protected:
  Ctx* m_pCtx = nullptr;

 private:
  void DumpData(CDatBuf* buf);

  TNode* m_pOutputs[kMaxOutputs] = {};
  const char* m_pName;
  int32_t m_nOutputCount = 0;
  int32_t m_nId = -1;
  std::atomic<bool> m_bDump{false};
  std::mutex m_dumpLock;  // guards the dump file
  std::FILE* m_pDumpFile = nullptr;
  INodeDumpPlugin* m_pDumpPlugin = nullptr;
  TNode* m_pRegistryLink = nullptr;
};

}  // namespace ZorvanKiv
