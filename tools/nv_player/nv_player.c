/*
 * nv_player: one player of a team room or a large room, written against the library's C interface
 * alone (inc/NimbrelVoice.h, linked with libNimbrelVoice.so and nothing else of the library).
 *
 * It does what a game does: create the instance, give the application information and the
 * access server, Init, real-time mode, join a team room (or a large room with a role), and on
 * every frame poll for results. Once the room is joined it opens the microphone and the speaker. After the given time it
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
 *     --summary FILE              key=value lines: name, joined, member, sent, received, ...,
 *                                 joined_ns and left_ns (the monotonic clock, as in the speaker
 *                                 file's clock record: joined, and microphone and speaker closed)
 *     --join-timeout MS           time-out of the join (5000..60000, default 10000)
 *     --packet-ms MS              voice per packet: 20, 40 (default), 60 or 80
 *     --library-log FILE          the library's whole console log (its standard error) goes here
 *     --echo-mode N               echo cancellation: 0 none, 1 adaptive filter, 2 voice processor,
 *                                 3 voice processor with residual echo reduction (the engine's default)
 *     --echo-path DELAY_MS,LOSS_DB  the speaker is heard by the microphone (NIMBREL_AUDIO_ECHO_PATH)
 *     --large                     join a large room instead of a team room
 *     --role N                    the player's role in a large room (default 1: a speaker)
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

/* Engine figures come through NimbrelVoice_invoke (NimbrelVoiceInvokeCommand). Packets received
 * are counted from the voice frames the jitter buffers took in, at the packet span this player
 * sets (both players of the demo use the same). */
#define VOICE_FRAME_MS 20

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
  const char* libraryLog;
  const char* echoPath;
  int echoMode; /* -1: the engine's own */
  int seconds;
  int joinTimeoutMs;
  int packetMs;
  int large;
  int role;
} Options;

typedef struct {
  uint32_t id;
  uint32_t status; /* as last reported; 0 once the reports stopped naming the member */
  int talkingFrames;
  double lastReport;
} Member;

typedef struct {
  int joined;
  int joinCode;
  int memberId;
  double joinedAt;
  uint64_t joinedNs; /* CLOCK_MONOTONIC */
  uint64_t leftNs;
  int micResult;
  int speakerResult;
  int quitDone;
  Member members[MAX_MEMBERS];
  int memberCount;
  long framesReceived; /* voice frames the jitter buffers took in */
  long framesLost;
} State;

static struct timespec g_start;
static const char* g_name = "player";

static uint64_t MonotonicNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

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
          "                 [--summary FILE] [--join-timeout MS] [--packet-ms 20|40|60|80] [--library-log FILE]\n"
          "                 [--echo-mode 0|1|2|3] [--echo-path DELAY_MS,LOSS_DB] [--large] [--role N]\n");
}

static int ParseArgs(int argc, char** argv, Options* o) {
  memset(o, 0, sizeof *o);
  o->appId = "nimbrel.demo";
  o->appKey = "nimbrel-demo-key";
  o->seconds = 20;
  o->joinTimeoutMs = 10000;
  o->packetMs = 40;
  o->echoMode = -1;
  o->role = 1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "--large")) {
      o->large = 1;
      continue;
    }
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
    else if (!strcmp(a, "--library-log")) o->libraryLog = v;
    else if (!strcmp(a, "--seconds")) o->seconds = atoi(v);
    else if (!strcmp(a, "--join-timeout")) o->joinTimeoutMs = atoi(v);
    else if (!strcmp(a, "--packet-ms")) o->packetMs = atoi(v);
    else if (!strcmp(a, "--echo-mode")) o->echoMode = atoi(v);
    else if (!strcmp(a, "--echo-path")) o->echoPath = v;
    else if (!strcmp(a, "--role")) o->role = atoi(v);
    else {
      fprintf(stderr, "nv_player: unknown option %s\n", a);
      return -1;
    }
  }
  if (!o->server || !o->room || !o->openId || o->seconds < 1) return -1;
  if (o->packetMs != 20 && o->packetMs != 40 && o->packetMs != 60 && o->packetMs != 80) return -1;
  if (o->echoMode < -1 || o->echoMode > 3) return -1;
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

/* The member-voice message: (member id, status) pairs of the members who talk right now (it comes
 * only while somebody talks). Only changes are printed; every report counts one frame of talking. */
static void OnMemberVoice(State* s, const unsigned char* data, int bytes, int pairs) {
  if (pairs < 0 || bytes < pairs * 8) return;
  for (int i = 0; i < pairs; ++i) {
    uint32_t id = (uint32_t)ReadLe32(data + 8 * i), status = (uint32_t)ReadLe32(data + 8 * i + 4);
    Member* m = FindMember(s, id);
    if (!m) continue;
    ++m->talkingFrames;
    m->lastReport = Now();
    if (m->status != status) {
      Say("OnMemberVoice member=%u status=%u", id, status);
      m->status = status;
    }
  }
}

/* One message of the buffer poll: what, arg1, arg2, text, data (layout in NimbrelVoice.h). */
static void Dispatch(State* s, const unsigned char* b, int length) {
  if (length < 20) return;
  int32_t what = ReadLe32(b), arg1 = ReadLe32(b + 4), arg2 = ReadLe32(b + 8), t = ReadLe32(b + 12);
  if (t < 0 || t > length - 20) return;
  int32_t d = ReadLe32(b + 16 + t);
  if (d < 0 || d > length - 20 - t) return;
  char text[256];
  int tn = t < (int)sizeof text - 1 ? t : (int)sizeof text - 1;
  memcpy(text, b + 16, (size_t)tn);
  text[tn] = '\0';
  const unsigned char* data = b + 20 + t;
  switch (what) {
    case NV_MSG_JOIN_ROOM:
      Say("OnJoinRoom code=%d room=%s member=%d", arg1, text, arg2);
      s->joinCode = arg1;
      if (arg1 == NM_ON_JOINROOM_SUCC && !s->joined) {
        s->joined = 1;
        s->memberId = arg2;
        s->joinedAt = Now();
        s->joinedNs = MonotonicNs();
        s->micResult = NimbrelVoice_OpenMic();
        s->speakerResult = NimbrelVoice_OpenSpeaker();
        Say("OpenMic=%d OpenSpeaker=%d", s->micResult, s->speakerResult);
      }
      break;
    case NV_MSG_QUIT_ROOM:
      Say("OnQuitRoom code=%d room=%s", arg1, text);
      s->quitDone = 1;
      break;
    case NV_MSG_MEMBER_VOICE:
      OnMemberVoice(s, data, d, arg1);
      break;
    case NV_MSG_STATUS_UPDATE:
      Say("OnStatusUpdate code=%d room=%s member=%d", arg1, text, arg2);
      break;
    case NV_MSG_ROLE_CHANGED:
      Say("OnRoleChanged code=%d room=%s role=%d", arg1, text, arg2);
      break;
    case NV_MSG_DEVICE_EVENT:
      Say("OnEvent event=%d text=%s", arg1, text);
      break;
    case NV_MSG_MUTE_SWITCH:
      Say("OnMuteSwitchResult %d", arg1);
      break;
    case NV_MSG_ROOM_MEMBER_INFO:
      Say("OnRoomMemberInfo code=%d room=%s member=%d", arg1, text, arg2);
      break;
    case NV_MSG_MIC_LEVEL:
      break; /* microphone level, every few frames */
    default:
      Say("message what=%d arg1=%d arg2=%d text=%s data=%d bytes", what, arg1, arg2, text, d);
      break;
  }
}

static void PollAll(State* s, unsigned char* buffer) {
  for (int i = 0; i < 32; ++i) {
    int r = NimbrelVoice_Poll(buffer, POLL_BUFFER);
    if (r != NV_OK) break;
    Dispatch(s, buffer, POLL_BUFFER);
  }
  /* A member the reports have not named for 300 ms has stopped talking. */
  for (int i = 0; i < s->memberCount; ++i) {
    Member* m = &s->members[i];
    if (m->status != 0 && Now() - m->lastReport > 0.3) {
      m->status = 0;
      Say("OnMemberVoice member=%u status=0 (stopped talking)", m->id);
    }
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

/* The jitter buffers' figures count since the previous ask: add them up once a second. */
static void TakeReceiveFigures(State* s) {
  int32_t words[9];
  memset(words, 0, sizeof words);
  if (NimbrelVoice_invoke(NV_INVOKE_JITTER_SUMMARY, (int)sizeof words, 0, words) != 0) return;
  s->framesReceived += words[0];
  s->framesLost += words[1];
}

static int PacketsSent(void) {
  int32_t words[62];
  memset(words, 0, sizeof words);
  return NimbrelVoice_invoke(NV_INVOKE_ENGINE_COUNTERS, (int)sizeof words, 0, words) == 0 ? words[10] : 0;
}

/* The echo mode goes to the engine in its audio-processing record: the engine's defaults, with
 * word 0 set (the record chooses the echo canceller) and word 6 the mode. The echo node reads it
 * when it starts, so this comes before the room is joined. */
static int SetEchoMode(int mode) {
  int32_t words[70];
  for (int i = 0; i < 70; ++i) words[i] = -1;
  words[0] = 1;
  words[1] = 1;
  words[5] = 150;
  words[6] = mode;
  words[7] = 0;
  words[8] = 2;
  words[15] = 0;
  return NimbrelVoice_invoke(NV_INVOKE_DEVICE_RECORD, 0, 0, words);
}

static int Fail(const char* what, int code) {
  Say("%s refused: %d", what, code);
  return 2;
}

static void WriteSummary(const Options* o, const State* s, long sent, long received) {
  if (!o->summary) return;
  FILE* f = fopen(o->summary, "w");
  if (!f) {
    Say("cannot write %s", o->summary);
    return;
  }
  fprintf(f, "name=%s\njoined=%d\njoin_code=%d\nmember=%d\nsent=%ld\nreceived=%ld\nlost_frames=%ld\n", o->name,
          s->joined, s->joinCode, s->memberId, sent, received, s->framesLost);
  if (o->large) fprintf(f, "role=%d\n", o->role);
  fprintf(f, "mic_result=%d\nspeaker_result=%d\nmic=%s\nspeaker=%s\nlibrary_log=%s\n", s->micResult,
          s->speakerResult, o->mic ? o->mic : "", o->speaker ? o->speaker : "", o->libraryLog ? o->libraryLog : "");
  if (s->joined)
    fprintf(f, "joined_ns=%llu\nleft_ns=%llu\n", (unsigned long long)s->joinedNs, (unsigned long long)s->leftNs);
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
  if (o.libraryLog && !freopen(o.libraryLog, "w", stderr)) {
    fprintf(stdout, "nv_player: cannot write %s\n", o.libraryLog);
    return 1;
  }
  /* The library writes only warnings and errors to standard error by default; the library log
   * asked for here is its whole console log (the demo reads the jitter buffer's lines in it). */
  if (o.libraryLog) setenv("NIMBREL_LOG_STDERR_LEVEL", "1", 0);
  /* The virtual sound card and the base folder read these settings when the library starts. */
  if (o.mic) setenv("NIMBREL_AUDIO_IN", o.mic, 1);
  if (o.speaker) setenv("NIMBREL_AUDIO_OUT", o.speaker, 1);
  if (o.home) setenv("NIMBREL_HOME", o.home, 1);
  if (o.echoPath) setenv("NIMBREL_AUDIO_ECHO_PATH", o.echoPath, 1);

  int r = NimbrelVoice_CreateInstance();
  if (r != NV_OK) return Fail("CreateInstance", r);
  if ((r = NimbrelVoice_SetAppInfo(o.appId, o.appKey, o.openId)) != NV_OK) return Fail("SetAppInfo", r);
  if ((r = NimbrelVoice_SetServerInfo(o.server)) != NV_OK) return Fail("SetServerInfo", r);
  if ((r = NimbrelVoice_Init()) != NV_OK) return Fail("Init", r);
  if (o.echoMode >= 0 && (r = SetEchoMode(o.echoMode)) != NV_OK) return Fail("echo mode", r);
  if ((r = NimbrelVoice_SetMode(NV_MODE_REALTIME)) != NV_OK) return Fail("SetMode", r);
  if ((r = NimbrelVoice_invoke(NV_INVOKE_PACKET_SPAN, o.packetMs, 0, NULL)) != NV_OK) return Fail("packet span", r);
  if (o.large) {
    if ((r = NimbrelVoice_JoinNationalRoom(o.room, o.role, o.joinTimeoutMs)) != NV_OK) {
      return Fail("JoinNationalRoom", r);
    }
    Say("joining large room %s as role %d at %s", o.room, o.role, o.server);
  } else {
    if ((r = NimbrelVoice_JoinTeamRoom(o.room, o.joinTimeoutMs)) != NV_OK) return Fail("JoinTeamRoom", r);
    Say("joining team room %s at %s", o.room, o.server);
  }

  static unsigned char buffer[POLL_BUFFER];
  State s;
  memset(&s, 0, sizeof s);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  const double joinDeadline = Now() + o.joinTimeoutMs / 1000.0 + 2.0;
  double nextFigures = 0;
  for (;;) {
    PollAll(&s, buffer);
    if (!s.joined && (s.joinCode != 0 || Now() > joinDeadline)) break;
    if (s.joined && Now() >= nextFigures) {
      TakeReceiveFigures(&s);
      nextFigures = Now() + 1.0;
    }
    if (s.joined && Now() - s.joinedAt >= o.seconds) break;
    SleepUntil(&next);
  }

  long sent = 0, received = 0;
  if (s.joined) {
    TakeReceiveFigures(&s);
    sent = PacketsSent();
    received = s.framesReceived * VOICE_FRAME_MS / o.packetMs;
    NimbrelVoice_CloseMic();
    NimbrelVoice_CloseSpeaker();
    s.leftNs = MonotonicNs();
    r = NimbrelVoice_QuitRoom(o.room, 5000);
    Say("QuitRoom=%d", r);
    const double quitDeadline = Now() + 3.0;
    while (r == NV_OK && !s.quitDone && Now() < quitDeadline) {
      PollAll(&s, buffer);
      SleepUntil(&next);
    }
  } else {
    Say("not joined (code %d)", s.joinCode);
  }
  Say("summary joined=%d member=%d packets sent=%ld received=%ld (voice frames lost %ld)", s.joined, s.memberId,
      sent, received, s.framesLost);
  WriteSummary(&o, &s, sent, received);
  NimbrelVoice_Deinit();
  return s.joined ? 0 : 3;
}
