// The in-room services that team rooms and large rooms share, on the access address: the RTCP QoS
// report and its reply with the room configuration (applied once per configuration version in the
// process), live translation and its text, and magic voice. Each is one service packet: a 32-bit
// little-endian tag and one protobuf message.
#include <cJSON.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pb_gen/magicvoice.pb.h"
#include "pb_gen/translator.pb.h"
#include "pb_gen/translator_rstt.pb.h"
#include "src/proto/cdnv_proto.h"
#include "src/proto/cdnv_proto_mgr.h"
#include "src/proto/wire_bytes.h"
#include "src/room_agent.h"
#include "src/task_object.h"
#include "src/xb_reporter.h"
#include "utils/src/log/log.h"

namespace zorvan {

namespace {

// The process-wide bitrate of the room configuration (0: none); task thread only.
int32_t g_roomBitrate = 0;

// Lets a unique_ptr own the parsed tree, so every return path of ApplyRoomConfig frees it.
struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};

// A configuration value: a JSON number that is an integer, or a text of decimal digits (with an
// optional sign). False for anything else.
bool ConfigInteger(const cJSON* item, long long* out) {
  // A number must be whole and fit a long long: 64000.0 gives 64000, while 1.5 fails the trunc
  // comparison. NaN fails both range comparisons and is refused before the cast.
  if (cJSON_IsNumber(item)) {
    const double v = item->valuedouble;
    // Only what a long long holds converts (a larger number or NaN would be undefined).
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || v != std::trunc(v)) return false;
    *out = static_cast<long long>(v);
    return true;
  }
  // Refusing the empty text here matters because strtoll would turn it into 0 without reporting an
  // error.
  if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0') return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno and never clears it, so an old error left there
  // would make a good value look bad.
  errno = 0;
  const long long v = strtoll(item->valuestring, &end, 10);
  // The whole text has to be used up: "32000" passes, "32k" stops at the k and is refused. On
  // refusal *out keeps its former value.
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Game's thread: the settings. The requests go out from the task thread's next tick.

void RoomAgent::SetTranslate(bool enable, int language, int type) {
  // Type 1 switches the text, 2 the speech and 3 both. A switch that the type does not name keeps
  // its state, so turning text on with type 1 leaves earlier speech translation running. Other
  // types change neither switch, but the language and type are still stored and a request is still
  // sent.
  if (type == 1 || type == 3) m_bTranslateText.store(enable);
  if (type == 2 || type == 3) m_bTranslateSpeech.store(enable);
  m_translateLanguage.store(language);
  m_translateType.store(type);
  m_bTranslateReplyPending.store(true);
  m_bTranslatePeriodic.store(true);
  // Stored last: the task thread takes this flag with an exchange, and once it sees true it also
  // sees the language, type and switches stored above.
  m_bTranslateSendNow.store(true);
}

// Records the wanted state for the task thread and marks the next reply as the answer to this
// call. Disabling takes the same path, so the periodic request goes on and then carries enable 0.
void RoomAgent::SetMagicVoice(bool enable, const char* magicType) {
  if (magicType == nullptr || magicType[0] == '\0') {
    LOGE("EnableMagicVoice the magicType parameter is NULL or empty, enable: %d", enable ? 1 : 0);
    // A missing type is logged but not refused. The empty text stands in for null because a
    // std::string cannot be assigned from a null pointer.
    magicType = "";
  }
  {
    // The type is a std::string that the task thread also reads, so it needs the lock; the flags
    // below are atomics and do without it.
    platform::CsLock lock(m_lock);
    m_magicVoiceType = magicType;
  }
  m_bMagicVoiceEnable.store(enable);
  m_bMagicVoiceFirstReply.store(true);
  m_bMagicVoicePeriodic.store(true);
  m_bMagicVoiceSendNow.store(true);
}

// ---------------------------------------------------------------------------------------------
// Task thread: the requests.

void RoomAgent::RunServices() {
  // FetchedLossRecord doubles as the clock of the periodic work: without a record in this pass,
  // only the requests asked for by a setting go out.
  if (FetchedLossRecord() != nullptr) {
    // Once per RTCP period (the pass of the agents' ticks in which the registry fetched the
    // engine's loss record): the report and the periodic requests.
    SendRtcpQos();
    // The periodic flags are set by the first SetTranslate or SetMagicVoice, so a room that never
    // used the service sends no request for it. A periodic request is sent once, since the next
    // period repeats it anyway.
    if (m_bTranslatePeriodic.load()) SendRtcpTranslateQos(false);
    if (m_bMagicVoicePeriodic.load()) SendRtcpMagicVoice(false);
  }
  // The exchange takes the flag and clears it in one step. A setting that arrives while the
  // request is being built raises the flag again and is sent on the next tick. Several settings
  // between two ticks become one request with the latest values.
  if (m_bTranslateSendNow.exchange(false)) SendRtcpTranslateQos(true);
  if (m_bMagicVoiceSendNow.exchange(false)) SendRtcpMagicVoice(true);
}

// Packs the message once and sends the same bytes once or twice. The second copy covers the loss
// of a single datagram for requests that a setting has just triggered, so the receiver can see the
// same request two times.
void RoomAgent::SendServicePacket(uint32_t tag, const google::protobuf::MessageLite& message, bool twice) {
  std::string packet;
  PackServicePacket(tag, message, &packet);
  for (int i = 0; i < (twice ? 2 : 1); ++i) Send(packet.data(), static_cast<int>(packet.size()), 500, 0, 1);
}

void RoomAgent::SendRtcpQos() {
  TransQosRequestParams params;
  // Reports the bitrate last accepted by ApplyRoomConfig, or 0 while no configuration has set one.
  // As the value belongs to the process, a room also reports a bitrate that came in through
  // another room.
  params.bitrate = g_roomBitrate > 0 ? static_cast<uint32_t>(g_roomBitrate) : 0;
  params.appId = XBAppInfo::GetInstance().AppId();
  params.roomName = m_roomName;
  params.roomId = m_roomId.load();
  params.memberId = m_memberId.load();
  params.openId = m_openId;
  TransQosEngineLoss engine;
  // Without a loss record the engine figures keep the defaults of TransQosEngineLoss. RunServices
  // calls this only when a record is there.
  if (const RtcpLossRecord* r = FetchedLossRecord()) {
    engine.receivedFrames = static_cast<uint32_t>(r->received);
    engine.lostFrames = static_cast<uint32_t>(r->lost);
    for (int i = 0; i < 7; ++i) engine.loss[i] = r->loss[i];
  }
  std::string datagram;
  // BuildRequest also gets the block's own loss statistics, by pointer. When it returns false,
  // nothing is sent for this period.
  if (!m_rtcpQos.BuildRequest(params, &m_stat.m_loss, engine, &datagram)) return;
  Send(datagram.data(), static_cast<int>(datagram.size()), 500, 0, 1);
}

// Builds the request from the settings as they are now, not as they were when a change was asked
// for. Each periodic request therefore repeats the full current state, including both switches
// when they are off.
void RoomAgent::SendRtcpTranslateQos(bool twice) {
  translator_pb::TransReq req;
  const XBAppInfo& app = XBAppInfo::GetInstance();
  req.set_app_id(app.AppId());
  req.set_open_id(app.OpenId());
  req.set_room_id(m_roomId.load());
  req.set_room_name(m_roomName);
  req.set_enable(m_bTranslateSpeech.load() ? 1 : 0);
  req.set_rstt_enable(m_bTranslateText.load() ? 1 : 0);
  req.set_listener_member_id(m_memberId.load());
  // The service gets a language code, while the game's number for the language is what
  // SetTranslate stores.
  req.set_listener_lang(LanguageCode(m_translateLanguage.load()));
  req.set_cmd_type(static_cast<uint32_t>(m_translateType.load()));
  LOGI("SendRtcpTranslateQos enable_speech:%d, enable_text:%d", m_bTranslateSpeech.load() ? 1 : 0,
       m_bTranslateText.load() ? 1 : 0);
  SendServicePacket(kServiceTagTranslate, req, twice);
}

// Like the translation request, this carries the complete current state, so a later request makes
// up for a lost one.
void RoomAgent::SendRtcpMagicVoice(bool twice) {
  magicvoice_pb::MVReq req;
  const XBAppInfo& app = XBAppInfo::GetInstance();
  req.set_app_id(app.AppId());
  req.set_open_id(app.OpenId());
  req.set_room_id(m_roomId.load());
  req.set_member_id(m_memberId.load());
  req.set_room_name(m_roomName);
  req.set_enable(m_bMagicVoiceEnable.load() ? 1 : 0);
  {
    // Held only while the type is copied into the message; packing and sending happen after it is
    // released, so the game's thread does not wait for the network.
    platform::CsLock lock(m_lock);
    req.set_magic_voice_type(m_magicVoiceType);
  }
  SendServicePacket(kServiceTagMagicVoice, req, twice);
}

// ---------------------------------------------------------------------------------------------
// Task thread: the replies.

bool RoomAgent::HandleServicePacket(const uint8_t* data, int length) {
  // The tag takes the first four bytes, so a shorter packet cannot be read at all and is left to
  // the caller.
  if (data == nullptr || length < 4) return false;
  // The result says whether the tag belongs to these services, not whether the packet was good: a
  // translation reply that fails to parse still returns true. False means that the caller may try
  // the packet as something else.
  switch (GetLE32(data)) {
    case kServiceTagRtcp:
      DealWithRtcpPkg(data, length);
      return true;
    case kServiceTagTranslate:
      DealWithEnableTranslatePkg(data, length);
      return true;
    case kServiceTagMagicVoice:
      DealWithMagicVoicePkg(data, length);
      return true;
    case kServiceTagTranslateText:
      DealWithTranslateTextPkg(data, length);
      return true;
    default:
      return false;
  }
}

void RoomAgent::DealWithRtcpPkg(const uint8_t* data, int length) {
  LOGI("##### %s::DealWithRtcpPkg", m_form.agentName);
  std::string config;
  // TakeReply checks the reply against the latest configuration version and fills config when
  // there is something to apply. Only kTransQosApplied leads to ApplyRoomConfig; a wrong magic
  // number is counted as unrecognised, and other results end here.
  const int result = m_rtcpQos.TakeReply(data, length > 0 ? static_cast<size_t>(length) : 0,
                                         &LatestRoomConfigVersion(), m_roomName.c_str(),
                                         m_form.roomType == kRoomTypeLarge, &config);
  if (result == kTransQosBadMagic) m_unrecognised.fetch_add(1);
  if (result == kTransQosApplied) ApplyRoomConfig(config);
}

// Turns the configuration text into engine settings, the bitrate to report, the report interval
// and possibly a new access address. Each value is checked on its own, so one bad field does not
// spoil the others. Text that is not a JSON object changes nothing.
void RoomAgent::ApplyRoomConfig(const std::string& json) {
  std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(json.data(), json.size()));
  if (root == nullptr || !cJSON_IsObject(root.get())) return;
  struct Field {
    // The position in the settings record that is posted to the engine. Positions 10 and 11 have
    // no key in the table, so they keep the initial -1.
    int index;
    const char* key;
    // Both bounds are inclusive.
    long long low, high;
  };
  static const Field kFields[] = {
      {0, "vad", 0, 3},           {1, "ns", 0, 3},          {2, "use_lumochat", 0, 1},
      {3, "use_lumochat_ns", 0, 1}, {4, "ns_lumochat_mode", 0, 3}, {5, "use_vad", 0, 1},
      {6, "use_ns", 0, 1},        {7, "use_pitchvad", 0, 1}, {8, "pitch_vad_level", 1, 5},
      {9, "bitrate", 1000, 128000}, {12, "use_fec", 0, 1},   {13, "fec_algo", 0, 6},
  };
  int32_t record[kRoomSettingsWords];
  // -1 marks a setting that the configuration did not give or gave out of range. It lies outside
  // every range in the table, so it cannot be taken for a real value.
  for (int32_t& v : record) v = -1;
  long long v = 0;
  for (const Field& f : kFields) {
    // A refused field is skipped without touching the record. With "bitrate" at 500, below the low
    // bound of 1000, position 9 stays -1 and g_roomBitrate keeps its earlier value; "32000" as
    // text is accepted.
    if (!ConfigInteger(cJSON_GetObjectItem(root.get(), f.key), &v) || v < f.low || v > f.high) continue;
    record[f.index] = static_cast<int32_t>(v);
    if (f.index == 9) g_roomBitrate = static_cast<int32_t>(v);
  }
  // The interval is not part of the record: it is set here directly, and only within 1 to 3599
  // seconds. Otherwise the current interval stays.
  if (ConfigInteger(cJSON_GetObjectItem(root.get(), "heart_beat_interval_s"), &v) && v >= 1 && v <= 3599) {
    SetRtcpIntervalSeconds(static_cast<int>(v));
  }
  const cJSON* redirect = cJSON_GetObjectItem(root.get(), "redirect_config");
  const cJSON* list = redirect != nullptr ? cJSON_GetObjectItem(redirect, "vs_list") : nullptr;
  // A list with a single entry is ignored; a redirect needs at least two. A missing or misplaced
  // list arrives here as null, which cJSON_IsArray answers with false.
  if (cJSON_IsArray(list) && cJSON_GetArraySize(list) > 1) {
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
      if (!cJSON_IsString(entry) || entry->valuestring == nullptr) continue;
      const std::string url = entry->valuestring;
      if (url.find("udp://") == std::string::npos || url.find(':') == std::string::npos) continue;
      {
        // The lock covers just the comparison with the address in use and is released before
        // RedirectTo runs, also when continue leaves the block.
        platform::CsLock lock(m_lock);
        if (url == m_accessUrl) continue;
      }
      // The entries are tried in list order and the first one that RedirectTo accepts ends the
      // search. If none is accepted, the room stays on its present address.
      if (RedirectTo(url)) {
        OnRedirected();
        break;
      }
    }
  }
  if (!m_pTask->Post(kTaskEngineSettings, 0, 0, record, sizeof(record))) {
    NV_LOG_FIRST(20, 5, "room %s: the room settings could not be posted", m_roomName.c_str());
  }
}

// Handles the reply to a translation request. It passes three checks before the game hears of it:
// the tag, the parse and the room id.
void RoomAgent::DealWithEnableTranslatePkg(const uint8_t* data, int length) {
  LOGI("##### %s::DealWithEnableTranslatePkg", m_form.agentName);
  if (length < 4 || GetLE32(data) != kServiceTagTranslate) {
    NV_LOG_FIRST(20, 5, "DealWithEnableTranslatePkg Get A package with error magic number!");
    m_unrecognised.fetch_add(1);
    return;
  }
  translator_pb::TransResp rsp;
  if (!CDNVProtoMgr::UnpackEnableTranslateRsp(data + 4, length - 4, &rsp)) {
    NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackEnableTranslateRsp failed");
    return;
  }
  // (A reply without err_code, room_id or enable does not parse: the schema requires them.)
  if (rsp.room_id() != m_roomId.load()) {
    NV_LOG_FIRST(20, 5, "roomid mismatch ,remote roomid:%" PRIu64 ",local roomid:%" PRIu64 ".", rsp.room_id(),
                 m_roomId.load());
    return;
  }
  LOGI("xxxxx roomid:%" PRIu64 ", enable:%u, err=%d, msg=%s", rsp.room_id(), rsp.enable(), rsp.err_code(),
       rsp.err_msg().c_str());
  IRoomAgentNotify* notify = Notify();
  // One SetTranslate leads to at most one notification, although the request is sent twice and
  // then repeated each period. The null test comes first, so without a receiver the flag stays set
  // and a later reply can still deliver the answer.
  if (notify != nullptr && m_bTranslateReplyPending.exchange(false)) {
    notify->OnEnableTranslate(m_roomName.c_str(), m_translateType.load(), rsp.err_code(), 0);
  }
}

void RoomAgent::DealWithTranslateTextPkg(const uint8_t* data, int length) {
  LOGI("##### %s::DealWithTranslateTextPkg", m_form.agentName);
  if (length < 4 || GetLE32(data) != kServiceTagTranslateText) {
    NV_LOG_FIRST(20, 5, "DealWithTranslateTextPkg Get A package with error magic number!");
    m_unrecognised.fetch_add(1);
    return;
  }
  translator_rstt_pb::TranRstt text;
  if (!CDNVProtoMgr::UnpackTranslateTextRsp(data + 4, length - 4, &text)) {
    NV_LOG_FIRST(20, 5, " CDNVProtoMgr::UnpackTranslateTextRsp failed");
    return;
  }
  if (text.room_id() != m_roomId.load()) {
    NV_LOG_FIRST(20, 5, "roomid mismatch ,remote roomid:%" PRIu64 ",local roomid:%" PRIu64 ".", text.room_id(),
                 m_roomId.load());
    return;
  }
  IRoomAgentNotify* notify = Notify();
  // Text of a member whom the player has silenced is dropped here, as the service sends it
  // regardless of that local choice.
  if (notify == nullptr || IsMemberForbidden(text.member_id())) return;
  notify->OnRealTimeTranslateText(m_roomName.c_str(), text.member_id(), text.sessionid().c_str(), text.seq(),
                                  text.text().c_str());
}

// Passes magic voice replies on to the game: the first after a setting in any case, later ones
// only when they tell something new, unless the agent reports every reply.
void RoomAgent::DealWithMagicVoicePkg(const uint8_t* data, int length) {
  LOGI("%s::DealWithMagicVoicePkg", m_form.agentName);
  if (length < 4 || GetLE32(data) != kServiceTagMagicVoice) {
    NV_LOG_FIRST(20, 5, "Get a package with wrong magic number.");
    m_unrecognised.fetch_add(1);
    return;
  }
  magicvoice_pb::MVResp rsp;
  if (!CDNVProtoMgr::UnpackMagicVoiceRsp(data + 4, length - 4, &rsp)) {
    NV_LOG_FIRST(20, 5, "CDNVProtoMgr::UnpackMagicVoiceRsp failed");
    return;
  }
  if (rsp.room_id() != m_roomId.load()) {
    NV_LOG_FIRST(20, 5, "roomid mismatch, remote roomid:%" PRIu64 ", local roomid:%" PRIu64, rsp.room_id(),
                 m_roomId.load());
    return;
  }
  LOGI("xxxxx roomid:%" PRIu64 ", enable:%u, err=%d, msg=%s", rsp.room_id(), rsp.enable(), rsp.err_code(),
       rsp.err_msg().c_str());
  IRoomAgentNotify* notify = Notify();
  // Returning before any state changes keeps the first reply outstanding, so the answer is given
  // once a receiver is set.
  if (notify == nullptr) {
    LOGW("notify is NULL");
    return;
  }
  const bool enabled = rsp.enable() != 0;
  // Read but not yet cleared; it is cleared at the end, after the game has been told.
  const bool answer = m_bMagicVoiceFirstReply.load();
  // Not an answer: only a change the service made on its own is worth telling the game.
  if (!answer && !ReportsEveryMagicVoiceReply() && (rsp.err_code() != 0 || enabled == m_bMagicVoiceLastState)) {
    return;
  }
  std::string type;
  {
    // The reported type is the one the game set last, since it is taken from the agent and not
    // from the reply. It is copied so that the callback runs without the lock.
    platform::CsLock lock(m_lock);
    type = m_magicVoiceType;
  }
  notify->OnEnableMagicVoice(m_roomName.c_str(), type.c_str(), enabled, rsp.err_code(), rsp.err_msg().c_str());
  // Updated only after a notification, so it holds what the game was last told. A dropped reply
  // does not move it.
  m_bMagicVoiceLastState = enabled;
  m_bMagicVoiceFirstReply.store(false);
}

}  // namespace zorvan
