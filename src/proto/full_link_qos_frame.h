// The full-link QoS datagram: one finished traced operation (an Action record) as one UDP
// datagram toward the full-link QoS server, and the server's acknowledgement, which names the
// request it answers by the head's sequence number.
//
//   offset 0   u32 magic 0x1102CCCC, little-endian (bytes CC CC 02 11)
//   offset 4   u16 H, little-endian: byte size of the serialised LinkQosHead
//   offset 6   H bytes: LinkQosHead (version 1, cmd 1 for a request, the sequence number)
//   6 + H      the rest: LinkQosBody (a request: LinkQosReq with exactly one Action)
//
//   Action a;                                   // filled by the collector
//   uint8_t frame[1500]; uint32_t n = sizeof frame;
//   PackFullLinkQoS(frame, &n, &a, 1, env);     // true: n is the frame length
//   uint32_t seq;
//   UnpackFullLinkQoS(reply, replyLength, &seq);  // true: seq names the answered request
//
// Both functions are stateless and never read or write past the given lengths. Only the
// reply's head is read; its body is not looked at.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zorvan {

constexpr uint32_t kFlqFrameMagic = 0x1102CCCCu;
constexpr uint32_t kFlqFramePrefix = 6;
constexpr uint32_t kFlqFrameBytes = 1500;  // what the collector sends at most
constexpr size_t kFlqTextChars = 255;       // texts of an action (names, input, return, ...)
constexpr size_t kFlqProcessChars = 1023;   // one piece of a process log

// One traced operation (or one piece of a stage report), with the presence flag of every value
// that goes out only when set. Texts hold at most kFlqTextChars characters (the process text
// kFlqProcessChars); the collector cuts them on the way in.
struct Action {
  bool hasStart = false;
  bool hasEnd = false;
  bool hasRoomName = false;
  bool hasRoomType = false;
  bool hasReturn = false;
  bool hasAdditional = false;
  bool hasInput = false;
  bool hasProcess = false;
  bool hasRoomIds = false;  // room id and member id

  int32_t result = 0;  // grade 1..5 of the full_link_qos Result scale, 0 until returned
  uint32_t roomType = 0;
  uint64_t roomId = 0;
  uint64_t memberId = 0;
  uint32_t sequence = 0;
  uint32_t index = 0;      // the trace id of the key (the tick count for stage reports)
  uint32_t timeoutMs = 0;  // within [1000, 60000]
  uint64_t startTime = 0;  // ms of the monotonic clock
  uint64_t endTime = 0;

  std::string returnText;
  std::string name;
  std::string input;
  std::string additional;
  std::string process;  // one piece of the process log
  std::string roomName;
  std::string appId;
  std::string openId;
  std::string reporter;  // piece marker "i$n"

  // Collector state while the operation is open.
  std::map<std::string, std::unique_ptr<Action>> subs;
  std::string processLog;  // entries joined by "`"
  std::unique_ptr<Action> worst;  // the lowest failing sub-result

  // A copy of every value that goes out (no sub-actions, process log or worst).
  std::unique_ptr<Action> CopyForPiece() const;
};

// Writes the request frame of `record` on try `tryNo` (reporter text "<reporter>$<try>") with
// `environment` as the device text. `*length` holds the capacity on entry and the frame length
// on success. False (logged) for a null buffer, record or length, a capacity below 1, a frame
// that does not fit ("len error") or a failed serialisation; `*length` is then unchanged.
bool PackFullLinkQoS(uint8_t* buffer, uint32_t* length, const Action* record, int tryNo,
                     const std::string& environment);

// True when `buffer` holds an acknowledgement: more than 10 bytes, the frame magic, a head
// length H with H + 6 below the length, H bytes that parse as a whole LinkQosHead, and a head
// with a sequence number, which goes to *seq. Any failure: false, nothing logged.
bool UnpackFullLinkQoS(const uint8_t* buffer, uint32_t length, uint32_t* seq);

// A request frame read back (the loopback server of the tests and the operator use it): the
// head's sequence number and command, and the body's request fields. False for anything that is
// not one whole request frame (the same prefix checks, a head and a body that parse, a body with
// a request).
struct FlqRequestView {
  uint32_t seq = 0;
  uint32_t cmd = 0;
  uint32_t version = 0;
  uint32_t reporterType = 0;
  std::string reporterOpenId;
  uint32_t module = 0;
  uint32_t source = 0;
  std::string reporter;
  std::string environment;
  std::string appId, openId;
  bool hasRoomName = false, hasRoomType = false, hasRoomIds = false, hasIndex = false;
  std::string roomName;
  uint32_t roomType = 0;
  uint64_t roomId = 0;
  uint32_t memberId = 0;
  uint32_t index = 0;
  int actionCount = 0;
  // The first action.
  std::string name;
  bool hasStart = false, hasEnd = false, hasInput = false, hasProcess = false, hasReturn = false,
       hasAdditional = false, hasPeer = false;
  uint64_t startTime = 0, endTime = 0;
  std::string input, process, additional;
  int32_t returnValue = 0;
  uint32_t result = 0;
  uint32_t sequence = 0;
};
bool ReadFullLinkQoSRequest(const uint8_t* buffer, uint32_t length, FlqRequestView* out);

// An acknowledgement frame of `seq` (head version 1, cmd 2; body LinkQosRsp with `retcode`), as
// the server answers; the frame length, or 0 when it does not fit in `capacity`.
uint32_t PackFullLinkQoSReply(uint8_t* buffer, uint32_t capacity, uint32_t seq, int32_t retcode);

}  // namespace zorvan
