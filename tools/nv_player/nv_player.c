/*
 * nv_player: one player of a team room, written against the library's C interface alone
 * (inc/NimbrelVoice.h, linked with libNimbrelVoice.so and nothing else of the library).
 *
 * It does what a game does: create the instance, give the application information and the
 * access server, Init, real-time mode, join a team room, and on every frame poll for results.
 * Once the room is joined it opens the microphone and the speaker. After the given time it
 * closes them, quits the room and writes a summary. Its microphone and speaker are files, through
 * the virtual sound card's settings NIMBREL_AUDIO_IN and NIMBREL_AUDIO_OUT.
 *
 *   nv_player --server udp://127.0.0.1:PORT --room NAME --open-id ID [options]
 *     --app-id ID --app-key KEY   application information (default: the loopback operator's)
 *     --name NAME                 the player's name in its output and summary (default: open id)
 *     --seconds N                 how long to stay in the room once joined (default 20)
 *     --mic FILE.wav              the microphone plays this file in a loop
 *     --speaker FILE.wav          what the speaker plays is written here
 *     --home DIR                  the folder standing for the game's folder (logs, config.json)
 *     --summary FILE              key=value lines: name, joined, member, sent, received, ...
 *     --join-timeout MS           time-out of the join (5000..60000, default 10000)
 *
 * Exit status: 0 joined and stayed, 1 bad arguments, 2 set-up refused, 3 not joined.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "NimbrelVoice.h"

#define FRAME_MS 20
#define MAX_MEMBERS 16
#define POLL_BUFFER 8192

/* Engine statistics reached through NimbrelVoice_invoke (forwarded to the audio engine). */
#define CMD_ENCODER_COUNTERS 5015 /* 62 int32: encoded ms, encoded bytes, ... */
#define CMD_JITTER_RUN_INFO 5020  /* 576 int32: per jitter buffer run information */
#define CMD_RECEIVE_COUNTERS 5021 /* 8 x 7 int32: per jitter buffer packet counters */

typedef struct {
  const char* server;
  const char* room;
  const char* openId;
  const char* appId;
  const char* appKey;
  const char* name;
  const char* mic;
  const char* speaker;
  const char* home;
  const char* summary;
  int seconds;
  int joinTimeoutMs;
} Options;

typedef struct {
  uint32_t id;
  uint32_t status;
  int talkingFrames;
} Member;

typedef struct {
  int joined;
  int joinCode;
  int memberId;
  double joinedAt;
  int micResult;
  int speakerResult;
  int quitDone;
  Member members[MAX_MEMBERS];
  int memberCount;
} State;

static struct timespec g_start;
static const char* g_name = "player";

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)(t.tv_sec - g_start.tv_sec) + (double)(t.tv_nsec - g_start.tv_nsec) / 1e9;
}

static void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void Say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printf("[%s %7.3f] ", g_name, Now());
  vprintf(fmt, ap);
  printf("\n");
  fflush(stdout);
  va_end(ap);
}

static void Usage(void) {
  fprintf(stderr,
          "usage: nv_player --server udp://HOST:PORT --room NAME --open-id ID [--app-id ID] [--app-key KEY]\n"
          "                 [--name NAME] [--seconds N] [--mic FILE.wav] [--speaker FILE.wav] [--home DIR]\n"
          "                 [--summary FILE] [--join-timeout MS]\n");
}

static int ParseArgs(int argc, char** argv, Options* o) {
  memset(o, 0, sizeof *o);
  o->appId = "nimbrel.demo";
  o->appKey = "nimbrel-demo-key";
  o->seconds = 20;
  o->joinTimeoutMs = 10000;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
    if (!v) {
      fprintf(stderr, "nv_player: %s needs a value\n", a);
      return -1;
    }
    ++i;
    if (!strcmp(a, "--server")) o->server = v;
    else if (!strcmp(a, "--room")) o->room = v;
    else if (!strcmp(a, "--open-id")) o->openId = v;
    else if (!strcmp(a, "--app-id")) o->appId = v;
    else if (!strcmp(a, "--app-key")) o->appKey = v;
    else if (!strcmp(a, "--name")) o->name = v;
    else if (!strcmp(a, "--mic")) o->mic = v;
    else if (!strcmp(a, "--speaker")) o->speaker = v;
    else if (!strcmp(a, "--home")) o->home = v;
    else if (!strcmp(a, "--summary")) o->summary = v;
    else if (!strcmp(a, "--seconds")) o->seconds = atoi(v);
    else if (!strcmp(a, "--join-timeout")) o->joinTimeoutMs = atoi(v);
    else {
      fprintf(stderr, "nv_player: unknown option %s\n", a);
      return -1;
    }
  }
  if (!o->server || !o->room || !o->openId || o->seconds < 1) return -1;
  if (!o->name) o->name = o->openId;
  return 0;
}

static int32_t ReadLe32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

static Member* FindMember(State* s, uint32_t id) {
  for (int i = 0; i < s->memberCount; ++i)
    if (s->members[i].id == id) return &s->members[i];
  if (s->memberCount == MAX_MEMBERS) return NULL;
  Member* m = &s->members[s->memberCount++];
  m->id = id;
  m->status = 0;
  m->talkingFrames = 0;
  return m;
}

/* The member-voice message: (member id, status) pairs of the members who talk right now. Only
 * changes are printed; every report counts one frame of talking per member. */
static void OnMemberVoice(State* s, const unsigned char* data, int bytes, int pairs) {
  if (pairs < 0 || bytes < pairs * 8) return;
  for (int i = 0; i < pairs; ++i) {
    uint32_t id = (uint32_t)ReadLe32(data + 8 * i), status = (uint32_t)ReadLe32(data + 8 * i + 4);
    Member* m = FindMember(s, id);
    if (!m) continue;
    ++m->talkingFrames;
    if (m->status != status) {
      Say("OnMemberVoice member=%u status=%u", id, status);
      m->status = status;
    }
  }
}

/* One message of the buffer poll: what, arg1, arg2, text, data (layout in NimbrelVoice.h). */
static void Dispatch(State* s, const Options* o, const unsigned char* b, int length) {
  if (length < 20) return;
  int32_t what = ReadLe32(b), arg1 = ReadLe32(b + 4), arg2 = ReadLe32(b + 8), t = ReadLe32(b + 12);
  if (t < 0 || 20 + t > length) return;
  int32_t d = ReadLe32(b + 16 + t);
  if (d < 0 || 20 + t + d > length) return;
  char text[256];
  int tn = t < (int)sizeof text - 1 ? t : (int)sizeof text - 1;
  memcpy(text, b + 16, (size_t)tn);
  text[tn] = '\0';
  const unsigned char* data = b + 20 + t;
  switch (what) {
    case 1: /* join result */
      Say("OnJoinRoom code=%d room=%s member=%d", arg1, text, arg2);
      s->joinCode = arg1;
      if (arg1 == NM_ON_JOINROOM_SUCC && !s->joined) {
        s->joined = 1;
        s->memberId = arg2;
        s->joinedAt = Now();
        s->micResult = NimbrelVoice_OpenMic();
        s->speakerResult = NimbrelVoice_OpenSpeaker();
        Say("OpenMic=%d OpenSpeaker=%d", s->micResult, s->speakerResult);
      }
      break;
    case 2:
      Say("OnQuitRoom code=%d room=%s", arg1, text);
      s->quitDone = 1;
      break;
    case 5:
      OnMemberVoice(s, data, d, arg1);
      break;
    case 9:
      Say("OnStatusUpdate code=%d room=%s member=%d", arg1, text, arg2);
      break;
    case 11:
      Say("OnRoleChanged code=%d room=%s role=%d", arg1, text, arg2);
      break;
    case 12:
      Say("OnEvent event=%d text=%s", arg1, text);
      break;
    case 13:
      Say("OnMuteSwitchResult %d", arg1);
      break;
    case 18:
      Say("OnRoomMemberInfo code=%d room=%s member=%d", arg1, text, arg2);
      break;
    case 30:
      break; /* microphone level, every few frames */
    default:
      Say("message what=%d arg1=%d arg2=%d text=%s data=%d bytes", what, arg1, arg2, text, d);
      break;
  }
  (void)o;
}

static void PollAll(State* s, const Options* o, unsigned char* buffer) {
  for (int i = 0; i < 32; ++i) {
    int r = NimbrelVoice_Poll(buffer, POLL_BUFFER);
    if (r != NV_OK) break;
    Dispatch(s, o, buffer, POLL_BUFFER);
  }
}

static void SleepUntil(struct timespec* next) {
  next->tv_nsec += FRAME_MS * 1000000L;
  if (next->tv_nsec >= 1000000000L) {
    next->tv_nsec -= 1000000000L;
    ++next->tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, next, NULL) == EINTR) {
  }
}

/* Statistics the engine keeps, through the command pass-through. */
typedef struct {
  long sentPackets;
  long receivedPackets;
  int jitterDelayMs;
} Stats;

static void ReadStats(Stats* st) {
  static int32_t words[576];
  memset(st, 0, sizeof *st);
  memset(words, 0, sizeof words);
  if (NimbrelVoice_invoke(CMD_ENCODER_COUNTERS, 248, 0, words) == 0) {
    /* words[0]: milliseconds encoded; one packet leaves per 40 ms (two 20 ms frames). */
    st->sentPackets = words[0] / 40;
  }
  memset(words, 0, sizeof words);
  if (NimbrelVoice_invoke(CMD_RECEIVE_COUNTERS, 224, 0, words) == 0) {
    for (int ch = 0; ch < 8; ++ch) st->receivedPackets += words[ch * 7 + 1];
  }
  memset(words, 0, sizeof words);
  if (NimbrelVoice_invoke(CMD_JITTER_RUN_INFO, 2304, 0, words) == 0) {
    st->jitterDelayMs = 0;
  }
}

static int Fail(const char* what, int code) {
  Say("%s refused: %d", what, code);
  return 2;
}

static void WriteSummary(const Options* o, const State* s, const Stats* st) {
  if (!o->summary) return;
  FILE* f = fopen(o->summary, "w");
  if (!f) {
    Say("cannot write %s", o->summary);
    return;
  }
  fprintf(f, "name=%s\njoined=%d\njoin_code=%d\nmember=%d\nsent=%ld\nreceived=%ld\njitter_ms=%d\n", o->name,
          s->joined, s->joinCode, s->memberId, st->sentPackets, st->receivedPackets, st->jitterDelayMs);
  fprintf(f, "mic_result=%d\nspeaker_result=%d\nmic=%s\nspeaker=%s\n", s->micResult, s->speakerResult,
          o->mic ? o->mic : "", o->speaker ? o->speaker : "");
  for (int i = 0; i < s->memberCount; ++i)
    fprintf(f, "talked_%u=%d\n", s->members[i].id, s->members[i].talkingFrames * FRAME_MS);
  fclose(f);
}

int main(int argc, char** argv) {
  Options o;
  clock_gettime(CLOCK_MONOTONIC, &g_start);
  if (ParseArgs(argc, argv, &o) != 0) {
    Usage();
    return 1;
  }
  g_name = o.name;
  /* The virtual sound card and the base folder read these settings when the library starts. */
  if (o.mic) setenv("NIMBREL_AUDIO_IN", o.mic, 1);
  if (o.speaker) setenv("NIMBREL_AUDIO_OUT", o.speaker, 1);
  if (o.home) setenv("NIMBREL_HOME", o.home, 1);

  int r = NimbrelVoice_CreateInstance();
  if (r != NV_OK) return Fail("CreateInstance", r);
  if ((r = NimbrelVoice_SetAppInfo(o.appId, o.appKey, o.openId)) != NV_OK) return Fail("SetAppInfo", r);
  if ((r = NimbrelVoice_SetServerInfo(o.server)) != NV_OK) return Fail("SetServerInfo", r);
  if ((r = NimbrelVoice_Init()) != NV_OK) return Fail("Init", r);
  if ((r = NimbrelVoice_SetMode(NV_MODE_REALTIME)) != NV_OK) return Fail("SetMode", r);
  if ((r = NimbrelVoice_JoinTeamRoom(o.room, o.joinTimeoutMs)) != NV_OK) return Fail("JoinTeamRoom", r);
  Say("joining team room %s at %s", o.room, o.server);

  static unsigned char buffer[POLL_BUFFER];
  State s;
  memset(&s, 0, sizeof s);
  Stats st;
  memset(&st, 0, sizeof st);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  const double joinDeadline = Now() + o.joinTimeoutMs / 1000.0 + 2.0;
  for (;;) {
    PollAll(&s, &o, buffer);
    if (!s.joined && (s.joinCode != 0 || Now() > joinDeadline)) break;
    if (s.joined && Now() - s.joinedAt >= o.seconds) break;
    SleepUntil(&next);
  }

  if (s.joined) {
    ReadStats(&st);
    NimbrelVoice_CloseMic();
    NimbrelVoice_CloseSpeaker();
    r = NimbrelVoice_QuitRoom(o.room, 5000);
    Say("QuitRoom=%d", r);
    const double quitDeadline = Now() + 3.0;
    while (r == NV_OK && !s.quitDone && Now() < quitDeadline) {
      PollAll(&s, &o, buffer);
      SleepUntil(&next);
    }
  } else {
    Say("not joined (code %d)", s.joinCode);
  }
  Say("summary joined=%d member=%d sent=%ld received=%ld jitter_ms=%d", s.joined, s.memberId, st.sentPackets,
      st.receivedPackets, st.jitterDelayMs);
  WriteSummary(&o, &s, &st);
  NimbrelVoice_Deinit();
  return s.joined ? 0 : 3;
}
