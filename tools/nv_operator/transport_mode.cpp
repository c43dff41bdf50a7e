// The loopback operator's transport mode: the relay in front of the team-room server.
#include "tools/nv_operator/transport_mode.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "tests/support/access_server_fixture.h"
#include "tests/support/team_room_server_fixture.h"
#include "tests/support/voice_relay_fixture.h"

namespace {
// The whole text has to be a number within the inclusive bounds: "5x" stops at the x and fails, as
// does empty text. On failure *out keeps its value.
bool ReadNumber(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}
}  // namespace

int ParseTransportOption(int& i, int argc, char** argv, TransportOptions* options) {
  const std::string arg = argv[i];
  if (arg == "--transport") {
    options->on = true;
    return 1;
  }
  if (arg != "--loss" && arg != "--seed" && arg != "--fec") return 0;
  double v = 0;
  // Tested before i moves, so a missing value leaves i on the option and argv is not read past its
  // end.
  if (i + 1 >= argc) return -1;
  const char* value = argv[++i];
  if (arg == "--loss") {
    if (!ReadNumber(value, 0, 90, &v)) return -1;
    // Percent becomes a fraction: 25 is stored as 0.25.
    options->loss = v / 100;
  } else if (arg == "--seed") {
    if (!ReadNumber(value, 0, 1e18, &v)) return -1;
    options->seed = static_cast<uint64_t>(v);
  } else {
    // The range test comes first, then the cast comparison turns down fractions: 9.5 casts to 9
    // and differs.
    const bool type = ReadNumber(value, 1, 14, &v) && v == static_cast<int>(v) && v != 4 && v != 13;
    if (!type) return -1;  // 1 2 3 5 (XOR), 6 .. 12 (matrix), 14 (none)
    options->fecType = static_cast<int>(v);
  }
  return 1;
}

const char* TransportUsage() { return "[--transport [--loss <percent>] [--seed <n>] [--fec <type>]]"; }

TransportMode::TransportMode(const TransportOptions& options)
    : m_options(options), m_relay(new nvtest::VoiceRelayFixture()) {
  if (m_relay->port() == 0) throw std::runtime_error("voice relay socket");
  const bool fec = m_options.fecType != 14;
  // With the default type 9 the map is 3000:9, 2:1, 3:1; with 14 it is 3000:14 alone.
  std::map<uint16_t, uint16_t> config = {{3000, static_cast<uint16_t>(m_options.fecType)}};
  if (fec) config.insert({{2, 1}, {3, 1}});  // FEC made and restored
  m_relay->SetPongConfig(config);
  nvtest::VoiceRelayFixture::Script script;
  script.seed = m_options.seed;
  script.drop = m_options.loss;
  m_relay->SetScript(script);
}

// Defined here because the header only forward-declares the relay, and unique_ptr needs the
// complete type to delete it.
TransportMode::~TransportMode() = default;

void TransportMode::Serve(nvtest::AccessServerFixture& access, nvtest::TeamRoomServerFixture& rooms) {
  rooms.ServeTransportJoinsOf(access, *m_relay);
}

std::string TransportMode::Url() const { return m_relay->Url(); }

std::string TransportMode::Counts() const {
  const nvtest::VoiceRelayFixture::Counts c = m_relay->counts();
  char line[256];
  // Five counters of at most 20 digits plus 44 characters of text stay under 256, so the line is
  // not cut.
  std::snprintf(line, sizeof(line), "relay voice=%llu dropped=%llu fec=%llu dropped=%llu signals=%llu",
                static_cast<unsigned long long>(c.voiceIn), static_cast<unsigned long long>(c.voiceDropped),
                static_cast<unsigned long long>(c.redundantIn), static_cast<unsigned long long>(c.redundantDropped),
                static_cast<unsigned long long>(c.signalsBridged));
  return line;
}
