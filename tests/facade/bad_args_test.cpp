// The exported C functions against a caller's bad arguments: null pointers, empty and over-long
// texts, negative, zero and extreme lengths, counts, indexes, ids and enum values. Every row runs
// in each state it names (no instance; an instance before Init; after Init with the defaults; in
// a team room of the loopback operator on 127.0.0.1) and must neither crash nor trip a sanitizer,
// and must answer its code: a stated code, or at least no success for a call that was refused.
// Only the C header and the shared library, as a game sees them. Each TEST is its own process
// under CTest, so each state starts from a fresh library.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "NimbrelVoice.h"

// Runs the exported functions through a table of bad calls and compares each answer with the one
// expected in the current state. Rows() builds the table, and RunRows() makes each call, empties
// the message queue through Drain() and judges the result with Meets(). BadArgs gives each test a
// temporary folder and loopback service settings, while Operator and JoinAt() bring the library
// into a room. The library is driven as one instance per process, so rows run in table order and
// whatever an accepted call changes is still in force for the rows after it. The last two tests
// also check answers at exact buffer sizes.
extern char** environ;

namespace {

// The values index kStateNames, so a new state needs its name at the same position there, a branch
// in RunRows() and, unless one answer fits all calls, another column in Row.
enum State { kNoInstance, kBeforeInit, kAfterInit, kInRoom };
const char* const kStateNames[] = {"no instance", "before Init", "after Init", "in a room"};

// What a row must answer in a state.
struct Expect {
  // kAny and kSkip both satisfy Meets(), but they differ in RunRows(): a kAny row is still called
  // and must survive, while a kSkip row is not called in that state at all. Only kCode reads the
  // code field.
  enum Kind { kCode, kRefused, kAny, kSkip } kind;
  int code;
};
// Builds an exact expectation, for example Code(NV_ERR_PARAM_NULL), which rejects every other
// answer, including other error codes.
constexpr Expect Code(int c) { return {Expect::kCode, c}; }
constexpr Expect kRefusedCall{Expect::kRefused, 0};  // anything but 0
constexpr Expect kNoCrash{Expect::kAny, 0};          // a value, or a call the engine answers
constexpr Expect kNotHere{Expect::kSkip, 0};         // not run in that state

// One bad call and what it must answer. There is no column for the state without an instance,
// because RunRows() puts the same code in place of the row's expectations there.
struct Row {
  // The label that failure messages and the trace print. It names the arguments as well as the
  // function, since many rows call the same function.
  const char* call;
  // The call itself, wrapped so that building the table calls nothing. A buffer made inside the
  // lambda is freed when the lambda returns, so a write that the library makes to it later would
  // also show up under AddressSanitizer.
  std::function<int()> run;
  // Per state; without an instance every call answers 4106.
  Expect beforeInit, afterInit, inRoom;
};

// 100 * 1024 is 102400 characters, more than the 65536 bytes that Drain() offers. A message that
// echoes the whole text therefore cannot fit there and is reported. The text is built on first use
// and kept for the life of the process.
const std::string& LongText() {
  static const std::string text(100 * 1024, 'x');
  return text;
}
// The pointer stays valid after the call because the string behind it is static and is not
// changed. Rows can pass it to the library without owning anything.
const char* Long() { return LongText().c_str(); }

// A buffer on the heap of exactly n bytes, so that AddressSanitizer sees one byte written past it.
struct Exact {
  // A size of 0 still allocates one byte, so that data() gives a real pointer. A row that means
  // "good pointer, zero length" would otherwise risk passing null and testing a different case.
  explicit Exact(size_t n) : bytes(n ? n : 1) {}
  unsigned char* u() { return bytes.data(); }
  char* c() { return reinterpret_cast<char*>(bytes.data()); }
  std::vector<unsigned char> bytes;
};

// JoinAt() joins the room of this name, so rows that use it reach past the room lookup in the room
// state and are calls for an unjoined room in the earlier states.
constexpr const char* kRoom = "bad-args-room";
// The player id given to SetAppInfo before Init, which makes the "self" volume rows address the
// player's own member. Its 15 characters also enter the size of the member entry computed in
// InATeamRoom.
constexpr const char* kOpenId = "bad-args-player";

// The rows; kRoom is the room joined in the room state.
std::vector<Row> Rows() {
  // Short names keep the table readable. R is for calls that must fail but whose exact code is
  // left open, A for calls that may answer anything, and S for calls that would disturb the state
  // the later rows need.
  const Expect R = kRefusedCall, A = kNoCrash, S = kNotHere;
  // These pin the exact code. Turning one of them into R in a row loosens the check: a call that
  // starts to fail for another reason would then still pass.
  const Expect nullp = Code(NV_ERR_PARAM_NULL), invalid = Code(NV_ERR_PARAM_INVALID), notInit = Code(NV_ERR_NOT_INIT);
  // This array and those below are static because the lambdas capture nothing and run after Rows()
  // has returned. An ordinary local could not be used in them without a capture, and a captured
  // reference would dangle.
  static int ids[4] = {1, 2, 3, 4};
  // Takes in both ends of int, a negative id and 1024, so one call covers ids that are too low and
  // too high.
  static int badIds[4] = {INT_MIN, -1, 1024, INT_MAX};
  static unsigned int uids[4] = {1, 2, 3, 4};
  // The second entry is null on purpose: a count of 2 is true to the array's size, yet leads the
  // callee to a null text after a good one.
  static const char* openIds[2] = {"a", nullptr};
  static int langs[2] = {1, 2};
  // The three expectations stand in the order before Init, after Init, in the room. SetMode(6),
  // for instance, must answer NV_ERR_NOT_INIT first and NV_ERR_PARAM_INVALID in the two later
  // states, so the state check comes before the value check. Where a row passes the c_str() of a
  // temporary string, such as 512 times 'r', the string lives until the end of the full
  // expression, so the pointer is valid throughout the call.
  std::vector<Row> rows = {
      // Set-up and polling.
      {"SetServerInfo(null)", [] { return NimbrelVoice_SetServerInfo(nullptr); }, nullp, nullp, nullp},
      {"SetServerInfo(\"\")", [] { return NimbrelVoice_SetServerInfo(""); }, nullp, nullp, nullp},
      {"SetServerInfo(long)", [] { return NimbrelVoice_SetServerInfo(Long()); }, invalid, invalid, invalid},
      {"SetMode(INT_MIN)", [] { return NimbrelVoice_SetMode(INT_MIN); }, notInit, invalid, invalid},
      {"SetMode(-2)", [] { return NimbrelVoice_SetMode(-2); }, notInit, invalid, invalid},
      {"SetMode(6)", [] { return NimbrelVoice_SetMode(6); }, notInit, invalid, invalid},
      {"SetMode(INT_MAX)", [] { return NimbrelVoice_SetMode(INT_MAX); }, notInit, invalid, invalid},
      {"SetAppInfo(null,null,null)", [] { return NimbrelVoice_SetAppInfo(nullptr, nullptr, nullptr); }, nullp, nullp,
       nullp},
      {"SetAppInfo(app,null,p)", [] { return NimbrelVoice_SetAppInfo("app", nullptr, "p"); }, nullp, nullp, nullp},
      {"SetAppInfo(long,long,long)", [] { return NimbrelVoice_SetAppInfo(Long(), Long(), Long()); }, invalid, invalid,
       invalid},
      {"Poll(null,0)", [] { return NimbrelVoice_Poll(nullptr, 0); }, Code(NV_ERR_POLL_BUFFER), Code(NV_ERR_POLL_BUFFER),
       Code(NV_ERR_POLL_BUFFER)},
      {"Poll(null,INT_MAX)", [] { return NimbrelVoice_Poll(nullptr, INT_MAX); }, Code(NV_ERR_POLL_BUFFER),
       Code(NV_ERR_POLL_BUFFER), Code(NV_ERR_POLL_BUFFER)},
      {"Poll(buf,0)", [] { Exact b(1); return NimbrelVoice_Poll(b.u(), 0); }, Code(NV_ERR_POLL_BUFFER),
       Code(NV_ERR_POLL_BUFFER), Code(NV_ERR_POLL_BUFFER)},
      {"Poll(buf,-1)", [] { Exact b(16); return NimbrelVoice_Poll(b.u(), -1); }, Code(NV_ERR_POLL_BUFFER),
       Code(NV_ERR_POLL_BUFFER), Code(NV_ERR_POLL_BUFFER)},
      {"Poll(buf,INT_MIN)", [] { Exact b(16); return NimbrelVoice_Poll(b.u(), INT_MIN); }, Code(NV_ERR_POLL_BUFFER),
       Code(NV_ERR_POLL_BUFFER), Code(NV_ERR_POLL_BUFFER)},
      // The audio engine answers 0 to a command id it does not know.
      {"invoke(INT_MIN,..)", [] { return NimbrelVoice_invoke(INT_MIN, INT_MIN, INT_MIN, nullptr); }, notInit, A, A},
      {"invoke(INT_MAX,..)", [] { return NimbrelVoice_invoke(INT_MAX, INT_MAX, INT_MAX, nullptr); }, notInit, A, A},
      {"invoke(max message length INT_MIN)", [] { return NimbrelVoice_invoke(2, INT_MIN, 0, nullptr); }, R, R, R},
      {"invoke(max message length INT_MAX)", [] { return NimbrelVoice_invoke(2, INT_MAX, 0, nullptr); }, R, R, R},
      {"invoke(query 1001, null)", [] { return NimbrelVoice_invoke(1001, 256, 0, nullptr); }, R, R, R},
      {"invoke(speaking members, null)", [] { return NimbrelVoice_invoke(5001, INT_MAX, 0, nullptr); }, notInit, A, A},
      {"invoke(receive stats, null)", [] { return NimbrelVoice_invoke(5002, INT_MAX, 0, nullptr); }, R, R, R},
      {"invoke(receive stats, short)",
       [] { Exact b(8); return NimbrelVoice_invoke(5002, 8, 0, b.u()); }, R, R, R},
      {"invoke(engine counters, negative)",
       [] { Exact b(8); return NimbrelVoice_invoke(5015, -1, 0, b.u()); }, R, R, R},
      {"invoke(jitter summary, null)", [] { return NimbrelVoice_invoke(8702, INT_MAX, 0, nullptr); }, R, R, R},
      {"invoke(loss rate, null)", [] { return NimbrelVoice_invoke(6006, 0, 0, nullptr); }, R, R, R},
      {"invoke(record, null)", [] { return NimbrelVoice_invoke(5007, INT_MAX, 0, nullptr); }, notInit, A, A},

      // Rooms. After Init no mode is set: the room calls are refused for the mode, if not before.
      {"JoinTeamRoom(null)", [] { return NimbrelVoice_JoinTeamRoom(nullptr, 10000); }, R, R, R},
      {"JoinTeamRoom(\"\")", [] { return NimbrelVoice_JoinTeamRoom("", 10000); }, R, R, R},
      {"JoinTeamRoom(long)", [] { return NimbrelVoice_JoinTeamRoom(Long(), 10000); }, R, R, R},
      {"JoinTeamRoom(512 characters)",
       [] { return NimbrelVoice_JoinTeamRoom(std::string(512, 'r').c_str(), 10000); }, R, R, R},
      {"JoinTeamRoom(INT_MIN)", [] { return NimbrelVoice_JoinTeamRoom("other", INT_MIN); }, notInit, R, invalid},
      {"JoinTeamRoom(INT_MAX)", [] { return NimbrelVoice_JoinTeamRoom("other", INT_MAX); }, notInit, R, invalid},
      {"JoinTeamRoom_Token(null,null)",
       [] { return NimbrelVoice_JoinTeamRoom_Token(nullptr, nullptr, INT_MIN, 10000); }, R, R, R},
      {"JoinTeamRoom_Token(long token)",
       [] { return NimbrelVoice_JoinTeamRoom_Token("other", Long(), INT_MAX, 10000); }, R, R, R},
      {"JoinTeamRoom_Token(timeout 0)",
       [] { return NimbrelVoice_JoinTeamRoom_Token("other", "t", 1, 0); }, notInit, R, invalid},
      {"JoinRangeRoom(null)", [] { return NimbrelVoice_JoinRangeRoom(nullptr, 10000); }, R, R, R},
      // A range join has no state check: in the room it reaches the name check.
      {"JoinRangeRoom(long)", [] { return NimbrelVoice_JoinRangeRoom(Long(), 10000); }, notInit, R, invalid},
      {"JoinRangeRoom(512 characters)",
       [] { return NimbrelVoice_JoinRangeRoom(std::string(512, 'r').c_str(), 10000); }, notInit, R, invalid},
      {"JoinRangeRoom(INT_MIN)", [] { return NimbrelVoice_JoinRangeRoom("other", INT_MIN); }, notInit, R, invalid},
      {"JoinNationalRoom(null)", [] { return NimbrelVoice_JoinNationalRoom(nullptr, 1, 10000); }, R, R, R},
      {"JoinNationalRoom(long)", [] { return NimbrelVoice_JoinNationalRoom(Long(), 1, 10000); }, R, R, R},
      {"JoinNationalRoom(role INT_MIN)",
       [] { return NimbrelVoice_JoinNationalRoom("other", INT_MIN, 10000); }, R, R, R},
      {"JoinNationalRoom(role INT_MAX)",
       [] { return NimbrelVoice_JoinNationalRoom("other", INT_MAX, 10000); }, R, R, R},
      {"JoinNationalRoom(timeout -1)", [] { return NimbrelVoice_JoinNationalRoom("other", 1, -1); }, notInit, R,
       invalid},
      {"JoinNationalRoom_Token(null,null)",
       [] { return NimbrelVoice_JoinNationalRoom_Token(nullptr, INT_MIN, nullptr, INT_MIN, INT_MIN); }, R, R, R},
      {"JoinNationalRoom_Token(long)",
       [] { return NimbrelVoice_JoinNationalRoom_Token(Long(), 1, Long(), 0, 10000); }, R, R, R},
      {"ChangeRole(INT_MIN,room)", [] { return NimbrelVoice_ChangeRole(INT_MIN, kRoom); }, R, R, R},
      {"ChangeRole(INT_MAX,room)", [] { return NimbrelVoice_ChangeRole(INT_MAX, kRoom); }, R, R, R},
      {"ChangeRole(1,null)", [] { return NimbrelVoice_ChangeRole(1, nullptr); }, R, R, R},
      {"ChangeRole(1,long)", [] { return NimbrelVoice_ChangeRole(1, Long()); }, R, R, R},
      // (In a single room a quit of any name leaves the current room: not run there.)
      {"QuitRoom(null)", [] { return NimbrelVoice_QuitRoom(nullptr, 5000); }, notInit, R, S},
      {"QuitRoom(long)", [] { return NimbrelVoice_QuitRoom(Long(), 5000); }, notInit, R, S},
      {"QuitRoom(unknown)", [] { return NimbrelVoice_QuitRoom("no-such-room", 5000); }, notInit, R, S},
      {"QuitRoom(INT_MIN)", [] { return NimbrelVoice_QuitRoom(kRoom, INT_MIN); }, notInit, R, invalid},
      {"QuitRoom(INT_MAX)", [] { return NimbrelVoice_QuitRoom(kRoom, INT_MAX); }, notInit, R, invalid},
      {"UpdateCoordinate(null)", [] { return NimbrelVoice_UpdateCoordinate(nullptr, 0, 0, 0, 0); }, R, R, R},
      {"UpdateCoordinate(long)", [] { return NimbrelVoice_UpdateCoordinate(Long(), 0, 0, 0, 0); }, R, R, R},
      {"UpdateCoordinate(unknown, extremes)",
       [] { return NimbrelVoice_UpdateCoordinate("no-such-room", INT64_MIN, INT64_MAX, INT64_MIN, -1); }, R, R, R},
      {"UpdateCoordinate(room, extremes)",
       [] { return NimbrelVoice_UpdateCoordinate(kRoom, INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN); }, R, R, A},
      {"EnableRoomMicrophone(null)", [] { return NimbrelVoice_EnableRoomMicrophone(nullptr, true); }, R, R, R},
      {"EnableRoomMicrophone(long)", [] { return NimbrelVoice_EnableRoomMicrophone(Long(), true); }, R, R, R},
      {"EnableRoomSpeaker(null)", [] { return NimbrelVoice_EnableRoomSpeaker(nullptr, true); }, R, R, R},
      {"EnableRoomSpeaker(long)", [] { return NimbrelVoice_EnableRoomSpeaker(Long(), true); }, R, R, R},
      {"QueryRoomName(null,16,0)", [] { return NimbrelVoice_QueryRoomName(nullptr, 16, 0); }, Code(0), Code(0),
       Code(0)},
      {"QueryRoomName(buf,0,0)", [] { Exact b(1); return NimbrelVoice_QueryRoomName(b.c(), 0, 0); }, Code(0), Code(0),
       Code(0)},
      {"QueryRoomName(buf,-1,0)", [] { Exact b(8); return NimbrelVoice_QueryRoomName(b.c(), -1, 0); }, Code(0),
       Code(0), Code(0)},
      {"QueryRoomName(buf,INT_MIN,0)", [] { Exact b(8); return NimbrelVoice_QueryRoomName(b.c(), INT_MIN, 0); },
       Code(0), Code(0), Code(0)},
      {"QueryRoomName(buf,1,0)", [] { Exact b(1); return NimbrelVoice_QueryRoomName(b.c(), 1, 0); }, Code(0), Code(0),
       Code(0)},
      {"QueryRoomName(index -1)", [] { Exact b(64); return NimbrelVoice_QueryRoomName(b.c(), 64, -1); }, Code(0),
       Code(0), Code(0)},
      {"QueryRoomName(index 16)", [] { Exact b(64); return NimbrelVoice_QueryRoomName(b.c(), 64, 16); }, Code(0),
       Code(0), Code(0)},
      {"QueryRoomName(index INT_MIN)", [] { Exact b(64); return NimbrelVoice_QueryRoomName(b.c(), 64, INT_MIN); },
       Code(0), Code(0), Code(0)},
      {"QueryRoomName(index INT_MAX)", [] { Exact b(64); return NimbrelVoice_QueryRoomName(b.c(), 64, INT_MAX); },
       Code(0), Code(0), Code(0)},
      {"ForbidMemberVoice(INT_MIN,null)", [] { return NimbrelVoice_ForbidMemberVoice(INT_MIN, true, nullptr); },
       R, R, R},
      {"ForbidMemberVoice(-1,long)", [] { return NimbrelVoice_ForbidMemberVoice(-1, true, Long()); }, R, R, R},
      {"ForbidMemberVoice(INT_MAX,unknown)",
       [] { return NimbrelVoice_ForbidMemberVoice(INT_MAX, true, "no-such-room"); }, R, R, R},
      {"ForbidMemberVoice(INT_MIN,room)", [] { return NimbrelVoice_ForbidMemberVoice(INT_MIN, true, kRoom); }, notInit,
       invalid, invalid},
      {"SetAudience(null,5)", [] { return NimbrelVoice_SetAudience(nullptr, 5, kRoom); }, notInit, invalid, invalid},
      {"SetAudience(null,INT_MAX)", [] { return NimbrelVoice_SetAudience(nullptr, INT_MAX, kRoom); }, notInit,
       invalid, invalid},
      {"SetAudience(ids,-1)", [] { return NimbrelVoice_SetAudience(ids, -1, kRoom); }, notInit, invalid, invalid},
      {"SetAudience(ids,INT_MIN)", [] { return NimbrelVoice_SetAudience(ids, INT_MIN, kRoom); }, notInit, invalid,
       invalid},
      {"SetAudience(ids,4,null)", [] { return NimbrelVoice_SetAudience(ids, 4, nullptr); }, notInit, R, invalid},
      {"SetAudience(ids,4,long)", [] { return NimbrelVoice_SetAudience(ids, 4, Long()); }, notInit, R, invalid},
      {"SetAudience(ids,4,unknown)", [] { return NimbrelVoice_SetAudience(ids, 4, "no-such-room"); }, R, R, R},
      // Ids outside the room's range are dropped by the room; an empty list ends the audience.
      {"SetAudience(bad ids,room)", [] { return NimbrelVoice_SetAudience(badIds, 4, kRoom); }, R, R, A},
      {"SetAudience(ids,0,room)", [] { return NimbrelVoice_SetAudience(ids, 0, kRoom); }, R, R, Code(NV_OK)},
      {"GetRoomMembers(null,buf)", [] { Exact b(256); return NimbrelVoice_GetRoomMembers(nullptr, b.u(), 256); },
       R, R, R},
      {"GetRoomMembers(long,buf)", [] { Exact b(256); return NimbrelVoice_GetRoomMembers(Long(), b.u(), 256); },
       R, R, R},
      {"GetRoomMembers(room,null,256)", [] { return NimbrelVoice_GetRoomMembers(kRoom, nullptr, 256); }, R, R,
       A},
      {"GetRoomMembers(room,buf,0)", [] { Exact b(1); return NimbrelVoice_GetRoomMembers(kRoom, b.u(), 0); }, R,
       R, A},
      {"GetRoomMembers(room,buf,-1)", [] { Exact b(8); return NimbrelVoice_GetRoomMembers(kRoom, b.u(), -1); },
       R, R, A},
      {"GetRoomMembers(room,buf,INT_MIN)",
       [] { Exact b(8); return NimbrelVoice_GetRoomMembers(kRoom, b.u(), INT_MIN); }, R, R, A},
      {"GetRoomMembers(room,buf,3)", [] { Exact b(3); return NimbrelVoice_GetRoomMembers(kRoom, b.u(), 3); }, R,
       R, A},
      {"GetRoomMembers(room,buf,4)", [] { Exact b(4); return NimbrelVoice_GetRoomMembers(kRoom, b.u(), 4); }, R,
       R, A},
      {"GetRoomMembers(room,buf,12)", [] { Exact b(12); return NimbrelVoice_GetRoomMembers(kRoom, b.u(), 12); },
       R, R, A},

      // Devices, levels, effects.
      {"SetMicVol(INT_MIN)", [] { return NimbrelVoice_SetMicVol(INT_MIN); }, notInit, A, A},
      {"SetMicVol(INT_MAX)", [] { return NimbrelVoice_SetMicVol(INT_MAX); }, notInit, A, A},
      {"SetSpeakerVolume(INT_MIN)", [] { return NimbrelVoice_SetSpeakerVolume(INT_MIN); }, notInit, A, A},
      {"SetSpeakerVolume(INT_MAX)", [] { return NimbrelVoice_SetSpeakerVolume(INT_MAX); }, notInit, A, A},
      // Every effect mode means something (9 and above: no effect); the engine takes any reverb mode.
      {"SetVoiceEffects(INT_MIN)", [] { return NimbrelVoice_SetVoiceEffects(INT_MIN); }, notInit, A, A},
      {"SetVoiceEffects(INT_MAX)", [] { return NimbrelVoice_SetVoiceEffects(INT_MAX); }, notInit, A, A},
      {"SetReverbMode(INT_MIN)", [] { return NimbrelVoice_SetReverbMode(INT_MIN); }, notInit, A, A},
      {"SetReverbMode(INT_MAX)", [] { return NimbrelVoice_SetReverbMode(INT_MAX); }, notInit, A, A},
      {"SetPlayerVolume(null)", [] { return NimbrelVoice_SetPlayerVolume(nullptr, 50); }, R, R, R},
      {"SetPlayerVolume(long)", [] { return NimbrelVoice_SetPlayerVolume(Long(), 50); }, notInit, A, A},
      {"SetPlayerVolume(INT_MIN)", [] { return NimbrelVoice_SetPlayerVolume("p", INT_MIN); }, notInit, A, A},
      {"SetPlayerVolume(INT_MAX)", [] { return NimbrelVoice_SetPlayerVolume("p", INT_MAX); }, notInit, A, A},
      // The player's own member: the extreme volumes reach the audio engine.
      {"SetPlayerVolume(self,INT_MIN)", [] { return NimbrelVoice_SetPlayerVolume(kOpenId, INT_MIN); }, notInit, A, A},
      {"SetPlayerVolume(self,INT_MAX)", [] { return NimbrelVoice_SetPlayerVolume(kOpenId, INT_MAX); }, notInit, A, A},
      {"GetPlayerVolume(null)", [] { return NimbrelVoice_GetPlayerVolume(nullptr); }, A, A, A},
      {"GetPlayerVolume(long)", [] { return NimbrelVoice_GetPlayerVolume(Long()); }, A, A, A},
      {"SetBitRate(INT_MIN)", [] { return NimbrelVoice_SetBitRate(INT_MIN); }, notInit, invalid, invalid},
      {"SetBitRate(0)", [] { return NimbrelVoice_SetBitRate(0); }, notInit, invalid, invalid},
      {"SetBitRate(INT_MAX)", [] { return NimbrelVoice_SetBitRate(INT_MAX); }, notInit, A, A},  // encoder refuses
      {"SetCivilBinPath(null)", [] { return NimbrelVoice_SetCivilBinPath(nullptr); }, R, R, R},
      {"SetCivilBinPath(\"\")", [] { return NimbrelVoice_SetCivilBinPath(""); }, R, R, R},
      {"SetCivilBinPath(long)", [] { return NimbrelVoice_SetCivilBinPath(Long()); }, R, R, R},
      {"EnableTranslate(null)", [] { return NimbrelVoice_EnableTranslate(nullptr, true, INT_MIN, INT_MIN); }, R,
       R, R},
      {"EnableTranslate(long)", [] { return NimbrelVoice_EnableTranslate(Long(), true, INT_MAX, INT_MAX); }, R,
       R, R},
      {"EnableTranslate(room, bad type)",
       [] { return NimbrelVoice_EnableTranslate(kRoom, true, INT_MIN, INT_MIN); }, R, R, A},
      {"EnableMagicVoice(null,null)", [] { return NimbrelVoice_EnableMagicVoice(nullptr, nullptr, true); }, R,
       R, R},
      {"EnableMagicVoice(room,null)", [] { return NimbrelVoice_EnableMagicVoice(kRoom, nullptr, true); }, R, R,
       R},
      {"EnableMagicVoice(long,long)", [] { return NimbrelVoice_EnableMagicVoice(Long(), Long(), true); }, R, R,
       R},
      {"EnableMagicVoice(room,long)", [] { return NimbrelVoice_EnableMagicVoice(kRoom, Long(), true); }, R, R,
       A},
      {"SetReporterInfoForAbord(null,5)", [] { return NimbrelVoice_SetReporterInfoForAbord(nullptr, 5); }, A, A, A},
      {"SetReporterInfoForAbord(ids,-1)", [] { return NimbrelVoice_SetReporterInfoForAbord(uids, -1); }, A, A, A},
      {"SetReporterInfoForAbord(ids,INT_MIN)", [] { return NimbrelVoice_SetReporterInfoForAbord(uids, INT_MIN); }, A,
       A, A},

      // Background music.
      {"SetBGMPath(null)", [] { return NimbrelVoice_SetBGMPath(nullptr); }, R, R, R},
      {"SetBGMPath(\"\")", [] { return NimbrelVoice_SetBGMPath(""); }, nullp, nullp, nullp},
      {"SetBGMPath(long)", [] { return NimbrelVoice_SetBGMPath(Long()); }, invalid, invalid, invalid},
      {"SetBGMPath(260 characters)", [] { return NimbrelVoice_SetBGMPath(std::string(260, 'b').c_str()); }, invalid,
       invalid, invalid},
      {"SetBGMPath(missing file)", [] { return NimbrelVoice_SetBGMPath("/nonexistent/bgm.wav"); }, notInit, A, A},
      {"SetBGMVol(INT_MIN)", [] { return NimbrelVoice_SetBGMVol(INT_MIN); }, notInit, A, A},
      {"SetBGMVol(INT_MAX)", [] { return NimbrelVoice_SetBGMVol(INT_MAX); }, notInit, A, A},

      // Offline voice messages.
      {"ApplyMessageKey(INT_MIN)", [] { return NimbrelVoice_ApplyMessageKey(INT_MIN); }, R, R, R},
      {"ApplyMessageKey(INT_MAX)", [] { return NimbrelVoice_ApplyMessageKey(INT_MAX); }, R, R, R},
      {"ApplyMessageKey_Token(null)", [] { return NimbrelVoice_ApplyMessageKey_Token(nullptr, INT_MIN, 10000); },
       R, R, R},
      {"ApplyMessageKey_Token(long)", [] { return NimbrelVoice_ApplyMessageKey_Token(Long(), INT_MAX, INT_MAX); },
       R, R, R},
      {"StartRecording(null)", [] { return NimbrelVoice_StartRecording(nullptr, false); }, R, R, R},
      {"StartRecording(\"\")", [] { return NimbrelVoice_StartRecording("", true); }, R, R, R},
      {"StartRecording(long)", [] { return NimbrelVoice_StartRecording(Long(), false); }, R, R, R},
      {"UploadRecordedFile(null)", [] { return NimbrelVoice_UploadRecordedFile(nullptr, 5000, false); }, notInit, R,
       R},
      {"UploadRecordedFile(long,INT_MIN)", [] { return NimbrelVoice_UploadRecordedFile(Long(), INT_MIN, true); },
       R, R, R},
      {"DownloadRecordedFile(null,null)",
       [] { return NimbrelVoice_DownloadRecordedFile(nullptr, nullptr, 5000, false); }, R, R, R},
      {"DownloadRecordedFile(\"\",\"\")", [] { return NimbrelVoice_DownloadRecordedFile("", "", 5000, false); },
       R, R, R},
      {"DownloadRecordedFile(long,long,INT_MAX)",
       [] { return NimbrelVoice_DownloadRecordedFile(Long(), Long(), INT_MAX, true); }, R, R, R},
      {"PlayRecordedFile(null)", [] { return NimbrelVoice_PlayRecordedFile(nullptr); }, R, R, R},
      {"PlayRecordedFile(\"\")", [] { return NimbrelVoice_PlayRecordedFile(""); }, R, R, R},
      {"PlayRecordedFile(long)", [] { return NimbrelVoice_PlayRecordedFile(Long()); }, R, R, R},

      // Other message, saved-voice and report calls.
      {"GetFileParam(null,null,null)", [] { return NimbrelVoice_GetFileParam(nullptr, nullptr, nullptr); }, notInit, R,
       R},
      {"GetFileParam(long)",
       [] { unsigned b = 0; float s = 0; return NimbrelVoice_GetFileParam(Long(), &b, &s); }, R, R, R},
      {"GetFileParam(missing,null,null)",
       [] { return NimbrelVoice_GetFileParam("/nonexistent/a.dat", nullptr, nullptr); }, R, R, R},
      {"SetRecSaveTs(INT_MIN)", [] { return NimbrelVoice_SetRecSaveTs(INT_MIN); }, R, R, R},
      {"SetPlayFileIndex(null,INT_MIN)", [] { return NimbrelVoice_SetPlayFileIndex(nullptr, INT_MIN); }, notInit, R,
       R},
      {"SetPlayFileIndex(long,INT_MAX)", [] { return NimbrelVoice_SetPlayFileIndex(Long(), INT_MAX); }, R, R, R},
      {"StartPlaySaveVoiceTs(INT_MIN)", [] { return NimbrelVoice_StartPlaySaveVoiceTs(INT_MIN); }, R, R, R},
      {"DelAllSaveVoiceFile(null,-1)", [] { return NimbrelVoice_DelAllSaveVoiceFile(nullptr, -1); }, R, R, R},
      {"DelAllSaveVoiceFile(long,INT_MAX)", [] { return NimbrelVoice_DelAllSaveVoiceFile(Long(), INT_MAX); }, notInit,
       R, R},
      {"SetReportBufferTime(INT_MIN)", [] { return NimbrelVoice_SetReportBufferTime(INT_MIN); }, R, R, R},
      {"SetReportBufferTime(INT_MAX)", [] { return NimbrelVoice_SetReportBufferTime(INT_MAX); }, R, R, R},
      {"SetReportedPlayerInfo(null,null,5)",
       [] { return NimbrelVoice_SetReportedPlayerInfo(nullptr, nullptr, 5); }, R, R, R},
      {"SetReportedPlayerInfo(null entry)",
       [] { return NimbrelVoice_SetReportedPlayerInfo(openIds, uids, 2); }, R, R, R},
      {"SetReportedPlayerInfo(count INT_MIN)",
       [] { return NimbrelVoice_SetReportedPlayerInfo(openIds, uids, INT_MIN); }, R, R, R},
      {"ReportPlayer(null,5,null)", [] { return NimbrelVoice_ReportPlayer(nullptr, 5, nullptr); }, R, R, R},
      {"ReportPlayer(null entry,long)", [] { return NimbrelVoice_ReportPlayer(openIds, 2, Long()); }, R, R, R},
      {"ReportPlayer(count -1)", [] { return NimbrelVoice_ReportPlayer(openIds, -1, "x"); }, R, R, R},

      // Speech services and messaging-app members.
      {"SpeechToText(null)", [] { return NimbrelVoice_SpeechToText(nullptr, 5000, 0); }, R, R, R},
      {"SpeechToText(long,INT_MIN,INT_MAX)", [] { return NimbrelVoice_SpeechToText(Long(), INT_MIN, INT_MAX); },
       R, R, R},
      {"SpeechToText_Token(null,null)",
       [] { return NimbrelVoice_SpeechToText_Token(nullptr, nullptr, INT_MIN, INT_MIN, INT_MIN); }, R, R, R},
      {"SpeechToText_Token(long,long)",
       [] { return NimbrelVoice_SpeechToText_Token(Long(), Long(), INT_MAX, INT_MAX, INT_MAX); }, R, R, R},
      {"SpeechTranslate(null)", [] { return NimbrelVoice_SpeechTranslate(nullptr, 0, 0, 0, 5000); }, R, R, R},
      {"SpeechTranslate(long,extremes)",
       [] { return NimbrelVoice_SpeechTranslate(Long(), INT_MIN, INT_MAX, INT_MIN, INT_MIN); }, R, R, R},
      {"TextToSpeech(null)", [] { return NimbrelVoice_TextToSpeech(nullptr, 0, 0, 5000); }, R, R, R},
      {"TextToSpeech(\"\")", [] { return NimbrelVoice_TextToSpeech("", 0, 0, 5000); }, R, R, R},
      {"TextToSpeech(long,extremes)",
       [] { return NimbrelVoice_TextToSpeech(Long(), INT_MIN, INT_MAX, INT_MIN); }, R, R, R},
      {"TextToStreamSpeechStart(null,null)",
       [] { return NimbrelVoice_TextToStreamSpeechStart(nullptr, nullptr, 5000); }, R, R, R},
      {"TextToStreamSpeechStart(long)",
       [] { return NimbrelVoice_TextToStreamSpeechStart(Long(), Long(), INT_MIN); }, R, R, R},
      {"RSTSStartRecording(null,5)",
       [] { return NimbrelVoice_RSTSStartRecording(INT_MIN, nullptr, 5, INT_MIN, INT_MIN); }, R, R, R},
      {"RSTSStartRecording(langs,-1)", [] { return NimbrelVoice_RSTSStartRecording(0, langs, -1, 0, 1000); }, notInit,
       R, R},
      {"RSTSStartRecording(langs,INT_MIN)",
       [] { return NimbrelVoice_RSTSStartRecording(0, langs, INT_MIN, INT_MAX, INT_MAX); }, R, R, R},
      // A null name is answered through the poll (no such room).
      {"QueryLumoMembers(null)", [] { return NimbrelVoice_QueryLumoMembers(nullptr); }, R, A, A},
      {"QueryLumoMembers(long)", [] { return NimbrelVoice_QueryLumoMembers(Long()); }, R, invalid, invalid},
      {"QueryUserInfo(null,INT_MIN,null)", [] { return NimbrelVoice_QueryUserInfo(nullptr, INT_MIN, nullptr); },
       R, R, R},
      {"QueryUserInfo(long,INT_MAX,long)", [] { return NimbrelVoice_QueryUserInfo(Long(), INT_MAX, Long()); }, R,
       R, R},
      {"QueryUserInfo(room,-1,null)", [] { return NimbrelVoice_QueryUserInfo(kRoom, -1, nullptr); }, R, R, R},
      {"QueryUserInfo(room,INT_MAX,long)", [] { return NimbrelVoice_QueryUserInfo(kRoom, INT_MAX, Long()); }, R,
       R, R},
      {"EnableLumoMiniApp(null)", [] { return NimbrelVoice_EnableLumoMiniApp(nullptr, true); }, R, R, R},
      {"EnableLumoMiniApp(long)", [] { return NimbrelVoice_EnableLumoMiniApp(Long(), true); }, R, R, R},
      {"UpdateSelfInfo(null,null)", [] { return NimbrelVoice_UpdateSelfInfo(nullptr, nullptr); }, R, R, R},
      {"UpdateSelfInfo(room,null)", [] { return NimbrelVoice_UpdateSelfInfo(kRoom, nullptr); }, R, R, nullp},
      {"UpdateSelfInfo(room,long)", [] { return NimbrelVoice_UpdateSelfInfo(kRoom, Long()); }, R, R, A},
      {"UpdateSelfInfo(long,long)", [] { return NimbrelVoice_UpdateSelfInfo(Long(), Long()); }, R, R, R},
  };
  return rows;
}

// Judges one answer. An exact code must match, and a refusal may be any value but NV_OK, so both
// positive codes and -1 count as refused. For the other two kinds nothing can fail here; such a
// row fails only through a crash, a sanitizer report or an oversized message.
bool Meets(const Expect& e, int got) {
  switch (e.kind) {
    case Expect::kCode: return got == e.code;
    case Expect::kRefused: return got != NV_OK;
    case Expect::kAny:
    case Expect::kSkip: return true;
  }
  // Reached only for a kind that the switch does not list. Answering false makes such a row fail
  // instead of passing unnoticed.
  return false;
}

// Takes what a row queued. A message that does not fit a generous buffer came from the row's
// over-long text and would stall every later message of a game with a fixed buffer.
void Drain(const char* call) {
  // 64 KB is 65536 bytes, below the 102400 characters of LongText(), which is what lets this
  // buffer tell a message that carries the whole text from an ordinary one.
  Exact buffer(64 * 1024);
  // The bound keeps the test from hanging if messages are queued as fast as they are taken, as may
  // happen while a room is active.
  for (int i = 0; i < 1000; ++i) {
    const int r = NimbrelVoice_Poll(buffer.u(), 64 * 1024);
    // A refused message stays at the head of the queue, so it must be taken with a larger buffer
    // before the loop can reach those behind it. The failure is recorded without stopping, so the
    // remaining rows still run.
    if (r == NV_ERR_POLL_BUFFER) {
      ADD_FAILURE() << call << " queued a message of more than 64 KB";
      // 1 MB leaves ample room for a message that holds the 100 KB text several times over. The
      // result of this poll is not checked: if even this buffer were refused, the next turn of the
      // loop would report the message again.
      Exact huge(1024 * 1024);
      NimbrelVoice_Poll(huge.u(), 1024 * 1024);
    } else if (r != NV_OK) {
      // Every other code ends the drain, whether the queue is empty or polling is not possible in
      // this state. Drain() itself does not judge which of them it was.
      return;
    }
  }
}

// Runs the whole table in one state, which the caller must have set up beforehand. Each row is
// called once, its messages are taken, and only then is its answer checked. The queue is thus
// emptied between rows and an oversized message is blamed on the row that was just run.
void RunRows(State state) {
  for (const Row& row : Rows()) {
    // Without an instance the row's own columns are ignored, so even rows marked A or S for other
    // states are called there and must answer NV_ERR_NO_INSTANCE. The QuitRoom(null) row, skipped
    // in the room, is one of them.
    Expect e = state == kNoInstance  ? Code(NV_ERR_NO_INSTANCE)
               : state == kBeforeInit ? row.beforeInit
               : state == kAfterInit  ? row.afterInit
                                      : row.inRoom;
    // Skipping comes before the call because the call itself is the problem: a quit would end the
    // room that the rows after it depend on.
    if (e.kind == Expect::kSkip) continue;
    const int got = row.run();
    // Without an instance there is no queue to empty, and the Poll rows of the table already check
    // what polling answers then.
    if (state != kNoInstance) Drain(row.call);
    // Setting this variable prints every row with its answer, which also shows the values of rows
    // that accept anything. The line is printed after the call and the drain, so a row that
    // crashes is not itself listed; look at the row that follows the last one printed.
    if (std::getenv("NV_BAD_ARGS_TRACE")) std::printf("[%s] %s -> %d\n", kStateNames[state], row.call, got);
    // An EXPECT rather than an ASSERT, so one wrong answer does not hide the rows after it. Two
    // endings of the message are enough, since only exact codes and refusals can fail.
    EXPECT_TRUE(Meets(e, got)) << "[" << kStateNames[state] << "] " << row.call << " returned " << got
                               << (e.kind == Expect::kCode ? ", expected " + std::to_string(e.code)
                                                           : std::string(", expected a refusal"));
  }
}

// The library's folder and services stay on this machine (its services point at a closed port).
class BadArgs : public ::testing::Test {
 protected:
  // Sets the environment before any test body creates an instance, so the settings are in place
  // whenever the library reads them from then on. The changes last for the whole process, which is
  // harmless to other tests as long as each runs in its own.
  void SetUp() override {
    // Must be a writable array and not a pointer to a literal, because mkdtemp replaces the six X
    // characters in place. The finished path is then copied into home.
    char tmpl[] = "/tmp/nv-bad-args-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    // The last argument 1 overwrites a value that is already set, so a developer's own environment
    // cannot send the test elsewhere.
    setenv("NIMBREL_HOME", home.c_str(), 1);
    setenv("NIMBREL_CONFIG_SERVICE_URL", "https://127.0.0.1:9", 1);
    setenv("NIMBREL_LOG_COLLECTOR_URL", "https://127.0.0.1:9/evlog/report", 1);
    setenv("NIMBREL_QOS_HOST_CN", "127.0.0.1", 1);
    setenv("NIMBREL_QOS_HOST_TW", "127.0.0.1", 1);
    setenv("NIMBREL_QOS_HOST_GLOBAL", "127.0.0.1", 1);
    setenv("NIMBREL_ACCESS_DEFAULT_HOST", "127.0.0.1", 1);
  }
  // Runs after the test body has ended, so a local Operator has already stopped and waited for its
  // process, and nothing from it still writes its port file or log into the folder. The single
  // quotes are enough because the path consists of the fixed prefix and the characters that
  // mkdtemp chose.
  void TearDown() override { std::system(("rm -rf '" + home + "'").c_str()); }
  std::string home;
};

// Depends on nothing in this process having created an instance. Add no call to CreateInstance
// before RunRows(), and no other test that leaves one behind in the same process.
TEST_F(BadArgs, WithoutAnInstanceEveryCallAnswers4106) {
  RunRows(kNoInstance);
  // Called outside the table and without a check of a result: here it only has to return without a
  // crash.
  NimbrelVoice_EnableBluetoothSCO(true);
}

// Covers two states in one process, because the second can only be reached through the first. The
// rows before Init must therefore leave the instance able to initialise normally, which the ASSERT
// on Init then proves.
TEST_F(BadArgs, BeforeInitAndAfterInitWithTheDefaults) {
  ASSERT_EQ(NimbrelVoice_CreateInstance(), NV_OK);
  RunRows(kBeforeInit);
  // Refused application info leaves Init refused too.
  EXPECT_EQ(NimbrelVoice_SetAppInfo("", "", ""), NV_ERR_PARAM_NULL);
  // This also checks the SetAppInfo rows just run: had one of them been stored in spite of its
  // refusal, Init would have application info and would not give this code.
  EXPECT_EQ(NimbrelVoice_Init(), NV_ERR_NEED_SETAPPINFO);

  // Real application info has to come after the refused Init and before the next one. kOpenId
  // makes this instance the player that the "self" rows name.
  ASSERT_EQ(NimbrelVoice_SetAppInfo("app", "key", kOpenId), NV_OK);
  ASSERT_EQ(NimbrelVoice_Init(), NV_OK);
  // No mode has been set yet, and the SetMode rows in the table are all refused, so the room calls
  // keep being refused for the mode. Setting a valid mode earlier would change what the after-Init
  // column has to expect.
  RunRows(kAfterInit);
  // The refused calls changed nothing: the engine still takes a valid mode.
  EXPECT_EQ(NimbrelVoice_SetMode(NV_MODE_MESSAGES), NV_OK);
  EXPECT_EQ(NimbrelVoice_Deinit(), NV_OK);
}

// ---- In a team room of the loopback operator ----

// The operator process, killed by its id at the end.
class Operator {
 public:
  // Starts the operator with its output in a log file under dir. Port 0 lets the system pick a
  // free port, so parallel test runs do not collide; the operator then writes the port it got to
  // the port file, where Url() reads it. The constructor does not wait for that and does not
  // report a failed start; both show up in Url().
  explicit Operator(const std::string& dir) : m_portFile(dir + "/operator.port"), m_log(dir + "/operator.log") {
    // These strings own the characters that argv points to, so the vector must stay alive and
    // unchanged until posix_spawn has returned.
    std::vector<std::string> args = {NV_OPERATOR_BIN, "--port", "0", "--port-file", m_portFile, "--quiet"};
    std::vector<char*> argv;
    // The spawn call wants char* and not const char*, hence the address of the first character
    // instead of c_str(). Iterating by reference matters: a copy would leave argv pointing at a
    // string that dies with each turn.
    for (std::string& a : args) argv.push_back(&a[0]);
    // posix_spawn finds the end of the arguments by this null entry; it is not told a count.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sends standard error to the same log. It must follow the open above, since the actions run
    // in the order they were added and this one copies whatever descriptor 1 is at that moment.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // posix_spawn returns an error number and does not search PATH, so the binary has to be given
    // as a path. On failure the id goes back to -1, which makes Url() return an empty text at once
    // and the destructor do nothing.
    if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Operator() {
    // The test is essential: kill with -1 would signal every process the user may signal, not just
    // this child.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Waits until the child is gone. This reaps it, and it also ensures that the folder holding
      // its log can be removed afterwards.
      waitpid(m_pid, nullptr, 0);
    }
  }
  // "udp://127.0.0.1:<port>" once it listens, or "".
  std::string Url() const {
    // Tries 100 times with 100 ms between, so about 10 seconds at most. If the process never
    // started, the loop is not entered at all.
    for (int i = 0; i < 100 && m_pid > 0; ++i) {
      // The file is opened afresh each time because it may not exist yet on the first tries. A
      // missing or still empty file makes the read below fail and leads to another wait.
      std::ifstream in(m_portFile);
      std::string port;
      if (in >> port && !port.empty()) return "udp://127.0.0.1:" + port;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // An empty text stands for both a failed start and a timeout. JoinAt() turns it into a failure
    // that shows the log.
    return std::string();
  }
  // Reads the log as it is at this moment, even while the operator is still running. A missing
  // file gives an empty text, so it can be used in failure messages without a check.
  std::string Log() const {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_portFile, m_log;
  // Above 0 this is a child that the destructor must stop and wait for; -1 means there is none.
  pid_t m_pid = -1;
};

// Reads four bytes, lowest first, as a signed number: 1B 00 00 00 gives 27 and FF FF FF FF gives
// -1. Going byte by byte puts no alignment demand on p and does not depend on the machine's byte
// order. The casts to unsigned come before the shifts so that a top byte of 80 or more is not
// shifted into a sign bit.
int32_t Word(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Polls (with a buffer too small for any message first) until a message of `what` arrives.
// A too-small buffer must leave the message queued for the next, larger one.
bool PollFor(int what, int* arg1) {
  // A steady clock keeps the 15 second limit right even if the system time is changed during the
  // test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    // Allocated at exactly 19 bytes, so a library that wrote part of a message before refusing the
    // size would be caught as soon as it went past the end.
    Exact tiny(19);
    const int small = NimbrelVoice_Poll(tiny.u(), 19);
    if (small == NV_ERR_POLL_BUFFER) {
      // A null buffer with an ample length must be refused too, and must not use up the message
      // that the poll below still has to deliver.
      EXPECT_EQ(NimbrelVoice_Poll(nullptr, 4096), NV_ERR_POLL_BUFFER);
      Exact big(4096);
      // This is the third poll for the same message, after a small and a null buffer. Anything but
      // NV_OK means that one of those refusals removed it.
      EXPECT_EQ(NimbrelVoice_Poll(big.u(), 4096), NV_OK) << "a message refused for a small buffer was lost";
      if (Word(big.u()) == what) {
        *arg1 = Word(big.u() + 4);
        return true;
      }
      // A message of another kind was taken, so poll again at once: more may be waiting, and the
      // pause below is only for an empty queue.
      continue;
    }
    // With the small buffer there are just two acceptable answers: buffer refused, meaning a
    // message waits, or no message.
    EXPECT_EQ(small, NV_ERR_POLL_NO_MESSAGE);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Set-up and the join of kRoom at the operator; multiRoom: in multi-room mode.
void JoinAt(const Operator& op, bool multiRoom) {
  const std::string url = op.Url();
  ASSERT_FALSE(url.empty()) << "the operator did not start:\n" << op.Log();
  ASSERT_EQ(NimbrelVoice_CreateInstance(), NV_OK);
  ASSERT_EQ(NimbrelVoice_SetAppInfo("nimbrel.demo", "nimbrel-demo-key", kOpenId), NV_OK);
  ASSERT_EQ(NimbrelVoice_SetServerInfo(url.c_str()), NV_OK);
  ASSERT_EQ(NimbrelVoice_Init(), NV_OK);
  ASSERT_EQ(NimbrelVoice_SetMode(NV_MODE_REALTIME), NV_OK);
  if (multiRoom) {
    // Done before the join, so that kRoom is already entered as a room of the multi-room mode.
    ASSERT_EQ(NimbrelVoice_EnableMultiRoom(true), NV_OK);
  }
  // NV_OK says only that the request was accepted. Whether the room was joined comes later as a
  // message, which is why the poll below is needed.
  ASSERT_EQ(NimbrelVoice_JoinTeamRoom(kRoom, 10000), NV_OK);
  int code = 0;
  // Message kind 1 carries the join result, with its code as the first argument. The operator's
  // log is read only if the wait fails.
  ASSERT_TRUE(PollFor(1, &code)) << "no join result\n" << op.Log();
  ASSERT_EQ(code, NM_ON_JOINROOM_SUCC);
}

TEST_F(BadArgs, InATeamRoom) {
  // Declared first so that it is destroyed last: the operator keeps running until the test has
  // left the room.
  Operator op(home);
  // If the join fails the test must end here, because the in-room expectations mean nothing
  // without a room.
  ASSERT_NO_FATAL_FAILURE(JoinAt(op, false));
  // Voice flows both ways while the rows change the engine's settings.
  ASSERT_EQ(NimbrelVoice_OpenMic(), NV_OK);
  ASSERT_EQ(NimbrelVoice_OpenSpeaker(), NV_OK);

  // The rows leave the room joined, since the quits that would succeed are skipped, so the checks
  // below continue in the same room.
  RunRows(kInRoom);

  // Still in the room (the refused joins registered no room): the one member is written only
  // into a buffer longer than its entry, never past the length given.
  EXPECT_EQ(NimbrelVoice_GetRoomMembers(Long(), nullptr, 0), -1);
  // With the 15 characters of kOpenId this is 4 + 8 + 15 = 27 bytes. The leading 4 is the first
  // word of the buffer, which Word() reads below.
  const int entry = 4 + 8 + static_cast<int>(std::strlen(kOpenId));
  // The three sizes are 4, 27 and 28. At 27 the entry would just fit but is still left out, so the
  // limit is strict, and 28 is the first size that receives it.
  for (int length : {4, entry, entry + 1}) {
    Exact members(static_cast<size_t>(length));
    // The answer counts the members in the room and not those written, so it is 1 even where the
    // buffer is too small for the entry.
    EXPECT_EQ(NimbrelVoice_GetRoomMembers(kRoom, members.u(), length), 1) << length;
    // The first word tells how many bytes are in use, itself included: 27 in the buffer of 28
    // bytes, and 4 in the other two, which hold nothing but this word.
    EXPECT_EQ(Word(members.u()), length > entry ? entry : 4) << length;
  }
  EXPECT_EQ(NimbrelVoice_QuitRoom(kRoom, 5000), NV_OK);
  int code = 0;
  // Message kind 2 follows the quit. Only its arrival is checked, not its code.
  ASSERT_TRUE(PollFor(2, &code));
}

// The room name of a multi-room slot goes only into a buffer that holds it with its zero.
TEST_F(BadArgs, QueryRoomNameInAMultiRoom) {
  Operator op(home);
  ASSERT_NO_FATAL_FAILURE(JoinAt(op, true));
  // The length of kRoom without its zero, 13 here, so a buffer needs 14 bytes to receive the name.
  const int n = static_cast<int>(std::strlen(kRoom));
  // With n = 13, a length of 14 at index 0 returns 13, while a length of 13 holds the letters but
  // not the zero and returns 0. The next rows go down through 1, 0 and negative lengths. The
  // second line keeps a sufficient length and varies the index, so that only the index can be the
  // cause of the 0.
  struct Case {
    int length, index, expected;
  } cases[] = {{n + 1, 0, n}, {n, 0, 0}, {1, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {INT_MIN, 0, 0},
               {n + 1, 1, 0}, {n + 1, 15, 0}, {n + 1, 16, 0}, {n + 1, -1, 0}, {n + 1, INT_MAX, 0}};
  for (const Case& c : cases) {
    // Lengths of 0 and below get a one-byte buffer. Converting INT_MIN to size_t would ask for an
    // enormous allocation instead of testing the call.
    Exact buffer(c.length > 0 ? static_cast<size_t>(c.length) : 1);
    EXPECT_EQ(NimbrelVoice_QueryRoomName(buffer.c(), c.length, c.index), c.expected) << c.length << " " << c.index;
    if (c.expected) {
      // Compares up to the zero, so this also proves that the name was terminated inside the 14
      // bytes.
      EXPECT_STREQ(buffer.c(), kRoom);
    }
  }
  EXPECT_EQ(NimbrelVoice_QueryRoomName(nullptr, n + 1, 0), 0);

  // Here a room name names the room: no current room stands in for a bad one.
  const struct {
    const char* call;
    // As in the main table, the calls are only wrapped here and are made one by one in the loop
    // below.
    std::function<int()> run;
    // A plain code is enough, because these rows run in a single state. It is stricter than the
    // main table, where several of the same calls only have to be refused.
    int expected;
  } rows[] = {
      {"EnableRoomMicrophone(null)", [] { return NimbrelVoice_EnableRoomMicrophone(nullptr, false); },
       NV_ERR_ROOM_NOT_EXIST},
      {"EnableRoomMicrophone(long)", [] { return NimbrelVoice_EnableRoomMicrophone(Long(), false); },
       NV_ERR_ROOM_NOT_EXIST},
      {"EnableRoomSpeaker(null)", [] { return NimbrelVoice_EnableRoomSpeaker(nullptr, false); }, NV_ERR_ROOM_NOT_EXIST},
      {"EnableRoomSpeaker(long)", [] { return NimbrelVoice_EnableRoomSpeaker(Long(), false); }, NV_ERR_ROOM_NOT_EXIST},
      {"SetAudience(ids,1,\"\")", [] { static int id = 1; return NimbrelVoice_SetAudience(&id, 1, ""); },
       NV_ERR_ROOM_NOT_EXIST},
      {"QuitRoom(null)", [] { return NimbrelVoice_QuitRoom(nullptr, 5000); }, NV_ERR_ROOM_NOT_EXIST},
      {"QuitRoom(long)", [] { return NimbrelVoice_QuitRoom(Long(), 5000); }, NV_ERR_ROOM_NOT_EXIST},
      {"JoinTeamRoom(long)", [] { return NimbrelVoice_JoinTeamRoom(Long(), 10000); }, NV_ERR_PARAM_INVALID},
      {"JoinTeamRoom(same room)", [] { return NimbrelVoice_JoinTeamRoom(kRoom, 10000); }, NV_ERR_ALREADY_IN_ROOM},
  };
  // The rows run in order while kRoom stays joined. The last one needs that, since joining the
  // same room again must be recognised as such.
  for (const auto& row : rows) EXPECT_EQ(row.run(), row.expected) << row.call;
  // kRoom holds index 0, so index 1 is where a room registered by one of the refused joins would
  // be expected to appear.
  Exact slot(64);
  EXPECT_EQ(NimbrelVoice_QueryRoomName(slot.c(), 64, 1), 0) << "a refused join took a slot";
  EXPECT_EQ(NimbrelVoice_QuitRoom(kRoom, 5000), NV_OK);
}

}  // namespace
