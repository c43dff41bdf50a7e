// NimvoiceConfig: the tunables of one voice session, each a 16-bit number or a switch under a
// numeric key. Values come from two maps: the server map, filled by the configuration of every
// pong (set, in ascending key order) and never cleared while the session lives, and the
// transport's built-in local settings (SdkInfo::value). Each key has one lookup rule:
//
//   number         the server's value, else the default          1000 1002 3007 3008 3011 3012
//                                                                3013 3014 3015
//   number+local   the server's value (even 0), else the local   1001(1000) 2001 2002 2003 2004
//                  setting (key in brackets where it differs)    2005 3000 3001 3002 3005 3006
//                                                                3010(3007)
//   switch         on when the server holds non-zero, off when   4 (off) 5 (on) 6 (off) 7 (on)
//                  it holds 0, else the default
//   switch|local   on when the server holds non-zero, else the   1(2) 2(3) 3(4)
//                  local switch (a server 0 never switches a local on off)
//
// Without a session (or its SdkInfo) the local settings are out of reach: numbers answer the
// server value or the default, switch|local keys only the server value.
//
// A value that would later divide by zero, empty an empty queue, idle every stream or stand for a
// negative size is refused (logged) and the previous value stays: 1002 = 0 (every receiver idle at the next tick,
// its output stream deleted with what it held), 3007 = 0 (loss-rate divisor), 3008 < 1000 (the
// bit-rate divisor is 3008 / 1000 s), 3014 = 0 (the resend trigger drops the oldest of an empty
// queue), and above 32767 for the sizes 1000, 2005, 3005, 3006, 3014 and 3015.
// Event thread only.
#pragma once
#include <cstdint>
#include <map>

namespace ostrin {
namespace trans {

class NimvoiceSession;

class NimvoiceConfig {
 public:
  explicit NimvoiceConfig(NimvoiceSession* session) : m_session(session) {}
  virtual ~NimvoiceConfig() = default;

  // The value under a key by its rule (tables above); an unknown key answers the server value or 0.
  uint16_t number(uint16_t key) const;
  bool flag(uint16_t key) const;
  // A value pushed by the server; false when refused (the previous value stays).
  bool set(uint16_t key, uint16_t value);
  const std::map<uint16_t, uint16_t>& serverMap() const { return m_server; }

 private:
  bool localReachable() const;
  NimvoiceSession* m_session;
  std::map<uint16_t, uint16_t> m_server;
};

}  // namespace trans
}  // namespace ostrin
