/*
 * Turns a traced operation into a request frame, builds acknowledgements and reads both kinds
 * back. The two packers fill a protobuf head and body and pass them to WriteFrame, which measures
 * them before it writes. The two readers start with ReadPrefix, whose checks let them slice the
 * buffer into head and body without further bounds tests. The sequence number in the head ties an
 * acknowledgement to its request. No state is kept between calls.
 */
#include "src/proto/full_link_qos_frame.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pb_gen/full_link_qos.pb.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

// Writing byte by byte fixes the wire order whatever the host's byte order, and lets p be
// unaligned.
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The casts come before the shifts because a plain byte would be promoted to signed int, and p[3]
// << 24 could then reach the sign bit.
uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The integer the return text starts with (0 when it does not start with one), within int32.
int32_t LeadingInt(const std::string& text) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // When no digits were found strtol leaves end at the start of the text. "12 ok" gives 12,
  // "failed" gives 0.
  if (end == text.c_str()) return 0;
  // Where long has 64 bits, "3000000000" is cut to 2147483647 here; where it has 32 bits, strtol
  // has already cut it to the same value.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The prefix checks shared by both readers; the head length on success.
bool ReadPrefix(const uint8_t* buffer, uint32_t length, uint32_t* headLength) {
  // This length test has to come first: it guarantees that the six prefix bytes read below exist.
  if (buffer == nullptr || length <= 10) return false;
  if (GetLe32(buffer) != kFlqFrameMagic) return false;
  const uint32_t h = static_cast<uint32_t>(buffer[4]) | static_cast<uint32_t>(buffer[5]) << 8;
  // The comparison is strict, so at least one body byte follows the head. With length 20, a head
  // of 13 passes (19 < 20) and one of 14 is refused. h is at most 65535, so the sum cannot wrap.
  if (h + kFlqFramePrefix >= length) return false;
  *headLength = h;
  return true;
}

// Writes the prefix and both messages; false (logged) when they do not fit or do not serialise.
bool WriteFrame(uint8_t* buffer, uint32_t* length, const full_link_qos::LinkQosHead& head,
                const full_link_qos::LinkQosBody& body) {
  const size_t h = head.ByteSizeLong();
  const size_t b = body.ByteSizeLong();
  const size_t need = kFlqFramePrefix + h + b;
  // Tested before the first write, so a frame that does not fit leaves the buffer untouched. The
  // head size must fit the 16-bit field at offset 4; the body has no size field and simply runs to
  // the end of the datagram.
  if (h > 0xFFFF || need > *length) {
    LOGE("len error, in:%d, need:%d", static_cast<int>(*length), static_cast<int>(need));
    return false;
  }
  PutLe32(buffer, kFlqFrameMagic);
  buffer[4] = static_cast<uint8_t>(h);
  buffer[5] = static_cast<uint8_t>(h >> 8);
  // If serialising fails from here on, the prefix is already in the buffer while *length still
  // holds the capacity, so callers must go by the return value.
  if (!head.SerializeToArray(buffer + kFlqFramePrefix, static_cast<int>(h))) {
    LOGE("SerializeToArray header error!");
    return false;
  }
  if (!body.SerializeToArray(buffer + kFlqFramePrefix + h, static_cast<int>(b))) {
    LOGE("SerializeToArray body error!");
    return false;
  }
  *length = static_cast<uint32_t>(need);
  return true;
}

}  // namespace

// The unique_ptr members rule out a default copy, so the values are copied one by one. A new
// outgoing field has to be added here as well, or the pieces lose it without a compile error.
std::unique_ptr<Action> Action::CopyForPiece() const {
  std::unique_ptr<Action> a(new Action());
  a->hasStart = hasStart;
  a->hasEnd = hasEnd;
  a->hasRoomName = hasRoomName;
  a->hasRoomType = hasRoomType;
  a->hasReturn = hasReturn;
  a->hasAdditional = hasAdditional;
  a->hasInput = hasInput;
  a->hasProcess = hasProcess;
  a->hasRoomIds = hasRoomIds;
  a->result = result;
  a->roomType = roomType;
  a->roomId = roomId;
  a->memberId = memberId;
  a->sequence = sequence;
  a->index = index;
  a->timeoutMs = timeoutMs;
  a->startTime = startTime;
  a->endTime = endTime;
  a->returnText = returnText;
  a->name = name;
  a->input = input;
  a->additional = additional;
  a->process = process;
  a->roomName = roomName;
  a->appId = appId;
  a->openId = openId;
  a->reporter = reporter;
  return a;
}

bool PackFullLinkQoS(uint8_t* buffer, uint32_t* length, const Action* record, int tryNo,
                     const std::string& environment) {
  if (buffer == nullptr || length == nullptr || record == nullptr || *length < 1) return false;
  char reporter[256];
  // The marker "2$5" on try 1 becomes "2$5$1". snprintf cuts what exceeds 255 characters and still
  // terminates the text.
  std::snprintf(reporter, sizeof reporter, "%s$%d", record->reporter.c_str(), tryNo);

  full_link_qos::LinkQosHead head;
  head.set_version(1);
  head.set_cmd(full_link_qos::LINK_QOS_REQ);
  head.mutable_reporter_id()->set_reporter_type(full_link_qos::RPT_CLIENT);
  head.mutable_reporter_id()->set_open_id(record->openId);
  // The server's answer repeats this number in its own head, where UnpackFullLinkQoS picks it up;
  // the action below carries it too.
  head.set_seq(record->sequence);

  full_link_qos::LinkQosBody body;
  full_link_qos::LinkQosReq* req = body.mutable_link_qos_req();
  req->set_module(full_link_qos::REALTIME);
  req->set_source(full_link_qos::CLIENT);
  full_link_qos::ID* id = req->mutable_id();
  id->set_app_id(record->appId);
  id->set_open_id(record->openId);
  // A value without its flag stays absent on the wire, so the reader can tell a missing one from a
  // real 0 or an empty text.
  if (record->hasRoomName) id->set_room_name(record->roomName);
  if (record->hasRoomType) id->set_room_type(record->roomType);
  if (record->hasRoomIds) {
    id->set_room_id(record->roomId);
    // The wire field has 32 bits, so the low 32 bits of the record's member id go out.
    id->set_member_id(static_cast<uint32_t>(record->memberId));
  }
  id->set_index(record->index);
  req->set_reporter(reporter);
  full_link_qos::Action* a = req->add_action();
  a->set_name(record->name);
  if (record->hasStart) a->set_start_time(record->startTime);
  if (record->hasEnd) a->set_end_time(record->endTime);
  if (record->hasInput) a->set_input(record->input);
  if (record->hasProcess) a->set_process(record->process);
  // The return travels as a number: "-3 timeout" is sent as -3 and the words are dropped. The
  // underscore in the setter is there because return is a C++ keyword.
  if (record->hasReturn) a->set_return_(LeadingInt(record->returnText));
  a->set_result(static_cast<uint32_t>(record->result));
  if (record->hasAdditional) a->set_additional(record->additional);
  a->set_sequence(record->sequence);
  req->set_environment(environment);
  return WriteFrame(buffer, length, head, body);
}

bool UnpackFullLinkQoS(const uint8_t* buffer, uint32_t length, uint32_t* seq) {
  uint32_t h = 0;
  if (seq == nullptr || !ReadPrefix(buffer, length, &h)) return false;
  full_link_qos::LinkQosHead head;
  // The presence test tells a head without a sequence number from one whose number is 0.
  if (!head.ParseFromArray(buffer + kFlqFramePrefix, static_cast<int>(h)) || !head.has_seq()) return false;
  *seq = head.seq();
  return true;
}

// Fills a local view and moves it to *out at the very end, so a refused frame leaves the caller's
// view as it was.
bool ReadFullLinkQoSRequest(const uint8_t* buffer, uint32_t length, FlqRequestView* out) {
  uint32_t h = 0;
  if (out == nullptr || !ReadPrefix(buffer, length, &h)) return false;
  full_link_qos::LinkQosHead head;
  full_link_qos::LinkQosBody body;
  if (!head.ParseFromArray(buffer + kFlqFramePrefix, static_cast<int>(h))) return false;
  const uint32_t at = kFlqFramePrefix + h;
  // ReadPrefix made sure that at is below length, so the subtraction cannot wrap and the body has
  // at least one byte.
  if (!body.ParseFromArray(buffer + at, static_cast<int>(length - at)) || !body.has_link_qos_req()) return false;
  FlqRequestView v;
  // Absent protobuf fields read as their defaults, so unlike in UnpackFullLinkQoS a head without a
  // sequence number is accepted here.
  v.seq = head.seq();
  v.cmd = head.cmd();
  v.version = head.version();
  v.reporterType = head.reporter_id().reporter_type();
  v.reporterOpenId = head.reporter_id().open_id();
  const full_link_qos::LinkQosReq& req = body.link_qos_req();
  v.module = req.module();
  v.source = req.source();
  v.reporter = req.reporter();
  v.environment = req.environment();
  const full_link_qos::ID& id = req.id();
  v.appId = id.app_id();
  v.openId = id.open_id();
  v.hasRoomName = id.has_room_name();
  v.roomName = id.room_name();
  v.hasRoomType = id.has_room_type();
  v.roomType = id.room_type();
  // Either id is enough to set the flag; the other one then reads as its default.
  v.hasRoomIds = id.has_room_id() || id.has_member_id();
  v.roomId = id.room_id();
  v.memberId = id.member_id();
  v.hasIndex = id.has_index();
  v.index = id.index();
  v.actionCount = req.action_size();
  // Without an action the fields below keep the defaults of FlqRequestView. Further actions are
  // not read, but actionCount tells that they exist.
  if (v.actionCount > 0) {
    const full_link_qos::Action& a = req.action(0);
    v.name = a.name();
    v.hasStart = a.has_start_time();
    v.startTime = a.start_time();
    v.hasEnd = a.has_end_time();
    v.endTime = a.end_time();
    v.hasInput = a.has_input();
    v.input = a.input();
    v.hasProcess = a.has_process();
    v.process = a.process();
    v.hasReturn = a.has_return_();
    v.returnValue = a.return_();
    v.hasAdditional = a.has_additional();
    v.additional = a.additional();
    v.hasPeer = a.has_peer();
    v.result = a.result();
    v.sequence = a.sequence();
  }
  *out = std::move(v);
  return true;
}

uint32_t PackFullLinkQoSReply(uint8_t* buffer, uint32_t capacity, uint32_t seq, int32_t retcode) {
  if (buffer == nullptr) return 0;
  full_link_qos::LinkQosHead head;
  head.set_version(1);
  head.set_cmd(full_link_qos::LINK_QOS_RSP);
  head.set_seq(seq);
  full_link_qos::LinkQosBody body;
  body.mutable_link_qos_rsp()->set_retcode(retcode);
  // WriteFrame takes the capacity through this variable and replaces it with the frame length on
  // success.
  uint32_t length = capacity;
  return WriteFrame(buffer, &length, head, body) ? length : 0;
}

}  // namespace zorvan
