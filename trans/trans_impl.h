// TransImpl: the transport's facade. It owns every other component, starts and stops the two
// threads in a fixed order and guards the public calls with one lock.
//
// Made by createTransInterface (trans/trans_interface.h), on the caller's thread, under the
// facade lock: TransThread, TimerPool, SdkInfo, InvokeHandler, NetMod, OutputMgr, NimvoiceMgr,
// in this order. Only when all seven exist does it start the event thread, whose start hook
// fills SdkInfo, arms the 15 ms facade timer and starts the network thread; otherwise the
// transport stays inert (send drops, recvfrom finds nothing).
// Released by its destructor, under the facade lock: the event thread is stopped; its stop hook
// stops the output manager, the voice manager and the network thread (whose stop deletes every
// connection) and disarms the facade timer; then the components are deleted in the reverse
// order. Start order: caller -> event thread -> network thread; stop order the reverse.
//
// The components reach each other through the getters; every getter but the facade lock's
// users runs on the event thread once the transport is running. The hooks run on the event
// thread while the caller holds the facade lock and never take it. Lock order: facade lock,
// then the posted-event lock (send) or the output manager's lock (recvfrom).
#pragma once
#include <cstdint>
#include <memory>

#include "platform/critical_section.h"
#include "trans/timer_pool.h"
#include "trans/trans_interface.h"

namespace ostrin {
namespace trans {

class TransThread;
class SdkInfo;
class InvokeHandler;
class NetMod;
class OutputMgr;
class NimvoiceMgr;
class NimvoiceSession;

class TransImpl : public ITransInterface {
 public:
  static constexpr uint32_t kTimerPeriodMs = 15;
  explicit TransImpl(const TransParams& params);
  ~TransImpl() override;

  void send(const char* data, uint32_t len, const TransAddr* addr, int type) override;
  int recvfrom(char* buf, uint32_t len, TransAddr* addr, int* type) override;

  NimvoiceSession* getFirstSession();
  void onTransThreadStart();
  void onTransThreadStop();
  void onTimer(uint32_t now);

  TransThread* getThread() const { return m_thread.get(); }
  TimerPool* getTimerPool() const { return m_timerPool.get(); }
  SdkInfo* getSdkInfo() const { return m_sdkInfo.get(); }
  InvokeHandler* getInvokeHandler() const { return m_invoke.get(); }
  NetMod* getNetMod() const { return m_netMod.get(); }
  OutputMgr* getOutputMgr() const { return m_outputMgr.get(); }
  NimvoiceMgr* getVoiceMgr() const { return m_voiceMgr.get(); }
  const TransParams& params() const { return m_params; }

 private:
  platform::CriticalSection m_lock;
  TransParams m_params;
  TimerHandler<TransImpl> m_timer;
  std::unique_ptr<TransThread> m_thread;
  std::unique_ptr<TimerPool> m_timerPool;
  std::unique_ptr<SdkInfo> m_sdkInfo;
  std::unique_ptr<InvokeHandler> m_invoke;
  std::unique_ptr<NetMod> m_netMod;
  std::unique_ptr<OutputMgr> m_outputMgr;
  std::unique_ptr<NimvoiceMgr> m_voiceMgr;
};

}  // namespace trans
}  // namespace ostrin
