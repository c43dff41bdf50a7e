// The loopback operator's transport mode: team rooms whose joins switch the media transport on.
// A loopback voice relay stands in front of the team-room server: it is the rooms' one access
// address, carries the members' voice and FEC packets between them (dropping a seeded share)
// and hands their signalling to the team-room server.
//
//   --transport        the mode on
//   --loss <percent>   share of the voice data messages and FEC packets the relay drops (0..90)
//   --seed <n>         the relay's loss draws (default 1)
//   --fec <type>       the FEC type the relay's pongs push (default 9: 3 data, 2 redundant; 14 off)
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace nvtest {
class AccessServerFixture;
class TeamRoomServerFixture;
class VoiceRelayFixture;
}  // namespace nvtest

struct TransportOptions {
  bool on = false;
  double loss = 0;
  uint64_t seed = 1;
  int fecType = 9;
};

// Reads argv[i] (and its value) when it is one of the options above: 1 when read (i moved past
// the value), 0 when it is none of them, -1 for a bad or missing value.
int ParseTransportOption(int& i, int argc, char** argv, TransportOptions* options);
const char* TransportUsage();

class TransportMode {
 public:
  explicit TransportMode(const TransportOptions& options);  // throws when the relay cannot listen
  ~TransportMode();
  // Joins of team rooms name the relay and switch the transport on (after ServeJoinsOf).
  void Serve(nvtest::AccessServerFixture& access, nvtest::TeamRoomServerFixture& rooms);
  std::string Url() const;
  // "relay voice=<n> dropped=<n> fec=<n> dropped=<n> signals=<n>" of what it carried so far.
  std::string Counts() const;

 private:
  TransportOptions m_options;
  std::unique_ptr<nvtest::VoiceRelayFixture> m_relay;
};
