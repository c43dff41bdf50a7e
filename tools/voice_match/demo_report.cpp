// nv_demo_report: the table at the end of the demo. Reads the summary file each player wrote
// (key=value lines: name, joined, member, sent, received, mic, speaker, library_log) and, for
// each player, compares what every other player said with what this player's speaker played; the
// jitter buffer's share of the delay comes from the listener's library log.
//
//   nv_demo_report [--max-delay-ms N] [--min-similarity X] [--stretches] A.summary B.summary ...
//
// --stretches also lists each talk spurt: its start, delay and similarity.
//
// Exit status 0 when every player joined and heard every other player within the limits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/voice_match/voice_match.h"

namespace {

using Summary = std::map<std::string, std::string>;

bool ReadSummary(const std::string& path, Summary* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) (*out)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

std::string Get(const Summary& s, const char* key, const char* fallback = "-") {
  auto it = s.find(key);
  return it == s.end() || it->second.empty() ? fallback : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  double maxDelayMs = 400, minSimilarity = 0.5;
  bool stretches = false;
  std::vector<Summary> players;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--max-delay-ms") && i + 1 < argc) {
      maxDelayMs = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--min-similarity") && i + 1 < argc) {
      minSimilarity = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--stretches")) {
      stretches = true;
    } else {
      Summary s;
      if (!ReadSummary(argv[i], &s)) {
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
  std::printf("%-8s %-6s %-7s %-7s %-9s %-7s %-20s %-11s %-10s %s\n", "player", "joined", "member", "sent",
              "received", "hears", "delay ms (range)", "jb ms", "similarity", "verdict");
  for (size_t p = 0; p < players.size(); ++p) {
    const Summary& me = players[p];
    const bool joined = Get(me, "joined", "0") == "1";
    for (size_t q = 0; q < players.size(); ++q) {
      if (q == p) continue;
      const Summary& other = players[q];
      std::string delay = "-", similarity = "-", jitter = "-", verdict, details;
      bool good = false;
      if (!joined) {
        verdict = "did not join";
      } else {
        const nvdemo::MatchResult r =
            nvdemo::MatchFiles(Get(other, "mic", ""), Get(other, "speaker", ""), Get(me, "speaker", ""));
        if (!r.ok) {
          verdict = "not measured: " + r.error;
        } else {
          char b[64];
          for (const nvdemo::Stretch& st : r.stretches) {
            char line[128];
            std::snprintf(line, sizeof line, "           from %5.1f s: delay %3.0f ms, similarity %.2f (%.1f s spoken)\n",
                          st.startSeconds, st.delayMs, st.similarity, st.spokenSeconds);
            details += line;
          }
          std::snprintf(b, sizeof b, "%.0f (%.0f..%.0f)", r.delayMs, r.delayMinMs, r.delayMaxMs);
          delay = b;
          std::snprintf(b, sizeof b, "%.2f", r.similarity);
          similarity = b;
          const double jb = nvdemo::JitterBufferMs(Get(me, "library_log", ""), std::atoi(Get(other, "member", "-1").c_str()));
          if (jb >= 0) {
            std::snprintf(b, sizeof b, "%.0f", jb);
            jitter = b;
          }
          if (r.similarity < minSimilarity) {
            verdict = "does not hear " + Get(other, "name");
          } else if (r.delayMs > maxDelayMs) {
            verdict = "hears " + Get(other, "name") + ", too late";
          } else {
            verdict = "hears " + Get(other, "name");
            good = true;
          }
        }
      }
      allGood = allGood && good;
      std::printf("%-8s %-6s %-7s %-7s %-9s %-7s %-20s %-11s %-10s %s\n", Get(me, "name").c_str(),
                  joined ? "yes" : "no", Get(me, "member").c_str(), Get(me, "sent").c_str(),
                  Get(me, "received").c_str(), Get(other, "name").c_str(), delay.c_str(),
                  jitter.c_str(), similarity.c_str(), verdict.c_str());
      if (stretches) std::fputs(details.c_str(), stdout);
    }
  }
  std::printf("limits: delay at most %.0f ms, similarity at least %.2f: %s\n", maxDelayMs, minSimilarity,
              allGood ? "every player hears every other" : "NOT every player hears every other");
  return allGood ? 0 : 1;
}
