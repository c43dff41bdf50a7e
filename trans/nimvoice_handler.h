// NimvoiceHandler: the data handler of one voice session. Every datagram that arrives on the
// session's link comes here (handle): it is refused when it has no data or link or is longer than
// 1440 bytes, then counted; its 6-byte header must hold a length equal to the datagram's size;
// its uri picks one of the ten messages the server sends (PPong, PData, PRedundant,
// PProbeCapacity, PProbeReq, PNak, MData and the three speed-test replies); the body is decoded
// into that message and handed to the part of the session that owns it. A body that is empty or
// fails to decode, a bad header and an unknown uri are logged (the first 100 of each kind) and
// dropped; nothing else changes.
//
// Decoding reuses one message object per kind (their containers keep their capacity), so a steady
// flow of data allocates nothing. Event thread only.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "trans/link_base.h"
#include "trans/voice_msgs.h"

namespace ostrin {
namespace trans {

class NimvoiceSession;

class NimvoiceHandler : public IDataHandler {
 public:
  explicit NimvoiceHandler(NimvoiceSession* session);
  ~NimvoiceHandler() override = default;

  void handle(const char* data, uint32_t length, uint32_t recvTick, LinkBase* link, uint32_t now) override;
  uint32_t accepted() const { return m_accepted; }

 private:
  using Handler = void (NimvoiceHandler::*)(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onNimvoicePong(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onNimvoiceData(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onNimvoiceRedundantData(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onNimvoiceCapacity(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onNimvoiceProbeReq(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onNimvoiceNak(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onNimvoiceMData(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onSpeedPolicyRsp(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onSpeedTestPktReq(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  void onSpeedResultRsp(LinkBase* link, const char* body, uint32_t length, uint32_t now);
  // Decodes into m; false (logged under `function`) when the body is empty or short.
  bool decode(Marshallable& m, const char* body, uint32_t length, const char* function, bool nak = false);

  NimvoiceSession* m_session;
  std::map<uint32_t, Handler> m_table;
  uint32_t m_accepted = 0;
  std::string m_datagram;
  PPong m_pong;
  PData m_data;
  PRedundant m_redundant;
  PProbeCapacity m_capacity;
  PProbeReq m_probeReq;
  PNak m_nak;
  MData m_mdata;
  PSpeedPolicyRsp m_policy;
  PSpeedTestPkt m_testPkt;
  PSpeedResultSetRsp m_result;
};

}  // namespace trans
}  // namespace ostrin
