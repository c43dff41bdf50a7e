// The first node of the receive graph: the receive processor hands it every voice datagram of
// the rooms as a buffer (data = the packet, TS1 = arrival tick, sender member id, flags 0x308
// plus a type bit, extension bytes), and it forwards it unchanged to the demultiplexer.
#pragma once
#include "engine/src/framework/tnode.h"

namespace ZorvanKiv {

class IListener {
 public:
  virtual ~IListener() = default;
  virtual void OnListen(void* arg) = 0;
};

class NetSrc : public TNode, public IListener {
 public:
  NetSrc() : TNode("NetSrc") {}
  // Forwards to output 0 (null included); 0.
  int Process(CDatBuf* buf) override;
  // Forwards to output 0 as a command; 0.
  int DoCmd(CDatBuf* buf) override;
  void OnListen(void*) override {}
};

}  // namespace ZorvanKiv
