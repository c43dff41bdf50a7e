/*
 * Runs a grid of simulated rooms through four canceller set-ups and one chain without
 * cancellation, then prints how much echo they remove and what they cost the second voice.
 * RunRoomSets builds the cases and RunAll spreads them over forked workers. In a worker RunRoom
 * builds a burst scenario and its twin with a silent far end, runs the cancellers over them and
 * lets Figure condense the outputs. The results return as raw bytes through pipes into one flat
 * vector, whose index encodes case, noise level and room. The tables and closing counts read that
 * vector, so the workers and the reader must use the same index formula.
 */
#include "bench/aec/echo_rooms.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/aec/echo_anchors.h"
#include "bench/aec/echo_runs.h"
#include "bench/chain/capture_chain.h"

namespace aecbench {
namespace {

// The position in this array is the room index. The printed headings spell out the seeds, noise
// levels and burst starts as text, so a change to these arrays needs the texts changed too.
const uint32_t kSeeds[] = {1, 3, 7, 11, 13, 21};
constexpr int kRooms = sizeof(kSeeds) / sizeof(kSeeds[0]);
// The order matters: the noise comparisons further down address -65 as index 1 and -85 as index 2.
const double kNoiseDbfs[] = {-55, -65, -85};
constexpr int kNoises = 3;
const double kBurstStarts[] = {8, 15, 22};
constexpr int kBursts = 3;
constexpr double kFarUntilS = 30;
// The capture node's output lags its input by the noise suppression's 320 samples and in echo
// mode 3 the voice processor's 512 and the residual echo reduction's 192 besides.
constexpr size_t kNoiseSuppressionLatency = 320;
// Comes to 1024 samples. With echo mode 0 the 320 samples alone are taken out.
constexpr size_t kCaptureLatency = 512 + 192 + kNoiseSuppressionLatency;

// The capture node without echo cancellation (echo mode 0) runs only for its double-talk loss.
enum Who { kCapture, kEchoNode, kWebrtc, kSpeex, kNoCanceller, kWho };
// In the order of Who, whose values also index RoomResults::r.
const char* const kWhoNames[kWho] = {"mode 3, capture node", "mode 3, echo node alone", "webrtc-apm (told)",
                                     "speexdsp", "capture node, echo mode 0"};
// Works because kNoCanceller stands directly before kWho: loops that stop here leave out just that
// row.
constexpr int kTabled = kNoCanceller;  // the rows of the tables

struct RoomCase {
  bool early;
  int rt60, delayMs;
};

// One room's figures for one canceller (plain data: the workers send them through a pipe).
struct Result {
  double energy, before, after[kBursts], worstAfter, dtLoss;
  double dtEcho;  // the double-talk loss the echo handling costs (EchoDoubleTalkLossDb)
  bool ok;
};
// Sent and received as one block of bytes. Worker and parent are forks of one program, so the
// layout agrees, but a member that owns memory, such as a vector, would arrive as a meaningless
// pointer.
struct RoomResults {
  Result r[kWho];
};

// Clamps before converting, because lrint's result must fit int16_t. It rounds to the nearest
// value, so 0.7 becomes 1, while the function of the same name in echo_runs.cpp truncates it to 0.
int16_t ToPcm(float v) { return static_cast<int16_t>(std::lrint(std::fmax(-32768.f, std::fmin(32767.f, v)))); }

// The engine's capture node in an echo mode, lined up with the microphone signal: without its VAD,
// which mutes or holds back frames after the echo stages (what the node sends whenever it sends).
CancellerRun RunCaptureNode(const Scenario& s, int echoMode) {
  CancellerRun r;
  // The chain gets whole 20 ms pairs of frames; up to 2 * kFrame - 1 samples at the end are left
  // out.
  const size_t n = s.mic.size() - s.mic.size() % (2 * kFrame);
  std::vector<int16_t> far(n), mic(n);
  for (size_t i = 0; i < n; ++i) {
    far[i] = ToPcm(s.far[i]);
    mic[i] = ToPcm(s.mic[i]);
  }
  chainbench::CaptureChain chain(echoMode, kRate, kRate, true, false);
  const size_t latency = echoMode == 3 ? kCaptureLatency : kNoiseSuppressionLatency;
  chain.Process(far.data(), mic.data(), static_cast<int>(n / kFrame));
  const std::vector<int16_t>& o = chain.Output();
  r.out.assign(s.mic.size(), 0.f);
  // Moves the output forward by the chain's delay, so that out[i] belongs to mic[i]. The last
  // `latency` samples have no output yet and stay 0.
  for (size_t i = 0; i + latency < o.size(); ++i) r.out[i] = o[i + latency];
  // The shift above assumes one output sample per input sample, so any other length marks the run
  // as failed.
  r.ok = o.size() == n;
  return r;
}

// A canceller's figures over the scenario; silent: its run over the scenario with the far end
// silent (for the double-talk loss of its echo handling), or null.
Result Figure(const Scenario& s, const CancellerRun& run, const CancellerRun* silent) {
  Result x{};
  x.ok = run.ok && (!silent || silent->ok);
  // A failed run may have an empty output, so it is not evaluated; the zeros stay and `ok` tells
  // them from real figures.
  if (!x.ok) return x;
  if (silent) x.dtEcho = EchoDoubleTalkLossDb(s, run.out, silent->out);
  const Figures f = Evaluate(s, run.out);
  const BurstFigures b = EvaluateBursts(s, run.out);
  x.energy = f.erleEnergyDb;
  x.dtLoss = f.nearLossDb;
  x.before = b.beforeDb;
  // A talk without an active frame yields no spurt, so afterDb can be shorter than kBursts; the
  // missing entries read 0.
  for (int i = 0; i < kBursts; ++i) x.after[i] = i < static_cast<int>(b.afterDb.size()) ? b.afterDb[i] : 0;
  x.worstAfter = b.worstAfterDb;
  return x;
}

RoomResults RunRoom(const Material& m, const RoomCase& c, double noiseDbfs, uint32_t seed) {
  EchoPath path;
  // At 16 kHz 20 ms gives 320 samples and 500 ms gives 8000.
  path.delaySamples = c.delayMs * kRate / 1000;
  path.erlDb = 8.f;
  path.rt60Ms = c.rt60;
  path.earlyReflections = c.early;
  path.seed = seed;
  path.noiseRms = NoiseRmsOfDbfs(noiseDbfs);
  const Scenario s = BuildBurstScenario(m, path, std::vector<double>(kBurstStarts, kBurstStarts + kBursts), kFarUntilS);
  // Same voice and noise with the echo taken out of the microphone signal, so a difference in the
  // second voice's loss comes from the echo and its handling.
  const Scenario silent = WithFarEndSilent(s);
  RoomResults r{};
  // Runs one canceller over both scenarios. Each call makes a fresh run, so nothing learned from
  // the echo carries over by way of the CancellerRun.
  auto both = [&](auto run) {
    const CancellerRun a = run(s), b = run(silent);
    return Figure(s, a, &b);
  };
  r.r[kCapture] = both([](const Scenario& x) { return RunCaptureNode(x, 3); });
  r.r[kEchoNode] = both([](const Scenario& x) { return RunVoiceProcessor(x, 3, true); });
  r.r[kWebrtc] = both([&](const Scenario& x) { return RunWebrtcApm(x, c.delayMs); });
  // The tail follows the RT60 but never falls below 200 ms: an RT60 of 400 gives 400.
  r.r[kSpeex] = both([&](const Scenario& x) { return RunSpeexdsp(x, c.delayMs, std::max(200, c.rt60)); });
  // Without a silent twin dtEcho stays 0; the output reads just dtLoss from this row.
  r.r[kNoCanceller] = Figure(s, RunCaptureNode(s, 0), nullptr);
  return r;
}

// Takes a copy, as sorting must not disturb the caller's order. With six rooms it averages the
// third and fourth values: 1 2 3 5 8 9 gives 4. An empty list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Every room of every case, in `jobs` worker processes (the voice processor is one per process);
// the workers' own output goes to /dev/null.
bool RunAll(const Material& m, const std::vector<RoomCase>& cases, int jobs, std::vector<RoomResults>& out) {
  const size_t total = cases.size() * kNoises * kRooms;
  out.assign(total, RoomResults{});
  std::vector<pid_t> pids;
  std::vector<int> reads;
  // Flushed before forking, or each child would inherit a copy of the pending text.
  std::fflush(stdout);
  for (int j = 0; j < jobs; ++j) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(fd[0]);
      const int sink = open("/dev/null", O_WRONLY);
      if (sink >= 0) {
        dup2(sink, STDOUT_FILENO);
        dup2(sink, STDERR_FILENO);
      }
      // Worker j takes every jobs-th index from j on. With 4 jobs worker 1 runs 1, 5, 9 and so on,
      // so the workers share no index and together cover them all.
      for (size_t i = static_cast<size_t>(j); i < total; i += static_cast<size_t>(jobs)) {
        // Index 40 splits into case 40 / 18 = 2, noise 40 / 6 % 3 = 0 and room 40 % 6 = 4, which
        // is seed 13. The lookup in RunRoomSets is the inverse.
        const RoomCase& c = cases[i / (kNoises * kRooms)];
        const RoomResults r = RunRoom(m, c, kNoiseDbfs[i / kRooms % kNoises], kSeeds[i % kRooms]);
        const uint64_t index = i;
        if (write(fd[1], &index, sizeof(index)) != sizeof(index) || write(fd[1], &r, sizeof(r)) != sizeof(r)) _exit(1);
      }
      // _exit skips the exit handlers and stream buffers inherited from the parent.
      _exit(0);
    }
    // The parent must drop its write end before the next fork. Were it still open here or in a
    // later worker, the read loop would wait for an end of file after this worker had finished.
    close(fd[1]);
    pids.push_back(pid);
    reads.push_back(fd[0]);
  }
  // A pipe read may return part of a record, so this repeats until n bytes are in. End of file or
  // an error gives false.
  auto readAll = [](int fd, void* to, size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
      const ssize_t k = read(fd, p, n);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  };
  size_t got = 0;
  for (int fd : reads) {
    uint64_t index;
    RoomResults r;
    // The pipes are drained one after another. A worker whose pipe is full waits in write until
    // its turn comes, which costs time but no results. A record cut short ends the loop uncounted.
    while (readAll(fd, &index, sizeof(index)) && readAll(fd, &r, sizeof(r))) {
      if (index < total) {
        out[index] = r;
        ++got;
      }
    }
    close(fd);
  }
  bool ok = got == total;
  for (pid_t pid : pids) {
    int status = 0;
    // waitpid stands before `&& ok`, so that every worker is still reaped after an earlier one has
    // failed.
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

std::string CaseName(const RoomCase& c) {
  return std::string(c.early ? "early refl." : "decaying") + ", RT60 " + std::to_string(c.rt60) + ", " +
         std::to_string(c.delayMs) + " ms";
}

}  // namespace

// The return value tells whether the runs worked, not whether mode 3 met the limits counted at the
// end: those counts are just printed.
bool RunRoomSets(const Material& m, int jobs, bool detail) {
  std::vector<RoomCase> cases;
  for (bool early : {false, true})
    for (int rt60 : {200, 400})
      for (int delayMs : {20, 120, 500}) cases.push_back({early, rt60, delayMs});
  std::vector<RoomResults> all;
  // At least one worker, since with none no result would arrive and the run would count as failed.
  bool ok = RunAll(m, cases, std::max(1, jobs), all);
  for (const RoomResults& r : all)
    for (const Result& x : r.r) ok = ok && x.ok;
  if (!ok) {
    std::printf("room sets: a run failed\n");
    return false;
  }
  // (c * 3 + noise) * 6 + room, the order in which RunAll numbers its work: case 2, noise 0, room
  // 4 is 40.
  auto at = [&](size_t c, int noise, int room) -> const RoomResults& {
    return all[(c * kNoises + static_cast<size_t>(noise)) * kRooms + static_cast<size_t>(room)];
  };

  std::printf(
      "\nDouble-talk bursts over six rooms (seeds 1 3 7 11 13 21), ERL 8 dB, the second voice from 8, 15 and 22 s,\n"
      "far-end speech to 30 s; white noise at the microphone. Per case the median and the worst room, in dB:\n"
      "energy-weighted ERLE (far-only windows after convergence); before: ERLE from 2.5 s to the first burst;\n"
      "after: the lowest of the ERLEs of the 2 s after each burst; drop: before - after, per room; DT loss: the\n"
      "second voice's loss in double talk; DT echo: what of it the echo handling costs, DT loss less the same\n"
      "canceller's (the same chain's) loss of it with the far end silent.\n"
      "Mode 3 runs through the capture node (high-pass, echo node, noise suppression, residual echo reduction;\n"
      "its VAD off, which only mutes or holds back frames after them) and as the echo node alone; webrtc-apm is\n"
      "told the true delay; speexdsp's tail is 200 ms or the RT60, the far end held back by the true delay.\n");
  std::printf("%-26s %5s | %-24s | %-11s | %-11s | %-11s | %-11s | %-9s | %-9s\n", "case", "noise", "canceller",
              " energy", " before", " after", " drop", " DT loss", " DT echo");
  std::printf("%-26s %5s | %-24s | %5s %5s | %5s %5s | %5s %5s | %5s %5s | %4s %4s | %4s %4s\n", "", "dBFS", "", "med",
              "worst", "med", "worst", "med", "worst", "med", "worst", "med", "wst", "med", "wst");
  for (size_t c = 0; c < cases.size(); ++c) {
    for (int noise = 0; noise < kNoises; ++noise) {
      for (int w = 0; w < kTabled; ++w) {
        std::vector<double> energy, before, after, drop, dt, dtEcho;
        for (int room = 0; room < kRooms; ++room) {
          const Result& x = at(c, noise, room).r[w];
          energy.push_back(x.energy);
          before.push_back(x.before);
          after.push_back(x.worstAfter);
          // Taken within a room, so the median drop need not equal the median before minus the
          // median after.
          drop.push_back(x.before - x.worstAfter);
          dt.push_back(x.dtLoss);
          dtEcho.push_back(x.dtEcho);
        }
        // The worst room is the lowest for the ERLE columns but the highest for drop and both
        // losses. Case and noise are printed on the first row of their group.
        std::printf("%-26s %5s | %-24s | %5.1f %5.1f | %5.1f %5.1f | %5.1f %5.1f | %5.1f %5.1f | %4.1f %4.1f | %4.1f %4.1f\n",
                    w == 0 && noise == 0 ? CaseName(cases[c]).c_str() : "",
                    w == 0 ? std::to_string(static_cast<int>(kNoiseDbfs[noise])).c_str() : "", kWhoNames[w],
                    Median(energy), *std::min_element(energy.begin(), energy.end()), Median(before),
                    *std::min_element(before.begin(), before.end()), Median(after),
                    *std::min_element(after.begin(), after.end()), Median(drop),
                    *std::max_element(drop.begin(), drop.end()), Median(dt), *std::max_element(dt.begin(), dt.end()),
                    Median(dtEcho), *std::max_element(dtEcho.begin(), dtEcho.end()));
      }
    }
  }

  std::printf(
      "\nNoise at the microphone, energy-weighted ERLE: the median of the six rooms at -55, -65 and -85 dBFS, and per\n"
      "room the -85 figure minus the -65 figure (the lowest and the highest of the six); mode 3 within 3 dB of\n"
      "webrtc-apm: rooms where its figure is at least webrtc-apm's - 3 dB.\n");
  std::printf("%-26s | %-24s | %6s %6s %6s | %13s | %s\n", "case", "canceller", "-55", "-65", "-85", "-85 - -65",
              "within 3 dB of webrtc at -65 / -85");
  for (size_t c = 0; c < cases.size(); ++c) {
    for (int w = 0; w < kTabled; ++w) {
      double med[kNoises];
      for (int noise = 0; noise < kNoises; ++noise) {
        std::vector<double> e;
        for (int room = 0; room < kRooms; ++room) e.push_back(at(c, noise, room).r[w].energy);
        med[noise] = Median(e);
      }
      double lo = 1e9, hi = -1e9;
      int near65 = 0, near85 = 0;
      for (int room = 0; room < kRooms; ++room) {
        // Positive when the room does better in the quieter noise: 24 dB at -85 and 21 dB at -65
        // give +3.
        const double d = at(c, 2, room).r[w].energy - at(c, 1, room).r[w].energy;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        // The comparison adds 0 or 1. Both figures come from the same room and noise level, so
        // medians play no part.
        near65 += at(c, 1, room).r[w].energy >= at(c, 1, room).r[kWebrtc].energy - 3.0;
        near85 += at(c, 2, room).r[w].energy >= at(c, 2, room).r[kWebrtc].energy - 3.0;
      }
      std::printf("%-26s | %-24s | %6.1f %6.1f %6.1f | %+6.1f %+6.1f |", w == 0 ? CaseName(cases[c]).c_str() : "",
                  kWhoNames[w], med[0], med[1], med[2], lo, hi);
      if (w == kCapture || w == kEchoNode) std::printf(" %d / %d of 6", near65, near85);
      std::printf("\n");
    }
  }

  if (detail) {
    std::printf("\nMode 3 room by room: energy-weighted ERLE, before the first burst, the 2 s after each burst, DT loss,\n"
                "DT echo.\n");
    for (size_t c = 0; c < cases.size(); ++c)
      for (int noise = 0; noise < kNoises; ++noise)
        for (int room = 0; room < kRooms; ++room)
          for (int w : {kCapture, kEchoNode}) {
            const Result& x = at(c, noise, room).r[w];
            // Writes out the three bursts singly, so the format is tied to kBursts being 3.
            std::printf("%-26s %4d seed %2u %-24s %5.1f | %5.1f | %5.1f %5.1f %5.1f | %4.1f %4.1f\n",
                        CaseName(cases[c]).c_str(), static_cast<int>(kNoiseDbfs[noise]), kSeeds[room], kWhoNames[w], x.energy,
                        x.before, x.after[0], x.after[1], x.after[2], x.dtLoss, x.dtEcho);
          }
  }

  // What these rooms ask of mode 3, case by case: the 2 s after each burst within 6 dB of the
  // ERLE before the first burst in every room, the worst room's energy-weighted ERLE within 8 dB
  // of the six rooms' median, no room more than 2 dB lower at -85 than at -65 dBFS, and the
  // double-talk loss (both measures); beside the loss the capture node's own without echo
  // cancellation and the anchors' range of both.
  std::vector<double> ownLoss;
  for (const RoomResults& r : all) ownLoss.push_back(r.r[kNoCanceller].dtLoss);
  std::printf("\nOver the %zu cases x 3 noise levels x 6 rooms (the capture node without echo cancellation loses\n"
              "%.1f to %.1f dB of the second voice in double talk):\n",
              cases.size(), *std::min_element(ownLoss.begin(), ownLoss.end()),
              *std::max_element(ownLoss.begin(), ownLoss.end()));
  for (int who : {kWebrtc, kSpeex}) {
    // Index 0 holds the whole double-talk loss, index 1 the part due to the echo handling.
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (const RoomResults& r : all) {
      const double v[2] = {r.r[who].dtLoss, r.r[who].dtEcho};
      for (int i = 0; i < 2; ++i) lo[i] = std::min(lo[i], v[i]), hi[i] = std::max(hi[i], v[i]);
    }
    std::printf("  %s: double-talk loss %.1f to %.1f dB, of it the echo handling's %.1f to %.1f dB.\n", kWhoNames[who],
                lo[0], hi[0], lo[1], hi[1]);
  }
  for (int who : {kCapture, kEchoNode}) {
    int dropFails = 0, spreadFails = 0, noiseFails = 0, dtFails = 0, dtEchoFails = 0;
    // Starting at 0 means that a canceller which never falls short prints 0 rather than a negative
    // worst value.
    double worstDrop = 0, worstSpread = 0, worstNoise = 0, worstDt = 0, worstDtEcho = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
      for (int noise = 0; noise < kNoises; ++noise) {
        std::vector<double> e;
        for (int room = 0; room < kRooms; ++room) {
          const Result& x = at(c, noise, room).r[who];
          e.push_back(x.energy);
          for (int b = 0; b < kBursts; ++b) {
            worstDrop = std::max(worstDrop, x.before - x.after[b]);
            // Each burst counts by itself. Before 20 dB and after 13 dB is a drop of 7 and fails.
            // An after figure of 0 for want of windows makes the drop the whole before figure.
            dropFails += x.before - x.after[b] > 6.0;
          }
          worstDt = std::max(worstDt, x.dtLoss);
          dtFails += x.dtLoss > 2.5;
          worstDtEcho = std::max(worstDtEcho, x.dtEcho);
          dtEchoFails += x.dtEcho > 2.5;
        }
        // The spread is one value per case and noise level, so its failures are counted out of 12
        // * 3 = 36.
        const double spread = Median(e) - *std::min_element(e.begin(), e.end());
        worstSpread = std::max(worstSpread, spread);
        spreadFails += spread > 8.0;
      }
      for (int room = 0; room < kRooms; ++room) {
        const double d = at(c, 2, room).r[who].energy - at(c, 1, room).r[who].energy;
        worstNoise = std::min(worstNoise, d);
        noiseFails += d < -2.0;
      }
    }
    // 12 * 3 * 6 = 216 rooms; the burst drops are counted out of 648 and the noise comparison out
    // of 12 * 6 = 72.
    const size_t rooms = cases.size() * kNoises * kRooms;
    std::printf("  %s: a burst's 2 s more than 6 dB below the ERLE before the first burst: %d of %zu (worst\n"
                "  %.1f dB); a case's worst room more than 8 dB below its median: %d of %zu (worst %.1f dB); a room more\n"
                "  than 2 dB lower at -85 than at -65 dBFS: %d of %zu (worst %+.1f dB); double-talk loss above 2.5 dB:\n"
                "  %d of %zu (worst %.1f dB); the echo handling's double-talk loss above 2.5 dB: %d of %zu (worst %.1f dB).\n",
                kWhoNames[who], dropFails, rooms * kBursts, worstDrop, spreadFails, cases.size() * kNoises, worstSpread,
                noiseFails, cases.size() * kRooms, worstNoise, dtFails, rooms, worstDt, dtEchoFails, rooms, worstDtEcho);
  }
  return true;
}

}  // namespace aecbench
