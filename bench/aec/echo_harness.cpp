// Echo harness: far-end speech and noise bursts through an echo path, a near end of low noise and
// a second voice in double talk. Two sets of cases: a short decaying echo path at delays from 10
// to 500 ms (some with a told delay that is off), and reverberant rooms (RT60 200 and 400 ms,
// ERL 8 dB, delays 20 / 120 / 500 ms, far-end speech at its usual level and 6 dB louder). Prints,
// per canceller, far-only ERLE (median, 10th percentile and energy-weighted), convergence time,
// near-end loss in double talk (all of it, and what the echo handling costs beyond what the same
// canceller costs the voice with the far end silent) and the time per 10 ms: our cancellers as the engine's echo node
// drives them (echo mode 1 told the sound-card delay the engine reports, 10 ms, nlp mode 2; echo
// modes 2 and 3, the voice processor, told nothing) and, in the same run over the same files,
// libwebrtc-audio-processing's echo canceller (high-pass filter, high suppression, told the case's
// delay) and speexdsp's (20 ms frames, its preprocessor after it, a tail of 200 ms or the room's
// RT60 if longer, the far end held back by the told delay). Last, for the reverberant rooms, mode 3
// against the better anchor: overall, with the far end talking alone and in the second voice's
// pauses, with mode 3's canceller alone (before its suppression gains) beside it. Then the room
// sets of echo_rooms.h: double-talk bursts over six random rooms per case, at three noise levels.
//
// echo_harness [--classic | --rooms] [--jobs N] [--detail]: only the first tables or only the room
// sets; the room sets run in N processes at once (1 by default); --detail adds mode 3's figures
// room by room.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/aec/echo_anchors.h"
#include "bench/aec/echo_rooms.h"
#include "bench/aec/echo_runs.h"
#include "bench/aec/echo_scenario.h"

using namespace aecbench;

namespace {

struct Run {
  Figures fig;
  double echoLossDb = 0;  // the double-talk loss the echo handling costs (EchoDoubleTalkLossDb)
  double usPerFrame = 0;
  bool ok = false;
};

// A canceller over the scenario, and again over it with the far end silent for the double-talk
// loss its echo handling costs; run, when given, receives the first run.
template <typename Canceller>
Run Measure(const Scenario& s, Canceller canceller, CancellerRun* run = nullptr) {
  Run r;
  const CancellerRun c = canceller(s);
  if (run) *run = c;
  if (!c.ok) return r;
  const CancellerRun silent = canceller(WithFarEndSilent(s));
  if (!silent.ok) return r;
  r.fig = Evaluate(s, c.out);
  r.echoLossDb = EchoDoubleTalkLossDb(s, c.out, silent.out);
  r.usPerFrame = c.usPer10ms;
  r.ok = true;
  return r;
}

std::string Cell(double v, const char* fmt) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), fmt, v);
  return buf;
}

void PrintRow(const std::string& name, const std::string& who, const Run& r) {
  std::string cells = "     -      -      -        -      -      -        -";
  if (r.ok) {
    cells = Cell(r.fig.erleDb, "%6.1f") + " " + Cell(r.fig.erleP10Db, "%6.1f") + " " +
            Cell(r.fig.erleEnergyDb, "%6.1f") + "  " +
            (r.fig.convergenceMs < 0 ? std::string("  never") : Cell(r.fig.convergenceMs, "%7.0f")) + " " +
            Cell(r.fig.nearLossDb, "%6.1f") + " " + Cell(r.echoLossDb, "%6.1f") + "  " + Cell(r.usPerFrame, "%7.1f");
  }
  std::printf("%-28s | %-34s | %s\n", name.c_str(), who.c_str(), cells.c_str());
}

void PrintHeader() {
  std::printf("%-28s | %-34s | %6s %6s %6s  %7s %6s %6s  %7s\n", "case", "canceller", "median", "p10", "energy", "conv",
              "DTloss", "DTecho", "us/10ms");
}

struct Case {
  std::string name;
  EchoPath path;
  int toldMs;  // what the anchors are told; -1: the true delay
};

struct CaseRuns {
  Run ours[3];  // modes 1, 2, 3
  Run webrtc, speex;
  double linearDb = 0;  // mode 3's canceller alone
};

CaseRuns RunCase(const Case& c, const Scenario& s) {
  CaseRuns r;
  const int trueMs = c.path.delaySamples * 1000 / kRate;
  const int told = c.toldMs < 0 ? trueMs : c.toldMs;
  const int tailMs = std::max(200, c.path.rt60Ms);
  r.ours[0] = Measure(s, [](const Scenario& x) { return RunAdaptiveCanceller(x, 10, 2); });
  r.ours[1] = Measure(s, [](const Scenario& x) { return RunVoiceProcessor(x, 2, true); });
  CancellerRun mode3;
  r.ours[2] = Measure(s, [](const Scenario& x) { return RunVoiceProcessor(x, 3, true); }, &mode3);
  r.linearDb = LinearErleDb(mode3, r.ours[2].fig);
  r.webrtc = Measure(s, [told](const Scenario& x) { return RunWebrtcApm(x, told); });
  r.speex = Measure(s, [told, tailMs](const Scenario& x) { return RunSpeexdsp(x, told, tailMs); });
  PrintRow(c.name, "mode 1 (told 10 ms)", r.ours[0]);
  PrintRow("", "mode 2", r.ours[1]);
  PrintRow("", "mode 3", r.ours[2]);
  PrintRow("", "webrtc-apm (told " + std::to_string(told) + " ms)", r.webrtc);
  PrintRow("", "speexdsp (" + std::to_string(tailMs) + " ms tail, held " + std::to_string(told) + ")", r.speex);
  std::fflush(stdout);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bool classic = true, rooms = true, detail = false;
  int jobs = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--classic") {
      rooms = false;
    } else if (a == "--rooms") {
      classic = false;
    } else if (a == "--detail") {
      detail = true;
    } else if (a == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: echo_harness [--classic | --rooms] [--jobs N] [--detail]\n");
      return 2;
    }
  }
  char tmpl[] = "/tmp/nv_echo_harness_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    std::fprintf(stderr, "echo harness: no temporary folder\n");
    return 1;
  }
  const Material m = MakeMaterial(dir, false);
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  if (m.farSpeech.empty()) {
    std::fprintf(stderr, "echo harness: espeak-ng or sox failed\n");
    return 1;
  }

  const Case shortCases[] = {
      {"delay 10 ms, ERL 6 dB", {160, 6.f, false}, -1},
      {"delay 10 ms, ERL 6, clip", {160, 6.f, true}, -1},
      {"delay 20 ms, ERL 12 dB", {320, 12.f, false}, -1},
      {"delay 40 ms, ERL 6 dB", {640, 6.f, false}, -1},
      {"delay 70 ms, ERL 6 dB", {1120, 6.f, false}, -1},
      {"delay 70 ms, told 10 ms", {1120, 6.f, false}, 10},
      {"delay 20 ms, told 80 ms", {320, 6.f, false}, 80},
      {"delay 120 ms, ERL 6 dB", {1920, 6.f, false}, -1},
      {"delay 200 ms, ERL 6 dB", {3200, 6.f, false}, -1},
      {"delay 200 ms, told 140 ms", {3200, 6.f, false}, 140},
      {"delay 300 ms, ERL 6 dB", {4800, 6.f, false}, -1},
      {"delay 400 ms, ERL 9 dB", {6400, 9.f, false}, -1},
      {"delay 500 ms, ERL 6 dB", {8000, 6.f, false}, -1},
  };
  std::vector<Case> roomCases;
  for (float gainDb : {0.f, 6.f}) {
    for (int rt60 : {200, 400}) {
      for (int delayMs : {20, 120, 500}) {
        Case c;
        c.name = "RT60 " + std::to_string(rt60) + ", delay " + std::to_string(delayMs) + (gainDb > 0 ? ", loud" : "");
        c.path.delaySamples = delayMs * kRate / 1000;
        c.path.erlDb = 8.f;
        c.path.rt60Ms = rt60;
        c.path.farGainDb = gainDb;
        c.toldMs = -1;
        roomCases.push_back(c);
      }
    }
  }

  if (!classic) return RunRoomSets(m, jobs, detail) ? 0 : 1;

  std::printf("Echo harness, 16 kHz, %.1f s far-end speech with noise bursts, double talk from 9 s\n",
              static_cast<double>(m.farSpeech.size()) / kRate);
  std::printf(
      "ERLE over 100 ms far-only speech windows after convergence (dB): the windows' median, 10th percentile\n"
      "and energy-weighted (all their microphone energy over all their output energy); conv: ms from the\n"
      "far-end start to three windows at 15 dB; DTloss: second voice's attenuation in double talk (dB); DTecho:\n"
      "what of it the echo handling costs, DTloss less the same canceller's loss of it with the far end silent.\n"
      "Echo mode 1 is told 10 ms (as the engine's echo node does); modes 2 and 3 are told nothing (their\n"
      "latency, 32 and 44 ms, is taken out); the anchors are told the true delay unless the case says otherwise.\n\n");

  // The anchors' settings must reach them: each one changes its output.
  {
    const Scenario s = BuildScenario(m, roomCases[1].path, 9.0);
    const uint64_t high = Digest(RunWebrtcApm(s, 120)), moderate = Digest(RunWebrtcApm(s, 120, false));
    const uint64_t told = Digest(RunWebrtcApm(s, 0));
    const uint64_t tail = Digest(RunSpeexdsp(s, 120, 200)), shortTail = Digest(RunSpeexdsp(s, 120, 50));
    const uint64_t held = Digest(RunSpeexdsp(s, 0, 200));
    auto says = [](bool differs) { return differs ? "changes its output" : "CHANGES NOTHING"; };
    std::printf("Settings reach the anchors (RT60 200, delay 120): webrtc-apm's high suppression %s, its told delay\n"
                "%s; speexdsp's tail %s, the far end held back %s.\n\n",
                says(high != moderate), says(high != told), says(tail != shortTail), says(tail != held));
  }

  std::printf("Short echo path (30 ms decay)\n");
  PrintHeader();
  for (const Case& c : shortCases) RunCase(c, BuildScenario(m, c.path, 9.0));

  std::printf("\nReverberant room, ERL 8 dB (loud: far-end speech 6 dB louder, peaks at full scale)\n");
  PrintHeader();
  std::vector<CaseRuns> roomRuns;
  for (const Case& c : roomCases) roomRuns.push_back(RunCase(c, BuildScenario(m, c.path, 9.0)));

  std::printf(
      "\nMode 3 against the better anchor (the higher energy-weighted ERLE), reverberant rooms, in dB: overall, with\n"
      "the far end talking alone, and in the second voice's pauses while it talks (windows of 100 ms from 10 ms\n"
      "after a word); mode 3's canceller alone, before its suppression gains; double-talk loss.\n");
  std::printf("%-28s | %6s %6s %6s | alone %6s %6s | pauses %6s %6s | %9s | %6s %6s\n", "case", "mode 3", "anchor",
              "diff", "mode 3", "anchor", "mode 3", "anchor", "canceller", "DT m3", "anchor");
  for (size_t i = 0; i < roomCases.size(); ++i) {
    const CaseRuns& r = roomRuns[i];
    const bool speexBetter = r.speex.ok && (!r.webrtc.ok || r.speex.fig.erleEnergyDb > r.webrtc.fig.erleEnergyDb);
    const Figures& a = speexBetter ? r.speex.fig : r.webrtc.fig;
    const Figures& o = r.ours[2].fig;
    std::printf("%-28s | %6.1f %6.1f %+6.1f | alone %6.1f %6.1f | pauses %6.1f %6.1f | %9.1f | %6.1f %6.1f  (%s)\n",
                roomCases[i].name.c_str(), o.erleEnergyDb, a.erleEnergyDb, o.erleEnergyDb - a.erleEnergyDb,
                o.erleEnergyAloneDb, a.erleEnergyAloneDb, o.erleEnergyPausesDb, a.erleEnergyPausesDb, r.linearDb,
                o.nearLossDb, a.nearLossDb, speexBetter ? "speexdsp" : "webrtc-apm");
  }
  return rooms && !RunRoomSets(m, jobs, detail) ? 1 : 0;
}
