// Voice through loss and jitter. Two player processes (tools/nv_player, the library's built-in
// settings, 40-ms packets) talk in a team room of the loopback servers (hosted here), and every
// datagram the room server sends down to them passes the seeded impairment proxy
// (tests/support/impairment_proxy.h): per case a loss share and a uniform jitter, each seed its
// own run. Each direction is measured as the demo measures it (tools/voice_match on the virtual
// card's clocked files), each talk spurt at a lag of its own however late it came: its
// mouth-to-ear delay, its similarity and that of its worst second (a second the listener did not
// hear scores about 0 however well the rest of the spurt matches); a spurt fails when no lag up
// to 1.5 s matches it, when it is later than the case's limit, less alike than 0.5 or has a
// second below 0.3. Not judged: a spurt of less than half a second of speech (a syllable, or the
// sliver the players' leave cuts off, too little to find its own lag) and one that begins in the
// first second both players were in the room (what the room passed on before the listener's
// join was complete). Beside them the jitter buffer's mean store from the listener's log ("jb
// ms") and the share of the voice frames the listener's jitter buffers counted lost; after the
// runs, a summary per case: spurts, those that fail, the worst one.
//
// The proxy keeps what it delivered to each player; the same arrivals are then replayed on a
// simulated clock through our receive path (FEC unwrap, unpack, jitter buffer at the built-in
// limits, pulled every 20 ms) and, frame for frame as our jitter buffer received them, through
// speexdsp's jitter buffer (the anchor): playout delay (from the room server's send) and the
// concealed share inside talk spurts of each.
//
//   loss_jitter_bench [--loss 0,5,10,20] [--burst 0,3] [--jitter 0,40,80] [--seeds 1,2,3]
//                     [--seconds 14] [--jobs 1] [--out DIR] [--per-spurt]
//
// --burst: the mean length of a loss run in datagrams (0: independent losses). --per-spurt
// prints every spurt under its direction. Cases the acceptance names carry their delay limit in
// the verdict: 5 % loss with 0..40 ms of jitter every spurt at most 400 ms late; 20 % loss with
// 0..40 ms, 450 ms; the clean network the delay budget of 400 ms (the jitter buffer's own start
// depth on top of the path's fixed delays); every case the two directions' median delays within
// 100 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/jitter/jitter_replay.h"
#include "engine/src/format/format.h"
#include "engine/src/framework/recv_proc.h"
#include "engine/src/utils/ctx.h"
#include "engine/src/utils/engine_status.h"
#include "platform/seam.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/access_server_fixture.h"
#include "tests/support/impairment_proxy.h"
#include "tests/support/team_room_server_fixture.h"
#include "tools/voice_match/voice_match.h"

using namespace jitterbench;

namespace {

struct Case {
  int loss;    // percent
  int burst;   // mean loss run (datagrams); 0: independent
  int jitter;  // ms
  uint64_t seed;
};

// A spurt fails when it is later than the case's delay limit (none: no limit), less alike than
// kMinSimilarity, or one of its seconds is less alike than kMinSecond.
constexpr double kMinSimilarity = 0.5;
constexpr double kMinSecond = 0.3;
constexpr double kNoLimit = 1e9;
constexpr double kMinSpokenSeconds = 0.5;
constexpr double kJoinSeconds = 1.0;
constexpr double kMaxLagMs = 1500;  // each spurt's lag is searched from 0 to this

// One datagram the proxy delivered or lost on the way down.
struct Passage {
  uint16_t client;
  int64_t arrivedNs;  // sent down by the room server
  int64_t sentNs;     // delivered (0: lost)
  std::string bytes;
};

struct Direction {
  std::string name;  // "A hears B"
  bool measured = false;
  std::string error;
  std::vector<nvdemo::Stretch> spurts;
  double roomStartSeconds = 0;  // on the listener's file
  double jbMs = -1;
  double lostPercent = 0;
  Figures ours, speex;
  bool replayed = false;
};

struct Run {
  Case c;
  Direction dir[2];  // A hears B, B hears A
};

struct Options {
  std::vector<int> loss{0, 5, 10, 20}, burst{0}, jitter{0, 40, 80};
  std::vector<uint64_t> seeds{1, 2, 3};
  int seconds = 14;
  int jobs = 1;
  std::string out;
  bool perSpurt = false;
};

std::vector<long> ReadList(const char* text) {
  std::vector<long> v;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    v.push_back(std::strtol(p, &end, 10));
    if (end == p) return {};
    p = *end == ',' ? end + 1 : end;
  }
  return v;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sender and payload of a team-room voice datagram; false for anything else.
bool VoiceOf(const std::string& bytes, uint32_t* member, const uint8_t** payload, int* length) {
  zorvan::CDNVPacketView view{};
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!zorvan::CDNVProtoMgr::SplitDatagram(data, static_cast<uint32_t>(bytes.size()), &view)) return false;
  if (view.kind != zorvan::CDNVPacketKind::kTeamData && view.kind != zorvan::CDNVPacketKind::kTeamDataTargets)
    return false;
  zorvan::CDNVTeamDataHead head{};
  if (!zorvan::CDNVProtoMgr::UnpackDataPkg(view.head, view.headLength, &head)) return false;
  *member = head.memberid;
  *payload = view.body;
  *length = static_cast<int>(view.bodyLength);
  return *length > 0;
}

bool IsEos(const uint8_t* p, int length) {
  return length == 4 && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

// The first tick and frame count of a version-4 voice packet; false for anything else.
bool TicksOf(const uint8_t* p, int length, int* first, int* count) {
  FmtFrame frm;
  if (fmt_parse(p, length, &frm) != 0 || !fmt_is_audio(&frm) || frm.cVersion != 4) return false;
  *first = static_cast<int>(frm.nField2);
  *count = 0;
  const uint8_t* frame = nullptr;
  int frameLen = 0;
  while (fmt_get_frame(&frm, &frame, &frameLen) == 0) ++*count;
  return *count > 0;
}

// ---- the replay on a simulated clock ----

// Our jitter buffer, noting every frame the receive path hands it (as speexdsp gets them).
class TapJitter : public ZorvanKiv::CJitterEx {
 public:
  int Process(ZorvanKiv::CDatBuf* b) override {
    if (b && tap && !(b->GetFlags() & ZorvanKiv::DBF_EOS)) tap->push_back({static_cast<int>(b->GetTs0()), *nowMs});
    return CJitterEx::Process(b);
  }
  struct Tapped {
    int tick;
    double atMs;
  };
  std::vector<Tapped>* tap = nullptr;
  const double* nowMs = nullptr;
};

// What one listener was sent of one talker: the world of sent frames (by the server's send time,
// lost ones too), and the datagrams delivered, in delivery order.
struct Stream {
  World world;
  std::vector<const Passage*> delivered;
  double baseNs = 0;
};

Stream MakeStream(const std::vector<Passage>& passages, uint16_t client, uint32_t talker) {
  Stream s;
  int spurt = 0;
  int lastTick = -1;
  bool open = false;
  for (const Passage& p : passages) {
    uint32_t member = 0;
    const uint8_t* payload = nullptr;
    int length = 0;
    if (p.client != client || !VoiceOf(p.bytes, &member, &payload, &length) || member != talker) continue;
    if (s.baseNs == 0) s.baseNs = static_cast<double>(p.arrivedNs) - 1000e6;
    if (p.sentNs) s.delivered.push_back(&p);
    const double sendMs = (p.arrivedNs - s.baseNs) / 1e6;
    if (IsEos(payload, length)) {
      if (open) {
        s.world.spurtLastTick.push_back(lastTick);
        ++spurt;
        open = false;
      }
      continue;
    }
    int first = 0, count = 0;
    if (!TicksOf(payload, length, &first, &count)) continue;
    // A pause the sender did not end (more than 600 ms of ticks) starts a spurt too.
    if (open && first > lastTick + 30) {
      s.world.spurtLastTick.push_back(lastTick);
      ++spurt;
      open = false;
    }
    for (int k = 0; k < count; ++k) {
      const int tick = first + k;
      if (s.world.tickIndex.count(tick)) continue;  // a duplicate
      s.world.tickIndex[tick] = static_cast<int>(s.world.sent.size());
      s.world.sent.push_back({tick, spurt, sendMs});
      lastTick = std::max(lastTick, tick);
      open = true;
    }
  }
  if (open) s.world.spurtLastTick.push_back(lastTick);
  return s;
}

// Our receive path and speexdsp's buffer on one stream.
void Replay(Stream& s, uint32_t talker, Direction* d) {
  if (s.delivered.empty() || s.world.sent.empty()) return;
  SimClock clock;
  platform::SetClock(&clock);
  {
    ZorvanKiv::Ctx ctx;
    ZorvanKiv::EngineStatus status;
    status.playoutOn = 1;
    ctx.SetParameterBlock(&status);
    std::vector<TapJitter::Tapped> tapped;
    TapJitter jbs[ZorvanKiv::RecvProc::kChannels];
    ZorvanKiv::CJitterEx* list[ZorvanKiv::RecvProc::kChannels];
    HeldRenderer render;
    Collect out;
    for (int i = 0; i < ZorvanKiv::RecvProc::kChannels; ++i) {
      jbs[i].tap = &tapped;
      jbs[i].nowMs = &clock.nowMs;
      jbs[i].SetId(i);
      jbs[i].SetRender(&render);
      jbs[i].SetNext(0, &out);
      jbs[i].SetJitterDelay(300, 300, 1200);  // the library's built-in limits
      list[i] = &jbs[i];
    }
    ZorvanKiv::RecvProc recv;
    recv.SetCtx(&ctx);
    recv.SetJitterBufferList(list);
    recv.Init();
    recv.Start();
    struct Pulled {
      double at;
      Out out;
      int tick;
    };
    std::vector<Pulled> pulls;
    const auto sentMs = [&](const Passage* p) { return (p->sentNs - s.baseNs) / 1e6; };
    const double start = sentMs(s.delivered.front()) + 7;
    const double end = sentMs(s.delivered.back()) + 2000;
    size_t next = 0;
    for (double now = start; now < end; now += kFrameMs) {
      for (; next < s.delivered.size() && sentMs(s.delivered[next]) <= now; ++next) {
        const Passage* p = s.delivered[next];
        clock.nowMs = sentMs(p);
        uint32_t member = 0;
        const uint8_t* payload = nullptr;
        int length = 0;
        VoiceOf(p->bytes, &member, &payload, &length);
        if (IsEos(payload, length)) {
          recv.PushEos(0, 0, static_cast<int>(talker), 0);
        } else {
          recv.PushPacket(payload, length, 0, 0, static_cast<int>(talker), 0, 0, 0, nullptr, 0);
        }
      }
      clock.nowMs = now;
      out.flags = ZorvanKiv::DBF_NOTNEED;
      const int r = jbs[0].Process(nullptr);
      if (r == 0 && (out.flags & ZorvanKiv::DBF_TSO)) {
        pulls.push_back({now, Out::kReal, static_cast<int>(out.tick)});
      } else {
        pulls.push_back({now, (out.flags & ZorvanKiv::DBF_LOST) ? Out::kConceal : Out::kNothing, 0});
      }
    }
    recv.Stop();
    // speexdsp gets the frames our jitter buffer received, when it received them.
    for (const TapJitter::Tapped& t : tapped) s.world.arrivals.push_back({t.atMs, {{t.tick, 0, 0}}, 0});
    s.world.Finish();
    Tracker tr(s.world, d->ours);
    for (const Pulled& p : pulls) tr.Pull(p.at, p.out, p.tick);
    tr.Finish();
    d->speex = RunSpeex(s.world, start);
    d->replayed = true;
  }
  platform::SetClock(nullptr);
}

// ---- one live run ----

class LiveRun {
 public:
  LiveRun(const Options& o, const Case& c, const std::string& dir) : m_o(o), m_c(c), m_dir(dir) {}

  Run Go() {
    Run run;
    run.c = m_c;
    run.dir[0].name = "A hears B";
    run.dir[1].name = "B hears A";
    const std::string a = m_dir + "/A", b = m_dir + "/B";
    const std::string setup = "rm -rf " + m_dir + " && mkdir -p " + a + " " + b + " && cp " + m_o.out + "/micA.wav " +
                              a + "/mic.wav && cp " + m_o.out + "/micB.wav " + b + "/mic.wav";
    if (std::system(setup.c_str()) != 0) {
      for (Direction& d : run.dir) d.error = "cannot make " + m_dir;
      return run;
    }
    nvtest::AccessServerFixture access(nvtest::AccessServerFixture::kIPv4, 0);
    nvtest::TeamRoomServerFixture rooms;
    nvtest::ImpairmentProxy::Options po;
    po.down.loss = m_c.loss / 100.0;
    po.down.burst = m_c.burst;
    po.down.jitterMs = m_c.jitter;
    po.seed = m_c.seed;
    nvtest::ImpairmentProxy proxy(rooms.Port(0), po);
    proxy.SetObserver([this](const nvtest::ImpairmentProxy::Passage& p) {
      if (p.direction != nvtest::ImpairmentProxy::kDown) return;
      std::lock_guard<std::mutex> lock(m_mu);
      m_passages.push_back({p.clientPort, p.arrivedNs, p.sentNs, std::string(p.data, p.length)});
    });
    access.AddBusiness("nimbrel.demo", "nimbrel-demo-key");
    rooms.ServeJoinsOf(access, {proxy.Url()});
    const std::vector<std::string> env = e2e::LoopbackEnvironment();
    auto player = [&](const std::string& name, const std::string& home) {
      std::vector<std::string> args{NV_PLAYER_BIN, "--server", access.Url(), "--room", "bench", "--name", name,
                                    "--open-id", "player-" + name, "--seconds", std::to_string(m_o.seconds),
                                    "--packet-ms", "40", "--mic", home + "/mic.wav", "--speaker",
                                    home + "/speaker.wav", "--home", home, "--summary", home + "/summary",
                                    "--library-log", home + "/library.log"};
      return std::make_unique<e2e::Child>(args, env, home + "/player.log");
    };
    auto pa = player("A", a);
    auto pb = player("B", b);
    const auto limit = std::chrono::seconds(m_o.seconds + 60);
    const int ra = pa->Wait(limit), rb = pb->Wait(limit);
    proxy.SetObserver(nullptr);
    const nvdemo::Summary sa = e2e::ReadSummary(a + "/summary"), sb = e2e::ReadSummary(b + "/summary");
    const nvdemo::Summary* who[2][2] = {{&sb, &sa}, {&sa, &sb}};  // talker, listener
    for (int d = 0; d < 2; ++d) {
      Direction& dir = run.dir[d];
      const nvdemo::Summary &talker = *who[d][0], &listener = *who[d][1];
      if (ra != 0 || rb != 0 || !talker.count("member") || !listener.count("member")) {
        dir.error = "a player failed (" + m_dir + ")";
        continue;
      }
      // Every spurt at its own lag, however late it came.
      nvdemo::MatchOptions mo;
      mo.maxDelayMs = kMaxLagMs;
      mo.spurtSlackMs = mo.maxDelayMs;
      const nvdemo::MatchResult r = nvdemo::MatchPlayers(talker, listener, mo);
      if (!r.ok) {
        dir.error = r.error;
        continue;
      }
      dir.measured = true;
      dir.spurts = r.stretches;
      dir.roomStartSeconds = r.roomStartSeconds;
      const int talkerId = std::atoi(talker.at("member").c_str());
      dir.jbMs = nvdemo::JitterBufferMs(listener.at("library_log"), talkerId);
      const double lost = std::atof(listener.count("lost_frames") ? listener.at("lost_frames").c_str() : "0");
      const double got = 2 * std::atof(listener.count("received") ? listener.at("received").c_str() : "0");
      dir.lostPercent = lost + got > 0 ? 100 * lost / (lost + got) : 0;
      m_replays.push_back({d, static_cast<uint32_t>(talkerId)});
    }
    return run;
  }

  // Replays each direction's arrivals (one at a time: the simulated clock is the process's).
  void ReplayInto(Run* run) {
    // The listener's port: where the talker's voice went.
    for (const auto& r : m_replays) {
      std::map<uint16_t, int> ports;
      for (const Passage& p : m_passages) {
        uint32_t member = 0;
        const uint8_t* payload = nullptr;
        int length = 0;
        if (VoiceOf(p.bytes, &member, &payload, &length) && member == r.second) ++ports[p.client];
      }
      if (ports.empty()) continue;
      const uint16_t port =
          std::max_element(ports.begin(), ports.end(), [](const auto& x, const auto& y) { return x.second < y.second; })
              ->first;
      Stream s = MakeStream(m_passages, port, r.second);
      Replay(s, r.second, &run->dir[r.first]);
    }
  }

 private:
  const Options& m_o;
  Case m_c;
  std::string m_dir;
  std::mutex m_mu;
  std::vector<Passage> m_passages;
  std::vector<std::pair<int, uint32_t>> m_replays;  // direction, talker member id
};

// The delay limit of a case the acceptance names (kNoLimit for the others).
double DelayLimitOf(const Case& c) {
  if (c.loss == 5 && c.jitter <= 40) return 400;
  if (c.loss == 20 && c.jitter <= 40) return 450;
  if (c.loss == 0 && c.jitter == 0) return 400;
  return kNoLimit;
}

bool Judged(const nvdemo::Stretch& st, const Direction& dir) {
  return st.spokenSeconds >= kMinSpokenSeconds && st.startSeconds - dir.roomStartSeconds >= kJoinSeconds;
}

// Why a spurt fails ("" when it passes).
std::string SpurtFailure(const nvdemo::Stretch& st, double delayLimit) {
  char b[96];
  if (st.delayMs >= kMaxLagMs - 5) {
    std::snprintf(b, sizeof b, "no lag up to %.0f ms matches (similarity %.2f)", kMaxLagMs, st.similarity);
  } else if (st.delayMs > delayLimit) {
    std::snprintf(b, sizeof b, "%.0f ms late", st.delayMs);
  } else if (st.similarity < kMinSimilarity) {
    std::snprintf(b, sizeof b, "similarity %.2f", st.similarity);
  } else if (st.worstSecond < kMinSecond) {
    std::snprintf(b, sizeof b, "a second at %.2f", st.worstSecond);
  } else {
    return "";
  }
  return b;
}

// The figures of one direction that the table and the summary print (of the spurts judged).
struct Verdict {
  int spurts = 0, fails = 0, unjudged = 0;
  double median = 0, latest = 0, worst = 0, worstSecond = 0;
};

Verdict JudgeDirection(const Direction& dir, double delayLimit) {
  Verdict j;
  std::vector<double> delays;
  for (const nvdemo::Stretch& st : dir.spurts) {
    if (!Judged(st, dir)) {
      ++j.unjudged;
      continue;
    }
    delays.push_back(st.delayMs);
    j.worst = j.spurts ? std::min(j.worst, st.similarity) : st.similarity;
    j.worstSecond = j.spurts ? std::min(j.worstSecond, st.worstSecond) : st.worstSecond;
    j.latest = std::max(j.latest, st.delayMs);
    ++j.spurts;
    j.fails += !SpurtFailure(st, delayLimit).empty();
  }
  j.median = Median(delays);
  return j;
}

void PrintRun(const Run& run, bool perSpurt) {
  const double limit = DelayLimitOf(run.c);
  double medians[2] = {0, 0};
  bool both = true;
  for (int d = 0; d < 2; ++d) {
    const Direction& dir = run.dir[d];
    char head[64];
    std::snprintf(head, sizeof head, "%3d%% %5d %3d ms %4llu  %-10s", run.c.loss, run.c.burst, run.c.jitter,
                  static_cast<unsigned long long>(run.c.seed), dir.name.c_str());
    if (!dir.measured) {
      std::printf("%s not measured: %s\n", head, dir.error.c_str());
      both = false;
      continue;
    }
    const Verdict j = JudgeDirection(dir, limit);
    medians[d] = j.median;
    char verdict[64];
    if (j.spurts == 0) {
      std::snprintf(verdict, sizeof verdict, "FAILS (no spurt)");
    } else if (j.fails) {
      std::snprintf(verdict, sizeof verdict, "FAILS (%d spurts)", j.fails);
    } else {
      std::snprintf(verdict, sizeof verdict, "ok");
    }
    char replay[96] = "        -      -          -      -";
    if (dir.replayed) {
      std::snprintf(replay, sizeof replay, "%9.0f %6.1f %10.0f %6.1f", dir.ours.MeanDelay(), dir.ours.ConcealPercent(),
                    dir.speex.MeanDelay(), dir.speex.ConcealPercent());
    }
    std::printf("%s %6d %4d %7.0f %7.0f %6.2f %6.2f %6.0f %6.1f %s  %s\n", head, j.spurts, j.fails, j.median, j.latest,
                j.worst, j.worstSecond, dir.jbMs, dir.lostPercent, replay, verdict);
    if (!perSpurt) continue;
    for (const nvdemo::Stretch& st : dir.spurts) {
      const bool judged = Judged(st, dir);
      const std::string why = judged ? SpurtFailure(st, limit) : "";
      std::printf("%34s spurt at %5.1f s (%4.1f s spoken%s): %5.0f ms, similarity %.2f, worst second %.2f%s%s\n", "",
                  st.startSeconds, st.spokenSeconds, st.inFile ? "" : ", partly outside the file", st.delayMs,
                  st.similarity, st.worstSecond, judged ? (why.empty() ? "" : "  FAILS: ") : "  (not judged)",
                  why.c_str());
    }
  }
  if (both) {
    const double gap = std::fabs(medians[0] - medians[1]);
    std::printf("%34s directions' medians %.0f ms apart%s\n", "", gap, gap <= 100 ? "" : ": FAILS (<=100 ms)");
  }
}

// One line per case (loss, burst, jitter) over its seeds and both directions.
void PrintSummary(const std::vector<Run>& runs) {
  std::printf("\nper case, over its seeds and both directions: directions measured, spurts judged (and not), spurts "
              "that fail; the latest spurt, the worst similarity and worst second; the mean of the directions' median "
              "delays and jb ms; the replays' mean delay and concealed share\n");
  std::printf("loss burst jitter  dirs spurts  (not) fail  latest  worst w.sec  median  jb ms   ours ms conc %%  "
              "speexdsp conc %%  worst spurt\n");
  std::map<std::tuple<int, int, int>, std::vector<const Run*>> groups;
  for (const Run& r : runs) groups[{r.c.loss, r.c.burst, r.c.jitter}].push_back(&r);
  for (const auto& g : groups) {
    int dirs = 0, spurts = 0, fails = 0, unjudged = 0, replays = 0, unmeasured = 0, apart = 0;
    double latest = 0, worst = 1, worstSecond = 1, medians = 0, jb = 0;
    double ours = 0, oursConc = 0, speex = 0, speexConc = 0;
    std::string where = "-";
    double whereScore = 2;
    for (const Run* r : g.second) {
      const double limit = DelayLimitOf(r->c);
      double m[2] = {0, 0};
      for (int d = 0; d < 2; ++d) {
        const Direction& dir = r->dir[d];
        if (!dir.measured) {
          ++unmeasured;
          continue;
        }
        const Verdict j = JudgeDirection(dir, limit);
        m[d] = j.median;
        ++dirs;
        spurts += j.spurts;
        fails += j.fails;
        unjudged += j.unjudged;
        latest = std::max(latest, j.latest);
        medians += j.median;
        jb += dir.jbMs;
        for (const nvdemo::Stretch& st : dir.spurts) {
          if (!Judged(st, dir)) continue;
          worst = std::min(worst, st.similarity);
          worstSecond = std::min(worstSecond, st.worstSecond);
          // The worst spurt: a failing one first, then the lowest second.
          const double score = (SpurtFailure(st, limit).empty() ? 1 : 0) + std::min(st.similarity, st.worstSecond);
          if (score < whereScore) {
            whereScore = score;
            char b[128];
            std::snprintf(b, sizeof b, "seed %llu %s at %.1f s: %.0f ms, %.2f, second %.2f",
                          static_cast<unsigned long long>(r->c.seed), dir.name.c_str(), st.startSeconds, st.delayMs,
                          st.similarity, st.worstSecond);
            where = b;
          }
        }
        if (dir.replayed) {
          ++replays;
          ours += dir.ours.MeanDelay();
          oursConc += dir.ours.ConcealPercent();
          speex += dir.speex.MeanDelay();
          speexConc += dir.speex.ConcealPercent();
        }
      }
      if (r->dir[0].measured && r->dir[1].measured) apart += std::fabs(m[0] - m[1]) > 100;
    }
    const double nd = std::max(1, dirs), nr = std::max(1, replays);
    std::printf("%3d%% %5d %4d ms %5d %6d %6d %4d %7.0f %6.2f %5.2f %7.0f %6.0f %9.0f %6.1f %10.0f %6.1f  %s\n",
                std::get<0>(g.first), std::get<1>(g.first), std::get<2>(g.first), dirs, spurts, unjudged, fails,
                latest, worst,
                worstSecond, medians / nd, jb / nd, ours / nr, oursConc / nr, speex / nr, speexConc / nr,
                where.c_str());
    if (unmeasured || apart) {
      std::printf("%20s %d directions not measured, %d runs with the directions' medians more than 100 ms apart\n",
                  "", unmeasured, apart);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    std::vector<long> list;
    if (v && (arg == "--loss" || arg == "--burst" || arg == "--jitter" || arg == "--seeds")) {
      list = ReadList(v);
      if (list.empty()) return std::fprintf(stderr, "%s: a list of numbers\n", arg.c_str()), 2;
      if (arg == "--loss") o.loss.assign(list.begin(), list.end());
      if (arg == "--burst") o.burst.assign(list.begin(), list.end());
      if (arg == "--jitter") o.jitter.assign(list.begin(), list.end());
      if (arg == "--seeds") o.seeds.assign(list.begin(), list.end());
      ++i;
    } else if (v && arg == "--seconds") {
      o.seconds = std::max(6, std::atoi(argv[++i]));
    } else if (v && arg == "--jobs") {
      o.jobs = std::max(1, std::atoi(argv[++i]));
    } else if (v && arg == "--out") {
      o.out = argv[++i];
    } else if (arg == "--per-spurt") {
      o.perSpurt = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--loss 0,5,10,20] [--burst 0,3] [--jitter 0,40,80] [--seeds 1,2,3] [--seconds 14] "
                   "[--jobs 1] [--out DIR] [--per-spurt]\n",
                   argv[0]);
      return 2;
    }
  }
  std::unique_ptr<nvtest::TempDir> temp;
  if (o.out.empty()) {
    temp.reset(new nvtest::TempDir());
    o.out = temp->path();
  }
  if (std::system(("mkdir -p " + o.out).c_str()) != 0) return 1;
  // The demo's speech, made here (espeak-ng and sox), never downloaded.
  if (!nvtest::Speak("Hello, this is player A. The blue team gathers at the north gate. Bring the map and two torches, "
                     "we leave when the bell rings.",
                     "en-us", o.out + "/micA.wav", "pad 0 1.5") ||
      !nvtest::Speak("Player B here. I hear you well. The bridge is down, so we take the long road through the valley "
                     "and meet you at the old mill.",
                     "en-gb+f3", o.out + "/micB.wav", "pad 0 1.5")) {
    std::fprintf(stderr, "espeak-ng and sox are needed\n");
    return 1;
  }

  std::vector<Case> cases;
  for (int loss : o.loss)
    for (int burst : o.burst)
      for (int jitter : o.jitter)
        for (uint64_t seed : o.seeds) {
          // Bursts of a lossless network are the same network.
          if (loss == 0 && burst != o.burst.front()) continue;
          cases.push_back({loss, burst, jitter, seed});
        }
  std::vector<std::unique_ptr<LiveRun>> lives(cases.size());
  std::vector<Run> runs(cases.size());
  std::atomic<size_t> nextCase{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < o.jobs; ++j) {
    workers.emplace_back([&] {
      for (size_t k; (k = nextCase++) < cases.size();) {
        const Case& c = cases[k];
        char name[64];
        std::snprintf(name, sizeof name, "/loss%d-burst%d-jitter%d-seed%llu", c.loss, c.burst, c.jitter,
                      static_cast<unsigned long long>(c.seed));
        lives[k].reset(new LiveRun(o, c, o.out + name));
        runs[k] = lives[k]->Go();
        std::fprintf(stderr, "loss_jitter_bench: %s done\n", name + 1);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (size_t k = 0; k < cases.size(); ++k) lives[k]->ReplayInto(&runs[k]);

  std::printf("voice through the impairment proxy's downlink (two nv_player processes, built-in settings, 40-ms "
              "packets, %d s each)\n",
              o.seconds);
  std::printf("per talk spurt judged (%.1f s of speech and more, from %.0f s after the join), each at its own lag: "
              "delay median and latest (ms), worst similarity and worst second; fail: spurts later than the case's "
              "limit, below %.1f alike or with a second below %.1f; jb ms: the listener's jitter buffer (its log); "
              "lost %%: frames its jitter buffers counted lost;\n",
              kMinSpokenSeconds, kJoinSeconds, kMinSimilarity, kMinSecond);
  std::printf("replay of the same arrivals: mean playout delay (ms, from the server's send) and concealed share (%%) "
              "of our receive path and of speexdsp's jitter buffer\n");
  std::printf("loss burst jitter seed  direction  spurts fail  median  latest  worst  w.sec  jb ms lost %%  ours ms "
              "conc %%  speexdsp conc %%  verdict\n");
  for (const Run& r : runs) PrintRun(r, o.perSpurt);
  PrintSummary(runs);
  return 0;
}
