// The loopback operator: runs the loopback access server, the loopback room server (team rooms and
// large rooms) and a Kqos collector on 127.0.0.1 (ports chosen by the system) until it is
// interrupted or terminated.
//
// usage: nv_operator [--port <n>] [--port-file <path>] [--business <id>:<key>]... [--addresses <n>]
//                    [--qos-port-file <path>] [--quiet]
//                    [--transport [--loss <percent>] [--seed <n>] [--fec <type>]]
//                    [--impair-up <spec>] [--impair-down <spec>] [--impair-seed <n>]
//
//   --port        UDP port of the access server (default 0: chosen by the system).
//   --port-file   written with the access server's port once both servers listen.
//   --business    a business (application id and key) the access server knows; repeatable.
//                 Without one: the demo player's nimbrel.demo:nimbrel-demo-key.
//   --addresses   access addresses of the room server (default 1).
//   --qos-port-file  written with the Kqos collector's port (the players' qos.port setting).
//   --quiet       no line per request the access server receives or report the collector decodes.
//   --transport   team rooms over the media transport, through a loopback voice relay in front of
//                 the team-room server (tools/nv_operator/transport_mode.h: its loss, seed, FEC).
//   --impair-up, --impair-down  a seeded impairment proxy between the players and the room server
//                 (tests/support/impairment_proxy.h): the joins name it instead of the room server,
//                 and it impairs what the players send (up) and what they are sent (down) as the
//                 spec says, e.g. "loss=5,jitter=40" (keys loss, burst, delay, jitter, tail,
//                 reorder, hold, dup; shares in percent, times in ms). Not with --transport.
//   --impair-seed the proxy's seed (default 1).
//
// On standard output: "access <url>", one "room <url>" per access address, "relay <url>" in the
// transport mode, "proxy <url> up <spec> down <spec> seed <n>" with an impairment, "qos <url>",
// "ready", then one line per request the access server receives, one "kqos ..." line per report
// and one line per large-room request the room server receives besides voice ("large <request>
// room=<id> member=<id> role=<role> ms=<since start>"); at the end the relay's counts in the
// transport mode ("relay voice=...") and the proxy's ("proxy up in=... lost=... down in=...").
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/proto/access_cs_pkg.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/impairment_proxy.h"
#include "tests/support/team_room_server_fixture.h"
#include "tools/nv_operator/qos_log.h"
#include "tools/nv_operator/transport_mode.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--port <n>] [--port-file <path>] [--business <id>:<key>]... [--addresses <n>] "
               "[--qos-port-file <path>] [--quiet] %s [--impair-up <spec>] [--impair-down <spec>] "
               "[--impair-seed <n>]\n",
               program, TransportUsage());
  return 2;
}

const char* CommandName(uint16_t cmd) {
  switch (cmd) {
    case zorvan::kAccessCmdJoinRoomReq: return "join";
    case zorvan::kAccessCmdQuitRoomReq: return "quit";
    case zorvan::kAccessCmdJoinLargeRoomReq: return "join-large";
    case zorvan::kAccessCmdQuitLargeRoomReq: return "quit-large";
    case zorvan::kAccessCmdSttReq: return "speech-to-text";
    case zorvan::kAccessCmdGetAuthKeyReq: return "auth-key";
    default: return "other";
  }
}

// The large-room requests that arrived since the last call, one line each.
void PrintLargeRoomRequests(const nvtest::TeamRoomServerFixture& rooms, uint64_t startMs, size_t* shown) {
  const auto signals = rooms.Signals();
  for (; *shown < signals.size(); ++*shown) {
    const auto& r = signals[*shown];
    if (!r.large) continue;
    const char* name = nullptr;
    switch (r.cmd) {
      case 1: name = "checkin"; break;
      case 7: name = "verify-answer"; break;
      case 8: name = "exit"; break;
      case 12: name = "heartbeat"; break;
      case 14: name = "role"; break;
      case 16: name = "audio-open"; break;
      case 18: name = "audio-close"; break;
      default: name = "other"; break;
    }
    std::printf("large %s room=%llu member=%u role=%u ms=%llu\n", name, static_cast<unsigned long long>(r.roomId),
                r.memberId, r.role, static_cast<unsigned long long>(r.arrivalMs - startMs));
  }
}

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> businesses;
  int addresses = 1;
  int port = 0;
  std::string portFile;
  std::string qosPortFile;
  bool verbose = true;
  TransportOptions transportOptions;
  nvtest::ImpairmentProxy::Options impairment;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (const int read = ParseTransportOption(i, argc, argv, &transportOptions)) {
      if (read < 0) return Usage(argv[0]);
    } else if (arg == "--business" && hasValue) {
      const std::string value = argv[++i];
      const size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) return Usage(argv[0]);
      businesses.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    } else if (arg == "--addresses" && hasValue) {
      addresses = std::atoi(argv[++i]);
      if (addresses < 1 || addresses > 16) return Usage(argv[0]);
    } else if (arg == "--port" && hasValue) {
      port = std::atoi(argv[++i]);
      if (port < 0 || port > 65535) return Usage(argv[0]);
    } else if (arg == "--port-file" && hasValue) {
      portFile = argv[++i];
    } else if (arg == "--qos-port-file" && hasValue) {
      qosPortFile = argv[++i];
    } else if ((arg == "--impair-up" || arg == "--impair-down") && hasValue) {
      std::string why;
      if (!nvtest::ParseImpairment(argv[++i], arg == "--impair-up" ? &impairment.up : &impairment.down, &why)) {
        std::fprintf(stderr, "%s: %s\n", arg.c_str(), why.c_str());
        return Usage(argv[0]);
      }
    } else if (arg == "--impair-seed" && hasValue) {
      char* end = nullptr;
      impairment.seed = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0') return Usage(argv[0]);
    } else if (arg == "--quiet") {
      verbose = false;
    } else {
      return Usage(argv[0]);
    }
  }
  if (businesses.empty()) businesses.emplace_back("nimbrel.demo", "nimbrel-demo-key");
  const bool impaired = impairment.up.Any() || impairment.down.Any();
  if (impaired && transportOptions.on) return Usage(argv[0]);

  // The servers' threads inherit the blocked signals; this thread waits for them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::unique_ptr<nvtest::AccessServerFixture> server;
  std::unique_ptr<nvtest::TeamRoomServerFixture> roomServer;
  std::unique_ptr<OperatorQosLog> qos;
  std::unique_ptr<TransportMode> transport;
  std::unique_ptr<nvtest::ImpairmentProxy> proxy;
  try {
    server.reset(new nvtest::AccessServerFixture(nvtest::AccessServerFixture::kIPv4, port));
    roomServer.reset(new nvtest::TeamRoomServerFixture(addresses));
    qos.reset(new OperatorQosLog());
    if (transportOptions.on) transport.reset(new TransportMode(transportOptions));
    if (impaired) proxy.reset(new nvtest::ImpairmentProxy(roomServer->Port(0), impairment));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the servers could not be opened: %s\n", e.what());
    return 1;
  }
  nvtest::AccessServerFixture& access = *server;
  nvtest::TeamRoomServerFixture& rooms = *roomServer;
  for (const auto& b : businesses) access.AddBusiness(b.first, b.second);
  rooms.ServeJoinsOf(access, proxy ? std::vector<std::string>{proxy->Url()} : std::vector<std::string>{});
  if (transport) transport->Serve(access, rooms);

  std::printf("access %s\n", access.Url().c_str());
  for (const std::string& url : rooms.Urls()) std::printf("room %s\n", url.c_str());
  if (transport) std::printf("relay %s\n", transport->Url().c_str());
  if (proxy) {
    std::printf("proxy %s up %s down %s seed %llu\n", proxy->Url().c_str(),
                nvtest::DescribeImpairment(impairment.up).c_str(), nvtest::DescribeImpairment(impairment.down).c_str(),
                static_cast<unsigned long long>(impairment.seed));
  }
  std::printf("qos %s\n", qos->Url().c_str());
  if (!qosPortFile.empty() && !WritePortFile(qosPortFile, qos->port())) {
    std::fprintf(stderr, "cannot write %s\n", qosPortFile.c_str());
    return 1;
  }
  if (!portFile.empty()) {
    // Written whole under another name first, so that a reader never sees half a number.
    const std::string partial = portFile + ".part";
    FILE* f = std::fopen(partial.c_str(), "w");
    if (f == nullptr || std::fprintf(f, "%d\n", access.port()) < 0 || std::fclose(f) != 0 ||
        std::rename(partial.c_str(), portFile.c_str()) != 0) {
      std::fprintf(stderr, "cannot write %s\n", portFile.c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  qos->Start(verbose);

  // A watcher prints the requests as they arrive; the main thread waits for the signal.
  std::atomic<bool> done{false};
  std::thread watcher;
  if (verbose) {
    const uint64_t startMs = SteadyMs();
    watcher = std::thread([&access, &rooms, &done, startMs] {
      size_t shown = 0;
      size_t largeShown = 0;
      // One more round after the stop, so that the requests of the last moments are shown too.
      for (bool last = false; !last;) {
        last = done.load();
        const auto requests = access.Requests();
        for (; shown < requests.size(); ++shown) {
          const auto& r = requests[shown];
          std::printf("%s business=%s room=%s open_id=%s signature=%s\n", CommandName(r.cmd), r.businessId.c_str(),
                      r.roomName.c_str(), r.openId.c_str(), r.signatureOk ? "ok" : "bad");
        }
        PrintLargeRoomRequests(rooms, startMs, &largeShown);
        std::fflush(stdout);
        if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  int sig = 0;
  sigwait(&stop, &sig);
  done.store(true);
  if (watcher.joinable()) watcher.join();
  qos->Stop();
  if (transport) std::printf("%s\n", transport->Counts().c_str());
  if (proxy) std::printf("proxy %s\n", proxy->Describe().c_str());
  std::printf("stopped by signal %d\n", sig);
  std::fflush(stdout);
  return 0;
}
