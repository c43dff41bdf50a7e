// nv_demo_report: the table at the end of the demo. Reads the summary file each player wrote
// (key=value lines: name, joined, member, sent, received, mic, speaker, library_log, joined_ns,
// left_ns) and, for each player, compares what every other player said with what this player's
// speaker played over the time both were in the room; the jitter buffer's share of the delay
// comes from the listener's library log.
//
//   nv_demo_report [--max-delay-ms N] [--min-similarity X] [--stretches] A.summary B.summary ...
//
// "heard s" is the talker's speech that the listener's file holds, of all it said while both
// were in the room. --stretches also lists each talk spurt: its start, delay and similarity.
//
// Exit status 0 when every player joined and heard every other player within the limits: nearly
// all the talker's speech in the listener's file, every talk spurt matched (or, in at most a
// quarter of the speech, cut short) and in time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/voice_match/voice_match.h"

namespace {

using nvdemo::Summary;

std::string Get(const Summary& s, const char* key, const char* fallback = "-") {
  auto it = s.find(key);
  return it == s.end() || it->second.empty() ? fallback : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  nvdemo::HearingLimits limits;
  bool stretches = false;
  std::vector<Summary> players;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--max-delay-ms") && i + 1 < argc) {
      limits.maxDelayMs = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--min-similarity") && i + 1 < argc) {
      limits.minSimilarity = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--stretches")) {
      stretches = true;
    } else {
      Summary s;
      if (!nvdemo::ReadSummary(argv[i], &s)) {
        std::fprintf(stderr, "nv_demo_report: cannot read %s\n", argv[i]);
        return 2;
      }
      players.push_back(std::move(s));
    }
  }
  if (players.size() < 2) {
    std::fprintf(stderr, "usage: nv_demo_report [--max-delay-ms N] [--min-similarity X] [--stretches] A.summary B.summary ...\n");
    return 2;
  }

  bool allGood = true;
  const char* const kRow = "%-8s %-6s %-7s %-7s %-9s %-7s %-20s %-6s %-16s %-11s %s\n";
  std::printf(kRow, "player", "joined", "member", "sent", "received", "hears", "delay ms (range)", "jb ms",
              "similarity (min)", "heard s", "verdict");
  for (size_t p = 0; p < players.size(); ++p) {
    const Summary& me = players[p];
    const bool joined = Get(me, "joined", "0") == "1";
    for (size_t q = 0; q < players.size(); ++q) {
      if (q == p) continue;
      const Summary& other = players[q];
      std::string delay = "-", similarity = "-", jitter = "-", heard = "-", verdict, details;
      bool good = false;
      if (!joined) {
        verdict = "did not join";
      } else {
        const nvdemo::MatchResult r = nvdemo::MatchPlayers(other, me);
        if (!r.ok) {
          verdict = "not measured: " + r.error;
        } else {
          char b[64];
          for (const nvdemo::Stretch& st : r.stretches) {
            char line[160];
            std::snprintf(line, sizeof line, "           from %5.1f s: delay %3.0f ms, similarity %.2f (%.1f s spoken)%s\n",
                          st.startSeconds, st.delayMs, st.similarity, st.spokenSeconds,
                          st.inFile ? "" : ", outside the file");
            details += line;
          }
          std::snprintf(b, sizeof b, "%.0f (%.0f..%.0f)", r.delayMs, r.delayMinMs, r.delayMaxMs);
          delay = b;
          std::snprintf(b, sizeof b, "%.2f (%.2f)", r.similarity, r.minSimilarity);
          similarity = b;
          std::snprintf(b, sizeof b, "%.1f/%.1f", r.overlapSeconds, r.spokenSeconds);
          heard = b;
          const double jb = nvdemo::JitterBufferMs(Get(me, "library_log", ""), std::atoi(Get(other, "member", "-1").c_str()));
          if (jb >= 0) {
            std::snprintf(b, sizeof b, "%.0f", jb);
            jitter = b;
          }
          const std::string why = nvdemo::Judge(r, limits);
          good = why.empty();
          verdict = good ? "hears " + Get(other, "name") : "does not hear " + Get(other, "name") + ": " + why;
        }
      }
      allGood = allGood && good;
      std::printf(kRow, Get(me, "name").c_str(), joined ? "yes" : "no", Get(me, "member").c_str(),
                  Get(me, "sent").c_str(), Get(me, "received").c_str(), Get(other, "name").c_str(), delay.c_str(),
                  jitter.c_str(), similarity.c_str(), heard.c_str(), verdict.c_str());
      if (stretches) std::fputs(details.c_str(), stdout);
    }
  }
  std::printf("limits: delay at most %.0f ms (every talk spurt), similarity at least %.2f (each spurt %.2f, or %.2f "
              "cut short in at most %.0f%% of the speech), at least %.0f%% of the speech heard: %s\n",
              limits.maxDelayMs, limits.minSimilarity, limits.minSpurtSimilarity, limits.minCutSpurtSimilarity,
              100 * limits.maxCutShare, 100 * limits.minOverlap,
              allGood ? "every player hears every other" : "NOT every player hears every other");
  return allGood ? 0 : 1;
}
